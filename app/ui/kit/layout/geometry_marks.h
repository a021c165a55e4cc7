#pragma once

#include <QVariant>
#include <QWidget>

namespace plimor {

// What a view is to the checks that hold a screen's geometry to what a
// person sees as whole (the galleries' and journeys' geometry check), for
// views whose place breaks the usual rules on purpose.

// A view drawn over its siblings by design (a badge on an avatar, a glow
// behind a card, a layer over the page): no sibling counts as covered by it.
inline void markOverlay(QWidget *widget, bool overlay = true)
{
    widget->setProperty("plimorOverlay", overlay);
}

inline bool isMarkedOverlay(const QWidget *widget)
{
    return widget->property("plimorOverlay").toBool();
}

// A panel that slides across its parent by design (the phone layout's
// side panels and the page they push aside): what lies past the parent's
// edge is put aside, not cut.
inline void markSliding(QWidget *widget)
{
    widget->setProperty("plimorSliding", true);
}

inline bool isMarkedSliding(const QWidget *widget)
{
    return widget->property("plimorSliding").toBool();
}

// A view that stands as a card of its own (a surface with content inside),
// beyond the kit's panels, sheets and dialogs: it holds no blank band.
inline void markCard(QWidget *widget)
{
    widget->setProperty("plimorCard", true);
}

inline bool isMarkedCard(const QWidget *widget)
{
    return widget->property("plimorCard").toBool();
}

} // namespace plimor
