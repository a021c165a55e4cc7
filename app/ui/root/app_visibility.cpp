/*
 * Folds two inputs, a bindable visibility and the application's lifecycle state, into one tickers
 * flag on the shared context. A change in either runs apply(), which computes the flag afresh from
 * both, so their order does not matter.
 */
#include "ui/root/app_visibility.h"

#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

AppVisibility::AppVisibility(PlimorContext &context, QWidget *child, QBindable<bool> visible, AppLifecycle *lifecycle,
                             QWidget *parent)
    : QWidget(parent),
      _context(context),
      _contextAlive(&context),
      _lifecycleSource(lifecycle ? *lifecycle : AppLifecycle::application()),
      _lifecycle(_lifecycleSource.state())
{
    setObjectName(QStringLiteral("AppVisibility"));
    layout::Column{layout::Expanded{child}}.attachTo(this);
    connect(&_lifecycleSource, &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        _lifecycle = state;
        apply();
    });
    followVisibility(visible);
}

AppVisibility::~AppVisibility()
{
    // The reference cannot tell that the context is gone; the QPointer beside it turns null then.
    if (_contextAlive)
        _context.setTickersEnabled(true);
}

void AppVisibility::followVisibility(QBindable<bool> visible)
{
    // Replacing the notifier ends the old subscription.
    _visible = visible;
    _visibleWatch = _visible.addNotifier([this] { apply(); });
    // addNotifier reports only later changes, so the present value is applied by hand.
    apply();
}

bool AppVisibility::tickersEnabled(bool visible, Qt::ApplicationState lifecycle)
{
    return visible && AppLifecycle::active(lifecycle);
}

void AppVisibility::apply()
{
    // An unbound visibility counts as visible, leaving the lifecycle alone to decide.
    _context.setTickersEnabled(tickersEnabled(!_visible.isValid() || _visible.value(), _lifecycle));
}

} // namespace plimor

#include "moc_app_visibility.cpp"
