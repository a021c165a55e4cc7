/*
 * Keeps voice rooms and private calls from getting in each other's way by running their work on
 * three independent queues: media steps, realtime events and voice requests. A request for media
 * goes out through _admitMedia; when the service answers that the session is held elsewhere, the
 * exception carries a ready takeover, which leads through _transferExistingMedia to a call
 * transfer or a voice join. Several steps recheck the shared _alive flag, the voice generation or
 * the session key after a wait, because the object, the room or the call may have changed
 * meanwhile.
 */
#include "state/voice/media_sessions.h"

#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "services/adaptive_voice.h"
#include "services/noise_suppression.h"
#include "services/p2p_call.h"
#include "services/participant_audio.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_transfer_required.h"
#include "state/voice/voice_room.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Raises a refusal decided on this device as the same ApiError the service's refusals use, so
// callers need one handler. Being noreturn, it lets the code after a check rely on what was
// checked.
[[noreturn]] void refuse(const QString &code, const QString &message, qint64 status = 0)
{
    throw ApiError(code, message, status);
}

} // namespace

QString failureTypeName(std::exception_ptr failure)
{
    // Rethrowing is how the held exception's type is found, so the pointer must not be null.
    // MediaTransferRequired derives from std::exception and has to be caught before it.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &) {
        return u"ApiError"_s;
    } catch (const PlatformError &) {
        return u"PlatformError"_s;
    } catch (const MediaTransferRequired &) {
        return u"MediaTransferRequired"_s;
    } catch (const std::exception &) {
        return u"Exception"_s;
    } catch (...) {
        return u"Unknown"_s;
    }
}

MediaSessions::MediaSessions(PlimorState &hub) : _hub(hub) {}

MediaSessions::~MediaSessions()
{
    *_alive = false;
}

QCoro::Task<> MediaSessions::_serializeMedia(Step step)
{
    // Counted before the step enters the queue, so waiting steps are included.
    ++_mediaStepsRunning;
    // The destructor lowers the count on success and on failure alike. It looks at the flag first
    // because `running` refers to a member that is gone once this object is destroyed.
    struct Done {
        std::shared_ptr<bool> alive;
        int &running;
        ~Done()
        {
            if (*alive)
                --running;
        }
    } done{_alive, _mediaStepsRunning};
    co_await _mediaChain.run(std::move(step));
}

void MediaSessions::_callEvent(Step action)
{
    // The lambda captures nothing and takes its state as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would vanish with this temporary lambda at the
    // first suspension.
    [](MediaSessions *self, std::shared_ptr<bool> alive, Step step) -> QCoro::Task<> {
        try {
            co_await self->_callEventChain.run(std::move(step));
        } catch (...) {
            // The flag is tested before `self` is used, since the failure may arrive after this
            // object is gone.
            if (!*alive || self->_hub.disposed())
                co_return;
            // Rethrown once more only to choose the text: an ApiError gets its own message, any
            // other failure the general "callFailed".
            const std::exception_ptr failure = std::current_exception();
            QString text;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError &error) {
                text = self->_hub.errors().errorMessage(error);
            } catch (...) {
                text = self->_hub.t(u"callFailed");
            }
            self->_hub.setErrorText(text);
            self->_hub.notifyListeners();
        }
    }(this, _alive, std::move(action));
}

void MediaSessions::_voiceBackground(QCoro::Task<> task)
{
    [](QCoro::Task<> running) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            qDebug().noquote() << u"Plimor voice background failed: "_s + failureTypeName(std::current_exception());
        }
    }(std::move(task));
}

QCoro::Task<Json> MediaSessions::_voiceRequest(std::function<QCoro::Task<Json>()> request)
{
    co_return co_await _voiceRequestChain.run<Json>(std::move(request));
}

QCoro::Task<Json> MediaSessions::_admitMedia(QString path, JsonMap body, Step retry)
{
    try {
        // Awaited inside the try block; returning the task unawaited would let the refusal slip
        // past the handler below.
        co_return co_await _hub.services().rest().request(HttpMethod::Post, path, body);
    } catch (const ApiError &error) {
        // A copy: the refusal's own body goes on unchanged when rethrown.
        JsonMap details = error.body.copy();
        // Fields under "error" are merged with the top level, so the checks below read the same
        // keys wherever the service put them.
        const Json nested = error.body[u"error"];
        if (nested.isMap()) {
            for (const JsonEntry &entry : nested.toMap())
                details.insert(entry.key, entry.value);
        }
        // Both conditions are needed: a 409 without the flag, or the flag with another status,
        // goes on to the caller as the original ApiError.
        if (error.status != 409 || !(details[u"transfer_required"] == Json(true)))
            throw;
        const JsonMap active = object(details[u"active_call"]);
        if (active.isEmpty())
            throw MediaTransferRequired(std::move(retry));
        // `active` is captured by value because the takeover runs later, when this handler's
        // locals no longer exist.
        throw MediaTransferRequired([this, active]() { return _transferExistingMedia(active); });
    }
}

