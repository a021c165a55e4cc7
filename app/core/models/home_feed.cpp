/*
 * Turns the home feed's JSON into plain structs and prepares its media and texts for display.
 * Parsing is lenient: values of the wrong type become empty or default, and hero rows lacking an
 * id or title are dropped. Separately, dataSaverMedia() picks the address to load for an item, and
 * localizeHomeText() cuts multilingual text down to one language with the help of
 * detectLanguage().
 */
#include "core/models/home_feed.h"

#include "core/json/readers.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// A finite number truncated toward zero; anything else the fallback.
qint64 wholeNumber(const Json &value, qint64 fallback)
{
    // Integers are returned as stored. A fraction loses its decimals, so 7.9 gives 7 and -7.9
    // gives -7; infinity and NaN are ruled out before the conversion and give the fallback.
    if (value.isInteger())
        return value.toInteger();
    if (value.isFractional() && std::isfinite(value.toNumber()))
        return truncatedToInteger(value.toNumber());
    return fallback;
}

QString text(const JsonMap &record, QStringView key)
{
    // There is no conversion: a number, like a missing key, reads as empty.
    const Json &value = record[key];
    return value.isText() ? value.toText() : QString();
}

struct Flag {
    QString emoji;
    QString language;
};

const QList<Flag> &flags()
{
    // The flagSplit pattern in localizeHomeText() lists the same flags. A flag added only here
    // would be recognised but would not split the text.
    static const QList<Flag> table{
        {u"🇧🇷"_s, u"pt"_s}, {u"🇵🇹"_s, u"pt"_s}, {u"🇺🇸"_s, u"en"_s}, {u"🇬🇧"_s, u"en"_s}, {u"🇯🇵"_s, u"ja"_s},
    };
    return table;
}

QString withoutLeadingSpace(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

// The parts in the taken language, and those whose language is unknown;
// nothing when the parts do not hold two languages.
std::optional<QStringList> choose(const QStringList &parts, const QString &wanted)
{
    struct Part {
        std::optional<QString> language;
        QString text;
    };
    QList<Part> read;
    // Kept in order of first appearance, since the first one is the last resort when a language is
    // taken.
    QStringList languages;
    for (const QString &part : parts) {
        const QString lead = withoutLeadingSpace(part);
        std::optional<QString> language;
        // A leading flag settles the language; the words are examined only when there is none.
        for (const Flag &flag : flags()) {
            if (lead.startsWith(flag.emoji)) {
                language = flag.language;
                break;
            }
        }
        if (!language)
            language = detectLanguage(part);
        QString stripped = part;
        // Removes the first occurrence of each known flag wherever it stands, so that the chosen
        // text is shown without its marker.
        for (const Flag &flag : flags()) {
            const qsizetype at = stripped.indexOf(flag.emoji);
            if (at >= 0)
                stripped.remove(at, flag.emoji.size());
        }
        if (language && !languages.contains(*language))
            languages.append(*language);
        read.append({language, stripped.trimmed()});
    }
    // Fewer than two known languages means the parts are not translations of each other. "Rock ·
    // Jazz" must stay whole, so the caller keeps its text.
    if (languages.size() < 2)
        return std::nullopt;
    // The wanted language comes first, then English, then whichever appeared first.
    const QString taken = languages.contains(wanted)    ? wanted
                          : languages.contains(u"en"_s) ? u"en"_s
                                                        : languages.first();
    QStringList chosen;
    // Parts of unknown language are kept, as they may belong to every version: for English, "Hoje
    // · Today · 2x" keeps "Today" and "2x".
    for (const Part &part : read)
        if (!part.language || *part.language == taken)
            chosen.append(part.text);
    return chosen;
}

} // namespace

namespace detail {

JsonMap homeMap(const Json &value)
{
    // Decoded objects only ever have text keys, so a copy is exactly the
    // text-keyed map.
    return object(value);
}

QList<JsonMap> homeRows(const Json &value)
{
    QList<JsonMap> rows;
    // A value that is no list gives no rows, and elements that are not maps are skipped, so
    // callers handle only maps.
    if (const JsonList *list = value.asList())
        for (const Json &element : *list)
            if (element.isMap())
                rows.append(homeMap(element));
    return rows;
}

} // namespace detail

