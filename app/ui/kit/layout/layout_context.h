#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace plimor {

// Narrow or wide: follows one window's width across the 900-pixel
// breakpoint and says when it crosses it, so a shell swaps layouts once per
// crossing rather than on every resize.
class LayoutContext : public QObject {
    Q_OBJECT

public:
    explicit LayoutContext(QWidget *window);

    bool wide() const { return _wide; }
    static bool isWide(int windowWidth);

Q_SIGNALS:
    void wideChanged(bool wide);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _window;
    bool _wide;
};

} // namespace plimor