QCoro::Task<> MediaSessions::_transferExistingMedia(JsonMap active)
{
    if (!_hub.session().fullSession())
        refuse(u"forbidden"_s, _hub.t(u"noPermission"));
    if (string(active[u"kind"]) != u"voice") {
        // Goes through the media queue, so the takeover waits for a join, answer or hang-up queued
        // earlier.
        const Step takeover = [this, active]() { return _hub.calls()._transferCall(active); };
        co_await _serializeMedia(takeover);
        co_return;
    }
    // "channel_id" wins whenever the key is present, even if its value is empty; "target" is read
    // only when the key is missing.
    const QString channelId =
        active.contains(u"channel_id") ? string(active[u"channel_id"]) : string(active[u"target"]);
    // Both are copies, so they stay valid if the guild list changes while selectGuild below is
    // awaited.
    std::optional<Guild> holder;
    std::optional<Channel> room;
    for (const Guild &guild : _hub.guilds().guilds()) {
        for (const Channel &channel : guild.channels()) {
            // An empty id matches no channel, so a record without a usable one ends in the 404
            // below.
            if (!channelId.isEmpty() && channel.id() == channelId) {
                holder = guild;
                room = channel;
                break;
            }
        }
        if (holder)
            break;
    }
    if (!holder)
        refuse(u"not_found"_s, _hub.t(u"error"), 404);
    const std::optional<Guild> &open = _hub.navigation().guild();
    if (!open || open->id() != holder->id())
        co_await _hub.guildEntry().selectGuild(holder->id());
    co_await _hub.voice().joinVoice(*room, true);
}

QCoro::Task<> MediaSessions::_leaveVoiceOwnership(std::optional<QString> ownershipId, qint64 generation)
{
    // Reads the generation anew at each call. A leave issued at generation 7 still counts while
    // the current value is 7 or 8; at 9 it is out of date.
    const auto nearlyCurrent = [this, generation] {
        const qint64 now = _hub.voice().voiceGeneration();
        return generation == now || generation == now - 1;
    };
    if (!ownershipId && !nearlyCurrent())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const auto leave = [this, ownershipId, nearlyCurrent]() -> QCoro::Task<Json> {
        // Checked again when the request's turn comes: without an id the body names no session, so
        // a call or a newer room started during the wait must cancel this leave.
        if (!ownershipId && (_hub.calls().activeCall() || !nearlyCurrent()))
            co_return Json();
        const Json body = ownershipId ? Json(JsonMap{{u"media_ownership_id"_s, *ownershipId}}) : Json();
        co_return co_await _hub.services().rest().request(HttpMethod::Post, u"/voice/leave"_s, body);
    };
    std::exception_ptr first;
    try {
        co_await _voiceRequest(leave);
        co_return;
    } catch (...) {
        first = std::current_exception();
    }
    // Only a named ownership is tried again, because the id ties the request to one session
    // however late it arrives.
    if (!ownershipId || !*alive)
        co_return;
    // Queued afresh, so it runs behind voice requests that were queued during the first attempt.
    const auto again = [this, ownershipId]() -> QCoro::Task<Json> {
        const JsonMap body{{u"media_ownership_id"_s, *ownershipId}};
        co_return co_await _hub.services().rest().request(HttpMethod::Post, u"/voice/leave"_s, body);
    };
    try {
        co_await _voiceRequest(again);
    } catch (...) {
        qDebug().noquote() << u"Plimor voice leave reconciliation pending: "_s + failureTypeName(first);
    }
}

// The call takes precedence over the room. User 5 in call 9 with ownership "abc" gives
// "5:call:9:abc"; an empty id is written as "null", and a missing ownership leaves the trailing
// colon, as in "5:voice:12:".
std::optional<QString> MediaSessions::mobileCallSession() const
{
    const std::optional<JsonMap> &call = _hub.calls().activeCall();
    const std::optional<Channel> &room = _hub.voice().voiceChannel();
    if (!call && !room)
        return std::nullopt;
    const auto orNull = [](const QString &text) { return text.isEmpty() ? u"null"_s : text; };
    const QString userId = orNull(_hub.session().userId());
    const QString place = call ? u"call:"_s + orNull(string((*call)[u"id"])) : u"voice:"_s + orNull(room->id());
    return userId + u':' + place + u':' + _mediaOwnershipId.value_or(QString());
}

QCoro::Task<> MediaSessions::_applyParticipantVolumes()
{
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<QString> key = mobileCallSession();
    const ParticipantAudio &audio = *_hub.services().participantAudio;
    const QList<std::pair<QString, double>> streams = audio.streamVolumes();
    const QList<std::pair<QString, double>> volumes = audio.voiceVolumes();
    // Compared before every engine call, since each await gives the user time to leave or switch.
    // The flag comes first because building the key reads members.
    const auto same = [this, &alive, &key] { return *alive && mobileCallSession() == key; };
    for (const auto &[userId, volume] : streams) {
        if (!same())
            co_return;
        if (_hub.calls().activeCall())
            co_await _hub.services().callEngine->streamVolume(userId, volume);
        else
            co_await _hub.services().voice->streamVolume(userId, volume);
    }
    for (const auto &[userId, volume] : volumes) {
        if (!same())
            co_return;
        // The voice front applies a voice volume to whichever engine runs
        // the room: its mesh call, else the relay room.
        if (_hub.calls().activeCall())
            co_await _hub.services().callEngine->volume(userId, volume);
        else
            co_await _hub.services().voice->volume(userId, volume);
    }
}

JsonMap MediaSessions::_voiceOptions() const
{
    JsonMap options = object(_hub.settings().settings()[u"voice"]);
    for (const JsonEntry &entry : _hub.services().noiseSuppression->voiceOptions())
        options.insert(entry.key, entry.value);
    options.insert(u"participant_audio"_s, _hub.services().participantAudio->toJson());
    return options;
}

void MediaSessions::clearSignedOut()
{
    // The attempt counter keeps running, so a step queued before sign-out cannot meet its old
    // number again.
    _mediaOwnershipId = std::nullopt;
}

} // namespace plimor
