#include "media_plugin/media_meters.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace plimor {

// The writer never waits for a reader.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

void AudioLevelMeter::add(double squares, std::size_t frames, int sampleRate) noexcept
{
    if (frames == 0 || sampleRate <= 0)
        return;
    const double duration = double(frames) / sampleRate;
    const double energy = squares / sampleRate;
    _energy += energy;
    _duration += duration;
    _windowEnergy += energy;
    _windowDuration += duration;
    // The first audio shows at once rather than a window later.
    if (_windowDuration >= windowSeconds || !_started) {
        _level = std::sqrt(_windowEnergy / _windowDuration);
        _windowEnergy = 0;
        _windowDuration = 0;
        _started = true;
    }
    publish(_level);
}

void AudioLevelMeter::addSamples(const float *samples, std::size_t frames, int channels, int sampleRate) noexcept
{
    if (channels <= 0)
        return;
    double squares = 0;
    const std::size_t count = frames * std::size_t(channels);
    for (std::size_t i = 0; i < count; ++i) {
        const double value = samples[i];
        // A sample that is not a number carries no energy rather than
        // poisoning every later sum.
        if (std::isfinite(value))
            squares += std::min(value * value, 1.0);
    }
    add(squares / channels, frames, sampleRate);
}

void AudioLevelMeter::addSamples(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate) noexcept
{
    if (channels <= 0)
        return;
    double squares = 0;
    const std::size_t count = frames * std::size_t(channels);
    for (std::size_t i = 0; i < count; ++i) {
        const double value = samples[i] / 32768.0;
        squares += value * value;
    }
    add(squares / channels, frames, sampleRate);
}

void AudioLevelMeter::publish(double level) noexcept
{
    const std::uint64_t sequence = _sequence.load(std::memory_order_relaxed);
    _sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    _publishedLevel.store(level, std::memory_order_relaxed);
    _publishedEnergy.store(_energy, std::memory_order_relaxed);
    _publishedDuration.store(_duration, std::memory_order_relaxed);
    _sequence.store(sequence + 2, std::memory_order_release);
}

std::optional<AudioLevelMeter::Reading> AudioLevelMeter::reading() const noexcept
{
    Reading reading;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    do {
        before = _sequence.load(std::memory_order_acquire);
        reading.audioLevel = _publishedLevel.load(std::memory_order_relaxed);
        reading.totalAudioEnergy = _publishedEnergy.load(std::memory_order_relaxed);
        reading.totalSamplesDuration = _publishedDuration.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        after = _sequence.load(std::memory_order_relaxed);
    } while (before != after || (before & 1) != 0);
    if (before == 0)
        return std::nullopt;
    return reading;
}

void FrameMeter::frame(int width, int height, std::int64_t nowUs) noexcept
{
    _size.store((std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height), std::memory_order_relaxed);
    std::int64_t unset = -1;
    _firstUs.compare_exchange_strong(unset, nowUs, std::memory_order_relaxed);
    const auto tenth = std::uint64_t(nowUs / slotUs);
    std::atomic<std::uint64_t> &slot = _slots[tenth % _slots.size()];
    const std::uint64_t value = slot.load(std::memory_order_relaxed);
    constexpr std::uint64_t countMask = (std::uint64_t(1) << countBits) - 1;
    if (value >> countBits == tenth)
        slot.store((value & countMask) == countMask ? value : value + 1, std::memory_order_relaxed);
    else
        slot.store((tenth << countBits) | 1, std::memory_order_relaxed);
}

void FrameMeter::frame(int width, int height) noexcept
{
    frame(width, height, g_get_monotonic_time());
}

std::optional<FrameMeter::Reading> FrameMeter::reading(std::int64_t nowUs) const noexcept
{
    const std::int64_t firstUs = _firstUs.load(std::memory_order_relaxed);
    if (firstUs < 0)
        return std::nullopt;
    const std::uint64_t size = _size.load(std::memory_order_relaxed);
    Reading reading{int(size >> 32), int(size & 0xffffffffu), std::nullopt};
    const auto tenth = std::uint64_t(nowUs / slotUs);
    // The tenth the first frame fell in was counted only in part.
    if (std::uint64_t(firstUs / slotUs) + slotsPerSecond >= tenth)
        return reading;
    constexpr std::uint64_t countMask = (std::uint64_t(1) << countBits) - 1;
    std::uint64_t frames = 0;
    for (std::uint64_t back = 1; back <= slotsPerSecond; ++back) {
        const std::uint64_t wanted = tenth - back;
        const std::uint64_t value = _slots[wanted % _slots.size()].load(std::memory_order_relaxed);
        if (value >> countBits == wanted)
            frames += value & countMask;
    }
    reading.framesPerSecond = double(frames);
    return reading;
}

