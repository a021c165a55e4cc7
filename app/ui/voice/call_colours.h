#pragma once

#include "core/models/user.h"

#include <QColor>
#include <QString>

#include <optional>

namespace plimor {

class PlimorContext;

// The tint of a person's card in calls and voice previews: the card surface
// moved a third of the way towards the person's accent, or towards one of
// five fixed colours picked by the id, so that one person keeps one tint on
// every screen.
QColor mobileProfileColor(const PlimorContext &context, const QString &userId, std::optional<QColor> accent);

// The colour a user chose as "accent_color" ("#33aaff" or "33AAFF"); none
// for anything that is not exactly six hex digits after an optional "#",
// and for no user.
std::optional<QColor> callProfileAccent(const std::optional<User> &user);

} // namespace plimor
