/*
 * Holds what the invitations page, its badge and its banner show, and declares the operations that
 * change it. The list and the opened invitation load independently, each with its own loading
 * flag, failed flag and generation counter, so one can fail or be outdated without touching the
 * other. Session checks go through the hub, which must outlive this object because it is held by
 * reference.
 */
#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/social_invitation.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// Contact and community invitations addressed to the user: the pending list,
// the one expiry timer, and which ids were already announced.
class SocialInvitationsState {
public:
    static constexpr int handledLimit = 200;

    explicit SocialInvitationsState(PlimorState &hub);
    ~SocialInvitationsState();

    // A reference to the live list: refreshes, events and expiry change it, so a caller that waits
    // in between needs its own copy.
    const QList<SocialInvitation> &socialInvitations() const { return _socialInvitations; }
    const std::optional<bool> &socialInvitationsLoaded() const { return _socialInvitationsLoaded; }
    bool socialInvitationsLoading() const { return _socialInvitationsLoading; }
    bool socialInvitationsFailed() const { return _socialInvitationsFailed; }
    // Unset means that no single invitation is opened. It can be set while openedInvitation is
    // empty: during a load, after a failure or after a 404.
    const std::optional<QString> &openedInvitationId() const { return _openedInvitationId; }
    const std::optional<SocialInvitation> &openedInvitation() const { return _openedInvitation; }
    const std::optional<JsonMap> &socialInvitationBanner() const { return _socialInvitationBanner; }
    void setSocialInvitationBanner(std::optional<JsonMap> banner) { _socialInvitationBanner = std::move(banner); }
    bool expiryScheduled() const { return _socialInvitationExpiry.isActive(); }

    bool _allowsSocialInvitations() const;
    QCoro::Task<> refreshSocialInvitations();
    void _receiveSocialInvitationUpdate(const JsonMap &data);
    void _scheduleSocialInvitationExpiry();
    // False when the id is already held, so a caller can act once per id.
    bool _rememberSocialInvitation(const QString &id);
    void _forgetSocialInvitation(const QString &id);
    void _clearSocialInvitations();

    // The invitations page, at the list or at one invitation.
    void openSocialInvitations();
    QCoro::Task<> openSocialInvitation(QString id);
    bool openedInvitationLoading() const { return _openedInvitationLoading; }
    bool openedInvitationFailed() const { return _openedInvitationFailed; }
    // True when the service took the answer.
    QCoro::Task<bool> respondToSocialInvitation(QString id, QString action);
    void dismissSocialInvitationBanner();
    // The badge: the invitations when the list loaded, else friend requests.
    qsizetype invitationCount() const;

private:
    PlimorState &_hub;
    QList<SocialInvitation> _socialInvitations;
    // Unset until a refresh has an answer, true after a list, false after a 404 or a reply of
    // another shape.
    std::optional<bool> _socialInvitationsLoaded;
    bool _socialInvitationsLoading = false;
    bool _socialInvitationsFailed = false;
    std::optional<QString> _openedInvitationId;
    std::optional<SocialInvitation> _openedInvitation;
    bool _openedInvitationLoading = false;
    bool _openedInvitationFailed = false;
    std::optional<JsonMap> _socialInvitationBanner;
    QList<QString> _handledSocialInvitations;
    // The two counters only rise; setting them back to zero could let an old run match again.
    qint64 _socialInvitationsGeneration = 0;
    qint64 _openedInvitationGeneration = 0;
    TimerHandle _socialInvitationExpiry;
    // Coroutines hold a copy of this pointer across their waits, so the flag outlives the object
    // and tells them not to touch it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
