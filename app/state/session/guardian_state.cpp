/*
 * Works out what a teen account may do and carries the guardian link request from its arrival to
 * the teen's answer. Allowances are kept here, while the request and the user record live in the
 * session. Each request to the service is followed by a look at the alive flag, and the reads also
 * compare the user id, so a reply for one account is not applied to another. Methods that need the
 * service do nothing without a REST client, apart from setting the default allowances.
 */
#include "state/session/guardian_state.h"

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/change_batcher.h"
#include "state/session/session_state.h"
#include "state/state_services.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Both waiting states count here, but only "pending_confirmation" gives the teen a request to
// answer.
bool linkWaitsForTeen(const QString &status)
{
    return status == u"pending_verification" || status == u"pending_confirmation";
}

// Ids from the service stay one path segment each. Built outside the
// coroutines: g++ 12 cannot keep a braced list in a coroutine frame.
QString controlsPath(const QString &userId)
{
    return apiPath({u"family", userId, u"controls"});
}

QString requestPath(const QString &requestId)
{
    return apiPath({u"family", u"requests", requestId});
}

} // namespace

GuardianState::GuardianState(StateServices &services, SessionState &session, ChangeBatcher &batcher)
    : _services(services),
      _session(session),
      _batcher(batcher)
{}

GuardianState::~GuardianState()
{
    *_alive = false;
}

QCoro::Task<> GuardianState::refreshGuardianControls()
{
    const std::optional<User> user = _session.user();
    const bool adult = user && !user->teen();
    // The default is set before any wait: an adult gets both allowances, while a teen or a
    // signed-out user gets neither until the controls say otherwise.
    _notificationsAllowed = adult;
    _liveAllowed = adult;
    if (user && user->teen() && string(user->record()[u"guardian_link"]) == u"linked" && _services.api) {
        const std::shared_ptr<bool> alive = _alive;
        const QString path = controlsPath(user->id());
        std::optional<JsonMap> controls;
        try {
            controls = object(co_await _services.rest().request(HttpMethod::Get, path));
        } catch (...) {
            // Without the guardian's word the teen goes without live video.
        }
        if (!*alive)
            co_return;
        // The account changed during the wait, so the allowances now belong to someone else and
        // stay untouched.
        if (_session.userId() != user->id())
            co_return;
        if (controls) {
            // Only a literal true allows; a missing field or a value of another type counts as a
            // refusal.
            _liveAllowed = (*controls)[u"live_allowed"] == Json(true);
            _notificationsAllowed = (*controls)[u"notifications_allowed"] == Json(true);
        } else {
            // Set again because setLiveAllowed may have raised it during the wait.
            _liveAllowed = false;
        }
    }
    _batcher.notifyListeners();
}

QCoro::Task<> GuardianState::loadGuardianRequest()
{
    const std::optional<User> user = _session.user();
    if (!user || !user->teen() || string(user->record()[u"guardian_link"]) != u"pending_confirmation" || !_services.api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    Json reply;
    try {
        reply = co_await _services.rest().request(HttpMethod::Get, u"/family/requests"_s);
    } catch (const ApiError &) {
        // The request found at the next bootstrap or event will do.
        co_return;
    }
    if (!*alive || _session.userId() != user->id())
        co_return;
    // Stays empty when no entry matches, and storing that clears a request the service no longer
    // lists. The first match wins.
    std::optional<JsonMap> pending;
    for (const Json &item : objects(reply)) {
        const JsonMap request = item.toMap();
        if (string(request[u"kind"]) == u"guardian_link" && string(request[u"status"]) == u"pending") {
            pending = request;
            break;
        }
    }
    _session.setGuardianRequest(std::move(pending));
}

QCoro::Task<> GuardianState::receiveGuardianRequest(JsonMap request)
{
    const std::optional<User> user = _session.user();
    // A standing-only or sanctioned session is turned away before the family endpoint is asked.
    if (!user || !user->teen() || _session.standingOnly() || _session.sanction() || !_services.api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    JsonMap family;
    try {
        family = object(co_await _services.rest().request(HttpMethod::Get, u"/family"_s));
    } catch (...) {
        // The next event or profile reload brings the family state.
        co_return;
    }
    if (!*alive || _session.userId() != user->id())
        co_return;
    const QString status = string(object(family[u"as_teen"])[u"status"]);
    if (linkWaitsForTeen(status)) {
        // The record is copied, changed and set as a new user, so that the session's guardian lock
        // is judged by the fresh link status.
        JsonMap record = _session.user()->record().copy();
        record.insert(u"guardian_link"_s, status);
        _session.setUser(User(record));
    }
    // The family state and the event must agree: "pending_confirmation" with an event status of
    // "pending" keeps the request, while the same state with "denied" clears it.
    const QString answer = string(request[u"status"]);
    if (status == u"pending_confirmation" && answer != u"approved" && answer != u"denied")
        _session.setGuardianRequest(request);
    else
        _session.setGuardianRequest(std::nullopt);
    _batcher.notifyListeners();
}

QCoro::Task<> GuardianState::confirmGuardian(bool approve)
{
    const std::optional<JsonMap> request = _session.guardianRequest();
    if (!request || !_services.api)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const JsonMap body{{u"approve"_s, approve}};
    // A failure leaves the coroutine here, before the request is cleared.
    co_await _services.rest().request(HttpMethod::Post, requestPath(string((*request)[u"id"])), body);
    if (!*alive)
        co_return;
    _session.setGuardianRequest(std::nullopt);
    if (hooks.refreshProfile)
        co_await hooks.refreshProfile();
    // The profile refresh is a second wait, so the flag is read again before the batcher is used.
    if (!*alive)
        co_return;
    _batcher.notifyListeners();
}

void GuardianState::clearSignedOut()
{
    _notificationsAllowed = false;
    _liveAllowed = false;
    _guardianVerificationUrl.reset();
}

} // namespace plimor
