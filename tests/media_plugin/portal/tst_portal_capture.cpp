#include "media_plugin/portal_screen_source.h"
#include "media_plugin/video_frames.h"
#include "media_plugin/video_processing_adapter.h"
#include "support/fake_portal/fake_portal_process.h"
#include "support/test_main/test_main.h"

#include <QJsonArray>
#include <QTimer>
#include <QtTest/QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// What the stand-in for the PipeWire pipeline was given.
struct PipelineRecord {
    QString description;
    int fd = -1;
    int fps = 0;
    bool destroyed = false;
    ScreenCaptureCallbacks callbacks;
};

// Stands in for PipeWire in the conversation's tests: it owns and closes the
// fd as the real pipeline does and reports a first frame at once.
class StubPipeline final : public ScreenCapture {
public:
    StubPipeline(std::shared_ptr<PipelineRecord> record, bool starts) : _record(std::move(record))
    {
        if (starts) {
            auto started = _record->callbacks.started;
            QTimer::singleShot(0, &_context, [started] {
                started(ScreenCaptureStart{ScreenCaptureStart::Outcome::Started, QSize(320, 240), {}});
            });
        }
    }
    ~StubPipeline() override
    {
        ::close(_record->fd);
        _record->destroyed = true;
    }

private:
    std::shared_ptr<PipelineRecord> _record;
    QObject _context;
};

PortalPipelineFactory stubPipelines(std::shared_ptr<PipelineRecord> record, bool starts = true)
{
    return [record, starts](const QString &description, int fd, int fps, std::shared_ptr<VideoProcessingAdapter>,
                            ScreenCaptureCallbacks callbacks) -> std::unique_ptr<ScreenCapture> {
        record->description = description;
        record->fd = fd;
        record->fps = fps;
        record->callbacks = std::move(callbacks);
        return std::make_unique<StubPipeline>(record, starts);
    };
}

// What a capture's callbacks said.
struct Outcomes {
    QList<ScreenCaptureStart> starts;
    int ended = 0;

    ScreenCaptureCallbacks callbacks()
    {
        ScreenCaptureCallbacks callbacks;
        callbacks.started = [this](const ScreenCaptureStart &start) { starts.append(start); };
        callbacks.ended = [this] { ++ended; };
        return callbacks;
    }
};

std::shared_ptr<VideoProcessingAdapter> adapter()
{
    return std::make_shared<VideoProcessingAdapter>(std::make_shared<VideoFrameFanOut>());
}

// A portal source on the fake's bus, once its probe has settled.
std::unique_ptr<ScreenSource> probedSource(FakePortalProcess &portal, PortalPipelineFactory pipelines = {})
{
    bool probed = false;
    auto source = makePortalScreenSource(
        portal.bus(), [&probed] { probed = true; }, std::move(pipelines));
    if (!QTest::qWaitFor([&] { return probed; }, 20000))
        return nullptr;
    return source;
}

ScreenSourceInfo entry(const QString &id)
{
    return ScreenSourceInfo{id, {}, id == u"portal:window" ? u"window"_s : u"screen"_s};
}

bool fdIsOpen(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        _previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { lines().append(message); });
    }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler _previous = nullptr;
};

} // namespace

class PortalCaptureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the portal offers decides the entries and whether anything can
    // be shared; without a portal nothing is listed and a capture fails.
    void probe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("permitted");
        QTest::newRow("monitors and windows")
            << QStringList{} << QStringList{u"portal:window"_s, u"portal:screen"_s} << true;
        QTest::newRow("monitors only") << QStringList{u"--source-types"_s, u"1"_s} << QStringList{u"portal:screen"_s}
                                       << true;
        QTest::newRow("version 3") << QStringList{u"--version"_s, u"3"_s}
                                   << QStringList{u"portal:window"_s, u"portal:screen"_s} << true;
        QTest::newRow("virtual outputs only") << QStringList{u"--source-types"_s, u"4"_s} << QStringList{} << false;
        QTest::newRow("no portal") << QStringList{u"--no-portal"_s} << QStringList{} << false;
    }
    void probe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, ids);
        QFETCH(bool, permitted);
        FakePortalProcess portal;
        QVERIFY(portal.start(arguments));
        auto source = probedSource(portal);
        QVERIFY(source);

        QCOMPARE(source->capturePermitted(), permitted);
        QCOMPARE(!source->unavailableReason().has_value(), permitted);
        const QList<ScreenSourceInfo> listed = source->sources({u"screen"_s, u"window"_s});
        QStringList listedIds;
        for (const ScreenSourceInfo &info : listed) {
            listedIds.append(info.id);
            QCOMPARE(info.type, info.id == u"portal:window" ? u"window"_s : u"screen"_s);
            QCOMPARE(info.name, info.id == u"portal:window" ? u"sharePortalWindow"_s : u"sharePortalScreen"_s);
            QVERIFY(source->still(info.id).isNull());
        }
        QCOMPARE(listedIds, ids);
        if (!ids.isEmpty())
            QCOMPARE(source->sources({u"screen"_s}).size(), 1);

        if (!permitted) {
            Outcomes outcomes;
            auto capture = source->capture(entry(u"portal:screen"_s), 30, adapter(), outcomes.callbacks());
            // Never inside the call that made the capture.
            QVERIFY(outcomes.starts.isEmpty());
            QTRY_COMPARE(outcomes.starts.size(), 1);
            QCOMPARE(outcomes.starts[0].outcome, ScreenCaptureStart::Outcome::Failed);
            QVERIFY(!outcomes.starts[0].reason.isEmpty());
            QVERIFY(portal.events(u"create_session"_s).isEmpty());
        }
    }

    // Until the portal has answered it counts as absent, so the system
    // source can fall back meanwhile.
    void notAnsweredYet()
    {
        FakePortalProcess portal;
        QVERIFY(portal.start());
        bool probed = false;
        auto source = makePortalScreenSource(portal.bus(), [&probed] { probed = true; });
        QVERIFY(!source->capturePermitted());
        QVERIFY(source->sources({u"screen"_s}).isEmpty());
        QTRY_VERIFY(probed);
        QVERIFY(source->capturePermitted());
    }

    // The portal's answer to the request decides the start; whatever did not
    // start leaves no session open and nothing running.
    void startOutcome_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcomeValue");
        using Outcome = ScreenCaptureStart::Outcome;
        QTest::newRow("chosen") << QStringList{u"--answer"_s, u"chosen"_s} << int(Outcome::Started);
        QTest::newRow("cancelled") << QStringList{u"--answer"_s, u"cancelled"_s} << int(Outcome::Declined);
        QTest::newRow("failed") << QStringList{u"--answer"_s, u"failed"_s} << int(Outcome::Failed);
        QTest::newRow("no stream") << QStringList{u"--answer"_s, u"no_stream"_s} << int(Outcome::Failed);
        QTest::newRow("chosen, response first")
            << QStringList{u"--answer"_s, u"chosen"_s, u"--response-first"_s} << int(Outcome::Started);
        QTest::newRow("cancelled, response first")
            << QStringList{u"--answer"_s, u"cancelled"_s, u"--response-first"_s} << int(Outcome::Declined);
        QTest::newRow("version 3, chosen") << QStringList{u"--version"_s, u"3"_s} << int(Outcome::Started);
    }
    void startOutcome()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, outcomeValue);
        const auto outcome = ScreenCaptureStart::Outcome(outcomeValue);
        FakePortalProcess portal;
        QVERIFY(portal.start(arguments));
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);

        Outcomes outcomes;
        auto capture = source->capture(entry(u"portal:screen"_s), 30, adapter(), outcomes.callbacks());
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.starts.size(), 1, 20000);
        const ScreenCaptureStart start = outcomes.starts[0];
        QCOMPARE(start.outcome, outcome);
        QVERIFY(portal.waitForEvent(u"start"_s));
        QCOMPARE(portal.events(u"start"_s)[0][u"parent_window"_s].toString(), QString());

        if (outcome == ScreenCaptureStart::Outcome::Started) {
            QCOMPARE(start.size, QSize(320, 240));
            QVERIFY(record->description.startsWith(u"pipewiresrc fd=%1 path=4242 "_s.arg(record->fd)));
            QVERIFY(record->description.contains(u"do-timestamp=true"_s));
            QVERIFY(fdIsOpen(record->fd));
            QVERIFY(portal.events(u"session_closed_by_client"_s).isEmpty());
        } else {
            // Released at once, without waiting for the owner to drop it.
            QVERIFY(portal.waitForEvent(u"session_closed_by_client"_s));
            QVERIFY(portal.events(u"open_pipewire_remote"_s).isEmpty());
            QVERIFY(record->description.isEmpty());
            if (outcome == ScreenCaptureStart::Outcome::Failed)
                QVERIFY(!start.reason.isEmpty());
        }
        QTest::qWait(100);
        QCOMPARE(outcomes.starts.size(), 1);
        QCOMPARE(outcomes.ended, 0);
    }

    // What the capture asks the portal for: the entry's kind only, one
    // source, the cursor drawn in when the portal offers it, a choice kept
    // only while the program runs (and only where the portal knows of it).
    void selectedSources_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("types");
        QTest::addColumn<QVariant>("cursorMode");
        QTest::addColumn<QVariant>("persistMode");
        QTest::newRow("screen, version 4") << QStringList{} << u"portal:screen"_s << 1 << QVariant(2) << QVariant(1);
        QTest::newRow("window, version 4") << QStringList{} << u"portal:window"_s << 2 << QVariant(2) << QVariant(1);
        QTest::newRow("version 3") << QStringList{u"--version"_s, u"3"_s} << u"portal:screen"_s << 1 << QVariant(2)
                                   << QVariant();
        QTest::newRow("no embedded cursor")
            << QStringList{u"--cursor-modes"_s, u"5"_s} << u"portal:window"_s << 2 << QVariant() << QVariant(1);
    }
    void selectedSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, id);
        QFETCH(int, types);
        QFETCH(QVariant, cursorMode);
        QFETCH(QVariant, persistMode);
        FakePortalProcess portal;
        QVERIFY(portal.start(arguments));
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);
        Outcomes outcomes;
        auto capture = source->capture(entry(id), 30, adapter(), outcomes.callbacks());
        QVERIFY(portal.waitForEvent(u"select_sources"_s));
        const QJsonObject options = portal.events(u"select_sources"_s)[0][u"options"_s].toObject();
        QCOMPARE(options[u"types"_s].toInt(), types);
        QCOMPARE(options[u"multiple"_s].toBool(true), false);
        QCOMPARE(options[u"cursor_mode"_s].toVariant(), cursorMode);
        QCOMPARE(options[u"persist_mode"_s].toVariant(), persistMode);
        QVERIFY(!options.contains(u"restore_token"_s));
    }

    // The frame rate the pipeline runs at: below two frames a second it is
    // one. A still screen resends its last frame once a frame interval.
    void frameRate_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("keepaliveMs");
        QTest::newRow("0") << 0 << 1 << 1000;
        QTest::newRow("1") << 1 << 1 << 1000;
        QTest::newRow("-5") << -5 << 1 << 1000;
        QTest::newRow("30") << 30 << 30 << 33;
    }
    void frameRate()
    {
        QFETCH(int, asked);
        QFETCH(int, fps);
        QFETCH(int, keepaliveMs);
        FakePortalProcess portal;
        QVERIFY(portal.start());
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);
        Outcomes outcomes;
        auto capture = source->capture(entry(u"portal:screen"_s), asked, adapter(), outcomes.callbacks());
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.starts.size(), 1, 20000);
        QCOMPARE(record->fps, fps);
        QVERIFY2(record->description.contains(u" keepalive-time=%1 "_s.arg(keepaliveMs)),
                 qPrintable(record->description));
    }

    // The engine's re-share of the same entry passes the portal's token, so
    // the portal asks nothing; the token belongs to its entry, a forced
    // listing drops it, and it never reaches the log.
    void restoreToken()
    {
        FakePortalProcess portal;
        QVERIFY(portal.start());
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);
        LogCapture log;

        const auto share = [&](const QString &id) {
            const qsizetype before = portal.events(u"start"_s).size();
            Outcomes outcomes;
            auto capture = source->capture(entry(id), 30, adapter(), outcomes.callbacks());
            const bool started = QTest::qWaitFor([&] { return !outcomes.starts.isEmpty(); }, 20000) &&
                                 outcomes.starts[0].outcome == ScreenCaptureStart::Outcome::Started;
            capture.reset();
            const QJsonObject options = portal.events(u"select_sources"_s).constLast()[u"options"_s].toObject();
            const bool restored = portal.events(u"start"_s).size() > before &&
                                  portal.events(u"start"_s).constLast()[u"restored"_s].toBool();
            return std::tuple(started, options[u"restore_token"_s].toString(), restored);
        };

        auto [started, token, restored] = share(u"portal:screen"_s);
        QVERIFY(started);
        QVERIFY(token.isEmpty());
        QVERIFY(!restored);

        std::tie(started, token, restored) = share(u"portal:screen"_s);
        QVERIFY(started);
        QVERIFY(token.startsWith(u"restore-secret-"_s));
        QVERIFY(restored);
        const QString issued = token;

        // Another entry has no choice yet.
        std::tie(started, token, restored) = share(u"portal:window"_s);
        QVERIFY(token.isEmpty());

        source->forgetChoices();
        std::tie(started, token, restored) = share(u"portal:screen"_s);
        QVERIFY(started);
        QVERIFY(token.isEmpty());
        QVERIFY(!restored);

        for (const QString &line : LogCapture::lines())
            QVERIFY2(!line.contains(u"restore-secret"_s), qPrintable(line));
        QVERIFY(!issued.isEmpty());
    }

    // A share that ends on its own (the portal closes the session, the
    // stream ends, or it goes silent, which is all PipeWire shows of a
    // producer that went away) is reported once, after its start, and
    // releases all.
    void endedOnItsOwn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("session closed") << u"closed"_s;
        QTest::newRow("stream ended") << u"ended"_s;
        QTest::newRow("stream silent") << u"silent"_s;
    }
    void endedOnItsOwn()
    {
        QFETCH(QString, how);
        FakePortalProcess portal;
        QVERIFY(portal.start());
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);
        Outcomes outcomes;
        auto capture = source->capture(entry(u"portal:window"_s), 30, adapter(), outcomes.callbacks());
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.starts.size(), 1, 20000);
        QCOMPARE(outcomes.starts[0].outcome, ScreenCaptureStart::Outcome::Started);
        QCOMPARE(outcomes.ended, 0);

        if (how == u"closed") {
            portal.command(u"close_session"_s);
        } else if (how == u"ended") {
            record->callbacks.ended();
            // A late failure report of the stream changes nothing more.
            record->callbacks.started(ScreenCaptureStart{ScreenCaptureStart::Outcome::Failed, {}, u"late"_s});
        }
        // The stand-in delivers no frame: the silent one ends by itself.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.ended, 1, 20000);
        QVERIFY(record->destroyed);
        if (how != u"closed")
            QVERIFY(portal.waitForEvent(u"session_closed_by_client"_s));
        capture.reset();
        QTest::qWait(100);
        QCOMPARE(outcomes.ended, 1);
        QCOMPARE(outcomes.starts.size(), 1);
    }

    // The portal closing the session before the stream started is a failed
    // start, not an end.
    void closedBeforeFirstFrame()
    {
        FakePortalProcess portal;
        QVERIFY(portal.start());
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record, false));
        QVERIFY(source);
        Outcomes outcomes;
        auto capture = source->capture(entry(u"portal:screen"_s), 30, adapter(), outcomes.callbacks());
        QTRY_VERIFY_WITH_TIMEOUT(!record->description.isEmpty(), 20000);
        portal.command(u"close_session"_s);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.starts.size(), 1, 20000);
        QCOMPARE(outcomes.starts[0].outcome, ScreenCaptureStart::Outcome::Failed);
        QVERIFY(record->destroyed);
        QCOMPARE(outcomes.ended, 0);
    }

    // An owner may drop the capture inside its start callback.
    void destroyedInsideCallback()
    {
        FakePortalProcess portal;
        QVERIFY(portal.start());
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record));
        QVERIFY(source);
        std::unique_ptr<ScreenCapture> capture;
        int calls = 0;
        ScreenCaptureCallbacks callbacks;
        callbacks.started = [&](const ScreenCaptureStart &) {
            ++calls;
            capture.reset();
        };
        callbacks.ended = [&] { ++calls; };
        capture = source->capture(entry(u"portal:screen"_s), 30, adapter(), std::move(callbacks));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(!capture);
        QVERIFY(record->destroyed);
        QVERIFY(portal.waitForEvent(u"session_closed_by_client"_s));
    }

    // Dropping a capture releases what it holds at the portal: the request
    // whose dialog is still open, the session, and every copy of the
    // PipeWire connection (the fake hears its end of it hang up only when
    // the last copy is closed). No callback follows.
    void disposeReleasesEverything_data()
    {
        QTest::addColumn<bool>("dialogOpen");
        QTest::newRow("dialog open") << true;
        QTest::newRow("stream not started") << false;
    }
    void disposeReleasesEverything()
    {
        QFETCH(bool, dialogOpen);
        FakePortalProcess portal;
        QVERIFY(portal.start(dialogOpen ? QStringList{u"--answer"_s, u"none"_s} : QStringList{}));
        auto record = std::make_shared<PipelineRecord>();
        auto source = probedSource(portal, stubPipelines(record, false));
        QVERIFY(source);
        Outcomes outcomes;
        auto capture = source->capture(entry(u"portal:screen"_s), 30, adapter(), outcomes.callbacks());
        if (dialogOpen) {
            QVERIFY(portal.waitForEvent(u"start"_s));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!record->description.isEmpty(), 20000);
            QTest::qWait(100);
            QVERIFY(portal.events(u"fd_closed"_s).isEmpty());
        }
        capture.reset();
        QVERIFY(portal.waitForEvent(u"session_closed_by_client"_s));
        if (dialogOpen)
            QVERIFY(portal.waitForEvent(u"request_closed"_s));
        else
            QVERIFY(portal.waitForEvent(u"fd_closed"_s));
        QTest::qWait(100);
        QVERIFY(outcomes.starts.isEmpty());
        QCOMPARE(outcomes.ended, 0);
    }

    // An entry the portal does not list cannot be captured.
    void unknownEntry()
    {
        FakePortalProcess portal;
        QVERIFY(portal.start({u"--source-types"_s, u"1"_s}));
        auto source = probedSource(portal);
        QVERIFY(source);
        for (const QString &id : {u"portal:window"_s, u"42"_s}) {
            Outcomes outcomes;
            auto capture = source->capture(entry(id), 30, adapter(), outcomes.callbacks());
            QTRY_COMPARE(outcomes.starts.size(), 1);
            QCOMPARE(outcomes.starts[0].outcome, ScreenCaptureStart::Outcome::Failed);
        }
        QVERIFY(portal.events(u"create_session"_s).isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(PortalCaptureTest)
#include "tst_portal_capture.moc"
