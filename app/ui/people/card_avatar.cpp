#include "ui/people/card_avatar.h"

namespace plimor {

// TODO(profile-card): the drawn avatar lands next.
CardAvatar::CardAvatar(PlimorContext &context, User user, QString status, QColor ringColor, QString decoration,
                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _status(std::move(status)),
      _ringColor(std::move(ringColor)),
      _decoration(std::move(decoration))
{
    setFixedSize(92, 92);
}

} // namespace plimor

#include "moc_card_avatar.cpp"
