#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// The handle line of a user: "@" and the user name, a button that copies
// the handle and one that opens the identity card to share it.
class ProfileIdentity : public QWidget {
    Q_OBJECT

public:
    ProfileIdentity(PlimorContext &context, User user, QWidget *parent = nullptr);
};

// One linked account: its mark, the provider's name and the account name,
// and a button that opens it when it has an address.
class ProfileConnection : public QWidget {
    Q_OBJECT

public:
    ProfileConnection(PlimorContext &context, JsonMap connection, QWidget *parent = nullptr);
};

} // namespace plimor
