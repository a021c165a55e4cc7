/*
 * Carries the user's own presence in a voice room: joining, leaving, switching the engine and
 * reporting the result to the service. Joins and leaves advance _voiceGeneration; a coroutine
 * keeps the number it started with and, after a wait, gives up when the number has moved on or
 * *_alive is false. A join obtains a media ownership id, connects the engine and hands over to
 * _joinTail, which sends the first state report. The mute, deafen and camera toggles change their
 * flag and the engine, then call _voiceState. The engines' own notices arrive through
 * _voiceChanged.
 */
#include "state/voice/voice_room.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "services/desktop_channel.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_states_state.h"

#include <QDebug>

#include <exception>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

[[noreturn]] void refuseInRoom(const QString &code, const QString &message)
{
    throw ApiError(code, message, 0);
}

// A missing id and an empty one both become nullopt, so that callers have a single form of "no
// ownership" to test.
std::optional<QString> ownershipText(const Json &value)
{
    if (value.isMissing())
        return std::nullopt;
    const QString text = string(value);
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// Rethrows the stored exception to sort it by type: an ApiError comes back as a copy, anything
// else as nullopt. The pointer must hold an exception, since rethrowing a null one is undefined.
std::optional<ApiError> roomApiError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// A flat user_id wins; a record without one is identified by the id inside its nested user object.
QString roomUserOf(const JsonMap &state)
{
    if (!state[u"user_id"].isMissing())
        return string(state[u"user_id"]);
    return string(object(state[u"user"])[u"id"]);
}

} // namespace

VoiceRoom::VoiceRoom(PlimorState &hub) : _hub(hub)
{
    // The engines outlive the state; the ones listened to are kept, so that
    // the listeners can go whenever this area does.
    StateServices &services = hub.services();
    _listenedVoice = services.voice;
    _listenedCalls = services.callEngine;
    // The present loss count is taken as the baseline before listening, so that a session lost
    // before this object existed is not read as the loss of its room.
    if (_listenedVoice) {
        _sessionLossesSeen = services.voice->sessionLossRevision();
        _voiceListener = _listenedVoice->addListener([this] { _voiceChanged(); });
    }
    if (_listenedCalls)
        _callListener = _listenedCalls->addListener([this] { _voiceChanged(); });
}

// Coroutines that copied the shared _alive pointer can still read it after this object is gone.
// The listeners hold a plain this, so dispose() has to remove them.
VoiceRoom::~VoiceRoom()
{
    *_alive = false;
    dispose();
}

// Tells whether the join or leave that took this number is still the latest. It reads members, so
// after a wait *alive has to be tested first.
bool VoiceRoom::current(qint64 generation) const
{
    return _voiceGeneration == generation && !_hub.disposed();
}

bool VoiceRoom::pushToTalkMode() const
{
    return string(object(_hub.settings().settings()[u"voice"])[u"mode"]) == u"push_to_talk";
}

// Push-to-talk answers false, so unmuting in that mode still passes false to the engine.
bool VoiceRoom::microphoneOpen() const
{
    return !_selfMute && !stageAudience() && !_selfDeaf && !pushToTalkMode();
}

// One reason is enough: a user who has muted nothing but has chosen push_to_talk joins muted.
bool VoiceRoom::joinMuted() const
{
    return _selfMute || stageAudience() || _selfDeaf || serverDeafened() || !_hub.guilds().can(Permissions::speak) ||
           pushToTalkMode();
}

// ---- joining

QCoro::Task<> VoiceRoom::joinVoice(Channel channel, bool transfer)
{
    co_await _joinVoice(std::move(channel), transfer);
}

