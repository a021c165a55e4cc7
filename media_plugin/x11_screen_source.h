#pragma once

#include "media_plugin/screen_source.h"

#include <memory>

namespace plimor {

// The screens (RandR monitors, the primary first) and windows (the window
// manager's client list, else the root's mapped named children) of the X
// display in DISPLAY, captured with ximagesrc. None when DISPLAY is unset or
// no server answers. Nothing is listed or read until the library asks.
std::unique_ptr<ScreenSource> makeX11ScreenSource();

} // namespace plimor
