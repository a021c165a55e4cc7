/*
 * Turns the microphone, deafen, gain and volume choices of a call into track states and playback
 * volumes, on the peer connections and on a relay engine. microphone and deafen change the flags
 * _muted and _deafened, and syncMicrophone brings the local streams and captures into line with
 * them. Playback goes through applyVolume, which lets calls for one peer share a running
 * volumeJob, while volumePass works out the volume of each track. After a wait the code checks a
 * QPointer to the engine before using members, since the engine may be destroyed meanwhile.
 */
#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "core/rules/voice_volume.h"
#include "services/microphone_capture.h"
#include "services/microphone_gain.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

double callSettingNumber(const Json &value, double fallback)
{
    return value.isNumber() ? value.toNumber() : fallback;
}

} // namespace

// ---- the microphone

QCoro::Task<LocalMediaStream> P2PCallEngine::prepareMicrophone(LocalMediaStream raw, JsonMap settings)
{
    QPointer<P2PCallEngine> self(this);
    // Listed while its capture is being made, so that syncMicrophone and silence can already
    // switch the tracks of the raw stream.
    _preparingMicrophones.append(raw);
    const double gain = callSettingNumber(settings[u"microphone_gain"], 1.0);
    std::shared_ptr<MicrophoneCapture> capture;
    std::exception_ptr failure;
    try {
        capture = co_await MicrophoneCapture::prepare(_media, raw, gain);
        if (self) {
            // Recorded even when the call went meanwhile: the caller stops
            // the stream, and that finds and disposes its capture.
            _microphoneCaptures.insert(capture->stream().streamId, capture);
            // The flags as they are now: a mute while the capture was made
            // counts.
            co_await capture->enabled(!_muted && !_deafened);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // When prepare itself threw there is no capture to release. Otherwise it leaves the map before
    // the wait in dispose, so a sync running meanwhile doesn't pick it up.
    if (failure && capture) {
        // Made, but not to be sent: nobody else would release it.
        if (self)
            _microphoneCaptures.remove(capture->stream().streamId);
        co_await capture->dispose();
    }
    if (self)
        _preparingMicrophones.removeIf([&](const LocalMediaStream &stream) { return stream.streamId == raw.streamId; });
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        throw CallStateError("Call ended");
    co_return capture->stream();
}

QCoro::Task<> P2PCallEngine::syncMicrophone()
{
    QPointer<P2PCallEngine> self(this);
    const auto transmitting = [this] { return !_muted && !_deafened; };
    if (!transmitting()) {
        _speechMeter.reset();
        _speaking = false;
        _level = 0;
    }
    WebRtcBinding binding = _binding;
    // Every step reads the flags afresh: a change during a wait counts, and
    // its own sync follows this one on the same tracks.
    const QList<LocalMediaStream> preparing = _preparingMicrophones;
    // This loop and the next walk copies, because the members can change during a wait and would
    // invalidate the iteration.
    for (const LocalMediaStream &stream : preparing)
        for (const QString &track : stream.audioTrackIds) {
            co_await binding.setTrackEnabled(track, transmitting());
            if (!self)
                co_return;
        }
    const QList<std::shared_ptr<MicrophoneCapture>> captures = _microphoneCaptures.values();
    for (const std::shared_ptr<MicrophoneCapture> &capture : captures) {
        co_await capture->enabled(transmitting());
        if (!self)
            co_return;
    }
    // Only a stream without a capture is switched track by track; one with a capture was handled
    // in the loop above.
    if (const std::optional<LocalMediaStream> stream = _microphoneStream;
        stream && !_microphoneCaptures.contains(stream->streamId))
        for (const QString &track : stream->audioTrackIds) {
            co_await binding.setTrackEnabled(track, transmitting());
            if (!self)
                co_return;
        }
    // A relay engine that has not joined yet hears of the microphone from
    // the switch, once it has.
    if (const std::shared_ptr<VoiceEngine> engine = relay(); engine && engine->connected())
        co_await engine->microphone(transmitting());
}

// False means that the engine was destroyed during a wait, so the caller must not touch its
// members any more.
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
    // Set before the test for an inactive call, so a choice made outside a running call is kept,
    // and before the sync, which reads it.
    _muted = !on;
    changed();
    if (_inactive)
        co_return;
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    co_await syncMicrophone();
    if (self && !_inactive && _generation == generation)
        changed();
}

QCoro::Task<> P2PCallEngine::deafen(bool on)
{
    QPointer<P2PCallEngine> self(this);
    const bool was = _deafened;
    _deafened = on;
    const qint64 generation = _generation;
    const auto current = [&] { return self && !_inactive && _generation == generation; };
    changed();
    std::exception_ptr failure;
    try {
        co_await syncMicrophone();
        if (current() && mode() == u"sfu")
            if (const std::shared_ptr<VoiceEngine> engine = relay())
                co_await engine->deafen(_deafened);
        // One peer after the other, so that deafening silences every far
        // end's track.
        if (current())
            for (const PeerPtr &peer : orderedPeers()) {
                co_await applyVolume(peer);
                if (!current())
                    break;
            }
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the engine is gone there is no state to put back, and the failure is not passed on.
    if (!failure || !self)
        co_return;
    // A deafen half done would leave the user sending while they believe
    // they neither hear nor are heard, or the reverse: the flag, the
    // microphone and the volumes go back before the failure is told. A
    // newer deafen owns the flag already and is left alone.
    if (_deafened == on && was != on) {
        // If deafen(true) fails after starting from false, the flag returns to false here. If
        // deafen(false) came in during the wait, _deafened no longer equals on and this block is
        // skipped.
        _deafened = was;
        try {
            co_await syncMicrophone();
            if (current() && mode() == u"sfu")
                if (const std::shared_ptr<VoiceEngine> engine = relay())
                    co_await engine->deafen(_deafened);
        } catch (...) {}
        // Each peer has its own try, so one that fails again doesn't keep the others from getting
        // their volume back.
        if (current())
            for (const PeerPtr &peer : orderedPeers()) {
                try {
                    co_await applyVolume(peer);
                } catch (...) {}
                if (!current())
                    break;
            }
        if (self)
            changed();
    }
    std::rethrow_exception(failure);
}

void P2PCallEngine::silence()
{
    // Stays set, so a later syncMicrophone keeps the tracks off until microphone(true). Nothing is
    // awaited in this method: the tracks are switched in the background, and the members can be
    // walked without copies.
    _muted = true;
    _speechMeter.reset();
    _speaking = false;
    _level = 0;
    if (_microphoneStream)
        for (const QString &track : _microphoneStream->audioTrackIds)
            background(_binding.setTrackEnabled(track, false));
    for (const LocalMediaStream &stream : std::as_const(_preparingMicrophones))
        for (const QString &track : stream.audioTrackIds)
            background(_binding.setTrackEnabled(track, false));
    for (const std::shared_ptr<MicrophoneCapture> &capture : std::as_const(_microphoneCaptures))
        background(capture->enabled(false));
    if (!_inactive && mode() == u"sfu")
        if (const std::shared_ptr<VoiceEngine> engine = sfu())
            engine->silence();
}

QCoro::Task<> P2PCallEngine::setSpeaker(bool on)
{
    // Only a flag: the desktop plays every far end through the plugin's one
    // output; the views and the other players read it.
    if (_inactive)
        co_return;
    _speaker = on;
    changed();
}

QCoro::Task<> P2PCallEngine::microphoneGain(double gain)
{
    checkedMicrophoneGain(gain);
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    // Three cases: a relay engine takes the gain itself, else the capture of the current stream
    // does. With neither, a gain of 1.0 changes nothing and passes, while another value needs
    // platform support and is then only kept in the settings.
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->microphoneGain(gain);
    } else if (const std::shared_ptr<MicrophoneCapture> capture =
                   _microphoneStream ? _microphoneCaptures.value(_microphoneStream->streamId) : nullptr) {
        co_await capture->configure(gain);
    } else if (gain != 1.0 && !co_await MicrophoneGainSession::supported(_media)) {
        throw UnsupportedOperationError("Microphone capture gain is unavailable");
    }
    // The setting is written only after the gain was accepted and while the same call runs, so a
    // refused value is not remembered.
    if (!self || _inactive || _generation != generation)
        co_return;
    JsonMap settings = _settings.copy();
    settings.insert(u"microphone_gain"_s, gain);
    _settings = settings;
}

// ---- playback volumes

QCoro::Task<> P2PCallEngine::volume(QString userId, double volume)
{
    // Stored before a peer is looked up, so a volume for a user who has no connection yet is kept
    // for a later volumePass.
    _participantAudio.set(userId, volume);
    JsonMap settings = _settings.copy();
    settings.insert(u"participant_audio"_s, _participantAudio.toJson());
    _settings = settings;
    QPointer<P2PCallEngine> self(this);
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->volume(userId, volume);
        if (!self)
            co_return;
    }
    if (const PeerPtr peer = _peers.value(userId))
        co_await applyVolume(peer);
}

