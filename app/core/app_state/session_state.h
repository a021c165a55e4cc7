#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace plimor {

// Who is signed in and how far the session reaches. The sign-in steps,
// renewal and sign-out that keep these fields come with the session's own
// operations; the lower rules of every other area read them here.
class SessionState {
public:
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

private:
    std::optional<User> _user;
    std::optional<QString> _sessionFamily;
    bool _standingOnly = false;
    std::optional<JsonMap> _sanction;
    std::optional<QDateTime> _mfaLockedUntil;
    std::optional<QDateTime> _accessExpiresAt;
    qint64 _sessionsRevision = 0;
    JsonMap _presences;
};

} // namespace plimor
