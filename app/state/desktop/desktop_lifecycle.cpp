#include "state/desktop/desktop_lifecycle.h"

#include "core/async/async.h"
#include "state/desktop/desktop_window.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

DesktopLifecycle::DesktopLifecycle(PlimorState &state, DesktopWindow &window) : _state(state), _window(window) {}

DesktopLifecycle::~DesktopLifecycle()
{
    *_alive = false;
}

DesktopShutdown &DesktopLifecycle::shutdown()
{
    if (!_shutdown) {
        DesktopShutdown::Callbacks callbacks;
        callbacks.hide = [this] {
            _window.hide();
            _state.batcher().setAppVisible(false);
        };
        callbacks.begin = [this] { return _window.beginShutdown(); };
        callbacks.exitNotice = [this] { return _state.notifyDesktopExit(); };
        // The shut-down bounds the wait: the engines leave their room and
        // call, and the gateway closes, while the window is still there.
        callbacks.dispose = [this] { return _state.shutDown(); };
        callbacks.releaseHotKeys = [this] { return _window.releaseHotKeys(); };
        callbacks.destroy = [this] { _window.destroy(); };
        _shutdown = std::make_unique<DesktopShutdown>(std::move(callbacks), *_state.services().clock);
    }
    return *_shutdown;
}

void DesktopLifecycle::onWindowRestore()
{
    if (!closing())
        _state.batcher().setAppVisible(true);
}

void DesktopLifecycle::onWindowMinimize()
{
    if (!closing())
        _state.batcher().setAppVisible(false);
}

void DesktopLifecycle::onWindowBlur()
{
    if (!closing())
        _state.setWindowFocus(false);
}

void DesktopLifecycle::onWindowFocus()
{
    if (closing())
        return;
    _state.batcher().setAppVisible(true);
    _state.setWindowFocus(true);
    if (!closing() && _state.session().signedIn())
        runInBackground(_state.refreshProfile(), u"profile refresh"_s);
}

QCoro::Task<> DesktopLifecycle::onWindowClose()
{
    if (closing())
        return []() -> QCoro::Task<> { co_return; }();
    return _close();
}

QCoro::Task<bool> DesktopLifecycle::trayExists()
{
    try {
        co_return co_await withTimeout(_window.trayStatus(), trayStatusLimit, *_state.services().clock);
    } catch (...) {
        // No answer, a failure or the time-out: no tray to hide into.
        co_return false;
    }
}

QCoro::Task<> DesktopLifecycle::_close()
{
    // Off only when the user said so (or the tray's exit action did).
    bool toTray = _state.settings().settings()[u"close_to_tray"] != Json(false);
    if (toTray) {
        const std::shared_ptr<bool> alive = _alive;
        toTray = co_await trayExists();
        // The program may be ending while the tray was asked about.
        if (!*alive || _state.disposed())
            co_return;
    }
    co_await shutdown().close(toTray);
}

} // namespace plimor
