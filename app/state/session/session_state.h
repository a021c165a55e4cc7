#pragma once

#include "core/async/async.h"
#include "core/async/backoff.h"
#include "core/json/json.h"
#include "core/models/user.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

class ApiError;
struct StateServices;
class StateTexts;

// Who is signed in and how far the session reaches, and the operations that
// keep it: accepting a session reply, the one shared renewal, and the local
// end of a session. The sign-out that crosses every area is the hub's; the
// lower rules of every other area read the fields here.
class SessionState {
public:
    // What the higher areas do when the session changes under them; the hub
    // fills these.
    struct Hooks {
        // The account or the session family changed: per-session work and
        // caches of the higher areas go.
        std::function<void()> sessionChanged;
        // The service refused a renewal (401 or 403): every area forgets the
        // signed-in user. The session's own fields are already cleared.
        std::function<QCoro::Task<>(QString userId)> endedByService;
        // Something only this area holds changed (the notice below): the hub
        // tells the views.
        std::function<void()> changed;
    };

    SessionState(StateServices &services, StateTexts &texts);
    ~SessionState();

    Hooks hooks;

    const std::optional<User> &user() const { return _user; }
    void setUser(std::optional<User> user) { _user = std::move(user); }
    bool signedIn() const { return _user.has_value(); }
    // Empty while signed out.
    QString userId() const { return _user ? _user->id() : QString(); }

    const std::optional<QString> &sessionFamily() const { return _sessionFamily; }
    void setSessionFamily(std::optional<QString> family) { _sessionFamily = std::move(family); }

    // The session only reaches the account-standing endpoints.
    bool standingOnly() const { return _standingOnly; }
    void setStandingOnly(bool standingOnly) { _standingOnly = standingOnly; }

    const std::optional<JsonMap> &sanction() const { return _sanction; }
    void setSanction(std::optional<JsonMap> sanction) { _sanction = std::move(sanction); }

    // The signed-in user still needs a confirmed guardian link; false while
    // signed out.
    bool guardianLocked() const { return _user && _user->needsGuardian(); }
    // Signed in, neither standing-only nor sanctioned nor guardian-locked.
    bool fullSession() const { return signedIn() && !_standingOnly && !_sanction && !guardianLocked(); }

    const std::optional<QDateTime> &mfaLockedUntil() const { return _mfaLockedUntil; }
    void setMfaLockedUntil(std::optional<QDateTime> until) { _mfaLockedUntil = std::move(until); }

    const std::optional<QDateTime> &accessExpiresAt() const { return _accessExpiresAt; }
    void setAccessExpiresAt(std::optional<QDateTime> at) { _accessExpiresAt = std::move(at); }

    qint64 sessionsRevision() const { return _sessionsRevision; }
    void setSessionsRevision(qint64 revision) { _sessionsRevision = revision; }

    // Last presence per user id.
    JsonMap &presences() { return _presences; }

    // The refresh token. Never written to a log or an error text.
    bool hasRefreshToken() const { return _refreshToken.has_value(); }
    const std::optional<QString> &refreshToken() const { return _refreshToken; }
    // Taken from the vault at start-up.
    void setRefreshToken(std::optional<QString> token) { _refreshToken = std::move(token); }

    // Which sign-in page shows while signed out: "login", "register" ...
    const QString &authMode() const { return _authMode; }
    void setAuthMode(QString mode) { _authMode = std::move(mode); }
    std::optional<QString> &errorText() { return _errorText; }

    // Raised whenever the account or session family changes and at sign-out;
    // message work started under an older value drops its result.
    qint64 messageAccessGeneration() const { return _messageAccessGeneration; }
    void bumpMessageAccessGeneration() { ++_messageAccessGeneration; }

    // Raised when the signed-in session ends or another takes its place (a
    // new account or session family), never by a renewal of the same one.
    // Work started under an older value, a renewal or the bootstrap among
    // it, drops what it brings back.
    qint64 sessionGeneration() const { return _sessionGeneration; }
    void endSessionGeneration();

    const std::optional<JsonMap> &guardianRequest() const { return _guardianRequest; }
    void setGuardianRequest(std::optional<JsonMap> request) { _guardianRequest = std::move(request); }

    // Flags of the sign-in flow: the accepted session's token is not stored
    // yet (`persistencePending`, offered again by the session-setup notice),
    // the bootstrap after it failed, the account already exists.
    bool registerConflict = false;
    bool persistencePending = false;
    bool bootstrapPending = false;

    // The vault refused to keep a renewed sign-in, which therefore lasts
    // only while the client runs: the session-setup notice says so, and how
    // to keep it, from the first refusal until a store succeeds. The token
    // is kept nowhere else, never in the clear.
    bool sessionForThisRunOnly() const { return _forThisRunOnly; }

    // Switches the state to a session reply ("access", "refresh", "user",
    // "session_family", "access_scope"). A reply without an access token or
    // a user id fails with FormatError "session" before anything changes.
    // With `persist` the refresh token is stored and a vault failure is
    // raised, the new session already in use.
    QCoro::Task<> acceptSession(JsonMap reply, bool persist = true);
    // Stores the current refresh token again after a failed store.
    QCoro::Task<> storeRefreshToken();
    // Renews the session; every caller during one renewal shares it. True
    // when a new access token is in use.
    QCoro::Task<bool> refresh();
    QCoro::Task<bool> _doRefresh();
    // The renewal's pace for the gateway's token provider: after a failed
    // renewal it asks again only once the back-off allows it.
    Backoff &renewalBackoff() { return _renewalBackoff; }

    // Drops the tokens: the vault's (waited for, its failure passed on after
    // the rest is done), the refresh and access tokens, the session family.
    QCoro::Task<> forgetTokens();
    // Clears what a sign-out clears of this area.
    void clearSignedOut();

private:
    void _readExpiry(const QString &access);
    QCoro::Task<> _endedByService(ApiError error);

    StateServices &_services;
    StateTexts &_texts;
    bool _forThisRunOnly = false;
    std::optional<User> _user;
    std::optional<QString> _sessionFamily;
    bool _standingOnly = false;
    std::optional<JsonMap> _sanction;
    std::optional<QDateTime> _mfaLockedUntil;
    std::optional<QDateTime> _accessExpiresAt;
    qint64 _sessionsRevision = 0;
    JsonMap _presences;
    std::optional<QString> _refreshToken;
    QString _authMode = QStringLiteral("login");
    std::optional<QString> _errorText;
    qint64 _messageAccessGeneration = 0;
    qint64 _sessionGeneration = 0;
    std::optional<JsonMap> _guardianRequest;
    SingleFlight<bool> _refreshing;
    Backoff _renewalBackoff;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
