/*
 * Turns pasted text into link targets and builds the matching URLs. LinkUrl::read does the shared
 * work: it cuts the fragment, the query, the scheme and the authority off the text in that order,
 * takes what is left as the path, then fills the decoded segments and query items. The message,
 * invite and live parsers call it and test scheme, host, port and segments themselves, since read
 * also accepts relative references and foreign hosts. The profile parser matches a regular
 * expression against the text instead. Hosts are compared in lower case because read lower-cases
 * the one it finds.
 */
#include "core/rules/links.h"

#include "core/build_constants.h"
#include "core/json/json.h"
#include "core/json/readers.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool matchesWhole(const QRegularExpression &pattern, QStringView text)
{
    return pattern.match(text).hasMatch();
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isUnreserved(QChar c)
{
    return isAsciiAlnum(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelimiter(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Every character is one the component allows, and every "%" starts a
// complete escape. `extra` names the characters allowed besides unreserved
// ones and sub-delimiters.
bool isValidComponent(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // The bounds test comes first, so a "%" among the last two characters is refused
            // before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

// Callers pass text that isValidComponent has accepted, which is pure ASCII, so toLatin1 loses
// nothing; the escapes may then spell UTF-8.
QString percentDecoded(QStringView text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toLatin1()));
}

// A host name as the URL parser takes one, also once unescaped: labels
// between the dots are not empty (a final dot aside), at most 63 characters
// long, neither start nor end with "-", and hold ASCII letters, digits, "-"
// and "_" or else make a valid international name. A host the parser refuses
// would reach no rule or request as the link the user saw.
bool isValidHostName(QStringView host)
{
    QString name = percentDecoded(host);
    if (name.endsWith(u'.'))
        name.chop(1);
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        bool international = false;
        for (const QChar c : label) {
            if (c.unicode() > 0x7f)
                international = true;
            else if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
                return false;
        }
        if (international && QUrl::toAce(label.toString()).isEmpty())
            return false;
    }
    return true;
}

// "+" becomes a space before the escapes are undone; the other way round, an escaped plus ("%2B")
// would turn into a space too. The text goes through UTF-8 because a query is kept unchecked and
// may hold raw non-ASCII characters.
QString queryDecoded(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Form-style encoding of a query name or value: unreserved characters stay,
// a space becomes "+", everything else is escaped.
QString queryEncoded(const QString &text)
{
    // A literal "+" has already become "%2B" here, so each "+" in the result stands for a space
    // and queryDecoded gets the same text back.
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

// Lower-cased once for comparing with LinkUrl::host(). The URL builders mostly write
// build::webHost as it is.
const QString &webHost()
{
    static const QString host = build::webHost.toLower();
    return host;
}

const QString &webAlternateHost()
{
    static const QString host = build::webAlternateHost.toLower();
    return host;
}

} // namespace

std::optional<LinkUrl> LinkUrl::read(QStringView text)
{
    LinkUrl url;
    QStringView rest = text;

    // The fragment goes first because a "?" after "#" belongs to it: "a#b?c" has the fragment
    // "b?c" and no query.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        // Query and fragment are kept as written even with characters the
        // syntax would escape: several rules ignore them, and a pasted link
        // often carries a decoded tracking parameter.
        url._fragment = rest.mid(hash + 1).toString();
        rest = rest.left(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        url._query = rest.mid(question + 1).toString();
        rest = rest.left(question);
    }

    // A ":" before any "/" ends the scheme; a relative reference may not
    // have one in its first segment, so an invalid scheme is no URL.
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype slash = rest.indexOf(u'/');
    // A colon after the first slash is part of the path, so "/a:b" reads as a path without a
    // scheme.
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        static const QRegularExpression schemePattern(u"\\A[A-Za-z][A-Za-z0-9+.-]*\\z"_s);
        const QStringView scheme = rest.left(colon);
        if (!matchesWhole(schemePattern, scheme))
            return std::nullopt;
        url._scheme = scheme.toString().toLower();
        rest = rest.mid(colon + 1);
    }

    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        // Query and fragment are already gone, so only "/" can end the authority. The path keeps
        // that slash.
        const qsizetype end = rest.indexOf(u'/');
        QStringView authority = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? QStringView() : rest.mid(end);
        url._hasAuthority = true;

        // User information is removed before the port is looked for, as it may hold a ":" of its
        // own ("user:pw@host"). Only the first "@" splits; a second one stays in the remainder and
        // fails the port or host check.
        if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
            if (!isValidComponent(authority.left(at), u":"))
                return std::nullopt;
            url._hasUserInfo = true;
            authority = authority.mid(at + 1);
        }
        if (const qsizetype portColon = authority.indexOf(u':'); portColon >= 0) {
            const QStringView port = authority.mid(portColon + 1);
            for (const QChar c : port) {
                if (c < u'0' || c > u'9')
                    return std::nullopt;
            }
            // The length is tested before toInt, so the number cannot overflow; "65535" passes,
            // "65536" and "000080" do not. An empty port is stored as an empty text, which keeps
            // hasPort() true while port() gives nothing.
            if (!port.isEmpty() && (port.size() > 5 || port.toInt() > 65535))
                return std::nullopt;
            url._port = port.toString();
            authority = authority.left(portColon);
        }
        // IP-literal hosts ("[…]") are refused with everything else the
        // host syntax does not allow: no link of ours names one.
        if (!isValidComponent(authority, {}) || (!authority.isEmpty() && !isValidHostName(authority)))
            return std::nullopt;
        url._host = authority.toString().toLower();
    }

    if (!isValidComponent(rest, u":@/"))
        return std::nullopt;
    url._path = rest.toString();

    QStringView segments = rest;
    // Only one leading slash is dropped: "/app/" gives "app" and "", while "//a" gives "" and "a".
    if (segments.startsWith(u'/'))
        segments = segments.mid(1);
    if (!segments.isEmpty()) {
        // Split first, decode second: an escaped slash stays inside its segment, so "a%2Fb" is the
        // one segment "a/b".
        for (const QStringView segment : segments.split(u'/'))
            url._pathSegments.append(percentDecoded(segment));
    }

    if (url._query) {
        // Empty pieces ("a=1&&b=2", a trailing "&") name no parameter.
        for (const QStringView piece : QStringView(*url._query).split(u'&', Qt::SkipEmptyParts)) {
            // The first "=" separates, so "a=b=c" is the name "a" with the value "b=c".
            const qsizetype equals = piece.indexOf(u'=');
            if (equals < 0)
                url._queryItems.append({queryDecoded(piece), QString()});
            else
                url._queryItems.append({queryDecoded(piece.left(equals)), queryDecoded(piece.mid(equals + 1))});
        }
    }
    return url;
}

