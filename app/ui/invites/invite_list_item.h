#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// One invite in the server settings: code, creator, uses, expiry, label and,
// while it is valid, its tools and "revokeInvite". `changed` runs after a
// revoke succeeded, so that the owner reloads its list.
class InviteListItem : public QWidget {
    Q_OBJECT

public:
    InviteListItem(PlimorContext &context, JsonMap invite, std::function<void()> changed, QWidget *parent = nullptr);

    // Asks for confirmation, then revokes the invite.
    QCoro::Task<> revoke();

private:
    PlimorContext &_context;
    JsonMap _invite;
    std::function<void()> _changed;
};

} // namespace plimor
