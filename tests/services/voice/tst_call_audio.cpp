// A mesh call's microphone and playback volumes against a scripted program:
// the capture the settings ask for, muting, deafening and silencing on the
// tracks and their capture, the gain, and the volume each far-end track
// plays at, set once per value and coalesced per peer.

#include "call_audio_test_support.h"
#include "core/argument_error.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/microphone_gain.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <algorithm>
#include <limits>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Decodes a row's settings from JSON text, so that a row can state a null or a wrongly typed value
// exactly as written, such as "input_device": null or "auto_gain_control": "yes".
JsonMap callAudioSettings(const QString &json)
{
    return object(decodeJson(json.toUtf8()));
}

} // namespace

// Drives one call against a program that records each platform request and can refuse it, hold it
// back or fail it. The call is built on the program and the clock, so it is declared after both:
// members are destroyed in reverse order and the call goes first.
class CallAudioTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    std::unique_ptr<CallAudioProgram> _program;
    std::unique_ptr<CallAudioCall> _call;
    // Counts listener calls since it was last zeroed. Tests zero it just before the step they
    // measure, because starting a call or changing its state may notify as well.
    int _notified = 0;

    // Valid only between init() and cleanup(), since it dereferences the call without a check.
    P2PCallEngine &call() { return *_call->call; }

    // A dialled peer whose announced sources are as given (none: nothing
    // announced yet), with its audio tracks arrived and their first volumes
    // set.
    bool peerWithTracks(const QString &userId, const QStringList &tracks,
                        std::optional<QSet<QString>> microphones = QSet<QString>(),
                        const QHash<QString, QString> &sources = {}, bool known = true)
    {
        // Dialling is what creates the peer link. If it left none, false is returned and the
        // caller's QVERIFY fails here, not on a null pointer below.
        _call->dial({userId});
        const std::shared_ptr<PeerLink> peer = call().peer(userId);
        if (!peer)
            return false;
        // What the peer announced is written straight into its link, and before any track is sent:
        // the volume of an arriving track depends on it, so a later change would come after the
        // first volume was chosen.
        peer->sourcesKnown = known;
        // An empty set and no set at all both leave the link's microphoneTracks as the call made
        // it. Only a set with names in it replaces them.
        if (microphones && !microphones->isEmpty())
            peer->microphoneTracks = microphones;
        for (auto source = sources.cbegin(); source != sources.cend(); ++source)
            peer->mediaSources.insert(source.key(), source.value());
        for (const QString &track : tracks)
            _program->sendTrack(peer->connection, track);
        // Waiting for the tracks alone is not enough. Each must also have an applied volume and no
        // volume pass may still be running, or a late setVolume would end up in the counts the
        // tests take afterwards. With two tracks, both maps must hold two entries.
        return spinUntil([&] {
            return peer->audioTracks.size() == tracks.size() && peer->appliedVolumes.size() == tracks.size() &&
                   !peer->volumeApply;
        });
    }

