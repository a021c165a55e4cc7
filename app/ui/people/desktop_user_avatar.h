#pragma once

#include "core/models/user.h"

#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;
class UserAvatar;

// A person in a desktop list: the shared avatar at 32 with their presence.
class DesktopUserAvatar : public QWidget {
    Q_OBJECT

public:
    static constexpr int avatarSize = 32;

    DesktopUserAvatar(PlimorContext &context, const User &user, std::optional<QString> status = {},
                      QWidget *parent = nullptr);

    UserAvatar *avatar() const { return _avatar; }

private:
    UserAvatar *_avatar;
};

} // namespace plimor