QCoro::Task<> P2PCallEngine::streamVolume(QString userId, double volume)
{
    // Follows the same path as volume; volumePass hands both of the user's values to
    // voiceTrackVolume.
    _participantAudio.setStream(userId, volume);
    JsonMap settings = _settings.copy();
    settings.insert(u"participant_audio"_s, _participantAudio.toJson());
    _settings = settings;
    QPointer<P2PCallEngine> self(this);
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->streamVolume(userId, volume);
        if (!self)
            co_return;
    }
    if (const PeerPtr peer = _peers.value(userId))
        co_await applyVolume(peer);
}

// Folds calls together through volumeDirty. If a second and a third call arrive while the first
// one's pass waits, they set the flag and wait for the same job, which then runs one more pass for
// both.
QCoro::Task<> P2PCallEngine::applyVolume(PeerPtr peer)
{
    peer->volumeDirty = true;
    if (!peer->volumeApply) {
        // The job can run to its end inside this call and reset volumeApply itself. Storing it
        // after that would make later calls wait on a finished job and never apply their volume.
        Completion<void> job = plimor::share(volumeJob(peer));
        // A job that had nothing to wait for is over already.
        if (!job.isDone())
            peer->volumeApply = job;
        co_await job;
        co_return;
    }
    Completion<void> running = *peer->volumeApply;
    co_await running;
}

