#include "media_plugin/remote_audio_output.h"

#include "media_plugin/audio_devices.h"
#include "media_plugin/echo_reference.h"
#include "media_plugin/gst_support.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace plimor {

namespace {

// The volume of one far end, kept on the connection's pad its track came
// on, so that it outlives neither the pad nor the far end.
struct VolumeSlot {
    // Guards both fields below, so that a volume set while attach puts in a new element is either
    // read by attach or applied to that element.
    std::mutex lock;
    double volume = 1.0;
    // Holds a reference of its own; null until attach has built a volume element for this pad.
    GstElement *element = nullptr;

    ~VolumeSlot()
    {
        if (element)
            gst_object_unref(element);
    }
};

constexpr const char *volumeSlotKey = "plimor-remote-volume";
// Makes lookup and creation one step, so two threads cannot both create a slot for the same pad
// and have one replace the other.
std::mutex volumeSlotsLock;

// The pad owns the slot and deletes it when it is finalized, so the returned pointer is good only
// while the caller keeps the pad alive. Without create, a pad that has no slot yet gives null.
VolumeSlot *volumeSlot(GstPad *pad, bool create)
{
    std::lock_guard guard(volumeSlotsLock);
    auto *slot = static_cast<VolumeSlot *>(g_object_get_data(G_OBJECT(pad), volumeSlotKey));
    if (!slot && create) {
        slot = new VolumeSlot();
        g_object_set_data_full(G_OBJECT(pad), volumeSlotKey, slot,
                               [](gpointer data) { delete static_cast<VolumeSlot *>(data); });
    }
    return slot;
}

// A speaker that keeps its own clock to itself and takes no part in its
// connection's preroll, also inside automatic sinks that make their real
// sink only when they start. A far end's sink that waits for its first
// buffer to preroll puts the whole connection's pipeline back to paused
// (the pipeline loses its state to it) until that buffer comes: a track
// whose every frame a cryptor drops never sends one, and every other far
// end of the connection then stalls at its own sink. The connection is
// live: nothing there needs a preroll.
void asSpeaker(GstElement *element)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "provide-clock"))
        g_object_set(element, "provide-clock", FALSE, nullptr);
    if (GST_IS_BASE_SINK(element))
        gst_base_sink_set_async_enabled(GST_BASE_SINK(element), FALSE);
    if (!GST_IS_BIN(element))
        return;
    g_signal_connect(element, "deep-element-added",
                     G_CALLBACK(+[](GstBin *, GstBin *, GstElement *added, gpointer) { asSpeaker(added); }), nullptr);
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(element));
    gst_iterator_foreach(
        children, [](const GValue *value, gpointer) { asSpeaker(GST_ELEMENT(g_value_get_object(value))); }, nullptr);
    gst_iterator_free(children);
}

struct Output;

struct Outputs {
    // Guards the list and the device together; attach and selectOutputDevice rely on seeing both
    // in one state.
    std::mutex lock;
    std::vector<Output *> live;
    std::optional<QString> device;
};

Outputs &outputs()
{
    // Never freed, so a bin that goes late in the program's exit still finds the lock and the
    // list.
    static Outputs *all = new Outputs();
    return *all;
}

// What the tap holds beyond the playback latency before it leaks.
constexpr GstClockTime tapHeadroom = 200 * GST_MSECOND;

struct Output {
    // Holds no reference: the Output is deleted by the bin's weak notify and so does not outlive
    // it. The two queues and echoSource are referenced and released there.
    GstBin *bin = nullptr;
    QString defaultSink;
    GstElement *playbackQueue = nullptr;
    std::mutex sinkLock;
    // Borrowed from the bin that contains it; null when no speaker could be made.
    GstElement *sink = nullptr;
    GstElement *echoSource = nullptr;
    // Streaming thread of the tap.
    GstElement *tapQueue = nullptr;
    // The last latency tapSample saw, kept so that the queue and the canceller are told only of
    // changes.
    GstClockTime playbackLatency = 0;
};

