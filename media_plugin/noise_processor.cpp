/*
 * Fits the frame engine to a live capture chain, and offers an offline preview of a recorded clip
 * and its playback. PlimorNoiseCapture wraps one mono engine: its process averages interleaved
 * channels, runs the engine and copies the result back, publishing format, counts and timing
 * through relaxed atomics that status() reads from another thread. PlimorNoiseProcessor forwards
 * the live calls, but runs each preview through a temporary capture, so the live filters are not
 * disturbed. Playback uses a GStreamer pipeline, and a generation number ties each end-of-playback
 * notice to its pipeline, so that a late notice cannot stop a newer preview.
 */
#include "media_plugin/noise_processor.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/method_arguments.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace plimor {

// The capture thread shares these with the main thread and must never wait.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// The index is the engine's mode number, so the order must follow the PLIMOR_NOISE_ enum and
// modeCount its length.
const char *const modeNames[] = {"off", "standard", "strong", "automatic", "isolation"};
constexpr int modeCount = 5;

constexpr double defaultThresholdDb = -50.0;
// 3 s of 48 kHz mono 16-bit samples, and that behind a 44-byte WAV header.
constexpr qsizetype maxPreviewBytes = 288000;
constexpr qsizetype wavHeaderBytes = 44;
// Upper limit on how long playPreview blocks its caller while waiting for the preroll.
constexpr int previewPrerollSeconds = 2;

const QString previewErrorDomain = QStringLiteral("PlimorNoisePreview");

// A 10 ms buffer splits into bands 16 kHz wide of 160 frames each, the way
// a band-splitting audio-processing module hands them over; a buffer of any
// other length does not split and is one band.
uint32_t bandsOf(uint32_t frames)
{
    // 480 frames give 3 bands, the one combination PlimorNoiseCapture::process accepts; 441 frames
    // give 1.
    return frames == 160 || frames == 320 || frames == 480 ? frames / 160 : 1;
}

// A bool is turned away by its type, so a flag sent as a threshold falls back to the default
// instead of converting to 0 or 1.
bool isNumber(const QVariant &value)
{
    return isChannelNumber(value) && value.typeId() != QMetaType::Bool;
}

} // namespace

// Keys come in the order the entries were added, which toVariantMap loses because a QVariantMap
// sorts by key.
QStringList NoiseStatus::keys() const
{
    QStringList result;
    for (const auto &entry : entries)
        result.append(entry.first);
    return result;
}

// The first match wins; an unknown key gives an invalid QVariant.
QVariant NoiseStatus::value(const QString &key) const
{
    for (const auto &entry : entries)
        if (entry.first == key)
            return entry.second;
    return {};
}

QVariantMap NoiseStatus::toVariantMap() const
{
    QVariantMap result;
    for (const auto &entry : entries)
        result.insert(entry.first, entry.second);
    return result;
}

// One channel is enough whatever the capture format, since process downmixes first. A failed
// creation is not fatal: the engine calls accept null, and process then leaves the samples alone.
PlimorNoiseCapture::PlimorNoiseCapture() : _state(plimor_noise_create(1))
{
    if (!_state)
        qCWarning(mediaLog) << "the noise engine could not be created; microphone audio passes unprocessed";
}

PlimorNoiseCapture::~PlimorNoiseCapture()
{
    plimor_noise_destroy(_state);
}

// Names must match exactly, case included. Anything else, a non-string too, means standard, which
// passes audio through.
int PlimorNoiseCapture::Mode(const QVariant &name)
{
    if (name.typeId() != QMetaType::QString)
        return PLIMOR_NOISE_STANDARD;
    const QString text = name.toString();
    for (int mode = 0; mode < modeCount; ++mode)
        if (text == QLatin1String(modeNames[mode]))
            return mode;
    return PLIMOR_NOISE_STANDARD;
}

