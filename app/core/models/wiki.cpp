/*
 * Reads the wiki's JSON documents and turns them into guides, article text and addresses the
 * client can use. WikiIndex checks the schema and yields sorted WikiGuide entries, whose
 * constructor refuses a bad slug or an empty title; WikiArticle picks its text from markdown, HTML
 * or plain text. Addresses are built by wikiUrl and judged by safeOnWiki, which both public URL
 * tests share. filterWikiArticleLinks relies on wikiPublicUrl and on WikiGuide::allowed to decide
 * which links survive. canonicalWikiJson stands apart: it writes a map in one fixed form for a
 * checksum.
 */
#include "core/models/wiki.h"

#include "core/build_constants.h"
#include "core/format_error.h"
#include "core/json/readers.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

bool knownDocument(const JsonMap &json)
{
    const Json &version = json[u"schema_version"];
    return version.isNumber() && version.toNumber() == 1 && json[u"produto"].isText() &&
           json[u"produto"].toText() == u"plimor";
}

// Replaces every match with a fixed text; unlike QString::replace, a
// backslash or digit in the text is never read as a back-reference.
QString replaceAll(const QString &text, const QRegularExpression &pattern, const QString &with)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += with;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

const QRegularExpression &placeholderPattern()
{
    static const QRegularExpression pattern(u"\\{\\{[^}]*\\}\\}"_s);
    return pattern;
}

// Each pass depends on the one before. Script and style blocks go first with their contents, since
// the tag pass would leave the code inside as text; breaks and list items turn into line breaks
// and bullets before the tag pass removes the rest of the markup.
QString htmlText(const QString &html)
{
    static const QRegularExpression scripts(u"<(script|style)\\b[^>]*>[\\s\\S]*?</\\1>"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression breaks(u"<br\\s*/?>|</(?:p|h[1-6]|div|ul|ol|blockquote)>"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression items(u"<li\\b[^>]*>"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(u"<[^>]*>"_s);
    QString text = replaceAll(html, scripts, QString());
    text = replaceAll(text, breaks, u"\n\n"_s);
    text = replaceAll(text, items, u"\n• "_s);
    text = replaceAll(text, tags, QString());
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" ends as the visible text "<b>".
    // The ampersand comes last: decoded first, "&amp;lt;" would turn into "&lt;" and then into
    // "<".
    text.replace(u"&nbsp;"_s, u" "_s)
        .replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s)
        .replace(u"&quot;"_s, u"\""_s)
        .replace(u"&#39;"_s, u"'"_s)
        .replace(u"&amp;"_s, u"&"_s);
    return replaceAll(text, placeholderPattern(), QString()).trimmed();
}

// The path's segments without the leading slash: "/a/b/" gives a, b and "".
QStringList segmentsOf(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    if (path.isEmpty())
        return {};
    return path.split(u'/');
}

// Every test must hold: https, the exact wiki host, no explicit port, no user info and a listed
// path prefix. QUrl keeps hosts in lower case, hence the lowered constant, and port() is -1 only
// when the address names none, so even ":443" is refused.
bool safeOnWiki(const QUrl &url, const QList<QString> &prefixes)
{
    if (!url.isValid() || url.scheme() != u"https" || url.host() != build::wikiHost.toLower() || url.port() != -1 ||
        !url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &prefix) { return path.startsWith(prefix); }))
        return false;
    // The segments are already decoded, so "%2e%2e" is refused as "..". A path may start with a
    // permitted prefix and still climb out of it through such a segment.
    const QStringList segments = segmentsOf(url);
    return std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment == u"." || segment == u".." || segment.contains(u'\\');
    });
}

bool contentDigest(const QString &segment)
{
    static const QRegularExpression pattern(u"^[a-f0-9]{64}\\z"_s);
    return pattern.match(segment).hasMatch();
}

