// How a camera's start is answered over the real channel: once its first
// picture came, or with why none came and nothing left behind; and the
// event loop goes on while a camera takes its time to open or to stop.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "media_plugin/camera_capturer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace camera_starts_test {

using namespace plimor;
using namespace plimor::test;

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

const QString smallFormat = text("video/x-raw,format=YUY2,width=320,height=240,framerate=30/1");

TestCamera camera(const char *id, const QString &source)
{
    return TestCamera{text(id), text(id) + text(" camera"), smallFormat, source};
}

TestCamera goodCamera()
{
    return camera("good", text("videotestsrc is-live=true"));
}

// A camera that takes a second to open, as a real one can: it reads a
// named pipe, whose opening waits for a writer, and the writer comes a
// second later with a few pictures.
class SlowCamera {
public:
    SlowCamera()
    {
        _path = _folder.filePath(text("camera"));
        if (::mkfifo(_path.toLocal8Bit().constData(), 0600) != 0)
            qFatal("no named pipe for the slow camera");
        _writer = std::thread([this, path = _path.toLocal8Bit()] { write(path); });
    }
    ~SlowCamera()
    {
        _quit = true;
        _writer.join();
        // A reader still waiting to open is let go with an empty pipe.
        const int fd = ::open(_path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    SlowCamera(const SlowCamera &) = delete;
    SlowCamera &operator=(const SlowCamera &) = delete;

    // The queue answers the parser's question whether the source can be
    // read at random; asking the file itself would open the pipe once more.
    TestCamera testCamera() const
    {
        return camera("slow", text("filesrc location=%1 ! queue ! rawvideoparse format=yuy2 width=320 height=240 "
                                   "framerate=30/1")
                                  .arg(_path));
    }
    bool opened() const { return _opened; }

private:
    void write(const QByteArray &path)
    {
        // A reader that went makes a write fail instead of ending the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const auto openAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        const auto deadline = openAt + std::chrono::seconds(30);
        int fd = -1;
        // Opening without a reader fails at once; the camera's reader may
        // come later.
        while (fd < 0 && !_quit && std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() >= openAt)
                fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        _opened = true;
        const QByteArray picture(320 * 240 * 2, '\x80');
        const qsizetype total = picture.size() * 5;
        qsizetype left = total;
        while (left > 0) {
            const qsizetype offset = (total - left) % picture.size();
            const ssize_t step = ::write(fd, picture.constData() + offset, size_t(picture.size() - offset));
            if (step <= 0)
                break;
            left -= step;
        }
        ::close(fd);
    }

    QTemporaryDir _folder;
    QString _path;
    std::atomic<bool> _quit{false};
    std::atomic<bool> _opened{false};
    std::thread _writer;
};

// A camera that takes a second to stop: each picture holds its streaming
// thread for a second, and a stop waits for the picture under way.
TestCamera slowToStop()
{
    return camera("slow", text("videotestsrc is-live=true ! identity sleep-time=1000000"));
}

// How long this thread has waited for a processor while it could run, in
// nanoseconds; 0 where the system does not say.
qint64 runnableWaitNs()
{
    QFile stats(text("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// The longest the event loop went without running a short timer. Time the
// thread could have run but a busy machine gave its processor to others is
// left out: that holds up every program, and no code of ours caused it.
class LoopWatch {
public:
    LoopWatch()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(2);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longestNs = std::max(_longestNs, sinceLastNs());
            _since.start();
            _waitedNs = runnableWaitNs();
        });
        _since.start();
        _waitedNs = runnableWaitNs();
        _timer.start();
    }
    qint64 longestMs() const { return std::max(_longestNs, sinceLastNs()) / 1000000; }

private:
    qint64 sinceLastNs() const { return _since.nsecsElapsed() - (runnableWaitNs() - _waitedNs); }

    QTimer _timer;
    QElapsedTimer _since;
    qint64 _waitedNs = 0;
    qint64 _longestNs = 0;
};

// The stalls these tests cause last half a second or more; a loaded
// machine's scheduler alone can hold the thread for a few frames.
constexpr qint64 stallLimitMs = 200;

class CameraStartsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaHost> _host;
    std::unique_ptr<WebRtcBinding> _binding;

    void open(QList<TestCamera> cameras, int startLimitMs = 10000)
    {
        _binding.reset();
        MediaPluginOptions options = offlineMediaOptions();
        options.cameras = std::move(cameras);
        options.cameraStartLimitMs = startLimitMs;
        _host = std::make_unique<MediaHost>(std::move(options));
        _binding = std::make_unique<WebRtcBinding>(_host->engine.libraryMessenger());
    }

    MediaPlugin &plugin() { return _host->plugin(); }

private Q_SLOTS:
    void cleanup()
    {
        _binding.reset();
        _host.reset();
    }

    // Every camera that gives no picture fails the request with its reason:
    // no stream, no track, no stop action, no capturer, no microphone; and
    // the next camera starts.
    void aCameraThatGivesNoPictureFailsTheRequest_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("reason");
        QTest::newRow("source that does not open")
            << text("filesrc location=/nonexistent/camera ! rawvideoparse") << false << QString();
        QTest::newRow("ends before its first picture")
            << text("videotestsrc is-live=true num-buffers=0") << false << text("ended before its first picture");
        QTest::newRow("sends no picture in time")
            << text("videotestsrc is-live=true ! valve drop=true") << false << text("no picture arrived in time");
        QTest::newRow("gives another format")
            << text("videotestsrc is-live=true ! video/x-raw,format=I420,width=64,height=48") << false << QString();
        QTest::newRow("with the microphone")
            << text("videotestsrc is-live=true num-buffers=0") << true << text("ended before its first picture");
    }
    void aCameraThatGivesNoPictureFailsTheRequest()
    {
        QFETCH(QString, source);
        QFETCH(bool, audio);
        QFETCH(QString, reason);
        // A camera that ends must be seen to end, not to run out of time
        // first on a slow machine; the others need only a shorter limit,
        // which still gives the good camera after them time to show its
        // first picture on a sanitized build under load.
        const bool ends = reason.startsWith(text("ended"));
        open({camera("broken", source), goodCamera()}, ends ? 10000 : 3000);
        QVariantMap constraints{{text("audio"), audio},
                                {text("video"), QVariantMap{{text("deviceId"), text("broken")}}}};
        const auto reply = _host->call(text("getUserMedia"), QVariantMap{{text("constraints"), constraints}});
        QVERIFY(reply.has_value());
        QVERIFY(!reply->isSuccess());
        QCOMPARE(reply->error().code, text("camera_unavailable"));
        QVERIFY(!reply->error().message.isEmpty());
        if (!reason.isEmpty())
            QVERIFY2(reply->error().message.contains(reason), qPrintable(reply->error().message));
        QVERIFY(plugin().localStreams.isEmpty());
        QVERIFY(plugin().localTracks.isEmpty());
        QVERIFY(plugin().videoCapturerStopHandlers.isEmpty());
        QVERIFY(!plugin().videoCapturer);
        QVERIFY(!AudioManager::sharedInstance().isCapturing());

        const LocalMediaStream next = settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("good")}}));
        QCOMPARE(next.videoTrackIds.size(), 1);
        QCOMPARE(plugin().videoCapturer->device()->uniqueId, text("good"));
    }

    // The answer waits for the first picture of a camera that takes a
    // second to open, or for a camera that takes a second to stop, and the
    // event loop goes on meanwhile: when it starts, when a switch reaches
    // it, and when it stops.
    void aSlowCameraNeverStallsTheEventLoop_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("start") << text("start");
        QTest::newRow("switch") << text("switch");
        QTest::newRow("stop") << text("stop");
    }
    void aSlowCameraNeverStallsTheEventLoop()
    {
        QFETCH(QString, step);
        const bool stopping = step == QLatin1String("stop");
        std::optional<SlowCamera> slowToOpen;
        if (!stopping)
            slowToOpen.emplace();
        open({goodCamera(), stopping ? slowToStop() : slowToOpen->testCamera()});
        // The first call starts the factory and loads the elements; what
        // follows is the camera's alone.
        const LocalMediaStream good = settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("good")}}));
        std::optional<LoopWatch> watch;
        if (step == QLatin1String("start")) {
            settle(_binding->disposeStream(good.streamId));
            watch.emplace();
            const LocalMediaStream stream =
                settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("slow")}}));
            QCOMPARE(stream.videoTrackIds.size(), 1);
            QVERIFY(slowToOpen->opened());
        } else if (step == QLatin1String("switch")) {
            watch.emplace();
            QCOMPARE(settle(_binding->switchCamera(good.videoTrackIds.first())), false);
            QCOMPARE(plugin().videoCapturer->device()->uniqueId, text("slow"));
            QVERIFY(slowToOpen->opened());
        } else {
            const LocalMediaStream stream =
                settle(_binding->getUserVideo(QVariantMap{{text("deviceId"), text("slow")}}));
            // Once a picture came, the next one holds the streaming thread.
            const auto track = plugin().localTracks.value(stream.videoTrackIds.first())->track();
            std::atomic<int> frames{0};
            const auto sink = track->frames->attach([&frames](const VideoFrame &) { ++frames; });
            QTRY_VERIFY_WITH_TIMEOUT(frames.load() > 0, 20000);
            track->frames->detach(sink);
            watch.emplace();
            QElapsedTimer asked;
            asked.start();
            settle(_binding->disposeStream(stream.streamId));
            // The answer came once the camera had stopped.
            QVERIFY2(asked.elapsed() >= 500, qPrintable(QString::number(asked.elapsed())));
        }
        QVERIFY2(watch->longestMs() <= stallLimitMs, qPrintable(QString::number(watch->longestMs())));
    }
};

} // namespace camera_starts_test

PLIMOR_TEST_GUILESS_MAIN(camera_starts_test::CameraStartsTest)
#include "tst_camera_starts.moc"
