#pragma once

#include "services/call_window.h"

#include <QPointer>
#include <QWidget>

namespace plimor {

// The compact call view's steps on the program's main window. A maximise or
// unmaximise completes once the window manager has applied it, so that the
// next step does not race it. Once the window is gone every step does
// nothing: only shut-down gets there.
class MainCallWindow final : public CallWindow {
public:
    explicit MainCallWindow(QWidget &window) : _window(&window) {}

    QCoro::Task<QRect> bounds() override;
    QCoro::Task<bool> maximized() override;
    QCoro::Task<bool> alwaysOnTop() override;
    QCoro::Task<> setMinimumSize(QSize size) override;
    QCoro::Task<> maximize() override;
    QCoro::Task<> unmaximize() override;
    QCoro::Task<> resize(QSize size) override;
    QCoro::Task<> setBounds(QRect bounds) override;
    QCoro::Task<> setAlwaysOnTop(bool above) override;
    QCoro::Task<> show() override;

private:
    QPointer<QWidget> _window;
};

} // namespace plimor
