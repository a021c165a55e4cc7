#pragma once

#include "services/desktop_startup.h"

namespace plimor {

// How the start-at-login control reaches the program's desktop channel. The
// entry sets it once the channel is up; without it every call fails, which
// the control shows as unavailable.
void setDesktopStartupInvoke(DesktopStartup::Invoke invoke);
DesktopStartup::Invoke desktopStartupInvoke();

} // namespace plimor
