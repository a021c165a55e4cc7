#pragma once

#include "core/json/json.h"
#include "core/models/message.h"
#include "core/models/user.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace plimor {

class PlimorContext;

// The name colour of a message author in the open server: the colour of the
// highest role they hold, moved toward the text colour until it reads on the
// page; the text colour itself when the highest role has none.
QColor authorRoleColor(const PlimorContext &context, const User &user);

// The same from the records: the server's members and roles, the text
// colour and the page background.
QColor authorRoleColor(const JsonList &members, const JsonList &guildRoles, const QString &userId, QColor text,
                       QColor background);

// The member record of `userId` in the open server: the first one the
// member list holds, found through an index made once per list, since every
// row of a long conversation asks.
std::optional<JsonMap> openServerMember(const PlimorContext &context, const QString &userId);

// Whether a row shown outside its conversation keeps the contents of a
// direct message out of sight: streamer mode is on and the message belongs to
// one of the viewer's direct conversations.
bool messagePreviewHidden(const PlimorContext &context, const Message &message, bool searchResult);

// Whether the message mentions `userId`: listed among its mentions, or named
// by the mention token in its text.
bool messageMentions(const Message &message, const QString &userId);

// The message's first "system_notice" embed, when it has one.
std::optional<JsonMap> messageNoticeEmbed(const Message &message);

// The picture a notice shows: the attachment the notice names, when it is an
// image that may be shown to anyone (not hidden, sensitive, held back by
// moderation or expired).
std::optional<JsonMap> messageNoticePicture(const Message &message, const JsonMap &notice, const QDateTime &now);

} // namespace plimor
