// Cameras over the real channel, with generated pictures in place of the
// machine's cameras: the choice of camera, format and rate, one camera at a
// time, disposal, switching, the controls and still captures.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "media_plugin/camera_capturer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>

using namespace plimor;
using namespace plimor::test;

namespace {

// Decodes as UTF-8, so literals and the ids compared with them go through the same conversion.
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// The id also gives the display name: "usb-two" is shown as "usb-two camera". The caps hold one or
// more formats parted by semicolons, and the source is a piece of a GStreamer pipeline. With
// is-live=true the pictures come at the pace of the clock, as from a real camera, instead of as
// fast as they can be made.
TestCamera camera(const char *id, const char *caps, const char *source = "videotestsrc is-live=true")
{
    return TestCamera{text(id), text(id) + text(" camera"), text(caps), text(source)};
}

// Two ordinary cameras and a third that sends motion JPEG.
QList<TestCamera> threeCameras()
{
    // The order matters. Tests that name no camera expect "front-desk" because it comes first, and
    // switchStepsThroughTheCameras() expects the steps in this order. Only "front-desk" offers two
    // sizes, so a requested width of 640 or 1280 shows which of its formats was taken.
    return {
        camera("front-desk", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
                             "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"),
        camera("usb-two", "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"),
        camera("usb-mjpeg", "image/jpeg,width=640,height=480,framerate=30/1", "videotestsrc is-live=true ! jpegenc")};
}

// An empty list makes a machine without a camera. The capture timeout of ten seconds leaves room
// for a slow start; captureTimesOut() passes 300 to reach the limit quickly.
MediaPluginOptions withCameras(QList<TestCamera> cameras, int captureTimeoutMs = 10000)
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = std::move(cameras);
    options.frameCaptureTimeoutMs = captureTimeoutMs;
    return options;
}

// The error code of a call that must fail, with its message.
std::pair<QString, QString> failure(QCoro::Task<> task)
{
    // settle() runs the task to its end and lets its PlatformError through. An exception of
    // another type is not caught here and fails the test by itself.
    try {
        settle(std::move(task));
    } catch (const PlatformError &error) {
        return {error.code, error.message};
    }
    // A call that succeeds gives two empty strings, so a comparison with an expected code fails.
    // Always compare the code as well as the message, since an empty message alone does not show
    // that the call failed.
    return {};
}

// For tasks that carry a result; the result is dropped because only the error is of interest. A
// task without a result still picks the plain overload above, as a non-template function wins over
// an equally good template.
template <typename T>
std::pair<QString, QString> failure(QCoro::Task<T> task)
{
    try {
        settle(std::move(task));
    } catch (const PlatformError &error) {
        return {error.code, error.message};
    }
    return {};
}

// Counts the frames a track delivers from now on.
struct FrameCounter {
    // The track must still be listed in localTracks, since the lookup is used without a null
    // check. The sink keeps a pointer to this object, so a counter has to stay where it was built;
    // the atomic member already rules out copying and moving.
    FrameCounter(MediaPlugin &plugin, const QString &trackId)
    {
        track = plugin.localTracks.value(trackId)->track();
        sink = track->frames->attach([this](const VideoFrame &) { ++count; });
    }
    // The sink must go before the members do, or a late frame would count into a destroyed object.
    ~FrameCounter() { track->frames->detach(sink); }

    // Waits for at least three more frames: from a count of 10 it needs 13, so one or two late
    // ones from a camera that has just stopped are not enough. The event loop keeps running
    // meanwhile, and the wait gives up after 20 seconds.
    bool grows()
    {
        const int before = count.load();
        return QTest::qWaitFor([&] { return count.load() > before + 2; }, 20000);
    }

    // Shared ownership keeps the track alive after the plugin has dropped it. The disposal tests
    // need that: they read the count, and the destructor detaches the sink, when localTracks no
    // longer holds the track.
    std::shared_ptr<MediaTrack> track;
    std::uint64_t sink = 0;
    // Atomic, so that frames may be counted on another thread than the one on which the test
    // reads.
    std::atomic<int> count{0};
};

const QByteArray pngSignature = QByteArray::fromHex("89504e470d0a1a0a");
const QByteArray jpegSignature = QByteArray::fromHex("ffd8ff");

} // namespace

