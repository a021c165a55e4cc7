#pragma once

#include "core/async/clock.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

#include <functional>

namespace plimor {

class PlimorContext;

// A short animation driven by a clock (the process clock unless given one)
// instead of Qt's animation timer, so that a test moves it frame by frame in
// virtual time. A zero duration reaches the end at once, without a frame
// scheduled.
class ClockTween : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(qreal value)>;

    static constexpr Milliseconds frameInterval{16};

    ClockTween(Milliseconds duration, QEasingCurve curve, Step step, std::function<void()> done = {},
               QObject *parent = nullptr);

    // Frames are counted on `clock` from now on; it must outlive the tween.
    void setClock(Clock &clock) { _clock = &clock; }
    // Holds still while `context`'s tickers are off, as every animation of
    // the kit does, and goes on from where it was when they turn on.
    void followTickers(PlimorContext &context);

    // Runs from the start; a running tween starts over.
    void start();
    // Stops where it is: neither the step nor the end is called again.
    void stop();
    // Started and not at its end yet, held or not.
    bool running() const { return _timer.isActive() || _held; }
    bool held() const { return _held; }

private:
    void hold();
    void resume();
    void tick();
    Clock &clock() const { return _clock ? *_clock : Clock::instance(); }

    Milliseconds _duration;
    QEasingCurve _curve;
    Step _step;
    std::function<void()> _done;
    Clock *_clock = nullptr;
    QPointer<PlimorContext> _tickers;
    qint64 _startedAt = 0;
    // How far a held tween had come.
    qint64 _heldFor = 0;
    bool _held = false;
    TimerHandle _timer;
};

} // namespace plimor
