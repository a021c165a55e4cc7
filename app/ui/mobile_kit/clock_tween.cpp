/*
 * Feeds eased values to a step function from a timer that each tick sets again until the duration
 * has passed. Progress is read from the clock, not counted in frames, so a late tick jumps ahead
 * instead of lengthening the animation.
 */
#include "ui/mobile_kit/clock_tween.h"

#include <algorithm>

namespace plimor {

ClockTween::ClockTween(Milliseconds duration, QEasingCurve curve, Step step, std::function<void()> done,
                       QObject *parent)
    : QObject(parent),
      _duration(duration),
      _curve(std::move(curve)),
      _step(std::move(step)),
      _done(std::move(done))
{}

void ClockTween::start()
{
    _timer.cancel();
    // Also keeps tick() from dividing by zero.
    if (_duration.count() <= 0) {
        _step(1.0);
        if (_done)
            _done();
        return;
    }
    _startedAt = Clock::instance().elapsed();
    _step(0.0);
    _timer = Clock::instance().schedule(frameInterval, [this] { tick(); });
}

void ClockTween::stop()
{
    _timer.cancel();
}

void ClockTween::tick()
{
    // With 200 ms, a tick at 208 ms gives 1.04, clamped to 1.0, which ends the tween.
    const qreal t = std::clamp(qreal(Clock::instance().elapsed() - _startedAt) / qreal(_duration.count()), 0.0, 1.0);
    _step(_curve.valueForProgress(t));
    if (t < 1.0) {
        _timer = Clock::instance().schedule(frameInterval, [this] { tick(); });
        return;
    }
    if (_done)
        _done();
}

} // namespace plimor

#include "moc_clock_tween.cpp"