HomeItem HomeItem::fromJson(const Json &value)
{
    const JsonMap record = detail::homeMap(value);
    HomeItem item;
    item.id = text(record, u"id");
    item.kind = text(record, u"kind");
    item.productKey = text(record, u"product_key");
    item.title = text(record, u"title");
    item.subtitle = text(record, u"subtitle");
    item.subtitleKey = text(record, u"subtitle_key");
    item.art = text(record, u"art");
    item.imageUrl = text(record, u"image_url");
    item.posterUrl = text(record, u"poster_url");
    item.iconUrl = text(record, u"icon_url");
    item.accent = text(record, u"accent");
    item.guildId = text(record, u"guild_id");
    // Either the flag or the kind marks an item as sponsored.
    item.sponsored = record[u"sponsored"].isTrue() || item.kind == u"sponsored";
    item.animated = record[u"animated"].isTrue();
    item.cta = detail::homeMap(record[u"cta"]);
    return item;
}

HomeNews HomeNews::fromJson(const Json &value)
{
    const JsonMap record = detail::homeMap(value);
    HomeNews news;
    news.productName = text(record, u"product_name");
    news.guildId = text(record, u"guild_id");
    news.channelId = text(record, u"channel_id");
    news.excerpt = text(record, u"excerpt");
    news.iconUrl = text(record, u"icon_url");
    // Dates go through textDate() rather than being kept as text like the other fields.
    news.createdAt = textDate(record[u"created_at"]);
    return news;
}

HomeFeed::HomeFeed(const JsonMap &feed)
{
    // Clamping happens in 64 bits before the cast, so a huge number becomes 3600 instead of
    // overflowing int. A stored 0 becomes 1, while a missing value takes the default of 8.
    rotateSeconds = static_cast<int>(std::clamp<qint64>(wholeNumber(feed[u"rotate_seconds"], 8), 1, 3600));
    hideDays = static_cast<int>(std::clamp<qint64>(wholeNumber(feed[u"hide_days"], 7), 1, 365));
    const JsonMap ads = detail::homeMap(feed[u"ads"]);
    adsSponsored = ads[u"sponsored"].isTrue();
    adsOrvane = ads[u"orvane"].isTrue();
    for (const JsonMap &row : detail::homeRows(feed[u"hero"])) {
        HomeItem item = HomeItem::fromJson(row);
        // Only hero rows are filtered; news rows are all kept, even with empty fields.
        if (!item.id.isEmpty() && !item.title.isEmpty())
            hero.append(std::move(item));
    }
    for (const JsonMap &row : detail::homeRows(feed[u"news"]))
        news.append(HomeNews::fromJson(row));
}

int HeroRotation::select(qint64 wanted, qint64 count)
{
    // The remainder of a negative number is negative in C++, so count is added before the second
    // remainder. With five items, -1 gives 4 and 7 gives 2. A count below 1 resets the index to 0
    // and avoids dividing by zero.
    index = count < 1 ? 0 : static_cast<int>(((wanted % count) + count) % count);
    return index;
}

