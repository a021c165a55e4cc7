/*
 * Checks how camera frames are processed, first on the adapter alone and then through the plugin's
 * method calls. AdapterFixture pushes one frame into a VideoProcessingAdapter, keeps what the
 * fan-out delivers, and supplies fake services that answer at once, so those tests do no waiting.
 * The later tests start a MediaHost with test cameras, open a track with getUserMedia and send
 * plimorCameraConfigure for its id. The adapter tests tell a processed frame by the address of its
 * pixels: the same address means it passed untouched, another one means a new picture was made.
 */
#include "media_plugin/video_processing_adapter.h"
#include "media_test_support.h"
#include "support/test_main/test_main.h"

#include <QTemporaryDir>

#include <atomic>
#include <mutex>

namespace camera_effects_test {

using namespace plimor;
using namespace plimor::test;

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// Gives every detection at once, on the calling thread.
class ImmediateQueue final : public InferenceQueue {
public:
    void submit(std::function<void()> job) override { job(); }
};

// Answers each picture with the same mask, 255 at every pixel, so a result never depends on what
// the frame shows.
class HalfMask final : public PersonSegmenter {
public:
    std::optional<cv::Mat> segment(const cv::Mat &) override
    {
        // cv::Mat takes rows before columns, hence the height first.
        return cv::Mat(CameraModels::maskHeight, CameraModels::maskWidth, CV_8U, cv::Scalar(255));
    }
};

// Hands the frame back unchanged, so the count is the one trace it leaves and the pixel address
// stays the same.
class CountingProcessor final : public VideoFrameProcessor {
public:
    VideoFrame process(const VideoFrame &frame) override
    {
        ++calls;
        return frame;
    }
    std::atomic<int> calls = 0;
};

// One adapter with its output caught. The fan-out is declared before the adapter because members
// are built in that order and the adapter is built from it.
struct AdapterFixture {
    std::shared_ptr<VideoFrameFanOut> fanOut = std::make_shared<VideoFrameFanOut>();
    VideoProcessingAdapter adapter{fanOut};
    std::optional<VideoFrame> delivered;

    AdapterFixture()
    {
        // The callback holds this, so a fixture has to stay where it was built. Copying the frame
        // shares the QImage's pixels instead of duplicating them, which is what lets tests compare
        // addresses.
        fanOut->attach([this](const VideoFrame &frame) { delivered = frame; });
    }

    // Every call paints a new image with pixels of its own. A test that compares addresses must
    // therefore keep the frame it passes in. The 5 is the timestamp that has to come out again.
    static VideoFrame cameraFrame()
    {
        QImage image(1280, 720, QImage::Format_ARGB32);
        image.fill(qRgb(90, 120, 150));
        return VideoFrame{image, 0, 5};
    }

    // The frame the track gets for one camera frame.
    VideoFrame pass(const VideoFrame &frame = cameraFrame())
    {
        // Cleared first, so that a frame that never arrives gives an empty VideoFrame and not the
        // one left from the pass before. Reading the result right after onFrame() relies on
        // delivery happening within that call.
        delivered.reset();
        adapter.onFrame(frame);
        return delivered.value_or(VideoFrame{});
    }

    // Hands the adapter a function that builds the services rather than the services themselves.
    // With masked false the segmenter stays unset, which is how a missing mask model is played
    // here.
    CameraConfigureOutcome configure(const QVariantMap &map, bool masked = true)
    {
        return adapter.configurePlimorCamera(map, [masked] {
            CameraProcessorServices services;
            services.queue = std::make_shared<ImmediateQueue>();
            if (masked)
                services.segmenter = std::make_shared<HalfMask>();
            return services;
        });
    }
};

// The one configuration here that asks for processing and is still accepted without a mask.
QVariantMap framingOnly()
{
    return QVariantMap{{text("effect"), text("none")}, {text("autoFrame"), true}};
}

// A GStreamer test picture source, 320 x 240 at 30 frames a second; is-live makes it act as a live
// source, as a camera would.
TestCamera testCamera()
{
    return TestCamera{text("effects"), text("Effects camera"),
                      text("video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"),
                      text("videotestsrc is-live=true")};
}

// Null models stand for the program's own; a test that needs loading to fail passes
// missingModels().
MediaPluginOptions withCamera(std::shared_ptr<CameraModels> models = nullptr)
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = QList<TestCamera>{testCamera()};
    options.cameraModels = std::move(models);
    return options;
}

// Neither path exists, so the object is there but neither the face nor the segmentation model can
// load.
std::shared_ptr<CameraModels> missingModels()
{
    return std::make_shared<CameraModels>(text("/nonexistent/selfie.tflite"), text("/nonexistent/faces.xml"));
}

