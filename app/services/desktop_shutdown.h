#pragma once

#include "core/async/clock.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace plimor {

// The end of the window's life: either hiding to the status-bar menu or a
// bounded shut-down that always ends with the window destroyed, however the
// steps before it went.
class DesktopShutdown {
public:
    struct Callbacks {
        // Hides the window; the client keeps running.
        std::function<void()> hide;
        // Tells the program the shut-down began ("beginShutdown").
        std::function<QCoro::Task<>()> begin;
        // Lets the service know this device leaves its call and voice room.
        std::function<QCoro::Task<>()> exitNotice;
        std::function<QCoro::Task<>()> dispose;
        std::function<QCoro::Task<>()> releaseHotKeys;
        // Destroys the window, which ends the process.
        std::function<void()> destroy;
    };

    // A program that never answers "beginShutdown" holds the exit up by at
    // most this; the failure is raised once the window is gone.
    static constexpr Milliseconds beginShutdownLimit{1000};
    // A leave notice that hangs delays the exit by at most this.
    static constexpr Milliseconds exitNoticeLimit{150};
    // Disposal and the hot-key release together wait at most this.
    static constexpr Milliseconds disposeLimit{500};

    DesktopShutdown(Callbacks callbacks, Clock &clock);

    bool closing() const { return _closing; }
    // Hides to the tray or shuts down; nothing once the shut-down began. A
    // failure of the program's answer is raised after the window is gone.
    QCoro::Task<> close(bool toTray);

private:
    Callbacks _callbacks;
    Clock &_clock;
    bool _closing = false;
};

} // namespace plimor
