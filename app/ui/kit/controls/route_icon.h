#pragma once

#include "ui/kit/controls/glyph.h"

namespace plimor {

// The glyph of a page or settings-section key; unknown keys (compared exactly,
// case included) get the text-channel glyph.
PGlyph routeIcon(const QString &key);

} // namespace plimor
