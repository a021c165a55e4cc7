#include "media_plugin/camera_capturer.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/sample_frames.h"
#include "media_plugin/video_processing_adapter.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace plimor {

namespace {

QString capturerText(const char *text)
{
    return QString::fromLatin1(text);
}

// How long a start may take to reach the camera before it counts as failed.
constexpr GstClockTime startWait = 5 * GST_SECOND;

GstElement *makeElement(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

GstElement *capsFilter(const QString &caps)
{
    GstElement *filter = makeElement("capsfilter");
    GstCaps *parsed = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
    return filter;
}

} // namespace

// What the streaming thread shares with the capturer.
struct CameraCapturer::Stream {
    std::shared_ptr<VideoProcessingAdapter> delegate;
    std::atomic<int> rotation{0};
    std::mutex errorLock;
    QString firstError;
};

int CameraCapturer::rotationFromOrientation(const QString &orientation)
{
    // "rotate-90" and "flip-rotate-90" alike: the picture is turned by its
    // angle; a mirror image stays mirrored.
    const qsizetype dash = orientation.lastIndexOf(QLatin1Char('-'));
    const int degrees = dash < 0 ? 0 : orientation.mid(dash + 1).toInt();
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

CameraCapturer::CameraCapturer(std::shared_ptr<VideoProcessingAdapter> delegate) : _delegate(std::move(delegate)) {}

CameraCapturer::~CameraCapturer()
{
    stop();
}

bool CameraCapturer::start(const CameraDevice &device, const CameraFormat &format, int fps, QString *error)
{
    stop();
    _device = device;
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        stop();
        return false;
    };

    GstElement *source = nullptr;
    if (!device.testSource.isEmpty()) {
        GError *parseError = nullptr;
        source = gst_parse_bin_from_description(device.testSource.toUtf8().constData(), TRUE, &parseError);
        if (parseError) {
            const QString reason = QString::fromUtf8(parseError->message);
            g_error_free(parseError);
            if (source)
                gst_object_unref(source);
            return fail(reason);
        }
    } else {
        if (!hasElement("v4l2src"))
            return fail(capturerText("v4l2src is missing: install gstreamer1.0-plugins-good"));
        source = makeElement("v4l2src");
        // The node is a property, never part of a pipeline description.
        g_object_set(source, "device", device.devicePath.toUtf8().constData(), nullptr);
    }

    _pipeline = gst_pipeline_new("camera");
    _stream = std::make_shared<Stream>();
    _stream->delegate = _delegate;
    // Nothing reads this bus, so nothing may queue on it for as long as the
    // camera runs: errors are kept for the start's answer and logged, the
    // rest is dropped.
    GstBus *bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *gstError = nullptr;
                gst_message_parse_error(message, &gstError, nullptr);
                const QString text = gstError ? QString::fromUtf8(gstError->message) : QString();
                if (gstError)
                    g_error_free(gstError);
                qCWarning(mediaLog).noquote() << "camera error:" << text;
                auto &stream = *static_cast<std::shared_ptr<Stream> *>(data);
                // The first error names the cause; the bin's own that follows
                // only says a state change failed.
                std::lock_guard guard(stream->errorLock);
                if (stream->firstError.isEmpty())
                    stream->firstError = text;
            }
            return GST_BUS_DROP;
        },
        new std::shared_ptr<Stream>(_stream),
        [](gpointer data) { delete static_cast<std::shared_ptr<Stream> *>(data); });
    gst_object_unref(bus);
    GstElement *chosen = capsFilter(format.capsText(true));
    gst_bin_add_many(GST_BIN(_pipeline), source, chosen, nullptr);
    QList<GstElement *> chain{source, chosen};
    bool missing = false;
    auto append = [&](GstElement *element) {
        if (!element) {
            missing = true;
            return;
        }
        gst_bin_add(GST_BIN(_pipeline), element);
        chain.append(element);
    };
    if (format.isMotionJpeg()) {
        if (!hasElement("jpegdec"))
            return fail(capturerText("jpegdec is missing: install gstreamer1.0-plugins-good"));
        append(makeElement("jpegdec"));
    }
    if (fps > 0 && fps < format.maxFps()) {
        append(makeElement("videorate"));
        append(capsFilter(capturerText("video/x-raw,framerate=%1/1").arg(fps)));
    }
    append(makeElement("videoconvert"));
    append(capsFilter(capturerText("video/x-raw,format=BGRA")));
    GstElement *sink = makeElement("appsink");
    // The newest frame is all anyone wants; an old one waiting is latency.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
    append(sink);
    if (missing)
        return fail(capturerText("a video element is missing: install gstreamer1.0-plugins-base"));
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain.at(i), chain.at(i + 1)))
            return fail(capturerText("the camera's format could not be linked"));
    }

    // The orientation tag travels ahead of the frames it concerns.
    GstPad *tagPad = gst_element_get_static_pad(chosen, "sink");
    gst_pad_add_probe(
        tagPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
                GstTagList *tags = nullptr;
                gst_event_parse_tag(event, &tags);
                gchar *orientation = nullptr;
                if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
                    (*static_cast<std::shared_ptr<Stream> *>(data))
                        ->rotation.store(rotationFromOrientation(QString::fromUtf8(orientation)));
                    g_free(orientation);
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<Stream>(_stream),
        [](gpointer data) { delete static_cast<std::shared_ptr<Stream> *>(data); });
    gst_object_unref(tagPad);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        const auto &stream = *static_cast<std::shared_ptr<Stream> *>(data);
        std::optional<VideoFrame> frame = frameFromSample(gst_app_sink_pull_sample(appsink));
        if (!frame)
            return GST_FLOW_OK;
        frame->rotation = stream->rotation.load();
        stream->delegate->onFrame(*frame);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Stream>(_stream),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Stream> *>(data); });

    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(_pipeline, nullptr, nullptr, startWait) == GST_STATE_CHANGE_FAILURE) {
        QString reason;
        {
            std::lock_guard guard(_stream->errorLock);
            reason = _stream->firstError;
        }
        return fail(reason.isEmpty() ? capturerText("the camera did not start") : reason);
    }
    return true;
}