std::optional<int> LinkUrl::port() const
{
    // Digits and range were checked by read, so the conversion needs no error path.
    if (!_port || _port->isEmpty())
        return std::nullopt;
    return _port->toInt();
}

QStringList LinkUrl::queryNames() const
{
    QStringList names;
    for (const auto &[name, value] : _queryItems) {
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QStringList LinkUrl::queryValues(QStringView name) const
{
    QStringList values;
    for (const auto &[itemName, value] : _queryItems) {
        if (itemName == name)
            values.append(value);
    }
    return values;
}

// The scheme is compared exactly and QUrl reports it in lower case, so `scheme` has to be passed
// in lower case as well.
bool externalLinkAllowed(const QUrl &link, QStringView scheme)
{
    return link.isValid() && link.scheme() == scheme && !link.host().isEmpty() && link.userName().isEmpty() &&
           link.password().isEmpty();
}

// A space becomes "%20" and a slash "%2F", which suits a path segment; queryEncoded is the
// form-style counterpart that writes "+".
QString encodeUriComponent(QStringView text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString(), "!~*'()"));
}

// Tests the form only, not the numeric range: nineteen nines pass although they exceed a signed
// 64-bit integer.
bool isIdText(QStringView text)
{
    // "\z" rather than "$" here and in the patterns below, because "$" would also match before a
    // final line break.
    static const QRegularExpression pattern(u"\\A[1-9][0-9]{0,18}\\z"_s);
    return matchesWhole(pattern, text);
}

bool isInviteCode(QStringView text)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{1,100}\\z"_s);
    return matchesWhole(pattern, text);
}

