// A share's screen projection ends with its capture: the program reports a
// capture that ended by itself on its event channel, and the binding hands
// that to the projection following the track, once. The library's readers
// of that channel share one listener, since the channel keeps only one.

#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/screen_projection.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The program as far as display captures go: each capture gives a screen
// track, "screen-1", "screen-2", ...; its event channel keeps its sink.
class CaptureProgram {
public:
    CaptureProgram()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
                if (call.method == u"getDisplayMedia") {
                    const QString track = u"screen-%1"_s.arg(++_captures);
                    result.success(QVariantMap{
                        {u"streamId"_s, u"stream-"_s + track},
                        {u"audioTracks"_s, QVariantList()},
                        {u"videoTracks"_s, QVariantList{QVariantMap{{u"id"_s, track}, {u"kind"_s, u"video"_s}}}}});
                    return;
                }
                if (call.method == u"getSources") {
                    result.success(QVariantMap{{u"sources"_s, QVariantList()}});
                    return;
                }
                result.success();
            });
    }

    ~CaptureProgram() { events().removeStreamHandler(); }

    EventChannel events() { return EventChannel(engine.programMessenger(), WebRtcBinding::eventChannelName); }
    void answerEvents() { events().setStreamHandler(StreamHandler::keepingSinkIn(sink)); }

    // A capture through the binding; gives its screen track.
    QString capture()
    {
        WebRtcBinding binding(engine.libraryMessenger());
        const QVariantMap constraints{{u"video"_s, QVariantMap{{u"deviceId"_s, QVariantMap{{u"exact"_s, u"s"_s}}}}}};
        return test::await(binding.getDisplayMedia(constraints)).videoTrackIds.value(0);
    }

    void post(const QVariantMap &event)
    {
        QVERIFY(spinUntil([&] { return sink.has_value(); }));
        sink->success(event);
    }
    void ended(const QString &trackId)
    {
        post(QVariantMap{{u"event"_s, u"desktopCaptureEnded"_s}, {u"trackId"_s, trackId}});
    }

    HostEngine engine;
    std::optional<EventSink> sink;

private:
    int _captures = 0;
};

} // namespace

class ScreenProjectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row ends one capture; the share followed "screen-1".
    void anEndedCaptureEndsItsProjectionOnce_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<bool>("endedFirst");
        QTest::addColumn<int>("runs");
        QTest::newRow("its capture") << u"desktopCaptureEnded"_s << u"screen-1"_s << false << 1;
        QTest::newRow("another capture") << u"desktopCaptureEnded"_s << u"screen-2"_s << false << 0;
        QTest::newRow("a projection ended first") << u"desktopCaptureEnded"_s << u"screen-1"_s << true << 0;
        QTest::newRow("another event") << u"desktopSourceRemoved"_s << u"screen-1"_s << false << 0;
    }

    void anEndedCaptureEndsItsProjectionOnce()
    {
        QFETCH(QString, event);
        QFETCH(QString, ended);
        QFETCH(bool, endedFirst);
        QFETCH(int, runs);
        CaptureProgram program;
        program.answerEvents();
        int ran = 0;
        int sentinelRan = 0;
        const quint64 projection = beginScreenProjection([&] { ++ran; });
        QVERIFY(projection != 0);
        followScreenCapture(projection, program.capture());
        const quint64 sentinel = beginScreenProjection([&] { ++sentinelRan; });
        followScreenCapture(sentinel, program.capture());
        if (endedFirst)
            endScreenProjection(projection);

        program.post(QVariantMap{{u"event"_s, event}, {u"trackId"_s, ended}});
        // Reported twice, as a program might.
        program.post(QVariantMap{{u"event"_s, event}, {u"trackId"_s, ended}});
        // Events arrive in order: once the last capture's end is heard, the
        // ones before it were too.
        program.ended(u"screen-2"_s);
        QVERIFY(spinUntil([&] { return sentinelRan > 0; }));
        QCOMPARE(ran, runs);
        QCOMPARE(sentinelRan, 1);
        endScreenProjection(projection);
    }

    void theProgramIsHeardFromTheFirstCapture()
    {
        CaptureProgram program;
        program.answerEvents();
        QCoreApplication::processEvents();
        // The program tells of an ended capture only while someone listens.
        QVERIFY(!program.sink);
        int ran = 0;
        const quint64 projection = beginScreenProjection([&] { ++ran; });
        followScreenCapture(projection, program.capture());
        program.ended(u"screen-1"_s);
        QVERIFY(spinUntil([&] { return ran == 1; }));
    }

    void aProgramThatCameLateIsHeardFromTheNextCapture()
    {
        CaptureProgram program;
        int ran = 0;
        const quint64 first = beginScreenProjection([&] { ++ran; });
        // Listening went out before the capture, so its refusal came back
        // before the capture's answer.
        followScreenCapture(first, program.capture());
        program.answerEvents();
        const quint64 second = beginScreenProjection([&] { ran += 10; });
        followScreenCapture(second, program.capture());
        program.ended(u"screen-2"_s);
        QVERIFY(spinUntil([&] { return ran == 10; }));
        endScreenProjection(first);
    }

    // A reader holding a stream of the channel of its own keeps it when a
    // capture starts, the library reads that stream too, and once it goes
    // the library listens by itself again.
    void aReadersOwnStreamIsSharedNotReplaced()
    {
        CaptureProgram program;
        program.answerEvents();
        WebRtcBinding binding(program.engine.libraryMessenger());
        auto own = std::unique_ptr<EventStream>(binding.pluginEvents(nullptr));
        QStringList read;
        connect(own.get(), &EventStream::received, this,
                [&](const QVariant &event) { read.append(event.toMap().value(u"trackId"_s).toString()); });
        int ran = 0;
        const quint64 first = beginScreenProjection([&] { ++ran; });
        followScreenCapture(first, program.capture());
        program.ended(u"screen-1"_s);
        QVERIFY(spinUntil([&] { return ran == 1; }));
        QCOMPARE(read, QStringList{u"screen-1"_s});

        own.reset();
        program.sink.reset();
        const quint64 second = beginScreenProjection([&] { ran += 10; });
        followScreenCapture(second, program.capture());
        program.ended(u"screen-2"_s);
        QVERIFY(spinUntil([&] { return ran == 11; }));
    }

    // Device changes and ended captures come on one channel, which keeps one
    // listener: a second listener of the library must not silence the first.
    void deviceChangesAndEndedCapturesShareTheChannel()
    {
        CaptureProgram program;
        program.answerEvents();
        QObject devicesOwner;
        QList<int> heard;
        WebRtcBinding(program.engine.libraryMessenger())
            .onDeviceChange(&devicesOwner, [&](QList<MediaDeviceInfo> devices) { heard.append(int(devices.size())); });
        QObject pickerOwner;
        QStringList picked;
        WebRtcBinding(program.engine.libraryMessenger()).onPluginEvent(&pickerOwner, [&](const QVariantMap &event) {
            picked.append(event.value(u"event"_s).toString());
        });
        QStringList gone;
        auto goneOwner = std::make_unique<QObject>();
        WebRtcBinding(program.engine.libraryMessenger()).onPluginEvent(goneOwner.get(), [&](const QVariantMap &event) {
            gone.append(event.value(u"event"_s).toString());
        });
        goneOwner.reset();
        int ran = 0;
        const quint64 projection = beginScreenProjection([&] { ++ran; });
        followScreenCapture(projection, program.capture());

        const QVariantList sources{
            QVariantMap{{u"deviceId"_s, u"mic"_s}, {u"label"_s, u"Mic"_s}, {u"kind"_s, u"audioinput"_s}}};
        program.post(QVariantMap{{u"event"_s, u"onDeviceChange"_s}, {u"sources"_s, sources}});
        program.post(QVariantMap{{u"event"_s, u"desktopSourceAdded"_s}, {u"id"_s, u"window:1"_s}});
        program.ended(u"screen-1"_s);
        QVERIFY(spinUntil([&] { return ran == 1; }));
        QCOMPARE(heard, QList<int>{1});
        QCOMPARE(picked, (QStringList{u"onDeviceChange"_s, u"desktopSourceAdded"_s, u"desktopCaptureEnded"_s}));
        QVERIFY(gone.isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(ScreenProjectionTest)
#include "tst_screen_projection.moc"
