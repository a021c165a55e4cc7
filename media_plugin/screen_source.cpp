#include "media_plugin/screen_source.h"

#include "media_plugin/camera_capturer.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace plimor {

namespace {

QString screenText(const char *text)
{
    return QString::fromLatin1(text);
}

// How long a still or a start may take before the source counts as silent.
constexpr GstClockTime screenWait = 5 * GST_SECOND;

// Until the desktop portal and PipeWire capture arrive, every request says
// so plainly instead of pretending that the machine has nothing to share.
class UnavailableScreenSource final : public ScreenSource {
public:
    std::optional<QString> unavailableReason() const override
    {
        return screenText("Screen capture is not available yet");
    }
    QList<ScreenSourceInfo> sources(const QStringList &) override { return {}; }
    QImage still(const QString &) override { return {}; }
    std::shared_ptr<void> capture(const QString &, int, std::shared_ptr<VideoProcessingAdapter>, QSize *,
                                  QString *error) override
    {
        if (error)
            *error = *unavailableReason();
        return nullptr;
    }
    std::shared_ptr<AudioTrackSource> systemAudio(QString *error) override
    {
        if (error)
            *error = *unavailableReason();
        return nullptr;
    }
};

// Generated sound in the capture chain's format, handed to each sender as
// it comes.
class GeneratedAudio final : public AudioTrackSource {
public:
    ~GeneratedAudio() override
    {
        if (_pipeline) {
            gst_element_set_state(_pipeline, GST_STATE_NULL);
            gst_object_unref(_pipeline);
        }
        for (const Sender &sender : _senders)
            gst_object_unref(sender.source);
    }

    bool start(const QString &description, QString *error)
    {
        // The same format as the microphone's chain, so that one send branch
        // takes either.
        const QString launch = description + screenText(" ! audioconvert ! audioresample"
                                                        " ! audio/x-raw,format=F32LE,rate=48000,channels=1,"
                                                        "layout=interleaved ! appsink name=sink sync=false");
        GError *parseError = nullptr;
        _pipeline = gst_parse_launch(launch.toUtf8().constData(), &parseError);
        if (parseError) {
            if (error)
                *error = QString::fromUtf8(parseError->message);
            g_error_free(parseError);
            return false;
        }
        GstElement *sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(appsink);
            if (!sample)
                return GST_FLOW_OK;
            static_cast<GeneratedAudio *>(data)->deliver(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        // The pipeline stops in the destructor before this object goes.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            gst_element_get_state(_pipeline, nullptr, nullptr, screenWait) == GST_STATE_CHANGE_FAILURE) {
            if (error)
                *error = screenText("the system audio did not start");
            return false;
        }
        return true;
    }

    quint64 addSender(GstAppSrc *source, std::shared_ptr<std::atomic<bool>> enabled) override
    {
        std::lock_guard guard(_lock);
        gst_object_ref(source);
        _senders.push_back(Sender{++_lastId, source, std::move(enabled)});
        return _lastId;
    }

    void removeSender(quint64 id) override
    {
        GstAppSrc *removed = nullptr;
        {
            std::lock_guard guard(_lock);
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

private:
    struct Sender {
        quint64 id;
        GstAppSrc *source;
        std::shared_ptr<std::atomic<bool>> enabled;
    };

    // Streaming thread.
    void deliver(GstBuffer *buffer)
    {
        if (!buffer)
            return;
        std::lock_guard guard(_lock);
        for (const Sender &sender : _senders) {
            GstBuffer *copy = nullptr;
            if (sender.enabled->load()) {
                copy = gst_buffer_copy(buffer);
            } else {
                copy = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(buffer), nullptr);
                gst_buffer_memset(copy, 0, 0, gst_buffer_get_size(copy));
            }
            // Each connection stamps the audio with its own clock.
            GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            gst_app_src_push_buffer(sender.source, copy);
        }
    }

    GstElement *_pipeline = nullptr;
    std::mutex _lock;
    std::vector<Sender> _senders;
    quint64 _lastId = 0;
};

// The options' test screens and windows: each a generated picture of its
// size, captured as a test camera is.
class TestScreenSource final : public ScreenSource {
public:
    TestScreenSource(QList<TestScreen> screens, QString audioSource)
        : _screens(std::move(screens)),
          _audioSource(std::move(audioSource))
    {}

    std::optional<QString> unavailableReason() const override { return std::nullopt; }

    QList<ScreenSourceInfo> sources(const QStringList &types) override
    {
        QList<ScreenSourceInfo> listed;
        for (const TestScreen &screen : std::as_const(_screens))
            if (types.contains(screen.type))
                listed.append(ScreenSourceInfo{screen.id, screen.name, screen.type});
        return listed;
    }

    QImage still(const QString &id) override
    {
        const TestScreen *screen = find(id);
        if (!screen)
            return {};
        const QString launch = screen->source + screenText(" ! videoconvert ! videoscale ! video/x-raw,format=BGRA,"
                                                           "width=%1,height=%2,pixel-aspect-ratio=1/1"
                                                           " ! appsink name=still sync=false max-buffers=1")
                                                    .arg(screen->width)
                                                    .arg(screen->height);
        GError *parseError = nullptr;
        GstElement *pipeline = gst_parse_launch(launch.toUtf8().constData(), &parseError);
        if (parseError) {
            qCWarning(mediaLog).noquote() << "screen still:" << parseError->message;
            g_error_free(parseError);
            if (pipeline)
                gst_object_unref(pipeline);
            return {};
        }
        QImage image;
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "still");
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
            if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), screenWait)) {
                GstMapInfo map;
                GstBuffer *buffer = gst_sample_get_buffer(sample);
                const qsizetype stride = qsizetype(screen->width) * 4;
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    if (map.size >= gsize(stride) * gsize(screen->height))
                        image = QImage(map.data, screen->width, screen->height, stride, QImage::Format_ARGB32).copy();
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
            }
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return image;
    }

    std::shared_ptr<void> capture(const QString &id, int fps, std::shared_ptr<VideoProcessingAdapter> adapter,
                                  QSize *size, QString *error) override
    {
        const TestScreen *screen = find(id);
        if (!screen) {
            if (error)
                *error = screenText("No source found for id: ") + id;
            return nullptr;
        }
        CameraDevice device;
        device.uniqueId = screen->id;
        device.label = screen->name;
        device.testSource = screen->source;
        // The source makes its pictures at the asked rate itself.
        CameraFormat format;
        format.mediaType = screenText("video/x-raw");
        format.pixelFormat = screenText("BGRA");
        format.width = screen->width;
        format.height = screen->height;
        format.fpsNumerator = fps;
        auto capturer = std::make_shared<CameraCapturer>(std::move(adapter));
        if (!capturer->start(device, format, fps, error))
            return nullptr;
        if (size)
            *size = QSize(screen->width, screen->height);
        return capturer;
    }

    std::shared_ptr<AudioTrackSource> systemAudio(QString *error) override
    {
        auto audio = std::make_shared<GeneratedAudio>();
        if (!audio->start(_audioSource, error))
            return nullptr;
        return audio;
    }

private:
    const TestScreen *find(const QString &id) const
    {
        for (const TestScreen &screen : _screens)
            if (screen.id == id)
                return &screen;
        return nullptr;
    }

    const QList<TestScreen> _screens;
    const QString _audioSource;
};

} // namespace

std::unique_ptr<ScreenSource> makeScreenSource(const MediaPluginOptions &options)
{
    if (options.screens)
        return std::make_unique<TestScreenSource>(*options.screens, options.screenAudioSource);
    return std::make_unique<UnavailableScreenSource>();
}

} // namespace plimor