bool isLinkToken(QStringView text)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{43}\\z"_s);
    return matchesWhole(pattern, text);
}

std::optional<MessageLinkTarget> messageLinkTarget(const std::optional<QString> &channelId,
                                                   const std::optional<QString> &messageId)
{
    if (!channelId || !messageId || !isIdText(*channelId) || !isIdText(*messageId))
        return std::nullopt;
    return MessageLinkTarget{*channelId, *messageId};
}

std::optional<MessageLinkTarget> parseMessageLink(QStringView text)
{
    const std::optional<LinkUrl> url = LinkUrl::read(text.trimmed());
    // A port is refused even when it is the scheme's default, so ":443" makes the text no message
    // link.
    if (!url || url->hasUserInfo() || url->hasPort() || url->hasFragment())
        return std::nullopt;

    if (url->scheme() == appScheme && url->host() == u"message" && !url->hasQuery() && url->pathSegments().size() == 2)
        return messageLinkTarget(url->pathSegments()[0], url->pathSegments()[1]);

    // The path is compared as written, so "/app" without its final slash does not match.
    if (url->scheme() == u"https" && url->host() == webHost() && url->path() == u"/app/") {
        // Exactly two distinct names, each given once: together with the lambda this refuses extra
        // and repeated parameters, while the order of the two is free. With other names, single
        // finds no value and messageLinkTarget returns nothing.
        if (url->queryNames().size() != 2)
            return std::nullopt;
        auto single = [&](QStringView name) -> std::optional<QString> {
            const QStringList values = url->queryValues(name);
            if (values.size() != 1)
                return std::nullopt;
            return values.front();
        };
        return messageLinkTarget(single(u"channel"), single(u"message"));
    }
    return std::nullopt;
}

// The path "/app/" and the two parameter names are what parseMessageLink insists on, so both
// functions have to change together.
QString messageLink(const QString &channelId, const QString &messageId)
{
    return u"https://"_s + build::webHost + u"/app/?channel="_s + queryEncoded(channelId) + u"&message="_s +
           queryEncoded(messageId);
}

QString parseInviteCode(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    // The bare form is tried first. A full link cannot be mistaken for one, since ":" and "/" are
    // outside the code's characters.
    if (isInviteCode(trimmed))
        return trimmed.toString();

    const std::optional<LinkUrl> url = LinkUrl::read(trimmed);
    if (!url || url->hasPort() || url->hasUserInfo())
        return {};
    QStringList segments = url->pathSegments();
    // One trailing slash is tolerated: "/i/abc/" splits into "i", "abc" and "", and loses the
    // last. Query and fragment are not looked at, so a link with tracking parameters still works.
    if (!segments.isEmpty() && segments.back().isEmpty())
        segments.removeLast();

    const bool web =
        url->scheme() == u"https" && url->host() == webHost() && segments.size() == 2 && segments.front() == u"i";
    const bool app = url->scheme() == appScheme && url->host() == u"invite" && segments.size() == 1;
    // Either flag implies at least one segment, so back() has something to return. The code is
    // checked after decoding.
    if ((web || app) && isInviteCode(segments.back()))
        return segments.back();
    return {};
}

QString inviteUrl(const JsonMap &invite)
{
    const Json url = invite[u"url"];
    if (!url.isMissing() && !url.isNull())
        return string(url);
    // As a URI component: the marks a URI component may carry stay as they are.
    const QByteArray code = QUrl::toPercentEncoding(string(invite[u"code"]), "!~*'()");
    return u"https://"_s + webHost() + u"/i/"_s + QString::fromLatin1(code);
}

