#pragma once

#include "core/json/readers.h"
#include "core/models/user.h"

#include <QDateTime>

#include <optional>

namespace plimor {

// A request to become contacts ("contact") or to join something, read once.
struct SocialInvitation {
    explicit SocialInvitation(const JsonMap &record);

    // Only an invitation with a readable expiry can run out; one without
    // stays open.
    bool expired(const QDateTime &now) const { return expiresAt && *expiresAt <= now; }

    // Whether the whole text is "contact-" or "invite-" and a number without
    // leading zero of 1 to 19 digits. Ids from events, notifications and links
    // are accepted only when this holds.
    static bool validId(const QString &text);

    QString id;
    QString kind;
    QString originName;
    QString originKind;
    User sender;
    std::optional<QDateTime> expiresAt;
};

} // namespace plimor
