#pragma once

#include <QString>
#include <QVariant>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstAppSrc GstAppSrc;
typedef struct _GstElement GstElement;

namespace plimor {

class AudioLevelMeter;
class PlimorNoiseProcessor;

// The capture's own voice processing (echo cancellation, noise suppression,
// gain control), as a track's audio constraints ask for it. Each is on
// unless the constraints turn it off.
struct VoiceProcessing {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;

    // Reads "echoCancellation", "noiseSuppression" and "autoGainControl"
    // (booleans or {"exact"/"ideal": bool}), and the older engine's
    // "googEchoCancellation", "googNoiseSuppression" and
    // "googAutoGainControl" in "mandatory" or in the "optional" list.
    static VoiceProcessing fromConstraints(const QVariant &audio);
    bool operator==(const VoiceProcessing &) const = default;
};

// Why a capture that asked for echo cancellation goes without it, for the
// voice settings to say.
enum class EchoCancellationLapse {
    none,
    // This machine has no canceller, or the far ends' mix would not start.
    unavailable,
    // A far end plays through a speaker later than its audio can be held
    // for the canceller.
    slowSpeaker,
};

// The microphone mute modes the channel names; the mode is kept and
// reported, and every mode silences at the gain stage.
enum class MicrophoneMuteMode { voiceProcessing = 0, restartEngine = 1, inputMixer = 2 };

// A stage of the capture chain that changes microphone audio in place:
// interleaved float samples in ±1 at 48 kHz, 10 ms per call. It runs on the
// real-time capture thread, so it must not lock or allocate.
class CaptureProcessor {
public:
    virtual ~CaptureProcessor() = default;
    // The capture starts with this format, and stops.
    virtual void initialize(int sampleRate, int channels) noexcept
    {
        static_cast<void>(sampleRate);
        static_cast<void>(channels);
    }
    virtual void release() noexcept {}
    virtual void process(float *samples, std::size_t frames, int channels) noexcept = 0;
};

// The stage after the noise processor: the user's microphone gain. One gain
// per process, owned by the microphone track that set it. The capture
// thread reads only atomics; the owner is kept on the main thread.
class AudioProcessingAdapter {
public:
    // A finite gain from 0 to 2 (negative zero counts as 0) for a non-empty
    // owner; anything else is refused and the current gain stays.
    bool configureMicrophoneGain(double gain, const QString &owner);
    void resetMicrophoneGainForOwner(const QString &owner);

    float microphoneGain() const { return _gain.load(std::memory_order_relaxed); }
    std::optional<QString> microphoneOwner() const { return _owner; }

    // Capture thread. While an owner is set every sample is multiplied and
    // limited to full scale, and a sample that is not a number becomes
    // silence; without one the samples stay exactly as they came.
    void process(float *samples, std::size_t count) const noexcept;

    // The microphone mute: silence from here on, whatever the gain.
    void setMuted(bool muted) { _muted.store(muted, std::memory_order_release); }
    bool muted() const { return _muted.load(std::memory_order_acquire); }

private:
    std::atomic<bool> _muted{false};
    std::atomic<float> _gain{1.0f};
    std::atomic<bool> _active{false};
    std::optional<QString> _owner;
};

// The process-wide capture chain: the microphone (or a generated source in
// tests), format conversion to 48 kHz float in 10 ms buffers, the noise
// processor's slot, the gain stage, and a fan-out to every sender. The
// fan-out runs behind a queue on its own thread, so the capture thread
// itself never waits for a sender.
class AudioManager {
public:
    static AudioManager &sharedInstance();

    AudioProcessingAdapter &capturePostProcessingAdapter() { return _captureAdapter; }
    // The process's noise processor, in the chain from the start.
    PlimorNoiseProcessor &noiseProcessor() { return *_ownNoiseProcessor; }
    // What runs in the noise processor's place; tests put their own stage
    // there. A stage set while the capture runs misses its initialise call.
    void setNoiseProcessor(CaptureProcessor *processor) { _noiseProcessor.store(processor); }

    // The capture runs while any lease lives. The source is a GStreamer bin
    // description ("pulsesrc", "audiotestsrc is-live=true") used while no
    // microphone is chosen; a lease on a running capture keeps its source.
    // There is one voice processing for every holder: a lease asked with
    // other processing rebuilds the running capture with it (leases and
    // senders stay), and is refused when that capture will not start. A
    // lease asked without any takes what runs (the defaults for a new one).
    std::shared_ptr<void> acquireCapture(const QString &sourceDescription, QString *error,
                                         const std::optional<VoiceProcessing> &processing = std::nullopt);
    bool isCapturing() const;
    // The processing every holder gets from now on; a running capture is
    // rebuilt with it. A capture that will not start with it is refused and
    // goes back to what it was.
    bool setVoiceProcessing(const VoiceProcessing &processing, QString *error);
    // What the running capture's canceller applies, read from the element:
    // all off while it is bypassed, missing or not running.
    VoiceProcessing appliedProcessing() const;
    // Leases are held, but the capture did not start again after a change
    // that failed: the holders hear nothing until they go.
    bool isCaptureLost() const;

