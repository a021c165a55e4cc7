#pragma once

#include <QColor>

namespace plimor {

class PlimorContext;

// The palette of menus, popovers and tips.
struct PMenuColors {
    QColor panel;
    QColor secondary;
    QColor highlight;
    QColor border;

    static PMenuColors of(const PlimorContext &context);
};

} // namespace plimor
