#pragma once

#include "core/async/clock.h"

#include <QEasingCurve>
#include <QObject>

#include <functional>

namespace plimor {

// A short animation driven by the process clock instead of Qt's animation
// timer, so that a test moves it frame by frame in virtual time. A zero
// duration reaches the end at once, without a frame scheduled.
class ClockTween : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(qreal value)>;

    static constexpr Milliseconds frameInterval{16};

    ClockTween(Milliseconds duration, QEasingCurve curve, Step step, std::function<void()> done = {},
               QObject *parent = nullptr);

    // Runs from the start; a running tween starts over.
    void start();
    // Stops where it is: neither the step nor the end is called again.
    void stop();
    bool running() const { return _timer.isActive(); }

private:
    void tick();

    Milliseconds _duration;
    QEasingCurve _curve;
    Step _step;
    std::function<void()> _done;
    qint64 _startedAt = 0;
    TimerHandle _timer;
};

} // namespace plimor