QString PlimorNoiseCapture::modeName(int mode)
{
    return s(modeNames[mode >= 0 && mode < modeCount ? mode : PLIMOR_NOISE_STANDARD]);
}

// Missing, non-numeric or non-finite thresholds become -50 dB. The finite check has to precede the
// clamp, which lets NaN through.
void PlimorNoiseCapture::configure(const QVariantMap &settings)
{
    const int mode = Mode(settings.value(s("mode")));
    const QVariant thresholdValue = settings.value(s("gateThresholdDb"));
    double threshold = isNumber(thresholdValue) ? thresholdValue.toDouble() : defaultThresholdDb;
    if (!std::isfinite(threshold))
        threshold = defaultThresholdDb;
    threshold = std::clamp(threshold, -70.0, -20.0);
    // The capture thread may see this store before the engine's new configuration. The engine then
    // still goes by its own word, so at worst a frame is handled under the old settings.
    _mode.store(mode, std::memory_order_relaxed);
    // automaticGate counts in automatic mode only. Isolation needs neither flag, as the engine
    // gates that mode regardless.
    const bool gate =
        channelTruth(settings.value(s("gateEnabled"))).value_or(false) ||
        (channelTruth(settings.value(s("automaticGate"))).value_or(false) && mode == PLIMOR_NOISE_AUTOMATIC);
    // -20 dB is the strictest gate (0), -70 dB the most lenient (1).
    const float sensitivity = float((-20.0 - threshold) / 50.0);
    // The default of -50 dB gives a sensitivity of 0.6, for which the engine opens its gate at a
    // voice probability of 0.35.
    plimor_noise_configure(_state, unsigned(mode), gate ? 1 : 0, sensitivity);
}

NoiseStatus PlimorNoiseCapture::status() const
{
    const int mode = _mode.load(std::memory_order_relaxed);
    const bool formatSupported = _formatSupported.load(std::memory_order_relaxed);
    const bool denoising = mode >= PLIMOR_NOISE_STRONG && mode < modeCount;
    const QString requested = modeName(mode);
    // Worked out from the requested mode rather than taken from the engine's statistics, so it
    // follows configure even when no frames arrive. A denoising mode that cannot run is reported
    // as standard, because its audio passes untouched.
    const QString effective = !denoising || (_state && formatSupported) ? requested : modeName(PLIMOR_NOISE_STANDARD);
    PlimorNoiseStats stats{};
    if (_state)
        plimor_noise_get_stats(_state, &stats);
    QString reason;
    // A missing engine outranks an unsupported format, since no change of format would help; the
    // reason stays empty when neither applies.
    if (!_state)
        reason = s("rnnoise_initialization_failed");
    else if (!formatSupported)
        reason = s("capture_format_unsupported");
    const auto count = [](const std::atomic<uint32_t> &value) {
        return QVariant::fromValue(qint64(value.load(std::memory_order_relaxed)));
    };
    NoiseStatus status;
    // The fixed delay of 10 ms is the engine's one frame: 480 samples at 48 kHz.
    status.entries = {
        {s("available"), _state != nullptr},
        {s("nativeSupported"), true},
        {s("previewSupported"), true},
        {s("previewPlaybackSupported"), true},
        {s("requestedMode"), requested},
        {s("effectiveMode"), effective},
        {s("engine"), s("rnnoise")},
        {s("captureActive"), _active.load(std::memory_order_relaxed)},
        {s("channels"), count(_channels)},
        {s("frameSamples"), count(_observedFrames)},
        {s("bands"), count(_bands)},
        {s("initializedRateHz"), count(_initializedRate)},
        {s("sampleRateHz"), count(_rate)},
        {s("frameCount"), count(_frameCount)},
        {s("voiceProbability"), _state ? double(plimor_noise_voice_probability(_state)) : 0.0},
        {s("noiseDbfs"), _state ? double(stats.noise_dbfs) : 0.0},
        {s("processingMs"), double(_processingUs.load(std::memory_order_relaxed)) / 1000.0},
        {s("algorithmicDelayMs"), 10},
        {s("reason"), reason},
    };
    return status;
}

