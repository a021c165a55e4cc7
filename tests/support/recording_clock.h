#pragma once

// Virtual time that also remembers every delay asked of it. A test that
// drives real sockets cannot know when the code under test has reached its
// next wait; it can wait until that wait was scheduled, then move time on.

#include "core/async/clock.h"
#include "support/async_test.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

#include <functional>

namespace plimor::test {

class RecordingClock final : public Clock {
public:
    QDateTime now() const override { return _manual.now(); }
    qint64 elapsed() const override { return _manual.elapsed(); }
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback) override
    {
        _scheduled.append(delay);
        return _manual.schedule(delay, std::move(callback));
    }

    void advance(Milliseconds by) { _manual.advance(by); }
    void setNow(QDateTime wallTime) { _manual.setNow(std::move(wallTime)); }
    int pendingTimers() const { return _manual.pendingTimers(); }
    // How many timers of exactly `delay` were asked for so far.
    int scheduledCount(Milliseconds delay) const { return int(_scheduled.count(delay)); }
    // Spins until `count` timers of `delay` were asked for.
    bool waitForScheduled(Milliseconds delay, int count = 1, int realTimeLimitMs = 5000)
    {
        return spinUntil([&] { return scheduledCount(delay) >= count; }, realTimeLimitMs);
    }

private:
    ManualClock _manual;
    QList<Milliseconds> _scheduled;
};

} // namespace plimor::test
