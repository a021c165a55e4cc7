// A call's microphone capture against a scripted program: one gain session
// per audio track, a failed preparation that releases the stream, and a
// dispose that runs once and ends everything after it.

#include "call_audio_test_support.h"
#include "core/argument_error.h"
#include "services/microphone_capture.h"
#include "services/microphone_gain.h"
#include "services/voice/voice_engine.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Carries two audio tracks, so a step done once per track shows up twice in the recorded calls
// while a step done once per stream shows up once.
LocalMediaStream captureTestStream()
{
    LocalMediaStream stream;
    stream.streamId = u"stream-9"_s;
    stream.audioTrackIds = QStringList{u"microphone-9"_s, u"microphone-9b"_s};
    return stream;
}

// Flattens each recorded call to its method name followed by the values of the listed keys, in
// that fixed order. Keys a call lacks are skipped, so a gain call reads
// "plimorMicrophoneGainConfigure microphone-9 0.5" and a stream release reads "streamDispose
// stream-9".
QStringList captureCallsOf(const CallAudioProgram &program)
{
    QStringList made;
    for (const auto &[method, arguments] : program.calls) {
        QString line = method;
        for (const QString &key : {u"trackId"_s, u"streamId"_s, u"gain"_s, u"enabled"_s})
            if (arguments.contains(key))
                line += u' ' + arguments.value(key).toString();
        made.append(line);
    }
    return made;
}

} // namespace

class MicrophoneCaptureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CallAudioProgram> _program;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so call positions are counted
    // from an empty program.
    void init() { _program = std::make_unique<CallAudioProgram>(); }
    void cleanup() { _program.reset(); }

    void everyTrackGetsItsGain()
    {
        const std::shared_ptr<MicrophoneCapture> capture =
            test::await(MicrophoneCapture::prepare(_program->messenger(), captureTestStream(), 1.2));
        QCOMPARE(capture->stream().streamId, u"stream-9"_s);
        QCOMPARE(_program->argumentsOf(u"plimorMicrophoneGainConfigure"_s).size(), 2);

        test::await(capture->configure(0.5));
        test::await(capture->enabled(false));
        // Preparation made the first four calls, which mid(4) skips. What follows shows that each
        // change reaches both tracks, in the order the stream lists them.
        QCOMPARE(captureCallsOf(*_program).mid(4), QStringList({u"plimorMicrophoneGainConfigure microphone-9 0.5"_s,
                                                                u"plimorMicrophoneGainConfigure microphone-9b 0.5"_s,
                                                                u"mediaStreamTrackSetEnable microphone-9 false"_s,
                                                                u"mediaStreamTrackSetEnable microphone-9b false"_s}));
    }

    void aFailedPreparationReleasesTheStream_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no gain stage") << 1.5 << false << u"unsupported"_s;
        // Support is on in this row, so the refusal can come from the value 2.5 alone. The row
        // above has a gain of 1.5 and fails for want of a gain stage instead.
        QTest::newRow("beyond the range") << 2.5 << true << u"argument"_s;
    }

    void aFailedPreparationReleasesTheStream()
    {
        QFETCH(double, gain);
        QFETCH(bool, supported);
        QFETCH(QString, failure);
        _program->gainSupported = supported;
        // Stays empty when nothing is thrown, which matches neither row, so a preparation that
        // wrongly succeeds fails the comparison below.
        QString failed;
        try {
            test::await(MicrophoneCapture::prepare(_program->messenger(), captureTestStream(), gain));
        } catch (const UnsupportedOperationError &error) {
            QCOMPARE(error.text(), u"Microphone capture gain is unavailable"_s);
            failed = u"unsupported"_s;
        } catch (const ArgumentError &) {
            failed = u"argument"_s;
        }
        QCOMPARE(failed, failure);
        const QStringList made = captureCallsOf(*_program);
        // The release must be the last thing that happens, with both tracks disposed before the
        // stream that holds them.
        QCOMPARE(made.mid(made.size() - 3),
                 QStringList(
                     {u"trackDispose microphone-9"_s, u"trackDispose microphone-9b"_s, u"streamDispose stream-9"_s}));
        QVERIFY(!made.contains(u"plimorMicrophoneGainConfigure microphone-9 %1"_s.arg(gain)));
    }

    void disposeRunsOnceAndEndsTheCapture()
    {
        const std::shared_ptr<MicrophoneCapture> capture =
            test::await(MicrophoneCapture::prepare(_program->messenger(), captureTestStream(), 1.0));
        // Marks where preparation ended, so the list compared below starts with the first call
        // dispose makes.
        const qsizetype prepared = _program->calls.size();
        test::await(capture->dispose());
        QVERIFY(capture->ended());
        // Gain sessions are reset while their tracks still exist, then the tracks go, then the
        // stream. The order is part of the check.
        QCOMPARE(captureCallsOf(*_program).mid(prepared),
                 QStringList({u"plimorMicrophoneGainReset microphone-9"_s, u"plimorMicrophoneGainReset microphone-9b"_s,
                              u"trackDispose microphone-9"_s, u"trackDispose microphone-9b"_s,
                              u"streamDispose stream-9"_s}));

        // After the end, a second dispose and a track switch complete quietly, while a new gain is
        // refused with an error. The unchanged count at the end shows that none of the three
        // reached the program.
        const qsizetype disposed = _program->calls.size();
        test::await(capture->dispose());
        test::await(capture->enabled(true));
        try {
            test::await(capture->configure(1.0));
            QFAIL("an ended capture took a gain");
        } catch (const VoiceStateError &error) {
            QCOMPARE(error.text(), u"Microphone capture has ended"_s);
        }
        QCOMPARE(_program->calls.size(), disposed);
    }
};

PLIMOR_TEST_GUILESS_MAIN(MicrophoneCaptureTest)
#include "tst_microphone_capture.moc"