QString dataSaverMedia(const HomeItem &item, bool dataSaver, bool reduceMotion)
{
    // Still images are not restricted: both settings matter only for animated items. The poster
    // stands in when there is no image.
    if ((!dataSaver && !reduceMotion) || !item.animated)
        return item.imageUrl.isEmpty() ? item.posterUrl : item.imageUrl;
    if (!item.posterUrl.isEmpty())
        return item.posterUrl;
    QUrl url(item.imageUrl, QUrl::StrictMode);
    // Only paths containing "/files/" are asked for a thumbnail. For any other animated image
    // without a poster the result is empty, so the animation is not loaded after all.
    if (item.imageUrl.isEmpty() || !url.isValid() || !url.path().contains(u"/files/"))
        return {};
    // The query is edited as sent: a signed URL keeps every other item byte
    // for byte ("%2B" must not come back as "+", which means a space).
    QStringList items;
    bool replaced = false;
    // "a=%2B&thumbnail=0&thumbnail=1" becomes "a=%2B&thumbnail=true": the first thumbnail entry is
    // replaced in place and the second is dropped.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &entry : query.split(u'&', Qt::SkipEmptyParts)) {
        // The key is decoded for the comparison only, so a percent-encoded spelling of "thumbnail"
        // is recognised too.
        const QString key = QUrl::fromPercentEncoding(entry.section(u'=', 0, 0).toUtf8());
        if (key != u"thumbnail") {
            items.append(entry);
        } else if (!replaced) {
            // Repeats of the key collapse into the one replaced value.
            items.append(u"thumbnail=true"_s);
            replaced = true;
        }
    }
    if (!replaced)
        items.append(u"thumbnail=true"_s);
    url.setQuery(items.join(u'&'), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QString localizeHomeText(const QString &text, const QString &locale)
{
    // Only the start of the locale counts, so "pt-BR" is Portuguese. Everything other than
    // Portuguese and Japanese reads as English.
    const QString wanted = locale.startsWith(u"pt") ? u"pt"_s : locale.startsWith(u"ja") ? u"ja"_s : u"en"_s;
    // The lookahead leaves the flag at the start of the following part, where choose() looks for
    // it.
    static const QRegularExpression flagSplit(u"\\s+(?=🇧🇷|🇵🇹|🇺🇸|🇬🇧|🇯🇵)"_s,
                                              QRegularExpression::UseUnicodePropertiesOption);
    // White space is required on both sides, so "24/7" is not split.
    static const QRegularExpression separatorSplit(u"\\s+[·|/]\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);

    QString result = text;
    // Flags are handled first and over the whole text, because a flagged version may span several
    // lines. If choose() declines, the text goes on unchanged.
    const QStringList flagParts = text.split(flagSplit);
    if (flagParts.size() >= 2)
        if (const std::optional<QStringList> chosen = choose(flagParts, wanted))
            result = chosen->join(u' ');

    // Each line is then judged on its own: for English, "Novo | New" becomes "New". Several kept
    // parts are joined with " · ", whichever separator they had before.
    QStringList lines = result.split(u'\n');
    for (QString &line : lines) {
        const QStringList parts = line.split(separatorSplit);
        if (parts.size() < 2)
            continue;
        if (const std::optional<QStringList> chosen = choose(parts, wanted))
            line = chosen->join(u" · "_s);
    }
    return lines.join(u'\n');
}

std::optional<QString> detectLanguage(const QString &text)
{
    static const QSet<QString> portuguese{
        u"de"_s,   u"do"_s,  u"da"_s,   u"dos"_s,  u"das"_s,   u"e"_s,     u"o"_s,    u"a"_s,     u"os"_s,
        u"as"_s,   u"no"_s,  u"na"_s,   u"nos"_s,  u"nas"_s,   u"para"_s,  u"pra"_s,  u"com"_s,   u"que"_s,
        u"um"_s,   u"uma"_s, u"hoje"_s, u"seu"_s,  u"sua"_s,   u"novo"_s,  u"nova"_s, u"agora"_s, u"mais"_s,
        u"em"_s,   u"é"_s,   u"não"_s,  u"você"_s, u"nosso"_s, u"nossa"_s, u"já"_s,   u"foi"_s,   u"está"_s,
        u"como"_s, u"por"_s, u"pelo"_s, u"pela"_s, u"sobre"_s,
    };
    static const QSet<QString> english{
        u"the"_s,  u"and"_s,  u"of"_s,  u"to"_s,   u"in"_s,  u"on"_s,  u"for"_s,    u"with"_s, u"today"_s, u"our"_s,
        u"your"_s, u"new"_s,  u"now"_s, u"more"_s, u"is"_s,  u"are"_s, u"across"_s, u"this"_s, u"that"_s,  u"you"_s,
        u"at"_s,   u"from"_s, u"by"_s,  u"it"_s,   u"its"_s, u"we"_s,  u"has"_s,    u"have"_s, u"just"_s,  u"about"_s,
    };
    static const QString accented = u"ãõçáéíóúâêôàÃÕÇÁÉÍÓÚÂÊÔÀ"_s;

    int portugueseScore = 0;
    int englishScore = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A single kana or CJK ideograph decides for Japanese at once, whatever was scored before
        // it.
        if ((unit >= 0x3040 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF))
            return u"ja"_s;
        // Accents are counted on the original text, so the list holds both cases. They weigh two
        // and a listed word one: "Você" scores 3, two for "ê" and one for the word.
        if (accented.contains(c))
            portugueseScore += 2;
    }
    const QString lower = text.toLower();
    QString word;
    // Scores the collected word and clears it; an empty word, as between two spaces, is ignored.
    const auto score = [&] {
        if (word.isEmpty())
            return;
        if (portuguese.contains(word))
            ++portugueseScore;
        if (english.contains(word))
            ++englishScore;
        word.clear();
    };
    for (const QChar c : lower) {
        const char16_t unit = c.unicode();
        // The second range covers lower-case accented Latin letters, so "não" stays one word. Any
        // other character, digits included, ends the word.
        if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFF))
            word += c;
        else
            score();
    }
    // The last word has no character after it to end it, so it is scored here.
    score();
    if (portugueseScore > englishScore)
        return u"pt"_s;
    if (englishScore > portugueseScore)
        return u"en"_s;
    // A tie is unknown, whether nothing matched or both sides did: "a new" scores one each.
    // choose() then keeps such a part in any language.
    return std::nullopt;
}

} // namespace plimor
