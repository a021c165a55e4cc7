/*
 * Runs the life of a one-to-one or group call on this device: ringing, answering, starting, taking
 * over and hanging up. At its centre are two optional records, _incomingCall while a call rings
 * and _activeCall while one is set up or runs. The public start, accept and hang-up calls queue
 * their work in MediaSessions, and the underscored methods do it; both ways into a call meet in
 * _prepareCall(), which brings up the engine. Coroutines copy _alive before they wait and check it
 * afterwards, because the object may be gone by then.
 */
#include "state/voice/calls_state.h"

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "services/desktop_alerts.h"
#include "services/noise_suppression.h"
#include "services/p2p_call.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_support.h"
#include "state/voice/media_sessions.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace plimor {

CallsState::CallsState(PlimorState &hub) : _hub(hub) {}

// Suspended coroutines and the ring timer hold copies of this pointer and see through it that the
// object is gone.
CallsState::~CallsState()
{
    *_alive = false;
}

bool CallsState::_isActive(const QString &callId) const
{
    return _activeCall && string((*_activeCall)[u"id"]) == callId;
}

bool CallsState::_isIncoming(const QString &callId) const
{
    return _incomingCall && string((*_incomingCall)[u"id"]) == callId;
}

// Returns a copy of the call in which each participant has a user object. Users are gathered from
// the own account, the direct message recipients, the active call and the caller, and a later
// source replaces an earlier one with the same id. A call without participants is returned without
// them, which _callUpdate() relies on when it merges.
JsonMap CallsState::_normalizeCall(const JsonMap &call) const
{
    QHash<QString, JsonMap> directory;
    if (const std::optional<User> &user = _hub.session().user())
        directory.insert(user->id(), user->record());
    for (const Channel &dm : _hub.directMessages().dms()) {
        for (const Json &item : objects(dm.record()[u"recipients"])) {
            const JsonMap recipient = item.toMap();
            directory.insert(string(recipient[u"id"]), recipient);
        }
    }
    if (_activeCall) {
        for (const Json &item : objects((*_activeCall)[u"participants"])) {
            const Json user = item.toMap()[u"user"];
            if (user.isMap())
                directory.insert(string(user.toMap()[u"id"]), user.toMap());
            else
                directory.insert(QString(), JsonMap());
        }
    }
    if (const Json &caller = call[u"caller"]; caller.isMap())
        directory.insert(string(caller.toMap()[u"id"]), caller.toMap());

    JsonMap result = call.copy();
    if (!call.contains(u"participants"))
        return result;
    JsonList participants;
    for (const Json &item : objects(call[u"participants"])) {
        JsonMap participant = item.toMap().copy();
        // A user object sent with the participant wins over the gathered ones.
        if (!participant[u"user"].isMap()) {
            const Json userId = participant[u"user_id"];
            const auto known = directory.constFind(string(userId));
            if (known != directory.constEnd()) {
                participant.insert(u"user"_s, *known);
            } else {
                participant.insert(u"user"_s, JsonMap{{u"id"_s, userId.isAbsent() ? Json(nullptr) : userId},
                                                      {u"display_name"_s, string(userId)}});
            }
        }
        participants.append(participant);
    }
    result.insert(u"participants"_s, participants);
    return result;
}

