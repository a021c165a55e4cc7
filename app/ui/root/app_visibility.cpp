/*
 * Folds three inputs, the bound visibility value, the lifecycle state and the native window's
 * exposure, into one ticker switch on the context. Each input has its own trigger, but all of them
 * end in apply(), which recomputes the answer from the stored values, so the order they arrive in
 * does not matter. event() finds the native window, and eventFilter() turns that window's Expose
 * events into the exposure flag.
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
    if (_contextAlive)
        _context.setTickersEnabled(true);
}

void AppVisibility::followVisibility(QBindable<bool> visible)
{
    // Replacing the notifier ends the old subscription.
    _visible = visible;
    _visibleWatch = _visible.addNotifier([this] { apply(); });
    apply();
}

bool AppVisibility::tickersEnabled(bool visible, Qt::ApplicationState lifecycle)
{
    return visible && AppLifecycle::active(lifecycle);
}

void AppVisibility::apply()
{
    // Without a valid binding the content counts as visible, leaving exposure and lifecycle to
    // decide: unbound, active and not exposed gives false.
    _context.setTickersEnabled(_exposed && tickersEnabled(!_visible.isValid() || _visible.value(), _lifecycle));
}

bool AppVisibility::event(QEvent *event)
{
    // The native window exists once the window is shown, and a window may
    // be given a new one.
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange || event->type() == QEvent::ParentChange)
        watchWindow();
    return QWidget::event(event);
}

void AppVisibility::watchWindow()
{
    QWindow *handle = window()->windowHandle();
    if (handle == _window)
        return;
    // A QPointer, so this is null when the old native window has already been destroyed.
    if (_window)
        _window->removeEventFilter(this);
    _window = handle;
    if (_window)
        _window->installEventFilter(this);
}

bool AppVisibility::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Expose) {
        // Read after the window has taken the event in: the event says
        // only which part to paint.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs later from the event loop, so _window may be gone by now; no window counts
                // as exposed.
                const bool exposed = !_window || _window->isExposed();
                // Expose events can also arrive while the exposure stays the same; those stop
                // here.
                if (exposed == _exposed)
                    return;
                _exposed = exposed;
                apply();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_app_visibility.cpp"
