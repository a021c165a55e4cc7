/*
 * Runs one shared microphone capture as a GStreamer pipeline and fans its audio out to several
 * senders and taps. The source passes through optional voice processing, becomes mono float at 48
 * kHz in 10 ms buffers, and has noise processing, gain and mute applied in place before an appsink
 * hands it on. The pipeline lives as long as someone holds a lease, and a changed device or
 * setting rebuilds it, going back to the former setting if that fails. One lock guards the
 * pipeline and its settings, another the senders and taps, while the audio threads read gain, mute
 * and noise processor through atomics.
 */
#include "media_plugin/audio_chain.h"

#include "media_plugin/audio_devices.h"
#include "media_plugin/echo_reference.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_meters.h"
#include "media_plugin/method_arguments.h"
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
static_assert(std::atomic<MicrophoneMuteMode>::is_always_lock_free);

namespace {

// Full scale of the chain's float samples; the top is one step short of 1
// as it is for 16-bit audio (32767 / 32768).
constexpr float fullScaleLow = -1.0f;
constexpr float fullScaleHigh = 32767.0f / 32768.0f;

// Runs on the pipeline's streaming thread for each buffer that leaves the splitter, and changes
// the samples in place before they reach the queue.
GstPadProbeReturn processProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *manager = static_cast<AudioManager *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    // A buffer with other holders must not be changed in place. Making it writable gives up the
    // old reference and may return a copy, so the new pointer has to go back into the probe info,
    // or the pipeline would pass on a buffer it no longer owns.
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
    // The pulled sample belongs to this function and is released below, while the buffer inside it
    // is only borrowed. Null means the stream has ended or the sink has stopped.
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    static_cast<AudioManager *>(data)->deliverToSenders(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A constraint's truth: a boolean (or number), an {"exact"} or {"ideal"}
// map, or the older engine's texts "true" and "false".
std::optional<bool> constraintTruth(const QVariant &value)
{
    if (const auto truth = channelTruth(value))
        return truth;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        // Any other text has no truth, which leaves the flag in fromConstraints as it was.
        return std::nullopt;
    }
    const QVariantMap map = toChannelMap(value);
    // The first key present decides, so an "exact" without a readable truth gives nothing even
    // when "ideal" holds one.
    for (const char *key : {"exact", "ideal"})
        if (map.contains(QLatin1String(key)))
            return constraintTruth(map.value(QLatin1String(key)));
    return std::nullopt;
}

// The device id a chosen microphone is opened under, set as a property and
// never written into pipeline text.
const char *const deviceSourceName = "plimor-device";

} // namespace

// Starts from the defaults and overwrites a flag only where a constraint gives a readable truth,
// so missing or odd values keep what was there. For example, an optional googEchoCancellation of
// true, a mandatory one of "false" and an echoCancellation of true set the flag to true, false and
// true in turn, and it ends true.
VoiceProcessing VoiceProcessing::fromConstraints(const QVariant &audio)
{
    VoiceProcessing processing;
    const QVariantMap map = toChannelMap(audio);
    if (map.isEmpty())
        return processing;
    struct Key {
        const char *name;
        const char *olderName;
        // A pointer to the member lets one loop fill all the flags by the same rules.
        bool VoiceProcessing::*flag;
    };
    const Key keys[] = {{"echoCancellation", "googEchoCancellation", &VoiceProcessing::echoCancellation},
                        {"noiseSuppression", "googNoiseSuppression", &VoiceProcessing::noiseSuppression},
                        {"autoGainControl", "googAutoGainControl", &VoiceProcessing::autoGainControl}};
    const QVariantMap mandatory = toChannelMap(map.value(QStringLiteral("mandatory")));
    const QVariantList optional = map.value(QStringLiteral("optional")).toList();
    for (const Key &key : keys) {
        // The older engine's optional list first, its mandatory map over
        // that, and the current name last of all.
        for (const QVariant &item : optional) {
            const QVariantMap entry = toChannelMap(item);
            if (const auto truth = constraintTruth(entry.value(QLatin1String(key.olderName))))
                processing.*key.flag = *truth;
        }
        if (const auto truth = constraintTruth(mandatory.value(QLatin1String(key.olderName))))
            processing.*key.flag = *truth;
        if (const auto truth = constraintTruth(map.value(QLatin1String(key.name))))
            processing.*key.flag = *truth;
    }
    return processing;
}

