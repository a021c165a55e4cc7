#pragma once

class QAbstractScrollArea;

namespace plimor {

class PlimorContext;

// The property that marks a scroll area whose bars are themed, so that a
// check can find any area that still shows the platform's bar.
inline constexpr char themedScrollBarsProperty[] = "plimorThemedScrollBars";

// Gives a scroll area's bars the theme's thin bar (thickness, thumb colour
// at rest and hovered, no arrows, no groove) in place of the platform's
// stock bar, and keeps it in step with theme changes for as long as the
// area lives.
void themeScrollBars(QAbstractScrollArea *area, PlimorContext &context);

} // namespace plimor
