#include "core/rules/link_preview.h"

#include "core/build_constants.h"
#include "core/rules/links.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qsizetype maximumPreviews = 3;

// Code and spoilers are blanked in one pass, so a fence inside a spoiler (or
// the reverse) is taken by whichever opens first. An unclosed one runs to the
// end of the text, as the chat renders it.
QString withoutCodeAndSpoilers(const QString &content)
{
    static const QRegularExpression hidden(u"```[\\s\\S]*?(?:```|\\z)"
                                           u"|~~~[\\s\\S]*?(?:~~~|\\z)"
                                           u"|`[^`]*(?:`|\\z)"
                                           u"|\\|\\|[\\s\\S]*?(?:\\|\\||\\z)"_s);
    static const QRegularExpression indented(u"^(?: {4}|\\t)[^\\n]*(?:\\n|\\z)"_s, QRegularExpression::MultilineOption);
    QString text = content;
    text.replace(hidden, u" "_s);
    text.replace(indented, u" "_s);
    return text;
}

// Punctuation that ends a sentence, and closing brackets that belong to the
// text around the link rather than to the link itself.
QString trimmedLinkRun(QString run)
{
    qsizetype end = run.size();
    while (end > 0 && u".,;!?"_s.contains(run[end - 1]))
        --end;
    run.truncate(end);
    for (const auto &[open, close] : {std::pair(u'(', u')'), std::pair(u'[', u']'), std::pair(u'{', u'}')}) {
        while (run.endsWith(close) && run.count(close) > run.count(open))
            run.chop(1);
    }
    return run;
}

// Characters beyond ASCII as UTF-8 escapes, the way a browser sends a link
// typed with them; every ASCII character is left for the link reader to
// judge.
QString withNonAsciiEncoded(const QString &run)
{
    QString encoded;
    encoded.reserve(run.size());
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (run[i].unicode() < 0x80) {
            encoded += run[i];
            continue;
        }
        // A surrogate pair is one character.
        const qsizetype length = run[i].isHighSurrogate() && i + 1 < run.size() ? 2 : 1;
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(run.mid(i, length)));
        i += length - 1;
    }
    return encoded;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The reader takes a query as written; what the URL syntax does not allow
// there is escaped, so the preview is asked for a well-formed URL.
QString wellFormedQuery(const QString &query)
{
    static const QString allowed = u"-._~!$&'()*+,;=:@/?"_s;
    QString result;
    for (qsizetype i = 0; i < query.size(); ++i) {
        const QChar c = query[i];
        const bool escape = c == u'%' && i + 2 < query.size() && isHexDigit(query[i + 1]) && isHexDigit(query[i + 2]);
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            result += c;
        else if (escape || allowed.contains(c))
            result += c;
        else
            result += QString::fromLatin1(QUrl::toPercentEncoding(QString(c)));
    }
    return result;
}

// The text a preview is asked for: the link without its fragment, scheme and
// host in lower case, an international host in its ASCII form. Empty when
// the host is no valid name.
QString previewText(const LinkUrl &url)
{
    QString host = url.host();
    if (host.contains(u'%')) {
        host = QString::fromLatin1(QUrl::toAce(QString::fromUtf8(QByteArray::fromPercentEncoding(host.toLatin1()))));
        if (host.isEmpty())
            return {};
    }
    QString text = url.scheme() + u"://"_s + host;
    if (const std::optional<int> port = url.port())
        text += u':' + QString::number(*port);
    text += url.path();
    if (url.hasQuery())
        text += u'?' + wellFormedQuery(url.query());
    return text;
}

// Read as the server reads the link: a final dot on the host, an escaped
// letter, doubled slashes or dot segments in the path still reach the
// invite page.
bool isProductHost(QString host)
{
    host = host.toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    return host == build::webHost.toLower() || host == build::webAlternateHost.toLower();
}

// The same page as a browser finds it: dot segments resolved the way the URL
// parser resolves them, which treats the empty segments of a doubled slash
// differently from a server. Either reading that names the page withholds
// the preview.
bool isProductInvitePageForBrowser(const QString &link)
{
    const QUrl url(link);
    return isProductHost(url.host()) && url.adjusted(QUrl::NormalizePathSegments).path().startsWith(u"/i/");
}

bool isProductInvitePage(const LinkUrl &url)
{
    if (!isProductHost(url.host()))
        return false;
    QStringList path;
    // "/i/" alone is the invite page too, still waiting for its code.
    bool trailingSlash = false;
    for (const QString &segment : url.pathSegments()) {
        trailingSlash = segment.isEmpty() || segment == u"." || segment == u"..";
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (!path.isEmpty())
                path.removeLast();
            continue;
        }
        path.append(segment);
    }
    return !path.isEmpty() && path.first() == u"i" && (path.size() >= 2 || trailingSlash);
}

bool isUnder(const QString &host, const QString &domain)
{
    return host == domain || host.endsWith(u'.' + domain);
}

} // namespace

QList<QString> messagePreviewUrls(const QString &content)
{
    static const QRegularExpression link(u"https?://[^\\s<>\"'`]+"_s,
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    QList<QString> urls;
    const QString text = withoutCodeAndSpoilers(content);
    for (const QRegularExpressionMatch &match : link.globalMatch(text)) {
        // Read like every other link of the client, so a bare "@" before the
        // host counts as user information here too.
        const std::optional<LinkUrl> url = LinkUrl::read(withNonAsciiEncoded(trimmedLinkRun(match.captured())));
        if (!url || !url->hasAuthority() || url->host().isEmpty() || url->hasUserInfo())
            continue;
        if (isProductInvitePage(*url))
            continue;
        const QString form = previewText(*url);
        if (form.isEmpty() || urls.contains(form) || isProductInvitePageForBrowser(form))
            continue;
        urls.append(form);
        if (urls.size() == maximumPreviews)
            break;
    }
    return urls;
}

bool linkPreviewBlurred(const JsonMap &preview, const QString &filter, bool teen, bool trusted, const QString &url)
{
    if (preview[u"sensitive"].isTrue()) {
        if (teen || filter == u"blur_all")
            return true;
        return filter == u"blur_strangers" && !trusted;
    }
    // Teens also see images of foreign sites blurred unless a friend sent them.
    return teen && !trusted && !houseLinkHost(QUrl(url).host());
}

bool houseLinkHost(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    if (isUnder(name, build::makerExcludedHost.toLower()))
        return false;
    return isUnder(name, build::makerDomain.toLower()) || isUnder(name, build::makerDeveloperDomain.toLower());
}

} // namespace plimor
