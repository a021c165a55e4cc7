// Sessions: issuing and checking tokens, their expiry, and ending a session
// family.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

constexpr int revokedCloseCode = 4003;

// The parts of a token are joined with dots, so each uses the URL alphabet and goes without "="
// padding, as JWTs do.
QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

QString FakeService::issueAccessToken(const QString &userId, qint64 lifetimeSeconds, const QString &family)
{
    // The serial goes into "jti" and the third part, so two tokens issued to one user in the same
    // second still differ and each keeps its own entry.
    const int serial = ++_records.tokenSerial;
    // Whole seconds, rounded down: at 10,500 ms a lifetime of 900 gives 910, which is 899.5
    // seconds away. A lifetime of 0 gives a token that is already refused.
    const qint64 expiresAt = _clock.nowMs() / 1000 + lifetimeSeconds;
    const QByteArray header = encodeJson(JsonMap{{u"alg"_s, u"none"_s}, {u"typ"_s, u"JWT"_s}});
    const QByteArray payload = encodeJson(JsonMap{
        {u"sub"_s, userId},
        {u"exp"_s, expiresAt},
        {u"jti"_s, serial},
    });
    const QString token = QString::fromLatin1(base64Url(header) + '.' + base64Url(payload) + '.' +
                                              base64Url("fake-signature-" + QByteArray::number(serial)));
    // A token is honoured because it is found here, not by decoding its text, so removing the
    // entry revokes it.
    _records.accessTokens.insert(token, FakeAccessToken{userId, family, expiresAt});
    return token;
}

FakeSession FakeService::signIn(const QString &userId, FakeAccess access)
{
    if (!_records.users.contains(userId))
        _records.users.insert(userId, JsonMap{{u"id"_s, userId}, {u"username"_s, u"user"_s + userId}});
    FakeSession session;
    session.userId = userId;
    // Families, access tokens and refresh tokens draw on one counter: from 0, a sign-in gives
    // "family-1", an access token with serial 2 and "refresh-3".
    session.family = u"family-%1"_s.arg(++_records.tokenSerial);
    session.access = issueAccessToken(userId, 900, session.family);
    session.refresh = u"refresh-%1"_s.arg(++_records.tokenSerial);
    _records.refreshTokens.insert(session.refresh, userId);
    _records.sessionFamilies.insert(session.refresh, session.family);
    // The scope belongs to the family, so access tokens issued for it later have the same one.
    if (access == FakeAccess::StandingOnly)
        _records.standingOnlyFamilies.insert(session.family);
    return session;
}

void FakeService::signOut(const QString &family)
{
    // Tokens issued without a family carry an empty one; an empty argument would otherwise revoke
    // all of those together.
    if (family.isEmpty())
        return;
    for (auto refresh = _records.sessionFamilies.begin(); refresh != _records.sessionFamilies.end();) {
        if (refresh.value() == family) {
            // The key is read through the iterator, so this comes before the erase, which already
            // gives the next entry.
            _records.refreshTokens.remove(refresh.key());
            refresh = _records.sessionFamilies.erase(refresh);
        } else {
            ++refresh;
        }
    }
    _records.accessTokens.removeIf([&](const auto &entry) { return entry.value().family == family; });
    // Last, so that a client reconnecting when its connection closes finds its tokens already
    // refused.
    _gateway->endFamily(family, revokedCloseCode);
}

std::optional<FakeAccessToken> FakeService::accessTokenOf(const FakeRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    // The match is case-sensitive and includes the space, seven characters in all, which is what
    // `mid(7)` skips below.
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const auto token = _records.accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
    if (token == _records.accessTokens.constEnd())
        return std::nullopt;
    // Good until the second of its "exp", as the service reads it.
    if (_clock.nowMs() >= token->expiresAt * 1000)
        return std::nullopt;
    return *token;
}

QString FakeService::authenticatedUser(const FakeRequest &request) const
{
    const std::optional<FakeAccessToken> token = accessTokenOf(request);
    return token ? token->userId : QString();
}

FakeHandler FakeService::authenticated(FakeHandler handler) const
{
    // The token is checked on each request, not when the route is installed, so expiry and
    // sign-out take effect on existing routes. The handler holds `this` and must not outlive the
    // service.
    return [this, handler = std::move(handler)](const FakeRequest &request) {
        if (authenticatedUser(request).isEmpty())
            return FakeReply::error(401, u"unauthorized"_s, u"Invalid or expired token"_s);
        return handler(request);
    };
}

FakeHandler
FakeService::authenticated(std::function<FakeReply(const FakeRequest &, const QString &userId)> handler) const
{
    return [this, handler = std::move(handler)](const FakeRequest &request) {
        const QString userId = authenticatedUser(request);
        if (userId.isEmpty())
            return FakeReply::error(401, u"unauthorized"_s, u"Invalid or expired token"_s);
        return handler(request, userId);
    };
}

JsonMap FakeService::sessionRecord(const FakeSession &session) const
{
    const bool standingOnly = _records.standingOnlyFamilies.contains(session.family);
    return JsonMap{
        {u"access"_s, session.access},
        {u"refresh"_s, session.refresh},
        {u"user"_s, _records.users.value(session.userId).copy()},
        {u"session_family"_s, session.family},
        {u"access_scope"_s, standingOnly ? u"standing_only"_s : u"full"_s},
    };
}

} // namespace plimor::test
