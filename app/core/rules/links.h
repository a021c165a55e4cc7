#pragma once

// The client's own links: message links, invite codes, live and clip links
// and public profile links. Every parser accepts only the forms it knows and
// rejects anything else rather than guessing, so arbitrary text pasted into
// the client is never taken for a link.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>

class QUrl;

namespace plimor {

class JsonMap;

// The app's own scheme (plimor://<kind>/<path>) and the scheme the social
// sign-in returns on.
inline const QString appScheme = QStringLiteral("plimor");
inline const QString socialReturnScheme = QStringLiteral("tarmelio-plimor");

// A link read by the generic URL syntax, strictly: a scheme, authority or
// path with characters the syntax does not allow, a broken percent escape, a
// bad port or an IP-literal host is no link at all; the query and fragment
// are taken as written. Every parser here reads links through it, so what
// one accepts the others read the same way.
class LinkUrl {
public:
    static std::optional<LinkUrl> read(QStringView text);

    // In lower case.
    const QString &scheme() const { return _scheme; }
    bool hasAuthority() const { return _hasAuthority; }
    // "@" in the authority, even with nothing before it.
    bool hasUserInfo() const { return _hasUserInfo; }
    // In lower case; percent escapes are left as written.
    const QString &host() const { return _host; }
    // ":" after the host, even with no digits after it.
    bool hasPort() const { return _port.has_value(); }
    // The port's number; absent without one or when no digits follow ":".
    std::optional<int> port() const;
    // As written.
    const QString &path() const { return _path; }
    // Decoded and split at "/" after the leading one; a trailing "/" gives a
    // final empty segment, a path of "" or "/" none at all.
    const QStringList &pathSegments() const { return _pathSegments; }
    // A "?" was written, even with nothing after it.
    bool hasQuery() const { return _query.has_value(); }
    QString query() const { return _query.value_or(QString()); }
    bool hasFragment() const { return _fragment.has_value(); }
    // Decoded names and values in order; a piece without "=" has an empty value.
    const QList<std::pair<QString, QString>> &queryItems() const { return _queryItems; }
    // The distinct parameter names, in the order they first occur.
    QStringList queryNames() const;
    // Every value of one parameter, in order.
    QStringList queryValues(QStringView name) const;

private:
    QString _scheme;
    bool _hasAuthority = false;
    bool _hasUserInfo = false;
    QString _host;
    std::optional<QString> _port;
    QString _path;
    QStringList _pathSegments;
    std::optional<QString> _query;
    std::optional<QString> _fragment;
    QList<std::pair<QString, QString>> _queryItems;
};

// Whether a link may leave the client, for the browser ("https") or the
// desktop's calendar ("webcal"): a valid link of that scheme with a host and
// no user name or password, which could dress one host up as another. The
// link is judged as it travels, encoded; text a person sees is decoded and
// may no longer be the same link, so it is never read back into one.
bool externalLinkAllowed(const QUrl &link, QStringView scheme = u"https");

// Escapes everything but letters, digits and - _ . ! ~ * ' ( ), so the text
// stays one component of a URL.
QString encodeUriComponent(QStringView text);

// A decimal id: a digit 1 to 9 followed by at most 18 digits.
bool isIdText(QStringView text);
// 1 to 100 letters, digits, "_" or "-".
bool isInviteCode(QStringView text);
// The 43-character tokens of browser sign-in and group invites: letters,
// digits, "_" and "-".
bool isLinkToken(QStringView text);

struct MessageLinkTarget {
    QString channelId;
    QString messageId;
    friend bool operator==(const MessageLinkTarget &, const MessageLinkTarget &) = default;
};

// plimor://message/<channel id>/<message id>, or the shareable link on the
// product web host (https://<host>/app/?channel=…&message=…).
std::optional<MessageLinkTarget> parseMessageLink(QStringView text);
// The target when both ids are present and both are id texts.
std::optional<MessageLinkTarget> messageLinkTarget(const std::optional<QString> &channelId,
                                                   const std::optional<QString> &messageId);
QString messageLink(const QString &channelId, const QString &messageId);

// A bare invite code, https://<product web host>/i/<code> or
// plimor://invite/<code>; the empty text when it is none of these.
QString parseInviteCode(QStringView text);
// The link of an invite record: its "url" as sent whenever it holds a value
// (an empty text stays empty), else https://<product web host>/i/<code>,
// the code written as one URI component.
QString inviteUrl(const JsonMap &invite);

struct LiveLinkTarget {
    QString kind; // "live" or "clip"
    QString id;   // the streamer's user name for live, the clip id for clip
    friend bool operator==(const LiveLinkTarget &, const LiveLinkTarget &) = default;
};

// /live/<name> or /clip/<id> on either product host, or plimor://live/<name>
// and plimor://clip/<id>.
std::optional<LiveLinkTarget> parseLiveLink(QStringView text);
QString livePublicUrl(const QString &username);
QString clipPublicUrl(const QString &clipId);
// The thumbnail URL with its cache-busting parameter "v" extended by the
// revision, so a new revision is fetched afresh; asset: URLs and the empty
// text come back unchanged. Only the query is rewritten: the rest of the URL
// is kept as written, so no text is ever refused here.
QString liveThumbnailUrl(const QString &url, std::int64_t revision);

// https://<product web host>/u/<name>, the name percent-encoded.
QString profileUrl(const QString &username);
// The user name of a public profile link (https://<product web host>/u/<name>
// or plimor://user/<name>, with at most one trailing "/"), compared exactly as
// written: an upper-case scheme or host is no profile link.
std::optional<QString> profileUsernameFromLink(QStringView text);

} // namespace plimor