// Accepts gains from 0 to 2 for a named owner, and a refused call changes nothing. The latest
// successful caller becomes the owner, replacing any earlier one.
bool AudioProcessingAdapter::configureMicrophoneGain(double gain, const QString &owner)
{
    if (owner.isEmpty() || !std::isfinite(gain) || gain < 0.0 || gain > 2.0)
        return false;
    _owner = owner;
    // Negative zero passes the range test above, and this turns it into plain zero.
    _gain.store(float(gain == 0.0 ? 0.0 : gain), std::memory_order_relaxed);
    // The gain is stored first and the flag released after it, so an audio thread that sees the
    // flag set also sees this gain.
    _active.store(true, std::memory_order_release);
    return true;
}

// Only the current owner can reset. If A sets a gain and B sets another, a late reset from A
// leaves B's gain in place.
void AudioProcessingAdapter::resetMicrophoneGainForOwner(const QString &owner)
{
    if (!_owner || *_owner != owner)
        return;
    _owner.reset();
    _active.store(false, std::memory_order_release);
    _gain.store(1.0f, std::memory_order_relaxed);
}

// Mute comes first and wins over any gain. With no gain active the samples are left untouched.
void AudioProcessingAdapter::process(float *samples, std::size_t count) const noexcept
{
    if (_muted.load(std::memory_order_acquire)) {
        std::fill(samples, samples + count, 0.0f);
        return;
    }
    if (!_active.load(std::memory_order_acquire))
        return;
    // The gain is read once, so a change made meanwhile applies from the next buffer and not in
    // the middle of this one.
    const float gain = _gain.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        // At gain 2 a sample of 0.75 becomes 1.5 and is held at 32767/32768. NaN and infinity
        // become silence, since clamping does not remove a NaN.
        samples[i] = std::isfinite(sample) ? std::clamp(sample * gain, fullScaleLow, fullScaleHigh) : 0.0f;
    }
}

AudioManager::AudioManager() : _ownNoiseProcessor(std::make_unique<PlimorNoiseProcessor>())
{
    _noiseProcessor.store(_ownNoiseProcessor.get());
}

// The instance is never deleted, so the pointer held by pipeline callbacks and leases stays valid
// while the program shuts down.
AudioManager &AudioManager::sharedInstance()
{
    static AudioManager *instance = new AudioManager();
    return *instance;
}

// Noise processing runs before gain and mute, so a mute silences whatever the noise processor puts
// out. The count given is of samples over all channels: 960 samples in two channels are 480 frames
// to the noise processor and 960 samples to the gain.
void AudioManager::processCaptureBuffer(float *samples, std::size_t frames, int channels) noexcept
{
    if (CaptureProcessor *noise = _noiseProcessor.load())
        noise->process(samples, frames / std::size_t(channels), channels);
    _captureAdapter.process(samples, frames);
    _processedBuffers.fetch_add(1, std::memory_order_relaxed);
}

// Holds the senders' lock for the whole fan-out, so once a removal has returned, that sender or
// tap receives nothing more.
void AudioManager::deliverToSenders(void *data)
{
    auto *buffer = static_cast<GstBuffer *>(data);
    // The chain's caps fix mono float at 48 kHz.
    constexpr int rate = 48000;
    double squares = 0;
    std::size_t frames = 0;
    GstMapInfo samples;
    std::lock_guard guard(_sendersLock);
    if (gst_buffer_map(buffer, &samples, GST_MAP_READ)) {
        frames = samples.size / sizeof(float);
        const auto *values = reinterpret_cast<const float *>(samples.data);
        // Sums the energy for the level meters. A non-finite sample adds nothing, and one beyond
        // full scale counts as 1, so a sample of 2.0 adds 1 and not 4.
        for (std::size_t i = 0; i < frames; ++i)
            if (std::isfinite(values[i]))
                squares += std::min(double(values[i]) * values[i], 1.0);
        // Taps get the samples whatever the senders' enabled flags say. The pointer is good only
        // during the call, as the buffer is unmapped right after.
        for (const auto &[id, tap] : _taps)
            tap(values, frames);
        gst_buffer_unmap(buffer, &samples);
    }
    for (const Sender &sender : _senders) {
        // A disabled sender still reports its frames, with no energy, so its meter falls to
        // silence instead of standing still.
        if (sender.level)
            sender.level->add(sender.enabled->load() ? squares : 0.0, frames, rate);
        // Each connection stamps the audio with its own clock.
        GstBuffer *copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        // A disabled sender gets silence of the same length, so its stream goes on at the same
        // pace. The zeros go into a new buffer because the copy may share its memory with the
        // original, which the other senders still need.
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
        // The push takes over the reference to the buffer, so it is not released here.
        gst_app_src_push_buffer(sender.source, copy);
    }
}

