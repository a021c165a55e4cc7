#pragma once

#include <QString>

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

class PlimorNoiseProcessor;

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

private:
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
    // description ("pulsesrc", "audiotestsrc is-live=true"); a lease on a
    // running capture keeps the source it started with.
    std::shared_ptr<void> acquireCapture(const QString &sourceDescription, QString *error);
    bool isCapturing() const;

    // A sender: buffers go to its source element while the track's flag is
    // set, and silence while it is not. The returned id removes it.
    quint64 addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled);
    void removeSender(quint64 id);

    // Capture buffers that went through the chain, for tests and statistics.
    quint64 processedBuffers() const { return _processedBuffers.load(); }

    void processCaptureBuffer(float *samples, std::size_t frames, int channels) noexcept;
    void deliverToSenders(void *buffer);

private:
    AudioManager();
    void stopCapture();

    AudioProcessingAdapter _captureAdapter;
    std::unique_ptr<PlimorNoiseProcessor> _ownNoiseProcessor;
    std::atomic<CaptureProcessor *> _noiseProcessor{nullptr};
    std::atomic<quint64> _processedBuffers{0};

    std::mutex _sendersLock;
    struct Sender {
        quint64 id;
        GstAppSrc *source;
        std::shared_ptr<std::atomic<bool>> enabled;
    };
    std::vector<Sender> _senders;
    quint64 _nextSender = 1;

    std::mutex _captureLock;
    GstElement *_pipeline = nullptr;
    std::weak_ptr<void> _lease;
};

} // namespace plimor
