#include "media_plugin/audio_recorder_pipeline.h"

#include "media_plugin/audio_devices.h"
#include "media_plugin/gst_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <unistd.h>

namespace plimor {

namespace {

// A start that hangs (a sound server that does not answer) fails after this.
constexpr GstClockTime recorderStartWait = 3 * GST_SECOND;
// How often a start looks whether its source is open.
constexpr GstClockTime recorderOpenPoll = 5 * GST_MSECOND;

// A sound server may hand a source's sound over in blocks far longer than
// the 10 ms the recording asks for (a source of fixed latency, a network
// source, a machine too loaded to read in time). The source's own buffer
// holds as much as a preview keeps, so such a block arrives whole instead of
// losing all but its last fifth of a second (the default buffer).
constexpr gint64 recorderSourceBufferUs = 3 * G_USEC_PER_SEC;

GstElement *roomySource(GstElement *source)
{
    if (source && g_object_class_find_property(G_OBJECT_GET_CLASS(source), "buffer-time"))
        g_object_set(source, "buffer-time", recorderSourceBufferUs, nullptr);
    return source;
}

GstElement *recorderSourceElement(RecorderSource source)
{
    if (source == RecorderSource::testTone) {
        GstElement *tone = gst_element_factory_make("audiotestsrc", nullptr);
        if (tone)
            g_object_set(tone, "is-live", TRUE, "volume", 0.3, nullptr);
        return tone;
    }
    return roomySource(gst_element_factory_make("pulsesrc", nullptr));
}

// Brings a chain to PLAYING and waits, bounded, until its source is open:
// its format is agreed on, which for a sound server's source means that the
// server took the recording stream, or it failed. The first sound is not
// waited for: it may take seconds (a device that wakes up, a server that
// hands its capture over in large blocks, a loaded machine), and a start
// waiting for it would be refused, or hold the event loop, for no fault. The
// sinks do not preroll for the same reason; a source that fails later says
// so on the bus.
bool recorderReachesPlaying(GstElement *pipeline, GstElement *source)
{
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstPad *pad = gst_element_get_static_pad(source, "src");
    GstBus *bus = gst_element_get_bus(pipeline);
    const GstClockTime deadline = gst_util_get_timestamp() + recorderStartWait;
    bool open = false;
    for (;;) {
        if (GstMessage *error = gst_bus_timed_pop_filtered(bus, recorderOpenPoll, GST_MESSAGE_ERROR)) {
            gst_message_unref(error);
            break;
        }
        if (pad && gst_pad_has_current_caps(pad)) {
            open = true;
            break;
        }
        if (gst_util_get_timestamp() >= deadline)
            break;
    }
    gst_object_unref(bus);
    if (pad)
        gst_object_unref(pad);
    return open;
}

void recorderDropPipeline(GstElement *&pipeline)
{
    if (!pipeline)
        return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
}

} // namespace

bool recorderPathAllowed(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const QStringList parts = path.split(u'/');
    if (parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return false;
    const QFileInfo file(path);
    if (!file.fileName().endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive) || file.fileName().size() < 5)
        return false;
    // A new file only: nothing already there is overwritten or followed.
    if (file.exists() || file.isSymLink())
        return false;
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir() || folder.isSymLink() || folder.canonicalFilePath() != folder.absoluteFilePath())
        return false;
    const QString temporary = QDir(QDir::tempPath()).canonicalPath();
    if (temporary.isEmpty() || !folder.absoluteFilePath().startsWith(temporary + u'/'))
        return false;
    // A folder the program made for itself: its owner's alone.
    const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return folder.ownerId() == ::getuid() && !(folder.permissions() & shared);
}

AudioRecorderPipeline::AudioRecorderPipeline(RecorderSource source) : _source(source)
{
    ensureGStreamer();
}

AudioRecorderPipeline::~AudioRecorderPipeline()
{
    release();
}

bool AudioRecorderPipeline::sourceAvailable(RecorderSource source)
{
    ensureGStreamer();
    GstElement *pipeline = gst_pipeline_new("voice-note-probe");
    GstElement *capture = recorderSourceElement(source);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!pipeline || !capture || !sink) {
        if (capture)
            gst_object_unref(capture);
        if (sink)
            gst_object_unref(sink);
        recorderDropPipeline(pipeline);
        return false;
    }
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), capture, sink, nullptr);
    const bool available = gst_element_link(capture, sink) && recorderReachesPlaying(pipeline, capture);
    recorderDropPipeline(pipeline);
    return available;
}

