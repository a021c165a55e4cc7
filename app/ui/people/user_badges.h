#pragma once

#include "core/models/user.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// The badge pills shown next to a person's name: plan, owner, staff, game
// master, boost and bot, then the official seal.
class UserBadges : public QWidget {
    Q_OBJECT

public:
    UserBadges(PlimorContext &context, User user, QWidget *parent = nullptr);

private:
    PlimorContext &_context;
    User _user;
};

} // namespace plimor
