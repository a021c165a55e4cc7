#include "media_plugin/gst_support.h"
#include "media_plugin/portal_screen_source.h"
#include "media_plugin/video_frames.h"
#include "media_plugin/video_processing_adapter.h"
#include "support/fake_portal/fake_portal_process.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <gst/gst.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int frameWidth = 320;
constexpr int frameHeight = 240;

// What a compositor's screen-cast stream is to PipeWire: a video source node
// that the portal names, here fed by the test one frame at a time.
class PipeWireProducer {
public:
    ~PipeWireProducer() { stop(); }

    bool start(const QString &runtimeDir, const QString &nodeName)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = (runtimeDir + u"/pipewire-0"_s).toLocal8Bit();
        if (_fd < 0 || path.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        std::memcpy(address.sun_path, path.constData(), path.size());
        if (::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return false;
        // The frames come from the sink's own buffers (videotestsrc asks for
        // them), as a compositor's do; a valve holds the picture still.
        const QString launch =
            u"videotestsrc is-live=true pattern=solid-color foreground-color=0xffdc141e "
            "! video/x-raw,format=BGRx,width=%1,height=%2,framerate=10/1 ! valve name=hold "
            "! pipewiresink mode=provide fd=%3 stream-properties=\"props,node.name=%4,media.class=Video/Source\""_s
                .arg(frameWidth)
                .arg(frameHeight)
                .arg(_fd)
                .arg(nodeName);
        GError *error = nullptr;
        _pipeline = gst_parse_launch(launch.toUtf8().constData(), &error);
        if (error) {
            qWarning() << "producer:" << error->message;
            g_error_free(error);
            return false;
        }
        _valve = gst_bin_get_by_name(GST_BIN(_pipeline), "hold");
        return gst_element_set_state(_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    // From now on the stream gets no new frame; its last one stands.
    void holdStill() { g_object_set(_valve, "drop", TRUE, nullptr); }

    void stop()
    {
        if (_pipeline) {
            gst_element_set_state(_pipeline, GST_STATE_NULL);
            gst_object_unref(_valve);
            gst_object_unref(_pipeline);
            _pipeline = nullptr;
        }
        if (_fd >= 0)
            ::close(std::exchange(_fd, -1));
    }

private:
    int _fd = -1;
    GstElement *_pipeline = nullptr;
    GstElement *_valve = nullptr;
};

// Counts the frames that reach a track and keeps the colour of the last.
struct FrameCounter {
    std::atomic<int> frames{0};
    std::atomic<QRgb> colour{0};
};

} // namespace

class PortalPipeWireTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The portal's stream through a real PipeWire daemon: frames arrive, a
    // producer that holds one still frame keeps them coming, and its end
    // ends the share.
    void stillScreenKeepsSendingUntilItsEnd()
    {
        ensureGStreamer();
        if (!hasElement("pipewiresrc") || !hasElement("pipewiresink"))
            QSKIP("GStreamer's PipeWire elements are missing (gstreamer1.0-pipewire)");
        FakePortalProcess portal;
        QVERIFY(portal.start({u"--pipewire"_s, u"--node-name"_s, u"plimor-test-screen"_s}));
        if (const QString error = portal.ready()[u"pipewire_error"_s].toString(); !error.isEmpty())
            QSKIP(qPrintable(u"PipeWire could not run here: "_s + error));

        PipeWireProducer producer;
        QVERIFY(producer.start(portal.ready()[u"pipewire_dir"_s].toString(), u"plimor-test-screen"_s));
        bool probed = false;
        auto source = makePortalScreenSource(portal.bus(), [&probed] { probed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(probed, 20000);
        auto fanOut = std::make_shared<VideoFrameFanOut>();
        auto counter = std::make_shared<FrameCounter>();
        const auto sink = fanOut->attach([counter](const VideoFrame &frame) {
            counter->colour = frame.image.pixel(frame.image.width() / 2, frame.image.height() / 2);
            ++counter->frames;
        });
        QList<ScreenCaptureStart> starts;
        int ended = 0;
        ScreenCaptureCallbacks callbacks;
        callbacks.started = [&](const ScreenCaptureStart &start) { starts.append(start); };
        callbacks.ended = [&] { ++ended; };
        auto capture = source->capture(ScreenSourceInfo{u"portal:screen"_s, {}, u"screen"_s}, 10,
                                       std::make_shared<VideoProcessingAdapter>(fanOut), std::move(callbacks));

        QTRY_COMPARE_WITH_TIMEOUT(starts.size(), 1, 30000);
        QCOMPARE(starts[0].outcome, ScreenCaptureStart::Outcome::Started);
        QCOMPARE(starts[0].size, QSize(frameWidth, frameHeight));
        const QRgb seen = counter->colour;
        QVERIFY2(qRed(seen) > 180 && qGreen(seen) < 70 && qBlue(seen) < 70, qPrintable(QString::number(seen, 16)));

        // The screen stands still: nothing new is pushed, yet the share keeps
        // sending (about ten frames a second here).
        producer.holdStill();
        QTest::qWait(300);
        const int before = counter->frames;
        QTest::qWait(2000);
        QVERIFY2(counter->frames - before >= 6, qPrintable(QString::number(counter->frames - before)));
        QCOMPARE(ended, 0);

        producer.stop();
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 30000);
        QVERIFY(portal.waitForEvent(u"session_closed_by_client"_s));
        capture.reset();
        fanOut->detach(sink);
        QCOMPARE(starts.size(), 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(PortalPipeWireTest)
#include "tst_portal_pipewire.moc"
