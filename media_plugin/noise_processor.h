#pragma once

#include "media_plugin/audio_chain.h"
#include "media_plugin/noise/plimor_noise.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

typedef struct _GstElement GstElement;

namespace plimor {

// The status of the noise processor, keys in the order the library reads
// them. The channel's map type keeps no order, so the channel reply is
// `toVariantMap()` of it.
struct NoiseStatus {
    QList<std::pair<QString, QVariant>> entries;

    QStringList keys() const;
    QVariant value(const QString &key) const;
    QVariantMap toVariantMap() const;
};

// One capture's engine and the values the capture thread and the main
// thread share. Every field after the engine is an atomic written by one
// side and read by the other; the engine's own configuration word and reset
// flag carry the configuration across.
class PlimorNoiseCapture {
public:
    static constexpr uint32_t frameSamples = 480;
    static constexpr uint32_t processingRate = 48000;

    PlimorNoiseCapture();
    ~PlimorNoiseCapture();
    PlimorNoiseCapture(const PlimorNoiseCapture &) = delete;
    PlimorNoiseCapture &operator=(const PlimorNoiseCapture &) = delete;

    // A mode name ("off", "standard", "strong", "automatic", "isolation")
    // to its number, by exact comparison; anything else is standard.
    static int Mode(const QVariant &name);
    static QString modeName(int mode);

    // "mode", "gateThresholdDb", "gateEnabled", "automaticGate".
    void configure(const QVariantMap &settings);
    NoiseStatus status() const;
    void reset();

    // Capture thread: lock-free, allocation-free, never waits.
    void initialize(uint32_t sampleRate, uint32_t channels) noexcept;
    void release() noexcept;
    // One interleaved buffer of samples in ±1, changed in place when it has
    // a format the engine takes and a denoising mode is chosen.
    void process(float *samples, uint32_t frames, uint32_t channels, uint32_t bands) noexcept;

    PlimorNoiseState *engine() const { return _state; }
    int mode() const { return _mode.load(std::memory_order_relaxed); }

private:
    PlimorNoiseState *_state = nullptr;
    std::atomic<int> _mode{PLIMOR_NOISE_STANDARD};
    std::atomic<uint32_t> _rate{0};
    std::atomic<uint32_t> _channels{1};
    std::atomic<uint32_t> _initializedRate{0};
    std::atomic<uint32_t> _observedFrames{0};
    std::atomic<uint32_t> _bands{0};
    std::atomic<bool> _active{false};
    std::atomic<bool> _formatSupported{true};
    std::atomic<uint32_t> _frameCount{0};
    std::atomic<uint32_t> _processingUs{0};
    std::array<float, frameSamples> _mono{};
};

// Why a preview did not play.
struct PreviewError {
    QString domain;
    int code = 0;
    QString description;
};

// The noise processor of the capture chain, one per process (the audio
// manager's): it holds the live capture's mode and gate, answers the
// status, processes offline previews of recorded microphone audio and plays
// a processed preview through the default output. Everything but
// `process` and the initialise and release calls runs on the main thread.
class PlimorNoiseProcessor : public QObject, public CaptureProcessor {
    Q_OBJECT
public:
    explicit PlimorNoiseProcessor(QObject *parent = nullptr);
    ~PlimorNoiseProcessor() override;

    NoiseStatus configure(const QVariantMap &settings);
    NoiseStatus status() const { return _capture.status(); }
    // A new microphone capture starts from clean engine state.
    void resetCapture() { _capture.reset(); }

    // 16-bit little-endian mono PCM at 48 kHz, at most 3 s, processed with a
    // private engine configured from `settings`; the live capture is not
    // touched. Nothing for input outside those limits or without an engine.
    static std::optional<QByteArray> preview(const QByteArray &pcm, const QVariantMap &settings);

    // Plays a WAV file of at most 3 s of 48 kHz mono 16-bit PCM, stopping
    // any preview that plays. Playback goes on after the call returns.
    bool playPreview(const QByteArray &wav, PreviewError *error);
    void stopPreview();
    bool isPlayingPreview() const { return _previewPipeline != nullptr; }
    // The GStreamer bin description previews play into.
    void setPreviewSink(const QString &description) { _previewSink = description; }

    void initialize(int sampleRate, int channels) noexcept override;
    void release() noexcept override;
    void process(float *samples, std::size_t frames, int channels) noexcept override;

    PlimorNoiseCapture &capture() { return _capture; }

private:
    void previewEnded(quint64 generation);

    PlimorNoiseCapture _capture;
    GstElement *_previewPipeline = nullptr;
    quint64 _previewGeneration = 0;
    QString _previewSink = QStringLiteral("autoaudiosink");
};

} // namespace plimor