void CameraCapturer::stop()
{
    GstElement *pipeline = std::exchange(_pipeline, nullptr);
    if (!pipeline)
        return;
    // Synchronous: the device is free for the next capturer once this
    // returns, and no frame is delivered after it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    _stream.reset();
}

namespace {

// The flash control of a device node, open for as long as it is needed.
class FlashControl {
public:
    explicit FlashControl(const QString &devicePath)
    {
        if (!devicePath.isEmpty())
            _fd = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (_fd < 0)
            _error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~FlashControl()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    FlashControl(const FlashControl &) = delete;
    FlashControl &operator=(const FlashControl &) = delete;

    bool isOpen() const { return _fd >= 0; }
    const QString &error() const { return _error; }

    bool hasTorchMode() const
    {
        if (_fd < 0)
            return false;
        v4l2_queryctrl control{};
        control.id = V4L2_CID_FLASH_LED_MODE;
        if (::ioctl(_fd, VIDIOC_QUERYCTRL, &control) != 0 || (control.flags & V4L2_CTRL_FLAG_DISABLED))
            return false;
        if (control.type != V4L2_CTRL_TYPE_MENU)
            return false;
        v4l2_querymenu item{};
        item.id = V4L2_CID_FLASH_LED_MODE;
        item.index = V4L2_FLASH_LED_MODE_TORCH;
        return ::ioctl(_fd, VIDIOC_QUERYMENU, &item) == 0;
    }

    bool setMode(int mode)
    {
        v4l2_control control{};
        control.id = V4L2_CID_FLASH_LED_MODE;
        control.value = mode;
        if (::ioctl(_fd, VIDIOC_S_CTRL, &control) == 0)
            return true;
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

private:
    int _fd = -1;
    QString _error;
};

} // namespace

bool cameraHasTorch(const CameraDevice &device)
{
    return !device.devicePath.isEmpty() && FlashControl(device.devicePath).hasTorchMode();
}

QString setCameraTorch(const CameraDevice &device, bool on)
{
    FlashControl flash(device.devicePath);
    if (!flash.isOpen())
        return flash.error();
    if (!flash.setMode(on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE))
        return flash.error();
    return {};
}

} // namespace plimor