void PlimorNoiseCapture::reset()
{
    plimor_noise_reset(_state);
}

// _initializedRate is what process later checks; _rate is only reported and gets overwritten with
// the rate seen in each buffer. The engine reset takes effect on the next processed frame.
void PlimorNoiseCapture::initialize(uint32_t sampleRate, uint32_t channels) noexcept
{
    _rate.store(sampleRate, std::memory_order_relaxed);
    _initializedRate.store(sampleRate, std::memory_order_relaxed);
    _channels.store(channels, std::memory_order_relaxed);
    _active.store(true, std::memory_order_relaxed);
    plimor_noise_reset(_state);
}

// The reset keeps the tail of this session out of the next one.
void PlimorNoiseCapture::release() noexcept
{
    _active.store(false, std::memory_order_relaxed);
    plimor_noise_reset(_state);
}

// Samples are interleaved and changed in place; frames counts samples per channel. On any early
// return the audio stays as it was.
void PlimorNoiseCapture::process(float *samples, uint32_t frames, uint32_t channels, uint32_t bands) noexcept
{
    _bands.store(bands, std::memory_order_relaxed);
    _observedFrames.store(frames, std::memory_order_relaxed);
    // Takes the buffer as 10 ms long: 480 frames read as 48000 Hz, 441 as 44100. These stores
    // precede the checks so that status() also shows a format that was refused.
    _rate.store(frames * 100, std::memory_order_relaxed);
    if (!samples || !_state || (channels != 1 && channels != 2) || bands != 3 || frames != frameSamples) {
        _formatSupported.store(false, std::memory_order_relaxed);
        return;
    }
    // The buffer length alone does not settle the rate, so the one announced through initialize
    // has to be 48 kHz as well.
    const bool supported = _initializedRate.load(std::memory_order_relaxed) == processingRate;
    _formatSupported.store(supported, std::memory_order_relaxed);
    // The engine is not called at all in pass-through modes; plimor_noise_configure requests the
    // reset when a denoising mode comes back.
    if (!supported || _mode.load(std::memory_order_relaxed) < PLIMOR_NOISE_STRONG)
        return;

    const auto started = std::chrono::steady_clock::now();
    // The chain's samples are already in ±1, the engine's scale, so the
    // downmix only averages the channels.
    const float share = 1.0f / float(channels);
    for (uint32_t i = 0; i < frameSamples; ++i) {
        float sum = 0.0f;
        for (uint32_t channel = 0; channel < channels; ++channel)
            sum += samples[i * channels + channel];
        _mono[i] = sum * share;
    }
    float *mono[] = {_mono.data()};
    // Any result but 1 leaves the samples untouched and the frame uncounted. 0 can occur while the
    // engine still holds an older pass-through configuration.
    if (plimor_noise_process(_state, mono, 1, frameSamples, processingRate) == 1) {
        for (uint32_t i = 0; i < frameSamples; ++i)
            for (uint32_t channel = 0; channel < channels; ++channel)
                samples[i * channels + channel] = _mono[i];
        _frameCount.fetch_add(1, std::memory_order_relaxed);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // Covers downmix, engine and copying back for the latest frame, not an average.
    _processingUs.store(uint32_t(elapsed.count()), std::memory_order_relaxed);
}

PlimorNoiseProcessor::PlimorNoiseProcessor(QObject *parent) : QObject(parent) {}

PlimorNoiseProcessor::~PlimorNoiseProcessor()
{
    // Removes the bus handler, whose callback holds a plain pointer to this object.
    stopPreview();
}

NoiseStatus PlimorNoiseProcessor::configure(const QVariantMap &settings)
{
    _capture.configure(settings);
    return _capture.status();
}

void PlimorNoiseProcessor::initialize(int sampleRate, int channels) noexcept
{
    // Negative values become 0 before the unsigned conversion, which would otherwise make them
    // huge.
    _capture.initialize(uint32_t(std::max(sampleRate, 0)), uint32_t(std::max(channels, 0)));
}

void PlimorNoiseProcessor::release() noexcept
{
    _capture.release();
}

void PlimorNoiseProcessor::process(float *samples, std::size_t frames, int channels) noexcept
{
    // Capped rather than cut to 32 bits: 2^32 + 480 frames would otherwise wrap to 480 and look
    // like a valid buffer.
    const auto frameCount = uint32_t(std::min<std::size_t>(frames, UINT32_MAX));
    _capture.process(samples, frameCount, uint32_t(std::max(channels, 0)), bandsOf(frameCount));
}

// Takes raw 16-bit little-endian mono samples and returns as many. Empty, odd-sized or over-long
// input and a failed engine give nullopt; pass-through modes return the input as it is.
std::optional<QByteArray> PlimorNoiseProcessor::preview(const QByteArray &pcm, const QVariantMap &settings)
{
    if (pcm.isEmpty() || pcm.size() > maxPreviewBytes || pcm.size() % 2 != 0)
        return std::nullopt;
    PlimorNoiseCapture capture;
    if (!capture.engine())
        return std::nullopt;
    capture.configure(settings);
    // Without this call the initialized rate would not match and process would refuse each block.
    capture.initialize(PlimorNoiseCapture::processingRate, 1);

    QByteArray output = pcm;
    if (capture.mode() < PLIMOR_NOISE_STRONG)
        return output;

    const auto *input = reinterpret_cast<const uchar *>(pcm.constData());
    // data() detaches the output from the shared array, so writing the result leaves pcm
    // unchanged.
    auto *result = reinterpret_cast<uchar *>(output.data());
    const qsizetype sampleCount = pcm.size() / 2;
    constexpr qsizetype block = PlimorNoiseCapture::frameSamples;
    std::array<float, block> frame{};
    // The engine hands each frame back one frame late; the extra block past
    // the end flushes it, so output sample k belongs to input sample k.
    for (qsizetype start = 0;; start += block) {
        // Positions past the end are filled with silence, which completes the last block and feeds
        // the flushing one.
        for (qsizetype i = 0; i < block; ++i) {
            const qsizetype at = start + i;
            frame[i] =
                at < sampleCount ? float(qint16(quint16(input[2 * at] | (input[2 * at + 1] << 8)))) / 32768.0f : 0.0f;
        }
        capture.process(frame.data(), block, 1, bandsOf(block));
        // The first block returns only the engine's empty delay and is dropped. With 1000 samples
        // the blocks start at 0, 480, 960 and 1440, and the last one delivers samples 960 to 999.
        if (start > 0) {
            for (qsizetype i = 0; i < block; ++i) {
                const qsizetype at = start - block + i;
                if (at >= sampleCount)
                    break;
                const float scaled = std::isfinite(frame[i]) ? frame[i] * 32768.0f : 0.0f;
                // A sample of 1.0 scales to 32768, one more than 16 bits can hold, and is limited
                // to 32767.
                const auto value = qint16(std::lround(std::clamp(scaled, -32768.0f, 32767.0f)));
                result[2 * at] = uchar(quint16(value) & 0xff);
                result[2 * at + 1] = uchar(quint16(value) >> 8);
            }
        }
        if (start >= sampleCount)
            break;
    }
    return output;
}

// Success means that playback has started, not finished. An earlier preview is stopped even when
// the new data is then refused. Only size and the RIFF and WAVE marks are checked here; the
// pipeline judges the rest.
bool PlimorNoiseProcessor::playPreview(const QByteArray &wav, PreviewError *error)
{
    stopPreview();
    if (wav.size() < wavHeaderBytes || wav.size() > wavHeaderBytes + maxPreviewBytes || !wav.startsWith("RIFF") ||
        wav.mid(8, 4) != "WAVE") {
        if (error)
            *error = PreviewError{previewErrorDomain, 1, s("Expected at most 3 seconds of PCM WAV audio")};
        return false;
    }
    // The player's own message takes precedence; the general one is used only if the caller's
    // error has no description yet. stopPreview then releases the pipeline if it was already
    // stored.
    const auto fail = [&](const QString &playerError) {
        if (error) {
            if (!playerError.isEmpty())
                *error = PreviewError{s("GStreamer"), 0, playerError};
            else if (error->description.isEmpty())
                *error = PreviewError{previewErrorDomain, 2, s("Unable to play microphone preview")};
        }
        stopPreview();
        return false;
    };

    ensureGStreamer();
    const QString description =
        QStringLiteral("appsrc name=source caps=audio/x-wav ! wavparse ! audioconvert ! audioresample ! ") +
        _previewSink;
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // The parser can return a pipeline together with an error. It is not stored yet, so
    // stopPreview would miss it and it is released here.
    if (!pipeline || parseError) {
        const QString message = parseError ? QString::fromUtf8(parseError->message) : QString();
        if (parseError)
            g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return fail(message);
    }
    _previewPipeline = pipeline;
    const quint64 generation = ++_previewGeneration;

    // The bus speaks on GStreamer's threads; the end of playback is handled
    // on the main thread, and only for the preview that is still current.
    struct Watch {
        PlimorNoiseProcessor *processor;
        quint64 generation;
    };
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            const auto *watch = static_cast<const Watch *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                // Queued because stopPreview sets the pipeline to NULL, which must not happen on
                // one of its own streaming threads. Qt drops the call if the processor is
                // destroyed first.
                QMetaObject::invokeMethod(
                    watch->processor,
                    [processor = watch->processor, generation = watch->generation] {
                        processor->previewEnded(generation);
                    },
                    Qt::QueuedConnection);
            }
            // Passing the message on keeps it in the bus queue, where a failed preroll looks for
            // the error text.
            return GST_BUS_PASS;
        },
        new Watch{this, generation}, [](gpointer data) { delete static_cast<Watch *>(data); });

    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    // The buffer holds its own copy, so the caller's array need not outlive this call; the push
    // takes over the buffer itself.
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(wav.constData(), gsize(wav.size())));
    // The whole file is queued at once; without this mark the pipeline would wait for more data
    // and never report its end.
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    gst_object_unref(source);

    // Prerolling parses the file, so data the player rejects fails here,
    // with the player's own words, rather than after success was reported.
    bool started = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
                   gst_element_get_state(pipeline, nullptr, nullptr, previewPrerollSeconds * GST_SECOND) !=
                       GST_STATE_CHANGE_FAILURE;
    QString playerError;
    if (!started) {
        if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError *gstError = nullptr;
            gst_message_parse_error(message, &gstError, nullptr);
            if (gstError) {
                playerError = QString::fromUtf8(gstError->message);
                g_error_free(gstError);
            }
            gst_message_unref(message);
        }
    }
    gst_object_unref(bus);
    // A preroll still running after two seconds counts as unfinished, not failed, so playback is
    // attempted anyway.
    if (started)
        started = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (!started)
        return fail(playerError);
    return true;
}

// Can be called with no preview running. The generation advances even then, which makes notices
// already queued for an earlier pipeline stale.
void PlimorNoiseProcessor::stopPreview()
{
    GstElement *pipeline = std::exchange(_previewPipeline, nullptr);
    ++_previewGeneration;
    if (!pipeline)
        return;
    // GStreamer requires an element to reach NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Clearing the handler also runs its destroy function, which frees the Watch.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

void PlimorNoiseProcessor::previewEnded(quint64 generation)
{
    // A notice queued before a stop or a newer preview carries an older number and is ignored.
    if (generation == _previewGeneration)
        stopPreview();
}

} // namespace plimor

#include "moc_noise_processor.cpp"
