/*
 * Handles what the user does to other people in the room and to extra sources: volumes,
 * moderation, stage requests, added cameras and screens. A volume goes into the participant audio
 * store first, is saved for the account, and is then read back and sent to the call engine or the
 * voice front, whichever is in use. Service replies are merged into the shared voice states,
 * directly or as a VOICE_STATE_UPDATE through the hub. Steps that touch the room after an await
 * first check a copy of _alive, since the room may be gone by then.
 */
#include "state/voice/voice_room.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/voice_states_state.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Throws before any request is sent, so a local refusal reaches the awaiting caller as the same
// ApiError type that failed requests use. Being noreturn, it lets callers dereference the guild or
// channel right after their check.
[[noreturn]] void refusePeopleAction(const QString &code, const QString &message)
{
    throw ApiError(code, message, 0);
}

// Reads both record shapes, the flat one first: user_id "7" beside a user with id "9" gives "7",
// and only a record without user_id falls back to the nested id.
QString peopleUserOf(const JsonMap &record)
{
    if (!record[u"user_id"].isMissing())
        return string(record[u"user_id"]);
    return string(object(record[u"user"])[u"id"]);
}

} // namespace

// ---- volumes

double VoiceRoom::participantVolume(const QString &userId) const
{
    return _hub.services().participantAudio->volume(userId);
}

double VoiceRoom::participantScreenVolume(const QString &userId) const
{
    return _hub.services().participantAudio->streamVolume(userId);
}

QCoro::Task<> VoiceRoom::rememberParticipantAudio()
{
    StateServices &services = _hub.services();
    const QString owner = _hub.session().userId();
    // Remembered per account on this device: another account signing in
    // here keeps its own choices.
    if (owner.isEmpty() || !services.preferences)
        co_return;
    // The whole store is written each time, not just the person who changed, under a key such as
    // participant-audio:42 for account 42.
    const QString text = QString::fromUtf8(encodeJson(services.participantAudio->toJson()));
    co_await services.preferences->setText(u"participant-audio:"_s + owner, text);
}

QCoro::Task<> VoiceRoom::setParticipantVolume(QString userId, double volume)
{
    // NaN and infinities are dropped here, before they could reach the store or the saved
    // preference.
    if (userId.isEmpty() || !std::isfinite(volume))
        co_return;
    StateServices &services = _hub.services();
    const std::shared_ptr<bool> alive = _alive;
    services.participantAudio->set(userId, volume);
    co_await rememberParticipantAudio();
    if (!*alive)
        co_return;
    // A participant at 0 is not heard on the soundboard either.
    _hub.services().soundboardPlayer->syncPolicy();
    _hub.notifyListeners();
    // Read back from the store instead of passing on the argument, so the engine plays the value
    // that was kept.
    const double stored = participantVolume(userId);
    // While a private call runs, its engine gets the volume; otherwise the room's voice front
    // does.
    if (_hub.calls().activeCall())
        co_await services.callEngine->volume(userId, stored);
    else
        co_await services.voice->volume(userId, stored);
}

QCoro::Task<> VoiceRoom::setParticipantScreenVolume(QString userId, double volume)
{
    if (userId.isEmpty() || !std::isfinite(volume))
        co_return;
    StateServices &services = _hub.services();
    const std::shared_ptr<bool> alive = _alive;
    services.participantAudio->setStream(userId, volume);
    co_await rememberParticipantAudio();
    if (!*alive)
        co_return;
    _hub.notifyListeners();
    const double stored = participantScreenVolume(userId);
    if (_hub.calls().activeCall())
        co_await services.callEngine->streamVolume(userId, stored);
    else
        co_await services.voice->streamVolume(userId, stored);
}

QCoro::Task<> VoiceRoom::toggleParticipantMute(QString userId)
{
    // The store decides the volume that the toggle leads to; the setter then saves it, tells the
    // screens and applies it to the running audio.
    const double next = _hub.services().participantAudio->toggleMute(userId);
    co_await setParticipantVolume(userId, next);
}

QCoro::Task<> VoiceRoom::toggleParticipantScreenMute(QString userId)
{
    const double next = _hub.services().participantAudio->toggleStreamMute(userId);
    co_await setParticipantScreenVolume(userId, next);
}

