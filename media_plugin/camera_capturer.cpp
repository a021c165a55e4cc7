#include "media_plugin/camera_capturer.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/sample_frames.h"
#include "media_plugin/video_processing_adapter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plimor {

namespace {

QString capturerText(const char *text)
{
    return QString::fromLatin1(text);
}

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

void cameraOnMainThread(std::function<void()> function)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(function), Qt::QueuedConnection);
}

// What the streaming threads of one start share with the capturer.
struct CameraStream {
    std::shared_ptr<VideoProcessingAdapter> delegate;
    // To the main thread: the first picture (empty) or why none will come.
    std::function<void(const QString &error)> report;
    std::atomic<int> rotation{0};
    // Cleared by a stop: the pictures still on their way go nowhere.
    std::atomic<bool> open{true};
    std::atomic<bool> sawFrame{false};
};

template <typename Data>
void deleteCameraData(gpointer data)
{
    delete static_cast<Data *>(data);
}

// The camera's pipeline. Only the worker touches it.
class CameraPipeline {
public:
    CameraPipeline() = default;
    ~CameraPipeline() { stop(); }
    CameraPipeline(const CameraPipeline &) = delete;
    CameraPipeline &operator=(const CameraPipeline &) = delete;

    // Empty once the camera is set playing, else why it cannot be.
    QString start(const CameraDevice &device, const CameraFormat &format, int fps,
                  const std::shared_ptr<CameraStream> &stream);
    // Returns once the camera is released.
    void stop();

private:
    QString fail(const QString &reason)
    {
        stop();
        return reason;
    }

    GstElement *_pipeline = nullptr;
};

QString CameraPipeline::start(const CameraDevice &device, const CameraFormat &format, int fps,
                              const std::shared_ptr<CameraStream> &stream)
{
    stop();
    GstElement *source = nullptr;
    if (!device.testSource.isEmpty()) {
        GError *parseError = nullptr;
        source = gst_parse_bin_from_description(device.testSource.toUtf8().constData(), TRUE, &parseError);
        if (parseError) {
            const QString reason = QString::fromUtf8(parseError->message);
            g_error_free(parseError);
            if (source)
                gst_object_unref(source);
            return reason;
        }
    } else {
        if (!hasElement("v4l2src"))
            return capturerText("v4l2src is missing: install gstreamer1.0-plugins-good");
        source = makeElement("v4l2src");
        // The node is a property, never part of a pipeline description.
        g_object_set(source, "device", device.devicePath.toUtf8().constData(), nullptr);
    }

    _pipeline = gst_pipeline_new("camera");
    // Nothing reads this bus, so nothing may queue on it for as long as the
    // camera runs: errors and the end go to the start's answer and the log,
    // the rest is dropped.
    GstBus *bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            const auto &shared = *static_cast<std::shared_ptr<CameraStream> *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *gstError = nullptr;
                gst_message_parse_error(message, &gstError, nullptr);
                const QString text = gstError ? QString::fromUtf8(gstError->message) : capturerText("camera error");
                if (gstError)
                    g_error_free(gstError);
                qCWarning(mediaLog).noquote() << "camera error:" << text;
                // The first error names the cause; the answer takes only it.
                shared->report(text);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                shared->report(capturerText("the camera ended before its first picture"));
            }
            return GST_BUS_DROP;
        },
        new std::shared_ptr<CameraStream>(stream), deleteCameraData<std::shared_ptr<CameraStream>>);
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
                    (*static_cast<std::shared_ptr<CameraStream> *>(data))
                        ->rotation.store(CameraCapturer::rotationFromOrientation(QString::fromUtf8(orientation)));
                    g_free(orientation);
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<CameraStream>(stream), deleteCameraData<std::shared_ptr<CameraStream>>);
    gst_object_unref(tagPad);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        const auto &shared = *static_cast<std::shared_ptr<CameraStream> *>(data);
        std::optional<VideoFrame> frame = frameFromSample(gst_app_sink_pull_sample(appsink));
        if (!frame || !shared->open.load())
            return GST_FLOW_OK;
        frame->rotation = shared->rotation.load();
        shared->delegate->onFrame(*frame);
        // The track has its first picture before the answer goes out.
        if (!shared->sawFrame.exchange(true))
            shared->report(QString());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<CameraStream>(stream),
                               deleteCameraData<std::shared_ptr<CameraStream>>);

    // Opening a camera can take a while; this runs on the worker. A start
    // that fails later reports through the bus, or the start limit ends it.
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(capturerText("the camera did not start"));
    return {};
}