// Takes its own reference to the source, which removeSender gives back. The returned id is the
// only handle for removal.
quint64 AudioManager::addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled,
                                std::shared_ptr<AudioLevelMeter> level)
{
    std::lock_guard guard(_sendersLock);
    gst_object_ref(source);
    const quint64 id = _nextSender++;
    _senders.push_back(Sender{id, source, std::move(enabled), std::move(level)});
    return id;
}

// An unknown id does nothing. The reference is dropped only after the lock is released, because
// the last one may tear the element down, and that should not hold up the audio fan-out.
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

// Ids come from the same counter as the senders', so a tap and a sender never share one. The tap
// runs on the delivering thread with the lock held, so a slow one delays every sender.
quint64 AudioManager::addTap(CaptureTap tap)
{
    std::lock_guard guard(_sendersLock);
    const quint64 id = _nextSender++;
    _taps.emplace_back(id, std::move(tap));
    return id;
}

void AudioManager::removeTap(quint64 id)
{
    // Under the fan-out's lock: a tap removed here is not in the middle of a
    // call, and is never called again.
    std::lock_guard guard(_sendersLock);
    std::erase_if(_taps, [id](const auto &entry) { return entry.first == id; });
}

// Returns a lease that keeps the capture running, or null with the error filled. While a lease
// exists, later callers share its pipeline: their source description is not used, and any
// processing they pass changes the capture for all holders.
std::shared_ptr<void> AudioManager::acquireCapture(const QString &sourceDescription, QString *error,
                                                   const std::optional<VoiceProcessing> &processing)
{
    std::lock_guard guard(_captureLock);
    ensureGStreamer();
    if (auto lease = _lease.lock()) {
        if (!_pipeline) {
            // The holders lost their capture to a change that failed; this
            // request starts it again for all of them.
            _processing = processing.value_or(_processing);
            _pipeline = buildCapture(error);
            return _pipeline ? lease : nullptr;
        }
        if (processing && !changeProcessing(*processing, error))
            return nullptr;
        // The same lease is handed out again, so the capture stops only when the last copy is
        // gone.
        return lease;
    }
    _sourceDescription = sourceDescription;
    _processing = processing.value_or(VoiceProcessing{});
    GstElement *pipeline = buildCapture(error);
    if (!pipeline)
        return nullptr;
    _pipeline = pipeline;
    // The lease points at the manager but owns only the capture: its deleter stops the pipeline
    // and leaves the manager alone.
    std::shared_ptr<void> lease(this, [](void *self) { static_cast<AudioManager *>(self)->stopCapture(); });
    _lease = lease;
    return lease;
}

bool AudioManager::voiceProcessingAvailable()
{
    ensureGStreamer();
    return hasElement("webrtcdsp");
}

