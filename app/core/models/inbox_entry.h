#pragma once

// The rows of the inbox page: each message of a tab with the conversation
// and server it belongs to, repeats dropped, ordered so that the list can
// draw day headers and group the rows of one conversation.

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/message.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace plimor {

struct InboxEntry {
    Message message;
    Channel channel;
    // Empty for direct conversations and for servers the user has not
    // joined, unless the item carried one.
    JsonMap guild;
    bool unread = false;
    // Only on the "reminders" tab.
    std::optional<QString> reminderId;
    std::optional<QDateTime> remindAt;

    // The calendar day in `zone` the row is listed under: when the reminder
    // is due, else when the message was written.
    QDate day(const QTimeZone &zone) const;
    // "guild:" and the server id, or "dm:" and the channel id.
    QString scope() const;
};

// Builds the rows of one tab from its decoded list (anything else gives no
// rows): days newest first, then conversations, then messages newest first.
QList<InboxEntry> inboxEntries(const Json &items, const QString &tab, const QList<Channel> &dms,
                               const QList<Guild> &guilds, const QTimeZone &zone);

} // namespace plimor