// Leaves the old room, takes a new generation and shows the new room as connecting; then hangs up
// a call, asks for admission and connects the engine. A failure of the latest join puts the page
// and preview back and is rethrown. One that has been overtaken returns its ownership and ends
// without an error.
QCoro::Task<> VoiceRoom::_joinVoice(Channel channel, bool transfer)
{
    NavigationState &navigation = _hub.navigation();
    MediaSessions &media = _hub.media();
    AdaptiveVoice &voice = *_hub.services().voice;
    // Page and preview are kept for the failure path, which takes the user back to where the join
    // began.
    const QString pageBefore = navigation.page();
    const std::optional<QString> previewBefore = _hub.voicePreview().voicePreviewChannelId();

    // These checks come before any change, so a refusal leaves the room the user is in untouched.
    const std::optional<User> &user = _hub.session().user();
    if (!channel.voice() || channel.guildId().isEmpty() || _hub.session().guardianLocked() || !user ||
        !Permissions::accessible(*user, channel) || !_hub.guilds().can(Permissions::joinCall))
        refuseInRoom(u"forbidden"_s, _hub.t(u"noPermission"));

    media.bumpMediaAttempt();
    // A second press on the room the user is in only shows it, unless a
    // media step could still change what "in the room" means.
    if (!transfer && media.mediaStepsRunning() == 0 && _voiceChannel && _voiceChannel->id() == channel.id() &&
        (voice.connected() || _voiceConnecting)) {
        navigation.setPage(u"voice"_s);
        _hub.notifyListeners();
        co_return;
    }
    // The leave runs up to its first wait right here, so it has to come before the new room is set
    // or it would wipe it. From generation 4, the leave makes it 5 and the join takes 6; the old
    // leave then sees 6 instead of its 5 and skips its cue. A transfer passes false, which leaves
    // out the release at the service.
    if (_voiceChannel)
        media._voiceBackground(leaveVoice(!transfer));

    const qint64 generation = ++_voiceGeneration;
    _voiceChannel = channel;
    // A stage may force _selfMute on, so the user's own choice is saved for leaveVoice(). When
    // moving from one stage to another, the leave above has already restored the choice, so the
    // forced mute is not saved in its place.
    if (channel.stage())
        _muteBeforeStage = _selfMute;
    _voiceConnecting = true;
    _hub.voicePreview().setVoicePreviewChannelId(std::nullopt);
    navigation.setPage(u"voice"_s);
    _hub.notifyListeners();

    const std::shared_ptr<bool> alive = _alive;
    // The outer optional stays empty until the service has admitted this join; the inner one is
    // the ownership it gave, which may be none.
    std::optional<std::optional<QString>> held;
    std::exception_ptr failure;
    try {
        // The test sits inside the step because a newer join or a leave may have come by the time
        // the step runs.
        const MediaSessions::Step hangUp = [this, generation, transfer]() -> QCoro::Task<> {
            if (current(generation))
                co_await _hub.calls()._hangUp(!transfer);
        };
        co_await media._serializeMedia(hangUp);
        if (!*alive || !current(generation))
            co_return;

        JsonMap body{{u"channel_id"_s, channel.id()}, {u"p2p"_s, true}};
        if (transfer)
            body.insert(u"transfer"_s, true);
        // The retry carries its own copy of the channel and joins with transfer set, so it passes
        // over the second-press shortcut and sends the transfer flag.
        const MediaSessions::Step retry = [this, channel]() { return joinVoice(channel, true); };
        const std::function<QCoro::Task<Json>()> admit = [this, body, retry]() {
            return _hub.media()._admitMedia(u"/voice/join"_s, body, retry);
        };
        Json result;
        try {
            result = co_await media._voiceRequest(admit);
        } catch (const ApiError &error) {
            // The service no longer knows the channel.
            if (error.notFound())
                throw ApiError(u"voice_unavailable"_s, QString(), 0);
            throw;
        }
        if (!*alive)
            co_return;
        const JsonMap reply = object(result);
        const std::optional<QString> ownership = ownershipText(reply[u"media_ownership_id"]);
        if (!current(generation)) {
            // A newer join or a leave came first: this reply's ownership is
            // nobody's, so it goes back at once.
            co_await media._leaveVoiceOwnership(ownership, generation);
            co_return;
        }
        media.setMediaOwnershipId(ownership);
        // Marks the ownership as obtained, so that an exception in a later step gives it back
        // after the catch block.
        held = ownership;
        // Has to come before the engine steps: joinMuted() asks for the stage role that this
        // records.
        _applyStageRole(channel, reply);

        const Json sensitivity = object(_hub.settings().settings()[u"voice"])[u"sensitivity"];
        co_await _hub.services().noiseSuppression->apply(sensitivity.isNumber() ? sensitivity.toNumber() : -50.0);
        if (!*alive || !current(generation))
            co_return;
        co_await voice.configure(media._voiceOptions());
        if (!*alive || !current(generation))
            co_return;
        // Kept to compare what the engine joined with against the rule once it is connected.
        const bool muted = joinMuted();
        co_await voice.join(reply, muted);
        if (!*alive)
            co_return;
        if (!current(generation)) {
            // Left while the front was connecting: its leave came first, so
            // the room it just joined is left again. A newer join moves the
            // front on by itself.
            if (!_voiceChannel)
                runInBackground(voice.leave(), u"voice leave"_s);
            co_return;
        }
        // A microphone error becomes the user's own mute, so that both the comparison below and
        // the first report take it into account.
        if (voice.microphoneError())
            _selfMute = true;
        // The rule can change while the engine connects. If it joined with muted false and the
        // user pressed mute meanwhile, joinMuted() is now true and microphone(false) follows.
        if (joinMuted() != muted) {
            co_await voice.microphone(!joinMuted());
            if (!*alive || !current(generation))
                co_return;
        }
        // _voiceState() does nothing while this flag is set, so it must fall before the tail sends
        // its report. Toggles made during the connect reach the service with that report.
        _voiceConnecting = false;
        _voiceLimits = object(reply[u"limits"]);
        co_await voice.deafen(_selfDeaf || serverDeafened());
        if (!*alive || !current(generation))
            co_return;
        _startVoiceActivity();
        _configurePtt();
        _hub.notifyListeners();
        // The join counts as done here. The tail runs on its own, so a failure in it does not
        // reach the catch block below and the room stays joined.
        media._voiceBackground(_joinTail(generation));
        co_return;
    } catch (...) {
        // Only stored here, because the clean-up has to co_await and C++ does not allow that
        // inside a catch handler.
        failure = std::current_exception();
    }
    if (!*alive)
        std::rethrow_exception(failure);
    // Page, preview and room now belong to whoever came later, so an overtaken join touches none
    // of them.
    if (!current(generation)) {
        if (held)
            co_await media._leaveVoiceOwnership(*held, generation);
        co_return;
    }
    // Passing false keeps the leave from releasing the ownership and from playing the leave cue;
    // the release is made below from held, once the page is back.
    media._voiceBackground(leaveVoice(false));
    navigation.setPage(pageBefore);
    _hub.voicePreview().setVoicePreviewChannelId(previewBefore);
    _hub.notifyListeners();
    if (held)
        co_await media._leaveVoiceOwnership(*held, generation);
    std::rethrow_exception(failure);
}

