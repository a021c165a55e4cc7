// Sessions: issuing and checking tokens, renewal and sign-out.

#include "support/fake_service/fake_service.h"

#include "core/json/readers.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

QString FakeService::issueAccessToken(const QString &userId, qint64 lifetimeSeconds)
{
    const int serial = ++_records.tokenSerial;
    const QByteArray header = encodeJson(JsonMap{{u"alg"_s, u"none"_s}, {u"typ"_s, u"JWT"_s}});
    const QByteArray payload = encodeJson(JsonMap{
        {u"sub"_s, userId},
        {u"exp"_s, _clock.nowMs() / 1000 + lifetimeSeconds},
        {u"jti"_s, serial},
    });
    const QString token = QString::fromLatin1(base64Url(header) + '.' + base64Url(payload) + '.' +
                                              base64Url("fake-signature-" + QByteArray::number(serial)));
    _records.accessTokens.insert(token, userId);
    return token;
}

FakeSession FakeService::signIn(const QString &userId)
{
    if (!_records.users.contains(userId))
        _records.users.insert(userId, JsonMap{{u"id"_s, userId}, {u"username"_s, u"user"_s + userId}});
    FakeSession session;
    session.userId = userId;
    session.access = issueAccessToken(userId);
    session.refresh = u"refresh-%1"_s.arg(++_records.tokenSerial);
    session.family = u"family-%1"_s.arg(++_records.tokenSerial);
    _records.refreshTokens.insert(session.refresh, userId);
    _records.sessionFamilies.insert(session.refresh, session.family);
    return session;
}

QString FakeService::authenticatedUser(const FakeRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    return _records.accessTokens.value(QString::fromUtf8(authorization.mid(7)));
}

FakeHandler FakeService::authenticated(FakeHandler handler) const
{
    return [this, handler = std::move(handler)](const FakeRequest &request) {
        if (authenticatedUser(request).isEmpty())
            return FakeReply::error(401, u"unauthorized"_s, u"Invalid or expired token"_s);
        return handler(request);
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

void FakeService::installAuthRoutes()
{
    // Renewal replaces the refresh token; the old one is spent.
    route("POST", u"/auth/refresh"_s, [this](const FakeRequest &request) {
        const QString presented = string(request.json().toMap()[u"refresh"]);
        const QString userId = _records.refreshTokens.take(presented);
        if (userId.isEmpty())
            return FakeReply::error(401, u"invalid_refresh"_s, u"Refresh token is not valid"_s);
        const QString family = _records.sessionFamilies.take(presented);
        FakeSession session{userId, issueAccessToken(userId), u"refresh-%1"_s.arg(++_records.tokenSerial), family};
        _records.refreshTokens.insert(session.refresh, userId);
        _records.sessionFamilies.insert(session.refresh, family);
        return FakeReply::json(JsonMap{{u"session"_s, sessionRecord(session)}});
    });

    route("POST", u"/auth/logout"_s, [this](const FakeRequest &request) {
        const QString presented = string(request.json().toMap()[u"refresh"]);
        _records.refreshTokens.remove(presented);
        _records.sessionFamilies.remove(presented);
        return FakeReply::noContent();
    });
}

} // namespace plimor::test
