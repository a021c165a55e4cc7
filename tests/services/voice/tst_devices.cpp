// The program's one device list: readers share an enumeration, a device
// change replaces the list and outranks an enumeration that started before
// it, a failure lets the next read try again; desktop sources go to the
// program every time.

#include "core/platform_error.h"
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/voice/live_kit_voice.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QCoreApplication>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Builds the source list as the program would send it: each comma-separated id becomes an audio
// input labelled with the id in upper case, so "mic2,mic3" gives two maps labelled "MIC2" and
// "MIC3". Empty parts are skipped, so an empty text gives an empty list.
QVariantList devicesSources(const QString &ids)
{
    QVariantList sources;
    for (const QString &id : ids.split(u',', Qt::SkipEmptyParts))
        sources.append(QVariantMap{{u"deviceId"_s, id}, {u"kind"_s, u"audioinput"_s}, {u"label"_s, id.toUpper()}});
    return sources;
}

// The media program as far as devices go: enumerations wait until the
// test answers them, in order; device changes go out on its event channel.
class DevicesProgram {
public:
    DevicesProgram()
    {
        // The channel object is a temporary, so the tests rely on the handler staying registered
        // with the messenger after it is gone. The handler captures this, so the object has to
        // stay where it was built.
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
                if (call.method == u"getSources") {
                    // The call is counted and its reply put aside unanswered, which lets a test
                    // slip a change or a second read in before the answer.
                    ++enumerations;
                    pending.append(result);
                } else if (call.method == u"getDesktopSources") {
                    // Arguments are noted before the reply is chosen, so a refused call counts as
                    // well as an answered one.
                    desktopArguments.append(call.arguments.toMap());
                    if (desktopReply)
                        result.success(*desktopReply);
                    else
                        result.notImplemented();
                } else {
                    // Other methods the binding may call succeed without a value, so they cannot
                    // disturb a test about devices.
                    result.success();
                }
            });
        EventChannel(engine.programMessenger(), WebRtcBinding::eventChannelName)
            .setStreamHandler(StreamHandler::keepingSinkIn(sink));
    }

    ~DevicesProgram()
    {
        // The stream handler refers to sink, which is declared after engine and so destroyed
        // before it. Removing the handler here, in the destructor's body, happens while both still
        // exist.
        EventChannel(engine.programMessenger(), WebRtcBinding::eventChannelName).removeStreamHandler();
    }

    Messenger &messenger() { return engine.libraryMessenger(); }

    void answer(const QString &ids)
    {
        // Replies are taken oldest first. When none is waiting, QVERIFY marks the test as failed
        // but returns only from this helper, so the calling test goes on to its next step.
        QVERIFY(!pending.isEmpty());
        pending.takeFirst().success(QVariantMap{{u"sources"_s, devicesSources(ids)}});
    }

    void fail()
    {
        QVERIFY(!pending.isEmpty());
        // The code given here is the one the readers' test looks for in the PlatformError, so the
        // two texts must stay the same.
        pending.takeFirst().error(u"getSourcesFailed"_s, u"no access"_s);
    }

    // A change that carries its list, or one that only says so.
    void change(const std::optional<QString> &ids)
    {
        // The sink is there only once the library side listens, so a VoiceDevices must have been
        // made before a change can be sent.
        QVERIFY(sink);
        QVariantMap event{{u"event"_s, u"onDeviceChange"_s}};
        // Without ids the "sources" key is left out altogether, which differs from an empty text:
        // that would still carry a list, with nothing in it.
        if (ids)
            event.insert(u"sources"_s, devicesSources(*ids));
        sink->success(event);
    }

    HostEngine engine;
    std::optional<EventSink> sink;
    QList<MethodResult> pending;
    int enumerations = 0;
    QList<QVariantMap> desktopArguments;
    std::optional<QVariant> desktopReply;
};

