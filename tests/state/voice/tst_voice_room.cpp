// The room's controls and the people in it: leaving, the stage, screen
// sharing and its thumbnail, participant volumes, moderation and the
// loudspeaker switch.

#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_states_state.h"
#include "support/test_main/test_main.h"
#include "voice_room_fixture.h"

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Works the voice room's controls through a fixture that pairs a fake service with a scripted
// engine, and compares three views of each action: the room's own state, the requests the service
// received and the calls the engine recorded. The fixture is one member shared by the tests, so
// init starts it and cleanup stops it around each test. Most tests join the lounge, or the podium
// for the stage, before acting. Gates hold an engine call open so that a leave or a stop can
// overtake it, and the fixture's clock moves time by hand.
class VoiceRoomTest : public QObject {
    Q_OBJECT

    VoiceRoomFixture room;

    // Runs the task to its end and turns a failure into its code. An empty string means that it
    // succeeded; an exception of another type passes through and fails the test.
    QString failureCode(QCoro::Task<> task)
    {
        try {
            await(std::move(task));
        } catch (const ApiError &error) {
            return error.code;
        } catch (const PlatformError &error) {
            return error.code;
        }
        return QString();
    }
    // An empty value leaves the fixture's limits as they are, which is how the row without a cap
    // is made. It has to run before the join in the sharing test.
    void setLimit(const QString &maxScreen)
    {
        if (!maxScreen.isEmpty())
            room.rooms().limits = JsonMap{{u"max_screen"_s, maxScreen}};
    }

private Q_SLOTS:
    void init() { QVERIFY(room.start()); }
    void cleanup() { room.stop(); }

    // ---- leaving

