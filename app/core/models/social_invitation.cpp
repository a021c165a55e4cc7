/*
 * Reads an invitation's fields out of a JSON record and checks the text form of invitation ids.
 */
#include "core/models/social_invitation.h"

#include <QRegularExpression>

namespace plimor {

SocialInvitation::SocialInvitation(const JsonMap &record)
    : id(string(record[u"id"])),
      kind(string(record[u"kind"])),
      originName(string(object(record[u"origin"])[u"name"])),
      originKind(string(object(record[u"origin"])[u"kind"])),
      sender(object(record[u"sender"])),
      expiresAt(date(record[u"expires_at"]))
{}

bool SocialInvitation::validId(const QString &text)
{
    // The \z anchor refuses a trailing newline, which $ would let through.
    static const QRegularExpression pattern(QStringLiteral("\\A(?:contact|invite)-[1-9][0-9]{0,18}\\z"));
    return pattern.match(text).hasMatch();
}

} // namespace plimor
