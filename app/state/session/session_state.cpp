#include "state/session/session_state.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "state/state_services.h"
#include "state/state_texts.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// An access token's lifetime when its payload does not say.
constexpr qint64 defaultAccessSeconds = 840;

std::optional<qint64> accessTokenExpiry(const QString &access)
{
    const QStringList parts = access.split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    try {
        const Json exp = decodeJson(*decoded).toMap()[u"exp"];
        if (exp.isNumber())
            return truncatedToInteger(exp.toNumber());
    } catch (const JsonDecodeError &) {}
    return std::nullopt;
}

} // namespace

SessionState::SessionState(StateServices &services, StateTexts &texts)
    : _services(services),
      _texts(texts),
      _renewalBackoff(*services.clock)
{}

SessionState::~SessionState()
{
    *_alive = false;
}

QCoro::Task<> SessionState::acceptSession(JsonMap reply, bool persist)
{
    // Checked before anything changes: a damaged reply must leave the
    // current session exactly as it was.
    User user(object(reply[u"user"]));
    const QString access = string(reply[u"access"]);
    if (access.isEmpty() || user.id().isEmpty())
        throw FormatError("session");

    const Json &family = reply[u"session_family"];
    const bool otherAccount = userId() != user.id();
    const bool otherFamily =
        !otherAccount && family.isText() && std::optional<QString>(family.toText()) != _sessionFamily;
    if (otherAccount)
        _sessionFamily.reset();
    if (otherAccount || otherFamily) {
        ++_messageAccessGeneration;
        endSessionGeneration();
        if (hooks.sessionChanged)
            hooks.sessionChanged();
    }

    _user = std::move(user);
    if (family.isText())
        _sessionFamily = family.toText();
    _standingOnly = string(reply[u"access_scope"]) == u"standing_only";
    if (_services.api)
        _services.api->setStandingOnly(_standingOnly);
    _sanction =
        _standingOnly ? std::optional<JsonMap>(JsonMap{{u"reason"_s, _texts.t(u"restrictionHint")}}) : std::nullopt;
    _mfaLockedUntil.reset();

    if (_services.api)
        _services.api->setAccessToken(access);
    _readExpiry(access);

    // A reply without a new refresh token leaves the stored one in force;
    // wiping it would sign the user out at the next start.
    const QString refresh = string(reply[u"refresh"]);
    const bool rotated = !refresh.isEmpty();
    if (rotated)
        _refreshToken = refresh;
    _authMode = u"login"_s;
    _errorText.reset();
    if (persist && rotated) {
        persistencePending = true;
        co_await _services.vault->write(refresh);
        persistencePending = false;
    }
}

void SessionState::_readExpiry(const QString &access)
{
    const QDateTime now = _services.clock->now();
    _accessExpiresAt = now.addSecs(defaultAccessSeconds);
    if (const std::optional<qint64> exp = accessTokenExpiry(access))
        _accessExpiresAt = QDateTime::fromSecsSinceEpoch(*exp, Qt::UTC);
}

QCoro::Task<> SessionState::storeRefreshToken()
{
    if (!_refreshToken)
        co_return;
    co_await _services.vault->write(*_refreshToken);
    persistencePending = false;
    _forThisRunOnly = false;
}

void SessionState::endSessionGeneration()
{
    ++_sessionGeneration;
    // A renewal still running belongs to the session that ended: a caller of
    // the next session must not join it and be told it failed.
    _refreshing = SingleFlight<bool>();
}

QCoro::Task<bool> SessionState::refresh()
{
    return _refreshing.run([this]() { return _doRefresh(); });
}

QCoro::Task<bool> SessionState::_doRefresh()
{
    if (!_refreshToken || !_services.api)
        co_return false;
    const std::shared_ptr<bool> alive = _alive;
    const qint64 generation = _sessionGeneration;
    JsonMap session;
    std::optional<ApiError> refused;
    try {
        // Filled before the wait: a braced list inside co_await miscompiles.
        const JsonMap body{{u"refresh"_s, *_refreshToken}};
        const Json reply = co_await _services.rest().request(HttpMethod::Post, u"/auth/refresh"_s, body);
        session = object(reply.toMap()[u"session"]);
    } catch (const ApiError &error) {
        refused = error;
    }
    // A reply for a session that has ended since (a sign-out, another
    // account) neither signs anyone back in nor ends the session now in use.
    if (!*alive || generation != _sessionGeneration)
        co_return false;
    if (refused) {
        // Offline and other statuses leave the session for a later try.
        if (refused->status == 401 || refused->status == 403)
            co_await _endedByService(*refused);
        co_return false;
    }
    const std::optional<QString> previous = _refreshToken;
    co_await acceptSession(session, false);
    // The renewal is in use once accepted: a store that fails now is
    // retried later, and the renewal still counts.
    try {
        if (_refreshToken && _refreshToken != previous) {
            persistencePending = true;
            co_await _services.vault->write(*_refreshToken);
            if (*alive)
                persistencePending = false;
        }
    } catch (...) {
        qDebug().noquote() << u"Plimor session token storage failed: "_s + describeException(std::current_exception());
        // The service took the old token back: the next start asks for the
        // password, and the person hears why now rather than then.
        if (*alive && !_forThisRunOnly) {
            _forThisRunOnly = true;
            if (hooks.changed)
                hooks.changed();
        }
    }
    co_return true;
}

QCoro::Task<> SessionState::_endedByService(ApiError error)
{
    if (error.code == u"account_suspended") {
        JsonMap sanction = object(Json(error.body));
        for (const JsonEntry &entry : object(error.body[u"error"]))
            sanction.insert(entry.key, entry.value);
        _sanction = std::move(sanction);
    }
    _standingOnly = false;
    _services.api->setStandingOnly(false);
    runInBackground(_services.mobilePush->detach(false), u"push detach"_s);
    const QString userId = this->userId();
    std::exception_ptr vaultFailure;
    try {
        co_await forgetTokens();
    } catch (...) {
        vaultFailure = std::current_exception();
    }
    _services.participantAudio->load(JsonMap());
    _user.reset();
    ++_messageAccessGeneration;
    _presences = JsonMap();
    if (hooks.endedByService)
        co_await hooks.endedByService(userId);
    if (vaultFailure)
        logBackgroundFailure(u"session token removal"_s, vaultFailure);
}

QCoro::Task<> SessionState::forgetTokens()
{
    endSessionGeneration();
    std::exception_ptr failure;
    try {
        co_await _services.vault->write(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    _refreshToken.reset();
    persistencePending = false;
    if (_services.api)
        _services.api->setAccessToken(std::nullopt);
    _accessExpiresAt.reset();
    _sessionFamily.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void SessionState::clearSignedOut()
{
    _user.reset();
    _presences = JsonMap();
    _authMode = u"login"_s;
    registerConflict = false;
    persistencePending = false;
    bootstrapPending = false;
    _forThisRunOnly = false;
    _standingOnly = false;
    if (_services.api)
        _services.api->setStandingOnly(false);
    _sanction.reset();
    _guardianRequest.reset();
    _renewalBackoff.succeeded();
}

} // namespace plimor
