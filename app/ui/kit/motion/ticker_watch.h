#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace plimor {

class PlimorContext;

// Whether a view's moving parts may run now: the context's tickers are on,
// the view is shown, and no opaque layer lies over the whole of its window
// (a full-window page, the ringing call). Views that hold native resources
// (video renderers, statistics timers) follow it and let them go while it is
// off. It belongs to the view and ends with it.
class TickerWatch : public QObject {
    Q_OBJECT

public:
    enum class Scope {
        // Shown in an uncovered window.
        shown,
        // Also some part of it inside what its ancestors show: a view
        // scrolled out of its list, or moved past its parent's edge, is off.
        inView,
    };

    TickerWatch(PlimorContext &context, QWidget *view, Scope scope = Scope::shown);

    bool enabled() const { return _enabled; }

    // `layer` covers the whole of its window while it is shown; the views
    // inside it are not covered. Ends with the layer.
    static void markOpaqueLayer(QWidget *layer);
    // Some opaque layer other than one holding `view` is shown over its
    // window.
    static bool covered(const QWidget *view);

Q_SIGNALS:
    void changed(bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool wanted() const;
    void sync();
    void watchAncestors();
    void scheduleSync();

    PlimorContext &_context;
    QPointer<QWidget> _view;
    Scope _scope;
    bool _enabled = false;
    bool _syncQueued = false;
    // The ancestors whose moves and resizes may bring the view into view or
    // take it out.
    QList<QPointer<QWidget>> _ancestors;
};

} // namespace plimor
