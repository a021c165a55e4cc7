/*
 * Drives a page's ticks from a timer that arms itself again at each firing. sync() starts or
 * cancels it whenever the tickers or the app's state change.
 */
#include "ui/kit/motion/visible_clock.h"

#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"

#include <QWidget>

namespace plimor {

VisibleClock::VisibleClock(PlimorContext &context, QWidget *page, std::function<void()> tick, Clock &clock,
                           AppLifecycle *lifecycle)
    : QObject(page),
      _context(context),
      _page(page),
      _tick(std::move(tick)),
      _clock(clock),
      _lifecycle(lifecycle ? *lifecycle : AppLifecycle::application())
{
    connect(&_context, &PlimorContext::tickersChanged, this, &VisibleClock::sync);
    connect(&_lifecycle, &AppLifecycle::stateChanged, this, &VisibleClock::sync);
    sync();
}

void VisibleClock::sync()
{
    if (!_context.tickersEnabled() || !_lifecycle.active()) {
        _timer.cancel();
        return;
    }
    // A signal that changes nothing must not restart a running timer, or the second in progress
    // would begin again.
    if (!_timer.isActive())
        schedule();
}

void VisibleClock::schedule()
{
    // The handle dies with this object, so a page that is gone never ticks.
    _timer = _clock.schedule(interval, [this] {
        // Armed before the tick runs: if the tick leads sync() to cancel, it cancels this new
        // timer too.
        schedule();
        if (_tick)
            _tick();
        else
            _page->update();
    });
}

} // namespace plimor

#include "moc_visible_clock.cpp"