double VoiceRoom::participantScreenPublicationVolume(const QString &userId, const QString &publicationId) const
{
    // A volume set for this one publication wins; without one, the person's general screen volume
    // applies.
    return _hub.services()
        .voice->screenPublicationVolumeFor(userId, publicationId)
        .value_or(participantScreenVolume(userId));
}

QCoro::Task<> VoiceRoom::setParticipantScreenPublicationVolume(QString userId, QString publicationId, double volume)
{
    // Goes straight to the voice front: unlike the per-person volumes, nothing is saved to the
    // preferences here.
    co_await _hub.services().voice->screenPublicationVolume(userId, publicationId, volume);
}

bool VoiceRoom::participantSharing(const QString &userId) const
{
    // Three places are asked in turn, and one yes is enough: the recorded voice state, the voice
    // front's participants, and the active call's record.
    if (voiceStateFor(userId)[u"screen"].isTrue())
        return true;
    for (const VoicePerson &person : _hub.services().voice->participants()) {
        if (person.id != userId)
            continue;
        if (person.screenTrack || person.screenStream || person.screenId)
            return true;
        for (const VoicePublication &publication : person.publications) {
            if (publication.screen)
                return true;
        }
    }
    if (const std::optional<JsonMap> &call = _hub.calls().activeCall()) {
        for (const Json &entry : objects((*call)[u"participants"])) {
            const JsonMap participant = object(entry);
            if (peopleUserOf(participant) == userId && participant[u"screen"].isTrue())
                return true;
        }
    }
    return false;
}

// ---- moderation

QCoro::Task<> VoiceRoom::moderateVoice(QString userId, JsonMap body)
{
    const std::optional<Guild> guild = _hub.navigation().guild();
    if (!guild || !_hub.guilds().can(Permissions::voiceModeration))
        refusePeopleAction(u"forbidden"_s, _hub.t(u"noPermission"));
    const std::shared_ptr<bool> alive = _alive;
    const QString path = apiPathOf(u"guilds"_s, guild->id(), u"members"_s, userId, u"voice"_s);
    const JsonMap reply = object(co_await _hub.services().rest().request(HttpMethod::Patch, path, body));
    if (!*alive)
        co_return;
    const QString channelId = string(reply[u"channel_id"]);
    // An empty channel: the member left meanwhile.
    if (channelId.isEmpty())
        co_return;
    VoiceStatesState &states = _hub.voiceStates();
    JsonList kept;
    // Rebuilds the channel's list with the member's old record replaced by the reply: with members
    // 7, 9 and 12, moderating 9 leaves 7, 12 and the new 9. A member not yet listed is simply
    // added.
    for (const Json &state : states.voiceStates().value(channelId)) {
        if (peopleUserOf(object(state)) != userId)
            kept.append(state);
    }
    kept.append(reply);
    states.setChannelStates(channelId, kept);
    _hub.notifyListeners();
}

QCoro::Task<> VoiceRoom::stopParticipantScreen(QString userId)
{
    const std::optional<Guild> guild = _hub.navigation().guild();
    if (!guild || !_hub.guilds().can(Permissions::voiceModeration))
        refusePeopleAction(u"forbidden"_s, _hub.t(u"noPermission"));
    const std::shared_ptr<bool> alive = _alive;
    const QString path = apiPathOf(u"guilds"_s, guild->id(), u"members"_s, userId, u"voice"_s, u"screen"_s);
    const Json reply = co_await _hub.services().rest().request(HttpMethod::Delete, path);
    if (!*alive || _hub.disposed())
        co_return;
    // Fed in as if it were a realtime update, so the reply takes the same path as an update from
    // the service.
    _hub._gateway(JsonMap{{u"t"_s, u"VOICE_STATE_UPDATE"_s}, {u"d"_s, object(reply)}});
}

// ---- stage

