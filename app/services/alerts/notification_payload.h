#pragma once

// What a shown notification carries back to the client when it is clicked:
// the routed form ("plimor-json:" and a base64url JSON object of the record's
// routing keys) and the plain form ("plimor:<id>:<action>").

#include "core/json/json.h"

#include <QString>

namespace plimor {

// The routed payload of a notification record and the chosen action
// ("open", "answer", "decline", "reply", "read"). Only the routing keys
// travel; the message text, the author and the pictures never do.
QString notificationActivation(const JsonMap &routing, const QString &action = QStringLiteral("open"));

// The activation a routed payload carries; empty for anything that is not a
// well-formed routed payload of a JSON object.
JsonMap decodeNotificationActivation(const QString &text);

// The plain payload of notification `id` and `action`.
QString plainNotificationPayload(qint64 id, const QString &action);

// Text as plain text for a notification server that reads markup.
QString escapeNotificationMarkup(const QString &text);

} // namespace plimor
