#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/microphone_capture.h"
#include "services/microphone_gain.h"

using namespace Qt::StringLiterals;

namespace plimor {

// ---- stand-ins the call microphone replaces

QCoro::Task<LocalMediaStream> P2PCallEngine::prepareMicrophone(LocalMediaStream raw, JsonMap)
{
    co_return raw;
}

QCoro::Task<> P2PCallEngine::syncMicrophone()
{
    co_return;
}

QCoro::Task<> P2PCallEngine::applyVolume(PeerPtr)
{
    co_return;
}

std::optional<QString> P2PCallEngine::remoteScreenId(const QString &userId) const
{
    const PeerPtr peer = _peers.value(userId);
    if (!peer)
        return std::nullopt;
    for (const auto &[trackId, streamId] : peer->videoStreams)
        if (string(peer->mediaSources[trackId]) == u"screen")
            return trackId;
    return std::nullopt;
}

QCoro::Task<> P2PCallEngine::configure(JsonMap options)
{
    _settings = options;
    _participantAudio.load(object(options[u"participant_audio"]));
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->configure(options);
}

QCoro::Task<> P2PCallEngine::microphoneGain(double gain)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->microphoneGain(gain);
        co_return;
    }
    // The call has no gain stage of its own yet: only the neutral gain is
    // true without one.
    if (gain != 1.0)
        throw PlatformError(u"microphone_gain_unavailable"_s, u"Microphone capture gain is unavailable"_s);
}

QCoro::Task<bool> P2PCallEngine::applyMicrophone(LocalMediaStream stream)
{
    QPointer<P2PCallEngine> self(this);
    for (const QString &track : stream.audioTrackIds) {
        // The flags as they are now: a mute during the wait counts.
        co_await _binding.setTrackEnabled(track, !_muted && !_deafened);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> P2PCallEngine::microphone(bool on)
{
    _muted = !on;
    if (const std::optional<LocalMediaStream> stream = _microphoneStream)
        if (!co_await applyMicrophone(*stream))
            co_return;
    changed();
    // A relay engine that has not joined yet hears of the microphone from
    // the switch, once it has.
    if (const std::shared_ptr<VoiceEngine> engine = relay(); engine && engine->connected())
        co_await engine->microphone(!_muted && !_deafened);
}

QCoro::Task<> P2PCallEngine::deafen(bool on)
{
    _deafened = on;
    if (const std::optional<LocalMediaStream> stream = _microphoneStream)
        if (!co_await applyMicrophone(*stream))
            co_return;
    changed();
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        if (engine->connected())
            co_await engine->microphone(!_muted && !_deafened);
        if (self)
            co_await engine->deafen(on);
        co_return;
    }
    // The microphone is closed; the other participants would still be
    // heard until the call's playback volumes can silence them.
    if (on)
        throw PlatformError(u"deafen_unavailable"_s,
                            u"Silencing the other participants is not available in this build."_s);
}

void P2PCallEngine::silence()
{
    _muted = true;
    _speechMeter.reset();
    _speaking = false;
    _level = 0;
    if (_microphoneStream)
        for (const QString &track : _microphoneStream->audioTrackIds)
            background(_binding.setTrackEnabled(track, false));
    if (!_inactive && mode() == u"sfu")
        if (const std::shared_ptr<VoiceEngine> engine = sfu())
            engine->silence();
}

QCoro::Task<> P2PCallEngine::setSpeaker(bool)
{
    // The desktop plays through the system's output; there is no separate
    // loudspeaker to switch.
    throw PlatformError(u"speaker_unavailable"_s, u"There is no loudspeaker to switch on this device."_s);
    co_return;
}

QCoro::Task<> P2PCallEngine::volume(QString userId, double volume)
{
    // Kept for the playback volumes of the remote tracks, and for the relay
    // room should the call move there.
    _participantAudio.set(userId, volume);
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->volume(userId, volume);
}

QCoro::Task<> P2PCallEngine::streamVolume(QString userId, double volume)
{
    _participantAudio.setStream(userId, volume);
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->streamVolume(userId, volume);
}

} // namespace plimor
