/*
 * Turns rich-text tokens into one Markdown string, or into one plain text, with names and pictures
 * taken from lookups over the state. Links and pictures made here get escaped labels and a random
 * title by which later code knows them, while the author's tokens go back between their marks
 * unescaped. Before each made piece the text gathered so far is adjusted, so that its last
 * character cannot change how the piece is read.
 */
#include "ui/chat/markdown/markdown_source.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Appends 128 bits from the system generator in hexadecimal, which holds no quote or backslash
// that could end the link title early.
QString sourceRandomMark(const char *kind)
{
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    return QString::fromLatin1(kind) + QString::number(bits[0], 16) + QString::number(bits[1], 16);
}

// A link sourceDestination between angle brackets: spaces and parentheses need
// nothing there, and the brackets themselves are escaped.
QString sourceDestination(QStringView url)
{
    QString out = u"<"_s;
    for (const QChar c : url) {
        // A line ending is not allowed in an angle-bracket destination and a backslash cannot
        // escape it, so it is percent-encoded.
        if (c == u'\n')
            out += u"%0A"_s;
        else if (c == u'\r')
            out += u"%0D"_s;
        else if (c == u'<' || c == u'>' || c == u'\\')
            out += u'\\', out += c;
        else
            out += c;
    }
    return out + u'>';
}

QString sourceMadeLink(QStringView label, QStringView target)
{
    return u'[' + escapeMarkdownText(label) + u"]("_s + sourceDestination(target) + u" \""_s + markdownLinkMark() +
           u"\")"_s;
}

// Has to agree with markdownPiece on which kinds are made here. A spoiler is one only while
// hidden; once revealed it is the author's own text.
bool sourceMadeByConversion(const RichToken &token, const MarkdownSourceLookups &lookups)
{
    if (token.kind == u"mention" || token.kind == u"channel")
        return true;
    if (token.kind == u"spoiler")
        return !lookups.spoilersRevealed;
    return token.kind == u"emoji";
}

// Counts the backslashes directly before `end`. An odd count means that the character at `end` is
// escaped, an even one that the backslashes only escape each other.
qsizetype sourceTrailingBackslashes(const QString &text, qsizetype end)
{
    qsizetype count = 0;
    while (end - count > 0 && text.at(end - count - 1) == u'\\')
        ++count;
    return count;
}

// Keeps a made piece's "[" or "![" what it is after the author's text.
void sourceProtectEnd(QString &source)
{
    if (source.isEmpty())
        return;
    // An odd run would escape the "[" that follows. One more backslash makes it even, so a text
    // ending in one backslash now ends in two and still shows one.
    if (sourceTrailingBackslashes(source, source.size()) % 2 == 1) {
        source += u'\\';
        return;
    }
    // A bare final "!" would turn the link after it into a picture, so "hi!" becomes "hi\!". If
    // the "!" is already escaped, another backslash would escape the first one and set the "!"
    // free again.
    if (source.endsWith(u'!') && sourceTrailingBackslashes(source, source.size() - 1) % 2 == 0)
        source.insert(source.size() - 1, u'\\');
}

} // namespace

MarkdownSourceLookups markdownSourceLookups(PlimorState &state, QString spoilerLabel, bool spoilersRevealed)
{
    MarkdownSourceLookups lookups;
    lookups.spoilerLabel = std::move(spoilerLabel);
    lookups.spoilersRevealed = spoilersRevealed;
    const JsonList members = state.guilds().members();
    // The three lookups capture their data by value and not the state, so they can still be called
    // after this function has returned.
    lookups.memberName = [members](const QString &userId) -> std::optional<QString> {
        for (const Json &member : members) {
            const User user(object(object(member)[u"user"]));
            if (user.id() == userId)
                return user.name();
        }
        return std::nullopt;
    };
    const std::optional<Guild> guild = state.navigation().guild();
    lookups.channelName = [guild](const QString &channelId) -> std::optional<QString> {
        if (!guild)
            return std::nullopt;
        for (const Channel &channel : guild->channels())
            if (channel.id() == channelId)
                return channel.name();
        return std::nullopt;
    };
    const QHash<QString, JsonMap> emojis = state.guildEntry().customEmojis();
    lookups.emojiUrl = [emojis](const QString &emojiId) -> std::optional<QString> {
        const auto found = emojis.constFind(emojiId);
        if (found == emojis.constEnd())
            return std::nullopt;
        const QString url = string((*found)[u"url"]);
        // An entry without an address counts as unknown, and the emoji then falls back to its name
        // between colons.
        if (url.isEmpty())
            return std::nullopt;
        return url;
    };
    return lookups;
}

const QString &markdownLinkMark()
{
    static const QString mark = sourceRandomMark("plimor-link-");
    return mark;
}