QCoro::Task<> P2PCallEngine::volumeJob(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the pass, not after it, so a change that arrives during the pass
            // leads to another round.
            peer->volumeDirty = false;
            co_await volumePass(peer);
        } while (peer->volumeDirty && self && !_inactive && isCurrent(peer));
    } catch (...) {
        failure = std::current_exception();
    }
    // Done on failure as well, so the next applyVolume starts a new job.
    peer->volumeApply.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> P2PCallEngine::volumePass(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    // Forgets tracks that are gone; if the same id comes back, its volume is set again instead of
    // being taken as applied.
    peer->appliedVolumes.removeIf([&](const auto &entry) { return !peer->audioTracks.contains(entry.key()); });
    // A track is the same while its id still names it in the same stream.
    const QHash<QString, QString> tracks = peer->audioTracks;
    const auto stillThere = [&](const QString &track, const QString &stream) {
        const auto found = peer->audioTracks.constFind(track);
        return found != peer->audioTracks.cend() && *found == stream;
    };
    WebRtcBinding binding = _binding;
    for (auto entry = tracks.cbegin(); entry != tracks.cend(); ++entry) {
        if (!self || _inactive || !isCurrent(peer))
            co_return;
        const QString track = entry.key();
        if (!stillThere(track, entry.value()))
            continue;
        const bool screenAudio = string(peer->mediaSources[track]) == u"screen_audio";
        const std::optional<QString> screen = remoteScreenId(peer->userId);
        // Silence wins over the user's volumes, which stay stored for later. A track is silent
        // while the user is deafened, until the peer's sources are known, when the peer's
        // microphone list exists without naming it, or when it is screen audio whose screen isn't
        // watched.
        const bool silent = _deafened || !peer->sourcesKnown ||
                            (peer->microphoneTracks && !screenAudio && !peer->microphoneTracks->contains(track)) ||
                            (screenAudio && (!screen || !_watchedScreens.contains(*screen)));
        const double volume =
            voiceTrackVolume(silent, screenAudio, callSettingNumber(_settings[u"app_volume"], 1.0),
                             _participantAudio.volume(peer->userId), _participantAudio.streamVolume(peer->userId));
        const auto applied = peer->appliedVolumes.constFind(track);
        if (applied != peer->appliedVolumes.cend() && *applied == volume)
            continue;
        co_await binding.setVolume(track, volume, peer->connection);
        if (!self || _inactive || !isCurrent(peer) || !stillThere(track, entry.value()))
            co_return;
        // Recorded only after setVolume succeeded, so a volume that failed is tried again by the
        // next pass.
        peer->appliedVolumes.insert(track, volume);
    }
}

std::optional<QString> P2PCallEngine::remoteScreenId(const QString &userId) const
{
    const PeerPtr peer = _peers.value(userId);
    if (!peer)
        return std::nullopt;
    // The first match in list order wins: with v1 announced as "camera" and v2 as "screen", the
    // result is v2.
    for (const auto &[trackId, streamId] : peer->videoStreams)
        if (string(peer->mediaSources[trackId]) == u"screen")
            return trackId;
    return std::nullopt;
}

} // namespace plimor
