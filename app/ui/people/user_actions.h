#pragma once

#include "core/json/json.h"
#include "core/models/user.h"
#include "ui/menus/context_region.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// Everything the user can do with another person, built from the state as
// it is now. `context` is the widget the actions report to and open their
// surfaces from; it must outlive the menu that shows them (a card passes
// its window, not itself).
QList<MenuAction> userContextActions(PlimorContext &plimor, QWidget *context, const User &user,
                                     std::optional<JsonMap> member = std::nullopt);

} // namespace plimor
