#pragma once

#include "core/async/clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace plimor {

// What happens when the main window is asked to close: hide into the tray,
// or end the program. The end runs once, and nothing the program or the
// service fails to answer can keep the process alive: every wait before the
// window goes is bounded.
class DesktopShutdown {
public:
    using Step = std::function<QCoro::Task<>()>;
    struct Steps {
        Step hideToTray;
        Step sendBeginShutdown;
        Step notifyExit;
        std::function<void()> disposeState;
        Step unregisterHotkeys;
        Step destroyWindow;
    };

    // How long each wait may take before the window is destroyed anyway.
    static constexpr Milliseconds beginShutdownLimit{1000};
    static constexpr Milliseconds exitNoticeLimit{150};
    static constexpr Milliseconds releaseLimit{500};

    explicit DesktopShutdown(Steps steps, Clock &clock = Clock::instance());

    // Completes once the window is hidden, or once it has been destroyed. A
    // refused or unanswered "beginShutdown" is passed on after the window
    // has gone.
    QCoro::Task<> close(bool toTray);
    bool closing() const { return _state->closing; }

private:
    struct State {
        Steps steps;
        Clock *clock = nullptr;
        bool closing = false;
    };
    static QCoro::Task<> shutDown(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

} // namespace plimor
