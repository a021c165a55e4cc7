#pragma once

#include <QCoro/QCoroTask>
#include <QRect>
#include <QSize>

namespace plimor {

// The application's main window as the compact call view drives it. Every
// step goes through the desktop's window manager and may fail; sizes are in
// logical points.
class CallWindow {
public:
    virtual ~CallWindow() = default;

    // The position and size the window has when it is not maximised.
    virtual QCoro::Task<QRect> bounds() = 0;
    virtual QCoro::Task<bool> maximized() = 0;
    virtual QCoro::Task<bool> alwaysOnTop() = 0;

    virtual QCoro::Task<> setMinimumSize(QSize size) = 0;
    virtual QCoro::Task<> maximize() = 0;
    virtual QCoro::Task<> unmaximize() = 0;
    // Keeps the position.
    virtual QCoro::Task<> resize(QSize size) = 0;
    virtual QCoro::Task<> setBounds(QRect bounds) = 0;
    virtual QCoro::Task<> setAlwaysOnTop(bool above) = 0;
    virtual QCoro::Task<> show() = 0;
};

} // namespace plimor
