// The calls area's realtime events, its launch from a notification and the
// call's own controls.

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "services/adaptive_voice.h"
#include "services/desktop_alerts.h"
#include "services/p2p_call.h"
#include "services/soundboard_player.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/calls_support.h"
#include "state/voice/media_sessions.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The own participant left or refused: this device has no call any more.
bool gone(const QString &state)
{
    // An empty or unknown state counts as still present, so an update that says nothing about this
    // user does not end the call.
    return state == u"left" || state == u"declined" || state == u"missed";
}

// Takes the task over and ends without an error whatever happens in it. Callers may drop the
// returned task: a QCoro task starts at once and runs on without being awaited.
QCoro::Task<> swallowed(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A call that cannot ring is not worth a notice.
    }
}

} // namespace

// Sorts realtime events by type. Apart from the ring, each handler is handed to MediaSessions as a
// callable, so it may run later than the event arrived and has to check the call state again
// itself. The payload is captured by value for that reason.
void CallsState::callEvent(const QString &type, const JsonMap &data)
{
    MediaSessions &media = _hub.media();
    const JsonMap payload = data;
    if (type == u"CALL_CREATE") {
        // Rings at once: a ring must not wait behind the signalling of a
        // running call.
        swallowed(receiveCall(payload));
    } else if (type == u"CALL_UPDATE") {
        media._callEvent([this, payload]() { return _callUpdate(payload); });
    } else if (type == u"CALL_SIGNAL") {
        media._callEvent([this, payload]() { return _callSignal(payload); });
    } else if (type == u"CALL_END") {
        media._callEvent([this, payload]() { return _callEnd(payload); });
    } else if (type == u"CALL_PEER_TRANSFER") {
        const QString callId = string(payload[u"call_id"]);
        if (!_isActive(callId))
            return;
        // Checked a second time inside the step, because the call may have ended between the
        // arrival of the event and its turn.
        media._callEvent([this, payload, callId]() -> QCoro::Task<> {
            if (_isActive(callId))
                _hub.services().callEngine->peerTransferred(string(payload[u"user_id"]),
                                                            string(payload[u"from_ownership_id"]),
                                                            string(payload[u"media_ownership_id"]));
            co_return;
        });
    } else if (type == u"MEDIA_SESSION_TRANSFER") {
        // Giving up media has to take its turn with starting, accepting and hanging up, which go
        // through the same _serializeMedia().
        media._callEvent([this, payload]() -> QCoro::Task<> {
            const MediaSessions::Step step = [this, payload]() { return _mediaSessionTransfer(payload); };
            co_await _hub.media()._serializeMedia(step);
        });
    } else if (type == u"VOICE_SIGNAL" || type == u"VOICE_TRANSPORT_UPDATE" || type == u"VOICE_PEER_TRANSFER") {
        // The step holds its own reference to the voice service, so it does not need this object
        // when it runs.
        const std::shared_ptr<AdaptiveVoice> voice = _hub.services().voice;
        media._callEvent([voice, type, payload]() -> QCoro::Task<> {
            if (type == u"VOICE_SIGNAL")
                voice->signal(payload);
            else if (type == u"VOICE_TRANSPORT_UPDATE")
                voice->transport(payload);
            else
                voice->peerTransferred(payload);
            co_return;
        });
    } else if (type == u"NOTIFICATION" || type == u"REMINDER_DUE") {
        const QString kind = string(payload[u"kind"]);
        if (kind == u"call_end") {
            // A device that already rings or is in a call ignores the notification;
            // handleCallLaunch() would otherwise ask the service for nothing.
            media._callEvent([this, payload]() { return _hub.notifications().cancelCallNotification(payload); });
        } else if (kind == u"call" && !_incomingCall && !_activeCall) {
            // Only the id: the call is looked up and presented as ringing.
            const JsonMap launch{{u"call_id"_s, payload[u"call_id"]}};
            media._callEvent([this, launch]() { return handleCallLaunch(launch); });
        }
    }
}

