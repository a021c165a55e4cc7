// Answering, starting and hanging up as media steps, the call's realtime
// events and its own controls, with a recording call engine and the service
// double.

#include "calls_test_support.h"
#include "data/http/api_error.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Drives the call state through answering, starting, hanging up and realtime events, and reads the
// outcome from the engine's journal, the double's request list, the played alerts and the
// navigation page. Each test gets a fresh signed-in fixture; `ring` leaves an incoming call, and
// `answer` builds on it, then empties the journal and the requests so that later checks see only
// what the test itself caused. The played alerts are not emptied, so "join" stays first in that
// list. Events given to `callEvent` take effect later, which is why tests spin until a result
// shows before they check the rest.
class CallsStepsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    CallsState &calls() { return fixture.state->calls(); }
    FakeService &service() { return *fixture.service; }
    RecordingCallEngine &engine() { return *fixture.callEngine; }

    static Channel conversation(const QString &id = u"dm-1"_s, const QString &type = u"dm"_s)
    {
        return Channel(JsonMap{{u"id"_s, id}, {u"type"_s, type}});
    }

    // A call from user 2 that rings here and that the double knows.
    void ring(const QString &id = u"c1"_s)
    {
        // The double has to know the call before it rings, because answering sends a request for
        // this id.
        addFakeCall(service(), id, {u"2"_s, u"1"_s});
        await(calls().receiveCall(callRecord(id, {{u"2"_s, u"joined"_s}, {u"1"_s, u"ringing"_s}})));
        // By default a failed check in a helper leaves only the helper: the test is marked as
        // failed, but its body goes on as if the call were ringing.
        QVERIFY(calls().incomingCall());
    }

    // Rings and answers; the call runs in the engine afterwards.
    void answer(const QString &id = u"c1"_s)
    {
        ring(id);
        await(calls().acceptCall());
        QVERIFY(calls().activeCall());
        // Answering itself journals a close, a begin, an update and a join. Without this, a test
        // that expects an empty journal or waits for "update c1" would be satisfied or broken by
        // the setup.
        engine().journal.clear();
        service().clearRequests();
    }

    // Awaits the task and turns its failure into a code that a data row can compare. An empty
    // result stands for success, and an exception of another type passes through to the test.
    QString errorCode(QCoro::Task<> task)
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

