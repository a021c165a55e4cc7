#pragma once

#include "core/async/clock.h"

#include <QObject>

#include <functional>

class QWidget;

namespace plimor {

class AppLifecycle;
class PlimorContext;

// The repaint clock of a page that shows a running time (a call's length, a
// voice preview's timer). It ticks once a second only while the context's
// tickers are on and the app is active; otherwise its timer is cancelled,
// not skipped, so a hidden window does no timed work. It belongs to the
// page and ends with it.
class VisibleClock : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds interval{1000};

    // `tick` runs on every second; without one the page repaints.
    VisibleClock(PlimorContext &context, QWidget *page, std::function<void()> tick = {},
                 Clock &clock = Clock::instance(), AppLifecycle *lifecycle = nullptr);

    bool running() const { return _timer.isActive(); }

private:
    void sync();
    void schedule();

    PlimorContext &_context;
    QWidget *_page;
    std::function<void()> _tick;
    Clock &_clock;
    AppLifecycle &_lifecycle;
    TimerHandle _timer;
};

} // namespace plimor