// Lets the channel's queued deliveries run.
void devicesSettle()
{
    // One delivery can queue another, as when a change without its list makes the binding ask for
    // the sources again. Several passes let such a chain run through.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Joins the ids in list order, so a list compares directly with the part after "=" in a row's
// results; an empty list gives an empty text.
QString devicesIds(const QList<MediaDevice> &devices)
{
    QStringList ids;
    for (const MediaDevice &device : devices)
        ids.append(device.deviceId);
    return ids.join(u',');
}

} // namespace

class VoiceDevicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "read <name>", "answer <ids>", "fail", "change <ids>" (a change
    // that carries its list), "changed" (one that does not: the binding
    // reads the list afresh). Results: reader=ids, or reader=error.
    void readersShareTheListAndChangesOutrankIt_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<int>("enumerations");

        QTest::newRow("two reads share one enumeration")
            << QStringList{u"read a"_s, u"read b"_s, u"answer mic1"_s} << QStringList{u"a=mic1"_s, u"b=mic1"_s} << 1;
        QTest::newRow("reads after a success ask nothing")
            << QStringList{u"read a"_s, u"answer mic1"_s, u"read b"_s, u"read c"_s}
            << QStringList{u"a=mic1"_s, u"b=mic1"_s, u"c=mic1"_s} << 1;
        // mic2 arrives while the enumeration that will say mic1 is still open. The late mic1 must
        // not replace it, so even a, which asked first, ends with mic2.
        QTest::newRow("a change during the enumeration wins")
            << QStringList{u"read a"_s, u"change mic2"_s, u"read b"_s, u"answer mic1"_s, u"read c"_s}
            << QStringList{u"a=mic2"_s, u"b=mic2"_s, u"c=mic2"_s} << 1;
        QTest::newRow("a change replaces the list without an enumeration")
            << QStringList{u"read a"_s, u"answer mic1"_s, u"change mic2,mic3"_s, u"read b"_s}
            << QStringList{u"a=mic1"_s, u"b=mic2,mic3"_s} << 1;
        // No read precedes "answer mic4": the change itself makes the binding enumerate, which is
        // where the pending reply and the second count come from.
        QTest::newRow("a change without its list is read afresh")
            << QStringList{u"read a"_s, u"answer mic1"_s, u"changed"_s, u"answer mic4"_s, u"read b"_s}
            << QStringList{u"a=mic1"_s, u"b=mic4"_s} << 2;
        QTest::newRow("a failure lets the next read enumerate")
            << QStringList{u"read a"_s, u"read b"_s, u"fail"_s, u"read c"_s, u"answer mic1"_s}
            << QStringList{u"a=error"_s, u"b=error"_s, u"c=mic1"_s} << 2;
        // Reader a waits on the enumeration that fails, so it gets the error although a list has
        // arrived meanwhile. Reader b finds mic2 and starts no enumeration, so the count stays 1.
        QTest::newRow("a failure after a change still fails its readers")
            << QStringList{u"read a"_s, u"change mic2"_s, u"fail"_s, u"read b"_s}
            << QStringList{u"a=error"_s, u"b=mic2"_s} << 1;
    }

    void readersShareTheListAndChangesOutrankIt()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, results);
        QFETCH(int, enumerations);

        DevicesProgram program;
        VoiceDevices devices(program.messenger());
        QHash<QString, Completion<QList<MediaDevice>>> readers;
        for (const QString &step : steps) {
            // Takes what follows the first space: "change mic2,mic3" gives "mic2,mic3", and a step
            // without a space, such as "fail", gives an empty text.
            const QString argument = step.section(u' ', 1);
            // The read is shared into a completion and kept by name, since its outcome may come
            // several steps later and is looked at after the last one.
            if (step.startsWith(u"read "))
                readers.insert(argument, plimor::share(devices.read()));
            else if (step.startsWith(u"answer "))
                program.answer(argument);
            else if (step == u"fail")
                program.fail();
            else if (step.startsWith(u"change "))
                program.change(argument);
            else if (step == u"changed")
                program.change(std::nullopt);
            // Needed after each step: an "answer" or "fail" finds a pending reply only if the
            // getSources call of the step before has already reached the program.
            devicesSettle();
        }

        for (const QString &result : results) {
            const QString reader = result.section(u'=', 0, 0);
            const QString expected = result.section(u'=', 1);
            QVERIFY2(readers.value(reader).isDone(), qPrintable(reader));
            try {
                // A failed read throws out of this line into the handler below. A row that expects
                // "error" but gets a list fails here, because the ids differ from that word.
                QCOMPARE(devicesIds(test::result(readers.value(reader))), expected);
            } catch (const PlatformError &error) {
                QCOMPARE(u"error"_s, expected);
                QCOMPARE(error.code, u"getSourcesFailed"_s);
            }
        }
        // Compared after the last step, so enumerations started by a change count along with those
        // started by a read.
        QCOMPARE(program.enumerations, enumerations);
    }

    void theRecordsKeepWhatTheProgramSays()
    {
        DevicesProgram program;
        VoiceDevices devices(program.messenger());
        const Completion<QList<MediaDevice>> read = plimor::share(devices.read());
        // Delivers the getSources call; without it no reply would be pending for the takeFirst
        // below.
        devicesSettle();
        const QVariantList sources{QVariantMap{{u"deviceId"_s, u"spk"_s},
                                               {u"kind"_s, u"audiooutput"_s},
                                               {u"label"_s, u"Speakers"_s},
                                               {u"groupId"_s, u"g1"_s}},
                                   // Without a label the entry names nothing to choose.
                                   QVariantMap{{u"deviceId"_s, u"ghost"_s}, {u"kind"_s, u"audioinput"_s}}};
        program.pending.takeFirst().success(QVariantMap{{u"sources"_s, sources}});
        devicesSettle();
        const QList<MediaDevice> found = test::result(read);
        QCOMPARE(found.size(), 1);
        // The record's fields run id, label, kind, group, which is not the order of the keys in
        // the map above.
        QCOMPARE(found.first(), (MediaDevice{u"spk"_s, u"Speakers"_s, u"audiooutput"_s, u"g1"_s}));
    }

    void desktopSourcesAreAskedEveryTime()
    {
        DevicesProgram program;
        LiveKitVoice voice(program.messenger(), windowFrameYield());
        // Until the program captures desktops its refusal reaches the caller.
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(voice.sources()));
        QCOMPARE(program.desktopArguments.size(), 1);
        const QVariantMap arguments = program.desktopArguments.first();
        // These are the arguments of the refused call: they are sent in full before the program
        // says whether it can answer.
        QCOMPARE(arguments.value(u"types"_s).toStringList(), (QStringList{u"screen"_s, u"window"_s}));
        const QVariantMap size = arguments.value(u"thumbnailSize"_s).toMap();
        QCOMPARE(size.value(u"width"_s).toInt(), 480);
        QCOMPARE(size.value(u"height"_s).toInt(), 270);

        program.desktopReply =
            QVariantMap{{u"sources"_s, QVariantList{QVariantMap{{u"id"_s, u"screen:0"_s},
                                                                {u"name"_s, u"Screen 1"_s},
                                                                {u"type"_s, u"screen"_s},
                                                                {u"thumbnail"_s, QByteArray("jpeg")}}}}};
        const QList<DesktopSource> sources = test::await(voice.sources());
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().id, u"screen:0"_s);
        QCOMPARE(sources.first().name, u"Screen 1"_s);
        QCOMPARE(sources.first().type, u"screen"_s);
        QCOMPARE(sources.first().thumbnail, QByteArray("jpeg"));
        // One refused call and one answered call make two. Unlike the device list, no earlier
        // outcome is reused.
        QCOMPARE(program.desktopArguments.size(), 2);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceDevicesTest)
#include "tst_devices.moc"