private Q_SLOTS:
    // Runs before each test function and again before each data row, so a restricted session or a
    // teen account set by one row does not reach the next.
    void init()
    {
        QVERIFY(fixture.start());
        fixture.signIn(u"1"_s);
    }
    void cleanup() { fixture.stop(); }

    void answerRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("code");
        QTest::newRow("restricted session") << u"restricted"_s << false << u"forbidden"_s;
        QTest::newRow("video without the allowance") << u"teen"_s << true << u"guardian_live_required"_s;
    }
    void answerRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(bool, video);
        QFETCH(QString, code);
        ring();
        // Any situation other than "restricted" falls into the teen branch, so a new row with
        // another situation needs its own branch here.
        if (situation == u"restricted")
            state().session().setStandingOnly(true);
        else
            fixture.signIn(u"1"_s, JsonMap{{u"age_group"_s, u"teen"_s}});
        // Cleared after the setup, so a request seen below can only come from `acceptCall`.
        service().clearRequests();
        QCOMPARE(errorCode(calls().acceptCall(video)), code);
        // A refusal comes before anything changes: the call still rings, none is active and the
        // service was not asked.
        QVERIFY(calls().incomingCall());
        QVERIFY(!calls().activeCall());
        QVERIFY(service().requests().isEmpty());
    }

    void answeringRunsItsStepsInOrderAndReplaysEarlySignals()
    {
        ring();
        // Holds the engine inside its begin step. The journal entry is written before the wait, so
        // "begin c1" shows that the start is under way but not finished.
        engine().beginGate = Completion<void>();
        bool done = false;
        // State and flag are parameters, not captures: the closure is a temporary that is gone
        // after this statement, while parameters live in the coroutine's frame until it ends.
        runInBackground(
            [](CallsState &area, bool &finished) -> QCoro::Task<> {
                co_await area.acceptCall();
                finished = true;
            }(calls(), done),
            u"accept"_s);
        QVERIFY(spinUntil([&] { return engine().journal.contains(u"begin c1"_s); }));
        // The page has switched and the ring has ended while the engine is still held, so neither
        // waits for the media.
        QCOMPARE(state().navigation().page(), u"call"_s);
        QVERIFY(!calls().incomingCall());
        // Signals that arrive before the engine runs the call wait.
        calls().callEvent(u"CALL_SIGNAL"_s, JsonMap{{u"call_id"_s, u"c1"_s}, {u"type"_s, u"offer"_s}});
        calls().callEvent(u"CALL_SIGNAL"_s, JsonMap{{u"call_id"_s, u"c1"_s}, {u"type"_s, u"candidate"_s}});
        // A signal for another call must not be kept: the count stays at two, and "stray" is
        // missing from the journal below.
        calls().callEvent(u"CALL_SIGNAL"_s, JsonMap{{u"call_id"_s, u"other"_s}, {u"type"_s, u"stray"_s}});
        QVERIFY(spinUntil([&] { return calls().pendingCallSignals().size() == 2; }));
        engine().beginGate->setDone();
        QVERIFY(spinUntil([&] { return done; }));

        // The whole order matters. The engine is closed even though nothing ran before, then begun
        // and given the call record; only then do the held signals follow, offer before candidate
        // as they arrived, and the joined peer comes last.
        QCOMPARE(engine().journal, (QStringList{u"close"_s, u"begin c1"_s, u"update c1"_s, u"signal offer"_s,
                                                u"signal candidate"_s, u"joined 2"_s}));
        QVERIFY(calls().pendingCallSignals().isEmpty());
        QCOMPARE(fixture.alerts->played, QStringList{u"join"_s});
        QCOMPARE(calls().connectedCallId(), std::optional<QString>(u"c1"_s));
        QVERIFY(state().media().mediaOwnershipId().has_value());
        // The engine must be started with the same ownership id that the media state keeps, since
        // hanging up later sends that id to the service.
        QCOMPARE(string(engine().begun.first()[u"media_ownership_id"]), *state().media().mediaOwnershipId());
        QCOMPARE(state().navigation().page(), u"call"_s);
    }

    void hangingUpAJoinedCallTellsTheServiceAndPlaysDisconnect()
    {
        answer();
        // Read before hanging up, because the id is gone afterwards, as the last check of this
        // test shows.
        const QString ownership = *state().media().mediaOwnershipId();
        await(calls().hangUp());
        QVERIFY(!calls().activeCall());
        QCOMPARE(state().navigation().page(), u"chat"_s);
        const QList<FakeRequest> leaves = service().requestsTo("POST", u"/calls/c1/leave"_s);
        QCOMPARE(leaves.size(), 1);
        QCOMPARE(string(leaves.first().json().toMap()[u"media_ownership_id"]), ownership);
        QCOMPARE(fixture.alerts->played, (QStringList{u"join"_s, u"disconnect"_s}));
        QVERIFY(!state().media().mediaOwnershipId());
    }

    void aCallHungUpBeforeItWasJoinedPlaysNoDisconnectAndClosesTheEngine()
    {
        ring();
        engine().beginGate = Completion<void>();
        bool failed = false;
        runInBackground(
            [](CallsState &area, bool &failure) -> QCoro::Task<> {
                try {
                    co_await area.acceptCall();
                } catch (...) {
                    failure = true;
                }
            }(calls(), failed),
            u"accept"_s);
        // The end must arrive after the engine was asked to begin and before it is let go; an
        // earlier event would only test the end of a ringing call.
        QVERIFY(spinUntil([&] { return engine().journal.contains(u"begin c1"_s); }));
        // The service ends the call while the engine still starts it.
        calls().callEvent(u"CALL_END"_s, JsonMap{{u"call_id"_s, u"c1"_s}});
        QVERIFY(spinUntil([&] { return !calls().activeCall(); }));
        engine().beginGate->setDone();
        // One close comes before every begin, as in the normal answer, so two more have to follow
        // once the start is under way. Counting to three shows that the late start does not leave
        // an engine running.
        QVERIFY(spinUntil([&] { return engine().journal.count(u"close"_s) == 3; }));
        // The superseded answer has to return normally: a call that ended meanwhile is no error
        // for whoever answered it.
        QVERIFY(!failed);
        QVERIFY(!fixture.alerts->played.contains(u"disconnect"_s));
        QVERIFY(!fixture.alerts->played.contains(u"join"_s));
        QVERIFY(state().notifications().endedCalls().contains(u"c1"_s));
        // The service ended the call itself, so it is not told again that this device leaves.
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 0);
    }

    // With no active call a hang-up still journals exactly one close, but has no call to leave and
    // sends nothing.
    void hangingUpWithNoCallStillClosesTheEngine()
    {
        service().clearRequests();
        await(calls().hangUp());
        QCOMPARE(engine().journal, QStringList{u"close"_s});
        QVERIFY(service().requests().isEmpty());
    }

    void aFailedCloseStillLeavesTheCallAtTheService()
    {
        answer();
        // Makes the engine's close fail with this code. The caller still gets the error, yet by
        // then the call is cleared, the page has changed and the leave request is out; only the
        // disconnect sound is dropped.
        engine().closeFailure = u"engine_stuck"_s;
        QCOMPARE(errorCode(calls().hangUp()), u"engine_stuck"_s);
        QVERIFY(!calls().activeCall());
        QCOMPARE(state().navigation().page(), u"chat"_s);
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 1);
        QVERIFY(!fixture.alerts->played.contains(u"disconnect"_s));
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("code");
        QTest::newRow("server channel") << u"guild"_s << false << u"forbidden"_s;
        QTest::newRow("not a conversation") << u"text"_s << false << u"forbidden"_s;
        QTest::newRow("restricted session") << u"restricted"_s << false << u"forbidden"_s;
        QTest::newRow("video without the allowance") << u"teen"_s << true << u"guardian_live_required"_s;
    }
    void startRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(bool, video);
        QFETCH(QString, code);
        Channel channel = conversation();
        // The type is still "dm" here, so only the guild id can cause the refusal; the "text" row
        // checks the type alone.
        if (situation == u"guild")
            channel = Channel(JsonMap{{u"id"_s, u"9"_s}, {u"type"_s, u"dm"_s}, {u"guild_id"_s, u"5"_s}});
        if (situation == u"text")
            channel = conversation(u"9"_s, u"text"_s);
        if (situation == u"restricted")
            state().session().setStandingOnly(true);
        if (situation == u"teen")
            fixture.signIn(u"1"_s, JsonMap{{u"age_group"_s, u"teen"_s}});
        service().clearRequests();
        QCOMPARE(errorCode(calls().startCall(channel, video)), code);
        QVERIFY(service().requests().isEmpty());
        // Not even the close that precedes a begin may run, or a refused start could cut off media
        // that is in use.
        QVERIFY(engine().journal.isEmpty());
    }

    void startingInTheConversationOfTheRunningCallOnlyShowsIt()
    {
        answer();
        // Moves away from the call page first, so that the page check below proves that
        // `startCall` brought it back.
        state().navigation().setPage(u"chat"_s);
        await(calls().startCall(conversation()));
        QCOMPARE(state().navigation().page(), u"call"_s);
        QVERIFY(service().requests().isEmpty());
        QVERIFY(engine().journal.isEmpty());
    }

    // The call has no page of its own yet: a tap on its notification opens
    // its conversation, where its bar is, never the empty page.
    void theRunningCallsNotificationOpensItsConversation()
    {
        answer();
        // The conversation has to be in the list of direct messages, so that the notification's
        // call can be led back to a channel that can be opened.
        state().directMessages().setDms({conversation()});
        state().navigation().open(u"friends"_s);
        await(state().notifications().routeNotification(JsonMap{{u"kind"_s, u"call"_s}, {u"call_id"_s, u"c1"_s}}));
        QCOMPARE(state().navigation().page(), u"chat"_s);
        QVERIFY(state().navigation().channel());
        QCOMPARE(state().navigation().channel()->id(), u"dm-1"_s);
    }

    void theLaterOfTwoQuickStartsWins()
    {
        service().records().addUser(u"1"_s);
        const JsonMap first = service().records().addConversation({u"1"_s, u"2"_s});
        const JsonMap second = service().records().addConversation({u"1"_s, u"3"_s});
        // A media step still runs while both starts are asked for.
        Completion<void> gate;
        // The step holds a copy of the gate that shares its state, so `setDone` on the local one
        // releases it.
        const MediaSessions::Step hold = [gate]() -> QCoro::Task<> { co_await gate; };
        runInBackground(state().media()._serializeMedia(hold), u"held step"_s);
        // The tasks begin running when they are called, not when they are awaited, so both starts
        // are asked for, in this order, before the gate opens.
        QCoro::Task<> earlier = calls().startCall(conversation(string(first[u"id"])));
        QCoro::Task<> later = calls().startCall(conversation(string(second[u"id"])));
        service().clearRequests();
        gate.setDone();
        // The overtaken start also has to finish without an exception; it just sends no request of
        // its own.
        await(std::move(earlier));
        await(std::move(later));
        const QList<FakeRequest> starts = service().requestsTo("POST", u"/calls"_s);
        // One request in all, for the second conversation: the first start must notice that it was
        // overtaken before it asks the service, not after.
        QCOMPARE(starts.size(), 1);
        QCOMPARE(string(starts.first().json().toMap()[u"channel_id"]), string(second[u"id"]));
        QCOMPARE(string((*calls().activeCall())[u"channel_id"]), string(second[u"id"]));
    }

    void startAnswersOnlyWhenTheOwnParticipantIsNotInTheCall_data()
    {
        QTest::addColumn<QString>("ownState");
        QTest::addColumn<int>("accepts");
        QTest::addColumn<QStringList>("dialled");
        // The reply names user 2 as a peer in both rows. Joined already: no accept request, and
        // the engine begins with nobody to dial. Still ringing: one accept request, and user 2 is
        // dialled.
        QTest::newRow("already joined") << u"joined"_s << 0 << QStringList();
        QTest::newRow("still ringing") << u"ringing"_s << 1 << QStringList{u"2"_s};
    }
    void startAnswersOnlyWhenTheOwnParticipantIsNotInTheCall()
    {
        QFETCH(QString, ownState);
        QFETCH(int, accepts);
        QFETCH(QStringList, dialled);
        addFakeCall(service(), u"c5"_s, {u"1"_s, u"2"_s});
        JsonMap reply;
        reply.insert(u"call"_s, callRecord(u"c5"_s, {{u"1"_s, ownState}, {u"2"_s, u"joined"_s}}));
        reply.insert(u"media_ownership_id"_s, u"own-start"_s);
        reply.insert(u"ice"_s, JsonMap());
        reply.insert(u"peers"_s, JsonList{u"2"_s});
        service().seed("POST", u"/calls"_s, FakeReply::json(reply));
        await(calls().startCall(conversation()));
        QCOMPARE(service().count("POST", u"/calls/c5/accept"_s), accepts);
        // The engine keeps one list for each begin, so the joined row expects a single empty list,
        // not an empty outer list.
        QCOMPARE(engine().dialled, QList<QStringList>{dialled});
        QCOMPARE(state().navigation().page(), u"call"_s);
    }

    void ownStateLeftInAnUpdateHangsUpLocally()
    {
        answer();
        // The record sits under "call" here, while the update in the next test is the bare record;
        // both forms have to be understood.
        calls().callEvent(u"CALL_UPDATE"_s,
                          JsonMap{{u"call"_s, callRecord(u"c1"_s, {{u"2"_s, u"joined"_s}, {u"1"_s, u"left"_s}})}});
        QVERIFY(spinUntil([&] { return !calls().activeCall(); }));
        // The service already counts this user as gone, so the hang-up stays local and no leave
        // request is sent.
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 0);
        QCOMPARE(state().navigation().page(), u"chat"_s);
    }

    void anUpdateOfTheRunningCallReachesTheEngine()
    {
        answer();
        JsonMap record = callRecord(u"c1"_s, {{u"2"_s, u"joined"_s}, {u"1"_s, u"joined"_s}});
        record.insert(u"video"_s, true);
        calls().callEvent(u"CALL_UPDATE"_s, record);
        // The update journaled while answering was cleared, so this entry can only come from the
        // event.
        QVERIFY(spinUntil([&] { return engine().journal.contains(u"update c1"_s); }));
        QVERIFY((*calls().activeCall())[u"video"].isTrue());
    }

    void anEndRecordsTheCallAndStopsItsRing()
    {
        ring(u"c7"_s);
        // This end names the call by "id", the one during a starting call by "call_id"; both must
        // work.
        calls().callEvent(u"CALL_END"_s, JsonMap{{u"id"_s, u"c7"_s}});
        QVERIFY(spinUntil([&] { return !calls().incomingCall(); }));
        // The remembered id is what lets the late record below be turned away, although it says
        // that user 1 is ringing.
        QVERIFY(state().notifications().endedCalls().contains(u"c7"_s));
        // Neither a late create nor a launch brings it back.
        await(calls().receiveCall(callRecord(u"c7"_s, {{u"1"_s, u"ringing"_s}})));
        QVERIFY(!calls().incomingCall());
    }

    void aPeerTransferOfAnotherCallIsIgnored()
    {
        answer();
        calls().callEvent(u"CALL_PEER_TRANSFER"_s,
                          JsonMap{{u"call_id"_s, u"c2"_s}, {u"user_id"_s, u"2"_s}, {u"media_ownership_id"_s, u"x"_s}});
        calls().callEvent(u"CALL_PEER_TRANSFER"_s,
                          JsonMap{{u"call_id"_s, u"c1"_s}, {u"user_id"_s, u"2"_s}, {u"media_ownership_id"_s, u"y"_s}});
        // Events run in order, so once the transfer for c1 has arrived, the one for c2 was already
        // handled; the single entry "y" shows that it was ignored.
        QVERIFY(spinUntil([&] { return !engine().transfers.isEmpty(); }));
        QCOMPARE(engine().transfers, (QList<std::pair<QString, QString>>{{u"2"_s, u"y"_s}}));
    }

    void aMediaTransferDropsOnlyTheDeviceItNames_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("dropped");
        // An empty field leaves the event as built, matching this device in all four values. Each
        // other row spoils exactly one of them, and that alone must keep the call.
        QTest::newRow("this device") << QString() << true;
        QTest::newRow("another sign-in") << u"from_family"_s << false;
        QTest::newRow("another ownership") << u"from_ownership_id"_s << false;
        QTest::newRow("another call") << u"target"_s << false;
        QTest::newRow("a voice room") << u"kind"_s << false;
    }
    void aMediaTransferDropsOnlyTheDeviceItNames()
    {
        QFETCH(QString, field);
        QFETCH(bool, dropped);
        answer();
        JsonMap event{{u"from_family"_s, *state().session().sessionFamily()},
                      {u"kind"_s, u"call"_s},
                      {u"target"_s, u"c1"_s},
                      {u"from_ownership_id"_s, *state().media().mediaOwnershipId()}};
        // For example, "another call" turns the target from c1 into "other" while family, kind and
        // ownership still match. The kind gets "voice", a real kind, so the row tests a room's
        // transfer and not an unknown word.
        if (!field.isEmpty())
            event.insert(field, field == u"kind" ? u"voice"_s : u"other"_s);
        calls().callEvent(u"MEDIA_SESSION_TRANSFER"_s, event);
        // A later event runs after it: once it ran, the transfer did too.
        bool after = false;
        state().media()._callEvent([&after]() -> QCoro::Task<> {
            after = true;
            co_return;
        });
        QVERIFY(spinUntil([&] { return after; }));
        // The event may have queued a media step that outlives it, so the call is only looked at
        // once no step is left.
        QVERIFY(spinUntil([&] { return state().media().mediaStepsRunning() == 0; }));
        QCOMPARE(!calls().activeCall(), dropped);
        // No leave is sent even when the call is dropped: the media moved to another device, and
        // the call itself goes on.
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 0);
    }

    void theCallsOwnControls()
    {
        answer();
        await(calls().toggleCallMute());
        // The call has no mute or deafen flags of its own here: its controls change the ones of
        // the voice state.
        QVERIFY(state().voice().selfMute());
        QVERIFY(engine().microphoneMuted());
        await(calls().toggleCallDeaf());
        QVERIFY(state().voice().selfDeaf());
        QVERIFY(fixture.alerts->deafened);
        QCOMPARE(fixture.alerts->silenced, 1);
        // No loudspeaker to switch: the camera is still on, and no failure.
        await(calls().toggleCallCamera());
        QVERIFY(engine().cameraOn());
        QVERIFY(engine().journal.contains(u"speaker on"_s));
        // Skips the "join" left from answering. The camera adds no sound, so two entries remain
        // after three controls.
        QCOMPARE(fixture.alerts->played.mid(1), (QStringList{u"mute"_s, u"deafen"_s}));
    }

    void aDeclinedCaptureEndsTheScreenShareSilently_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("code");
        // The empty code means that `toggleCallScreen` returned normally: declining the capture is
        // the user's choice, not a failure to report. Any other code reaches the caller, and in
        // both rows no share is left behind.
        QTest::newRow("declined") << u"capture_declined"_s << QString();
        QTest::newRow("other failure") << u"screen_unavailable"_s << u"screen_unavailable"_s;
    }
    void aDeclinedCaptureEndsTheScreenShareSilently()
    {
        QFETCH(QString, failure);
        QFETCH(QString, code);
        answer();
        engine().shareFailure = failure;
        QCOMPARE(errorCode(calls().toggleCallScreen(u"screen-1"_s)), code);
        QVERIFY(!engine().sharing());
    }

    void theGatewaysReturnReconnectsTheRunningCall()
    {
        // The fixture was already started by `init`, so it has to stop before it can start with
        // other arguments, and the new one needs its own sign-in.
        fixture.stop();
        QVERIFY(fixture.start(true, true));
        fixture.signIn(u"1"_s);
        answer();
        // The realtime connection drops and comes back.
        Q_EMIT fixture.gateway->online(false);
        Q_EMIT fixture.gateway->online(true);
        // Both sides must reconnect exactly once for one drop and return; a second reconnect
        // before the check would make it time out.
        QVERIFY(spinUntil([&] { return engine().reconnects == 1 && fixture.voice->reconnects == 1; }));
    }

    void signingOutHangsUpAndForgetsTheCalls()
    {
        answer();
        // An ended call from before, so that the empty list at the end proves that signing out
        // cleared it.
        state().notifications()._recordEndedCall(u"old"_s);
        await(state().logout(false));
        QVERIFY(!calls().activeCall());
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 1);
        QVERIFY(calls().rungCalls().isEmpty());
        QVERIFY(state().notifications().endedCalls().isEmpty());
    }
};

// The class is declared in this source file, so its generated moc code has to be included below
// it.
PLIMOR_TEST_GUILESS_MAIN(CallsStepsTest)
#include "tst_calls_steps.moc"
