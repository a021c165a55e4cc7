// The relay engine's microphone against a scripted room: the capture the
// voice settings ask for, requests and permissions, the gain stage, which
// settings changes capture the microphone anew, and the devices they move.

#include "core/argument_error.h"
#include "services/microphone_gain.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Returns null when there is no room as well as when the room has no microphone published, so a
// test can ask at any moment and must check before dereferencing.
std::shared_ptr<SfuLocalPublication> microphoneOf(const VoiceFixture &fixture)
{
    SfuRoom *room = fixture.voice->room();
    return room ? room->localParticipant().publicationBySource(SfuTrackSource::Microphone) : nullptr;
}

// Wraps a shared completion in a task that test::await can run. The completion is taken by value
// so that it lives as long as the coroutine, and an error in it is rethrown to the caller.
QCoro::Task<> awaitDone(Completion<void> done)
{
    co_await done;
}

// Counts getUserMedia calls whatever they asked for, failed ones included. A camera capture would
// count too, so the tests that rely on this number open no camera.
int captures(const VoiceFixture &fixture)
{
    return fixture.media.argumentsOf(u"getUserMedia"_s).size();
}

// The program applies gains, and lists one microphone and one speaker.
void microphoneProgram(VoiceFixture &fixture)
{
    // These answers are set before the join or the settings change that asks for them. Without the
    // first one, a gain other than 1 is refused as unsupported.
    fixture.media.answers.insert(u"plimorMicrophoneGainCapabilities"_s, QVariantMap{{u"supported"_s, true}});
    const QVariantList sources{
        QVariantMap{{u"deviceId"_s, u"mic-2"_s}, {u"kind"_s, u"audioinput"_s}, {u"label"_s, u"USB"_s}},
        QVariantMap{{u"deviceId"_s, u"spk-1"_s}, {u"kind"_s, u"audiooutput"_s}, {u"label"_s, u"Speaker"_s}}};
    fixture.media.answers.insert(u"getSources"_s, QVariantMap{{u"sources"_s, sources}});
}

// Changes one key on an explicit copy, so the caller's settings stay as they were and can still
// serve as the base for comparison. A key that is already there is replaced: a base with
// noise_mode "standard" and a value of "off" gives "off".
JsonMap withSetting(const JsonMap &settings, const QString &key, Json value)
{
    JsonMap changed = settings.copy();
    changed.insert(key, value);
    return changed;
}

} // namespace