// Builds and starts a pipeline from the current settings and returns it with ownership, or null.
// Callers hold the capture lock, have stopped any earlier pipeline and store the result
// themselves.
GstElement *AudioManager::buildCapture(QString *error)
{
    const bool processVoice = !_bypassed.load() && voiceProcessingAvailable();
    // A chosen device that is not listed is passed over in favour of the source description. The
    // choice itself is kept, so a later rebuild tries it again.
    const bool chosenDeviceListed = _inputDevice && audioDeviceListed(*_inputDevice, true);
    // Without a microphone the sound server's default source is a speaker's
    // monitor: capturing it would send what the user hears. A description
    // that names its device has chosen it.
    if (!chosenDeviceListed && _sourceDescription == QLatin1String("pulsesrc") && audioInputDevices().isEmpty()) {
        if (error)
            *error = QStringLiteral("no microphone, only speakers' monitors");
        return nullptr;
    }
    QString description =
        chosenDeviceListed ? QStringLiteral("pulsesrc name=") + QLatin1String(deviceSourceName) : _sourceDescription;
    description += QStringLiteral(" ! audioconvert ! audioresample");
    // The canceller runs on 16-bit audio at the rate of the mix it reads
    // from; the rest of the chain works in float.
    if (processVoice)
        description += QStringLiteral(" ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"
                                      " ! webrtcdsp name=voice ! audioconvert ! audioresample");
    // Each buffer holds 48000 / 100 = 480 samples, or 1920 bytes. The queue moves delivery to a
    // thread of its own, and when its 20 buffers (200 ms) are full it drops the oldest, so slow
    // senders cannot hold up the capture.
    description += QStringLiteral(" ! audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved"
                                  " ! audiobuffersplit name=split output-buffer-duration=1/100"
                                  " ! queue max-size-buffers=20 max-size-time=0 max-size-bytes=0 leaky=downstream"
                                  " ! appsink name=out sync=false max-buffers=20 drop=true");
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // The parser can return a pipeline together with an error. That also counts as a failure, so
    // both are released.
    if (!pipeline || parseError) {
        if (error)
            *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("capture pipeline");
        if (parseError)
            g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    if (chosenDeviceListed) {
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), deviceSourceName);
        g_object_set(source, "device", _inputDevice->toUtf8().constData(), nullptr);
        gst_object_unref(source);
    }
    // Cleared first, so a build without the voice element does not keep the answer of the one
    // before.
    _cancellingEcho = false;
    if (processVoice) {
        GstElement *voice = gst_bin_get_by_name(GST_BIN(pipeline), "voice");
        // The canceller finds the far end's audio when it starts, so the
        // mix must be there first. Without the mix it cannot cancel at all.
        _cancellingEcho = _processing.echoCancellation && EchoReference::instance().prepare();
        // The element is told whether cancelling is possible, not just whether it was asked for.
        // If the mix cannot be prepared, noise suppression and gain control still work.
        g_object_set(voice, "echo-cancel", gboolean(_cancellingEcho), "noise-suppression",
                     gboolean(_processing.noiseSuppression), "gain-control", gboolean(_processing.autoGainControl),
                     "delay-agnostic", TRUE, "probe", EchoReference::probeName, nullptr);
        // The far end is often loud next to the microphone (a laptop's own
        // speakers); the stronger suppression keeps what the canceller
        // leaves from going back.
        gst_util_set_object_arg(G_OBJECT(voice), "echo-suppression-level", "high");
        gst_object_unref(voice);
    }
    GstElement *split = gst_bin_get_by_name(GST_BIN(pipeline), "split");
    GstPad *splitOut = gst_element_get_static_pad(split, "src");
    // The probe sits after the splitter, so processing always gets the evenly cut buffers, and
    // before the queue, so it runs on the capture side.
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
    // The noise processor must be ready before the pipeline plays, as the first buffer can arrive
    // at once. stopPipeline makes the matching release.
    if (noise)
        noise->initialize(48000, 1);
    // Only an outright failure counts. A live source commonly reports a change without preroll, or
    // one still in progress, and both are fine here.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("the audio source did not start");
        // Feeding has not begun yet, so the flag is cleared to keep stopPipeline from stopping it.
        _cancellingEcho = false;
        stopPipeline(pipeline);
        return nullptr;
    }
    // Feeding needs the clock and base time the pipeline runs on, which are chosen as it goes to
    // playing, so this comes after the state change. If feeding does not start, the flag records
    // that no echo is being cancelled.
    if (_cancellingEcho) {
        GstClock *clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline));
        _cancellingEcho = EchoReference::instance().startFeeding(clock, gst_element_get_base_time(pipeline));
        gst_object_unref(clock);
    }
    return pipeline;
}

// Takes over the caller's reference. Going to the null state ends the streaming threads, so the
// noise processor is released only when no buffer can still be passing through it.
void AudioManager::stopPipeline(GstElement *pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (CaptureProcessor *noise = _noiseProcessor.load())
        noise->release();
    if (std::exchange(_cancellingEcho, false))
        EchoReference::instance().stopFeeding();
}

// Without a lease there is nothing to run, so a changed setting simply waits for the next
// acquireCapture and the call succeeds.
bool AudioManager::rebuildCapture(QString *error)
{
    // Held leases want a capture, also one that a failed change stopped.
    if (_lease.expired())
        return true;
    // The old pipeline goes first because both would share the noise processor and the echo flag.
    // Stopping it after the new one had started would release what the new one uses.
    if (GstElement *running = std::exchange(_pipeline, nullptr))
        stopPipeline(running);
    _pipeline = buildCapture(error);
    return _pipeline != nullptr;
}

// Applies the change and rebuilds. On failure it restores the old setting and rebuilds again, so
// false means the change was refused, not that the capture stopped. If the second build fails too,
// the leases remain without a pipeline, which isCaptureLost reports.
bool AudioManager::changeCapture(const std::function<void()> &change, const std::function<void()> &undo, QString *error)
{
    change();
    if (rebuildCapture(error))
        return true;
    undo();
    QString again;
    if (!rebuildCapture(&again))
        qCWarning(mediaLog) << "the capture did not start again:" << again;
    return false;
}

bool AudioManager::cancellingEcho() const
{
    std::lock_guard guard(_captureLock);
    return _pipeline && _cancellingEcho && EchoReference::instance().farEndsInTime();
}

