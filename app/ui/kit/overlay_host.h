#pragma once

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayHost(QWidget *window);
};

} // namespace plimor