// Each step after the preference is dropped once the room has changed, so a quick leave is not
// followed by a report for the old room or by its join cue.
QCoro::Task<> VoiceRoom::_joinTail(qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    const QString userId = _hub.session().userId();
    if (PreferenceStore *store = _hub.services().preferences.get()) {
        co_await store->setBoolean(u"mission:call:"_s + userId, true);
        if (!*alive)
            co_return;
    }
    if (!current(generation))
        co_return;
    co_await _hub.media()._applyParticipantVolumes();
    if (!*alive || !current(generation))
        co_return;
    co_await _initialVoiceState(generation);
    if (!*alive || !current(generation))
        co_return;
    co_await _hub.soundboard()._voiceSound(u"join"_s);
}

QCoro::Task<> VoiceRoom::warmVoiceConnection()
{
    co_await _hub.voicePreview().warmVoiceConnection();
}

// ---- leaving

QCoro::Task<> VoiceRoom::leaveVoice(bool server)
{
    // Everything up to the first co_await happens within the call: the room, its flags and the
    // generation are settled when the caller gets the task. Only the disconnect, the release, the
    // cue and the window come later. _joinVoice relies on this when it sets the next room straight
    // after.
    MediaSessions &media = _hub.media();
    StateServices &services = _hub.services();
    // The values needed after the wait are read now, since the reset below clears them.
    const bool hadChannel = _voiceChannel.has_value();
    // A join still waiting for its reply releases what it gets itself.
    const bool ownerKnown = !(_voiceConnecting && !media.mediaOwnershipId());
    const std::optional<QString> ownership = media.mediaOwnershipId();
    // The release goes out under the old number, while leaving shows after each wait whether
    // something newer has begun. Leaving at 7 releases under 7 and sets leaving to 8; a join that
    // follows makes it 9, so the cue and the window restore are skipped but the release is still
    // sent.
    const qint64 generation = _voiceGeneration;
    const qint64 leaving = ++_voiceGeneration;
    _voiceActivityTimer.cancel();
    _voiceActivityTimer = TimerHandle();
    _thumbnailTimer.cancel();
    _screenSource = std::nullopt;
    services.pushToTalk->stop();
    services.voice->silence();
    // The task is kept and awaited only after the listeners have been told, so the screen shows
    // the room as left without waiting for the disconnect.
    QCoro::Task<> engineLeave = services.voice->leave();
    _voiceChannel = std::nullopt;
    _voiceConnecting = false;
    // Without a room, the id shared through MediaSessions stays as it was found.
    if (hadChannel)
        media.setMediaOwnershipId(std::nullopt);
    _goingLive = false;
    _screenSharing = false;
    _cameraOn = false;
    // Gives back the mute choice saved when a stage was joined. With nothing saved the flag stays
    // as it is.
    if (_muteBeforeStage) {
        _selfMute = *_muteBeforeStage;
        _muteBeforeStage = std::nullopt;
    }
    _hub.notifyListeners();

    const std::shared_ptr<bool> alive = _alive;
    try {
        co_await std::move(engineLeave);
    } catch (...) {
        qDebug().noquote() << u"Plimor voice disconnect failed: "_s + failureTypeName(std::current_exception());
    }
    if (!*alive)
        co_return;
    // Once a newer join has begun, stopping the mobile service here would take it away from the
    // new room.
    if (hadChannel && _voiceGeneration == leaving)
        co_await media.stopMobileVoiceService();
    // Not tied to the newest generation: the old ownership has to go back even when another room
    // has followed.
    if (hadChannel && ownerKnown && server)
        co_await media._leaveVoiceOwnership(ownership, generation);
    if (!*alive || _voiceGeneration != leaving || _hub.disposed())
        co_return;
    if (hadChannel && server) {
        try {
            co_await _hub.soundboard()._voiceSound(u"leave"_s);
        } catch (...) {
            // A cue never fails the leave it accompanies.
        }
        if (!*alive || _voiceGeneration != leaving)
            co_return;
    }
    // Runs even when there was no room or server is false; a leave that has been overtaken has
    // already returned above.
    try {
        co_await services.callPresentation->restore();
    } catch (...) {
        // The main window stays as it is.
    }
}

