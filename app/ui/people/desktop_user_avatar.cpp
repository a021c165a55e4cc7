#include "ui/people/desktop_user_avatar.h"

#include "ui/kit/images/user_avatar.h"
// The avatar holds its picture by a guarded pointer, which needs the type.
#include "ui/kit/images/plimor_image.h"

#include <QVBoxLayout>

namespace plimor {

DesktopUserAvatar::DesktopUserAvatar(PlimorContext &context, const User &user, std::optional<QString> status,
                                     QWidget *parent)
    : QWidget(parent),
      _avatar(new UserAvatar(context, user, avatarSize, std::move(status)))
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_avatar);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace plimor

#include "moc_desktop_user_avatar.cpp"