const QString &markdownImageMark()
{
    static const QString mark = sourceRandomMark("plimor-image-");
    return mark;
}

// Marks become decimal references: "a*b" turns into "a&#42;b". Letters, digits and everything from
// 0x80 up pass through unchanged, and a carriage return with a line feed gives two spaces.
QString escapeMarkdownText(QStringView text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A backslash escape means nothing inside a code span, so an
        // author's backtick before the name could pair with one in it; a
        // character reference holds no mark that anything can pair with.
        if (unit == u'\n' || unit == u'\r')
            out += u' ';
        else if (unit == 0 || (unit < 0x80 && (c.isPunct() || c.isSymbol())))
            out += u"&#"_s + QString::number(unit) + u';';
        else
            out += c;
    }
    return out;
}

QString markdownPiece(const RichToken &token, const MarkdownSourceLookups &lookups)
{
    const QString &kind = token.kind;
    const QString id = token.id.value_or(QString());
    if (kind == u"mention") {
        // The "&" is no part of the id: "&42" is looked up, and linked, as "42".
        const QString userId = id.startsWith(u'&') ? id.mid(1) : id;
        // An unset lookup and an unknown member both leave the bare id as the label.
        const QString label = lookups.memberName ? lookups.memberName(userId).value_or(userId) : userId;
        return sourceMadeLink(u'@' + label, u"plimor://profile/"_s + userId);
    }
    if (kind == u"channel") {
        const QString label = lookups.channelName ? lookups.channelName(id).value_or(id) : id;
        return sourceMadeLink(u'#' + label, u"plimor://channel/"_s + id);
    }
    // Revealed text returns as written, so Markdown inside the spoiler takes effect.
    if (kind == u"spoiler")
        return lookups.spoilersRevealed ? token.text : sourceMadeLink(lookups.spoilerLabel, u"plimor://spoiler"_s);
    if (kind == u"emoji") {
        static const QRegularExpression pattern(u"^<:(\\w+):(\\w+)>$"_s);
        // "<:wave:e1>" gives the name "wave" and the id "e1". A text of another shape is escaped
        // whole and set between colons.
        const QRegularExpressionMatch match = pattern.match(token.text);
        if (!match.hasMatch())
            return u':' + escapeMarkdownText(token.text) + u':';
        const QString name = match.captured(1);
        // The name becomes the alternative text, and the mark is the title that markdownPictureUrl
        // demands before it returns an address.
        if (const std::optional<QString> url = lookups.emojiUrl ? lookups.emojiUrl(match.captured(2)) : std::nullopt)
            return u"!["_s + escapeMarkdownText(name) + u"]("_s + sourceDestination(*url) + u" \""_s +
                   markdownImageMark() + u"\")"_s;
        return u':' + escapeMarkdownText(name) + u':';
    }
    if (kind == u"bold")
        return u"**"_s + token.text + u"**"_s;
    if (kind == u"italic")
        return u'_' + token.text + u'_';
    if (kind == u"code")
        return u'`' + token.text + u'`';
    if (kind == u"codeblock")
        return u"```"_s + token.text + u"```"_s;
    return token.text;
}

// Uses the same lookups and fallbacks as markdownPiece but escapes nothing, so the result is for
// display as plain text and not for the Markdown parser. A change to a fallback belongs in both.
QString richPlainText(const QList<RichToken> &tokens, const MarkdownSourceLookups &lookups)
{
    static const QRegularExpression emojiPattern(u"^<:(\\w+):(\\w+)>$"_s);
    QString text;
    for (const RichToken &token : tokens) {
        const QString &kind = token.kind;
        const QString id = token.id.value_or(QString());
        if (kind == u"mention") {
            const QString userId = id.startsWith(u'&') ? id.mid(1) : id;
            text += u'@' + (lookups.memberName ? lookups.memberName(userId).value_or(userId) : userId);
        } else if (kind == u"channel") {
            text += u'#' + (lookups.channelName ? lookups.channelName(id).value_or(id) : id);
        } else if (kind == u"spoiler" && !lookups.spoilersRevealed) {
            text += lookups.spoilerLabel;
        } else if (kind == u"emoji") {
            const QRegularExpressionMatch match = emojiPattern.match(token.text);
            text += u':' + (match.hasMatch() ? match.captured(1) : token.text) + u':';
        } else {
            // Revealed spoilers and unknown kinds end here too.
            text += token.text;
        }
    }
    return text;
}

QString markdownSource(const QList<RichToken> &tokens, const MarkdownSourceLookups &lookups)
{
    QString source;
    for (const RichToken &token : tokens) {
        // Must run before the piece is appended, because it looks at the end of the text gathered
        // so far.
        if (sourceMadeByConversion(token, lookups))
            sourceProtectEnd(source);
        source += markdownPiece(token, lookups);
    }
    return source;
}

} // namespace plimor
