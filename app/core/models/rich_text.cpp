/*
 * Turns message text into a flat list of tokens in one left-to-right scan. parseRichText walks the
 * matches of a single pattern, emits the gap before each one as a text token and adds one token
 * per match, with tagToken handling the angle-bracket forms. Every character of the input falls
 * either in a gap or in a match, and the tail after the last match closes the list.
 */
#include "core/models/rich_text.h"

#include <QRegularExpression>

namespace plimor {

namespace {

// One alternation, so that the scan finds the leftmost form and, where several
// begin at the same place, takes the first in this order. Word characters are
// ASCII only; white space in links is any Unicode white space.
const QRegularExpression &richTextPattern()
{
    // The group names double as token kinds: parseRichText looks them up through plainForms, so a
    // renamed group must change there too.
    static const QRegularExpression pattern(
        QStringLiteral("```(?<codeblock>[\\s\\S]*?)```"
                       "|`(?<code>[^`]+)`"
                       "|\\|\\|(?<spoiler>[\\s\\S]*?)\\|\\|"
                       "|(?<tag><(?:@&?[A-Za-z0-9_]+|#[A-Za-z0-9_]+|:[A-Za-z0-9_]+:[A-Za-z0-9_]+)>)"
                       "|\\*\\*(?<bold>[^*]+)\\*\\*"
                       "|_(?<italic>[^_]+)_"
                       "|(?<link>https?://[^\\s<>]+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

RichToken tagToken(const QString &match)
{
    const QChar marker = match.at(1);
    const QString kind = marker == u'#'   ? QStringLiteral("channel")
                         : marker == u':' ? QStringLiteral("emoji")
                                          : QStringLiteral("mention");
    // An emoji keeps its colons: "<:wave:42>" gives ":wave:42", while "<@&7>" gives "7".
    QString id;
    for (const QChar c : match)
        if (c != u'<' && c != u'@' && c != u'&' && c != u'#' && c != u'>')
            id += c;
    return {kind, match, id};
}

} // namespace

QList<RichToken> parseRichText(const QString &text)
{
    static const QString plainForms[] = {QStringLiteral("codeblock"), QStringLiteral("code"),
                                         QStringLiteral("spoiler"),   QStringLiteral("bold"),
                                         QStringLiteral("italic"),    QStringLiteral("link")};
    QList<RichToken> tokens;
    qsizetype position = 0;
    QRegularExpressionMatchIterator matches = richTextPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > position)
            tokens.append({QStringLiteral("text"), text.mid(position, match.capturedStart() - position), {}});
        position = match.capturedEnd();
        if (match.hasCaptured(u"tag")) {
            tokens.append(tagToken(match.captured(u"tag")));
            continue;
        }
        for (const QString &kind : plainForms) {
            // A group that matched no characters still counts as captured, so "||||" gives a
            // spoiler with empty text.
            if (match.hasCaptured(kind)) {
                tokens.append({kind, match.captured(kind), {}});
                break;
            }
        }
    }
    if (position < text.size())
        tokens.append({QStringLiteral("text"), text.mid(position), {}});
    return tokens;
}

} // namespace plimor