    // The chosen microphone (the sound server's name for it), or none for
    // the server's default. A running capture moves at once; leases and
    // senders stay. A device that will not open is refused and the current
    // one stays. A chosen device that has gone gives way to the default.
    bool selectInputDevice(const std::optional<QString> &device, QString *error);
    std::optional<QString> inputDevice() const;

    // Voice processing left out of the chain; a running capture is rebuilt
    // without (or with) it at once. A capture that will not start so is
    // refused and goes back to what it was.
    bool setVoiceProcessingBypassed(bool bypassed, QString *error = nullptr);
    bool isVoiceProcessingBypassed() const { return _bypassed.load(); }
    // Whether this machine can process voice at all.
    static bool voiceProcessingAvailable();

    // Whether the running capture cancels echo in fact: it asked for it, its
    // canceller runs, and the far ends reach the canceller in time. A
    // track's "echoCancellation" setting is this, not what was asked for.
    bool cancellingEcho() const;
    // Why the running capture goes without the echo cancellation it asked
    // for; none while echo is cancelled, or when nothing asked for it.
    EchoCancellationLapse echoCancellationLapse() const;

    MicrophoneMuteMode microphoneMuteMode() const { return _muteMode.load(); }
    void setMicrophoneMuteMode(MicrophoneMuteMode mode) { _muteMode.store(mode); }

    // Recording without a track: the plugin holds a lease of its own.
    bool startLocalRecording(const QString &sourceDescription, QString *error);
    void stopLocalRecording();
    bool isRecording() const;

    // An element of the running capture by name, referenced (tests reach
    // their generated sources through this), or none.
    GstElement *captureElement(const char *name) const;

    // A sender: buffers go to its source element while the track's flag is
    // set, and silence while it is not; the meter, when given, measures
    // what the sender gets. The returned id removes it.
    quint64 addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled,
                      std::shared_ptr<AudioLevelMeter> level = {});
    void removeSender(quint64 id);

    // A listener of what the senders get, before any track's mute: mono
    // float samples at 48 kHz, called on the fan-out thread, which it must
    // not hold up. The returned id removes it; once removed it is not
    // called again.
    using CaptureTap = std::function<void(const float *samples, std::size_t frames)>;
    quint64 addTap(CaptureTap tap);
    void removeTap(quint64 id);

    // Capture buffers that went through the chain, for tests and statistics.
    quint64 processedBuffers() const { return _processedBuffers.load(); }

    void processCaptureBuffer(float *samples, std::size_t frames, int channels) noexcept;
    void deliverToSenders(void *buffer);

private:
    AudioManager();
    void stopCapture();
    GstElement *buildCapture(QString *error);
    void stopPipeline(GstElement *pipeline);
    bool rebuildCapture(QString *error);
    // Rebuilds a running capture after `change`; when it will not start,
    // `undo` and the capture as it was.
    bool changeCapture(const std::function<void()> &change, const std::function<void()> &undo, QString *error);
    // Under the capture lock: the running capture takes the processing, or
    // keeps what it had.
    bool changeProcessing(const VoiceProcessing &processing, QString *error);

    AudioProcessingAdapter _captureAdapter;
    std::unique_ptr<PlimorNoiseProcessor> _ownNoiseProcessor;
    std::atomic<CaptureProcessor *> _noiseProcessor{nullptr};
    std::atomic<quint64> _processedBuffers{0};

    std::mutex _sendersLock;
    struct Sender {
        quint64 id;
        GstAppSrc *source;
        std::shared_ptr<std::atomic<bool>> enabled;
        std::shared_ptr<AudioLevelMeter> level;
    };
    std::vector<Sender> _senders;
    std::vector<std::pair<quint64, CaptureTap>> _taps;
    quint64 _nextSender = 1;

    mutable std::mutex _captureLock;
    GstElement *_pipeline = nullptr;
    std::weak_ptr<void> _lease;
    // What the running capture was built from.
    QString _sourceDescription;
    VoiceProcessing _processing;
    bool _cancellingEcho = false;
    std::optional<QString> _inputDevice;
    std::atomic<bool> _bypassed{false};
    std::atomic<MicrophoneMuteMode> _muteMode{MicrophoneMuteMode::voiceProcessing};
    std::shared_ptr<void> _recording;
};

} // namespace plimor
