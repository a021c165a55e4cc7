#pragma once

// The system's consent to capture a screen. Some desktops grant a share
// only for a while and may end it on their own; this one needs no grant:
// a projection begins at once and the system never ends it.

#include <functional>

namespace plimor {

// Whether sharing may begin; `ended` runs if the system ends the projection.
bool beginScreenProjection(std::function<void()> ended);
void endScreenProjection();

} // namespace plimor