// Reports a lapse only while a capture runs with cancellation wanted and not bypassed. A canceller
// that is not working comes before one whose far ends arrive too late.
EchoCancellationLapse AudioManager::echoCancellationLapse() const
{
    std::lock_guard guard(_captureLock);
    if (!_pipeline || !_processing.echoCancellation || _bypassed.load())
        return EchoCancellationLapse::none;
    if (!_cancellingEcho)
        return EchoCancellationLapse::unavailable;
    return EchoReference::instance().farEndsInTime() ? EchoCancellationLapse::none : EchoCancellationLapse::slowSpeaker;
}

// Looks only at the leases, so it stays true when a failed change has left the holders without a
// pipeline.
bool AudioManager::isCapturing() const
{
    return !_lease.expired();
}

bool AudioManager::isCaptureLost() const
{
    std::lock_guard guard(_captureLock);
    return !_pipeline && !_lease.expired();
}

bool AudioManager::setVoiceProcessing(const VoiceProcessing &processing, QString *error)
{
    std::lock_guard guard(_captureLock);
    return changeProcessing(processing, error);
}

// Expects the capture lock to be held, as acquireCapture and setVoiceProcessing do. Equal settings
// return early and spare the running capture a restart.
bool AudioManager::changeProcessing(const VoiceProcessing &processing, QString *error)
{
    if (processing == _processing)
        return true;
    const VoiceProcessing previous = _processing;
    return changeCapture([&] { _processing = processing; }, [&] { _processing = previous; }, error);
}

// Reads the flags back from the running element instead of the requested settings. Without a voice
// element nothing is applied, so all are false. The capture lock must not be held here, since both
// helpers take it.
VoiceProcessing AudioManager::appliedProcessing() const
{
    GstElement *voice = captureElement("voice");
    if (!voice)
        return VoiceProcessing{false, false, false};
    gboolean echo = FALSE;
    gboolean noise = FALSE;
    gboolean gain = FALSE;
    g_object_get(voice, "echo-cancel", &echo, "noise-suppression", &noise, "gain-control", &gain, nullptr);
    gst_object_unref(voice);
    // A canceller whose far ends reach it too late cancels nothing, whatever
    // the element says.
    return VoiceProcessing{echo && cancellingEcho(), bool(noise), bool(gain)};
}

// Called by the lease's deleter when the last holder lets go. The pipeline may already be gone
// after a failed change.
void AudioManager::stopCapture()
{
    std::lock_guard guard(_captureLock);
    if (GstElement *pipeline = std::exchange(_pipeline, nullptr))
        stopPipeline(pipeline);
}

// The device is tried before the lock is taken and before anything stops, so one that does not
// open leaves the running capture alone. An empty choice goes back to the source description.
bool AudioManager::selectInputDevice(const std::optional<QString> &device, QString *error)
{
    if (device && !audioDeviceOpens(*device, true, error))
        return false;
    std::lock_guard guard(_captureLock);
    const std::optional<QString> previous = _inputDevice;
    return changeCapture([&] { _inputDevice = device; }, [&] { _inputDevice = previous; }, error);
}

std::optional<QString> AudioManager::inputDevice() const
{
    std::lock_guard guard(_captureLock);
    return _inputDevice;
}

bool AudioManager::setVoiceProcessingBypassed(bool bypassed, QString *error)
{
    std::lock_guard guard(_captureLock);
    if (_bypassed.load() == bypassed)
        return true;
    // The undo can store the opposite value because the early return has shown that the old one
    // differed.
    return changeCapture([&] { _bypassed.store(bypassed); }, [&] { _bypassed.store(!bypassed); }, error);
}

// Recording is simply a lease held by the manager itself. A second start succeeds without looking
// at its source description.
bool AudioManager::startLocalRecording(const QString &sourceDescription, QString *error)
{
    if (_recording)
        return true;
    _recording = acquireCapture(sourceDescription, error);
    return _recording != nullptr;
}

// Gives up only this lease, so the capture goes on while others hold one.
void AudioManager::stopLocalRecording()
{
    _recording.reset();
}

bool AudioManager::isRecording() const
{
    return _recording != nullptr;
}

// The lookup returns a new reference, which the caller must release, or null when no pipeline runs
// or it has no element of that name.
GstElement *AudioManager::captureElement(const char *name) const
{
    std::lock_guard guard(_captureLock);
    return _pipeline ? gst_bin_get_by_name(GST_BIN(_pipeline), name) : nullptr;
}

} // namespace plimor