QCoro::Task<> CallsState::_callUpdate(JsonMap data)
{
    // The destructor sets this shared flag to false. The local copy outlives the object, so after
    // a co_await it is read before any member is touched. The other coroutines of this class
    // follow the same rule.
    const std::shared_ptr<bool> alive = _alive;
    // The call comes either wrapped under "call" or as the event itself.
    const JsonMap record = data[u"call"].isMap() ? object(data[u"call"]) : data;
    const JsonMap normalised = _normalizeCall(record);
    const QString id = string(normalised[u"id"]);
    const QString own = string(calls::participantOf(normalised, _hub.session().userId())[u"state"]);
    // Lays the update over the held record: {id, channel_id, state: ringing} with {id, state:
    // active} keeps channel_id and takes the new state. _normalizeCall() adds no participants to
    // an update that has none, so the held list survives too.
    const auto merged = [&normalised](const JsonMap &held) {
        JsonMap result = held.copy();
        for (const JsonEntry &entry : normalised)
            result.insert(entry.key, entry.value);
        return result;
    };
    if (_isActive(id)) {
        _activeCall = merged(*_activeCall);
        if (gone(own)) {
            // False keeps the leave request from going out: the news that the user is gone came
            // from the service.
            co_await _hangUp(false);
            if (!*alive)
                co_return;
        } else {
            _hub.services().callEngine->update(*_activeCall);
        }
        _hub.notifyListeners();
    } else if (_isIncoming(id)) {
        _incomingCall = merged(*_incomingCall);
        // Answered or refused on another device.
        if (gone(own) || own == u"joined" || own == u"accepted")
            co_await _clearIncoming();
        if (*alive)
            _hub.notifyListeners();
    }
}

// Passes a signal on only when the engine already runs this call. During set-up _activeCall is set
// before engine.begin(), and a signal that arrives in between is kept until _prepareCall() replays
// it.
QCoro::Task<> CallsState::_callSignal(JsonMap data)
{
    const QString callId = string(data[u"call_id"]);
    if (!_isActive(callId))
        co_return;
    P2PCall &engine = *_hub.services().callEngine;
    if (engine.id() == callId)
        co_await engine.handleSignal(data);
    else
        _pendingCallSignals.append(data);
}

QCoro::Task<> CallsState::_callEnd(JsonMap data)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString id = string(data[u"call_id"], string(data[u"id"]));
    // Recorded before anything else, so that a late CALL_CREATE does not ring and a set-up still
    // waiting for its reply stops in _prepareCall().
    _hub.notifications()._recordEndedCall(id);
    if (_isIncoming(id)) {
        co_await _clearIncoming();
        if (!*alive)
            co_return;
    }
    // Not an else branch: the call may have moved from ringing to active while the line above
    // waited.
    if (_isActive(id)) {
        co_await _hangUp(false);
        if (!*alive)
            co_return;
    }
    _hub.notifyListeners();
}

// Gives up the local media after another device took it over. A call is considered before a voice
// room, and without either there is nothing to give up.
QCoro::Task<> CallsState::_mediaSessionTransfer(JsonMap data)
{
    const std::shared_ptr<bool> alive = _alive;
    VoiceRoom &voice = _hub.voice();
    QString kind;
    QString target;
    if (_activeCall) {
        kind = u"call"_s;
        target = string((*_activeCall)[u"id"]);
    } else if (voice.voiceChannel()) {
        kind = u"voice"_s;
        target = voice.voiceChannel()->id();
    } else {
        co_return;
    }
    // Only the device whose media was taken: same sign-in, same session,
    // same ownership. Another device of the account is left alone.
    const std::optional<QString> &family = _hub.session().sessionFamily();
    const std::optional<QString> &ownership = _hub.media().mediaOwnershipId();
    // A missing session family or ownership id counts as no match, so the media stays here.
    if (!family || string(data[u"from_family"]) != *family || string(data[u"kind"]) != kind ||
        string(data[u"target"]) != target || !ownership || string(data[u"from_ownership_id"]) != *ownership)
        co_return;
    // The generation is noted before the hang-up and compared after it: if the voice room was left
    // or joined anew meanwhile, the new state must not be torn down.
    const qint64 generation = voice.voiceGeneration();
    co_await _hangUp(false);
    if (!*alive)
        co_return;
    if (voice.voiceGeneration() == generation)
        _hub.media()._voiceBackground(voice.leaveVoice(false));
    _hub.notifyListeners();
}

// Opens a call from a notification. The request only names the call, so the list of active calls
// from the service decides whether it still exists and supplies its record.
QCoro::Task<> CallsState::handleCallLaunch(JsonMap request)
{
    const std::shared_ptr<bool> alive = _alive;
    SessionState &session = _hub.session();
    if (!session.signedIn() || session.standingOnly() || session.sanction())
        co_return;
    const QString id = string(request[u"call_id"]);
    const Json answer = co_await _hub.services().rest().request(HttpMethod::Get, u"/calls/active"_s);
    if (!*alive)
        co_return;
    // The answer may be the bare list or an object that holds it under "calls".
    const JsonList active = answer.isList() ? objects(answer) : objects(object(answer)[u"calls"]);
    std::optional<JsonMap> call;
    for (const Json &item : active) {
        if (string(item.toMap()[u"id"]) == id) {
            call = item.toMap();
            break;
        }
    }
    if (!call) {
        // The call is over: the notification that led here is withdrawn, which needs no more than
        // the id.
        JsonMap over;
        over.insert(u"call_id"_s, id);
        co_await _hub.notifications().cancelCallNotification(over);
        co_return;
    }
    if (_isActive(id))
        co_return;
    // The same guardian rule as in receiveCall(), repeated here because accept and decline do not
    // pass through it.
    if (session.user() && session.user()->teen() && !_hub.guardian().notificationsAllowed())
        co_return;
    const QString action = string(request[u"action"]);
    if (action == u"accept" || action == u"decline") {
        // acceptCall() and declineCall() work on _incomingCall, so it has to be filled first. No
        // ringing and no ring timer start on this path, as the user has already answered.
        _incomingCall = _normalizeCall(*call);
        _hub.notifyListeners();
        if (action == u"accept")
            co_await acceptCall();
        else
            co_await declineCall();
    } else {
        // Without an action the call is presented like a fresh one, with the checks of
        // receiveCall(): one that has already rung here stays silent.
        co_await receiveCall(*call);
    }
}