QCoro::Task<> VoiceRoom::stageAction(QString action, std::optional<QString> invitedAt, std::optional<QString> userId)
{
    const QString me = _hub.session().userId();
    if (!_voiceChannel || !_voiceChannel->stage() || !_hub.services().voice->connected() || me.isEmpty())
        refusePeopleAction(u"forbidden"_s, _hub.t(u"noPermission"));
    // Copied, along with the session family and generation below, because the room or sign-in can
    // change while the request runs; the reply is compared with these.
    const Channel channel = *_voiceChannel;
    const QString target = userId.value_or(me);
    const std::optional<QString> family = _hub.session().sessionFamily();
    const qint64 generation = _voiceGeneration;

    JsonMap body{{u"action"_s, action}};
    if (userId)
        body.insert(u"user_id"_s, *userId);
    if (const std::optional<QString> &ownership = _hub.media().mediaOwnershipId())
        body.insert(u"media_ownership_id"_s, *ownership);
    // The invitation time is sent only when accepting; for other actions it is ignored.
    if (action == u"accept" && invitedAt)
        body.insert(u"invited_at"_s, *invitedAt);

    const std::shared_ptr<bool> alive = _alive;
    const QString path = apiPathOf(u"channels"_s, channel.id(), u"stage"_s);
    const JsonMap reply = object(co_await _hub.services().rest().request(HttpMethod::Post, path, body));
    if (!*alive || _hub.disposed())
        co_return;
    // A reply that no longer fits (another sign-in, a rejoin, another room,
    // another member) is dropped.
    if (_hub.session().userId() != me || _hub.session().sessionFamily() != family || _voiceGeneration != generation ||
        !_voiceChannel || _voiceChannel->id() != channel.id() || string(reply[u"channel_id"]) != channel.id() ||
        peopleUserOf(reply) != target)
        co_return;
    _hub._gateway(JsonMap{{u"t"_s, u"VOICE_STATE_UPDATE"_s}, {u"d"_s, reply}});
    if (target == me && action == u"accept" && string(reply[u"stage_role"]) == u"speaker") {
        // Becoming a speaker lifts the user's own mute even if the microphone stays closed below,
        // for example in push-to-talk mode or under a server mute.
        _selfMute = false;
        if (!stageAudience() && !_selfDeaf && !serverMuted() && !serverDeafened() && !pushToTalkMode()) {
            co_await _hub.services().voice->microphone(true);
            if (!*alive)
                co_return;
        }
        // Push-to-talk is not bound for stage audience, so it has to be set up again once the role
        // has changed.
        _configurePtt();
        co_await _voiceState();
        if (!*alive)
            co_return;
    }
    _hub.notifyListeners();
}

// ---- sources

QCoro::Task<> VoiceRoom::addVoiceSource(bool screen, QString sourceId)
{
    AdaptiveVoice &voice = *_hub.services().voice;
    // Without a connected room, or during a private call, the request is quietly ignored; the rule
    // checks below throw instead.
    if (!_voiceChannel || !voice.connected() || _hub.calls().activeCall())
        co_return;
    if (stageAudience())
        refusePeopleAction(u"forbidden"_s, _hub.t(u"stageAudienceHint"));
    if (!videoAllowed() || !_hub.guilds().can(Permissions::camera))
        refusePeopleAction(u"forbidden"_s, _hub.t(u"noPermission"));
    if (screen && serverScreenBlocked())
        refusePeopleAction(u"screen_stopped_by_moderator"_s, _hub.t(u"screenStoppedByModerator"));
    const std::shared_ptr<bool> alive = _alive;
    if (screen)
        co_await voice.addScreenSource(sourceId);
    else
        co_await voice.addCameraSource(sourceId);
    if (!*alive)
        co_return;
    // The flags must be refreshed before the report, so that it is sent after they match what is
    // really published.
    adoptLocalPublications();
    co_await _voiceState();
    if (*alive)
        _hub.notifyListeners();
}

void VoiceRoom::adoptLocalPublications()
{
    // The engine's own publications are what this device sends.
    _cameraOn = false;
    // Both flags start at false and one matching publication sets each: two screens and no camera
    // give sharing on, camera off.
    _screenSharing = false;
    for (const VoicePublication &publication : _hub.services().voice->localPublications())
        (publication.screen ? _screenSharing : _cameraOn) = true;
}

QCoro::Task<> VoiceRoom::removeVoiceSource(QString publicationId)
{
    AdaptiveVoice &voice = *_hub.services().voice;
    const std::shared_ptr<bool> alive = _alive;
    co_await voice.removeSource(publicationId);
    if (!*alive)
        co_return;
    adoptLocalPublications();
    // Removing one of two screens keeps the live state and thumbnails going; they end only when no
    // screen publication is left.
    if (!_screenSharing) {
        _goingLive = false;
        _thumbnailTimer.cancel();
    }
    co_await _voiceState();
    if (*alive)
        _hub.notifyListeners();
}

} // namespace plimor
