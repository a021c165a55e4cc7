#pragma once

#include "media_plugin/screen_source.h"

#include <memory>

namespace plimor {

// The screens (RandR monitors) and windows of the X display in DISPLAY,
// captured with ximagesrc; none when no display answers.
std::unique_ptr<ScreenSource> makeX11ScreenSource();

} // namespace plimor
