/*
 * Keeps the pending invitations in step with the service. A refresh replaces the whole list, a
 * pushed update edits it in place, and a timer removes entries as they expire; after a change of
 * the list, the first two rearm that timer for the earliest expiry left. Refreshes are numbered,
 * and a reply is used only if its number is still the latest and the session is the one that
 * asked. Removing an invitation also clears it from the opened page and the banner, so the three
 * never disagree about it.
 */
#include "state/servers/social_invitations_state.h"

#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

SocialInvitationsState::SocialInvitationsState(PlimorState &hub) : _hub(hub) {}

SocialInvitationsState::~SocialInvitationsState()
{
    *_alive = false;
}

bool SocialInvitationsState::_allowsSocialInvitations() const
{
    return !_hub.disposed() && _hub.session().fullSession();
}

QCoro::Task<> SocialInvitationsState::refreshSocialInvitations()
{
    // Checked before the generation moves, so a call that cannot fetch leaves a running refresh
    // valid.
    if (!_hub.session().fullSession() || !_hub.services().api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    const std::optional<QString> family = _hub.session().sessionFamily();
    // With two refreshes in flight only the later one's reply is used, whichever arrives first.
    const qint64 generation = ++_socialInvitationsGeneration;
    const auto current = [&] {
        return *alive && generation == _socialInvitationsGeneration && _hub.session().fullSession() &&
               _hub.session().userId() == userId && _hub.session().sessionFamily() == family;
    };
    _socialInvitationsLoading = true;
    _socialInvitationsFailed = false;
    _hub.notifyListeners();
    try {
        const Json reply = co_await _hub.services().rest().request(HttpMethod::Get, u"/users/@me/invitations"_s);
        if (!current())
            co_return;
        // A reply that is not a list counts as not loaded, which sends invitationCount to its
        // friend request fallback.
        _socialInvitationsLoaded = reply.isList();
        const QDateTime now = _hub.services().clock->now();
        QList<SocialInvitation> list;
        for (const Json &element : reply.toList()) {
            if (!element.isMap())
                continue;
            SocialInvitation invitation(element.toMap());
            if (SocialInvitation::validId(invitation.id) && !invitation.expired(now))
                list.append(invitation);
        }
        _socialInvitations = list;
        _scheduleSocialInvitationExpiry();
    } catch (const ApiError &error) {
        if (!current())
            co_return;
        if (error.notFound()) {
            // A 404 is taken as having no list rather than as a failed load, so the failed flag
            // stays off. Other errors keep the earlier list and its loaded flag.
            _socialInvitationsLoaded = false;
            _socialInvitations.clear();
        } else {
            _socialInvitationsFailed = true;
        }
    } catch (...) {
        if (!current())
            co_return;
        _socialInvitationsFailed = true;
    }
    _socialInvitationsLoading = false;
    _hub.notifyListeners();
}

void SocialInvitationsState::_receiveSocialInvitationUpdate(const JsonMap &data)
{
    if (!_allowsSocialInvitations())
        return;
    const QString id = string(data[u"id"]);
    if (!SocialInvitation::validId(id))
        return;
    const QString state = string(data[u"state"]);
    if (state == u"resolved") {
        // Remembered as well as removed, so _rememberSocialInvitation answers false if the same id
        // is offered again.
        _rememberSocialInvitation(id);
        _forgetSocialInvitation(id);
    } else if (state == u"pending") {
        const bool listed = std::any_of(_socialInvitations.cbegin(), _socialInvitations.cend(),
                                        [&](const SocialInvitation &held) { return held.id == id; });
        // A pending id that is not listed counts as new again and loses its handled mark; a
        // repeated event for a listed one keeps it.
        if (!listed)
            _handledSocialInvitations.removeAll(id);
        const SocialInvitation invitation(object(data[u"invitation"]));
        // The event brought no record matching its id, so the whole list is fetched instead.
        if (invitation.id != id) {
            runInBackground(refreshSocialInvitations(), u"social invitations refresh"_s);
            return;
        }
        if (invitation.expired(_hub.services().clock->now()))
            return;
        // The updated invitation goes to the front and its older copy is skipped, so the id
        // appears once: with A, B, C held, an update of B gives B, A, C.
        QList<SocialInvitation> list{invitation};
        for (const SocialInvitation &held : _socialInvitations) {
            if (held.id != id)
                list.append(held);
        }
        _socialInvitations = list;
    } else {
        return;
    }
    // A refresh already running may answer with a list from before this event and overwrite the
    // edit; starting another outdates that reply.
    if (_socialInvitationsLoading || _socialInvitationsLoaded != std::optional<bool>(true))
        runInBackground(refreshSocialInvitations(), u"social invitations refresh"_s);
    _scheduleSocialInvitationExpiry();
    _hub.notifyListeners();
}

void SocialInvitationsState::_scheduleSocialInvitationExpiry()
{
    _socialInvitationExpiry.cancel();
    std::optional<QDateTime> earliest;
    const auto consider = [&](const SocialInvitation &invitation) {
        if (invitation.expiresAt && (!earliest || *invitation.expiresAt < *earliest))
            earliest = invitation.expiresAt;
    };
    for (const SocialInvitation &invitation : _socialInvitations)
        consider(invitation);
    // The opened invitation need not be in the list, so its expiry is weighed separately.
    if (_openedInvitation)
        consider(*_openedInvitation);
    if (!earliest)
        return;
    Clock &clock = *_hub.services().clock;
    // An expiry already past gives 0, not a negative wait. At 12:00, with expiries at 12:05 and
    // 12:30, the wait is 300000 ms, and the callback then rearms for 12:30.
    const qint64 wait = std::max<qint64>(0, clock.now().msecsTo(*earliest));
    _socialInvitationExpiry = clock.schedule(Milliseconds(wait), [this] {
        _socialInvitationExpiry = TimerHandle();
        if (!_allowsSocialInvitations())
            return;
        const QDateTime now = _hub.services().clock->now();
        // Looped over as a copy, because _forgetSocialInvitation removes entries from
        // _socialInvitations meanwhile.
        const QList<SocialInvitation> listed = _socialInvitations;
        for (const SocialInvitation &invitation : listed) {
            if (invitation.expired(now))
                _forgetSocialInvitation(invitation.id);
        }
        if (_openedInvitation && _openedInvitation->expired(now))
            _forgetSocialInvitation(_openedInvitation->id);
        _scheduleSocialInvitationExpiry();
        _hub.notifyListeners();
    });
}

bool SocialInvitationsState::_rememberSocialInvitation(const QString &id)
{
    if (_handledSocialInvitations.contains(id))
        return false;
    _handledSocialInvitations.append(id);
    // The oldest id goes first: with 200 held, a new one pushes out the first, which would then
    // count as unseen.
    while (_handledSocialInvitations.size() > handledLimit)
        _handledSocialInvitations.removeFirst();
    return true;
}

void SocialInvitationsState::_forgetSocialInvitation(const QString &id)
{
    _socialInvitations.removeIf([&](const SocialInvitation &held) { return held.id == id; });
    if (_openedInvitationId == id) {
        // Outdates a load of this id still running. That run then ends without clearing the
        // loading flag, so it is cleared here.
        ++_openedInvitationGeneration;
        _openedInvitation = std::nullopt;
        _openedInvitationFailed = false;
        _openedInvitationLoading = false;
    }
    if (_socialInvitationBanner && string((*_socialInvitationBanner)[u"invite_id"]) == id)
        _socialInvitationBanner = std::nullopt;
}

void SocialInvitationsState::_clearSocialInvitations()
{
    // Replies still on their way find themselves outdated and cannot refill what is cleared below.
    // Their runs also skip the loading flags, hence the resets here.
    ++_socialInvitationsGeneration;
    ++_openedInvitationGeneration;
    _socialInvitationExpiry.cancel();
    _handledSocialInvitations.clear();
    _socialInvitations.clear();
    _socialInvitationsLoaded = std::nullopt;
    _socialInvitationsFailed = false;
    _socialInvitationsLoading = false;
    _openedInvitationId = std::nullopt;
    _openedInvitation = std::nullopt;
    _openedInvitationFailed = false;
    _openedInvitationLoading = false;
    _socialInvitationBanner = std::nullopt;
    JsonMap settings = _hub.settings().settings();
    for (const QString &key :
         {u"invite_auto_contacts"_s, u"invite_auto_groups"_s, u"invite_auto_teams"_s, u"invite_known_only"_s})
        settings.remove(key);
}

} // namespace plimor
