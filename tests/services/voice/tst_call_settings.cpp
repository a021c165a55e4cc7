// A mesh call's voice settings as they change under a running call: which
// changes reach the running capture's processing, which capture another
// microphone and renegotiate, which only change the gain or the playback
// volumes, and a recapture that a newer change overtakes.

#include "call_audio_test_support.h"
#include "core/argument_error.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// What a change of the settings reaches: nothing of the microphone, the
// processing of its running capture, or a capture of another microphone.
enum class Reach { nothing, processing, capture };

// Parses a JSON text into the map that configure() and begin() take, so a table row can carry its
// settings as a plain string and a failing row shows them readably.
JsonMap callSettingsFrom(const QString &json)
{
    return object(decodeJson(json.toUtf8()));
}

} // namespace

// Lets a Reach travel in a QVariant, which addColumn<Reach>() and QFETCH rely on. It has to stand
// at global scope, outside the unnamed namespace, and before the first use of the type in the test
// class.
Q_DECLARE_METATYPE(Reach)

class CallSettingsTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    // Declared before _call because the call is built on a reference to this program: members are
    // destroyed in reverse order, so the call goes first.
    std::unique_ptr<CallAudioProgram> _program;
    std::unique_ptr<CallAudioCall> _call;

    P2PCallEngine &call() { return *_call->call; }

    // The call runs with one peer whose voice plays.
    bool running(const JsonMap &settings)
    {
        // The first argument is the muted state: false here leaves the microphone track enabled,
        // while the mute test passes true and expects it disabled.
        _call->begin(false, settings);
        _call->dial({u"1002"_s});
        const std::shared_ptr<PeerLink> peer = call().peer(u"1002"_s);
        if (!peer)
            return false;
        // Set by hand, since this helper sends no announcement of sources from the peer.
        peer->sourcesKnown = true;
        _program->sendTrack(u"pc-1"_s, u"voice-2"_s);
        // Waits until the volume of the voice is recorded and no volume change is still under way,
        // so that a test counting calls afterwards starts from a settled state.
        return spinUntil([&] { return peer->appliedVolumes.contains(u"voice-2"_s) && !peer->volumeApply; });
    }

    QVariantMap lastCapture() const
    {
        // last() needs at least one recorded getUserMedia, so this may be read only after a
        // capture has been requested. A missing key further down gives an empty map instead of
        // failing.
        return _program->argumentsOf(u"getUserMedia"_s)
            .last()
            .value(u"constraints"_s)
            .toMap()
            .value(u"audio"_s)
            .toMap();
    }

