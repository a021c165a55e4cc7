#include "media_plugin/screen_capture_pipeline.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/sample_frames.h"
#include "media_plugin/video_processing_adapter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <unistd.h>

#include <atomic>

namespace plimor {

namespace {

QString pipelineText(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

// Lives on the main thread; the streaming threads reach it only through
// posts that hold a weak reference, so a post that arrives after the
// capture went finds nothing.
struct ScreenCapturePipeline::State {
    GstElement *pipeline = nullptr;
    int fd = -1;
    ScreenCaptureCallbacks callbacks;
    bool reported = false;
    bool ended = false;
    bool closed = false;

    void stop()
    {
        if (GstElement *running = std::exchange(pipeline, nullptr)) {
            // Synchronous: no frame reaches the adapter once this returns.
            gst_element_set_state(running, GST_STATE_NULL);
            gst_object_unref(running);
        }
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    // Each report may destroy the capture's owner, and with it the last
    // strong reference but the caller's: nothing is read after it.
    void reportStart(const ScreenCaptureStart &start)
    {
        if (closed || reported)
            return;
        reported = true;
        if (start.outcome != ScreenCaptureStart::Outcome::Started)
            stop();
        if (callbacks.started)
            callbacks.started(start);
    }

    void finish(const QString &reason)
    {
        if (closed)
            return;
        if (!reported) {
            reportStart(ScreenCaptureStart{ScreenCaptureStart::Outcome::Failed, {}, reason});
            return;
        }
        if (ended)
            return;
        ended = true;
        qCInfo(mediaLog).noquote() << "screen capture ended:" << reason;
        stop();
        if (callbacks.ended)
            callbacks.ended();
    }
};

namespace {

// What the streaming threads hold: the adapter and a way back.
struct Stream {
    std::shared_ptr<VideoProcessingAdapter> adapter;
    std::weak_ptr<ScreenCapturePipeline::State> owner;
    std::atomic<bool> sawFrame{false};
};

template <typename Function>
void toMainThread(std::weak_ptr<ScreenCapturePipeline::State> owner, Function function)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = std::move(owner), function = std::move(function)]() mutable {
            if (const auto state = owner.lock())
                function(*state);
        },
        Qt::QueuedConnection);
}

GstFlowReturn deliverSample(GstAppSink *appsink, gpointer data)
{
    auto &stream = **static_cast<std::shared_ptr<Stream> *>(data);
    std::optional<VideoFrame> frame = frameFromSample(gst_app_sink_pull_sample(appsink));
    if (!frame)
        return GST_FLOW_OK;
    if (!stream.sawFrame.exchange(true)) {
        const QSize size = frame->image.size();
        toMainThread(stream.owner, [size](ScreenCapturePipeline::State &state) {
            state.reportStart(ScreenCaptureStart{ScreenCaptureStart::Outcome::Started, size, {}});
        });
    }
    stream.adapter->onFrame(*frame);
    return GST_FLOW_OK;
}

} // namespace

ScreenCapturePipeline::ScreenCapturePipeline(const QString &description, int fps,
                                             std::shared_ptr<VideoProcessingAdapter> adapter,
                                             ScreenCaptureCallbacks callbacks, int ownedFd, int startLimitMs)
    : _state(std::make_shared<State>())
{
    _state->fd = ownedFd;
    _state->callbacks = std::move(callbacks);
    const std::weak_ptr<State> owner = _state;
    auto failSoon = [owner](const QString &reason) {
        toMainThread(owner, [reason](State &state) { state.finish(reason); });
    };

    const QString launch = description + pipelineText(" ! videorate ! video/x-raw,framerate=%1/1 ! videoconvert"
                                                      " ! video/x-raw,format=BGRA ! appsink name=sink")
                                             .arg(captureRate(fps));
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.toUtf8().constData(), &parseError);
    if (parseError) {
        const QString reason = QString::fromUtf8(parseError->message);
        g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        failSoon(reason);
        return;
    }
    _state->pipeline = pipeline;

    auto stream = std::make_shared<Stream>();
    stream->adapter = std::move(adapter);
    stream->owner = owner;

    // Errors and the end come on whatever thread raised them; they are
    // handled on the main thread, nothing queues on the bus.
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            const auto &weak = *static_cast<std::weak_ptr<State> *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                const QString reason = error ? QString::fromUtf8(error->message) : pipelineText("the capture failed");
                if (error)
                    g_error_free(error);
                toMainThread(weak, [reason](State &state) { state.finish(reason); });
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                toMainThread(weak, [](State &state) {
                    state.finish(pipelineText("the capture ended before its first picture"));
                });
            }
            return GST_BUS_DROP;
        },
        new std::weak_ptr<State>(owner), [](gpointer data) { delete static_cast<std::weak_ptr<State> *>(data); });
    gst_object_unref(bus);

    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // The newest frame is all a share wants; an old one waiting is latency.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
    GstAppSinkCallbacks sinkCallbacks{};
    sinkCallbacks.new_sample = deliverSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &sinkCallbacks, new std::shared_ptr<Stream>(stream),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Stream> *>(data); });
    gst_object_unref(sink);

    // Never waits: a source that takes long to start reports through the
    // bus, or the start limit ends it.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        failSoon(pipelineText("the capture did not start"));
    QTimer::singleShot(startLimitMs, QCoreApplication::instance(), [owner] {
        const auto state = owner.lock();
        if (state && !state->reported)
            state->finish(pipelineText("no picture arrived in time"));
    });
}

ScreenCapturePipeline::~ScreenCapturePipeline()
{
    _state->closed = true;
    _state->stop();
}

void ScreenCapturePipeline::endFromOutside(const QString &reason)
{
    // The owner may go in the callback; the state stays until this returns.
    const std::shared_ptr<State> state = _state;
    state->finish(reason);
}

} // namespace plimor