// The tests drive a LiveKitVoice through a fake media channel and a fake transport. Most
// conclusions come from counting the calls recorded there, since a needless capture leaves no
// other trace in the voice's state.
class VoiceMicrophoneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both ends of the range belong to it, and the rows just outside pin the borders. NaN has a
    // row of its own because it compares false with any bound, so a plain test for below 0 or
    // above 2 would let it pass.
    void gainsOutsideTheRangeAreRefused_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<bool>("valid");
        QTest::newRow("silent") << 0.0 << true;
        QTest::newRow("double") << 2.0 << true;
        QTest::newRow("below") << -0.01 << false;
        QTest::newRow("above") << 2.0001 << false;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false;
    }

    void gainsOutsideTheRangeAreRefused()
    {
        QFETCH(double, gain);
        QFETCH(bool, valid);
        try {
            // An accepted gain comes back unchanged, without clamping. The two checks of the valid
            // flag, here and in the handler, catch a row that was wrongly accepted as well as one
            // wrongly refused.
            QCOMPARE(checkedMicrophoneGain(gain), gain);
            QVERIFY(valid);
        } catch (const ArgumentError &error) {
            QVERIFY(!valid);
            QCOMPARE(error.name, u"gain"_s);
            QCOMPARE(error.message, u"Expected a finite value from 0 to 2"_s);
        }
    }

    // The first row fixes the defaults. The others change one or two settings, so the columns that
    // differ from the first row show what those settings decide.
    void theSettingsShapeTheCapture_data()
    {
        QTest::addColumn<JsonMap>("settings");
        QTest::addColumn<bool>("noiseSuppression");
        QTest::addColumn<bool>("echoCancellation");
        QTest::addColumn<bool>("autoGain");
        QTest::addColumn<bool>("isolation");
        QTest::addColumn<QString>("device");
        QTest::addColumn<double>("gain");

        QTest::newRow("defaults") << JsonMap() << true << true << false << false << QString() << 1.0;
        // The neural engine takes the place of the platform's noise suppression, so the platform's
        // is off even though its own flag asks for it.
        QTest::newRow("the neural engine replaces the platform's")
            << JsonMap{{u"noise_neural"_s, true}, {u"noise_suppression"_s, true}} << false << true << false << false
            << QString() << 1.0;
        // When both are given, noise_mode wins: "standard" turns suppression on against a flag of
        // false.
        QTest::newRow("a mode decides over the flag")
            << JsonMap{{u"noise_mode"_s, u"standard"}, {u"noise_suppression"_s, false}} << true << true << false
            << false << QString() << 1.0;
        QTest::newRow("mode off") << JsonMap{{u"noise_mode"_s, u"off"}} << false << true << false << false << QString()
                                  << 1.0;
        QTest::newRow("flag off") << JsonMap{{u"noise_suppression"_s, false}} << false << true << false << false
                                  << QString() << 1.0;
        // Isolation is requested in addition to noise suppression, not instead of it.
        QTest::newRow("isolation") << JsonMap{{u"noise_mode"_s, u"isolation"}} << true << true << false << true
                                   << QString() << 1.0;
        QTest::newRow("echo off") << JsonMap{{u"echo_cancellation"_s, false}} << true << false << false << false
                                  << QString() << 1.0;
        // The text "false" is not the boolean false, so echo cancellation keeps its default of on.
        QTest::newRow("echo in text stays on")
            << JsonMap{{u"echo_cancellation"_s, u"false"}} << true << true << false << false << QString() << 1.0;
        // The number 1 is not the boolean true either, and here the default is off. A value of the
        // wrong type falls back to the default in both rows.
        QTest::newRow("automatic gain only when true")
            << JsonMap{{u"auto_gain_control"_s, 1}} << true << true << false << false << QString() << 1.0;
        QTest::newRow("automatic gain") << JsonMap{{u"auto_gain_control"_s, true}} << true << true << true << false
                                        << QString() << 1.0;
        // The name "default" gives an empty device id, the same as leaving the setting out.
        QTest::newRow("the default device")
            << JsonMap{{u"input_device"_s, u"default"}} << true << true << false << false << QString() << 1.0;
        QTest::newRow("a chosen device and gain") << JsonMap{{u"input_device"_s, u"mic-2"}, {u"microphone_gain"_s, 1.5}}
                                                  << true << true << false << false << u"mic-2"_s << 1.5;
    }

    void theSettingsShapeTheCapture()
    {
        QFETCH(JsonMap, settings);
        QFETCH(bool, noiseSuppression);
        QFETCH(bool, echoCancellation);
        QFETCH(bool, autoGain);
        QFETCH(bool, isolation);
        QFETCH(QString, device);
        QFETCH(double, gain);

        FakeMediaChannel media;
        // The options are built from the settings and a messenger alone, without a voice or a
        // room, so this mapping can be checked by itself.
        const SfuAudioCaptureOptions options = LiveKitVoice::microphoneCaptureOptions(media.messenger(), settings);
        QCOMPARE(options.noiseSuppression, noiseSuppression);
        QCOMPARE(options.echoCancellation, echoCancellation);
        QCOMPARE(options.autoGainControl, autoGain);
        QCOMPARE(options.voiceIsolation, isolation);
        QCOMPARE(options.deviceId, device);
        // These three stay off in all rows. The last one fits the tests below, where a muted
        // microphone keeps its track running.
        QVERIFY(!options.highPassFilter && !options.typingNoiseDetection && !options.stopCaptureOnMute);
        // The gain travels as a processor attached to the options and not as a capture constraint.
        // The cast checks its type before the gain is read.
        const auto processor = std::dynamic_pointer_cast<MicrophoneGainProcessor>(options.processor);
        QVERIFY(processor);
        QCOMPARE(processor->gain(), gain);
        QCOMPARE(processor->name(), u"plimor-microphone-gain"_s);
        // Full band and mono, whatever else is asked.
        const QVariantMap constraints = options.constraints();
        QCOMPARE(constraints.value(u"sampleRate"_s).toInt(), 48000);
        QCOMPARE(constraints.value(u"channelCount"_s).toInt(), 1);
    }

    // A gain that is out of range or not a number is reported under the name "gain", while a bad
    // device is reported under its settings key.
    void aBrokenSettingFailsTheCapture_data()
    {
        QTest::addColumn<JsonMap>("settings");
        QTest::addColumn<QString>("argument");
        QTest::newRow("a gain too high") << JsonMap{{u"microphone_gain"_s, 2.5}} << u"gain"_s;
        QTest::newRow("a negative gain") << JsonMap{{u"microphone_gain"_s, -0.1}} << u"gain"_s;
        QTest::newRow("a gain in text") << JsonMap{{u"microphone_gain"_s, u"loud"}} << u"gain"_s;
        QTest::newRow("a device number") << JsonMap{{u"input_device"_s, 5}} << u"input_device"_s;
    }

    void aBrokenSettingFailsTheCapture()
    {
        QFETCH(JsonMap, settings);
        QFETCH(QString, argument);
        FakeMediaChannel media;
        try {
            LiveKitVoice::microphoneCaptureOptions(media.messenger(), settings);
            // Reached when no error was thrown, which would otherwise let the test pass unnoticed.
            QFAIL("the options were built");
        } catch (const ArgumentError &error) {
            QCOMPARE(error.name, argument);
        }
        // A join with such settings publishes nothing.
        VoiceFixture fixture;
        // Without a room, configure() accepts the broken settings, and the error surfaces at the
        // join. It comes before a room is made, as the empty list below shows.
        test::await(fixture.voice->configure(settings));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, fixture.join());
        QVERIFY(fixture.madeRooms.isEmpty());
    }

    // An empty source list has two readings. With publishing allowed it means no restriction, and
    // with publishing denied it grants nothing. A list that is not empty must name the microphone.
    void theMicrophoneFollowsThePermission_data()
    {
        QTest::addColumn<bool>("canPublish");
        QTest::addColumn<QList<int>>("sources");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("every source") << true << QList<int>() << true;
        QTest::newRow("the microphone among others")
            << true << QList<int>{livekit::CAMERA, livekit::MICROPHONE} << true;
        QTest::newRow("the camera only") << true << QList<int>{livekit::CAMERA} << false;
        QTest::newRow("nothing at all") << false << QList<int>() << false;
    }

    void theMicrophoneFollowsThePermission()
    {
        QFETCH(bool, canPublish);
        QFETCH(QList<int>, sources);
        QFETCH(bool, enabled);

        VoiceFixture fixture;
        // The permission is written into the join response before the join, so it holds from the
        // start of the session.
        livekit::ParticipantPermission *permission = fixture.joinResponse.mutable_participant()->mutable_permission();
        permission->set_can_publish(canPublish);
        for (int source : sources)
            permission->add_can_publish_sources(livekit::TrackSource(source));
        fixture.join();
        // Taken after the join, so the later comparison sees just the notifications that the
        // microphone request caused.
        const int before = fixture.notifications;
        test::await(fixture.voice->microphone(true));

        // The wish is recorded even when the permission forbids the microphone. microphoneWanted()
        // tells what was asked for, microphoneEnabled() what is in effect.
        QVERIFY(fixture.voice->microphoneWanted());
        QCOMPARE(fixture.voice->microphoneEnabled(), enabled);
        QVERIFY(fixture.notifications > before);
        QCOMPARE(bool(microphoneOf(fixture)), enabled);
        // A forbidden microphone is turned down before the device is opened, so the count stays 0.
        QCOMPARE(captures(fixture), enabled ? 1 : 0);
        if (enabled) {
            QVERIFY(!microphoneOf(fixture)->isMuted());
            const QVariantMap audio = fixture.media.argumentsOf(u"getUserMedia"_s)
                                          .first()
                                          .value(u"constraints"_s)
                                          .toMap()[u"audio"_s]
                                          .toMap();
            QCOMPARE(audio.value(u"sampleRate"_s).toInt(), 48000);
            QCOMPARE(audio.value(u"channelCount"_s).toInt(), 1);
        }
    }

    void aPermissionTheSfuNarrowsLaterCountsForTheNextRequest()
    {
        VoiceFixture fixture;
        fixture.join();
        // The new list names the camera alone, which takes the microphone away although publishing
        // itself is still allowed.
        fixture.setPermission(true, {livekit::CAMERA});
        test::await(fixture.voice->microphone(true));
        QVERIFY(fixture.voice->microphoneWanted());
        QVERIFY(!fixture.voice->microphoneEnabled());
        QCOMPARE(captures(fixture), 0);

        // No sources are listed now, so the microphone is permitted again, and the next request
        // captures for the first time.
        fixture.setPermission(true);
        test::await(fixture.voice->microphone(true));
        QVERIFY(fixture.voice->microphoneEnabled());
        QCOMPARE(captures(fixture), 1);
    }

    // Superseded requests leave no trace: on followed by off opens no device, and three times on
    // opens it once.
    void onlyTheLatestRequestReachesTheRoom_data()
    {
        QTest::addColumn<QList<bool>>("requests");
        QTest::addColumn<int>("captured");
        QTest::addColumn<bool>("live");

        QTest::newRow("on, then off") << QList<bool>{true, false} << 0 << false;
        QTest::newRow("off, then on") << QList<bool>{false, true} << 1 << true;
        QTest::newRow("on three times") << QList<bool>{true, true, true} << 1 << true;
    }

    void onlyTheLatestRequestReachesTheRoom()
    {
        QFETCH(QList<bool>, requests);
        QFETCH(int, captured);
        QFETCH(bool, live);

        VoiceFixture fixture;
        fixture.join();
        QList<Completion<void>> running;
        // The requests are all started before the first is awaited. Awaiting them one by one would
        // let each finish and hide the overlap under test.
        for (bool on : requests)
            running.append(plimor::share(fixture.voice->microphone(on)));
        for (const Completion<void> &request : running)
            test::await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(request));

        QCOMPARE(captures(fixture), captured);
        QCOMPARE(fixture.voice->microphoneWanted(), requests.last());
        // The null check comes first, since after "on, then off" there is no publication whose
        // mute state could be read.
        QCOMPARE(bool(microphoneOf(fixture)) && !microphoneOf(fixture)->isMuted(), live);
    }

    // Covers an "off" that arrives between the capture and the end of its publish. The pending
    // "on" has to notice it when it finishes, or the microphone would end up open against the last
    // wish.
    void anOffDuringTheCaptureMutesWhatItPublishes()
    {
        VoiceFixture fixture;
        fixture.join();
        fixture.transport->holdPublishes = true;
        const Completion<void> on = plimor::share(fixture.voice->microphone(true));
        // Waits until the publish has reached the transport, where it is held. An "off" sent
        // sooner could stop the request before the capture and would test a different case.
        QVERIFY(spinUntil([&fixture] { return fixture.transport->published.size() == 1; }));
        // The "off" finds nothing published yet.
        test::await(fixture.voice->microphone(false));
        // The "off" has finished while the "on" is still waiting for its publish, so neither
        // blocks the other.
        QVERIFY(!on.isDone());
        fixture.transport->releasePublishes();
        test::await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(on));
        const auto publication = microphoneOf(fixture);
        QVERIFY(publication);
        QVERIFY(publication->isMuted());
        // Muted, not released: turning it on again needs no new capture.
        QVERIFY(!publication->track()->isStopped());
        QVERIFY(!fixture.voice->microphoneEnabled());
    }

    // The link went while the microphone's publish was on its way: the wish
    // stays, and the room asks for the microphone again once it is back,
    // instead of showing it open while the SFU never got it.
    void aPublishTheLinkLostGoesAgainOnceItIsBack()
    {
        VoiceFixture fixture;
        // Joining muted publishes no microphone, so the held publish below is the first one.
        fixture.join(voiceReply(), true);
        fixture.transport->holdPublishes = true;
        const Completion<void> on = plimor::share(fixture.voice->microphone(true));
        QVERIFY(spinUntil([&fixture] { return fixture.transport->published.size() == 1; }));
        // The order matters: the signal goes while the publish is still held, so releasing it
        // afterwards ends the request with an error instead of a publication.
        fixture.transport->loseSignal();
        fixture.transport->releasePublishes();
        QVERIFY(spinUntil([&on] { return on.isDone(); }));
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(awaitDone(on)));
        QVERIFY(!microphoneOf(fixture));
        QVERIFY(fixture.voice->microphoneWanted());

        // Nothing asks for the microphone between here and the check below. The new publish comes
        // from the wish that was kept.
        fixture.transport->resume();
        QVERIFY(spinUntil([&fixture] { return microphoneOf(fixture) != nullptr; }));
        QVERIFY(!microphoneOf(fixture)->isMuted());
        // The lost publish and its repeat make two.
        QCOMPARE(fixture.transport->published.size(), 2);
        QVERIFY(fixture.voice->microphoneEnabled());
    }

    // A capture the device refused is not asked for again on every change
    // of the room.
    void aRefusedCaptureWaitsForTheNextRequest()
    {
        VoiceFixture fixture;
        fixture.join(voiceReply(), true);
        // Here the device fails, not the link. The test above expects a repeat after the link
        // returns; this one must not see any.
        fixture.media.failing.insert(u"getUserMedia"_s);
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(fixture.voice->microphone(true)));
        fixture.transport->loseSignal();
        fixture.transport->resume();
        // The condition stays false on purpose, so the wait runs its full time and a wrongly
        // repeated capture gets the chance to show up.
        spinUntil([] { return false; }, 50);
        // The one call counted is the refused capture itself.
        QCOMPARE(captures(fixture), 1);
    }

    // Off and on again work by muting and unmuting the same publication, so the device is opened
    // once for both.
    void turningTheMicrophoneOffKeepsItsCapture()
    {
        VoiceFixture fixture;
        fixture.join(voiceReply(), false);
        const auto publication = microphoneOf(fixture);
        QVERIFY(publication && !publication->isMuted());

        test::await(fixture.voice->microphone(false));
        QVERIFY(publication->isMuted());
        QVERIFY(!publication->track()->isStopped());
        test::await(fixture.voice->microphone(true));
        // Compares the pointers: an equal but newly made publication would fail here.
        QCOMPARE(microphoneOf(fixture), publication);
        QVERIFY(!publication->isMuted());
        QCOMPARE(captures(fixture), 1);
    }

    void aWishWithoutARoomWaitsForTheJoin_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::newRow("joined unmuted") << false;
        QTest::newRow("joined muted") << true;
    }

    void aWishWithoutARoomWaitsForTheJoin()
    {
        QFETCH(bool, muted);
        VoiceFixture fixture;
        test::await(fixture.voice->microphone(true));
        QVERIFY(fixture.voice->microphoneWanted());
        // The wish alone notifies once, although there is no room yet and no device is opened.
        QCOMPARE(fixture.notifications, 1);
        QCOMPARE(captures(fixture), 0);

        // The join's own flag decides.
        fixture.join(voiceReply(), muted);
        // A wish made before the join gives way to it: joined muted, the earlier "on" is gone and
        // nothing is captured.
        QCOMPARE(fixture.voice->microphoneWanted(), !muted);
        QCOMPARE(captures(fixture), muted ? 0 : 1);
        QVERIFY(!fixture.voice->microphoneError());
    }

    // A capture that fails during a join is kept as an error text and the session goes on. The
    // same failure in a direct microphone request is thrown to the caller instead.
    void aJoinWhoseMicrophoneFailsStillJoins()
    {
        VoiceFixture fixture;
        fixture.media.failing.insert(u"getUserMedia"_s);
        fixture.join(voiceReply(), false);

        QVERIFY(fixture.voice->connected());
        QVERIFY(fixture.voice->microphoneError());
        QVERIFY2(fixture.voice->microphoneError()->contains(u"getUserMediaFailed"_s),
                 qPrintable(*fixture.voice->microphoneError()));
        // The wish is withdrawn together with the failure, unlike after a lost link, where it
        // stays for a repeat.
        QVERIFY(!fixture.voice->microphoneWanted());
        QVERIFY(!fixture.voice->microphoneEnabled());
        QVERIFY(!microphoneOf(fixture));

        // The next join starts clean.
        fixture.media.failing.clear();
        fixture.join(voiceReply(), false);
        QVERIFY(!fixture.voice->microphoneError());
        QVERIFY(microphoneOf(fixture));
    }

    // A gain change is sent to the stage of the track that is already running, so it needs neither
    // a new capture nor a new publication.
    void theGainReachesTheLiveTrack()
    {
        VoiceFixture fixture;
        microphoneProgram(fixture);
        fixture.join(voiceReply(), false);
        const auto publication = microphoneOf(fixture);
        QVERIFY(publication);

        test::await(fixture.voice->microphoneGain(0.25));
        const QList<QVariantMap> configured = fixture.media.argumentsOf(u"plimorMicrophoneGainConfigure"_s);
        // The first call came with the join at the default gain of 1.0, the second from the change
        // to 0.25.
        QCOMPARE(configured.size(), 2);
        QCOMPARE(configured.first().value(u"gain"_s).toDouble(), 1.0);
        QCOMPARE(configured.last().value(u"gain"_s).toDouble(), 0.25);
        QCOMPARE(configured.last().value(u"trackId"_s).toString(), publication->track()->trackId());
        QCOMPARE(fixture.voice->settings()[u"microphone_gain"].toNumber(), 0.25);
        QVERIFY(fixture.voice->settings()[u"microphone_gain"].isFractional());
        QCOMPARE(captures(fixture), 1);

        // 2.5 is above the limit of 2 and is refused before the program hears of it, so the number
        // of configure calls stays at 2.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, test::await(fixture.voice->microphoneGain(2.5)));
        QCOMPARE(fixture.media.argumentsOf(u"plimorMicrophoneGainConfigure"_s).size(), 2);
    }

    // A gain of 1 changes nothing in the signal and is accepted without the stage. Any louder row
    // needs the program to report support.
    void aGainWithoutATrackNeedsTheProgramsStage_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<double>("gain");
        QTest::addColumn<bool>("refused");
        QTest::newRow("unity without the stage") << false << 1.0 << false;
        QTest::newRow("louder without the stage") << false << 1.5 << true;
        QTest::newRow("louder with the stage") << true << 1.5 << false;
    }

    void aGainWithoutATrackNeedsTheProgramsStage()
    {
        QFETCH(bool, supported);
        QFETCH(double, gain);
        QFETCH(bool, refused);

        VoiceFixture fixture;
        if (supported)
            microphoneProgram(fixture);
        try {
            test::await(fixture.voice->microphoneGain(gain));
            QVERIFY(!refused);
            QCOMPARE(fixture.voice->settings()[u"microphone_gain"].toNumber(), gain);
        } catch (const UnsupportedOperationError &error) {
            // A refused gain must not stay in the settings either, or the next capture would start
            // with a value the program cannot apply.
            QVERIFY(refused);
            QCOMPARE(error.text(), u"Microphone capture gain is unavailable"_s);
            QVERIFY(!fixture.voice->settings().contains(u"microphone_gain"));
        }
        // Nothing to configure without a track.
        QVERIFY(fixture.media.argumentsOf(u"plimorMicrophoneGainConfigure"_s).isEmpty());
    }

    // The deciding question is whether the capture options differ from those of the base settings,
    // not whether a noise or device key was touched.
    void onlyCaptureChangesCaptureAgain_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("recaptured");

        QTest::newRow("the gain") << u"microphone_gain"_s << Json(0.5) << false;
        QTest::newRow("isolation") << u"noise_mode"_s << Json(u"isolation") << true;
        // "strong" and the base's "standard" ask the platform for the same capture, so the running
        // one is kept.
        QTest::newRow("another noise mode") << u"noise_mode"_s << Json(u"strong") << false;
        QTest::newRow("noise off") << u"noise_mode"_s << Json(u"off") << true;
        QTest::newRow("echo cancellation") << u"echo_cancellation"_s << Json(false) << true;
        QTest::newRow("automatic gain") << u"auto_gain_control"_s << Json(true) << true;
        QTest::newRow("the input device") << u"input_device"_s << Json(u"mic-2") << true;
        QTest::newRow("the camera while it is off") << u"video_device"_s << Json(u"cam-2") << false;
        QTest::newRow("the application volume") << u"app_volume"_s << Json(0.5) << false;
    }

    void onlyCaptureChangesCaptureAgain()
    {
        QFETCH(QString, key);
        QFETCH(Json, value);
        QFETCH(bool, recaptured);

        VoiceFixture fixture;
        microphoneProgram(fixture);
        const JsonMap base{{u"noise_mode"_s, u"standard"}, {u"output_device"_s, u"spk-1"}};
        // Configured before the join, so the join's own capture already uses the base and counts
        // as the first.
        test::await(fixture.voice->configure(base));
        fixture.join(voiceReply(), false);
        const auto before = microphoneOf(fixture);
        QVERIFY(before);
        QCOMPARE(captures(fixture), 1);

        // The whole base is passed again with one key changed, so a second capture can be put down
        // to that key.
        test::await(fixture.voice->configure(withSetting(base, key, value)));
        QCOMPARE(captures(fixture), recaptured ? 2 : 1);
        const auto after = microphoneOf(fixture);
        QVERIFY(after && !after->isMuted());
        // A new capture brings a new publication, while the other rows must keep the very same
        // object.
        QCOMPARE(after != before, recaptured);
        // The replaced publication has to be withdrawn from the SFU, or two microphones would stay
        // published. Without a new capture, nothing is withdrawn.
        QCOMPARE(fixture.transport->unpublished.contains(before->sid()), recaptured);
        if (recaptured) {
            const QVariantMap audio =
                fixture.media.argumentsOf(u"getUserMedia"_s).last().value(u"constraints"_s).toMap()[u"audio"_s].toMap();
            QCOMPARE(audio.value(u"sampleRate"_s).toInt(), 48000);
        } else if (key == u"microphone_gain") {
            // The gain row shows the other path: the new value goes to the running track's stage.
            QCOMPARE(fixture.media.argumentsOf(u"plimorMicrophoneGainConfigure"_s).last().value(u"gain"_s).toDouble(),
                     0.5);
        }
        // No camera came of a device change with the camera off.
        const QList<QVariantMap> opened = fixture.media.argumentsOf(u"getUserMedia"_s);
        for (const QVariantMap &call : opened)
            QVERIFY(!call.value(u"constraints"_s).toMap().value(u"video"_s).toBool());
    }

    void theOutputMovesEveryTimeTheInputOnlyOnAChange()
    {
        VoiceFixture fixture;
        microphoneProgram(fixture);
        fixture.join();
        const JsonMap settings{{u"input_device"_s, u"mic-2"}, {u"output_device"_s, u"spk-1"}};
        test::await(fixture.voice->configure(settings));
        // A separate map with equal contents, so the input must be recognised as unchanged by its
        // value and not by being the same object.
        test::await(fixture.voice->configure(settings.copy()));

        const QList<QVariantMap> outputs = fixture.media.argumentsOf(u"selectAudioOutput"_s);
        const QList<QVariantMap> inputs = fixture.media.argumentsOf(u"selectAudioInput"_s);
        // The same output is selected again by the second call, while the input, unchanged, is
        // selected once.
        QCOMPARE(outputs.size(), 2);
        QCOMPARE(outputs.first().value(u"deviceId"_s).toString(), u"spk-1"_s);
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(inputs.first().value(u"deviceId"_s).toString(), u"mic-2"_s);
        // One enumeration served both.
        QCOMPARE(fixture.media.argumentsOf(u"getSources"_s).size(), 1);
    }

    // Two settings changes overlap. The older one gives way without an error, and the capture that
    // results carries the options of the newer one.
    void aNewerConfigureStopsAnOlderOne()
    {
        VoiceFixture fixture;
        microphoneProgram(fixture);
        fixture.join(voiceReply(), false);
        // Both are started before either is awaited, so the newer one arrives while the older is
        // still in progress.
        const Completion<void> older =
            plimor::share(fixture.voice->configure(JsonMap{{u"noise_mode"_s, u"isolation"}}));
        const Completion<void> newer = plimor::share(fixture.voice->configure(JsonMap{{u"noise_mode"_s, u"off"}}));
        test::await([](Completion<void> a, Completion<void> b) -> QCoro::Task<> {
            co_await a;
            co_await b;
        }(older, newer));
        // One fresh capture, with the newer options.
        QCOMPARE(captures(fixture), 2);
        const QVariantMap audio =
            fixture.media.argumentsOf(u"getUserMedia"_s).last().value(u"constraints"_s).toMap()[u"audio"_s].toMap();
        // With "off" in effect both flags are false. Either one being true would mean that the
        // options of the isolation request came through.
        QVERIFY(!audio.value(u"noiseSuppression"_s).toBool());
        QVERIFY(!audio.value(u"voiceIsolation"_s).toBool());
        QVERIFY(microphoneOf(fixture));
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceMicrophoneTest)
#include "tst_microphone.moc"