std::optional<QString> AudioRecorderPipeline::start(const QString &path)
{
    release();
    GstElement *pipeline = gst_pipeline_new("voice-note");
    GstElement *capture = recorderSourceElement(_source);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *format = gst_element_factory_make("capsfilter", nullptr);
    GstElement *encoder = gst_element_factory_make("wavenc", nullptr);
    GstElement *file = gst_element_factory_make("filesink", nullptr);
    GstElement *elements[] = {capture, convert, resample, format, encoder, file};
    bool complete = pipeline != nullptr;
    for (GstElement *element : elements)
        complete = complete && element != nullptr;
    if (!complete) {
        for (GstElement *element : elements)
            if (element)
                gst_object_unref(element);
        recorderDropPipeline(pipeline);
        return QStringLiteral("a recording element is missing");
    }
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    const QByteArray location = QFile::encodeName(path);
    g_object_set(file, "location", location.constData(), "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), capture, convert, resample, format, encoder, file, nullptr);
    _pipeline = pipeline;
    _path = path;
    if (!gst_element_link_many(capture, convert, resample, format, encoder, file, nullptr)) {
        release();
        return QStringLiteral("the recording chain does not link");
    }
    if (!recorderReachesPlaying(_pipeline, capture)) {
        release();
        return QStringLiteral("the recording source did not start");
    }
    return std::nullopt;
}

void AudioRecorderPipeline::finish()
{
    if (_pipeline)
        gst_element_send_event(_pipeline, gst_event_new_eos());
}

std::optional<bool> AudioRecorderPipeline::ended()
{
    if (!_pipeline)
        return false;
    GstBus *bus = gst_element_get_bus(_pipeline);
    GstMessage *message = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (!message)
        return std::nullopt;
    const bool clean = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    return clean;
}

void AudioRecorderPipeline::release()
{
    recorderDropPipeline(_pipeline);
}

AudioStreamPipeline::AudioStreamPipeline(RecorderSource source) : _source(source)
{
    ensureGStreamer();
}

AudioStreamPipeline::~AudioStreamPipeline()
{
    release();
}

std::optional<QString> AudioStreamPipeline::start(const QString &deviceId)
{
    release();
    GstElement *pipeline = gst_pipeline_new("noise-preview");
    // The chosen microphone reaches the source as a property only.
    GstElement *capture = _source == RecorderSource::microphone && !deviceId.isEmpty()
                              ? roomySource(makeAudioDeviceElement(deviceId, true))
                              : recorderSourceElement(_source);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *format = gst_element_factory_make("capsfilter", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    GstElement *elements[] = {capture, convert, resample, format, sink};
    bool complete = pipeline != nullptr;
    for (GstElement *element : elements)
        complete = complete && element != nullptr;
    if (!complete) {
        for (GstElement *element : elements)
            if (element)
                gst_object_unref(element);
        recorderDropPipeline(pipeline);
        return QStringLiteral("a recording element is missing");
    }
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Three seconds at most are kept; a loop that falls behind loses the
    // oldest sound rather than growing.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, "max-buffers", 400u, "drop", TRUE,
                 nullptr);
    gst_bin_add_many(GST_BIN(pipeline), capture, convert, resample, format, sink, nullptr);
    _pipeline = pipeline;
    _sink = sink;
    if (!gst_element_link_many(capture, convert, resample, format, sink, nullptr)) {
        release();
        return QStringLiteral("the recording chain does not link");
    }
    if (!recorderReachesPlaying(_pipeline, capture)) {
        release();
        return QStringLiteral("the recording source did not start");
    }
    return std::nullopt;
}

QByteArray AudioStreamPipeline::takeAvailable()
{
    QByteArray pcm;
    if (!_sink)
        return pcm;
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), 0)) {
        if (GstBuffer *buffer = gst_sample_get_buffer(sample)) {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                pcm.append(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
                gst_buffer_unmap(buffer, &map);
            }
        }
        gst_sample_unref(sample);
    }
    return pcm;
}

bool AudioStreamPipeline::failed()
{
    if (!_pipeline)
        return true;
    GstBus *bus = gst_element_get_bus(_pipeline);
    GstMessage *error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!error)
        return false;
    gst_message_unref(error);
    return true;
}

void AudioStreamPipeline::release()
{
    _sink = nullptr;
    recorderDropPipeline(_pipeline);
}

} // namespace plimor