// Unlike the message and invite parsers this one does not trim, so a leading space spoils the
// scheme and the text is refused. A trailing slash adds a third, empty segment and is refused too;
// query and fragment are ignored.
std::optional<LiveLinkTarget> parseLiveLink(QStringView text)
{
    const std::optional<LinkUrl> url = LinkUrl::read(text);
    if (!url || url->hasUserInfo())
        return std::nullopt;

    QStringList segments;
    if (url->scheme() == u"https") {
        const bool productHost = url->host() == webHost() || url->host() == webAlternateHost();
        // An explicit ":443" is accepted. A bare ":" is not: port() is then empty, and an empty
        // optional differs from 443.
        if (!productHost || (url->hasPort() && url->port() != 443))
            return std::nullopt;
        segments = url->pathSegments();
    } else if (url->scheme() == appScheme) {
        segments = QStringList{url->host()} + url->pathSegments();
    } else {
        return std::nullopt;
    }
    if (segments.size() != 2)
        return std::nullopt;

    static const QRegularExpression liveName(u"\\A[A-Za-z0-9_.-]{1,32}\\z"_s);
    static const QRegularExpression clipId(u"\\A[A-Za-z0-9_-]{32}\\z"_s);
    if (segments[0] == u"live" && matchesWhole(liveName, segments[1]))
        return LiveLinkTarget{u"live"_s, segments[1]};
    if (segments[0] == u"clip" && matchesWhole(clipId, segments[1]))
        return LiveLinkTarget{u"clip"_s, segments[1]};
    return std::nullopt;
}

QString livePublicUrl(const QString &username)
{
    return u"https://"_s + build::webHost + u"/live/"_s + encodeUriComponent(username);
}

QString clipPublicUrl(const QString &clipId)
{
    return u"https://"_s + build::webHost + u"/clip/"_s + encodeUriComponent(clipId);
}

// For revision 7, "a.jpg?v=3&w=2" becomes "a.jpg?v=3-7&w=2", and "a.jpg" becomes "a.jpg?v=-7".
// Pass the URL as first received: running a result through again appends another revision
// ("3-7-8").
QString liveThumbnailUrl(const QString &url, std::int64_t revision)
{
    if (url.isEmpty() || url.startsWith(u"asset:"))
        return url;

    // Only the query is rewritten; the rest of the URL is kept as written.
    const qsizetype hash = url.indexOf(u'#');
    const QStringView head = hash < 0 ? QStringView(url) : QStringView(url).left(hash);
    // The fragment keeps its "#", so it can be appended unchanged at the end.
    const QStringView fragment = hash < 0 ? QStringView() : QStringView(url).mid(hash);
    const qsizetype question = head.indexOf(u'?');
    const QStringView base = question < 0 ? head : head.left(question);
    const QStringView query = question < 0 ? QStringView() : head.mid(question + 1);

    QList<QStringView> pieces;
    qsizetype versionAt = -1;
    QString previous;
    for (const QStringView piece : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(u'=');
        // The name is compared decoded, so "%76=3" counts as v; other pieces are kept in their
        // written form. Empty pieces are dropped by the split.
        if (queryDecoded(equals < 0 ? piece : piece.left(equals)) != u"v") {
            pieces.append(piece);
            continue;
        }
        // A repeated v keeps the place of the first and the value of the last.
        if (versionAt < 0) {
            // An empty view holds the place until the last value is known: "v=1&w=2&v=5" with
            // revision 9 gives "v=5-9&w=2".
            versionAt = pieces.size();
            pieces.append(QStringView());
        }
        previous = equals < 0 ? QString() : queryDecoded(piece.mid(equals + 1));
    }
    const QString version = u"v="_s + queryEncoded(previous + u'-' + QString::number(revision));
    if (versionAt < 0) {
        versionAt = pieces.size();
        pieces.append(QStringView());
    }
    // The list holds views, not copies, so `version` and `url` must outlive the loop that joins
    // the pieces.
    pieces[versionAt] = version;

    QString result = base.toString() + u'?';
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            result += u'&';
        result += pieces[i];
    }
    result += fragment;
    return result;
}

QString profileUrl(const QString &username)
{
    return u"https://"_s + build::webHost + u"/u/"_s + encodeUriComponent(username);
}

// No percent decoding happens here: a name with an escape, or a link with a port, query or
// fragment, does not match. The host is escaped in the pattern so that its dots match only dots.
std::optional<QString> profileUsernameFromLink(QStringView text)
{
    static const QRegularExpression pattern(u"\\A(?:https://"_s + QRegularExpression::escape(webHost()) +
                                            u"/u/|plimor://user/)([A-Za-z0-9_]{3,32})/?\\z"_s);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

} // namespace plimor