// ---- the own state at the service

JsonMap VoiceRoom::ownStateReport() const
{
    // The report is read from the flags, not from the engine, so a caller has to change its flag
    // before reporting.
    JsonMap report;
    report.insert(u"channel_id"_s, _voiceChannel ? _voiceChannel->id() : QString());
    if (const std::optional<QString> &ownership = _hub.media().mediaOwnershipId())
        report.insert(u"media_ownership_id"_s, *ownership);
    // Stage audience is reported as muted whatever the flag says. self_deaf is the user's choice
    // alone, without a deafen imposed by the server.
    report.insert(u"self_mute"_s, _selfMute || stageAudience());
    report.insert(u"self_deaf"_s, _selfDeaf);
    report.insert(u"video"_s, _cameraOn);
    report.insert(u"screen"_s, _screenSharing);
    if (_goingLive) {
        const Json &title = _hub.settings().settings()[u"stream_title"];
        report.insert(u"golive"_s, JsonMap{{u"title"_s, title.isAbsent() ? u"Plimor"_s : string(title)}});
    } else {
        // Null instead of a left-out key, so that each report states whether the user is live.
        report.insert(u"golive"_s, Json(nullptr));
    }
    return report;
}

// Reports the own state and repairs a connection the service has forgotten. On not-found it joins
// the same channel again, takes the new ownership and reports once more with retry false, so a
// second not-found ends in a leave and voice_unavailable instead of a loop. Outside a room or
// during a join it does nothing; the join's tail sends the first report.
QCoro::Task<> VoiceRoom::_voiceState(bool retry)
{
    if (!_voiceChannel || _voiceConnecting)
        co_return;
    MediaSessions &media = _hub.media();
    AdaptiveVoice &voice = *_hub.services().voice;
    const Channel channel = *_voiceChannel;
    const QString channelId = channel.id();
    const std::optional<QString> ownership = media.mediaOwnershipId();
    const qint64 generation = _voiceGeneration;
    // Compares room and ownership with those the failed report was about. The generation alone
    // would not do: the rejoin below replaces the ownership without advancing it.
    const auto same = [this, channelId, ownership] {
        return _voiceChannel && _voiceChannel->id() == channelId && _hub.media().mediaOwnershipId() == ownership;
    };
    // A snapshot of the flags at the time of the call; a toggle made while it waits sends a report
    // of its own.
    const JsonMap report = ownStateReport();
    const std::function<QCoro::Task<Json>()> send = [this, generation, report]() -> QCoro::Task<Json> {
        // Tested when the request is about to go out, since by then the report may describe a room
        // already left. The empty answer counts as success.
        if (_voiceGeneration != generation || _voiceConnecting)
            co_return Json();
        co_return co_await _hub.services().rest().request(HttpMethod::Post, u"/voice/state"_s, report);
    };
    const std::shared_ptr<bool> alive = _alive;
    std::optional<ApiError> refused;
    try {
        co_await media._voiceRequest(send);
        co_return;
    } catch (const ApiError &error) {
        // Other kinds of exception pass straight to the caller.
        refused = error;
    }
    if (!*alive)
        co_return;
    if (!refused->notFound()) {
        // The local picture has to follow this refusal: camera and screen flags fall, so that the
        // next report claims neither. Other refusals change nothing here, and the room stays
        // joined.
        if (refused->code == u"guardian_live_required") {
            _hub.guardian().setLiveAllowed(false);
            // The refusal goes to the caller whatever the engine answers.
            try {
                if (_cameraOn)
                    co_await voice.camera(false);
                if (_screenSharing)
                    co_await voice.share(false);
            } catch (...) {}
            if (!*alive)
                co_return;
            clearScreenFlags();
            _cameraOn = false;
            _hub.notifyListeners();
        }
        throw *refused;
    }

    // The service no longer knows this connection.
    if (!same())
        co_return;
    if (retry) {
        const std::function<QCoro::Task<Json>()> rejoin = [this, generation, channelId]() -> QCoro::Task<Json> {
            if (_voiceGeneration != generation)
                co_return Json(JsonMap());
            const JsonMap body{{u"channel_id"_s, channelId}};
            co_return co_await _hub.services().rest().request(HttpMethod::Post, u"/voice/join"_s, body);
        };
        bool nothingToJoin = false;
        JsonMap reply;
        try {
            reply = object(co_await media._voiceRequest(rejoin));
        } catch (const ApiError &error) {
            // These two answers mean there is no room to return to, so control falls through to
            // the leave at the end. With other errors the room stays as it is and the caller hears
            // of them.
            if (!error.notFound() && error.code != u"voice_unavailable")
                throw;
            nothingToJoin = true;
        }
        if (!*alive)
            co_return;
        if (!nothingToJoin) {
            const std::optional<QString> fresh = ownershipText(reply[u"media_ownership_id"]);
            if (_voiceGeneration != generation || !same()) {
                // A stale rejoin: what it obtained goes back. One that was
                // never sent obtained nothing.
                if (!reply.isEmpty())
                    co_await media._leaveVoiceOwnership(fresh, generation);
                co_return;
            }
            media.setMediaOwnershipId(fresh);
            _applyStageRole(channel, reply);
            // The new reply may put a former speaker in the audience. A connected engine has to be
            // silenced; without a connection the flags are enough, as the engine joins muted
            // below.
            if (stageAudience()) {
                if (voice.connected()) {
                    co_await _silenceStageAudience();
                    if (!*alive)
                        co_return;
                } else {
                    clearScreenFlags();
                    _cameraOn = false;
                }
            }
            if (_voiceGeneration != generation)
                co_return;
            // A connected engine keeps its connection and is only given the new id. One that has
            // lost it joins again with the new reply.
            voice.updateOwnership(fresh.value_or(QString()));
            if (!voice.connected()) {
                co_await voice.join(reply, _selfMute || _selfDeaf || stageAudience());
                if (!*alive || _voiceGeneration != generation)
                    co_return;
                // join() takes only the mute, so deafen and camera are applied from the flags
                // afterwards.
                co_await voice.deafen(_selfDeaf || serverDeafened());
                if (!*alive || _voiceGeneration != generation)
                    co_return;
                if (_cameraOn && !stageAudience())
                    co_await voice.camera(true);
                if (!*alive)
                    co_return;
            }
            // The second report is built afresh and so carries the new ownership id; false allows
            // no further rejoin.
            co_await _voiceState(false);
            co_return;
        }
    }
    // Reached when the repeated report met not-found too or the rejoin found no room. The user is
    // out of the room before the caller gets the error.
    co_await leaveVoice();
    throw ApiError(u"voice_unavailable"_s, QString(), 0);
}