    void leaveTellsTheServiceOnlyWhenItShould_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("leaves");
        QTest::newRow("joined") << u"joined"_s << 1;
        // The person leaves the room here as well; only the request to the service is withheld.
        QTest::newRow("joined, service not told") << u"quiet"_s << 0;
        QTest::newRow("no room") << u"none"_s << 0;
    }
    void leaveTellsTheServiceOnlyWhenItShould()
    {
        QFETCH(QString, scenario);
        QFETCH(int, leaves);
        if (scenario != u"none")
            room.join(room.lounge);
        // Read before leaving, because the leave clears it and the request's body is compared with
        // it afterwards.
        const std::optional<QString> ownership = room.state().media().mediaOwnershipId();
        await(room.voice().leaveVoice(scenario != u"quiet"));
        room.settle();
        QCOMPARE(room.count(u"/voice/leave"_s), leaves);
        if (leaves)
            QCOMPARE(room.lastBody(u"/voice/leave"_s)[u"media_ownership_id"_s], Json(*ownership));
        QVERIFY(!room.voice().voiceChannel());
        QVERIFY(!room.state().media().mediaOwnershipId());
        // Checked in every row: the engine is silenced even when there was no room to leave.
        QVERIFY(room.engine().silences > 0);
    }

    // The leave comes before the join has its answer, so it has no ownership to name yet. The join
    // finds out on its return that it was abandoned and gives back own-1, in a single request.
    void leaveWhileJoiningLeavesTheReleaseToTheJoin()
    {
        bool joined = false;
        // The coroutine takes its values as parameters, not captures: parameters are kept in its
        // frame, while captures would vanish with the temporary lambda at its first suspension.
        [](VoiceRoom &voice, Channel channel, bool *done) -> QCoro::Task<> {
            try {
                co_await voice.joinVoice(channel);
            } catch (...) {}
            *done = true;
        }(room.voice(), room.channel(room.lounge), &joined);
        // The task runs up to its first wait as soon as it is called, so the room is already
        // connecting here.
        QVERIFY(room.voice().voiceConnecting());
        await(room.voice().leaveVoice());
        QVERIFY(spinUntil([&] { return joined; }));
        QVERIFY(spinUntil([&] { return room.count(u"/voice/leave"_s) == 1; }));
        room.settle();
        QCOMPARE(room.count(u"/voice/leave"_s), 1);
        QCOMPARE(room.lastBody(u"/voice/leave"_s)[u"media_ownership_id"_s], Json(u"own-1"_s));
        // The engine was never asked to connect, as the join stopped after the service's answer.
        QVERIFY(room.engine().joins.isEmpty());
        QVERIFY(!room.voice().voiceChannel());
    }

    void leaveWhileTheFrontConnectsLeavesItAgain()
    {
        Completion<void> gate;
        // Holds the engine's join open until the gate is set, so the leave falls between the
        // service's answer and the finished connection.
        room.engine().joinGate = gate;
        bool joined = false;
        [](VoiceRoom &voice, Channel channel, bool *done) -> QCoro::Task<> {
            co_await voice.joinVoice(channel);
            *done = true;
        }(room.voice(), room.channel(room.lounge), &joined);
        QVERIFY(spinUntil([&] { return room.engine().joins.size() == 1; }));
        await(room.voice().leaveVoice());
        // Counted after the leave has finished. One more engine leave after the gate opens must
        // therefore come from the join, which finds itself connected to a room that was given up.
        const int leaves = room.engine().leaves;
        gate.setDone();
        QVERIFY(spinUntil([&] { return joined; }));
        QCOMPARE(room.engine().leaves, leaves + 1);
        QVERIFY(!room.engine().connected());
    }

    // A relay room that ended by itself (its reconnection gave up) leaves
    // the room and says so, instead of showing it connecting for ever; a
    // loss reported once the person has left, or while a join is still
    // connecting (whose own failure speaks), changes nothing.
    void aRoomLostUnderTheSessionIsLeftWithANotice_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("noticed");
        QTest::newRow("in the room") << u"joined"_s << true;
        QTest::newRow("after leaving") << u"left"_s << false;
        QTest::newRow("while joining") << u"joining"_s << false;
    }
    void aRoomLostUnderTheSessionIsLeftWithANotice()
    {
        QFETCH(QString, when);
        QFETCH(bool, noticed);
        Completion<void> gate;
        // The join is started but not awaited, since the gate would keep it waiting for good. Once
        // the engine has recorded the join, the loss falls in the middle of connecting.
        if (when == u"joining") {
            room.engine().joinGate = gate;
            room.voice().joinVoice(room.channel(room.lounge));
            QVERIFY(spinUntil([&] { return room.engine().joins.size() == 1; }));
        } else {
            room.join(room.lounge);
        }
        if (when == u"left")
            await(room.voice().leaveVoice());
        // Taken before the loss, because leaving clears the ownership that the request must name.
        const std::optional<QString> ownership = room.state().media().mediaOwnershipId();
        // In the row that has already left, one leave is counted here, so the comparison below
        // asks for no further one.
        const int leaves = room.count(u"/voice/leave"_s);

        room.engine().loseSession();
        // The leave waits for a turn of the clock, out of the engine's
        // notice.
        room.fixture.clock->advance(Milliseconds(0));
        room.settle();
        if (!noticed) {
            QVERIFY(!room.state().errorText());
            QCOMPARE(room.count(u"/voice/leave"_s), leaves);
            // Lets the held join run to its end before the test returns; in the row after leaving
            // nothing waits on this gate.
            gate.setDone();
            return;
        }
        QVERIFY(spinUntil([&] { return room.count(u"/voice/leave"_s) == leaves + 1; }));
        QVERIFY(!room.voice().voiceChannel());
        QCOMPARE(room.state().errorText(), std::optional(room.state().t(u"voiceConnectionLost"_s)));
        QCOMPARE(room.lastBody(u"/voice/leave"_s)[u"media_ownership_id"_s], Json(*ownership));
    }

    // ---- controls and the own state

    void deafenClosesTheMicrophoneWithoutMuting()
    {
        room.join(room.lounge);
        await(room.voice().toggleDeaf());
        QVERIFY(room.voice().selfDeaf());
        QVERIFY(!room.voice().selfMute());
        QCOMPARE(room.engine().deafens.last(), true);
        QCOMPARE(room.engine().microphones.last(), false);
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_deaf"_s], Json(true));
        await(room.voice().toggleDeaf());
        QCOMPARE(room.engine().microphones.last(), true);
    }

    void ownRecordFromTheServiceIsApplied_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("server deafen") << u"server_deaf"_s;
        QTest::newRow("screen blocked") << u"server_screen_blocked"_s;
    }
    void ownRecordFromTheServiceIsApplied()
    {
        QFETCH(QString, flag);
        room.join(room.lounge);
        await(room.voice().share(u"screen:1"_s));
        // The record arrives as a gateway event for the own user in the current room, with the
        // row's flag as its only restriction.
        room.state()._gateway(JsonMap{
            {u"t"_s, u"VOICE_STATE_UPDATE"_s},
            {u"d"_s,
             JsonMap{{u"user_id"_s, room.userId()}, {u"channel_id"_s, string(room.lounge[u"id"_s])}, {flag, true}}}});
        // Applying the record calls the engine's deafen again; waiting for the second call keeps
        // the checks from reading the earlier value.
        QVERIFY(spinUntil([&] { return room.engine().deafens.size() >= 2; }));
        const bool deafened = flag == u"server_deaf";
        QCOMPARE(room.voice().serverDeafened(), deafened);
        QCOMPARE(room.engine().deafens.last(), deafened);
        // A server deafen leaves a running share alone, while a screen block ends it and deafens
        // nobody. One boolean therefore gives the expected value for all four checks.
        QCOMPARE(room.voice().screenSharing(), deafened);
        QCOMPARE(room.engine().shares.last().on, deafened);
    }

    // ---- stage

    void stageAudienceIsMutedUntilItLeaves()
    {
        room.join(room.podium);
        QVERIFY(room.voice().stageAudience());
        QVERIFY(room.voice().selfMute());
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_mute"_s], Json(true));
        // The audience may not unmute, use the camera or share. The refusal is the same code for
        // each, and the forced mute stays until the room is left.
        QCOMPARE(failureCode(room.voice().toggleMute()), u"forbidden"_s);
        QCOMPARE(failureCode(room.voice().toggleCamera()), u"forbidden"_s);
        QCOMPARE(failureCode(room.voice().share(u"screen:1"_s)), u"forbidden"_s);

        await(room.voice().leaveVoice());
        // The mute the user chose before the stage comes back.
        QVERIFY(!room.voice().selfMute());
    }

    void acceptingAnInvitationMakesASpeaker_data()
    {
        QTest::addColumn<bool>("pushToTalk");
        QTest::addColumn<bool>("opens");
        QTest::newRow("voice activity") << false << true;
        // Becoming a speaker lifts the mute in both modes, but with push-to-talk the microphone
        // stays closed.
        QTest::newRow("push-to-talk") << true << false;
    }
    void acceptingAnInvitationMakesASpeaker()
    {
        QFETCH(bool, pushToTalk);
        QFETCH(bool, opens);
        if (pushToTalk) {
            // The change is made on a copy and handed over through setSettings. The insert
            // replaces the whole voice entry, so it holds only the mode afterwards.
            JsonMap settings = room.state().settings().settings().copy();
            settings.insert(u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}});
            room.state().settings().setSettings(settings);
        }
        room.join(room.podium);
        // Forgets what the join did to the microphone, so that an opening found below belongs to
        // the acceptance.
        room.engine().microphones.clear();

        await(room.voice().stageAction(u"accept"_s, u"2026-12-01T10:00:00Z"_s));

        const JsonMap body = room.lastBody(u"/channels/%1/stage"_s.arg(string(room.podium[u"id"_s])));
        QCOMPARE(body[u"action"_s], Json(u"accept"_s));
        QCOMPARE(body[u"invited_at"_s], Json(u"2026-12-01T10:00:00Z"_s));
        // Accepting concerns the caller, so the body names no user; the invitation is identified
        // by its time, passed on unchanged.
        QVERIFY(!body.contains(u"user_id"));
        QVERIFY(!room.voice().stageAudience());
        QVERIFY(!room.voice().selfMute());
        QCOMPARE(room.engine().microphones.contains(true), opens);
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_mute"_s], Json(false));
    }

    // ---- screen sharing

    void shareQualityKeepsOnlyTheCapOrTheLowest_data()
    {
        QTest::addColumn<QString>("cap");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("sent");
        QTest::newRow("the cap") << u"1080p60"_s << u"1080p60"_s << u"1080p60"_s;
        // A quality is sent as asked only if it equals the cap or is the lowest. Under a cap of
        // 1080p60, a wish for 1080p30 becomes 720p30, although it would fit below the cap.
        QTest::newRow("below the cap") << u"1080p60"_s << u"1080p30"_s << u"720p30"_s;
        QTest::newRow("lowest") << u"1080p60"_s << u"480p30"_s << u"480p30"_s;
        // Without a cap even 1080p60 falls to 720p30.
        QTest::newRow("no cap") << QString() << u"1080p60"_s << u"720p30"_s;
    }
    void shareQualityKeepsOnlyTheCapOrTheLowest()
    {
        QFETCH(QString, cap);
        QFETCH(QString, asked);
        QFETCH(QString, sent);
        setLimit(cap);
        room.join(room.lounge);
        await(room.voice().share(u"screen:1"_s, false, false, asked));
        QCOMPARE(room.engine().shares.last().quality, sent);
        QVERIFY(room.voice().screenSharing());
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"screen"_s], Json(true));
    }

    void shareRefusals_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("code");
        QTest::newRow("moderator block") << u"blocked"_s << u"screen_stopped_by_moderator"_s;
        QTest::newRow("teen without allowance") << u"teen"_s << u"guardian_live_required"_s;
        QTest::newRow("no camera permission") << u"permission"_s << u"forbidden"_s;
    }
    void shareRefusals()
    {
        QFETCH(QString, why);
        QFETCH(QString, code);
        room.join(room.lounge);
        if (why == u"blocked")
            room.state()._gateway(JsonMap{{u"t"_s, u"VOICE_STATE_UPDATE"_s},
                                          {u"d"_s, JsonMap{{u"user_id"_s, room.userId()},
                                                           {u"channel_id"_s, string(room.lounge[u"id"_s])},
                                                           {u"server_screen_blocked"_s, true}}}});
        // Signing in the same user again with another age group changes the account while the room
        // stays joined.
        if (why == u"teen")
            room.fixture.signIn(room.userId(), JsonMap{{u"age_group"_s, u"teen"_s}});
        if (why == u"permission")
            room.restrictTo(0x1 | 0x40 | 0x80);
        room.settle();
        // Counted once the row's setup has settled, so that only a report caused by the refused
        // share would raise it.
        const int reports = room.count(u"/voice/state"_s);
        QCOMPARE(failureCode(room.voice().share(u"screen:1"_s)), code);
        QVERIFY(!room.voice().screenSharing());
        // The engine may have been told to stop sharing, as a moderator's block can do, but its
        // last word must not be a running share.
        QVERIFY(room.engine().shares.isEmpty() || !room.engine().shares.last().on);
        QCOMPARE(room.count(u"/voice/state"_s), reports);
    }

    void declinedCaptureEndsSilently()
    {
        room.join(room.lounge);
        room.engine().declineCapture = true;
        const int reports = room.count(u"/voice/state"_s);
        // An empty code means that nothing was thrown: declining the capture is the person's
        // choice and not an error. No report goes out and no flag remains, not even the one for
        // missing screen audio.
        QCOMPARE(failureCode(room.voice().share(u"screen:1"_s, true, true)), QString());
        QVERIFY(!room.voice().screenSharing());
        QVERIFY(!room.voice().goingLive());
        QVERIFY(!room.voice().screenAudioUnavailable());
        QCOMPARE(room.count(u"/voice/state"_s), reports);
    }

    void goingLivePublishesThumbnailsEveryMinute()
    {
        room.join(room.lounge);
        // The length is given because the bytes are not plain text: two escapes and four letters
        // make 6. The letter j is no hex digit, so it ends the second escape.
        room.engine().thumbnailBytes = QByteArray("\xFF\xD8jpeg", 6);
        await(room.voice().share(u"screen:1"_s, false, true, u"720p30"_s, u"Speedrun"_s));
        // The first thumbnail comes without moving the clock; the next one needs a full 60000 ms.
        QVERIFY(spinUntil([&] { return room.count(u"/voice/golive/thumbnail"_s) == 1; }));
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"golive"_s], Json(JsonMap{{u"title"_s, u"Speedrun"_s}}));
        room.fixture.clock->advance(Milliseconds(60000));
        QVERIFY(spinUntil([&] { return room.count(u"/voice/golive/thumbnail"_s) == 2; }));

        // A share without a source stops the current one. Two more minutes would then have brought
        // two uploads if the timer were still running, yet the count stays at 2.
        await(room.voice().share());
        room.fixture.clock->advance(Milliseconds(120000));
        room.settle();
        QCOMPARE(room.count(u"/voice/golive/thumbnail"_s), 2);
    }

    void thumbnailTakenBeforeTheStopIsNotUploaded()
    {
        room.join(room.lounge);
        room.engine().thumbnailBytes = QByteArray("\xFF\xD8jpeg", 6);
        Completion<void> gate;
        // Holds the engine's thumbnail back, so the share can stop between the taking of the
        // picture and its upload.
        room.engine().thumbnailGate = gate;
        await(room.voice().share(u"screen:1"_s, false, true));
        // Proves that the picture was asked for before the stop; otherwise the zero uploads at the
        // end would show nothing.
        QCOMPARE(room.engine().thumbnails, QStringList{u"screen:1"_s});
        await(room.voice().share());
        gate.setDone();
        room.settle();
        QCOMPARE(room.count(u"/voice/golive/thumbnail"_s), 0);
    }

    // ---- people

    void volumesAreClampedAndKeptPerAccount()
    {
        const QString friendId = room.account.friendId;
        // No room is joined: volumes can be set without one. The wish for 3 is cut to 2.0, and the
        // engine receives the cut value.
        await(room.voice().setParticipantVolume(friendId, 3));
        QCOMPARE(room.voice().participantVolume(friendId), 2.0);
        QCOMPARE(room.engine().volumes.last(), (std::pair<QString, double>(friendId, 2.0)));

        // A value that is not a number is ignored and the earlier 2.0 stays.
        await(room.voice().setParticipantVolume(friendId, qQNaN()));
        QCOMPARE(room.voice().participantVolume(friendId), 2.0);

        // Zero is a valid volume and counts as muted, but it does not replace the remembered 2.0.
        await(room.voice().setParticipantVolume(friendId, 0));
        QCOMPARE(room.voice().participantVolume(friendId), 0.0);
        // A mute toggled off brings back the last audible volume.
        await(room.voice().toggleParticipantMute(friendId));
        QCOMPARE(room.voice().participantVolume(friendId), 2.0);

        // The key carries the signed-in user's id and the friend's id is inside the stored map.
        // Nothing may be stored under the friend's own id.
        const std::optional<QString> stored = room.fixture.preferences->text(u"participant-audio:"_s + room.userId());
        QVERIFY(stored);
        QCOMPARE(object(decodeJson(stored->toUtf8()))[u"volumes"_s], Json(JsonMap{{friendId, 2.0}}));
        QVERIFY(!room.fixture.preferences->text(u"participant-audio:"_s + friendId));
    }

    void moderationReplyUpdatesOnlyARoomItNames_data()
    {
        QTest::addColumn<bool>("inRoom");
        QTest::newRow("member in a room") << true;
        QTest::newRow("member left") << false;
    }
    void moderationReplyUpdatesOnlyARoomItNames()
    {
        QFETCH(bool, inRoom);
        const QString member = room.account.memberId;
        const QString lounge = string(room.lounge[u"id"_s]);
        // Only a member listed as a holder gets a room in the service's reply. Without one, the
        // reply must not create a voice state for somebody who is no longer there.
        if (inRoom)
            room.rooms().holders.insert(member, {u"other"_s, u"own-9"_s, lounge});
        VoiceStatesState &states = room.state().voiceStates();
        const qint64 revision = states.voiceStatesRevision();

        await(room.voice().moderateVoice(member, JsonMap{{u"mute"_s, true}}));

        // The revision moves only in the row with a room. In the other row the state has no
        // server_mute at all, which reads as an empty Json.
        QCOMPARE(states.voiceStatesRevision() != revision, inRoom);
        QCOMPARE(room.voice().voiceStateFor(member)[u"server_mute"_s], inRoom ? Json(true) : Json());
    }

    void speakerSwitch_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("on");
        // The loudspeaker starts switched on, so a successful toggle turns it off and a failed one
        // leaves it on.
        QTest::newRow("switched") << u"ok"_s << QString() << true << false;
        QTest::newRow("no plugin") << u"none"_s << QString() << false << true;
        // An engine that does not implement the call is treated like a missing plugin: no error,
        // but the switch becomes unavailable. Another failure, such as device_busy, reaches the
        // caller and the switch stays available.
        QTest::newRow("not implemented") << u"engine_not_implemented"_s << QString() << false << true;
        QTest::newRow("device failure") << u"device_busy"_s << u"device_busy"_s << true << true;
    }
    void speakerSwitch()
    {
        QFETCH(QString, answer);
        QFETCH(QString, code);
        QFETCH(bool, available);
        QFETCH(bool, on);
        // Declared outside the branch because the plugin writes to it by reference and the last
        // check reads it.
        QVariantMap asked;
        if (answer != u"none") {
            room.state().services().mediaPlugin = [answer, &asked](QString method,
                                                                   QVariant arguments) -> QCoro::Task<QVariant> {
                // The call is recorded before the answer is chosen, so the arguments can be
                // checked in the failing rows too.
                asked.insert(method, arguments);
                if (answer != u"ok")
                    throw PlatformError(answer);
                co_return QVariant();
            };
        }
        QCOMPARE(failureCode(room.voice().toggleVoiceSpeaker()), code);
        QCOMPARE(room.voice().speakerAvailable(), available);
        QCOMPARE(room.voice().speakerOn(), on);
        // From the starting position the toggle must ask for off, whether or not the plugin then
        // fails.
        if (answer != u"none")
            QCOMPARE(asked.value(u"enableSpeakerphone"_s).toMap().value(u"enable"_s), QVariant(false));
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceRoomTest)
#include "tst_voice_room.moc"
