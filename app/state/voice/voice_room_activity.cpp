#include "state/voice/voice_room.h"

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/media_sessions.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr Milliseconds activityTick{500};
// A change of speaking is never reported sooner than this after the last
// report; an ongoing speaking state is repeated once the last report is
// older than the repeat age.
constexpr qint64 changeGapMs = 450;
constexpr qint64 repeatAgeMs = 2000;

} // namespace

void VoiceRoom::_configurePtt()
{
    StateServices &services = _hub.services();
    GlobalPushToTalk &pushToTalk = *services.pushToTalk;
    pushToTalk.stop();
    if (!services.voice->connected() || stageAudience() || !pushToTalkMode())
        return;
    const Json bound = object(_hub.settings().settings()[u"keybinds"])[u"push_to_talk"];
    // The recorder's label as it is: the binding reads a lone digit as that
    // digit, so a virtual-key code as text would bind the wrong key.
    const QString key = bound.isMissing() ? u"F13"_s : string(bound);
    const std::shared_ptr<bool> alive = _alive;
    pushToTalk.start(key, [this, alive](bool pressed) {
        if (!*alive)
            return;
        // Read at the moment of the key event, not when it was bound.
        const bool on = pressed && !_selfMute && !_selfDeaf && !stageAudience();
        runInBackground(_hub.services().voice->microphone(on), u"push-to-talk microphone"_s);
    });
}

void VoiceRoom::_startVoiceActivity()
{
    _voiceActivityTimer.cancel();
    _lastSpeaking = false;
    _lastSpeakingAt = std::nullopt;
    armVoiceActivity();
}

void VoiceRoom::armVoiceActivity()
{
    _voiceActivityTimer = _hub.services().clock->schedule(activityTick, [this] {
        // Armed again first, so that a tick's own "not found" can stop the
        // publisher for good.
        armVoiceActivity();
        runInBackground(_publishVoiceActivity(), u"voice activity"_s);
    });
}

QCoro::Task<> VoiceRoom::_publishVoiceActivity()
{
    const std::optional<Channel> channel = _voiceChannel;
    const QString userId = _hub.session().userId();
    const std::optional<QString> ownership = _hub.media().mediaOwnershipId();
    AdaptiveVoice &voice = *_hub.services().voice;
    if (_hub.disposed() || _voiceActivityBusy || !channel || userId.isEmpty() || !voice.connected() ||
        !_hub.gatewayOnline())
        co_return;

    bool speaking = false;
    if (!_selfMute && !_selfDeaf) {
        for (const VoicePerson &person : voice.participants()) {
            if (person.id == userId && person.speaking && !person.muted) {
                speaking = true;
                break;
            }
        }
    }
    Clock &clock = *_hub.services().clock;
    const QDateTime now = clock.now();
    const std::optional<qint64> sinceLast =
        _lastSpeakingAt ? std::optional(_lastSpeakingAt->msecsTo(now)) : std::nullopt;
    if (speaking != _lastSpeaking) {
        if (sinceLast && *sinceLast < changeGapMs)
            co_return;
    } else if (!speaking || (sinceLast && *sinceLast < repeatAgeMs)) {
        co_return;
    }

    JsonMap body{{u"channel_id"_s, channel->id()}};
    if (ownership)
        body.insert(u"media_ownership_id"_s, *ownership);
    body.insert(u"speaking"_s, speaking);
    const auto sameConnection = [&] {
        return _voiceChannel && _voiceChannel->id() == channel->id() && _hub.media().mediaOwnershipId() == ownership;
    };
    const std::shared_ptr<bool> alive = _alive;
    _voiceActivityBusy = true;
    try {
        co_await _hub.services().rest().request(HttpMethod::Post, u"/voice/activity"_s, body);
        if (!*alive)
            co_return;
        // A report for a connection that is gone leaves the new one's
        // record as it started.
        if (sameConnection() && _hub.session().userId() == userId) {
            _lastSpeaking = speaking;
            _lastSpeakingAt = clock.now();
        }
    } catch (const ApiError &error) {
        if (!*alive)
            co_return;
        // The service no longer knows this connection: quiet until the
        // next join. A late answer about an earlier connection stops
        // nothing.
        if (error.notFound() && sameConnection())
            _voiceActivityTimer.cancel();
    } catch (...) {
        // The next tick sends the current value again when due.
    }
    if (*alive)
        _voiceActivityBusy = false;
}

} // namespace plimor
