// One screen capture's pipeline: how its start ends (the first frame, an
// error, the end, or nothing in time), its own end after a start, and that a
// capture being destroyed says nothing more.
#include "media_plugin/gst_support.h"
#include "media_plugin/screen_capture_pipeline.h"
#include "media_plugin/video_processing_adapter.h"
#include "support/test_main/test_main.h"

#include <QElapsedTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace plimor::test::screen_capture_pipeline {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// What one capture reported, and the frames it delivered.
struct Reports {
    // Holds the latest outcome; starts tells whether it was reported more than once.
    std::optional<ScreenCaptureStart> start;
    int starts = 0;
    int ends = 0;
    std::shared_ptr<VideoFrameFanOut> frames = std::make_shared<VideoFrameFanOut>();
    // Atomic so that frames can be counted on another thread while the test reads the total.
    std::atomic<int> frameCount{0};

    // The frame callback keeps this pointer, as do those made in capture(), so a Reports must stay
    // in place and outlive its captures.
    Reports()
    {
        frames->attach([this](const VideoFrame &) { ++frameCount; });
    }

    std::unique_ptr<ScreenCapturePipeline> capture(const QString &description, int startLimitMs = 10000)
    {
        ScreenCaptureCallbacks callbacks;
        callbacks.started = [this](const ScreenCaptureStart &outcome) {
            start = outcome;
            ++starts;
        };
        callbacks.ended = [this] { ++ends; };
        return std::make_unique<ScreenCapturePipeline>(
            description, 30, std::make_shared<VideoProcessingAdapter>(frames), std::move(callbacks), -1, startLimitMs);
    }
};

} // namespace

class ScreenCapturePipelineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ensureGStreamer(); }

    // An empty reason on a failed start means that any non-empty text will do. The limit is short
    // only in the row that has to run into it.
    void aStartEndsOnce_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("a first frame") << text("videotestsrc is-live=true ! video/x-raw,width=320,height=240") << true
                                       << QString() << 3000;
        // With no buffers to send, the source goes straight to the end of the stream.
        QTest::newRow("the end first") << text("videotestsrc num-buffers=0") << false
                                       << text("the capture ended before its first picture") << 3000;
        // The source keeps running but every buffer is dropped, so neither a frame, an error nor
        // an end arrives and only the time limit can finish the start.
        QTest::newRow("nothing in time") << text("videotestsrc is-live=true ! identity drop-probability=1.0") << false
                                         << text("no picture arrived in time") << 300;
        QTest::newRow("no such element") << text("nosuchscreensrc") << false << QString() << 3000;
    }
    void aStartEndsOnce()
    {
        QFETCH(QString, source);
        QFETCH(bool, started);
        QFETCH(QString, reason);
        QFETCH(int, limitMs);
        Reports reports;
        // Started before the capture, so the later wait reaches past the limit: with a limit of
        // 3000 and a first frame after 200 ms it lasts 3100 ms. An outcome at 320 ms under a limit
        // of 300 would leave 280, which is raised to 300.
        QElapsedTimer clock;
        clock.start();
        // Held until the test returns, because a destroyed capture reports nothing; declared after
        // reports, it is also destroyed first.
        const auto capture = reports.capture(source, limitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reports.start.has_value(), 10000);
        QCOMPARE(reports.start->outcome == ScreenCaptureStart::Outcome::Started, started);
        if (started)
            QCOMPARE(reports.start->size, QSize(320, 240));
        else if (!reason.isEmpty())
            QCOMPARE(reports.start->reason, reason);
        else
            QVERIFY(!reports.start->reason.isEmpty());
        // Past the start limit, nothing more is said, and a started
        // capture keeps running.
        QTest::qWait(int(std::max<qint64>(limitMs + 300 - clock.elapsed(), 300)));
        QCOMPARE(reports.starts, 1);
        // A stream that ends before its first picture counts as a failed start, not as an end.
        QCOMPARE(reports.ends, 0);
        if (started) {
            // Counted after the limit has passed, so at least four further frames show that the
            // limit did not stop a started capture.
            const int before = reports.frameCount.load();
            QTRY_VERIFY_WITH_TIMEOUT(reports.frameCount.load() > before + 3, 10000);
        }
    }

    void aStartedCaptureEndsWithItsSource()
    {
        Reports reports;
        // The first of the ten buffers gives the start, and running out of them gives the end.
        const auto capture = reports.capture(text("videotestsrc is-live=true num-buffers=10"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.ends, 1, 10000);
        QCOMPARE(reports.starts, 1);
        QCOMPARE(reports.start->outcome, ScreenCaptureStart::Outcome::Started);
        // Leaves time for a second end report to show up.
        QTest::qWait(200);
        QCOMPARE(reports.ends, 1);
    }

    // An owner may drop the capture inside its report.
    void theOwnerMayDropItInsideACallback()
    {
        std::unique_ptr<ScreenCapturePipeline> capture;
        int ends = 0;
        ScreenCaptureCallbacks callbacks;
        // This destroys the pipeline while its own callback is running, so the pipeline must not
        // touch its members once the call returns. The report must also come after construction:
        // an earlier reset would find a null pointer, and the assignment below would then fill it.
        callbacks.started = [&capture](const ScreenCaptureStart &) { capture.reset(); };
        callbacks.ended = [&ends] { ++ends; };
        capture = std::make_unique<ScreenCapturePipeline>(
            text("videotestsrc is-live=true"), 30,
            std::make_shared<VideoProcessingAdapter>(std::make_shared<VideoFrameFanOut>()), std::move(callbacks));
        QTRY_VERIFY_WITH_TIMEOUT(!capture, 10000);
        QTest::qWait(200);
        QCOMPARE(ends, 0);
    }

    void aDestroyedCaptureSaysNothing()
    {
        Reports reports;
        // Both captures are destroyed before the event loop runs again, one still waiting for its
        // first frame and one with a source that cannot be built. Even the second must not report
        // from its constructor, and the 500 ms wait outlasts the first one's limit of 100.
        reports.capture(text("videotestsrc is-live=true"), 100).reset();
        reports.capture(text("nosuchscreensrc")).reset();
        QTest::qWait(500);
        QCOMPARE(reports.starts, 0);
        QCOMPARE(reports.ends, 0);
    }
};

} // namespace plimor::test::screen_capture_pipeline

using plimor::test::screen_capture_pipeline::ScreenCapturePipelineTest;
PLIMOR_TEST_GUILESS_MAIN(ScreenCapturePipelineTest)
#include "tst_screen_capture_pipeline.moc"