private Q_SLOTS:
    // Runs before each test and before each row of a data-driven one, so no recorded request, held
    // answer or volume carries over.
    void init()
    {
        _program = std::make_unique<CallAudioProgram>();
        _call = std::make_unique<CallAudioCall>(*_program, _clock);
        _notified = 0;
        call().addListener([this] { ++_notified; });
    }

    // Runs after a failed test too, so the call may still be in the middle of something. It is
    // ended while its program still exists, then destroyed, and the program goes last because the
    // call was given a reference to it.
    void cleanup()
    {
        if (_call)
            _call->end();
        _call.reset();
        _program.reset();
    }

    // Each row holds the settings and the four audio flags they must lead to. An empty deviceId
    // means that the constraint must be missing, not that it is sent empty.
    void theCaptureFollowsTheSettings_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("echoCancellation");
        QTest::addColumn<bool>("noiseSuppression");
        QTest::addColumn<bool>("voiceIsolation");
        QTest::addColumn<bool>("autoGainControl");
        QTest::addColumn<QString>("deviceId");
        QTest::newRow("defaults") << u"{}"_s << true << true << false << false << QString();
        QTest::newRow("echo cancellation off")
            << u"{\"echo_cancellation\": false}"_s << false << true << false << false << QString();
        QTest::newRow("noise suppression off")
            << u"{\"noise_suppression\": false}"_s << true << false << false << false << QString();
        QTest::newRow("noise mode off") << u"{\"noise_mode\": \"off\", \"noise_suppression\": true}"_s << true << false
                                        << false << false << QString();
        // A noise mode speaks for the platform's suppression over the flag.
        QTest::newRow("noise mode strong") << u"{\"noise_mode\": \"strong\", \"noise_suppression\": false}"_s << true
                                           << true << false << false << QString();
        // Isolation is asked for on top of noise suppression, not in its place. This is the one
        // row that expects voiceIsolation.
        QTest::newRow("noise mode isolation")
            << u"{\"noise_mode\": \"isolation\"}"_s << true << true << true << false << QString();
        // With noise_neural set, the platform's own suppression is switched off, although
        // "standard" is a mode other than "off".
        QTest::newRow("neural noise") << u"{\"noise_mode\": \"standard\", \"noise_neural\": true}"_s << true << false
                                      << false << false << QString();
        QTest::newRow("automatic gain") << u"{\"auto_gain_control\": true}"_s << true << true << false << true
                                        << QString();
        // The string "yes" is not read as true: a value of the wrong type counts as if the setting
        // were absent.
        QTest::newRow("automatic gain not a flag")
            << u"{\"auto_gain_control\": \"yes\"}"_s << true << true << false << false << QString();
        // "default", null and a missing key all come to the same thing: no device is named and the
        // platform picks one.
        QTest::newRow("default input") << u"{\"input_device\": \"default\"}"_s << true << true << false << false
                                       << QString();
        QTest::newRow("no input") << u"{\"input_device\": null}"_s << true << true << false << false << QString();
        QTest::newRow("chosen input") << u"{\"input_device\": \"usb-2\"}"_s << true << true << false << false
                                      << u"usb-2"_s;
    }

    void theCaptureFollowsTheSettings()
    {
        QFETCH(QString, settings);
        QFETCH(bool, echoCancellation);
        QFETCH(bool, noiseSuppression);
        QFETCH(bool, voiceIsolation);
        QFETCH(bool, autoGainControl);
        QFETCH(QString, deviceId);
        _call->begin(false, callAudioSettings(settings));
        // The exact count shows that the settings are in the first request, not put right by a
        // second capture.
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
        const QVariantMap constraints =
            _program->argumentsOf(u"getUserMedia"_s).first().value(u"constraints"_s).toMap();
        QCOMPARE(constraints.value(u"video"_s).toBool(), false);
        const QVariantMap audio = constraints.value(u"audio"_s).toMap();
        QCOMPARE(audio.value(u"channelCount"_s).toInt(), 1);
        QCOMPARE(audio.value(u"sampleRate"_s).toInt(), 48000);
        // A missing key also reads as false here, so a row expecting false accepts both an
        // explicit false and no constraint. A row expecting true needs the key.
        QCOMPARE(audio.value(u"echoCancellation"_s).toBool(), echoCancellation);
        QCOMPARE(audio.value(u"noiseSuppression"_s).toBool(), noiseSuppression);
        QCOMPARE(audio.value(u"voiceIsolation"_s).toBool(), voiceIsolation);
        QCOMPARE(audio.value(u"autoGainControl"_s).toBool(), autoGainControl);
        // Checked apart from the value, because a missing deviceId and an empty one both read as
        // an empty string.
        QCOMPARE(audio.contains(u"deviceId"_s), !deviceId.isEmpty());
        QCOMPARE(audio.value(u"deviceId"_s).toString(), deviceId);
        QCOMPARE(call().microphoneStream()->streamId, u"stream-1"_s);
    }

    // Muting, deafening and silencing all end in the same place, the enabled flag of the capture's
    // track, so the test follows that one flag. The expected values are filled optionals, which
    // means that an empty answer for an unknown track fails as well.
    void muteDeafenAndSilenceReachTheMicrophone()
    {
        _call->begin();
        const QString microphone = u"microphone-1"_s;
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(true));

        // The argument says whether the microphone is open, so false mutes and true unmutes.
        test::await(call().microphone(false));
        QVERIFY(call().microphoneMuted());
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(false));
        test::await(call().microphone(true));
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(true));

        // Deafening closes the microphone too, and undeafening opens it again here because the
        // user had not muted it.
        test::await(call().deafen(true));
        QVERIFY(call().deafened());
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(false));
        test::await(call().deafen(false));
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(true));

        // Undeafening a muted user keeps the microphone closed.
        test::await(call().microphone(false));
        test::await(call().deafen(true));
        test::await(call().deafen(false));
        QVERIFY(!call().deafened());
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(false));

        // Silencing acts at once and tells nobody.
        test::await(call().microphone(true));
        _notified = 0;
        // silence() gives nothing to wait for, so its request may go out after it returns. The
        // count taken before the call lets the test wait for a new request and not take an earlier
        // one for it.
        const int before = _program->count(u"mediaStreamTrackSetEnable"_s);
        call().silence();
        QVERIFY(call().microphoneMuted());
        QVERIFY(spinUntil([&] { return _program->count(u"mediaStreamTrackSetEnable"_s) > before; }));
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(false));
        // One more turn of the event loop gives a late request or notification the chance to show
        // up before the last two checks.
        QTest::qWait(0);
        QCOMPARE(_program->enabled(microphone), std::optional<bool>(false));
        QCOMPARE(_notified, 0);
    }

    // The capture is already open when the missing gain stage is found, so the failing start has
    // to undo it: no active call, no stream, and stream-1 disposed.
    void aGainThePlatformLacksStopsTheStart()
    {
        _program->gainSupported = false;
        JsonMap settings;
        settings.insert(u"microphone_gain"_s, 1.5);
        QVERIFY_THROWS_EXCEPTION(UnsupportedOperationError, _call->begin(false, settings));
        QVERIFY(!call().active());
        QVERIFY(!call().microphoneStream());
        // The microphone the start opened is released again.
        QVERIFY(_program->argumentsOf(u"streamDispose"_s).contains(QVariantMap{{u"streamId"_s, u"stream-1"_s}}));
    }

    void theLoudspeakerIsAFlagOfTheRunningCall()
    {
        // Without a call the request is accepted but has no effect: the flag stays off and no
        // listener is told.
        test::await(call().setSpeaker(true));
        QVERIFY(!call().speakerOn());
        QCOMPARE(_notified, 0);

        _call->begin();
        // Zeroed again because starting the call may notify. The check below then counts the
        // speaker change alone.
        _notified = 0;
        test::await(call().setSpeaker(true));
        QVERIFY(call().speakerOn());
        QCOMPARE(_notified, 1);
        test::await(call().setSpeaker(false));
        QVERIFY(!call().speakerOn());
    }

    // Covers the gap in which the platform's track is already open but the call has no finished
    // capture to mute. A mute in that gap must act on the raw track and must also survive the end
    // of the start.
    void mutingWhileTheCaptureIsMadeClosesItAtOnce()
    {
        // The start asks for the gain capabilities after it has opened the microphone, even when
        // the settings name no gain. Holding that answer stops the start exactly in the gap.
        _program->holding.insert(u"plimorMicrophoneGainCapabilities"_s);
        // The call is started directly and shared, not awaited, because it cannot finish while the
        // answer is held and waiting for it would block the test.
        Completion<void> begun =
            plimor::share(call().begin(JsonMap{{u"id"_s, u"call"_s}}, JsonMap(), false, JsonMap(), u"1001"_s, false));
        QVERIFY(spinUntil([&] { return _program->heldCount() == 1; }));
        QCOMPARE(_program->enabled(u"microphone-1"_s), std::optional<bool>(true));

        test::await(call().microphone(false));
        // The raw stream's track, before its capture exists.
        QCOMPARE(_program->enabled(u"microphone-1"_s), std::optional<bool>(false));

        // The hold is lifted before the release, so that another request of the same name goes
        // straight through and the start can finish.
        _program->holding.clear();
        _program->release();
        QVERIFY(spinUntil([&] { return begun.isDone(); }));
        test::result(begun);
        QCOMPARE(call().microphoneStream()->streamId, u"stream-1"_s);
        // Finishing the start must not switch the track on again: the mute made in between wins.
        QCOMPARE(_program->enabled(u"microphone-1"_s), std::optional<bool>(false));
        QVERIFY(call().microphoneMuted());
    }

    // The expected volume is the voice volume times the app volume. The voice is capped at 2, so
    // 3.0 with an app volume of 0.5 gives 2 x 0.5 = 1.0. The app volume is capped at 1, so 1.5
    // with 1.5 gives 1.5 x 1 = 1.5.
    void aFarEndTrackPlaysAtItsVolume_data()
    {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<double>("voice");
        QTest::addColumn<double>("stream");
        QTest::addColumn<double>("app");
        QTest::addColumn<double>("expected");
        // Until the peer has said what its tracks are, a track stays silent whatever volume was
        // chosen.
        QTest::newRow("nothing announced yet") << u"nothing"_s << 0.5 << 1.0 << 1.0 << 0.0;
        QTest::newRow("announced microphone") << u"microphone"_s << 0.5 << 1.0 << 1.0 << 0.5;
        // The peer has announced its sources but named no microphones. The track then counts as
        // voice and plays at 0.5.
        QTest::newRow("sources without microphones") << u"sources"_s << 0.5 << 1.0 << 1.0 << 0.5;
        // The peer names voice-2b as its microphone, so voice-2, the track that arrives, belongs
        // to nothing announced and is silent.
        QTest::newRow("unannounced track") << u"other microphone"_s << 1.0 << 1.0 << 1.0 << 0.0;
        // The stream volume of 1.5 does not matter here: the audio of a screen that this side does
        // not watch plays at 0.
        QTest::newRow("screen audio not watched") << u"screen audio"_s << 1.0 << 1.5 << 1.0 << 0.0;
        QTest::newRow("voice beyond the boost") << u"microphone"_s << 3.0 << 1.0 << 0.5 << 1.0;
        QTest::newRow("app volume beyond one") << u"microphone"_s << 1.5 << 1.0 << 1.5 << 1.5;
    }

    void aFarEndTrackPlaysAtItsVolume()
    {
        QFETCH(QString, announced);
        QFETCH(double, voice);
        QFETCH(double, stream);
        QFETCH(double, app);
        QFETCH(double, expected);
        JsonMap settings;
        settings.insert(u"app_volume"_s, app);
        _call->begin(false, settings);
        // Both volumes are chosen before the user has a peer link. The call has to remember them
        // and use them once the track arrives.
        test::await(call().volume(u"1002"_s, voice));
        test::await(call().streamVolume(u"1002"_s, stream));

        std::optional<QSet<QString>> microphones;
        if (announced == u"microphone")
            microphones = QSet<QString>{u"voice-2"_s};
        else if (announced == u"other microphone")
            microphones = QSet<QString>{u"voice-2b"_s};
        QHash<QString, QString> sources;
        if (announced == u"screen audio")
            sources.insert(u"voice-2"_s, u"screen_audio"_s);
        QVERIFY(peerWithTracks(u"1002"_s, {u"voice-2"_s}, microphones, sources, announced != u"nothing"));
        // The whole list is compared, so the right volume must be the first and only one sent.
        // Starting at 1 and correcting it afterwards would add an entry.
        QCOMPARE(_program->volumesSet(), QStringList{u"voice-2="_s + QString::number(expected)});
        QCOMPARE(_program->argumentsOf(u"setVolume"_s).first().value(u"peerConnectionId"_s).toString(), u"pc-1"_s);
    }

    void aVolumeIsSetOncePerValue()
    {
        _call->begin();
        QVERIFY(peerWithTracks(u"1002"_s, {u"voice-2"_s, u"voice-2b"_s}));
        // One first volume for each of the two tracks. The later checks skip these two entries.
        QCOMPARE(_program->volumesSet().size(), 2);

        // Unchanged volumes send nothing; the screen's audio volume is not
        // the voice's.
        test::await(call().volume(u"1002"_s, 1.0));
        test::await(call().streamVolume(u"1002"_s, 2.0));
        QCOMPARE(_program->volumesSet().size(), 2);

        test::await(call().volume(u"1002"_s, 0.5));
        test::await(call().deafen(true));
        test::await(call().deafen(false));
        QStringList sent = _program->volumesSet().mid(2);
        // Track order within a pass is the peer's map's.
        for (qsizetype at = 0; at + 1 < sent.size(); at += 2)
            std::sort(sent.begin() + at, sent.begin() + at + 2);
        // Three changes times two tracks make six entries: the new volume, the silence of
        // deafening, and the chosen 0.5 again, not 1. Each pair was sorted, which puts "voice-2="
        // before "voice-2b=", so only the order of the passes counts.
        QCOMPARE(sent, QStringList({u"voice-2=0.5"_s, u"voice-2b=0.5"_s, u"voice-2=0"_s, u"voice-2b=0"_s,
                                    u"voice-2=0.5"_s, u"voice-2b=0.5"_s}));
        // The user's choice is kept in the settings the call hands on.
        QCOMPARE(call().participantAudio().volume(u"1002"_s), 0.5);
    }

    // The first change is caught in the middle of its pass. The two that follow share one further
    // pass, which reads the newest volume, so 0.4 is never sent.
    void threeQuickChangesRunAtMostTwoPasses()
    {
        _call->begin();
        QVERIFY(peerWithTracks(u"1002"_s, {u"voice-2"_s}));
        // The hold is set after the first volume has gone out, so the one held request is the one
        // for 0.2.
        _program->holding.insert(u"setVolume"_s);
        QList<Completion<void>> changes;
        changes.append(plimor::share(call().volume(u"1002"_s, 0.2)));
        QVERIFY(spinUntil([&] { return _program->heldCount() == 1; }));
        changes.append(plimor::share(call().volume(u"1002"_s, 0.4)));
        changes.append(plimor::share(call().volume(u"1002"_s, 0.6)));
        _program->holding.clear();
        _program->release();
        // All three callers must be answered, including the one whose value was overtaken before
        // it was sent.
        QVERIFY(spinUntil([&] {
            return std::all_of(changes.cbegin(), changes.cend(), [](const Completion<void> &c) { return c.isDone(); });
        }));
        for (const Completion<void> &change : std::as_const(changes))
            test::result(change);
        QCOMPARE(_program->volumesSet(), QStringList({u"voice-2=1"_s, u"voice-2=0.2"_s, u"voice-2=0.6"_s}));
    }

    void theSharedScreenIsTheFirstAnnouncedOne()
    {
        _call->begin();
        _call->dial({u"1002"_s});
        const std::shared_ptr<PeerLink> peer = call().peer(u"1002"_s);
        QVERIFY(peer);
        // The kind of a track is known from the peer's sources, so they are filled in before the
        // track is sent.
        peer->mediaSources.insert(u"camera-2"_s, u"camera"_s);
        _program->sendTrack(u"pc-1"_s, u"camera-2"_s, u"video"_s);
        QVERIFY(spinUntil([&] { return peer->videoStreams.size() == 1; }));
        // A video track is there, but it is announced as a camera, so the peer has no screen to
        // name.
        QVERIFY(!call().remoteScreenId(u"1002"_s));

        peer->mediaSources.insert(u"screen-2"_s, u"screen"_s);
        peer->mediaSources.insert(u"screen-2b"_s, u"screen"_s);
        _program->sendTrack(u"pc-1"_s, u"screen-2"_s, u"video"_s);
        _program->sendTrack(u"pc-1"_s, u"screen-2b"_s, u"video"_s);
        QVERIFY(spinUntil([&] { return peer->videoStreams.size() == 3; }));
        // With two screens present one id has to be chosen. It is screen-2, which was both
        // announced and received first.
        QCOMPARE(call().remoteScreenId(u"1002"_s), std::optional<QString>(u"screen-2"_s));
        // An unknown user gives an empty answer, not an error.
        QVERIFY(!call().remoteScreenId(u"1003"_s));
    }

    // "asked" is how often the platform's gain capabilities are requested. A neutral gain of 1.0
    // needs no gain stage, so it succeeds unasked even where none exists, and a gain out of range
    // is refused before the platform is asked.
    void theGainWithoutACall_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("asked");
        QTest::newRow("neutral") << 1.0 << false << QString() << 0;
        QTest::newRow("boost without a gain stage") << 1.5 << false << u"unsupported"_s << 1;
        QTest::newRow("boost with a gain stage") << 1.5 << true << QString() << 1;
        QTest::newRow("beyond the range") << 2.5 << true << u"argument"_s << 0;
        // Comparisons with NaN are false, so a check such as "below the minimum or above the
        // maximum" would let it pass. It has to be refused on purpose.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << true << u"argument"_s << 0;
    }

    void theGainWithoutACall()
    {
        QFETCH(double, gain);
        QFETCH(bool, supported);
        QFETCH(QString, failure);
        QFETCH(int, asked);
        _program->gainSupported = supported;
        // Stays empty when nothing is thrown, which is what the rows without a failure expect.
        QString failed;
        try {
            test::await(call().microphoneGain(gain));
        } catch (const UnsupportedOperationError &error) {
            QCOMPARE(error.text(), u"Microphone capture gain is unavailable"_s);
            failed = u"unsupported"_s;
        } catch (const ArgumentError &error) {
            QCOMPARE(error.name, u"gain"_s);
            failed = u"argument"_s;
        }
        QCOMPARE(failed, failure);
        QCOMPARE(_program->count(u"plimorMicrophoneGainCapabilities"_s), asked);
        // There is no capture to set the gain on, so even the accepted boost configures nothing
        // yet.
        QCOMPARE(_program->count(u"plimorMicrophoneGainConfigure"_s), 0);
    }

    void theGainChangesTheRunningCapture()
    {
        _call->begin();
        _call->dial({u"1002"_s});
        // The counts are taken after the start and the dial, since both may already have sent
        // these requests. What follows is measured against them.
        const int configured = _program->count(u"plimorMicrophoneGainConfigure"_s);
        const int added = _program->count(u"addTrack"_s);

        test::await(call().microphoneGain(1.5));
        const QList<QVariantMap> gains = _program->argumentsOf(u"plimorMicrophoneGainConfigure"_s);
        QCOMPARE(gains.size(), configured + 1);
        QCOMPARE(gains.last().value(u"trackId"_s).toString(), u"microphone-1"_s);
        QCOMPARE(gains.last().value(u"gain"_s).toDouble(), 1.5);
        // The gain is changed inside the running capture: the microphone is not opened a second
        // time and the peer gets no new track.
        QCOMPARE(_program->count(u"getUserMedia"_s), 1);
        QCOMPARE(_program->count(u"addTrack"_s), added);

        // Stored: settings that say the same change nothing more.
        JsonMap settings;
        settings.insert(u"microphone_gain"_s, 1.5);
        test::await(call().configure(settings));
        QCOMPARE(_program->count(u"plimorMicrophoneGainConfigure"_s), configured + 1);
    }

    // Deafening goes from peer to peer, so it can fail halfway. The peers already silenced must
    // then be restored, and the microphone must stay open.
    void aFailingDeafenChangesNothing()
    {
        _call->begin();
        QVERIFY(peerWithTracks(u"1002"_s, {u"voice-2"_s}));
        QVERIFY(peerWithTracks(u"1003"_s, {u"voice-3"_s}));
        // Only voice-3 refuses its volume, and its peer was dialled second, so voice-2 has already
        // changed when the failure comes.
        _program->volumeFailures.insert(u"voice-3"_s);
        _notified = 0;

        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(call().deafen(true)));
        QVERIFY(!call().deafened());
        QCOMPARE(_program->enabled(u"microphone-1"_s), std::optional<bool>(true));
        // The first far end was silenced before the second failed, and
        // plays again.
        QCOMPARE(_program->volumesSet().mid(2), QStringList({u"voice-2=0"_s, u"voice-3=0"_s, u"voice-2=1"_s}));
        // The call's own record must be restored along with the playback. A volume equal to the
        // recorded one is not sent, so a leftover 0 would keep the next deafening from silencing
        // this track.
        QCOMPARE(call().peer(u"1002"_s)->appliedVolumes.value(u"voice-2"_s), 1.0);
        QVERIFY(_notified >= 2);

        // Once the far end takes volumes again, deafening works.
        _program->volumeFailures.clear();
        test::await(call().deafen(true));
        QVERIFY(call().deafened());
        QCOMPARE(_program->enabled(u"microphone-1"_s), std::optional<bool>(false));
        QCOMPARE(call().peer(u"1003"_s)->appliedVolumes.value(u"voice-3"_s), 0.0);
    }

    // No microphone to open: the call runs muted, hears the far ends and
    // says why it sends nothing.
    void aCallWithoutAMicrophoneRunsMuted()
    {
        // Unlike a missing gain stage, a microphone that cannot be opened does not stop the start:
        // begin() below returns normally and the reason is kept in microphoneError().
        _program->failing.insert(u"getUserMedia"_s);
        _call->begin();
        QVERIFY(call().active());
        QVERIFY(call().microphoneMuted());
        QVERIFY(!call().microphoneStream());
        QVERIFY(call().microphoneError().has_value());
        QVERIFY(call().microphoneError()->contains(u"getUserMediaFailed"_s));
        QVERIFY(peerWithTracks(u"1002"_s, {u"voice-2"_s}));
        QCOMPARE(call().peer(u"1002"_s)->appliedVolumes.value(u"voice-2"_s), 1.0);

        // The next call finds its microphone and forgets the error.
        _program->failing.remove(u"getUserMedia"_s);
        // The call is begun again without being ended by the test first. The new start must
        // replace both the muted state without a stream and the stored error.
        _call->begin();
        QVERIFY(call().microphoneStream());
        QVERIFY(!call().microphoneError());
    }
};

// The class is declared in this source file, so its generated meta-object code is included after
// it. Without that include the program would not link.
PLIMOR_TEST_GUILESS_MAIN(CallAudioTest)
#include "tst_call_audio.moc"
