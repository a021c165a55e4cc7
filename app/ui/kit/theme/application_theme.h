#pragma once

#include <QPalette>

namespace plimor {

struct PlimorTheme;

// The application's palette, every role of it, in the colours of `theme`:
// stock widgets (dialogs, sliders, scroll bars, labels inside buttons) then
// draw in the theme rather than in the platform's light colours.
QPalette applicationPalette(const PlimorTheme &theme);

// Gives the application the palette of `theme` and the style that draws
// every slider and scroll bar in it; called again on each theme switch.
void applyApplicationTheme(const PlimorTheme &theme);

// The palette the platform gave the application before a theme replaced it.
QPalette platformPalette();

} // namespace plimor