// Writes compact JSON recursively, with map keys sorted and list order kept, so equal maps give
// the same text whatever order their keys came in: {"b":1,"a":[true]} becomes {"a":[true],"b":1}.
// Changing an escape or a separator changes the text the checksum is taken over.
void writeCanonical(QString &out, const Json &value)
{
    switch (value.kind()) {
    case Json::Kind::Absent:
    case Json::Kind::Null:
        out += u"null";
        break;
    case Json::Kind::Bool:
        out += value.isTrue() ? u"true" : u"false";
        break;
    case Json::Kind::Integer:
        out += QString::number(value.toInteger());
        break;
    case Json::Kind::Fractional:
        out += fractionalText(value.toNumber());
        break;
    case Json::Kind::Text:
        out += u'"';
        for (const QChar c : value.toText()) {
            switch (c.unicode()) {
            case u'"':
                out += u"\\\"";
                break;
            case u'\\':
                out += u"\\\\";
                break;
            case 8:
                out += u"\\b";
                break;
            case 9:
                out += u"\\t";
                break;
            case 10:
                out += u"\\n";
                break;
            case 12:
                out += u"\\f";
                break;
            case 13:
                out += u"\\r";
                break;
            default:
                if (c.unicode() < 0x20)
                    out += u"\\u"_s + QString::number(c.unicode(), 16).rightJustified(4, u'0');
                else
                    out += c;
            }
        }
        out += u'"';
        break;
    case Json::Kind::List: {
        out += u'[';
        bool first = true;
        for (const Json &element : *value.asList()) {
            if (!first)
                out += u',';
            first = false;
            writeCanonical(out, element);
        }
        out += u']';
        break;
    }
    case Json::Kind::Map: {
        std::vector<const JsonEntry *> entries;
        for (const JsonEntry &entry : *value.asMap())
            entries.push_back(&entry);
        // QString orders by UTF-16 code units, the order the checksum uses.
        std::sort(entries.begin(), entries.end(),
                  [](const JsonEntry *a, const JsonEntry *b) { return a->key < b->key; });
        out += u'{';
        bool first = true;
        for (const JsonEntry *entry : entries) {
            if (!first)
                out += u',';
            first = false;
            writeCanonical(out, entry->key);
            out += u':';
            writeCanonical(out, entry->value);
        }
        out += u'}';
        break;
    }
    }
}

} // namespace

// Groups of lower-case letters and digits joined by single hyphens: "a-b2" passes; "", "-a" and
// "a--b" do not. With no slash, dot or percent sign possible, wikiUrl can put a slug straight into
// a path.
bool validWikiSlug(const QString &slug)
{
    static const QRegularExpression pattern(u"^[a-z0-9]+(?:-[a-z0-9]+)*\\z"_s);
    return pattern.match(slug).hasMatch();
}

// Throws FormatError for an invalid slug, which WikiGuide uses as its slug check. For "aprender",
// "pt" and json the path is "/plimor/aprender.json" and the query "lang=pt".
QUrl wikiUrl(const QString &slug, const QString &language, bool json)
{
    if (!validWikiSlug(slug))
        throw FormatError("Invalid wiki slug");
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(build::wikiHost);
    url.setPath(u"/plimor/"_s + slug + (json ? u".json"_s : QString()));
    QUrlQuery query;
    query.addQueryItem(u"lang"_s, wikiLanguage(language));
    url.setQuery(query);
    return url;
}

// Codes match exactly, so "pt-BR" and "PT" both fall back to "en".
QString wikiLanguage(const QString &language)
{
    return language == u"pt" || language == u"en" || language == u"ja" ? language : u"en"_s;
}

bool wikiPublicUrl(const QUrl &url)
{
    return safeOnWiki(url, {u"/plimor/"_s});
}

bool wikiPublicMediaUrl(const QUrl &url)
{
    return safeOnWiki(url, {u"/midia/plimor/"_s, u"/plimor/midia/"_s});
}

WikiGuide::WikiGuide(JsonMap json) : _json(std::move(json))
{
    // Called only for its exception; the address is thrown away. A slug that is no text reads as
    // empty and is refused here too.
    wikiUrl(slug(), u"en"_s);
    if (title().isEmpty())
        throw FormatError("Missing title");
}

QString WikiGuide::slug() const
{
    const Json &value = _json[u"slug"];
    return value.isText() ? value.toText() : QString();
}

QString WikiGuide::title() const
{
    const Json &titulo = _json[u"titulo"];
    return string(titulo.isMissing() ? _json[u"title"] : titulo);
}

double WikiGuide::order() const
{
    const Json &value = _json[u"ordem"];
    return value.isNumber() ? value.toNumber() : 0;
}

// Two filters that must both pass. A missing or empty list restricts nothing, and an entry that is
// no text refuses the guide even after a match. They differ on a value that is no list: "canais"
// refuses the guide, "plataformas" is ignored. Channels compare exactly, platforms in lower case.
bool WikiGuide::allowed(const QString &channel) const
{
    const Json &channels = _json[u"canais"];
    if (!channels.isMissing()) {
        const JsonList *list = channels.asList();
        if (!list)
            return false;
        bool listed = false;
        for (const Json &entry : *list) {
            if (!entry.isText())
                return false;
            listed = listed || entry.toText() == channel;
        }
        if (!list->isEmpty() && !listed)
            return false;
    }
    if (const JsonList *platforms = _json[u"plataformas"].asList()) {
        bool shown = false;
        for (const Json &entry : *platforms) {
            if (!entry.isText())
                return false;
            const QString name = entry.toText().toLower();
            shown = shown || name == build::platform || name == u"all" || name == u"todas";
        }
        if (!platforms->isEmpty() && !shown)
            return false;
    }
    return true;
}

