// The microphone's gain stage against a scripted program: what each
// binding sends, a program without the stage, a binding that changed while
// it waited, and the processor a room's microphone track carries.

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/microphone_gain.h"
#include "services/voice/voice_engine.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The program's gain methods. Its capability answer is given, refused,
// not implemented or held until the test answers it.
class GainProgram {
public:
    enum class Capability { Supported, Unsupported, Refused, Absent, Held };

    // The handler captures this, so the fixture has to stay at one address for as long as calls
    // can arrive. The tests keep it as a local declared before the session that uses its
    // messenger, so the session is destroyed first.
    explicit GainProgram(Capability capability = Capability::Supported) : capability(capability)
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    // The end that the code under test talks to. Calls made here arrive at the handler installed
    // on the same engine's program messenger.
    Messenger &messenger() { return engine.libraryMessenger(); }

    // "Configure t1 1.5", "Reset t1".
    QStringList sent() const { return _sent; }

    HostEngine engine;
    Capability capability;
    // Empty until a capability question arrives under Held, so a test can wait on has_value() to
    // know the binding is suspended.
    std::optional<MethodResult> heldCapability;
    // Configure answers with this error code.
    std::optional<QString> configureError;

private:
    // Only Configure and Reset are recorded. Capability questions leave no trace in sent(), so an
    // empty list means that no gain was changed, not that nothing was asked.
    void answer(const MethodCall &call, MethodResult result)
    {
        const QVariantMap arguments = call.arguments.toMap();
        if (call.method == u"plimorMicrophoneGainCapabilities") {
            switch (capability) {
            case Capability::Supported:
                return result.success(QVariantMap{{u"supported"_s, true}});
            case Capability::Unsupported:
                // A string in place of the boolean. QVariant's toBool() would turn "yes" into
                // true, so this answer tells a strict check for true from a loose conversion.
                return result.success(QVariantMap{{u"supported"_s, u"yes"_s}});
            case Capability::Refused:
                return result.error(u"failed"_s);
            case Capability::Absent:
                return result.notImplemented();
            case Capability::Held:
                // Returning without an answer leaves the caller's question pending until the test
                // completes the stored result.
                heldCapability = result;
                return;
            }
        }
        if (call.method == u"plimorMicrophoneGainConfigure") {
            // Recorded before the error check, so a refused Configure still shows up in sent().
            // The double is formatted in its shortest form: 1.0 becomes "1" and 1.5 stays "1.5".
            _sent.append(u"Configure %1 %2"_s.arg(arguments.value(u"trackId"_s).toString())
                             .arg(arguments.value(u"gain"_s).toDouble()));
            if (configureError)
                return result.error(*configureError, u"A local microphone track is required"_s);
            return result.success();
        }
        if (call.method == u"plimorMicrophoneGainReset")
            _sent.append(u"Reset %1"_s.arg(arguments.value(u"trackId"_s).toString()));
        // Reset ends here too, so it succeeds even while configureError is set.
        result.success();
    }

    QStringList _sent;
};

// Runs the task to its end and turns the outcome into one comparable string. Empty means success;
// an argument error gives its name, as in "argument gain", and a platform error gives its code.
// Other exception types pass through to the caller.
QString gainFailure(QCoro::Task<> task)
{
    try {
        test::await(std::move(task));
    } catch (const UnsupportedOperationError &error) {
        return error.text();
    } catch (const VoiceStateError &error) {
        return error.text();
    } catch (const ArgumentError &error) {
        return u"argument "_s + error.name;
    } catch (const PlatformError &error) {
        return error.code;
    }
    return {};
}

} // namespace

// Lets the data table carry the enum through addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(GainProgram::Capability)

class VoiceGainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aBindingSetsTheGainWhereTheProgramHasAStage_data()
    {
        QTest::addColumn<GainProgram::Capability>("capability");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("sent");

        using C = GainProgram::Capability;
        QTest::newRow("supported") << C::Supported << 1.5 << QString() << QStringList{u"Configure t1 1.5"_s};
        QTest::newRow("supported at unity") << C::Supported << 1.0 << QString() << QStringList{u"Configure t1 1"_s};
        // Unity changes nothing, so it succeeds without a stage and sends nothing. With a stage,
        // the row above expects the same gain to be sent.
        QTest::newRow("no stage at unity") << C::Absent << 1.0 << QString() << QStringList();
        QTest::newRow("no stage, louder")
            << C::Absent << 1.5 << u"Microphone capture gain is unavailable"_s << QStringList();
        QTest::newRow("a refused question, louder")
            << C::Refused << 0.5 << u"Microphone capture gain is unavailable"_s << QStringList();
        QTest::newRow("an answer that is not true")
            << C::Unsupported << 0.5 << u"Microphone capture gain is unavailable"_s << QStringList();
        QTest::newRow("a gain out of range") << C::Supported << 2.5 << u"argument gain"_s << QStringList();
    }

    void aBindingSetsTheGainWhereTheProgramHasAStage()
    {
        QFETCH(GainProgram::Capability, capability);
        QFETCH(double, gain);
        QFETCH(QString, failure);
        QFETCH(QStringList, sent);

        GainProgram program(capability);
        MicrophoneGainSession session(program.messenger());
        QCOMPARE(gainFailure(session.initialize(u"t1"_s, gain)), failure);
        QCOMPARE(program.sent(), sent);
        // Both follow from success alone, not from a sent Configure: "no stage at unity" sends
        // nothing and still leaves the session ready with a track.
        QCOMPARE(session.ready(), failure.isEmpty());
        QCOMPARE(session.trackId().has_value(), failure.isEmpty());
    }

    void withoutAStageOnlyUnityWorks()
    {
        GainProgram program(GainProgram::Capability::Absent);
        MicrophoneGainSession session(program.messenger());
        // Binding at unity gives the session its track. Without one, the configure calls below
        // would fail for the missing track instead of the missing stage.
        test::await(session.initialize(u"t1"_s, 1));
        QCOMPARE(gainFailure(session.configure(1)), QString());
        QCOMPARE(gainFailure(session.configure(1.5)), u"Microphone capture gain is unavailable"_s);
        QVERIFY(program.sent().isEmpty());
        QVERIFY(!test::await(MicrophoneGainSession::supported(program.messenger())));
    }

    void aNewTrackTakesTheGainOverFromTheOld()
    {
        GainProgram program;
        MicrophoneGainSession session(program.messenger());
        test::await(session.initialize(u"t1"_s, 0.5));
        test::await(session.configure(0.75));
        // No dispose comes first: binding t2 itself has to reset t1, and the expected list puts
        // that reset before t2's Configure.
        test::await(session.initialize(u"t2"_s, 1.25));
        test::await(session.dispose());
        // The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(program.sent(), (QStringList{u"Configure t1 0.5"_s, u"Configure t1 0.75"_s, u"Reset t1"_s,
                                              u"Configure t2 1.25"_s, u"Reset t2"_s}));
        QVERIFY(!session.trackId());
        QCOMPARE(gainFailure(session.configure(1)), u"Microphone session has no track"_s);
    }

    void aDisposeWhileTheQuestionWaitsStopsTheBinding()
    {
        GainProgram program(GainProgram::Capability::Held);
        MicrophoneGainSession session(program.messenger());
        const Completion<void> binding = plimor::share(session.initialize(u"t1"_s, 1.5));
        // Disposing before the question is pending would test a different path, and heldCapability
        // would still be empty when it is dereferenced below.
        QVERIFY(spinUntil([&program] { return program.heldCapability.has_value(); }));
        test::await(session.dispose());
        // The late answer is a yes on purpose, so only the session's own check for a change can
        // stop the Configure.
        program.heldCapability->success(QVariantMap{{u"supported"_s, true}});
        QVERIFY(spinUntil([&binding] { return binding.isDone(); }));
        try {
            // Rethrows the binding's failure, which the catch below examines.
            test::result(binding);
            QFAIL("the binding went through");
        } catch (const VoiceStateError &error) {
            QCOMPARE(error.text(), u"Microphone session changed"_s);
        }
        QVERIFY(program.sent().isEmpty());
        QVERIFY(!session.trackId());
    }

    void aRefusedFirstGainUnbindsAgain()
    {
        GainProgram program;
        program.configureError = u"microphone_track_missing"_s;
        MicrophoneGainSession session(program.messenger());
        QCOMPARE(gainFailure(session.initialize(u"gone"_s, 1.5)), u"microphone_track_missing"_s);
        // The Reset shows that a failed first Configure is rolled back at the program as well as
        // in the session.
        QCOMPARE(program.sent(), (QStringList{u"Configure gone 1.5"_s, u"Reset gone"_s}));
        QVERIFY(!session.trackId());
        QVERIFY(!session.ready());
    }

    void theProcessorCarriesTheGainOntoAnAudioTrack()
    {
        GainProgram program;
        MicrophoneGainProcessor processor(program.messenger(), 0.5);
        SfuProcessorTarget video;
        video.trackId = u"cam"_s;
        video.kind = SfuTrackKind::Video;
        // The track kind is checked before the program hears of the track, hence the empty list on
        // the next line.
        QCOMPARE(gainFailure(processor.attach(video)), u"argument track"_s);
        QVERIFY(program.sent().isEmpty());

        SfuProcessorTarget audio;
        audio.trackId = u"mic"_s;
        audio.kind = SfuTrackKind::Audio;
        // Attaching sends the gain given to the constructor, which is the "Configure mic 0.5" that
        // opens the list below.
        test::await(processor.attach(audio));
        test::await(processor.configure(1.5));
        QCOMPARE(processor.gain(), 1.5);

        // A refused change keeps the gain it had.
        program.configureError = u"microphone_gain_invalid"_s;
        QCOMPARE(gainFailure(processor.configure(0.25)), u"microphone_gain_invalid"_s);
        QCOMPARE(processor.gain(), 1.5);
        // configureError is still set, so getting the argument error instead of the program's code
        // shows that 3 is refused before it is sent. It is missing from the list below, while the
        // refused 0.25 is there.
        QCOMPARE(gainFailure(processor.configure(3)), u"argument gain"_s);
        test::await(processor.detach());
        QCOMPARE(program.sent(), (QStringList{u"Configure mic 0.5"_s, u"Configure mic 1.5"_s, u"Configure mic 0.25"_s,
                                              u"Reset mic"_s}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceGainTest)
#include "tst_gain.moc"
