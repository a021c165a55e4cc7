/*
 * Turns repeated failures into a growing wait on the clock's elapsed time, which remaining() and
 * ready() measure against.
 */
#include "core/async/backoff.h"

#include <algorithm>

namespace plimor {

Backoff::Backoff(Clock &clock, Milliseconds first, Milliseconds cap) : _clock(clock), _first(first), _cap(cap) {}

bool Backoff::ready() const
{
    return remaining() == Milliseconds(0);
}

Milliseconds Backoff::remaining() const
{
    if (_delay == Milliseconds(0))
        return Milliseconds(0);
    return Milliseconds(std::max<qint64>(0, _notBefore - _clock.elapsed()));
}

void Backoff::failed()
{
    // With the defaults the waits are 2000, 4000, 8000, 16000, 32000 and then 60000 ms, as 64000
    // is cut to the cap.
    _delay = _delay == Milliseconds(0) ? _first : std::min(_delay * 2, _cap);
    _notBefore = _clock.elapsed() + _delay.count();
}

void Backoff::succeeded()
{
    _delay = Milliseconds(0);
    _notBefore = 0;
}

} // namespace plimor