WikiIndex::WikiIndex(JsonMap json) : _json(std::move(json))
{
    if (!knownDocument(_json))
        throw FormatError("Unknown wiki schema");
}

QList<WikiGuide> WikiIndex::guides() const
{
    Json list;
    for (const QStringView key : {u"artigos", u"guias", u"articles"}) {
        if (!_json[key].isMissing()) {
            list = _json[key];
            break;
        }
    }
    if (!list.isList())
        throw FormatError("Missing wiki guides");
    QList<WikiGuide> guides;
    // Elements that are no map are skipped, but a map with a bad slug or no title makes the
    // WikiGuide constructor throw, and the whole call with it.
    for (const Json &element : *list.asList())
        if (const JsonMap *entry = element.asMap())
            guides.append(WikiGuide(*entry));
    // Stable, so guides with equal order, such as those without "ordem" that count as 0, keep the
    // document's order.
    std::stable_sort(guides.begin(), guides.end(),
                     [](const WikiGuide &a, const WikiGuide &b) { return a.order() < b.order(); });
    return guides;
}

QList<JsonMap> WikiIndex::videos() const
{
    QList<JsonMap> videos;
    if (const JsonList *list = _json[u"videos"].asList())
        for (const Json &element : *list)
            if (const JsonMap *video = element.asMap())
                videos.append(*video);
    return videos;
}

WikiArticle::WikiArticle(JsonMap json) : _json(std::move(json))
{
    if (!knownDocument(_json))
        throw FormatError("Unknown article schema");
}

// The sources are tried in order. Markdown without "{{" is returned untouched, and markdown with
// placeholders is filled in below. Markdown holding "{{novidades}}" or "{{planos}}" is passed over
// for "html", then "texto", where placeholders are removed.
QString WikiArticle::markdown() const
{
    const Json &markdown = _json[u"markdown"];
    if (markdown.isText() && !markdown.toText().contains(u"{{"))
        return markdown.toText();
    if (markdown.isText() && !markdown.toText().contains(u"{{novidades}}") &&
        !markdown.toText().contains(u"{{planos}}")) {
        const WikiGuide entry = guide();
        const Json &idioma = _json[u"idioma"];
        const Json &lang = _json[u"lang"];
        const QString language = wikiLanguage(!idioma.isMissing() ? string(idioma)
                                              : !lang.isMissing() ? string(lang)
                                                                  : u"en"_s);
        QString title = entry.title();
        title.remove(u'[').remove(u']');
        const QString link =
            u"["_s + title + u" ↗]("_s + wikiUrl(entry.slug(), language).toString(QUrl::FullyEncoded) + u")"_s;
        static const QRegularExpression videos(u"\\{\\{(?:videos|video:[^}]+)\\}\\}"_s);
        // Videos go first: placeholderPattern matches them too and would delete them before they
        // became links. "See {{video:x}}{{y}}" ends as "See " and one link to the guide's page.
        return replaceAll(replaceAll(markdown.toText(), videos, link), placeholderPattern(), QString());
    }
    const Json &html = _json[u"html"];
    if (html.isText() && !html.toText().isEmpty())
        return htmlText(html.toText());
    const Json &texto = _json[u"texto"];
    return replaceAll(texto.isText() ? texto.toText() : QString(), placeholderPattern(), QString());
}

