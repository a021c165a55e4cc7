/*
 * Runs a small GStreamer pipeline into the remote track's output and checks what comes out as a
 * VideoFrame. A tagged test picture goes through decodebin, whose new pad is linked to the output,
 * and a fan-out's callback stores the frames under a lock for the test thread to poll. The
 * binding, the pad handler and the fan-out are set up before the pipeline plays. A second test
 * passes hand-built samples straight to the conversion, which must answer with a null image.
 */
#include "media_plugin/gst_support.h"
#include "media_plugin/remote_track_output.h"
#include "support/test_main/test_main.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtTest/QTest>

#include <gst/gst.h>

using namespace plimor;

namespace {

// Frames a fan-out delivered, kept for the test thread.
struct Received {
    QMutex lock;
    QList<VideoFrame> frames;

    // Copies the newest frame under the lock, so the caller can examine it while more are
    // appended. Before the first frame the result is empty, which the polling condition tests
    // first.
    std::optional<VideoFrame> last()
    {
        QMutexLocker locker(&lock);
        return frames.isEmpty() ? std::nullopt : std::optional<VideoFrame>(frames.last());
    }
};

} // namespace

// A far end's decoded video on its way to the remote track's frames.
class RemoteVideoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ensureGStreamer(); }

    // A red picture from a "decoder" that carries an orientation tag, as
    // webrtcbin's decoder branch would hand it over.
    void decodedVideoReachesTrack_data()
    {
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<int>("rotation");
        QTest::newRow("upright") << QStringLiteral("rotate-0") << 0;
        QTest::newRow("quarter turn") << QStringLiteral("rotate-90") << 90;
        QTest::newRow("half turn") << QStringLiteral("rotate-180") << 180;
        QTest::newRow("three quarters") << QStringLiteral("rotate-270") << 270;
        QTest::newRow("mirrored is not turned") << QStringLiteral("flip-rotate-90") << 0;
    }
    void decodedVideoReachesTrack()
    {
        QFETCH(QString, orientation);
        QFETCH(int, rotation);
        const QByteArray description =
            "videotestsrc is-live=true pattern=solid-color foreground-color=0xffff0000 ! "
            "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! taginject tags=\"image-orientation=" +
            orientation.toUtf8() + "\" ! decodebin name=decoder";
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.constData(), &error);
        QVERIFY2(pipeline, error ? error->message : "no pipeline");
        GstElement *decoder = gst_bin_get_by_name(GST_BIN(pipeline), "decoder");
        GstPad *input = gst_element_get_static_pad(decoder, "sink");
        // The decoder's own input pad stands in for webrtcbin's.
        RemoteTrackOutput::bind(input, decoder);
        // decodebin adds its source pad only once it knows the stream, so linking has to wait for
        // this signal. The unary plus turns the lambda into the plain function pointer that
        // G_CALLBACK casts.
        g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement *element, GstPad *pad, gpointer) {
                             RemoteTrackOutput::linkDecodedVideo(element, pad);
                         }),
                         nullptr);

        auto frames = std::make_shared<VideoFrameFanOut>();
        Received received;
        frames->attach([&received](const VideoFrame &frame) {
            QMutexLocker locker(&received.lock);
            received.frames.append(frame);
        });
        RemoteTrackOutput::setFrames(input, frames);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);

        // The tag comes ahead of the first buffer; wait for a frame after it.
        QTRY_VERIFY_WITH_TIMEOUT(received.last() && received.last()->rotation == rotation, 20000);
        const VideoFrame frame = *received.last();
        // The callback refers to the local received, so streaming is stopped before that goes out
        // of scope.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // The size stays 64x48 even for a quarter turn: the rotation travels beside the pixels and
        // is not applied to them.
        QCOMPARE(frame.image.size(), QSize(64, 48));
        // The colour passes through I420, so the check allows a margin around pure red.
        const QRgb middle = frame.image.pixel(32, 24);
        QVERIFY2(qRed(middle) > 200 && qBlue(middle) < 60 && qGreen(middle) < 60,
                 qPrintable(QString::number(middle, 16)));
        QVERIFY(frame.timestampUs >= 0);

        gst_object_unref(input);
        gst_object_unref(decoder);
        gst_object_unref(pipeline);
    }

    void samplesThatAreNotWholeBgra()
    {
        // Sixteen bytes are exactly 2x2 pixels of four bytes, so the first sample is wrong only in
        // its format; 4x4 BGRA would need 64, so the second is wrong only in its size.
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
        GstCaps *wrongFormat = gst_caps_from_string("video/x-raw,format=RGBA,width=2,height=2");
        GstCaps *tooSmall = gst_caps_from_string("video/x-raw,format=BGRA,width=4,height=4");
        GstSample *first = gst_sample_new(buffer, wrongFormat, nullptr, nullptr);
        GstSample *second = gst_sample_new(buffer, tooSmall, nullptr, nullptr);
        QVERIFY(videoFrameFromSample(first, 0).image.isNull());
        QVERIFY(videoFrameFromSample(second, 0).image.isNull());
        gst_sample_unref(first);
        gst_sample_unref(second);
        gst_caps_unref(wrongFormat);
        gst_caps_unref(tooSmall);
        gst_buffer_unref(buffer);
    }
};

PLIMOR_TEST_GUILESS_MAIN(RemoteVideoTest)
#include "tst_remote_video.moc"