// Presents an incoming call: it filters out calls that must not ring, then shows the call, starts
// the ring and delivers a notification. The order of the checks matters, because a call counts as
// rung from the moment its id is added to _rungCalls.
QCoro::Task<> CallsState::receiveCall(JsonMap event)
{
    const std::shared_ptr<bool> alive = _alive;
    const JsonMap record = event[u"call"].isMap() ? object(event[u"call"]) : event;
    const JsonMap normalised = _normalizeCall(record);
    const QString id = string(normalised[u"id"]);
    SessionState &session = _hub.session();
    // An ended call can still be announced late, when its CALL_END overtook the ring.
    if (id.isEmpty() || _hub.notifications().endedCalls().contains(id) || !session.fullSession())
        co_return;
    if (session.user()->teen() && !_hub.guardian().notificationsAllowed())
        co_return;
    if (string(normalised[u"state"]) == u"ended" || _isActive(id))
        co_return;
    if (_rungCalls.contains(id))
        co_return;
    _rungCalls.append(id);
    // Drops the oldest ids, so the list keeps at most rungCallsLimit of them.
    while (_rungCalls.size() > rungCallsLimit)
        _rungCalls.removeFirst();
    const QString userId = session.userId();
    // The user has already answered, perhaps on another device.
    if (calls::answered(string(calls::participantOf(normalised, userId)[u"state"])))
        co_return;
    // A second call while one rings or runs stays silent; it was still
    // counted as rung, so it does not ring once the first one is over.
    if (_incomingCall || _activeCall)
        co_return;

    _incomingCall = normalised;
    _hub.notifyListeners();
    _ringTimer.cancel();
    // An unanswered ring is cleared here without telling the service. The timer is cancelled as
    // soon as the ring ends in another way, so it does not clear a later call.
    _ringTimer = _hub.services().clock->schedule(ringTime, [this, alive] {
        if (*alive)
            runInBackground(_clearIncoming(), u"ring time-out"_s);
    });
    DesktopAlerts &alerts = *_hub.services().alerts;
    // The alert policy decides only about the sound: the call is already on screen, and the
    // notification below is handed over either way.
    if (alerts.policy().allows(string(normalised[u"channel_id"]), alerts.doNotDisturb, u"call"_s, {},
                               _hub.services().clock->now())) {
        co_await alerts.startRinging();
        if (!*alive)
            co_return;
    }
    // The call may have been answered, refused or ended while the ring was starting; a
    // notification would come too late.
    if (!_isIncoming(id))
        co_return;
    // The caller is taken from the event's author, then its caller, and failing both from the
    // first participant who is not this user.
    Json author = event[u"author"].isMap() ? event[u"author"] : event[u"caller"].isMap() ? event[u"caller"] : Json();
    if (!author.isMap()) {
        for (const Json &item : objects(normalised[u"participants"])) {
            const Json &user = item.toMap()[u"user"];
            if (user.isMap() && string(user.toMap()[u"id"]) != userId) {
                author = user;
                break;
            }
        }
    }
    JsonMap notification;
    notification.insert(u"kind"_s, u"call"_s);
    notification.insert(u"call_id"_s, id);
    notification.insert(u"channel_id"_s, normalised[u"channel_id"]);
    notification.insert(u"author"_s, author.isMap() ? author : Json(nullptr));
    notification.insert(u"body"_s, _hub.t(normalised[u"video"].isTrue() ? u"videoCall" : u"voiceCall"));
    co_await _hub.notifications().deliverNotification(notification);
}

// Ends the ringing on this device only; nothing is sent to the service. It never suspends, so its
// work is done when the call returns.
QCoro::Task<> CallsState::_clearIncoming()
{
    _incomingCall.reset();
    _ringTimer.cancel();
    _hub.services().alerts->stopRinging();
    _hub.notifyListeners();
    co_return;
}

QCoro::Task<> CallsState::declineCall()
{
    // The id is read first because clearing drops the record. The ring stops before the request
    // goes out, so a failing request does not leave it ringing.
    const QString id = _incomingCall ? string((*_incomingCall)[u"id"]) : QString();
    co_await _clearIncoming();
    if (!id.isEmpty())
        co_await _hub.services().rest().request(HttpMethod::Post, apiPathOf(u"calls"_s, id, u"decline"_s));
}

QCoro::Task<> CallsState::acceptCall(bool video, bool transfer)
{
    // Each attempt to start or accept a call takes a new number, and the latest one wins. If this
    // one gets 5 and another takes 6 before its step runs, the step finds 5 outdated and does
    // nothing.
    const qint64 generation = _hub.media().bumpMediaAttempt();
    const MediaSessions::Step step = [this, generation, video, transfer]() {
        return _acceptCall(generation, video, transfer);
    };
    co_await _hub.media()._serializeMedia(step);
}

