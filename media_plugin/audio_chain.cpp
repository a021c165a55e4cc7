#include "media_plugin/audio_chain.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/noise_processor.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace plimor {

// The capture thread must never wait for the main thread.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<CaptureProcessor *>::is_always_lock_free);

namespace {

// Full scale of the chain's float samples; the top is one step short of 1
// as it is for 16-bit audio (32767 / 32768).
constexpr float fullScaleLow = -1.0f;
constexpr float fullScaleHigh = 32767.0f / 32768.0f;

GstPadProbeReturn processProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *manager = static_cast<AudioManager *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    if (!gst_buffer_is_writable(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_PAD_PROBE_OK;
    // The caps fix mono float at 48 kHz, so the size alone gives the frames.
    manager->processCaptureBuffer(reinterpret_cast<float *>(map.data), map.size / sizeof(float), 1);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

GstFlowReturn deliverSample(GstAppSink *sink, gpointer data)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    static_cast<AudioManager *>(data)->deliverToSenders(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

bool AudioProcessingAdapter::configureMicrophoneGain(double gain, const QString &owner)
{
    if (owner.isEmpty() || !std::isfinite(gain) || gain < 0.0 || gain > 2.0)
        return false;
    _owner = owner;
    _gain.store(float(gain == 0.0 ? 0.0 : gain), std::memory_order_relaxed);
    _active.store(true, std::memory_order_release);
    return true;
}

void AudioProcessingAdapter::resetMicrophoneGainForOwner(const QString &owner)
{
    if (!_owner || *_owner != owner)
        return;
    _owner.reset();
    _active.store(false, std::memory_order_release);
    _gain.store(1.0f, std::memory_order_relaxed);
}

void AudioProcessingAdapter::process(float *samples, std::size_t count) const noexcept
{
    if (!_active.load(std::memory_order_acquire))
        return;
    const float gain = _gain.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        samples[i] = std::isfinite(sample) ? std::clamp(sample * gain, fullScaleLow, fullScaleHigh) : 0.0f;
    }
}

AudioManager::AudioManager() : _ownNoiseProcessor(std::make_unique<PlimorNoiseProcessor>())
{
    _noiseProcessor.store(_ownNoiseProcessor.get());
}

AudioManager &AudioManager::sharedInstance()
{
    static AudioManager *instance = new AudioManager();
    return *instance;
}

void AudioManager::processCaptureBuffer(float *samples, std::size_t frames, int channels) noexcept
{
    if (CaptureProcessor *noise = _noiseProcessor.load())
        noise->process(samples, frames / std::size_t(channels), channels);
    _captureAdapter.process(samples, frames);
    _processedBuffers.fetch_add(1, std::memory_order_relaxed);
}

void AudioManager::deliverToSenders(void *data)
{
    auto *buffer = static_cast<GstBuffer *>(data);
    std::lock_guard guard(_sendersLock);
    for (const Sender &sender : _senders) {
        // Each connection stamps the audio with its own clock.
        GstBuffer *copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        if (!sender.enabled->load()) {
            GstMapInfo map;
            copy = gst_buffer_make_writable(copy);
            GstBuffer *silent = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(copy), nullptr);
            if (gst_buffer_map(silent, &map, GST_MAP_WRITE)) {
                std::memset(map.data, 0, map.size);
                gst_buffer_unmap(silent, &map);
            }
            gst_buffer_unref(copy);
            copy = silent;
        }
        gst_app_src_push_buffer(sender.source, copy);
    }
}

quint64 AudioManager::addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled)
{
    std::lock_guard guard(_sendersLock);
    gst_object_ref(source);
    const quint64 id = _nextSender++;
    _senders.push_back(Sender{id, source, std::move(enabled)});
    return id;
}

void AudioManager::removeSender(quint64 id)
{
    GstAppSrc *removed = nullptr;
    {
        std::lock_guard guard(_sendersLock);
        for (auto it = _senders.begin(); it != _senders.end(); ++it)
            if (it->id == id) {
                removed = it->source;
                _senders.erase(it);
                break;
            }
    }
    if (removed)
        gst_object_unref(removed);
}

std::shared_ptr<void> AudioManager::acquireCapture(const QString &sourceDescription, QString *error)
{
    std::lock_guard guard(_captureLock);
    if (auto lease = _lease.lock())
        return lease;
    ensureGStreamer();
    const QString description =
        sourceDescription +
        QStringLiteral(
            " ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved"
            " ! audiobuffersplit name=split output-buffer-duration=1/100"
            " ! queue max-size-buffers=20 max-size-time=0 max-size-bytes=0 leaky=downstream"
            " ! appsink name=out sync=false max-buffers=20 drop=true");
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    if (!pipeline || parseError) {
        if (error)
            *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("capture pipeline");
        if (parseError)
            g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    GstElement *split = gst_bin_get_by_name(GST_BIN(pipeline), "split");
    GstPad *splitOut = gst_element_get_static_pad(split, "src");
    gst_pad_add_probe(splitOut, GST_PAD_PROBE_TYPE_BUFFER, processProbe, this, nullptr);
    gst_object_unref(splitOut);
    gst_object_unref(split);
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = deliverSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    gst_object_unref(out);
    // The caps above fix the format the capture thread will see.
    CaptureProcessor *noise = _noiseProcessor.load();
    if (noise)
        noise->initialize(48000, 1);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("the audio source did not start");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (noise)
            noise->release();
        return nullptr;
    }
    _pipeline = pipeline;
    std::shared_ptr<void> lease(this, [](void *self) { static_cast<AudioManager *>(self)->stopCapture(); });
    _lease = lease;
    return lease;
}

bool AudioManager::isCapturing() const
{
    return !_lease.expired();
}

void AudioManager::stopCapture()
{
    GstElement *pipeline = nullptr;
    {
        std::lock_guard guard(_captureLock);
        pipeline = std::exchange(_pipeline, nullptr);
    }
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (CaptureProcessor *noise = _noiseProcessor.load())
            noise->release();
    }
}

} // namespace plimor
