#pragma once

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
    TickerWatch(PlimorContext &context, QWidget *view);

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
    void sync();

    PlimorContext &_context;
    QPointer<QWidget> _view;
    bool _enabled = false;
};

} // namespace plimor
