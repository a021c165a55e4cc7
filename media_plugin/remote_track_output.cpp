/*
 * Carries a far end's decoded video from its decoder to the frame fan-out that shows or keeps it.
 * One shared output object ties the connection's pad to the decoder: bind hangs it on both,
 * setFrames reaches it through the pad, and linkVideo finds it through the decoder and builds the
 * appsink branch. From then on the sample callback turns each wanted picture into a VideoFrame,
 * while a pad probe keeps the rotation current from the stream's tags. bind has to come first,
 * since the other two find nothing without it.
 */
#include "media_plugin/remote_track_output.h"

#include "media_plugin/gst_support.h"

#include <gst/app/gstappsink.h>

namespace plimor {

namespace {

constexpr const char *remoteOutputKey = "plimor-remote-track-output";

using RemoteOutputHandle = std::shared_ptr<RemoteTrackOutput>;

// The object owns a heap copy of the shared pointer, which GLib deletes when the object is
// finalized or the key is set again.
void setRemoteOutput(GObject *object, const RemoteOutputHandle &output)
{
    g_object_set_data_full(object, remoteOutputKey, new RemoteOutputHandle(output),
                           [](gpointer handle) { delete static_cast<RemoteOutputHandle *>(handle); });
}

RemoteOutputHandle remoteOutputOf(GObject *object)
{
    const auto *handle = static_cast<const RemoteOutputHandle *>(g_object_get_data(object, remoteOutputKey));
    return handle ? *handle : nullptr;
}

// Runs for each new sample, on the branch's streaming thread. The fan-out is asked for anew each
// time, so one set after linking takes effect from the next frame, and the local shared pointer
// keeps it alive while it delivers.
GstFlowReturn remoteVideoSample(GstAppSink *sink, gpointer data)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    const auto &output = *static_cast<const RemoteOutputHandle *>(data);
    // Nothing shows or keeps this track's frames: spare the copy.
    const auto frames = output->frames();
    if (frames && frames->hasSinks()) {
        const VideoFrame frame = videoFrameFromSample(sample, output->rotation());
        if (!frame.image.isNull())
            frames->deliver(frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Tag events travel in order with the buffers, so a new rotation is stored before the frames that
// follow it. A tag list without an orientation gives -1 and leaves the earlier rotation standing.
GstPadProbeReturn remoteVideoTags(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList *tags = nullptr;
        gst_event_parse_tag(event, &tags);
        const int rotation = rotationFromTags(tags);
        if (rotation >= 0)
            (*static_cast<const RemoteOutputHandle *>(data))->setRotation(rotation);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void RemoteTrackOutput::bind(GstPad *webrtcPad, GstElement *decoder)
{
    auto output = std::make_shared<RemoteTrackOutput>();
    setRemoteOutput(G_OBJECT(webrtcPad), output);
    setRemoteOutput(G_OBJECT(decoder), output);
}

void RemoteTrackOutput::setFrames(GstPad *webrtcPad, std::shared_ptr<VideoFrameFanOut> frames)
{
    if (const auto output = remoteOutputOf(G_OBJECT(webrtcPad)))
        output->setFrames(std::move(frames));
}

// Caps that are not set yet count as not video. True says what the pad carries, not that linkVideo
// managed to link it.
bool RemoteTrackOutput::linkDecodedVideo(GstElement *decoder, GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const bool video = caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video");
    if (caps)
        gst_caps_unref(caps);
    if (!video)
        return false;
    linkVideo(decoder, pad);
    return true;
}

void RemoteTrackOutput::linkVideo(GstElement *decoder, GstPad *pad)
{
    const RemoteOutputHandle output = remoteOutputOf(G_OBJECT(decoder));
    GError *error = nullptr;
    // sync=false hands frames on as they arrive instead of at their clock time; async=false keeps
    // the sink from holding up the pipeline's state change until a first frame. TRUE gives the bin
    // the ghost pad "sink" that is linked below.
    GstElement *branch = gst_parse_bin_from_description(
        "videoconvert ! video/x-raw,format=BGRA ! appsink name=frames sync=false async=false", TRUE, &error);
    if (!branch || !output) {
        qCWarning(mediaLog) << "far-end video output:" << (error ? error->message : "no output for this decoder");
        if (error)
            g_error_free(error);
        if (branch)
            gst_object_unref(branch);
        return;
    }
    GstElement *appsink = gst_bin_get_by_name(GST_BIN(branch), "frames");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = remoteVideoSample;
    // The callback and the probe each own a handle of their own, so the output outlives the pad
    // and decoder for as long as the branch can still call in.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new RemoteOutputHandle(output),
                               [](gpointer handle) { delete static_cast<RemoteOutputHandle *>(handle); });
    GstPad *appsinkPad = gst_element_get_static_pad(appsink, "sink");
    gst_pad_add_probe(appsinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, remoteVideoTags, new RemoteOutputHandle(output),
                      [](gpointer handle) { delete static_cast<RemoteOutputHandle *>(handle); });
    gst_object_unref(appsinkPad);
    gst_object_unref(appsink);

    GstElement *bin = GST_ELEMENT(gst_element_get_parent(decoder));
    gst_bin_add(GST_BIN(bin), branch);
    // Brought to the bin's state before linking: a pad not yet activated would refuse the
    // decoder's first buffers.
    gst_element_sync_state_with_parent(branch);
    GstPad *input = gst_element_get_static_pad(branch, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
    gst_object_unref(bin);
}

void RemoteTrackOutput::setFrames(std::shared_ptr<VideoFrameFanOut> frames)
{
    // Set and read from different threads, hence the lock.
    std::lock_guard guard(_lock);
    _frames = std::move(frames);
}

std::shared_ptr<VideoFrameFanOut> RemoteTrackOutput::frames() const
{
    std::lock_guard guard(_lock);
    return _frames;
}

// Clockwise degrees, or -1 without an orientation tag. Any other value, the mirrored ones
// included, counts as 0.
int rotationFromTags(const GstTagList *tags)
{
    gchar *orientation = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation))
        return -1;
    int rotation = 0;
    if (g_strcmp0(orientation, "rotate-90") == 0)
        rotation = 90;
    else if (g_strcmp0(orientation, "rotate-180") == 0)
        rotation = 180;
    else if (g_strcmp0(orientation, "rotate-270") == 0)
        rotation = 270;
    g_free(orientation);
    return rotation;
}

VideoFrame videoFrameFromSample(GstSample *sample, int rotation)
{
    VideoFrame frame;
    frame.rotation = rotation;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || gst_caps_get_size(caps) == 0)
        return frame;
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    if (g_strcmp0(gst_structure_get_string(structure, "format"), "BGRA") != 0 ||
        !gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height) ||
        width <= 0 || height <= 0)
        return frame;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return frame;
    // BGRA rows are packed: nothing negotiated other strides with the sink.
    const qsizetype stride = qsizetype(width) * 4;
    // A 640x480 picture has a stride of 2560 and needs 1228800 bytes; a smaller buffer leaves the
    // image null, and the sample callback drops it.
    if (map.size >= gsize(stride * height))
        // A copy: the decoder's buffers go back to its pool at once, however
        // long a texture keeps the picture.
        frame.image = QImage(map.data, width, height, stride, QImage::Format_ARGB32).copy();
    gst_buffer_unmap(buffer, &map);
    // Nanoseconds to microseconds: a PTS of 40000000 becomes 40000.
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        frame.timestampUs = std::int64_t(GST_BUFFER_PTS(buffer) / GST_USECOND);
    return frame;
}

} // namespace plimor
