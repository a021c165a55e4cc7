/*
 * Turns time elapsed on a clock into eased values. start() records the time, then each tick()
 * passes a value to the step and books the next frame, until progress reaches 1 and the end
 * handler runs.
 */
#include "ui/kit/motion/clock_tween.h"

#include "ui/kit/theme/plimor_context.h"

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

void ClockTween::followTickers(PlimorContext &context)
{
    _tickers = &context;
    connect(&context, &PlimorContext::tickersChanged, this, [this](bool enabled) {
        if (enabled)
            resume();
        else
            hold();
    });
}

void ClockTween::start()
{
    _timer.cancel();
    _held = false;
    if (_duration.count() <= 0) {
        _step(1.0);
        if (_done)
            _done();
        return;
    }
    _startedAt = clock().elapsed();
    _step(0.0);
    // The step has already shown the first value; with tickers off, the tween waits there with no
    // time used up.
    if (_tickers && !_tickers->tickersEnabled()) {
        _held = true;
        _heldFor = 0;
        return;
    }
    _timer = clock().schedule(frameInterval, [this] { tick(); });
}

void ClockTween::stop()
{
    _timer.cancel();
    _held = false;
}

void ClockTween::hold()
{
    if (!_timer.isActive())
        return;
    _heldFor = clock().elapsed() - _startedAt;
    _timer.cancel();
    _held = true;
}

void ClockTween::resume()
{
    if (!_held)
        return;
    _held = false;
    // Moves the start so that the pause does not count: held 40 ms in and resumed at 1000, it
    // starts at 960, and a frame at 1016 sees 56 ms.
    _startedAt = clock().elapsed() - _heldFor;
    _timer = clock().schedule(frameInterval, [this] { tick(); });
}

void ClockTween::tick()
{
    // A late frame may overshoot the duration, so progress is capped at 1.
    const qreal t = std::clamp(qreal(clock().elapsed() - _startedAt) / qreal(_duration.count()), 0.0, 1.0);
    _step(_curve.valueForProgress(t));
    if (t < 1.0) {
        _timer = clock().schedule(frameInterval, [this] { tick(); });
        return;
    }
    if (_done)
        _done();
}

} // namespace plimor

#include "moc_clock_tween.cpp"
