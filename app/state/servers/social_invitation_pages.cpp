// The invitations page's operations: opening the list or one invitation,
// answering, and the banner.

#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

void SocialInvitationsState::openSocialInvitations()
{
    // Without a full session nothing happens, not even the page change.
    if (!_allowsSocialInvitations())
        return;
    _openedInvitationId.reset();
    _openedInvitation.reset();
    _openedInvitationLoading = false;
    _openedInvitationFailed = false;
    // Outdates a single-invitation load still running, so its late reply cannot put an invitation
    // back after the page has returned to the list.
    ++_openedInvitationGeneration;
    _hub.navigation().open(u"invitations"_s);
    runInBackground(refreshSocialInvitations(), u"social invitations refresh"_s);
}

QCoro::Task<> SocialInvitationsState::openSocialInvitation(QString id)
{
    if (!_allowsSocialInvitations() || !SocialInvitation::validId(id))
        co_return;
    // A second open of the same id while its load runs is dropped; once that load has ended,
    // opening it again fetches afresh.
    if (_openedInvitationId == id && _openedInvitationLoading)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    const qint64 generation = ++_openedInvitationGeneration;
    // Asked after the wait, before members are touched. The shared flag is read first because the
    // object itself may be gone; the generation then rules out a newer open, and user and family
    // rule out another session.
    const auto current = [&] {
        return *alive && generation == _openedInvitationGeneration && _allowsSocialInvitations() &&
               _hub.session().userId() == userId && _hub.session().sessionFamily() == family;
    };
    if (_socialInvitationBanner && string((*_socialInvitationBanner)[u"invite_id"]) == id)
        _socialInvitationBanner.reset();
    _openedInvitationId = id;
    _openedInvitation.reset();
    _openedInvitationFailed = false;
    _openedInvitationLoading = true;
    _hub.navigation().open(u"invitations"_s);
    try {
        const Json reply =
            co_await _hub.services().rest().request(HttpMethod::Get, u"/users/@me"_s + apiPathOf(u"invitations"_s, id));
        if (current()) {
            const SocialInvitation invitation(object(reply));
            // A reply with another id or one already expired is not shown, yet is no failure
            // either: the id stays opened with no invitation beside it. A 404 ends the same way.
            if (invitation.id == id && !invitation.expired(_hub.services().clock->now())) {
                _openedInvitation = invitation;
                _scheduleSocialInvitationExpiry();
            }
        }
    } catch (const ApiError &error) {
        if (current() && !error.notFound())
            _openedInvitationFailed = true;
    } catch (...) {
        if (current())
            _openedInvitationFailed = true;
    }
    // An outdated run leaves the loading flag alone, since the flag may belong to a newer open by
    // now.
    if (!current())
        co_return;
    _openedInvitationLoading = false;
    _hub.notifyListeners();
}

QCoro::Task<bool> SocialInvitationsState::respondToSocialInvitation(QString id, QString action)
{
    if (!_allowsSocialInvitations() || !SocialInvitation::validId(id))
        co_return false;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    // No generation here: an answer still counts when the user has opened another invitation
    // meanwhile, as long as the session is the same.
    const auto current = [&] {
        return *alive && _allowsSocialInvitations() && _hub.session().userId() == userId &&
               _hub.session().sessionFamily() == family;
    };
    const auto forget = [&] {
        // Must run while _openedInvitationId still holds the id, because the helper compares
        // against it to reset the opened invitation and outdate its load.
        _forgetSocialInvitation(id);
        if (_openedInvitationId == id)
            _openedInvitationId.reset();
        _hub.notifyListeners();
        runInBackground(refreshSocialInvitations(), u"social invitations refresh"_s);
    };
    try {
        const JsonMap body{{u"action"_s, action}};
        co_await _hub.services().rest().request(HttpMethod::Post, u"/users/@me"_s + apiPathOf(u"invitations"_s, id),
                                                body);
    } catch (const ApiError &error) {
        // Only a 404 is absorbed: the invitation is dropped locally and the caller gets false.
        // Other errors reach the caller with the list unchanged.
        if (!error.notFound())
            throw;
        if (current())
            forget();
        co_return false;
    }
    if (!current())
        co_return false;
    forget();
    co_return true;
}

void SocialInvitationsState::dismissSocialInvitationBanner()
{
    _socialInvitationBanner.reset();
    _hub.notifyListeners();
}

qsizetype SocialInvitationsState::invitationCount() const
{
    // An unset flag and a false one both fall back to friend requests. A loaded but empty list
    // counts 0 even when 3 friend requests wait.
    if (_socialInvitationsLoaded == std::optional<bool>(true))
        return _socialInvitations.size();
    return _hub.invites().incomingFriendRequests();
}

} // namespace plimor
