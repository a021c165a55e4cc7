/*
 * Turns scanned text into at most one action, and refuses whatever does not fit a known link form
 * exactly. Cheap checks on length and characters run first, then profile links, then a strict test
 * of the link's shape before it is split into parts. After that the scheme decides: https can only
 * give an invite, while in the app's own scheme the host names the action and the single path
 * segment carries its value.
 */
#include "core/rules/plimor_qr_action.h"

#include "core/build_constants.h"
#include "core/rules/links.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A scanned code is read only up to this length; anything longer is no action.
constexpr qsizetype maximumLength = 2048;

bool isLoginPart(QStringView text)
{
    // \A and \z anchor the whole text; "$" would also accept a trailing line break.
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{20,100}\\z"_s);
    return pattern.match(text).hasMatch();
}

} // namespace

QString qrActionKindText(QrActionKind kind)
{
    switch (kind) {
    case QrActionKind::profile:
        return u"QrActionKind.profile"_s;
    case QrActionKind::invite:
        return u"QrActionKind.invite"_s;
    case QrActionKind::webLogin:
        return u"QrActionKind.webLogin"_s;
    case QrActionKind::login:
        return u"QrActionKind.login"_s;
    case QrActionKind::friend_:
        return u"QrActionKind.friend"_s;
    }
    return {};
}

std::optional<PlimorQrAction> PlimorQrAction::parse(QStringView text)
{
    if (text.size() > maximumLength)
        return std::nullopt;
    // Spaces, control characters and DEL are refused, not trimmed, so a valid link followed by a
    // line break is no action.
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }

    if (std::optional<QString> username = profileUsernameFromLink(text))
        return PlimorQrAction{QrActionKind::profile, std::move(*username), {}};

    // The authority may hold no ":" at all: neither a port nor a password
    // hidden before an "@".
    static const QRegularExpression shape(u"\\A[A-Za-z][A-Za-z0-9+.-]*://[^/?#:]*(?:[/?#]|\\z)"_s);
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const std::optional<LinkUrl> url = LinkUrl::read(text);
    // A user name without a password, as in "name@host", has no ":" and passes the shape test; it
    // is stopped here.
    if (!url || url->hasUserInfo() || url->hasPort() || url->hasFragment())
        return std::nullopt;
    const QStringList &segments = url->pathSegments();

    const QString &host = url->host();
    if (url->scheme() == u"https") {
        const bool productHost = host == build::webHost.toLower() || host == build::webAlternateHost.toLower();
        if (productHost && segments.size() == 2 && segments[0] == u"i" && !url->hasQuery() && isInviteCode(segments[1]))
            return PlimorQrAction{QrActionKind::invite, segments[1], {}};
        // Returning here keeps https links away from the app-scheme forms below.
        return std::nullopt;
    }

    if (url->scheme() != appScheme || segments.size() != 1)
        return std::nullopt;
    const QString &value = segments.front();

    if (host == u"web-login" && !url->hasQuery() && isLinkToken(value))
        return PlimorQrAction{QrActionKind::webLogin, value, {}};
    if (host == u"login" && isLoginPart(value)) {
        // A login link with any other query is refused outright rather than
        // read as some other kind of link.
        const auto &items = url->queryItems();
        // Exactly one item is required, so a repeated "key" is refused as well.
        if (items.size() == 1 && items[0].first == u"key" && isLoginPart(items[0].second))
            return PlimorQrAction{QrActionKind::login, value, items[0].second};
        return std::nullopt;
    }
    if (url->hasQuery())
        return std::nullopt;
    if (host == u"invite" && isInviteCode(value))
        return PlimorQrAction{QrActionKind::invite, value, {}};
    if (host == u"friend" && isIdText(value))
        return PlimorQrAction{QrActionKind::friend_, value, {}};
    return std::nullopt;
}

} // namespace plimor