// The chosen speaker while the server lists it, else the default sink.
GstElement *makeSpeaker(const std::optional<QString> &listedDevice, const QString &defaultSink)
{
    GstElement *sink = nullptr;
    if (listedDevice) {
        sink = makeAudioDeviceElement(*listedDevice, false);
    } else {
        GError *error = nullptr;
        sink = gst_parse_bin_from_description(defaultSink.toUtf8().constData(), TRUE, &error);
        if (error) {
            qCWarning(mediaLog) << "far-end speaker:" << error->message;
            g_error_free(error);
        }
    }
    if (sink) {
        asSpeaker(sink);
        // Its latency is known once it has its first buffer's format: the
        // pipeline is told then, as a preroll would have told it, so that
        // the echo reference's tap waits for a slow speaker.
        GstPad *input = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            input, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *pad, GstPadProbeInfo *, gpointer) {
                if (GstElement *element = gst_pad_get_parent_element(pad)) {
                    gst_element_post_message(element, gst_message_new_latency(GST_OBJECT(element)));
                    gst_object_unref(element);
                }
                return GST_PAD_PROBE_REMOVE;
            },
            nullptr, nullptr);
        gst_object_unref(input);
    }
    return sink;
}

// Runs once the playback branch is idle: the old speaker goes, the new one
// takes its place.
struct Swap {
    // Carries one reference to the new sink. The swap takes it over and sets the field to null; if
    // the probe goes without having run, its destroy function releases it.
    Output *output;
    GstElement *sink;
};

// The pad is the source of the playback queue, and while it is idle no buffer is on its way into
// the old speaker. GStreamer may call this directly from gst_pad_add_probe, when
// selectOutputDevice still holds the lock of outputs(), so taking that lock here would deadlock.
GstPadProbeReturn swapSpeaker(GstPad *pad, GstPadProbeInfo *, gpointer data)
{
    auto *swap = static_cast<Swap *>(data);
    Output *output = swap->output;
    std::lock_guard guard(output->sinkLock);
    if (GstElement *old = std::exchange(output->sink, nullptr)) {
        GstPad *input = gst_element_get_static_pad(old, "sink");
        gst_pad_unlink(pad, input);
        gst_object_unref(input);
        // An element must be in the NULL state before its last reference goes, and removing it
        // from the bin may drop that one.
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(output->bin, old);
    }
    // Added before it is linked, since pads link only between elements under the same parent. Its
    // state follows the bin's once it is linked.
    gst_bin_add(output->bin, swap->sink);
    GstPad *input = gst_element_get_static_pad(swap->sink, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
    gst_element_sync_state_with_parent(swap->sink);
    output->sink = swap->sink;
    gst_object_unref(std::exchange(swap->sink, nullptr));
    // Removes the probe, so each swap runs once.
    return GST_PAD_PROBE_REMOVE;
}

GstFlowReturn tapSample(GstAppSink *tap, gpointer data)
{
    // Null means the stream has ended or the sink has stopped, so the flow ends as well.
    GstSample *sample = gst_app_sink_pull_sample(tap);
    if (!sample)
        return GST_FLOW_EOS;
    auto *output = static_cast<Output *>(data);
    // The tap renders each buffer when the speaker plays it, so its queue
    // holds the whole playback latency (the speaker's buffer among it); a
    // queue shorter than that would drop the far end's audio before the
    // canceller ever heard it.
    const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(tap));
    if (latency != output->playbackLatency) {
        output->playbackLatency = latency;
        // The queue gets the latency, capped, plus the headroom: 300 ms, if below the cap, gives
        // 500 ms. The canceller is told the uncapped value. A latency of 0 needs no update,
        // because the chain already starts the queue at 200 ms.
        const GstClockTime held = std::min<GstClockTime>(latency, EchoReference::longestHeldLatency);
        g_object_set(output->tapQueue, "max-size-time", guint64(held + tapHeadroom), nullptr);
        EchoReference::instance().setPlaybackLatency(output->echoSource, latency);
    }
    // A copy, because the sample and its hold on the buffer are released right after.
    if (GstBuffer *buffer = gst_sample_get_buffer(sample))
        EchoReference::instance().push(output->echoSource, gst_buffer_copy(buffer));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The output's bin is going: it leaves the mix and the speaker list.
void outputGone(gpointer data, GObject *)
{
    auto *output = static_cast<Output *>(data);
    {
        // Leaving the list comes first and under the lock, so selectOutputDevice cannot pick an
        // Output that is about to be deleted. The bin itself is being disposed of and must not be
        // used here.
        std::lock_guard guard(outputs().lock);
        auto &live = outputs().live;
        live.erase(std::remove(live.begin(), live.end(), output), live.end());
    }
    EchoReference::instance().removeFarEnd(output->echoSource);
    if (output->echoSource)
        gst_object_unref(output->echoSource);
    gst_object_unref(output->playbackQueue);
    gst_object_unref(output->tapQueue);
    delete output;
}

} // namespace

