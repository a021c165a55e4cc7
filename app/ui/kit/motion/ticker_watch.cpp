#include "ui/kit/motion/ticker_watch.h"

#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QList>
#include <QWidget>

namespace plimor {

namespace {

// The opaque layers of every window, and one signal for any change among
// them: few exist at once (a full-window page, the ringing call).
class OpaqueLayers : public QObject {
    Q_OBJECT

public:
    static OpaqueLayers &instance()
    {
        static auto *layers = new OpaqueLayers;
        return *layers;
    }

    void add(QWidget *layer)
    {
        if (_layers.contains(layer))
            return;
        _layers.append(layer);
        layer->installEventFilter(this);
        connect(layer, &QObject::destroyed, this, [this, layer] {
            _layers.removeAll(layer);
            Q_EMIT changed();
        });
        Q_EMIT changed();
    }

    bool covers(const QWidget *view) const
    {
        const QWidget *window = view->window();
        for (const QWidget *layer : _layers)
            if (layer != view && layer->window() == window && layer->isVisible() && !layer->isAncestorOf(view))
                return true;
        return false;
    }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            Q_EMIT changed();
        return false;
    }

private:
    QList<QWidget *> _layers;
};

} // namespace

TickerWatch::TickerWatch(PlimorContext &context, QWidget *view, Scope scope)
    : QObject(view),
      _context(context),
      _view(view),
      _scope(scope)
{
    view->installEventFilter(this);
    connect(&context, &PlimorContext::tickersChanged, this, &TickerWatch::sync);
    connect(&OpaqueLayers::instance(), &OpaqueLayers::changed, this, &TickerWatch::sync);
    if (_scope == Scope::inView)
        watchAncestors();
    _enabled = wanted();
}

void TickerWatch::markOpaqueLayer(QWidget *layer)
{
    OpaqueLayers::instance().add(layer);
}

bool TickerWatch::covered(const QWidget *view)
{
    return OpaqueLayers::instance().covers(view);
}

bool TickerWatch::eventFilter(QObject *, QEvent *event)
{
    // Showing and hiding reach the view when any of its parents is shown or
    // hidden; a new parent may sit in another window.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        sync();
        break;
    case QEvent::ParentChange:
        if (_scope == Scope::inView)
            watchAncestors();
        sync();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // A list scrolls by moving its rows or its body, many times a frame
        // while a person drags: one look once they settle.
        if (_scope == Scope::inView)
            scheduleSync();
        break;
    default:
        break;
    }
    return false;
}

bool TickerWatch::wanted() const
{
    if (!_view || !_context.tickersEnabled() || !_view->isVisible() || covered(_view))
        return false;
    return _scope == Scope::shown || !_view->visibleRegion().isEmpty();
}

void TickerWatch::watchAncestors()
{
    for (const QPointer<QWidget> &ancestor : std::as_const(_ancestors))
        if (ancestor)
            ancestor->removeEventFilter(this);
    _ancestors.clear();
    if (!_view)
        return;
    for (QWidget *ancestor = _view->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // A parent's new parent reaches only that parent: every ancestor
        // reports its own.
        ancestor->installEventFilter(this);
        _ancestors.append(ancestor);
        if (ancestor->isWindow())
            break;
    }
}

void TickerWatch::scheduleSync()
{
    if (_syncQueued)
        return;
    _syncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _syncQueued = false;
            sync();
        },
        Qt::QueuedConnection);
}

void TickerWatch::sync()
{
    const bool enabled = wanted();
    if (enabled == _enabled)
        return;
    _enabled = enabled;
    Q_EMIT changed(enabled);
}

} // namespace plimor

#include "moc_ticker_watch.cpp"
#include "ticker_watch.moc"
