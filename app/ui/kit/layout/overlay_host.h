#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace plimor {

// The floating layer of a window: tips, toasts and popovers are children of
// it, drawn above the page and never taking the pointer unless a layer asks
// for it. One per window, created on first use, always on top and as large
// as the window.
class OverlayHost : public QWidget {
    Q_OBJECT

public:
    static OverlayHost *of(QWidget *anyWidgetInWindow);

    // Adds `layer` above the existing ones; the layer positions itself in the
    // host's coordinates (the window's).
    void addLayer(QWidget *layer);
    // A layer that takes the pointer (toasts, snack bars): the host passes
    // every press through, so such a layer stands beside it in the window,
    // kept above the host and every later page. It positions itself in the
    // window's coordinates.
    void addInteractiveLayer(QWidget *layer);
    // Puts the host and its interactive layers back on top after a child of
    // the window raised itself over them (a dialog's barrier). Nothing for a
    // window without a host.
    static void restack(QWidget *anyWidgetInWindow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayHost(QWidget *window);
    void raiseAll();

    QList<QPointer<QWidget>> _interactive;
};

} // namespace plimor