// Turns the last failure into an error text instead of throwing, because it runs in the join's
// background tail, where no caller waits to show it.
QCoro::Task<> VoiceRoom::_initialVoiceState(qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!current(generation))
            co_return;
        std::exception_ptr failure;
        try {
            co_await _voiceState();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // When _voiceState() has given up the room itself, its leave has advanced the generation,
        // so the loop ends here without a second attempt.
        if (!*alive || !current(generation))
            co_return;
        const std::optional<ApiError> error = roomApiError(failure);
        // A refusal by the service is final; an outage gets one more try.
        const bool final = error && error->status >= 1 && error->status <= 499;
        // A 403 ends at attempt 0. A 503, or a failure that is no ApiError, goes on to attempt 1
        // and is shown only when that fails as well.
        if (final || attempt == 1) {
            _hub.setErrorText(error ? _hub.errors().errorMessage(*error) : _hub.t(u"callFailed"));
            _hub.notifyListeners();
            co_return;
        }
    }
}

// The text is taken by value because the coroutine can outlive the call that started it.
QCoro::Task<> VoiceRoom::reportInBackground(QString what)
{
    try {
        co_await _voiceState();
    } catch (...) {
        qDebug().noquote() << u"Plimor "_s + what + u" failed: "_s + failureTypeName(std::current_exception());
    }
}

// Resets only the local side of a share. The engine is not told, so whoever ends a share that is
// still running has to call share(false) as well.
void VoiceRoom::clearScreenFlags()
{
    _goingLive = false;
    _screenSharing = false;
    _thumbnailTimer.cancel();
    _screenSource = std::nullopt;
}