private Q_SLOTS:
    void init()
    {
        _program = std::make_unique<CallAudioProgram>();
        _call = std::make_unique<CallAudioCall>(*_program, _clock);
    }

    void cleanup()
    {
        // The call ends while the program it talks to still exists; then the call is destroyed,
        // and the program last.
        if (_call)
            _call->end();
        _call.reset();
        _program.reset();
    }

    // The program has one microphone capture: new processing changes it in
    // place, and only another microphone is captured anew.
    void aChangeReachesTheRunningCaptureOrANewOne_data()
    {
        // The first two columns are the settings at the start and after the change. The last three
        // are the constraints expected afterwards: a row with Reach::nothing checks none of them,
        // and a row with Reach::processing leaves deviceId unchecked.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Reach>("reach");
        QTest::addColumn<bool>("noiseSuppression");
        QTest::addColumn<bool>("voiceIsolation");
        QTest::addColumn<QString>("deviceId");
        // Both modes keep noise suppression on and isolation off, so moving between them must
        // neither apply constraints again nor open a second capture.
        QTest::newRow("noise standard to strong")
            << u"{\"noise_mode\": \"standard\"}"_s << u"{\"noise_mode\": \"strong\"}"_s << Reach::nothing << true
            << false << QString();
        QTest::newRow("noise standard to off") << u"{\"noise_mode\": \"standard\"}"_s << u"{\"noise_mode\": \"off\"}"_s
                                               << Reach::processing << false << false << QString();
        QTest::newRow("noise standard to isolation")
            << u"{\"noise_mode\": \"standard\"}"_s << u"{\"noise_mode\": \"isolation\"}"_s << Reach::processing << true
            << true << QString();
        // The mode stays "standard", yet noise suppression is expected to turn off in the capture
        // once the neural one is on.
        QTest::newRow("neural noise on") << u"{\"noise_mode\": \"standard\"}"_s
                                         << u"{\"noise_mode\": \"standard\", \"noise_neural\": true}"_s
                                         << Reach::processing << false << false << QString();
        // Compared as values, though the outcome stays the same.
        QTest::newRow("suppression flag under a noise mode")
            << u"{\"noise_mode\": \"standard\"}"_s << u"{\"noise_mode\": \"standard\", \"noise_suppression\": false}"_s
            << Reach::processing << true << false << QString();
        // "default" is not passed on as a device: the new capture must carry no deviceId at all,
        // which the empty last column stands for.
        QTest::newRow("input to the default")
            << u"{\"input_device\": \"usb-2\"}"_s << u"{\"input_device\": \"default\"}"_s << Reach::capture << true
            << false << QString();
        QTest::newRow("input chosen") << u"{}"_s << u"{\"input_device\": \"usb-2\"}"_s << Reach::capture << true
                                      << false << u"usb-2"_s;
        QTest::newRow("echo cancellation off")
            << u"{}"_s << u"{\"echo_cancellation\": false}"_s << Reach::processing << true << false << QString();
        QTest::newRow("automatic gain on")
            << u"{}"_s << u"{\"auto_gain_control\": true}"_s << Reach::processing << true << false << QString();
        // Reach covers the constraints and the capture, not the gain itself;
        // theGainChangesWithoutRenegotiating() checks that the new gain arrives.
        QTest::newRow("gain only") << u"{\"microphone_gain\": 1}"_s << u"{\"microphone_gain\": 1.4}"_s << Reach::nothing
                                   << true << false << QString();
        QTest::newRow("volumes only") << u"{\"app_volume\": 1}"_s << u"{\"app_volume\": 0.5}"_s << Reach::nothing
                                      << true << false << QString();
        QTest::newRow("camera only") << u"{}"_s << u"{\"video_device\": \"cam-2\"}"_s << Reach::nothing << true << false
                                     << QString();
    }

    void aChangeReachesTheRunningCaptureOrANewOne()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(Reach, reach);
        QFETCH(bool, noiseSuppression);
        QFETCH(bool, voiceIsolation);
        QFETCH(QString, deviceId);
        QVERIFY(running(callSettingsFrom(before)));
        QCOMPARE(_program->senders.value(u"pc-1"_s), QStringList{u"microphone-1"_s});

        test::await(call().configure(callSettingsFrom(after)));
        QVERIFY(!call().lastError());
        // The start of the call already made one capture, so a recapture brings the count to 2 and
        // every other change leaves it at 1.
        QCOMPARE(_program->count(u"getUserMedia"_s), reach == Reach::capture ? 2 : 1);
        const QList<QVariantMap> applied = _program->argumentsOf(u"mediaStreamTrackApplyConstraints"_s);
        QCOMPARE(applied.size(), reach == Reach::processing ? 1 : 0);
        if (reach != Reach::capture) {
            // Without a recapture the stream, the sender and the track all stay the same objects:
            // nothing is removed from the connection and nothing disposed.
            QCOMPARE(call().microphoneStream()->streamId, u"stream-1"_s);
            QCOMPARE(_program->senders.value(u"pc-1"_s), QStringList{u"microphone-1"_s});
            QCOMPARE(_program->count(u"removeTrack"_s), 0);
            QCOMPARE(_program->count(u"streamDispose"_s), 0);
            if (reach == Reach::nothing)
                return;
            QCOMPARE(applied.first().value(u"trackId"_s).toString(), u"microphone-1"_s);
            const QVariantMap audio = applied.first().value(u"constraints"_s).toMap();
            QCOMPARE(audio.value(u"noiseSuppression"_s).toBool(), noiseSuppression);
            QCOMPARE(audio.value(u"voiceIsolation"_s).toBool(), voiceIsolation);
            // Judges by the text alone: a row that names echo_cancellation is expected to end with
            // it off. That holds while the one row naming it sets false; a row setting it to true
            // would need a column of its own.
            QCOMPARE(audio.value(u"echoCancellation"_s).toBool(), !after.contains(u"echo_cancellation"_s));
            return;
        }
        const QVariantMap audio = lastCapture();
        QCOMPARE(audio.value(u"noiseSuppression"_s).toBool(), noiseSuppression);
        QCOMPARE(audio.value(u"voiceIsolation"_s).toBool(), voiceIsolation);
        QCOMPARE(audio.value(u"deviceId"_s).toString(), deviceId);
        // toString() on a missing key is empty too, so the comparison above cannot tell an absent
        // deviceId from an empty one; this check can.
        QCOMPARE(audio.contains(u"deviceId"_s), !deviceId.isEmpty());
        // The new microphone replaced the old one on the peer's connection,
        // and the old capture is gone.
        QCOMPARE(call().microphoneStream()->streamId, u"stream-2"_s);
        // Compares the whole list, so an old track left beside the new one would fail as well.
        QCOMPARE(_program->senders.value(u"pc-1"_s), QStringList{u"microphone-2"_s});
        QVERIFY(_program->argumentsOf(u"streamDispose"_s).contains(QVariantMap{{u"streamId"_s, u"stream-1"_s}}));
        QCOMPARE(_program->enabled(u"microphone-2"_s), std::optional<bool>(true));
    }

    // The processing the program refused fails the change; the call keeps
    // its microphone.
    void aRefusedProcessingFailsTheChange()
    {
        QVERIFY(running(JsonMap()));
        // Set after running(), so the call starts normally and only the change meets the refusal,
        // which comes out of configure() as a PlatformError.
        _program->failing.insert(u"mediaStreamTrackApplyConstraints"_s);
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 test::await(call().configure(callSettingsFrom(u"{\"echo_cancellation\": false}"_s))));
        QCOMPARE(call().microphoneStream()->streamId, u"stream-1"_s);
        QCOMPARE(_program->senders.value(u"pc-1"_s), QStringList{u"microphone-1"_s});
        // A refusal does not fall back to a new capture: the count stays at the one from the
        // start.
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
    }

    void aRecaptureKeepsTheMicrophoneMuted()
    {
        // Starts muted and without a peer. The track of a new capture must take over the muted
        // state, or changing the device would put a muted speaker on air.
        _call->begin(true, JsonMap());
        test::await(call().configure(callSettingsFrom(u"{\"input_device\": \"usb-2\"}"_s)));
        QCOMPARE(call().microphoneStream()->streamId, u"stream-2"_s);
        QCOMPARE(_program->enabled(u"microphone-2"_s), std::optional<bool>(false));
    }

    void theGainChangesWithoutRenegotiating()
    {
        QVERIFY(running(callSettingsFrom(u"{\"microphone_gain\": 1}"_s)));
        // Counted after the call has settled, so the comparisons below see just what the change
        // adds.
        const int added = _program->count(u"addTrack"_s);
        const int configured = _program->count(u"plimorMicrophoneGainConfigure"_s);

        test::await(call().configure(callSettingsFrom(u"{\"microphone_gain\": 1.4}"_s)));
        const QList<QVariantMap> gains = _program->argumentsOf(u"plimorMicrophoneGainConfigure"_s);
        QCOMPARE(gains.size(), configured + 1);
        QCOMPARE(gains.last().value(u"trackId"_s).toString(), u"microphone-1"_s);
        QCOMPARE(gains.last().value(u"gain"_s).toDouble(), 1.4);
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
        QCOMPARE(_program->count(u"addTrack"_s), added);
        QCOMPARE(_program->count(u"removeTrack"_s), 0);
    }

    void aGainOutOfRangeFailsAfterTheRest()
    {
        QVERIFY(running(JsonMap()));
        // 2.5 is beyond the accepted gain, while the 0.5 beside it is valid. The change is not
        // undone as a whole: configure() throws, yet the new volume stays in force.
        QVERIFY_THROWS_EXCEPTION(
            ArgumentError,
            test::await(call().configure(callSettingsFrom(u"{\"microphone_gain\": 2.5, \"app_volume\": 0.5}"_s))));
        // The volumes were applied first, the capture kept its gain.
        QCOMPARE(call().peer(u"1002"_s)->appliedVolumes.value(u"voice-2"_s), 0.5);
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
    }

    void theVolumesFollowTheSettings()
    {
        QVERIFY(running(JsonMap()));
        // A volume chosen for one participant during the call, not part of the settings map; it
        // reaches the voice as 2.
        test::await(call().volume(u"1002"_s, 2.0));
        QCOMPARE(_program->volumesSet().last(), u"voice-2=2"_s);

        // Settings that carry no choices of their own reset them.
        test::await(call().configure(callSettingsFrom(u"{\"app_volume\": 0.25}"_s)));
        // The voice plays at 0.25, the app volume alone: the participant is back at 1.0, so
        // nothing of the earlier 2.0 is left in the result.
        QCOMPARE(_program->volumesSet().last(), u"voice-2=0.25"_s);
        QCOMPARE(call().participantAudio().volume(u"1002"_s), 1.0);
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
        // The one gain call dates from the start; a change that leaves the gain alone does not
        // send it again.
        QCOMPARE(_program->count(u"plimorMicrophoneGainConfigure"_s), 1);
    }

    void aNewerChangeOvertakesARecapture()
    {
        QVERIFY(running(JsonMap()));
        // From here each getUserMedia waits until release(). The capture of running() is already
        // done, so the held ones belong to the two changes.
        _program->holding.insert(u"getUserMedia"_s);
        Completion<void> older = plimor::share(call().configure(callSettingsFrom(u"{\"input_device\": \"usb-2\"}"_s)));
        // The older change must be waiting inside its capture before the newer one starts;
        // otherwise there would be nothing to overtake.
        QVERIFY(spinUntil([&] { return _program->heldCount() == 1; }));
        // Compared with the map the older change stored: a change again.
        Completion<void> newer = plimor::share(
            call().configure(callSettingsFrom(u"{\"input_device\": \"usb-3\", \"noise_mode\": \"isolation\"}"_s)));
        // Two held captures show that the newer change does not queue behind the older one.
        QVERIFY(spinUntil([&] { return _program->heldCount() == 2; }));
        _program->holding.clear();
        _program->release();
        // The overtaken change has to finish as well, not stay pending for good.
        QVERIFY(spinUntil([&] { return older.isDone() && newer.isDone(); }));
        test::result(older);
        test::result(newer);

        // The streams are numbered in order of capture: 1 from the start, 2 for "usb-2", 3 for
        // "usb-3". The newest wins, and both others must be disposed, including stream 2, which
        // arrived after it was no longer wanted.
        QCOMPARE(call().microphoneStream()->streamId, u"stream-3"_s);
        QCOMPARE(_program->senders.value(u"pc-1"_s), QStringList{u"microphone-3"_s});
        QVERIFY(_program->argumentsOf(u"streamDispose"_s).contains(QVariantMap{{u"streamId"_s, u"stream-2"_s}}));
        QVERIFY(_program->argumentsOf(u"streamDispose"_s).contains(QVariantMap{{u"streamId"_s, u"stream-1"_s}}));
        QVERIFY(lastCapture().value(u"voiceIsolation"_s).toBool());
        QCOMPARE(lastCapture().value(u"deviceId"_s).toString(), u"usb-3"_s);
    }

    void withoutACallOnlyTheMapIsKept()
    {
        // No begin() came before, so settings that would touch the processing and the gain of a
        // running call must cause no capture and no gain call.
        test::await(call().configure(callSettingsFrom(u"{\"noise_mode\": \"off\", \"microphone_gain\": 1.5}"_s)));
        QCOMPARE(_program->count(u"getUserMedia"_s), 0);
        QCOMPARE(_program->count(u"plimorMicrophoneGainConfigure"_s), 0);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a source file;
// without it the class would lack its meta-object code at link time.
PLIMOR_TEST_GUILESS_MAIN(CallSettingsTest)
#include "tst_call_settings.moc"
