#include "ui/kit/theme/p_menu_colors.h"

#include "ui/kit/theme/plimor_context.h"

namespace plimor {

PMenuColors PMenuColors::of(const PlimorContext &context)
{
    const PlimorSurfaces &s = context.surfaces();
    if (context.theme().isDark()) {
        // Fixed navies, each a step lighter, darker than the raised surface so
        // that a menu reads as its own layer over a dialog.
        return PMenuColors{QColor::fromRgba(0xFF141A31), QColor::fromRgba(0xFF1B2340), s.highest,
                           QColor::fromRgba(0xFF2C3757)};
    }
    return PMenuColors{s.card, s.low, s.highest, withOpacity(s.outlineVariant, 0.7)};
}

} // namespace plimor