// The notices say nothing about what happened, so the revision counters are compared with the last
// ones seen. If 2 was seen and the engine now says 3, the event is handled once, and the next
// notice with 3 does nothing. The new number is stored before acting, so that a notice raised
// meanwhile does not handle it again. During a call or without a room it is only marked as seen.
void VoiceRoom::_voiceChanged()
{
    StateServices &services = _hub.services();
    const qint64 stops = services.voice->screenStopRevision();
    if (stops != _screenStopsSeen) {
        _screenStopsSeen = stops;
        // The engine ended the share by itself (the source went away, the
        // user stopped it from the desktop).
        if (!_hub.disposed() && !_hub.calls().activeCall() && _voiceChannel && _screenSharing) {
            clearScreenFlags();
            runInBackground(reportInBackground(u"screen stop sync"_s), u"screen stop sync"_s);
        }
    }
    const qint64 losses = services.voice->sessionLossRevision();
    if (losses != _sessionLossesSeen) {
        _sessionLossesSeen = losses;
        // Without this the room would show itself connecting for ever: the
        // engine has stopped trying.
        if (!_hub.disposed() && !_hub.calls().activeCall() && _voiceChannel && !_voiceConnecting)
            _hub.media()._voiceBackground(leaveLostRoom(_voiceGeneration));
    }
    if (_hub.calls().activeCall() || _voiceChannel)
        runInBackground(services.noiseSuppression->refreshStatus(), u"noise status refresh"_s);
    _hub.notifyListeners();
}

// The number comes from the moment of the notice: if the user has left or joined elsewhere before
// this goes on, the loss concerns an old room and is ignored.
QCoro::Task<> VoiceRoom::leaveLostRoom(qint64 generation)
{
    const std::shared_ptr<bool> alive = _alive;
    // Not inside the engine's own notice: the leave replaces the listeners
    // it is going through.
    co_await sleepFor(*_hub.services().clock, Milliseconds(0));
    if (!*alive || !current(generation) || !_voiceChannel)
        co_return;
    // Set before the leave, whose notice to the listeners then shows the text together with the
    // empty room.
    _hub.setErrorText(_hub.t(u"voiceConnectionLost"_s));
    co_await leaveVoice();
}

// ---- rules

JsonMap VoiceRoom::voiceStateFor(const QString &userId) const
{
    // Searches every list, not just that of the current room, and returns the first match. An
    // unknown user gives an empty map, so the server rules below find none of their flags set.
    const QHash<QString, JsonList> &states = _hub.voiceStates().voiceStates();
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        for (const Json &state : *it) {
            const JsonMap record = object(state);
            if (roomUserOf(record) == userId)
                return record;
        }
    }
    return JsonMap();
}

bool VoiceRoom::serverDeafened() const
{
    return voiceStateFor(_hub.session().userId())[u"server_deaf"].isTrue();
}

bool VoiceRoom::serverMuted() const
{
    return voiceStateFor(_hub.session().userId())[u"server_mute"].isTrue();
}

bool VoiceRoom::serverScreenBlocked() const
{
    return voiceStateFor(_hub.session().userId())[u"server_screen_blocked"].isTrue();
}

// In a stage, whatever is not "speaker" counts as audience, a missing record included, so the user
// stays silent until the role is known. During an active call the stage rule does not apply.
bool VoiceRoom::stageAudience() const
{
    if (_hub.calls().activeCall() || !_voiceChannel || !_voiceChannel->stage())
        return false;
    return string(voiceStateFor(_hub.session().userId())[u"stage_role"]) != u"speaker";
}

// An adult needs the camera permission and the engine's consent. Everyone else, including a user
// with no age group on record, also needs the guardian's liveAllowed().
bool VoiceRoom::videoAllowed() const
{
    if (!_hub.guilds().can(Permissions::camera))
        return false;
    const std::optional<User> &user = _hub.session().user();
    if (user && string(user->record()[u"age_group"]) == u"adult")
        return _hub.services().voice->videoAllowed();
    return _hub.guardian().liveAllowed() && _hub.services().voice->videoAllowed();
}

// A reply without a role counts as audience. _voiceChannel has to be set already, since
// stageAudience() looks there for the stage.
void VoiceRoom::_applyStageRole(const Channel &channel, const JsonMap &reply)
{
    if (!channel.stage())
        return;
    const Json &role = reply[u"stage_role"];
    const JsonMap own{{u"channel_id"_s, channel.id()},
                      {u"user_id"_s, _hub.session().userId()},
                      {u"stage"_s, true},
                      {u"stage_role"_s, role.isMissing() ? u"audience"_s : string(role)}};
    // As if the gateway had sent it, so that the own record exists before
    // the voice front connects.
    _hub._gateway(JsonMap{{u"t"_s, u"VOICE_STATE_UPDATE"_s}, {u"d"_s, own}});
    // Replaces the user's own choice, which _muteBeforeStage holds until the leave.
    if (stageAudience())
        _selfMute = true;
}

