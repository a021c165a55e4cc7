/*
 * Decides where shareable screens and windows come from, and supplies two of the choices itself:
 * generated test pictures and a source that offers nothing. The caller gets one ScreenSource from
 * the factory at the end, lists its sources, and passes an id back for a still or a listed entry
 * for a capture. A still runs a short-lived GStreamer pipeline within the call, while a capture
 * hands a description to ScreenCapturePipeline along with the adapter and callbacks. Requests that
 * cannot be met still yield a capture object, built on an element name that cannot be resolved.
 */
#include "media_plugin/screen_source.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/screen_capture_pipeline.h"
#include "media_plugin/x11_screen_source.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace plimor {

namespace {

QString screenText(const char *text)
{
    return QString::fromLatin1(text);
}

// How long a still may take before the source counts as silent.
constexpr GstClockTime stillWait = 5 * GST_SECOND;

// A machine with neither a portal nor an X display: every request says so
// plainly instead of pretending that there is nothing to share.
class UnavailableScreenSource final : public ScreenSource {
public:
    bool capturePermitted() override { return false; }
    std::optional<QString> unavailableReason() const override
    {
        return screenText("Screen capture is not available: no screen-cast portal and no X display");
    }
    QList<ScreenSourceInfo> sources(const QStringList &) override { return {}; }
    QImage still(const QString &) override { return {}; }
    std::unique_ptr<ScreenCapture> capture(const ScreenSourceInfo &, int fps,
                                           std::shared_ptr<VideoProcessingAdapter> adapter,
                                           ScreenCaptureCallbacks callbacks) override
    {
        // An element nobody has fails the start through the usual report.
        return std::make_unique<ScreenCapturePipeline>(screenText("unavailablescreensrc"), fps, std::move(adapter),
                                                       std::move(callbacks));
    }
};

// The options' test screens and windows: each a generated picture of its
// size.
class TestScreenSource final : public ScreenSource {
public:
    explicit TestScreenSource(QList<TestScreen> screens) : _screens(std::move(screens)) {}

    bool capturePermitted() override { return true; }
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
        // The id is looked up afresh, so one that is not in the list gives a null image without
        // building a pipeline.
        const TestScreen *screen = find(id);
        if (!screen)
            return {};
        // The BGRA caps fix four bytes a pixel for the copy below. sync=false hands the frame over
        // without waiting for the clock, and max-buffers=1 keeps the generator from queueing
        // frames nobody pulls.
        const QString launch = screen->source + sized(*screen) +
                               screenText(" ! videoconvert ! video/x-raw,format=BGRA"
                                          " ! appsink name=still sync=false max-buffers=1");
        GError *parseError = nullptr;
        GstElement *pipeline = gst_parse_launch(launch.toUtf8().constData(), &parseError);
        // gst_parse_launch can set an error and still return a partly built pipeline, so both are
        // released here.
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
            // Blocks until a frame arrives, the stream ends or stillWait runs out; the last two
            // give null and leave the image null.
            if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), stillWait)) {
                GstMapInfo map;
                GstBuffer *buffer = gst_sample_get_buffer(sample);
                const qsizetype stride = qsizetype(screen->width) * 4;
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    // The size check keeps QImage from reading past the mapping: 640x360 needs
                    // 2560 * 360 = 921600 bytes. QImage only wraps the mapped memory, so copy()
                    // must come before the unmap.
                    if (map.size >= gsize(stride) * gsize(screen->height))
                        image = QImage(map.data, screen->width, screen->height, stride, QImage::Format_ARGB32).copy();
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
            }
        }
        // GStreamer elements must be back in the NULL state before their last reference goes. The
        // sink has its own unref because gst_bin_get_by_name returned a new reference.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return image;
    }

    std::unique_ptr<ScreenCapture> capture(const ScreenSourceInfo &source, int fps,
                                           std::shared_ptr<VideoProcessingAdapter> adapter,
                                           ScreenCaptureCallbacks callbacks) override
    {
        const TestScreen *screen = find(source.id);
        const QString description = screen ? screen->source + sized(*screen) : screenText("unknowntestscreensrc");
        return std::make_unique<ScreenCapturePipeline>(description, fps, std::move(adapter), std::move(callbacks));
    }

private:
    static QString sized(const TestScreen &screen)
    {
        // Square pixels are demanded so that videoscale really resizes to width by height instead
        // of keeping the shape through a different pixel aspect ratio.
        return screenText(" ! videoscale ! video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
            .arg(screen.width)
            .arg(screen.height);
    }

    // The pointer leads into _screens and is null for an unknown id; with duplicate ids the first
    // entry wins.
    const TestScreen *find(const QString &id) const
    {
        for (const TestScreen &screen : _screens)
            if (screen.id == id)
                return &screen;
        return nullptr;
    }

    // Const, so pointers from find() stay valid as long as this object, and still() can read the
    // list on its worker thread without a lock.
    const QList<TestScreen> _screens;
};

} // namespace

std::unique_ptr<ScreenSource> makeScreenSource(const MediaPluginOptions &options)
{
    // Test screens take precedence over the real display, even when the list is set but empty.
    if (options.screens)
        return std::make_unique<TestScreenSource>(*options.screens);
    if (auto x11 = makeX11ScreenSource())
        return x11;
    return std::make_unique<UnavailableScreenSource>();
}

} // namespace plimor
