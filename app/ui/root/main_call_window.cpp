#include "ui/root/main_call_window.h"

namespace plimor {

QCoro::Task<QRect> MainCallWindow::bounds()
{
    if (!_window)
        co_return QRect();
    // A maximised window's own geometry is the screen's; putting that back
    // would leave nothing to unmaximise to.
    co_return _window->isMaximized() ? _window->normalGeometry() : _window->geometry();
}

QCoro::Task<bool> MainCallWindow::maximized()
{
    co_return _window && _window->isMaximized();
}

QCoro::Task<bool> MainCallWindow::alwaysOnTop()
{
    co_return _window && _window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QCoro::Task<> MainCallWindow::setMinimumSize(QSize size)
{
    if (_window)
        _window->setMinimumSize(size);
    co_return;
}

QCoro::Task<> MainCallWindow::maximize()
{
    if (_window)
        _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
    co_return;
}

QCoro::Task<> MainCallWindow::unmaximize()
{
    if (_window)
        _window->setWindowState(_window->windowState() & ~Qt::WindowMaximized);
    co_return;
}

QCoro::Task<> MainCallWindow::resize(QSize size)
{
    if (_window)
        _window->resize(size);
    co_return;
}

QCoro::Task<> MainCallWindow::setBounds(QRect bounds)
{
    if (_window)
        _window->setGeometry(bounds);
    co_return;
}

QCoro::Task<> MainCallWindow::setAlwaysOnTop(bool above)
{
    if (!_window || _window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above)
        co_return;
    // Changing a flag recreates the native window, which hides it.
    const bool visible = _window->isVisible();
    _window->setWindowFlag(Qt::WindowStaysOnTopHint, above);
    if (visible)
        _window->show();
}

QCoro::Task<> MainCallWindow::show()
{
    if (_window) {
        _window->show();
        _window->raise();
    }
    co_return;
}

} // namespace plimor