QCoro::Task<> CallsState::_acceptCall(qint64 generation, bool video, bool transfer)
{
    const std::shared_ptr<bool> alive = _alive;
    MediaSessions &media = _hub.media();
    // Asked again after each wait up to the request, so an outdated attempt stops before it claims
    // the media.
    const auto current = [&] { return *alive && !_hub.disposed() && media.mediaAttempt() == generation; };
    if (!current() || !_incomingCall)
        co_return;
    // Kept as a copy, since _incomingCall can be cleared during the waits below.
    const JsonMap incoming = *_incomingCall;
    if (!_hub.session().fullSession())
        throw ApiError(u"forbidden"_s, _hub.t(u"noPermission"));
    if (video && !_hub.voice().videoAllowed())
        throw ApiError(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    // The running call and the voice room are left before the new call is requested, so the device
    // holds one media session at a time.
    co_await _hangUp();
    if (!current())
        co_return;
    co_await _hub.voice().leaveVoice();
    if (!current())
        co_return;
    JsonMap body;
    if (transfer)
        body.insert(u"transfer"_s, true);
    // Repeats the whole accept with transfer set, which adds "transfer" to the request body.
    const MediaSessions::Step retry = [this, video]() { return acceptCall(video, true); };
    const QString path = apiPathOf(u"calls"_s, string(incoming[u"id"]), u"accept"_s);
    const JsonMap reply = object(co_await media._admitMedia(path, body, retry));
    // From here on the attempt number no longer counts: the service has accepted, and the answer
    // is carried through even if a newer attempt is waiting.
    if (!*alive)
        co_return;
    co_await _clearIncoming();
    // Set before the set-up, so that a failure finds a record to hang up.
    _activeCall = incoming;

    std::exception_ptr failure;
    try {
        JsonMap prepared = reply.copy();
        // The ringing record fills in what the reply leaves out; where both have a field, the
        // reply wins.
        JsonMap call = _normalizeCall(incoming);
        for (const JsonEntry &entry : object(reply[u"call"]))
            call.insert(entry.key, entry.value);
        prepared.insert(u"call"_s, call);
        co_await _prepareCall(prepared, video);
        // The call was hung up during the set-up, so there is nothing left to join.
        if (!*alive || !_activeCall)
            co_return;
        co_await _hub.services().callEngine->joined(calls::peersOf(reply));
        if (!*alive)
            co_return;
        _hub.notifyListeners();
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the error is kept and the hang-up
        // happens after it. The same pattern returns in the methods below.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // When _prepareCall() failed, it has hung up already; this second round finds no active call
    // and just closes the engine again.
    if (*alive)
        co_await _hangUpAfterFailure();
    std::rethrow_exception(failure);
}

// Keeps an error of the hang-up itself in the log, so that the caller gets the original failure.
QCoro::Task<> CallsState::_hangUpAfterFailure()
{
    try {
        co_await _hangUp();
    } catch (...) {
        logBackgroundFailure(u"call hang-up after a failure"_s, std::current_exception());
    }
}

// Turns the service's reply into a running call: it publishes the record, fetches what the engine
// needs, starts the engine and replays early signals. On an error it hangs up and throws the error
// on to the caller.
QCoro::Task<> CallsState::_prepareCall(JsonMap reply, bool video)
{
    const std::shared_ptr<bool> alive = _alive;
    JsonMap record = object(reply[u"call"]).copy();
    const Json &ownership = reply[u"media_ownership_id"];
    if (!ownership.isMissing())
        record.insert(u"media_ownership_id"_s, ownership);
    const JsonMap normalised = _normalizeCall(record);
    const QString id = string(normalised[u"id"]);
    if (_hub.notifications().endedCalls().contains(id))
        co_return;
    _activeCall = normalised;
    // _hangUp() sends this id with the leave request, and _mediaSessionTransfer() compares it to
    // see whether this device is meant. A reply without one clears the id of an earlier call.
    _hub.media().setMediaOwnershipId(ownership.isMissing() ? std::nullopt : std::optional<QString>(string(ownership)));
    _hub.navigation().setPage(u"call"_s);
    _hub.notifyListeners();

    // The id is compared, not just the presence of a call, because another call may have taken its
    // place during a wait.
    const auto sameCall = [&] { return *alive && _isActive(id); };
    P2PCall &engine = *_hub.services().callEngine;
    std::exception_ptr failure;
    try {
        JsonMap ice;
        // Connection servers sent with the reply save a request.
        if (reply[u"ice"].isMap())
            ice = object(reply[u"ice"]);
        else
            ice = object(co_await _hub.services().rest().request(HttpMethod::Get, u"/calls/ice"_s));
        if (!sameCall())
            co_return;
        const JsonMap voiceSettings = object(_hub.settings().settings()[u"voice"]);
        const Json &sensitivity = voiceSettings[u"sensitivity"];
        co_await _hub.services().noiseSuppression->apply(sensitivity.isNumber() ? sensitivity.toNumber() : -50.0);
        if (!sameCall())
            co_return;
        VoiceRoom &voice = _hub.voice();
        // The mute and deaf flags are shared with the voice room, so the call starts the way the
        // user last set them.
        engine.setDeafened(voice.selfDeaf());
        co_await engine.begin(normalised, ice, voice.selfMute(), _hub.media()._voiceOptions(), _hub.session().userId(),
                              video);
        if (!*alive)
            co_return;
        if (!sameCall()) {
            // A hang-up ran while the engine started: the engine goes too.
            co_await engine.close();
            co_return;
        }
        // Uses the current record, not the one from the start: a CALL_UPDATE may have been merged
        // into it while the engine began.
        engine.update(*_activeCall);
        co_await _hub.media()._applyParticipantVolumes();
        if (!*alive)
            co_return;
        // Signals that came before the engine ran this call, in arrival
        // order: an answer before its candidates.
        const QList<JsonMap> waiting = std::exchange(_pendingCallSignals, {});
        for (const JsonMap &signal : waiting) {
            co_await engine.handleSignal(signal);
            if (!*alive)
                co_return;
        }
        // Plays the join cue once per call. _hangUp() reads the same id to tell whether a
        // disconnect cue is due.
        if (sameCall() && _connectedCallId != id) {
            _connectedCallId = id;
            co_await _hub.soundboard()._voiceSound(u"join"_s);
            if (!*alive)
                co_return;
        }
        _hub.notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (*alive)
        co_await _hangUpAfterFailure();
    std::rethrow_exception(failure);
}

QCoro::Task<> CallsState::openConversation()
{
    if (!_activeCall)
        co_return;
    const QString channelId = string((*_activeCall)[u"channel_id"]);
    for (const Channel &dm : _hub.directMessages().dms()) {
        if (dm.id() != channelId)
            continue;
        // A copy, because the list of conversations may change while the channel is being
        // selected. Without a matching conversation the view stays as it is.
        Channel target = dm;
        _hub.navigation().setGuild(std::nullopt);
        co_await _hub.chat().selectChannel(std::move(target));
        co_return;
    }
}

QCoro::Task<> CallsState::hangUp()
{
    const MediaSessions::Step step = [this]() { return _hangUp(true); };
    co_await _hub.media()._serializeMedia(step);
}

// Ends the active call on this device and, if `server` is true, tells the service. Steps that
// already run inside _serializeMedia() call this directly; hangUp() is the queued form.
QCoro::Task<> CallsState::_hangUp(bool server)
{
    const std::shared_ptr<bool> alive = _alive;
    MediaSessions &media = _hub.media();
    P2PCall &engine = *_hub.services().callEngine;
    const std::optional<QString> ownership = media.mediaOwnershipId();
    if (!_activeCall) {
        // A call set-up may still run in the engine without a record here.
        co_await engine.close();
        co_return;
    }
    const QString callId = string((*_activeCall)[u"id"]);
    // This and the ownership id above are read before the reset below, since the cue and the leave
    // request need them at the end.
    const bool joined = _connectedCallId == callId;
    _connectedCallId.reset();
    // The state is cleared before the first wait after it. A second hang-up that comes in during
    // the close finds no call and sends no second leave.
    _activeCall.reset();
    media.setMediaOwnershipId(std::nullopt);
    _pendingCallSignals.clear();
    _hub.services().alerts->stopRinging();

    std::exception_ptr closeFailure;
    try {
        co_await engine.close();
    } catch (...) {
        closeFailure = std::current_exception();
    }
    if (!*alive)
        co_return;
    co_await media.stopMobileVoiceService();
    if (!*alive)
        co_return;
    // A user who has moved on to another page stays there.
    if (_hub.navigation().page() == u"call")
        _hub.navigation().setPage(u"chat"_s);
    _hub.notifyListeners();
    // The leave goes out even when the engine failed to close: the screen
    // already shows the call gone, and the service must not keep the user
    // in it.
    if (server) {
        try {
            const QString path = apiPathOf(u"calls"_s, callId, u"leave"_s);
            const Json body = ownership ? Json(JsonMap{{u"media_ownership_id"_s, *ownership}}) : Json();
            co_await _hub.services().rest().request(HttpMethod::Post, path, body);
        } catch (...) {
            // The service ends a call whose members are gone on its own.
        }
        if (!*alive)
            co_return;
    }
    // Thrown only now, after the leave request. The disconnect cue is skipped in that case.
    if (closeFailure)
        std::rethrow_exception(closeFailure);
    // No cue for a call that never connected, nor when a new one has already taken its place.
    if (joined && !_activeCall)
        co_await _hub.soundboard()._voiceSound(u"disconnect"_s);
}

QCoro::Task<> CallsState::startCall(Channel channel, bool video, bool transfer)
{
    const qint64 generation = _hub.media().bumpMediaAttempt();
    const MediaSessions::Step step = [this, channel, video, transfer, generation]() {
        return _startCall(channel, video, transfer, generation);
    };
    co_await _hub.media()._serializeMedia(step);
}

QCoro::Task<> CallsState::_startCall(Channel channel, bool video, bool transfer, qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    MediaSessions &media = _hub.media();
    const auto current = [&] { return *alive && !_hub.disposed() && media.mediaAttempt() == generation; };
    if (!current())
        co_return;
    // Calls exist only in conversations outside a guild whose type contains "dm".
    if (!_hub.session().fullSession() || !channel.guildId().isEmpty() || !channel.type().contains(u"dm"))
        throw ApiError(u"forbidden"_s, _hub.t(u"noPermission"));
    if (video && !_hub.voice().videoAllowed())
        throw ApiError(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    // Calling again in the conversation of the running call just brings its page back, without
    // hanging up or asking the service.
    if (_activeCall && string((*_activeCall)[u"channel_id"]) == channel.id()) {
        _hub.navigation().setPage(u"call"_s);
        _hub.notifyListeners();
        co_return;
    }
    co_await _hangUp();
    if (!current())
        co_return;
    co_await _hub.voice().leaveVoice();
    if (!current())
        co_return;
    // A call that rings meanwhile disappears here, but the service is not told of a refusal.
    co_await _clearIncoming();
    if (!current())
        co_return;

    JsonMap body{{u"channel_id"_s, channel.id()}, {u"video"_s, video}};
    if (transfer)
        body.insert(u"transfer"_s, true);
    const MediaSessions::Step retry = [this, channel, video]() { return startCall(channel, video, true); };
    JsonMap reply = object(co_await media._admitMedia(u"/calls"_s, body, retry));
    if (!*alive)
        co_return;
    const JsonMap call = object(reply[u"call"]);
    const JsonMap own = calls::participantOf(call, _hub.session().userId());
    QStringList peers;
    // If the reply lists this user as not yet answered, the starter has to accept the call too.
    // Otherwise no second request is made and the list of peers stays empty.
    if (!own.isEmpty() && !calls::answered(string(own[u"state"]))) {
        JsonMap acceptBody;
        if (transfer)
            acceptBody.insert(u"transfer"_s, true);
        const QString path = apiPathOf(u"calls"_s, string(call[u"id"]), u"accept"_s);
        const JsonMap accepted = object(co_await _hub.services().rest().request(HttpMethod::Post, path, acceptBody));
        if (!*alive)
            co_return;
        peers = calls::peersOf(accepted);
        reply = reply.copy();
        // Fields of the accept reply replace those of the first one, so the set-up works with the
        // newest ownership id and call record.
        for (const JsonEntry &entry : accepted)
            reply.insert(entry.key, entry.value);
    }
    co_await _prepareCall(reply, video);
    if (!*alive || !_activeCall)
        co_return;
    std::exception_ptr failure;
    try {
        co_await _hub.services().callEngine->joined(peers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive)
        co_return;
    co_await _hangUpAfterFailure();
    std::rethrow_exception(failure);
}

// Takes over a call that this account has running elsewhere. Unlike _startCall(), it asks the
// service first and lets go of the local call and voice room afterwards, so a refused request
// leaves both untouched.
QCoro::Task<> CallsState::_transferCall(JsonMap active)
{
    const std::shared_ptr<bool> alive = _alive;
    // The id is under "call_id" or, if that is absent, under "target".
    const QString callId = active.contains(u"call_id") ? string(active[u"call_id"]) : string(active[u"target"]);
    if (callId.isEmpty())
        throw ApiError(u"not_found"_s, _hub.t(u"error"), 404);
    const JsonMap body{{u"transfer"_s, true}};
    const QString path = apiPathOf(u"calls"_s, callId, u"accept"_s);
    const JsonMap reply = object(co_await _hub.services().rest().request(HttpMethod::Post, path, body));
    if (!*alive)
        co_return;
    // The service already moved the media here: nothing is left to tell it.
    co_await _hangUp(false);
    if (!*alive)
        co_return;
    co_await _hub.voice().leaveVoice(false);
    if (!*alive)
        co_return;
    co_await _clearIncoming();
    // The call is taken over without the camera, whatever it used before.
    co_await _prepareCall(reply, false);
    if (!*alive)
        co_return;
    if (_activeCall)
        co_await _hub.services().callEngine->joined(calls::peersOf(reply));
    if (*alive)
        _hub.notifyListeners();
}

void CallsState::clearSignedOut()
{
    // Does by hand what _clearIncoming() does, but without notifying the listeners.
    _incomingCall.reset();
    _ringTimer.cancel();
    _hub.services().alerts->stopRinging();
    // The lists of rung and ended calls belong to the account that signed out and must not silence
    // calls for the next one.
    _rungCalls.clear();
    _hub.notifications().clearEndedCalls();
    // Whoever signs out hangs up first and tells the service; a session
    // lost on its own can no longer tell it.
    if (_activeCall)
        runInBackground(_hangUp(false), u"call hang-up on sign-out"_s);
}

void CallsState::dispose()
{
    // Stops only the ring time-out; a running call is not hung up here.
    _ringTimer.cancel();
}

} // namespace plimor
