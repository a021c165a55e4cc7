#pragma once

// The two gates every alert passes: the user's on/off switches per kind and
// category, and the rules of time and place (quiet hours, do-not-disturb,
// levels, mutes). Both are pure: the caller hands in its clock's "now".

#include "core/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

namespace plimor {

// The catalogue switch that covers a notification kind; none for a kind the
// catalogue has no switch for.
std::optional<QString> notificationCategory(QStringView kind);

// Whether the user's switches let a notification of `kind` through.
// `messageBound` tells that the notification belongs to a message: a kind
// without a switch is let through only when it does not.
bool notificationCatalogAllows(const QHash<QString, bool> &catalog, const QString &kind, bool messageBound);

// The rules of time and place. The state fills them from the settings and
// the notification scopes of the signed-in user.
class NotificationPolicy {
public:
    // Server or channel id to its scope map ("level", "suppress_everyone",
    // "notify_golive", "muted_forever", "muted_until").
    JsonMap scopes;
    // The settings' "quiet_hours": "enabled", "tz", "start", "end".
    JsonMap quietHours;
    // The setting "notify_golive" is not false.
    bool goLive = true;

    struct Context {
        // The server the notification concerns; empty for none.
        QString guild;
        // A direct mention of the user.
        bool mention = false;
        // The message mentions everyone.
        bool everyone = false;
    };

    // Whether a notification of `kind` in `channelId` (possibly empty) may
    // reach the user at the instant `now`.
    bool allows(const QString &channelId, bool doNotDisturb, const QString &kind, const Context &context,
                const QDateTime &now) const;

    // Whether the quiet hours cover `now`; false when they are off or not
    // readable.
    bool quiet(const QDateTime &now) const;
};

} // namespace plimor
