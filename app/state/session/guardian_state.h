#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class ChangeBatcher;
class SessionState;
struct StateServices;

// A teen account's tie to its guardian: what the guardian's controls allow,
// and the link request the teen confirms. The lock itself is the session's
// `guardianLocked`; the pending request is the session's `guardianRequest`,
// so a sign-out clears it with the session.
class GuardianState {
public:
    struct Hooks {
        // Re-reads the signed-in profile after the teen answered.
        std::function<QCoro::Task<>()> refreshProfile;
    };

    GuardianState(StateServices &services, SessionState &session, ChangeBatcher &batcher);
    ~GuardianState();

    Hooks hooks;

    // Call and message notifications may reach the user.
    bool notificationsAllowed() const { return _notificationsAllowed; }
    // Live video (the camera) is allowed.
    bool liveAllowed() const { return _liveAllowed; }
    // The service refused live video for the voice room.
    void setLiveAllowed(bool allowed) { _liveAllowed = allowed; }
    // Where the guardian who is linking must verify first, until the next
    // link or sign-out.
    const std::optional<QString> &guardianVerificationUrl() const { return _guardianVerificationUrl; }
    void setGuardianVerificationUrl(std::optional<QString> url) { _guardianVerificationUrl = std::move(url); }

    // Re-reads the guardian's controls of a linked teen; never fails.
    QCoro::Task<> refreshGuardianControls();
    // The bootstrap's look for a link request waiting for the teen.
    QCoro::Task<> loadGuardianRequest();
    // A "FAMILY_REQUEST" event of kind "guardian_link"; never fails.
    QCoro::Task<> receiveGuardianRequest(JsonMap request);
    // The teen's answer to the pending request; a refused request is raised
    // and the request stays, so the choice can be offered again.
    QCoro::Task<> confirmGuardian(bool approve);

    // Sign-out: no allowances without a user.
    void clearSignedOut();

private:
    StateServices &_services;
    SessionState &_session;
    ChangeBatcher &_batcher;
    bool _notificationsAllowed = false;
    bool _liveAllowed = false;
    std::optional<QString> _guardianVerificationUrl;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
