#include "ui/root/main_call_window.h"

#include "core/async/async.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>

#include <functional>

namespace plimor {

namespace {

// How long a step waits for the window manager before it goes on anyway. A
// desktop answers in a few milliseconds; this only keeps a window manager
// that ignores a request from hanging the call view.
constexpr int settleLimitMs = 3000;

// Wakes a waiting step at each geometry or state change the window system
// reports for the window, and once when the safety bound runs out.
class WindowChanges final : public QObject {
public:
    WindowChanges(QWidget &window, Completion<void> changed) : _changed(std::move(changed))
    {
        window.installEventFilter(this);
        connect(&window, &QObject::destroyed, this, &WindowChanges::wake);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::WindowStateChange:
        case QEvent::Show:
            wake();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

    // The step goes on from the event loop, not from inside the event that
    // woke it: it ends by destroying this watcher.
    void wake()
    {
        QMetaObject::invokeMethod(
            this, [changed = _changed]() mutable { changed.setDone(); }, Qt::QueuedConnection);
    }

private:
    Completion<void> _changed;
};

// Completes once `reached` holds for the window. Qt takes a maximise or
// unmaximise as done when it sends it, but the window manager answers later,
// and reports of earlier requests may still be on their way: a maximise sent
// while openbox was still busy with the shrinking left the restored window
// at its normal size. So these steps wait for the window system to report
// their outcome. A hidden window has nobody to wait for.
QCoro::Task<> settle(QPointer<QWidget> window, std::function<bool(const QWidget &)> reached)
{
    QTimer limit;
    limit.setSingleShot(true);
    bool expired = false;
    QObject::connect(&limit, &QTimer::timeout, &limit, [&expired] { expired = true; });
    limit.start(settleLimitMs);
    while (window && window->isVisible() && !reached(*window) && !expired) {
        Completion<void> changed;
        WindowChanges watcher(*window, changed);
        QObject::connect(&limit, &QTimer::timeout, &watcher, &WindowChanges::wake);
        co_await changed;
    }
}

} // namespace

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
    if (!_window || _window->isMaximized())
        co_return;
    const QSize before = _window->size();
    _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
    // Qt sets the state at once; the window is maximised once the window
    // manager has given it the screen. Reports of earlier requests may still
    // arrive first with a smaller size: they are not the answer.
    const std::function<bool(const QWidget &)> maximized = [before](const QWidget &window) {
        if (!window.isMaximized())
            return false;
        const QScreen *screen = window.screen();
        if (screen && window.frameGeometry() == screen->availableGeometry())
            return true;
        const QSize size = window.size();
        return size != before && size.width() >= before.width() && size.height() >= before.height();
    };
    co_await settle(_window, maximized);
}

QCoro::Task<> MainCallWindow::unmaximize()
{
    if (!_window || !_window->isMaximized())
        co_return;
    const QRect before = _window->geometry();
    _window->setWindowState(_window->windowState() & ~Qt::WindowMaximized);
    const std::function<bool(const QWidget &)> restored = [before](const QWidget &window) {
        return !window.isMaximized() && window.geometry().size() != before.size();
    };
    co_await settle(_window, restored);
}

QCoro::Task<> MainCallWindow::resize(QSize size)
{
    // Qt records a requested geometry at once and the window manager applies
    // requests in order, so a move or resize needs no wait of its own: the
    // maximise that may follow waits for its answer.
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
