#include "media_plugin/echo_reference.h"

#include "media_plugin/gst_support.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>

namespace plimor {

namespace {

// The canceller works on one format; the probe and the capture agree on it.
const char *const referenceCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// The reference's pipeline lives as long as the process and nobody reads
// its bus: every call's start and stop posts its state changes there, and
// kept, they piled up for the whole run. An error is still told.
GstBusSyncReply dropMessage(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gchar *details = nullptr;
        gst_message_parse_error(message, &error, &details);
        qCWarning(mediaLog) << "echo reference:" << (error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        g_free(details);
    }
    return GST_BUS_DROP;
}

} // namespace

EchoReference &EchoReference::instance()
{
    static EchoReference *reference = new EchoReference();
    return *reference;
}

bool EchoReference::ensurePipeline()
{
    if (_pipeline)
        return true;
    ensureGStreamer();
    if (!hasElement("webrtcechoprobe") || !hasElement("audiomixer"))
        return false;
    // The mix starts at its first buffer: started at zero it would first
    // make up, at once, the silence of all the time the pipeline had run,
    // and that silence would sit in front of the far end's audio.
    const QString description =
        QStringLiteral("audiomixer name=mix start-time-selection=first ! audioconvert ! audioresample ! ") +
        QString::fromLatin1(referenceCaps) + QStringLiteral(" ! webrtcechoprobe name=") +
        QString::fromLatin1(probeName) + QStringLiteral(" ! fakesink sync=false async=false");
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        qCWarning(mediaLog) << "echo reference:" << (error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, dropMessage, nullptr, nullptr);
    gst_object_unref(bus);
    _pipeline = pipeline;
    _mixer = gst_bin_get_by_name(GST_BIN(pipeline), "mix");
    return true;
}

bool EchoReference::prepare()
{
    std::lock_guard guard(_lock);
    return ensurePipeline();
}

bool EchoReference::startFeeding(GstClock *clock, quint64 baseTime)
{
    std::lock_guard guard(_lock);
    if (!ensurePipeline())
        return false;
    // Through READY so that the probe forgets what it held.
    gst_element_set_state(_pipeline, GST_STATE_READY);
    gst_pipeline_use_clock(GST_PIPELINE(_pipeline), clock);
    // Without this the pipeline would choose a new base time on its way to PLAYING and overwrite
    // the one set next, and its running time would no longer match the capture's.
    gst_element_set_start_time(_pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(_pipeline, baseTime);
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(mediaLog) << "echo reference did not start";
        return false;
    }
    gst_bin_recalculate_latency(GST_BIN(_pipeline));
    // Set last, so push lets buffers through only once the pipeline has been told to play; a
    // failed start leaves it unset.
    _feeding.store(true, std::memory_order_release);
    return true;
}

void EchoReference::stopFeeding()
{
    std::lock_guard guard(_lock);
    // Cleared before the state change, so that far ends begin dropping their buffers before the
    // pipeline stops.
    _feeding.store(false, std::memory_order_release);
    if (_pipeline)
        gst_element_set_state(_pipeline, GST_STATE_READY);
}

GstElement *EchoReference::addFarEnd()
{
    std::lock_guard guard(_lock);
    if (!ensurePipeline())
        return nullptr;
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_from_string(referenceCaps);
    // A far end that stalls loses its oldest audio, never the newest.
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    // One second is 48000 samples of 2 bytes, 96000 bytes, so a fifth of it caps the queue at
    // 19200 bytes or 200 ms. The cast matters because the property is read from the variable
    // arguments as 64 bits. With block off, a full queue never stalls the far end's streaming
    // thread.
    g_object_set(source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-bytes",
                 guint64(48000 * 2 / 5), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(_pipeline), source);
    GstPad *input = gst_element_request_pad_simple(_mixer, "sink_%u");
    GstPad *output = gst_element_get_static_pad(source, "src");
    gst_pad_link(output, input);
    gst_object_unref(output);
    gst_object_unref(input);
    // A new element starts in NULL; this brings it to the pipeline's state, READY or PLAYING. It
    // comes after linking, so the source never pushes into an unlinked pad.
    gst_element_sync_state_with_parent(source);
    gst_bin_recalculate_latency(GST_BIN(_pipeline));
    return source;
}

void EchoReference::removeFarEnd(GstElement *source)
{
    if (!source)
        return;
    std::lock_guard guard(_lock);
    // Stopped first, so its streaming thread has ended before the pad is unlinked. The mixer's pad
    // was requested for this source alone and has to be given back, or the mixer would keep an
    // input nobody feeds.
    gst_element_set_state(source, GST_STATE_NULL);
    GstPad *output = gst_element_get_static_pad(source, "src");
    if (GstPad *input = gst_pad_get_peer(output)) {
        gst_pad_unlink(output, input);
        gst_element_release_request_pad(_mixer, input);
        gst_object_unref(input);
    }
    gst_object_unref(output);
    gst_bin_remove(GST_BIN(_pipeline), source);
    // A slow speaker that has left must no longer count in slowestPlaybackLatency, and a later
    // source could be allocated at the same address.
    _playbackLatencies.erase(source);
}

void EchoReference::setPlaybackLatency(GstElement *source, quint64 latency)
{
    if (!source)
        return;
    std::lock_guard guard(_lock);
    _playbackLatencies[source] = latency;
}

quint64 EchoReference::slowestPlaybackLatency()
{
    std::lock_guard guard(_lock);
    // With no latencies recorded the answer is 0, which farEndsInTime takes as in time. With 40 ms
    // and 2500 ms it is 2500 ms, over the 2000 ms limit.
    quint64 slowest = 0;
    for (const auto &[source, latency] : _playbackLatencies)
        slowest = std::max(slowest, latency);
    return slowest;
}

void EchoReference::push(GstElement *source, GstBuffer *buffer)
{
    // The buffer is consumed on this path too, so the caller must not touch it after the call.
    // Dropping it here keeps audio from before a capture out of the queue.
    if (!feeding()) {
        gst_buffer_unref(buffer);
        return;
    }
    // Stamped on arrival, as the far end's audio leaves for the speaker.
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    // The source's do-timestamp fills in only missing times, so both are cleared; a time kept from
    // the far end's own pipeline would be read against the wrong clock.
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
}

} // namespace plimor