// The volume sits before the split, so the canceller hears the far end as loud as the speaker is
// told to play it. In the tap, sync=true hands samples over at their playing time, and async=false
// keeps it from holding up the pipeline's state change. The result tells whether the incoming pad
// could be linked.
bool RemoteAudioOutput::attach(GstBin *bin, GstPad *audio, GstPad *receiverPad, const QString &defaultSink)
{
    // The tap leaks rather than hold the far end back when the mix lags.
    const char *const chain = "audioconvert name=convert ! audioresample ! volume name=volume ! tee name=split"
                              " split. ! queue name=playback"
                              " split. ! queue name=tapQueue leaky=downstream max-size-time=200000000 max-size-bytes=0"
                              " max-size-buffers=0 ! audioconvert ! audioresample"
                              " ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"
                              " ! appsink name=tap sync=true async=false";
    GError *error = nullptr;
    GstElement *element = gst_parse_bin_from_description(chain, FALSE, &error);
    if (!element) {
        qCWarning(mediaLog) << "far-end audio:" << (error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        return false;
    }
    auto *output = new Output();
    output->bin = GST_BIN(element);
    output->defaultSink = defaultSink;
    // These lookups return references. The two queues keep theirs until outputGone, while convert,
    // volume and tap are released within this method.
    output->playbackQueue = gst_bin_get_by_name(output->bin, "playback");
    output->tapQueue = gst_bin_get_by_name(output->bin, "tapQueue");
    GstElement *convert = gst_bin_get_by_name(output->bin, "convert");
    GstPad *convertInput = gst_element_get_static_pad(convert, "sink");
    // The chain was parsed without ghost pads, so its input is exposed by hand, under the name
    // used for linking below.
    gst_element_add_pad(element, gst_ghost_pad_new("sink", convertInput));
    gst_object_unref(convertInput);
    gst_object_unref(convert);

    GstElement *volume = gst_bin_get_by_name(output->bin, "volume");
    if (receiverPad) {
        VolumeSlot *slot = volumeSlot(receiverPad, true);
        std::lock_guard guard(slot->lock);
        // Applies a volume set before the audio arrived: 0.5 stored by setVolume takes effect
        // here, before the first sample. Without a receiver pad there is no slot, and the element
        // keeps its default.
        g_object_set(volume, "volume", slot->volume, nullptr);
        if (slot->element)
            gst_object_unref(slot->element);
        slot->element = GST_ELEMENT(gst_object_ref(volume));
    }
    gst_object_unref(volume);

    output->echoSource = EchoReference::instance().addFarEnd();
    if (output->echoSource)
        gst_object_ref(output->echoSource);
    GstElement *tap = gst_bin_get_by_name(output->bin, "tap");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = tapSample;
    // Without an echo source nobody pulls samples, so the tap keeps just the newest one instead of
    // letting them pile up.
    if (output->echoSource)
        gst_app_sink_set_callbacks(GST_APP_SINK(tap), &callbacks, output, nullptr);
    else
        g_object_set(tap, "drop", TRUE, "max-buffers", 1, nullptr);
    gst_object_unref(tap);

    {
        // Held from reading the device to joining the list. A selection made at the same time has
        // then either already set the device read here or will find this output in the list.
        std::lock_guard guard(outputs().lock);
        const std::optional<QString> &device = outputs().device;
        // A chosen device that is not listed now gives way to the default sink for this output,
        // but stays the choice.
        output->sink = makeSpeaker(device && audioDeviceListed(*device, false) ? device : std::nullopt, defaultSink);
        if (output->sink) {
            gst_bin_add(output->bin, output->sink);
            gst_element_link(output->playbackQueue, output->sink);
        }
        outputs().live.push_back(output);
    }
    // Ties the Output's life to the bin: from here on outputGone frees it, whether or not the link
    // below succeeds.
    g_object_weak_ref(G_OBJECT(element), outputGone, output);

    gst_bin_add(bin, element);
    gst_element_sync_state_with_parent(element);
    GstPad *input = gst_element_get_static_pad(element, "sink");
    const bool linked = gst_pad_link(audio, input) == GST_PAD_LINK_OK;
    gst_object_unref(input);
    return linked;
}

bool RemoteAudioOutput::attachDecoded(GstElement *decoder, GstPad *audio, const QString &defaultSink)
{
    GstElement *bin = GST_ELEMENT(gst_element_get_parent(decoder));
    if (!bin)
        return false;
    GstPad *decoderInput = gst_element_get_static_pad(decoder, "sink");
    // The pad feeding the decoder is the key for the volume, so setVolume must be given that same
    // pad. With no peer the audio is still attached, but without a slot.
    GstPad *receiverPad = decoderInput ? gst_pad_get_peer(decoderInput) : nullptr;
    const bool attached = attach(GST_BIN(bin), audio, receiverPad, defaultSink);
    if (receiverPad)
        gst_object_unref(receiverPad);
    if (decoderInput)
        gst_object_unref(decoderInput);
    gst_object_unref(bin);
    return attached;
}

void RemoteAudioOutput::setVolume(GstPad *receiverPad, double volume)
{
    // NaN has to be refused here, because std::clamp would let it through.
    if (!receiverPad || !std::isfinite(volume))
        return;
    // The volume element accepts 0 to 10, so 12 becomes 10 and -1 becomes 0.
    volume = std::clamp(volume, 0.0, 10.0);
    VolumeSlot *slot = volumeSlot(receiverPad, true);
    std::lock_guard guard(slot->lock);
    slot->volume = volume;
    if (slot->element)
        g_object_set(slot->element, "volume", volume, nullptr);
}

// Asks the element itself, so there is no value until attach has given the pad one, even if a
// volume is already stored for later.
std::optional<double> RemoteAudioOutput::volume(GstPad *receiverPad)
{
    VolumeSlot *slot = receiverPad ? volumeSlot(receiverPad, false) : nullptr;
    if (!slot)
        return std::nullopt;
    std::lock_guard guard(slot->lock);
    if (!slot->element)
        return std::nullopt;
    double value = 0.0;
    g_object_get(slot->element, "volume", &value, nullptr);
    return value;
}

bool RemoteAudioOutput::selectOutputDevice(const std::optional<QString> &device, QString *error)
{
    // Tried before the lock is taken and before anything changes, so a device that does not open
    // leaves the old choice playing. No device means the default sink.
    if (device && !audioDeviceOpens(*device, false, error))
        return false;
    std::lock_guard guard(outputs().lock);
    outputs().device = device;
    for (Output *output : outputs().live) {
        GstElement *sink = makeSpeaker(device, output->defaultSink);
        // An output for which no speaker can be made keeps the one it has.
        if (!sink)
            continue;
        // Takes over the floating reference, so the sink survives until the swap, which may come
        // later.
        gst_object_ref_sink(sink);
        GstPad *pad = gst_element_get_static_pad(output->playbackQueue, "src");
        // The swap may happen inside this call or later on the queue's streaming thread, so a true
        // result does not mean that the new speaker already plays.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, swapSpeaker, new Swap{output, sink}, [](gpointer data) {
            auto *swap = static_cast<Swap *>(data);
            if (swap->sink)
                gst_object_unref(swap->sink);
            delete swap;
        });
        gst_object_unref(pad);
    }
    return true;
}

std::optional<QString> RemoteAudioOutput::outputDevice()
{
    std::lock_guard guard(outputs().lock);
    // The choice as it was made, which can differ from what plays if the device is no longer
    // listed.
    return outputs().device;
}

int RemoteAudioOutput::liveOutputs()
{
    std::lock_guard guard(outputs().lock);
    // Counts a bin from attach until it is disposed of, even if it has no speaker.
    return int(outputs().live.size());
}

} // namespace plimor
