#include "ui/people/user_badges.h"

namespace plimor {

// TODO(user-badges): the pills land next; until then the row is empty.
UserBadges::UserBadges(PlimorContext &context, User user, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user))
{
    setFixedSize(0, 0);
}

} // namespace plimor

#include "moc_user_badges.cpp"
