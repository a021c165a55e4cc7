#pragma once

class QMainWindow;

namespace plimor {
class HostEngine;
}

// The library's entry, exported by plimor_app under this unmangled name: it
// puts its root view into the window and answers the desktop channel.
extern "C" void plimor_app_start(plimor::HostEngine *engine, QMainWindow *window);
