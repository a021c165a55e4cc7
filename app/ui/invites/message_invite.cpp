/*
 * Finds the invite in a message, taking an attached object before a link in the text.
 */
#include "ui/invites/message_invite.h"

#include "core/build_constants.h"
#include "core/models/message.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace plimor {

std::optional<JsonMap> messageInvite(const Message &message)
{
    const Json &invite = message.record()[u"invite"];
    if (invite.isMap())
        return invite.toMap().copy();
    // The host is escaped so that a dot in it matches just a dot. "/i/abc," gives "abc", while
    // "/i/abc/x" gives nothing, as "/" may not end a code.
    static const QRegularExpression link(u"https://"_s + QRegularExpression::escape(build::webHost) +
                                         u"/i/([A-Za-z0-9_-]{1,100})(?=\\z|\\s|[)\\]<>.,!?])"_s);
    const QRegularExpressionMatch match = link.match(message.content());
    if (!match.hasMatch())
        return std::nullopt;
    return JsonMap{{u"code"_s, match.captured(1)}, {u"valid"_s, false}};
}

} // namespace plimor
