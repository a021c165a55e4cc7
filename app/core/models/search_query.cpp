#include "core/models/search_query.h"

#include "core/format_error.h"

#include <QDate>
#include <QRegularExpression>

namespace plimor {

namespace {

const QRegularExpression &operatorPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|(?<space>\\s))(?<word>from|de|in|em|has|tem|before|antes|after|depois):(?<value>\\S+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Unicode case folding lets a word such as "haſ" match; only the ASCII
// spellings are operators, so anything else gives no key.
std::optional<QString> queryKey(const QString &word)
{
    if (word == u"from" || word == u"de")
        return QStringLiteral("author_id");
    if (word == u"in" || word == u"em")
        return QStringLiteral("channel_id");
    if (word == u"has" || word == u"tem")
        return QStringLiteral("has");
    if (word == u"before" || word == u"antes")
        return QStringLiteral("before");
    if (word == u"after" || word == u"depois")
        return QStringLiteral("after");
    return std::nullopt;
}

// A positive id that the service can hold: no leading zero, at most 19 digits
// and within the signed 64-bit range.
bool isSearchableId(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,18}\\z"));
    if (!pattern.match(value).hasMatch())
        return false;
    return value.size() < 19 || QStringView(value).compare(u"9223372036854775807") <= 0;
}

// Exactly YYYY-MM-DD naming a real day of year 1 or later.
bool isCalendarDay(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})\\z"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return false;
    const QDate day(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    return day.isValid() && day.year() >= 1 && day.toString(u"yyyy-MM-dd") == value;
}

} // namespace

JsonMap searchQuery(const QString &text, const std::optional<QString> &authorId,
                    const std::optional<QString> &channelId, const std::optional<QString> &guildId)
{
    JsonMap query;
    if (guildId)
        query.insert(QStringLiteral("guild_id"), *guildId);

    QString remaining;
    qsizetype copiedUpTo = 0;
    QRegularExpressionMatchIterator matches = operatorPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        std::optional<QString> found = queryKey(match.captured(u"word").toLower());
        const QString value = match.captured(u"value");
        // A link stays in the text even when it looks like an operator.
        if (!found || value.contains(u"://"))
            continue;
        QString key = std::move(*found);
        if ((key == u"author_id" || key == u"channel_id") && !isSearchableId(value))
            continue;
        if ((key == u"before" || key == u"after") && value.contains(u'-')) {
            if (!isCalendarDay(value))
                throw FormatError(QStringLiteral("searchInvalidDate"));
            key += u"_date";
        }
        query.insert(key, value);
        // The operator leaves the text; the white space before it stays.
        const qsizetype operatorStart =
            match.capturedEnd(u"space") >= 0 ? match.capturedEnd(u"space") : match.capturedStart();
        remaining += QStringView(text).mid(copiedUpTo, operatorStart - copiedUpTo);
        copiedUpTo = match.capturedEnd();
    }
    remaining += QStringView(text).mid(copiedUpTo);

    if (authorId)
        query.insert(QStringLiteral("author_id"), *authorId);
    if (channelId)
        query.insert(QStringLiteral("channel_id"), *channelId);
    query.insert(QStringLiteral("q"), remaining.trimmed());
    return query;
}

} // namespace plimor