QCoro::Task<> CallsState::toggleCallMute()
{
    if (!_activeCall)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString callId = string((*_activeCall)[u"id"]);
    P2PCall &engine = *_hub.services().callEngine;
    // The new state is the opposite of the engine's. From a live microphone, muted becomes true
    // and the engine gets microphone(false). Flag and screen change before the engine is awaited,
    // so the button reacts at once.
    const bool muted = !engine.microphoneMuted();
    _hub.voice().setSelfMute(muted);
    _hub.notifyListeners();
    co_await engine.microphone(!muted);
    // If the call ended or was replaced meanwhile, no cue is played for it.
    if (!*alive || !_isActive(callId))
        co_return;
    co_await _hub.soundboard()._voiceSound(muted ? u"mute"_s : u"unmute"_s);
    if (*alive)
        _hub.notifyListeners();
}

QCoro::Task<> CallsState::toggleCallDeaf()
{
    if (!_activeCall)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString callId = string((*_activeCall)[u"id"]);
    P2PCall &engine = *_hub.services().callEngine;
    DesktopAlerts &alerts = *_hub.services().alerts;
    const bool deafened = !engine.deafened();
    co_await engine.deafen(deafened);
    // The shared deaf flags are still unchanged here. Should the call end now or during the cue,
    // they stay as they were, and _prepareCall() sets the engine of the next call from them.
    if (!*alive || !_isActive(callId))
        co_return;
    if (deafened) {
        // The cue is heard before the call goes silent.
        alerts.silence();
        co_await _hub.soundboard()._voiceSound(u"deafen"_s);
        if (!*alive || !_isActive(callId))
            co_return;
    }
    _hub.voice().setSelfDeaf(deafened);
    alerts.deafened = deafened;
    // Going deaf stops sounds that are still playing. Coming back plays its cue only now, after
    // the flags have been cleared.
    if (deafened) {
        _hub.soundboardPlayer().stop();
    } else {
        co_await _hub.soundboard()._voiceSound(u"undeafen"_s);
        if (!*alive)
            co_return;
    }
    if (_isActive(callId))
        _hub.notifyListeners();
}

QCoro::Task<> CallsState::toggleCallCamera(std::optional<bool> frontCamera)
{
    if (!_activeCall)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const QString callId = string((*_activeCall)[u"id"]);
    P2PCall &engine = *_hub.services().callEngine;
    const bool on = !engine.cameraOn();
    // Only switching on needs permission; a camera that is already running can be switched off
    // without it.
    if (on && !_hub.voice().videoAllowed())
        throw ApiError(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    co_await engine.camera(on, frontCamera);
    if (!*alive)
        co_return;
    // The engine is asked again, since the camera may not have come on. The loudspeaker is
    // switched on with it only if it is off.
    if (_isActive(callId) && engine.cameraOn() && !engine.speakerOn()) {
        // A device without a loudspeaker to switch still has its camera on:
        // the call goes on through the system's output.
        try {
            co_await engine.setSpeaker(true);
        } catch (const PlatformError &error) {
            if (error.code != u"speaker_unavailable")
                throw;
        }
        if (!*alive)
            co_return;
    }
    _hub.notifyListeners();
}

// Switches screen sharing on or off by the engine's present state. As with the camera, permission
// is checked only for starting and before the engine is touched.
QCoro::Task<> CallsState::toggleCallScreen(std::optional<QString> source, bool audio, QString quality)
{
    if (!_activeCall)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    P2PCall &engine = *_hub.services().callEngine;
    const bool on = !engine.sharing();
    if (on && !_hub.voice().videoAllowed())
        throw ApiError(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    try {
        co_await engine.share(on, source, audio, quality);
    } catch (const PlatformError &error) {
        // The user closed the capture picker: nothing to report.
        if (error.code != u"capture_declined")
            throw;
        co_return;
    }
    if (*alive)
        _hub.notifyListeners();
}

} // namespace plimor