// Cuts the microphone first, then camera and screen. It sends no report; _voiceState() does that
// itself after calling it.
QCoro::Task<> VoiceRoom::_silenceStageAudience()
{
    AdaptiveVoice &voice = *_hub.services().voice;
    const std::shared_ptr<bool> alive = _alive;
    _selfMute = true;
    _configurePtt();
    co_await voice.microphone(false);
    if (!*alive)
        co_return;
    if (_cameraOn) {
        co_await voice.camera(false);
        if (!*alive)
            co_return;
    }
    _cameraOn = false;
    if (_screenSharing || _goingLive)
        co_await _stopModeratedScreen();
}

QCoro::Task<> VoiceRoom::_stopModeratedScreen()
{
    // Flags and listeners come before the engine, so the share shows as ended even while
    // share(false) is still running or when it fails.
    clearScreenFlags();
    _hub.notifyListeners();
    co_await _hub.services().voice->share(false);
}

// Brings the engine in line with what the service has decided about the user. The stage rule goes
// first because it sets _selfMute, which microphoneOpen() reads in the last step.
QCoro::Task<> VoiceRoom::_applyOwnVoiceState()
{
    AdaptiveVoice &voice = *_hub.services().voice;
    const std::shared_ptr<bool> alive = _alive;
    if (stageAudience()) {
        co_await _silenceStageAudience();
        if (!*alive)
            co_return;
    }
    if (serverScreenBlocked()) {
        co_await _stopModeratedScreen();
        if (!*alive)
            co_return;
    }
    co_await voice.deafen(_selfDeaf || serverDeafened());
    if (!*alive)
        co_return;
    co_await voice.microphone(microphoneOpen());
}

// ---- controls

QCoro::Task<> VoiceRoom::toggleMute()
{
    // During a call the control belongs to the call, and the room's own flag is left alone.
    if (_hub.calls().activeCall()) {
        co_await _hub.calls().toggleCallMute();
        co_return;
    }
    if (stageAudience())
        refuseInRoom(u"forbidden"_s, _hub.t(u"stageAudienceHint"));
    const std::shared_ptr<bool> alive = _alive;
    _selfMute = !_selfMute;
    // Outside a room the flag is only the choice the next join starts with:
    // there is no microphone to switch.
    std::exception_ptr engineFailure;
    if (_voiceChannel) {
        try {
            // While the user is deafened, unmuting changes the flag and the report, but
            // microphoneOpen() is still false and the microphone stays off.
            co_await _hub.services().voice->microphone(_selfMute ? false : microphoneOpen());
        } catch (...) {
            engineFailure = std::current_exception();
        }
        if (!*alive)
            co_return;
    }
    // The choice stands even when the engine could not take it at once (it
    // applies it once its room is back), so the service hears it either way:
    // what the others see agrees with this screen.
    co_await _voiceState();
    if (!*alive)
        co_return;
    // Held back until the service has been told. No cue plays then, and a failure of the report
    // itself would already have left this method.
    if (engineFailure) {
        _hub.notifyListeners();
        std::rethrow_exception(engineFailure);
    }
    co_await _hub.soundboard()._voiceSound(_selfMute ? u"mute"_s : u"unmute"_s);
    if (*alive)
        _hub.notifyListeners();
}

QCoro::Task<> VoiceRoom::toggleDeaf()
{
    if (_hub.calls().activeCall()) {
        co_await _hub.calls().toggleCallDeaf();
        co_return;
    }
    StateServices &services = _hub.services();
    const std::shared_ptr<bool> alive = _alive;
    if (!_selfDeaf) {
        // Heard before the room goes silent.
        services.alerts->silence();
        co_await _hub.soundboard()._voiceSound(u"deafen"_s);
        if (!*alive)
            co_return;
    }
    _selfDeaf = !_selfDeaf;
    if (_selfDeaf)
        services.soundboardPlayer->stop();
    // Set outside the room branch, so that the alerts follow the choice without a room too.
    services.alerts->deafened = _selfDeaf;
    std::exception_ptr engineFailure;
    if (_voiceChannel) {
        try {
            co_await services.voice->deafen(_selfDeaf || serverDeafened());
        } catch (...) {
            engineFailure = std::current_exception();
        }
        if (!*alive)
            co_return;
        // The microphone follows the deafen even when the playback did not.
        try {
            // Undeafening goes through the same rule, so a microphone that was muted before the
            // deafen stays closed.
            co_await services.voice->microphone(microphoneOpen());
        } catch (...) {
            if (!engineFailure)
                engineFailure = std::current_exception();
        }
        if (!*alive)
            co_return;
    }
    // As for the mute: the service hears the choice the screen shows.
    co_await _voiceState();
    if (!*alive)
        co_return;
    if (engineFailure) {
        _hub.notifyListeners();
        std::rethrow_exception(engineFailure);
    }
    // The counterpart of the deafen cue comes last, when alerts->deafened is false again.
    if (!_selfDeaf) {
        co_await _hub.soundboard()._voiceSound(u"undeafen"_s);
        if (!*alive)
            co_return;
    }
    _hub.notifyListeners();
}

