#pragma once

#include "core/async/clock.h"
#include "services/desktop_shutdown.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace plimor {

class DesktopWindow;
class PlimorState;

// Turns the main window's events into state: whether it is shown, whether
// it has the focus, and on close either hiding to the tray or the bounded
// shut-down. The entry creates one per window and routes every close
// request here instead of closing the window.
class DesktopLifecycle {
public:
    // "trayStatus" that does not answer within this counts as no tray.
    static constexpr Milliseconds trayStatusLimit{1000};

    DesktopLifecycle(PlimorState &state, DesktopWindow &window);
    ~DesktopLifecycle();

    void onWindowRestore();
    void onWindowMinimize();
    void onWindowBlur();
    void onWindowFocus();
    QCoro::Task<> onWindowClose();

    DesktopShutdown &shutdown();

private:
    bool closing() const { return _shutdown && _shutdown->closing(); }
    QCoro::Task<> _close();
    QCoro::Task<bool> trayExists();

    PlimorState &_state;
    DesktopWindow &_window;
    std::unique_ptr<DesktopShutdown> _shutdown;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