// Each test opens its own host with its own list of cameras, makes its calls through the binding
// and then looks straight into the plugin's tracks, streams and capturer to see what the call left
// behind.
class CamerasTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaHost> _host;
    // Declared after the host because it works through the host's messenger: members are destroyed
    // in reverse order, so the binding goes first.
    std::unique_ptr<WebRtcBinding> _binding;

    // Must be called before anything else in a test, as both members are empty until then. The old
    // binding is dropped first because it uses the old host's messenger.
    void open(MediaPluginOptions options)
    {
        _binding.reset();
        _host = std::make_unique<MediaHost>(std::move(options));
        _binding = std::make_unique<WebRtcBinding>(_host->engine.libraryMessenger());
    }

    // The plugin owns the capturer, and the pointer is null when no camera is in charge. Ask again
    // after each call that may dispose or replace it.
    CameraCapturer *capturer() { return _host->plugin().videoCapturer.get(); }

private Q_SLOTS:
    // Qt Test runs this after each test function and after each data row, even a failed one, so no
    // camera runs on into the next. The binding goes before the host whose messenger it uses.
    void cleanup()
    {
        _binding.reset();
        _host.reset();
    }

    // The "video" column is the constraint map handed to getUserVideo(); the columns after it are
    // the settings the track must report.
    void getUserMediaChoosesCameraFormatAndRate_data()
    {
        QTest::addColumn<QList<TestCamera>>("cameras");
        QTest::addColumn<QVariantMap>("video");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<QString>("facingMode");

        // The middle format runs at 25 where the others run at 30, so the reported rate tells
        // which format was taken, or that a target rate was applied over it.
        const QList<TestCamera> sizes{camera("sizes", "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1;"
                                                      "video/x-raw,format=YUY2,width=1280,height=720,framerate=25/1;"
                                                      "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1")};
        QTest::newRow("numeric ideal width is read")
            << sizes << QVariantMap{{text("width"), QVariantMap{{text("ideal"), 1920}}}, {text("height"), 1080}}
            << text("sizes") << 1920 << 30 << text("unspecified");
        // The same request as the row above with its numbers written as text; both forms must lead
        // to the same format.
        QTest::newRow("ideal as text is read")
            << sizes
            << QVariantMap{{text("width"), QVariantMap{{text("ideal"), text("1920")}}}, {text("height"), text("1080")}}
            << text("sizes") << 1920 << 30 << text("unspecified");
        // A rate given as a map reads 0, which keeps the camera's own rate.
        QTest::newRow("frame rate as max keeps the camera's rate")
            << sizes
            << QVariantMap{{text("width"), 1280},
                           {text("height"), 720},
                           {text("frameRate"), QVariantMap{{text("max"), 30}}}}
            << text("sizes") << 1280 << 25 << text("unspecified");
        // The 640 × 480 format runs at 30, but the request for 15 is the lower of the two and is
        // what the track reports. A target above the camera's rate would not raise it.
        QTest::newRow("lower rate is held to the target")
            << sizes << QVariantMap{{text("width"), 640}, {text("height"), 480}, {text("frameRate"), 15}}
            << text("sizes") << 640 << 15 << text("unspecified");
        // The width of 640 gives way to minWidth, here text, while minHeight is a number. The
        // minimum rate of 0 sets no target, so the 1280 × 720 format keeps its own 25.
        QTest::newRow("mandatory minimums replace the targets")
            << sizes
            << QVariantMap{{text("width"), 640},
                           {text("mandatory"), QVariantMap{{text("minWidth"), text("1280")},
                                                           {text("minHeight"), 720},
                                                           {text("minFrameRate"), 0}}}}
            << text("sizes") << 1280 << 25 << text("unspecified");

        // Equally near formats: a later one wins only in the preferred raw
        // format.
        QTest::newRow("tie: later preferred format wins")
            << QList<TestCamera>{camera("tie", "video/x-raw,format=NV12,width=600,height=480,framerate=30/1;"
                                               "video/x-raw,format=YUY2,width=680,height=480,framerate=30/1")}
            << QVariantMap{{text("width"), 640}, {text("height"), 480}} << text("tie") << 680 << 30
            << text("unspecified");
        // Both widths are 40 away from the wanted 640, as in the row above, with the raw formats
        // swapped. The later NV12 format does not displace the earlier YUY2 one, so 600 stays.
        QTest::newRow("tie: earlier stays against another format")
            << QList<TestCamera>{camera("tie", "video/x-raw,format=YUY2,width=600,height=480,framerate=30/1;"
                                               "video/x-raw,format=NV12,width=680,height=480,framerate=30/1")}
            << QVariantMap{{text("width"), 640}, {text("height"), 480}} << text("tie") << 600 << 30
            << text("unspecified");

        // The test cameras state no position, so "user" singles out none and the first is taken.
        // The settings still report the facing mode that was asked for.
        QTest::newRow("user on cameras without a position takes the first")
            << threeCameras() << QVariantMap{{text("facingMode"), text("user")}, {text("width"), 640}}
            << text("front-desk") << 640 << 30 << text("user");
        // This camera has a single format, so 320 is the answer although no size was asked for.
        QTest::newRow("deviceId names the camera") << threeCameras() << QVariantMap{{text("deviceId"), text("usb-two")}}
                                                   << text("usb-two") << 320 << 30 << text("unspecified");
        // The entry naming an absent camera does not keep the later one from being used. The
        // chosen camera sends motion JPEG, so the frames counted by the test have also been
        // decoded.
        QTest::newRow("optional sourceId names the camera")
            << threeCameras()
            << QVariantMap{{text("optional"), QVariantList{QVariantMap{{text("sourceId"), text("nowhere")}},
                                                           QVariantMap{{text("sourceId"), text("usb-mjpeg")}}}}}
            << text("usb-mjpeg") << 640 << 30 << text("unspecified");
        // An unknown id is no error. The other constraints still count on the fallback camera: the
        // width of 1280 picks its second format.
        QTest::newRow("unknown device takes the default camera")
            << threeCameras() << QVariantMap{{text("deviceId"), text("gone")}, {text("width"), 1280}}
            << text("front-desk") << 1280 << 30 << text("unspecified");
    }
    void getUserMediaChoosesCameraFormatAndRate()
    {
        QFETCH(QList<TestCamera>, cameras);
        QFETCH(QVariantMap, video);
        open(withCameras(cameras));
        const LocalMediaStream stream = settle(_binding->getUserVideo(video));
        QCOMPARE(stream.videoTrackIds.size(), 1);
        // QTEST compares each value with the row's column of that name.
        const QVariantMap settings = stream.videoSettings.first();
        QTEST(settings.value(text("deviceId")).toString(), "deviceId");
        QTEST(settings.value(text("width")).toInt(), "width");
        QTEST(settings.value(text("frameRate")).toInt(), "frameRate");
        QTEST(settings.value(text("facingMode")).toString(), "facingMode");
        QCOMPARE(settings.value(text("kind")).toString(), text("videoinput"));
        // The settings tell only what was chosen; the counter shows that the camera really
        // delivers.
        FrameCounter frames(_host->plugin(), stream.videoTrackIds.first());
        QVERIFY(frames.grows());
    }

    // {"video": true} asks for 1280 × 720 at 30.
    void videoTrueTakesTheDefaults()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        // value(0) gives an empty map when there are no settings, so the checks below fail with 0
        // against 1280 instead of reading past the list.
        const QVariantMap settings = stream.videoSettings.value(0);
        QCOMPARE(settings.value(text("width")).toInt(), 1280);
        QCOMPARE(settings.value(text("height")).toInt(), 720);
        QCOMPARE(settings.value(text("frameRate")).toInt(), 30);
    }

    // The request asks for both kinds and the video half fails, so the audio half has to be undone
    // as well: no track or stream may remain, and the microphone must not be left capturing.
    void withoutCameraAudioAndVideoReleasesTheMicrophone()
    {
        open(withCameras({}));
        const auto error = failure(_binding->getUserMedia(QVariantMap{{text("audio"), true}, {text("video"), true}}));
        QCOMPARE(error.first, text("Error DOMException"));
        QCOMPARE(error.second, text("NotFoundError"));
        QVERIFY(_host->plugin().localTracks.isEmpty());
        QVERIFY(_host->plugin().localStreams.isEmpty());
        QVERIFY(!AudioManager::sharedInstance().isCapturing());
    }

    // Only one camera runs at a time. Opening "front-desk" silences the "usb-two" track but does
    // not dispose it.
    void aSecondCameraStopsTheFirst()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream first = settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("usb-two")}}));
        FrameCounter firstFrames(_host->plugin(), first.videoTrackIds.first());
        QVERIFY(firstFrames.grows());
        const LocalMediaStream second =
            settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("front-desk")}}));
        FrameCounter secondFrames(_host->plugin(), second.videoTrackIds.first());
        QVERIFY(secondFrames.grows());
        // Taken only once the second camera delivers. The next wait lets at least three more of
        // its frames pass, time in which a first camera still running would have raised its own
        // count.
        const int stoppedAt = firstFrames.count.load();
        QVERIFY(secondFrames.grows());
        QCOMPARE(firstFrames.count.load(), stoppedAt);
        // The stopped camera's track stays registered until it is disposed by its own call.
        QVERIFY(_host->plugin().localTracks.contains(first.videoTrackIds.first()));
        QCOMPARE(capturer()->device()->uniqueId, text("front-desk"));
    }

    // The answer comes once the camera has stopped: no frame after it.
    void streamDisposeAnswersAfterTheCameraStopped()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        FrameCounter frames(_host->plugin(), stream.videoTrackIds.first());
        QVERIFY(frames.grows());
        settle(_binding->disposeStream(stream.streamId));
        // Read straight after the answer, with no waiting in between, so a frame that comes later
        // shows up as a difference. At 30 frames a second a camera still running would add about
        // nine in the 300 ms below.
        const int atAnswer = frames.count.load();
        QVERIFY(!_host->plugin().videoCapturer);
        QTest::qWait(300);
        QCOMPARE(frames.count.load(), atAnswer);
        QVERIFY(!_host->plugin().localTracks.contains(stream.videoTrackIds.first()));
    }

    // Disposing the track alone, without its stream, must be enough to stop the camera, release
    // the capturer and remove the stop handler kept under the track's id.
    void trackDisposeStopsTheCamera()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        FrameCounter frames(_host->plugin(), stream.videoTrackIds.first());
        QVERIFY(frames.grows());
        settle(_binding->disposeTrack(stream.videoTrackIds.first()));
        QVERIFY(!_host->plugin().videoCapturer);
        QVERIFY(!_host->plugin().videoCapturerStopHandlers.contains(stream.videoTrackIds.first()));
        const int after = frames.count.load();
        QTest::qWait(300);
        QCOMPARE(frames.count.load(), after);
    }

    // Disposing an older camera's stream leaves the newer camera running and
    // in charge of the controls.
    void disposingAnOlderCameraKeepsTheNewer()
    {
        open(withCameras(threeCameras()));
        // The older stream uses "usb-two" and the newer one the default "front-desk", so the
        // capturer's device shows whose camera is left after the older is disposed.
        const LocalMediaStream older = settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("usb-two")}}));
        const LocalMediaStream newer = settle(_binding->getUserVideo());
        settle(_binding->disposeStream(older.streamId));
        QVERIFY(capturer());
        QCOMPARE(capturer()->device()->uniqueId, text("front-desk"));
        FrameCounter frames(_host->plugin(), newer.videoTrackIds.first());
        QVERIFY(frames.grows());
    }

    // No Linux camera faces a side: each switch steps to the next camera,
    // round to the first, and none faces the user.
    void switchStepsThroughTheCameras()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserVideo(QVariantMap{{text("width"), 640}}));
        const QString track = stream.videoTrackIds.first();
        // One counter serves all the switches: the track stays the same and only the camera behind
        // it changes, so its sinks go on receiving frames.
        FrameCounter frames(_host->plugin(), track);
        // The track starts on "front-desk", so three steps through three cameras visit the other
        // two and come back round to the start.
        for (const char *expected : {"usb-two", "usb-mjpeg", "front-desk"}) {
            QCOMPARE(settle(_binding->switchCamera(track)), false);
            QCOMPARE(capturer()->device()->uniqueId, text(expected));
            QVERIFY(frames.grows());
        }
        // The settings still describe the camera the track was made with.
        QCOMPARE(_host->plugin().localTracks.value(track)->track()->settings.value(text("deviceId")).toString(),
                 text("front-desk"));
    }

    // A camera that does not open fails the switch; the next switch moves on.
    void switchToACameraThatFailsIsAnswered()
    {
        // The caps of "broken" are as good as those of "good", so it is listed like any camera.
        // Its source reads a file that does not exist, which shows only when the camera is opened.
        open(withCameras({camera("good", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"),
                          camera("broken", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
                                 "filesrc location=/nonexistent/camera ! rawvideoparse")}));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        const QString track = stream.videoTrackIds.first();
        const auto error = failure(_binding->switchCamera(track));
        QCOMPARE(error.first, text("Error while switching camera"));
        QCOMPARE(error.second, text("Error while switching camera"));
        // The failed switch still counts as a step. Were the position left at "good", this call
        // would try "broken" again and fail; instead it moves on from "broken", round to "good".
        QCOMPARE(settle(_binding->switchCamera(track)), false);
        QCOMPARE(capturer()->device()->uniqueId, text("good"));
        FrameCounter frames(_host->plugin(), track);
        QVERIFY(frames.grows());
    }

    // The newer stream takes over the capturer, and disposing it leaves none. The older track is
    // still registered, so the switch finds its track and fails for want of a capturer.
    void switchWithoutCapturerIsAnswered()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream older = settle(_binding->getUserVideo());
        const LocalMediaStream newer = settle(_binding->getUserVideo());
        settle(_binding->disposeStream(newer.streamId));
        QVERIFY(!capturer());
        const auto error = failure(_binding->switchCamera(older.videoTrackIds.first()));
        QCOMPARE(error.first, text("Error while switching camera"));
        QCOMPARE(error.second, text("Error while switching camera"));
    }

    // Three kinds of refusal are told apart by the code: a control the camera or Linux lacks has a
    // code of its own, a missing value names the class of the track, and a bad track id or kind is
    // caught by the lookup.
    void controlsAndLookups_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QString notOnLinux = text("Not supported on Linux");
        QTest::newRow("torch on a camera without one")
            << text("mediaStreamTrackSetTorch") << QVariantMap{{text("torch"), true}} << text("camera")
            << text("mediaStreamTrackSetTorchFailed") << text("device does not support torch");
        QTest::newRow("zoom") << text("mediaStreamTrackSetZoom") << QVariantMap{{text("zoomLevel"), 2.0}}
                              << text("camera") << text("mediaStreamTrackSetZoomFailed") << notOnLinux;
        QTest::newRow("focus mode") << text("mediaStreamTrackSetFocusMode")
                                    << QVariantMap{{text("focusMode"), text("auto")}} << text("camera")
                                    << text("mediaStreamTrackSetFocusModeFailed") << notOnLinux;
        // One coordinate is enough to count as a given point: the refusal is the one for the
        // control, not the one for a missing value. The exposure point row does the same with only
        // "y".
        QTest::newRow("focus point") << text("mediaStreamTrackSetFocusPoint")
                                     << QVariantMap{{text("focusPoint"), QVariantMap{{text("x"), 0.5}}}}
                                     << text("camera") << text("mediaStreamTrackSetFocusPointFailed") << notOnLinux;
        QTest::newRow("exposure mode") << text("mediaStreamTrackSetExposureMode")
                                       << QVariantMap{{text("exposureMode"), text("auto")}} << text("camera")
                                       << text("mediaStreamTrackSetExposureModeFailed") << notOnLinux;
        QTest::newRow("exposure point") << text("mediaStreamTrackSetExposurePoint")
                                        << QVariantMap{{text("exposurePoint"), QVariantMap{{text("y"), 0.5}}}}
                                        << text("camera") << text("mediaStreamTrackSetExposurePointFailed")
                                        << notOnLinux;
        // The track is a proper camera track here; this code is the answer when the argument
        // itself is absent, and it comes without a message.
        QTest::newRow("focus mode missing its value")
            << text("mediaStreamTrackSetFocusMode") << QVariantMap{} << text("camera")
            << text("Track is class of LocalVideoTrack") << QString();
        QTest::newRow("exposure point missing its value")
            << text("mediaStreamTrackSetExposurePoint") << QVariantMap{} << text("camera")
            << text("Track is class of LocalVideoTrack") << QString();
        QTest::newRow("unknown track") << text("mediaStreamTrackSetZoom") << QVariantMap{{text("zoomLevel"), 1.0}}
                                       << text("nowhere") << text("Track is nil") << QString();
        QTest::newRow("switch naming a microphone")
            << text("mediaStreamTrackSwitchCamera") << QVariantMap{} << text("microphone")
            << text("Track is class of LocalAudioTrack") << QString();
        QTest::newRow("torch naming a microphone")
            << text("mediaStreamTrackHasTorch") << QVariantMap{} << text("microphone")
            << text("Track is class of LocalAudioTrack") << QString();
    }
    void controlsAndLookups()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, track);
        open(withCameras(threeCameras()));
        const LocalMediaStream stream =
            settle(_binding->getUserMedia(QVariantMap{{text("audio"), true}, {text("video"), true}}));
        // The rows are written before any track exists, so "camera" and "microphone" stand for ids
        // known only now. Any other word is passed on as it is, which makes "nowhere" an unknown
        // track.
        const QString trackId = track == QLatin1String("camera")       ? stream.videoTrackIds.value(0)
                                : track == QLatin1String("microphone") ? stream.audioTrackIds.value(0)
                                                                       : track;
        arguments.insert(text("trackId"), trackId);
        // Calling by method name lets a row leave out a required argument.
        const auto reply = _host->call(method, arguments);
        QVERIFY(reply.has_value());
        QVERIFY(!reply->isSuccess());
        QTEST(reply->error().code, "code");
        QTEST(reply->error().message, "message");
        // The camera runs on whatever the controls refused.
        QCOMPARE(capturer()->device()->uniqueId, text("front-desk"));
    }

    // Asking for a torch answers false both while the camera runs and after the capturer has gone.
    // Setting it does fail without a capturer, with "device is nil" in place of the message about
    // support.
    void torchOfATestCamera()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream older = settle(_binding->getUserVideo());
        QCOMPARE(settle(_binding->hasTorch(older.videoTrackIds.first())), false);
        const LocalMediaStream newer = settle(_binding->getUserVideo());
        settle(_binding->disposeStream(newer.streamId));
        QCOMPARE(settle(_binding->hasTorch(older.videoTrackIds.first())), false);
        const auto error = failure(_binding->setTorch(older.videoTrackIds.first(), true));
        QCOMPARE(error.first, text("mediaStreamTrackSetTorchFailed"));
        QCOMPARE(error.second, text("device is nil"));
    }

    void captureInMemoryIsAnUprightPng_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QSize>("size");
        QTest::newRow("plain") << text("videotestsrc is-live=true")
                               << text("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1")
                               << QSize(640, 480);
        // The tag only says how the picture should be turned; the frames remain 640 × 480. The
        // capture has to apply the turn, which swaps the sides to 480 × 640.
        QTest::newRow("turned a quarter")
            << text("videotestsrc is-live=true ! taginject tags=\"image-orientation=rotate-90\"")
            << text("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1") << QSize(480, 640);
        QTest::newRow("turned half")
            << text("videotestsrc is-live=true ! taginject tags=\"image-orientation=rotate-180\"")
            << text("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1") << QSize(640, 480);
        // The request in the test asks for a width of 640, but this camera offers only 320 × 240,
        // so that is the size of the still.
        QTest::newRow("motion JPEG") << text("videotestsrc is-live=true ! jpegenc")
                                     << text("image/jpeg,width=320,height=240,framerate=30/1") << QSize(320, 240);
    }
    void captureInMemoryIsAnUprightPng()
    {
        QFETCH(QString, source);
        QFETCH(QString, caps);
        QFETCH(QSize, size);
        open(withCameras({TestCamera{text("tagged"), text("Tagged"), caps, source}}));
        const LocalMediaStream stream = settle(_binding->getUserVideo(QVariantMap{{text("width"), 640}}));
        const QByteArray png = settle(_binding->captureFrameMemory(stream.videoTrackIds.first()));
        QVERIFY(png.startsWith(pngSignature));
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.size(), size);
        // The capture is done with the track.
        QTRY_VERIFY(!_host->plugin().localTracks.value(stream.videoTrackIds.first())->track()->frames->hasSinks());
    }

    void captureToFileByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("jpeg");
        QTest::newRow("jpg") << text("still.jpg") << true;
        // Only the lower-case "jpg" asks for JPEG.
        QTest::newRow("JPG") << text("still.JPG") << false;
        QTest::newRow("jpeg") << text("still.jpeg") << false;
        QTest::newRow("png") << text("still.png") << false;
        QTest::newRow("no extension") << text("still") << false;
        // None of the three folders exists in the fresh temporary directory, so the capture has to
        // make them before it writes.
        QTest::newRow("missing folders") << text("a/b/c/still.jpg") << true;
    }
    void captureToFileByExtension()
    {
        QFETCH(QString, name);
        QFETCH(bool, jpeg);
        open(withCameras(threeCameras()));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(name);
        const LocalMediaStream stream = settle(_binding->getUserVideo(QVariantMap{{text("width"), 640}}));
        settle(_binding->captureFrame(stream.videoTrackIds.first(), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith(jpeg ? jpegSignature : pngSignature));
        // No format is named, so the image is recognised by its content. That matters for
        // "still.JPG", which holds a PNG.
        QCOMPARE(QImage::fromData(bytes).size(), QSize(640, 480));
    }

    // A still that does not reach the disk whole is a failure, whichever
    // step of the write refuses it.
    void captureToFileThatCannotBeWrittenFails_data()
    {
        QTest::addColumn<QString>("path");
        // Opening and writing succeed; only the flush finds the disk full.
        QTest::newRow("full disk") << text("/dev/full");
        QTest::newRow("read-only file system") << text("/proc/still.png");
        // The test puts an ordinary file at "blocker", so no folder of that name can be made for
        // the still.
        QTest::newRow("a file in the way of the folder") << text("blocker/still.png");
    }
    void captureToFileThatCannotBeWrittenFails()
    {
        QFETCH(QString, path);
        // A small still: its bytes fit the file's buffer, so only the flush
        // meets the full disk.
        open(withCameras({camera("tiny", "video/x-raw,format=YUY2,width=32,height=24,framerate=30/1",
                                 "videotestsrc is-live=true pattern=black")}));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile blocker(folder.filePath(text("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        const QString track = stream.videoTrackIds.first();
        // An absolute path passes through unchanged, so "/dev/full" stays as it is, while
        // "blocker/still.png" is placed inside the temporary folder.
        const auto error = failure(_binding->captureFrame(track, QDir(folder.path()).absoluteFilePath(path)));
        QCOMPARE(error.first, text("CaptureFrameFailed"));
        QCOMPARE(error.second, text("Failed to write image data to file"));
        // A failed write must release the track too. The sink may go slightly after the answer, so
        // the check is repeated for a while.
        QTRY_VERIFY(!_host->plugin().localTracks.value(track)->track()->frames->hasSinks());
    }

    // A track that delivers nothing more still gets exactly one answer.
    void captureTimesOut_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QString>("code");
        // The same timeout has a different code for each call; the file capture uses the one it
        // also gives for a failed write.
        QTest::newRow("memory") << true << text("capture_unavailable");
        QTest::newRow("file") << false << text("CaptureFrameFailed");
    }
    void captureTimesOut()
    {
        QFETCH(bool, memory);
        // The source ends after a single frame, so a capture asked for once the stream is open
        // waits in vain and is ended by the limit of 300 ms.
        open(withCameras({camera("silent", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
                                 "videotestsrc is-live=true num-buffers=1")},
                         300));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        const QString track = stream.videoTrackIds.first();
        QTemporaryDir folder;
        const auto error = memory ? failure(_binding->captureFrameMemory(track))
                                  : failure(_binding->captureFrame(track, folder.filePath(text("x.png"))));
        QTEST(error.first, "code");
        // Checked once, without waiting: on a timeout the sink must already be gone when the
        // answer arrives.
        QVERIFY(!_host->plugin().localTracks.value(track)->track()->frames->hasSinks());
    }

    void captureLookups()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserMedia(QVariantMap{{text("audio"), true}}));
        QCOMPARE(failure(_binding->captureFrameMemory(text("nowhere"))).first, text("Track is nil"));
        QCOMPARE(failure(_binding->captureFrameMemory(stream.audioTrackIds.first())).first,
                 text("Track is class of AudioTrack"));
        // Both calls are refused at the lookup, before a capturer for stills has been created.
        QVERIFY(!_host->plugin().frameCapturer);
    }

    // "mediaStreamGetTracks" keeps a camera's wrapper and its processing.
    void listingTracksKeepsTheCameraWrapper()
    {
        open(withCameras(threeCameras()));
        const LocalMediaStream stream = settle(_binding->getUserVideo());
        const auto before = _host->plugin().localTracks.value(stream.videoTrackIds.first());
        QVERIFY(_host->ok(text("mediaStreamGetTracks"), args({{"streamId", stream.streamId}})));
        const auto after = _host->plugin().localTracks.value(stream.videoTrackIds.first());
        // Compares the objects, not the ids: a new wrapper built around the same track would fail
        // here, and would have lost the processing attached to the first.
        QCOMPARE(after.get(), before.get());
        QVERIFY(dynamic_cast<LocalVideoTrack *>(after.get())->hasProcessing());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc file has to be included here,
// after the class.
PLIMOR_TEST_GUILESS_MAIN(CamerasTest)
#include "tst_cameras.moc"
