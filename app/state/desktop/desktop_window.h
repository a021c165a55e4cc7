#pragma once

#include <QCoro/QCoroTask>

namespace plimor {

// What the state asks of the main window and the program around it when
// the window closes. The program connects the real window; tests use a
// double.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;

    virtual void hide() = 0;
    // Destroys the window, which ends the process.
    virtual void destroy() = 0;
    // The desktop channel's "beginShutdown".
    virtual QCoro::Task<> beginShutdown() = 0;
    // The desktop channel's "trayStatus": whether the status-bar item exists.
    virtual QCoro::Task<bool> trayStatus() = 0;
    // Unregisters every global hot key.
    virtual QCoro::Task<> releaseHotKeys() = 0;
};

} // namespace plimor
