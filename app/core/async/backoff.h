#pragma once

#include "core/async/clock.h"

namespace plimor {

// How long to hold off after failed attempts: the first failure waits
// `first`, each further one twice as long up to `cap`, and a success starts
// again from nothing. Readings come from the clock's monotonic time, so a
// test moves through the waits in virtual time.
class Backoff {
public:
    explicit Backoff(Clock &clock, Milliseconds first = Milliseconds(2000), Milliseconds cap = Milliseconds(60000));

    // Whether an attempt may run now.
    bool ready() const;
    // The wait before the next attempt may run; zero when it may run now.
    Milliseconds remaining() const;
    // The delay the last failure asked for; zero after a success.
    Milliseconds delay() const { return _delay; }

    void failed();
    void succeeded();

private:
    Clock &_clock;
    Milliseconds _first;
    Milliseconds _cap;
    Milliseconds _delay{0};
    qint64 _notBefore = 0;
};

} // namespace plimor
