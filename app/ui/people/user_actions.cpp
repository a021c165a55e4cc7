#include "ui/people/user_actions.h"

namespace plimor {

// TODO(user-actions): the list of actions lands next.
QList<MenuAction> userContextActions(PlimorContext &, QWidget *, const User &, std::optional<JsonMap>)
{
    return {};
}

} // namespace plimor