void CameraPipeline::stop()
{
    GstElement *pipeline = std::exchange(_pipeline, nullptr);
    if (!pipeline)
        return;
    // Synchronous: the device is free for the next start once this returns,
    // and no frame is delivered after it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace

// The capturer's side on the main thread. Reports from the worker and the
// streaming threads hold it weakly and name the start they belong to, so a
// report of a start that was stopped or replaced finds nothing to do.
struct CameraCapturer::State {
    State(std::shared_ptr<VideoProcessingAdapter> adapter, QThreadPool &pool, int limitMs)
        : delegate(std::move(adapter)),
          worker(pool),
          startLimitMs(limitMs)
    {}

    std::shared_ptr<VideoProcessingAdapter> delegate;
    QThreadPool &worker;
    int startLimitMs;
    std::shared_ptr<CameraPipeline> pipeline = std::make_shared<CameraPipeline>();
    std::shared_ptr<CameraStream> stream;
    std::optional<CameraDevice> device;
    // Counts starts and stops.
    quint64 generation = 0;
    Started started;
    bool running = false;

    // The camera hands on no more pictures and is stopped on the worker; a
    // start still waiting hears `reason`, on a later turn of the loop.
    void halt(const QString &reason, std::function<void()> stopped)
    {
        ++generation;
        running = false;
        if (stream)
            stream->open.store(false);
        stream.reset();
        worker.start([pipeline = pipeline, stopped = std::move(stopped)] {
            pipeline->stop();
            if (stopped)
                cameraOnMainThread(stopped);
        });
        if (Started waiting = std::exchange(started, {}))
            cameraOnMainThread([waiting, reason] { waiting(reason); });
    }

    // The first picture (empty) or why none came, of the start `of`.
    void report(quint64 of, const QString &error)
    {
        if (of != generation)
            return;
        if (!started) {
            // A camera that fails after its first picture stays stopped.
            if (!error.isEmpty())
                running = false;
            return;
        }
        if (!error.isEmpty()) {
            qCWarning(mediaLog).noquote() << "camera did not start:" << error;
            halt(error, {});
            return;
        }
        running = true;
        // The answer may drop the capturer; nothing here is read after it.
        std::exchange(started, {})(QString());
    }
};

int CameraCapturer::rotationFromOrientation(const QString &orientation)
{
    // "rotate-90" and "flip-rotate-90" alike: the picture is turned by its
    // angle; a mirror image stays mirrored.
    const qsizetype dash = orientation.lastIndexOf(QLatin1Char('-'));
    const int degrees = dash < 0 ? 0 : orientation.mid(dash + 1).toInt();
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

CameraCapturer::CameraCapturer(std::shared_ptr<VideoProcessingAdapter> delegate, QThreadPool &worker, int startLimitMs)
    : _state(std::make_shared<State>(std::move(delegate), worker, startLimitMs))
{}

CameraCapturer::~CameraCapturer()
{
    _state->halt(capturerText("the camera was stopped before its first picture"), {});
}

void CameraCapturer::start(const CameraDevice &device, const CameraFormat &format, int fps, Started started)
{
    State &state = *_state;
    state.halt(capturerText("the camera was started again before its first picture"), {});
    state.device = device;
    state.started = std::move(started);
    const quint64 generation = state.generation;
    const std::weak_ptr<State> weak = _state;
    auto stream = std::make_shared<CameraStream>();
    stream->delegate = state.delegate;
    stream->report = [weak, generation](const QString &error) {
        cameraOnMainThread([weak, generation, error] {
            if (const auto alive = weak.lock())
                alive->report(generation, error);
        });
    };
    state.stream = stream;
    state.worker.start([pipeline = state.pipeline, stream, device, format, fps] {
        // A stop that came first leaves the camera closed.
        if (!stream->open.load())
            return;
        const QString error = pipeline->start(device, format, fps, stream);
        if (!error.isEmpty())
            stream->report(error);
    });
    QTimer::singleShot(state.startLimitMs, QCoreApplication::instance(), [weak, generation] {
        if (const auto alive = weak.lock())
            alive->report(generation, capturerText("no picture arrived in time"));
    });
}

void CameraCapturer::stop(std::function<void()> stopped)
{
    _state->halt(capturerText("the camera was stopped before its first picture"), std::move(stopped));
}

const std::optional<CameraDevice> &CameraCapturer::device() const
{
    return _state->device;
}

bool CameraCapturer::running() const
{
    return _state->running;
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