std::optional<FrameMeter::Reading> FrameMeter::reading() const noexcept
{
    return reading(g_get_monotonic_time());
}

namespace {

struct AudioProbe {
    std::shared_ptr<AudioLevelMeter> meter;
    GstAudioInfo info;
    bool known = false;
};

void readAudioCaps(AudioProbe &probe, GstCaps *caps)
{
    probe.known = caps && gst_audio_info_from_caps(&probe.info, caps) &&
                  GST_AUDIO_INFO_LAYOUT(&probe.info) == GST_AUDIO_LAYOUT_INTERLEAVED &&
                  (GST_AUDIO_INFO_FORMAT(&probe.info) == GST_AUDIO_FORMAT_S16 ||
                   GST_AUDIO_INFO_FORMAT(&probe.info) == GST_AUDIO_FORMAT_F32);
}

GstPadProbeReturn audioProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *probe = static_cast<AudioProbe *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            readAudioCaps(*probe, caps);
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !probe->known)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const int channels = GST_AUDIO_INFO_CHANNELS(&probe->info);
    const int rate = GST_AUDIO_INFO_RATE(&probe->info);
    const std::size_t frameBytes = std::size_t(GST_AUDIO_INFO_BPF(&probe->info));
    if (frameBytes > 0) {
        const std::size_t frames = map.size / frameBytes;
        if (GST_AUDIO_INFO_FORMAT(&probe->info) == GST_AUDIO_FORMAT_S16)
            probe->meter->addSamples(reinterpret_cast<const std::int16_t *>(map.data), frames, channels, rate);
        else
            probe->meter->addSamples(reinterpret_cast<const float *>(map.data), frames, channels, rate);
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

struct FrameProbe {
    std::shared_ptr<FrameMeter> meter;
    int width = 0;
    int height = 0;
};

void readVideoCaps(FrameProbe &probe, GstCaps *caps)
{
    if (!caps || gst_caps_get_size(caps) == 0)
        return;
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    if (gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height)) {
        probe.width = width;
        probe.height = height;
    }
}

GstPadProbeReturn frameProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *probe = static_cast<FrameProbe *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            readVideoCaps(*probe, caps);
        }
        return GST_PAD_PROBE_OK;
    }
    if (probe->width > 0 && probe->height > 0)
        probe->meter->frame(probe->width, probe->height);
    return GST_PAD_PROBE_OK;
}

constexpr const char *receivedMetersKey = "plimor-received-meters";
std::mutex receivedMetersLock;

} // namespace

void measureAudio(GstPad *pad, std::shared_ptr<AudioLevelMeter> meter)
{
    if (!pad || !meter)
        return;
    auto *probe = new AudioProbe{std::move(meter), {}, false};
    // A pad that already carries caps sends no caps event again.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    readAudioCaps(*probe, caps);
    if (caps)
        gst_caps_unref(caps);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), audioProbe,
                      probe, [](gpointer data) { delete static_cast<AudioProbe *>(data); });
}

void measureFrames(GstPad *pad, std::shared_ptr<FrameMeter> meter)
{
    if (!pad || !meter)
        return;
    auto *probe = new FrameProbe{std::move(meter)};
    GstCaps *caps = gst_pad_get_current_caps(pad);
    readVideoCaps(*probe, caps);
    if (caps)
        gst_caps_unref(caps);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), frameProbe,
                      probe, [](gpointer data) { delete static_cast<FrameProbe *>(data); });
}

ReceivedMeters receivedMeters(GstPad *receiverPad, bool create)
{
    if (!receiverPad)
        return {};
    std::lock_guard guard(receivedMetersLock);
    auto *meters = static_cast<ReceivedMeters *>(g_object_get_data(G_OBJECT(receiverPad), receivedMetersKey));
    if (!meters && create) {
        meters = new ReceivedMeters{std::make_shared<AudioLevelMeter>(), std::make_shared<FrameMeter>()};
        g_object_set_data_full(G_OBJECT(receiverPad), receivedMetersKey, meters,
                               [](gpointer data) { delete static_cast<ReceivedMeters *>(data); });
    }
    return meters ? *meters : ReceivedMeters{};
}

} // namespace plimor