// Opens a stream of one kind and gives its first track's id, or an empty text if there is none.
// The list's key is built from the kind: "video" reads "videoTracks".
QString firstTrack(MediaHost &host, const char *kind)
{
    const QVariantMap stream = host.value(text("getUserMedia"), args({{"constraints", args({{kind, true}})}})).toMap();
    const QVariantList tracks = stream.value(text(kind) + text("Tracks")).toList();
    return tracks.isEmpty() ? QString() : tracks.first().toMap().value(text("id")).toString();
}

// Qt Test runs a slot once for each row of the slot named like it with _data at the end.
class CameraEffectsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newAdapterForwardsFramesUntouched()
    {
        AdapterFixture fixture;
        const VideoFrame frame = AdapterFixture::cameraFrame();
        const VideoFrame out = fixture.pass(frame);
        // Equal addresses prove more than equal pixels: the image was neither copied nor converted
        // on its way.
        QCOMPARE(out.image.constBits(), frame.image.constBits());
        QCOMPARE(out.timestampUs, 5);
    }

    // Each row is applied on top of a framing configuration that already works, so "processed"
    // also tells whether the old processor was kept or taken away.
    void configuration_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<int>("outcome");
        // Whether frames pass through a camera processor afterwards.
        QTest::addColumn<bool>("processed");
        QTest::newRow("no effect") << QVariantMap{{text("effect"), text("none")}} << true
                                   << int(CameraConfigureOutcome::applied) << false;
        // An empty map is no error: it switches processing off just as the effect "none" does.
        QTest::newRow("empty") << QVariantMap{} << true << int(CameraConfigureOutcome::applied) << false;
        QTest::newRow("framing alone") << framingOnly() << true << int(CameraConfigureOutcome::applied) << true;
        QTest::newRow("blur") << QVariantMap{{text("effect"), text("blur")}} << true
                              << int(CameraConfigureOutcome::applied) << true;
        // Refused: the framing processor installed first stays.
        QTest::newRow("invalid") << QVariantMap{{text("effect"), text("Blur")}} << true
                                 << int(CameraConfigureOutcome::invalid) << true;
        QTest::newRow("blur without a mask")
            << QVariantMap{{text("effect"), text("blur")}} << false << int(CameraConfigureOutcome::unavailable) << true;
        QTest::newRow("framing without a mask")
            << framingOnly() << false << int(CameraConfigureOutcome::applied) << true;
    }

    void configuration()
    {
        QFETCH(QVariantMap, map);
        QFETCH(bool, masked);
        QFETCH(int, outcome);
        QFETCH(bool, processed);
        AdapterFixture fixture;
        // Installed first, so that the row's configuration has something to replace, remove or
        // leave alone. The 1280 x 720 frame comes out halved, at 640 x 360.
        QCOMPARE(fixture.configure(framingOnly()), CameraConfigureOutcome::applied);
        // The processor works at 640 pixels at most.
        QCOMPARE(fixture.pass().image.size(), QSize(640, 360));

        QCOMPARE(int(fixture.configure(map, masked)), outcome);
        const VideoFrame frame = AdapterFixture::cameraFrame();
        const VideoFrame out = fixture.pass(frame);
        // The input is still held in frame, so its memory cannot be reused for the output and a
        // different address does mean a different picture. The timestamp must survive either way.
        QCOMPARE(out.image.constBits() != frame.image.constBits(), processed);
        QCOMPARE(out.timestampUs, 5);
    }

    // Adding the same processor twice makes it run twice on one frame, and a single removal takes
    // out both entries: the count goes to 2 and stays there for the second frame.
    void processorAddedTwiceIsRemovedWhole()
    {
        AdapterFixture fixture;
        const auto counting = std::make_shared<CountingProcessor>();
        fixture.adapter.addProcessing(counting);
        fixture.adapter.addProcessing(counting);
        fixture.pass();
        QCOMPARE(counting->calls.load(), 2);
        fixture.adapter.removeProcessing(counting);
        const VideoFrame frame = AdapterFixture::cameraFrame();
        QCOMPARE(fixture.pass(frame).image.constBits(), frame.image.constBits());
        QCOMPARE(counting->calls.load(), 2);
    }

    void capabilitiesTellWhatLoaded_data()
    {
        QTest::addColumn<bool>("modelsPresent");
        QTest::newRow("the program's models") << true;
        QTest::newRow("missing model files") << false;
    }

    void capabilitiesTellWhatLoaded()
    {
        QFETCH(bool, modelsPresent);
        MediaHost host(withCamera(modelsPresent ? nullptr : missingModels()));
        const QVariantMap capabilities = host.value(text("plimorCameraCapabilities")).toMap();
        // The whole map is compared, so an additional key would fail too. Animation is offered
        // with or without the model files.
        QCOMPARE(capabilities,
                 (QVariantMap{
                     {text("face"), modelsPresent}, {text("segmentation"), modelsPresent}, {text("animation"), true}}));
    }

    void stillPortraitRunsThroughTheEffects()
    {
        const std::optional<TestCamera> still = stillTestCamera(text(PLIMOR_PORTRAIT_SAMPLE));
        QVERIFY(still);
        MediaPluginOptions options = offlineMediaOptions();
        options.cameras = QList<TestCamera>{*still};
        MediaHost host(options);
        const QString trackId = firstTrack(host, "video");
        QVERIFY(!trackId.isEmpty());
        QVERIFY(host.ok(text("plimorCameraConfigure"),
                        args({{"trackId", trackId}, {"configuration", QVariantMap{{text("effect"), text("blur")}}}})));
        std::mutex lock;
        QSize seen;
        // Listens at the track's own fan-out, which is behind the camera processing.
        const auto frames = host.plugin().localTracks.value(trackId)->track()->frames;
        const std::uint64_t sink = frames->attach([&](const VideoFrame &frame) {
            // Frames may arrive on another thread than the test's, so both sides take the lock
            // around the size.
            std::lock_guard guard(lock);
            seen = frame.image.size();
        });
        // The camera's 1280 x 720 comes out at the working size.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     std::lock_guard guard(lock);
                                     return seen == QSize(640, 360);
                                 }()),
                                 10000);
        frames->detach(sink);
    }

    // The folder row shows that a path that exists is not enough.
    void stillCameraNeedsAPlainPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no file") << text("/nonexistent/portrait.png");
        QTest::newRow("a folder") << text("/tmp");
        QTest::newRow("nothing") << QString();
    }

    void stillCameraNeedsAPlainPath()
    {
        QFETCH(QString, path);
        QVERIFY(!stillTestCamera(path));
    }

    void stillCameraRefusesAPathNeedingQuotes()
    {
        QTemporaryDir folder;
        // Spaces, quotes and "!" have a meaning in a GStreamer pipeline description, where "!"
        // links two elements. The file is really created and given a byte, so the refusal cannot
        // come from a missing or empty file.
        const QString path = folder.filePath(text("a\"quoted\" ! name.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        QVERIFY(!stillTestCamera(path));
    }

    // Rows without a code expect success. The track column names the kind to open, or "none" for
    // an id that no track has.
    void configureNeedsALocalCamera_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QVariant>("configuration");
        QTest::addColumn<bool>("modelsPresent");
        QTest::addColumn<QString>("code");
        QTest::newRow("blur") << text("video") << QVariant(QVariantMap{{text("effect"), text("blur")}}) << true
                              << QString();
        QTest::newRow("off") << text("video") << QVariant(QVariantMap{}) << true << QString();
        QTest::newRow("unknown track") << text("none") << QVariant(QVariantMap{}) << true
                                       << text("camera_track_missing");
        // This track exists and is local, yet it gets the same answer as an unknown one because it
        // is no camera.
        QTest::newRow("a microphone") << text("audio") << QVariant(QVariantMap{}) << true
                                      << text("camera_track_missing");
        QTest::newRow("configuration as a list")
            << text("video") << QVariant(QVariantList{text("blur")}) << true << text("camera_config_invalid");
        QTest::newRow("refused configuration")
            << text("video") << QVariant(QVariantMap{{text("effect"), text("background")}}) << true
            << text("camera_config_invalid");
        QTest::newRow("blur with no mask") << text("video") << QVariant(QVariantMap{{text("effect"), text("blur")}})
                                           << false << text("camera_processing_unavailable");
        // Missing models refuse only what needs them: blur fails in the row above, while framing
        // is accepted.
        QTest::newRow("framing with no models") << text("video") << QVariant(framingOnly()) << false << QString();
    }

    void configureNeedsALocalCamera()
    {
        QFETCH(QString, track);
        QFETCH(QVariant, configuration);
        QFETCH(bool, modelsPresent);
        QFETCH(QString, code);
        MediaHost host(withCamera(modelsPresent ? nullptr : missingModels()));
        // Kept as it is for the "none" rows; for the others an opened track's id replaces it.
        QString trackId = text("00000000-0000-0000-0000-000000000000");
        if (track != u"none")
            trackId = firstTrack(host, track.toUtf8().constData());
        QVERIFY(!trackId.isEmpty());
        const auto reply =
            host.call(text("plimorCameraConfigure"), args({{"trackId", trackId}, {"configuration", configuration}}));
        QVERIFY(reply);
        if (code.isEmpty()) {
            QVERIFY2(reply->isSuccess(), qPrintable(reply->error().code));
            QVERIFY(reply->value().isNull());
            // A successful row ends here, since a success has no error to look at.
            return;
        }
        QCOMPARE(reply->kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->error().code, code);
        QVERIFY(reply->error().details.isNull());
    }
};

} // namespace camera_effects_test

PLIMOR_TEST_GUILESS_MAIN(camera_effects_test::CameraEffectsTest)
#include "tst_camera_effects.moc"