QCoro::Task<> VoiceRoom::toggleCamera(std::optional<bool> frontCamera)
{
    if (_hub.calls().activeCall()) {
        co_await _hub.calls().toggleCallCamera(frontCamera);
        co_return;
    }
    // The stage and guardian rules stop only switching on; with _cameraOn true both tests are
    // passed over.
    if (stageAudience() && !_cameraOn)
        refuseInRoom(u"forbidden"_s, _hub.t(u"stageAudienceHint"));
    const std::optional<User> &user = _hub.session().user();
    if (!_cameraOn && user && user->teen() && !videoAllowed())
        refuseInRoom(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    if (!_hub.guilds().can(Permissions::camera))
        refuseInRoom(u"forbidden"_s, _hub.t(u"noPermission"));
    const std::shared_ptr<bool> alive = _alive;
    co_await _hub.services().voice->camera(!_cameraOn, frontCamera);
    if (!*alive)
        co_return;
    // Unlike the mute, the flag turns only after the engine has succeeded: an exception leaves it
    // as it was and nothing is reported.
    _cameraOn = !_cameraOn;
    co_await _voiceState();
    if (*alive)
        _hub.notifyListeners();
}

QCoro::Task<> VoiceRoom::switchCamera()
{
    AdaptiveVoice &voice = *_hub.services().voice;
    if (!_cameraOn || !voice.connected())
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // No report follows, since the state report tells only whether the camera is on, not which
    // one.
    co_await voice.switchCamera();
    if (*alive)
        _hub.notifyListeners();
}

QCoro::Task<> VoiceRoom::toggleVoiceSpeaker()
{
    const bool wanted = !_speakerOn;
    const std::shared_ptr<bool> alive = _alive;
    const StateServices::MediaPluginCall &plugin = _hub.services().mediaPlugin;
    // No media plugin answers like one that does not know the method.
    bool unanswered = !plugin;
    try {
        if (plugin) {
            QVariantMap arguments;
            arguments.insert(u"enable"_s, wanted);
            co_await plugin(u"enableSpeakerphone"_s, arguments);
        }
    } catch (...) {
        // Only a missing plugin counts as a device without the control. Other failures go to the
        // caller and leave both speaker flags unchanged.
        if (!isMissingPlugin(std::current_exception()))
            throw;
        unanswered = true;
    }
    if (!*alive)
        co_return;
    if (unanswered) {
        // A device that cannot switch its loudspeaker says so once; the
        // control then goes away instead of failing on every press.
        _speakerAvailable = false;
        _hub.notifyListeners();
        co_return;
    }
    _speakerOn = wanted;
    _hub.notifyListeners();
}

// ---- lifetime

void VoiceRoom::clearSignedOut()
{
    // Resets the local side only: no engine leave, ownership release or cue happens here.
    _voiceActivityTimer.cancel();
    _thumbnailTimer.cancel();
    _voiceChannel = std::nullopt;
    _voiceConnecting = false;
    _selfMute = false;
    _selfDeaf = false;
    _cameraOn = false;
    _screenSharing = false;
    _goingLive = false;
    _screenAudioUnavailable = false;
    _screenSource = std::nullopt;
    _speakerOn = true;
    _voiceLimits = JsonMap();
    _muteBeforeStage = std::nullopt;
    _lastSpeaking = false;
    _lastSpeakingAt = std::nullopt;
    // Makes joins, leaves and reports that are still waiting find themselves overtaken, so they do
    // not bring the old room back.
    ++_voiceGeneration;
}

void VoiceRoom::dispose()
{
    _voiceActivityTimer.cancel();
    _thumbnailTimer.cancel();
    if (_voiceListener >= 0)
        _listenedVoice->removeListener(_voiceListener);
    if (_callListener >= 0)
        _listenedCalls->removeListener(_callListener);
    // With the ids back at -1, the destructor's call after an earlier dispose() removes nothing
    // twice.
    _voiceListener = -1;
    _callListener = -1;
}

} // namespace plimor
