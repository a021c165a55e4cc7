/*
 * Applies changed settings to a call that is already running. The new map replaces the stored one
 * first, and the old copy is then compared with it to choose the lightest step that is enough. A
 * relayed call passes the map to the relay engine; otherwise volumes are applied peer by peer, and
 * the microphone is either captured again or has its processing changed in place. Gain comes last,
 * on the capture behind the stream then in use. Another configure can start at any suspension, so
 * a revision counter tells an overtaken run to drop its microphone work.
 */
#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "services/microphone_capture.h"
#include "services/microphone_gain.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool isolatingNoise(const JsonMap &settings)
{
    const Json &mode = settings[u"noise_mode"];
    return mode.isText() && mode.toText() == u"isolation";
}

// Another microphone is captured anew.
bool needsMicrophoneRecapture(const JsonMap &old, const JsonMap &next)
{
    return !(old[u"input_device"] == next[u"input_device"]);
}

// The program has one capture for every microphone track: new processing
// changes it in place, since a second capture beside it could not differ.
bool needsNewProcessing(const JsonMap &old, const JsonMap &next)
{
    for (const char16_t *key : {u"auto_gain_control", u"noise_suppression", u"echo_cancellation"})
        if (!(old[key] == next[key]))
            return true;
    // Compared as derived flags, not raw values: a noise_mode that goes from missing to some text
    // other than "isolation" leaves the second test equal.
    return noiseSuppressionEnabled(old) != noiseSuppressionEnabled(next) || isolatingNoise(old) != isolatingNoise(next);
}

} // namespace

QCoro::Task<> P2PCallEngine::configure(JsonMap options)
{
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const qint64 revision = ++_configureRevision;
    const JsonMap old = _settings;
    _settings = options;
    _participantAudio.load(object(options[u"participant_audio"]));
    // A newer configure compares with the map stored here, not with what
    // the running capture was made from.
    const auto stale = [&] {
        return !self || _inactive || _generation != generation || _configureRevision != revision;
    };

    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->configure(options);
        if (!stale())
            co_await syncMicrophone();
        co_return;
    }

    const bool saverChanged = old[u"stream_data_saver"].isTrue() != options[u"stream_data_saver"].isTrue();
    for (const PeerPtr &peer : orderedPeers()) {
        co_await applyVolume(peer);
        if (!self)
            co_return;
        if (saverChanged) {
            co_await sendScreenDemand(peer);
            if (!self)
                co_return;
        }
    }

    if (!_inactive && _microphoneStream && needsMicrophoneRecapture(old, options)) {
        const LocalMediaStream raw = co_await _binding.getUserAudio(microphoneConstraints(options));
        // The call may have moved to the relay, or newer settings arrived, while the device was
        // opening. This run is then the only holder of the new capture and must stop it.
        if (stale() || mode() == u"sfu") {
            if (self)
                co_await stopQuietly(raw);
            co_return;
        }
        if (!co_await applyMicrophone(raw))
            co_return;
        const LocalMediaStream sent = co_await prepareMicrophone(raw, options);
        if (stale() || mode() == u"sfu") {
            if (self)
                co_await stopQuietly(sent);
            co_return;
        }
        const std::optional<LocalMediaStream> previous = std::exchange(_microphoneStream, sent);
        co_await replaceStream(previous, sent);
        if (!self)
            co_return;
    } else if (!_inactive && _microphoneStream && needsNewProcessing(old, options)) {
        const QVariantMap constraints = microphoneConstraints(options);
        for (const QString &track : _microphoneStream->audioTrackIds) {
            co_await _binding.applyAudioConstraints(track, constraints);
            if (stale())
                co_return;
        }
    }

    // Looked up by the stream held now, which after a recapture is the new one.
    const std::shared_ptr<MicrophoneCapture> capture =
        _microphoneStream ? _microphoneCaptures.value(_microphoneStream->streamId) : nullptr;
    if (capture && !(old[u"microphone_gain"] == options[u"microphone_gain"])) {
        const Json &gain = options[u"microphone_gain"];
        // A gain that is missing or not a number counts as 1.0.
        co_await capture->configure(gain.isNumber() ? gain.toNumber() : 1.0);
    }
}

} // namespace plimor