// Resolves an image reference against the article's own page and, where possible, swaps a plain
// media path for the one under a content digest that the article's HTML names. Without such a
// match the address is returned as resolved.
std::optional<QUrl> WikiArticle::imageUrl(const QString &reference, const QString &language) const
{
    const QUrl url = wikiUrl(guide().slug(), language).resolved(QUrl(reference));
    // Images come only from the wiki's own public media: an article can
    // name any address, and loading it would tell a stranger who reads it.
    if (!wikiPublicMediaUrl(url))
        return std::nullopt;
    if (url.hasQuery() || url.hasFragment())
        return url;
    const QStringList segments = segmentsOf(url);
    if (segments.size() >= 3 && contentDigest(segments.at(2)))
        return url;
    // What follows the two leading segments: "/plimor/midia/a/b.png" gives "a/b.png", to be found
    // in the HTML as "/midia/plimor/", a digest, then "/a/b.png".
    const QString rest = segments.mid(2).join(u'/');

    static const QRegularExpression attributes(u"\\b(?:href|src)\\s*=\\s*(?:\"([^\"']+)\"|'([^\"']+)')"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    QUrl root;
    root.setScheme(u"https"_s);
    root.setHost(build::wikiHost);
    root.setPath(u"/"_s);
    const Json &html = _json[u"html"];
    QSet<QString> found;
    QUrl only;
    QRegularExpressionMatchIterator matches = attributes.globalMatch(html.isMissing() ? QString() : string(html));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString value = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        const QUrl parsed(value, QUrl::StrictMode);
        if (!parsed.isValid())
            continue;
        const QUrl candidate = root.resolved(parsed);
        if (!wikiPublicMediaUrl(candidate) || candidate.hasQuery() || candidate.hasFragment())
            continue;
        const QStringList parts = segmentsOf(candidate);
        if (parts.size() < 4 || parts.at(0) != u"midia" || parts.at(1) != u"plimor" || !contentDigest(parts.at(2)) ||
            parts.mid(3).join(u'/') != rest)
            continue;
        found.insert(candidate.toString(QUrl::FullyEncoded));
        only = candidate;
    }
    // The set counts distinct addresses, so the same one in href and src counts once. Two digests
    // for one path leave no way to choose, and the plain address is returned.
    return found.size() == 1 ? only : url;
}

// Copies the article text and reduces each link that does not lead to an allowed guide to its bare
// text. The text between matches is copied from last onward, so last must move on with each match
// before any continue.
QString filterWikiArticleLinks(const QString &markdown, const QList<WikiGuide> &guides, const QString &channel,
                               const QString &language)
{
    QSet<QString> allowed;
    for (const WikiGuide &guide : guides)
        if (guide.allowed(channel))
            allowed.insert(guide.slug());
    // Relative links resolve beside this page, so "guia-x" becomes "/plimor/guia-x".
    const QUrl base = wikiUrl(u"aprender"_s, language);

    // A bracket after an odd run of backslashes is escaped, by the article
    // or by an earlier reduction below, and opens no link; an even run is
    // only backslashes, kept as they are.
    static const QRegularExpression links(u"(?<!\\\\)((?:\\\\\\\\)*)(!?)\\[([^\\]]*)\\]\\(([^\\s)]+)\\)"_s);
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = links.globalMatch(markdown);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(markdown).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        out += match.captured(1);
        const qsizetype link = match.capturedStart(2);
        if (!match.captured(2).isEmpty()) {
            out += QStringView(markdown).mid(link, match.capturedEnd() - link);
            continue;
        }
        const QUrl address(match.captured(4), QUrl::StrictMode);
        const QUrl target = address.isValid() ? base.resolved(address) : QUrl();
        const QStringList segments = segmentsOf(target);
        // Exactly "plimor" and a slug: a trailing slash adds an empty third segment, and "x.json"
        // is no slug in the set, so both lose the link.
        const bool kept = wikiPublicUrl(target) && segments.size() == 2 && allowed.contains(segments.at(1));
        if (kept) {
            out += QStringView(markdown).mid(link, match.capturedEnd() - link);
            continue;
        }
        // The text may hold brackets of its own: left bare, they would join
        // what stands around it into a new link that was never checked, as
        // "[[x](https://far)](https://far)" becomes "[x](https://far)" and
        // "[x][(https://far) [y](z)" becomes "[x](https://far) [y".
        QString text = match.captured(3);
        // The backslash is escaped first; later it would double the ones just added for the
        // brackets. "a[b" becomes "a\[b".
        for (const QChar c : {u'\\', u'[', u']', u'(', u')'})
            text.replace(c, u"\\"_s + c);
        out += text;
    }
    out += QStringView(markdown).mid(last);
    return out;
}

// The first of the three keys present decides alone: if it holds no valid slug, the others are
// skipped and the video's id is tried. The id must also name a known guide, while a slug from the
// keys is not checked against guideSlugs. The last resort is "aprender".
QString wikiVideoGuide(const JsonMap &video, const QList<QString> &guideSlugs)
{
    for (const QStringView key : {u"artigo", u"guia", u"slug"}) {
        const Json &value = video[key];
        if (value.isMissing())
            continue;
        if (value.isText() && validWikiSlug(value.toText()))
            return value.toText();
        break;
    }
    const Json &id = video[u"id"];
    if (id.isText() && guideSlugs.contains(id.toText()) && validWikiSlug(id.toText()))
        return id.toText();
    return u"aprender"_s;
}

QString canonicalWikiJson(const JsonMap &map)
{
    QString out;
    writeCanonical(out, map);
    return out;
}

} // namespace plimor
