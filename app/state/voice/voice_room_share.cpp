/*
 * Starts and stops a screen share and, for a broadcast, keeps a still picture of it on the
 * service. A share passes the permission and moderation checks, waits for the voice engine, and
 * only then records the new state. Broadcasting with a known source starts a timer chain that
 * captures and uploads a thumbnail on each round. Since the room may be destroyed during a wait,
 * the coroutines hold a copy of the _alive flag and test it before they use members again.
 */
#include "state/voice/voice_room.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr Milliseconds thumbnailPeriod{60000};
constexpr qsizetype thumbnailLimit = 204800;

[[noreturn]] void refuseShare(const QString &code, const QString &message)
{
    throw ApiError(code, message, 0);
}

// Only a JPEG of a sensible size goes to the service.
bool usableThumbnail(const QByteArray &bytes)
{
    // The size test comes first so that both indexed bytes exist. The casts matter because char
    // may be signed, and 0xFF would then compare as -1. FF D8 is the marker that opens a JPEG.
    return bytes.size() > 2 && bytes.size() < thumbnailLimit && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8;
}

} // namespace

// Works as a toggle: a call during a running share stops it, whatever source is passed.
QCoro::Task<> VoiceRoom::share(std::optional<QString> source, bool audio, bool broadcast, QString quality,
                               std::optional<QString> title)
{
    AdaptiveVoice &voice = *_hub.services().voice;
    // Cleared ahead of the checks, so even a refused start drops the notice left by an earlier
    // share.
    _screenAudioUnavailable = false;
    const bool starting = !_screenSharing;
    if (starting && stageAudience())
        refuseShare(u"forbidden"_s, _hub.t(u"stageAudienceHint"));
    const std::optional<User> &user = _hub.session().user();
    if (starting && user && user->teen() && !videoAllowed())
        refuseShare(u"guardian_live_required"_s, _hub.t(u"guardian_live_required"));
    if (!_hub.guilds().can(Permissions::camera))
        refuseShare(u"forbidden"_s, _hub.t(u"noPermission"));
    if (starting && serverScreenBlocked())
        refuseShare(u"screen_stopped_by_moderator"_s, _hub.t(u"screenStoppedByModerator"));
    // With the source cleared before the wait below, a thumbnail still being captured finds a
    // different source and is not uploaded.
    if (!starting) {
        _thumbnailTimer.cancel();
        _screenSource = std::nullopt;
    }
    // The room's cap, or the lowest preset; anything else falls back to the
    // default.
    if (quality != string(_voiceLimits[u"max_screen"], u"720p30"_s) && quality != u"480p30")
        quality = u"720p30"_s;

    // With a max_screen of "1080p60", a request for "1080p60" or "480p30" is kept, while "1440p60"
    // has become "720p30" by here.
    const std::shared_ptr<bool> alive = _alive;
    bool declined = false;
    try {
        co_await voice.share(starting, source, audio, quality);
    } catch (const PlatformError &error) {
        // The user closed the desktop's source picker: nothing to report.
        if (error.code != u"capture_declined")
            throw;
        declined = true;
    }
    if (!*alive || declined)
        co_return;
    // Asked again because a moderator or a stage change may have intervened while the picker was
    // open; the engine is already sharing by now.
    if (starting && (serverScreenBlocked() || stageAudience())) {
        // Read before the stop, whose wait could outlast the condition and so change which reason
        // is reported.
        const bool audience = stageAudience();
        co_await _stopModeratedScreen();
        if (audience)
            refuseShare(u"forbidden"_s, _hub.t(u"stageAudienceHint"));
        refuseShare(u"screen_stopped_by_moderator"_s, _hub.t(u"screenStoppedByModerator"));
    }
    // Written only once the engine has accepted, so a thrown error or a closed picker leaves these
    // fields alone.
    _screenSharing = starting;
    _goingLive = starting && broadcast;
    _screenAudioUnavailable = starting && audio && !voice.screenAudioActive();
    _screenSource = source;
    _thumbnailTimer.cancel();
    if (_goingLive && source) {
        runInBackground(_publishThumbnail(), u"going-live thumbnail"_s);
        startThumbnails();
    }
    if (title) {
        // The title goes into a copy of the whole map, which keeps the other settings.
        JsonMap settings = _hub.settings().settings().copy();
        settings.insert(u"stream_title"_s, *title);
        _hub.settings().setSettings(settings);
    }
    co_await _voiceState();
    if (*alive)
        _hub.notifyListeners();
}

void VoiceRoom::startThumbnails()
{
    // Each firing books the next one before it uploads, so a failed upload does not end the chain.
    _thumbnailTimer = _hub.services().clock->schedule(thumbnailPeriod, [this] {
        startThumbnails();
        runInBackground(_publishThumbnail(), u"going-live thumbnail"_s);
    });
}

QCoro::Task<> VoiceRoom::_publishThumbnail()
{
    AdaptiveVoice &voice = *_hub.services().voice;
    if (!_goingLive || !_screenSource || !voice.connected())
        co_return;
    // A copy to compare with after the wait: if A was captured and B is shared by then, the
    // picture of A is dropped.
    const QString source = *_screenSource;
    const std::shared_ptr<bool> alive = _alive;
    try {
        const std::optional<QByteArray> thumbnail = co_await voice.thumbnail(source);
        if (!*alive || !thumbnail || !usableThumbnail(*thumbnail))
            co_return;
        // Taken while the share went on; a stopped or switched share keeps
        // its picture to itself.
        if (!_goingLive || _screenSource != source || !voice.connected())
            co_return;
        co_await _hub.services().rest().upload(u"/voice/golive/thumbnail"_s, u"thumbnail.jpg"_s, *thumbnail);
    } catch (...) {
        // The next period tries again.
    }
}

QCoro::Task<> VoiceRoom::watchStream(QString watchId, bool watch)
{
    const std::shared_ptr<bool> alive = _alive;
    // An active call takes precedence over the voice channel, so the request goes to the engine
    // that carries the stream.
    if (_hub.calls().activeCall())
        co_await _hub.services().callEngine->watchScreen(watchId, watch);
    else
        co_await _hub.services().voice->watchScreen(watchId, watch);
    if (*alive)
        _hub.notifyListeners();
}

} // namespace plimor
