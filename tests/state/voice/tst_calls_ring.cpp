// Ringing on the manual clock: which calls ring, the time-out, declining,
// and the participant records a call is shown with.

#include "calls_test_support.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/notifications_state.h"
#include "state/session/guardian_state.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Calls reach CallsState straight through receiveCall(), except in the last test, where the double
// sends one over the gateway. What would be heard or shown is read from fixture.alerts, and time
// passes through fixture.clock.
class CallsRingTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    CallsState &calls() { return fixture.state->calls(); }
    FakeService &service() { return *fixture.service; }

    // User 2 has joined and the signed-in user 1 is still being rung: the shape that rings unless
    // a test adds a reason against it.
    static JsonMap ringing(const QString &id)
    {
        return callRecord(id, {{u"2"_s, u"joined"_s}, {u"1"_s, u"ringing"_s}});
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        fixture.signIn(u"1"_s);
    }
    void cleanup() { fixture.stop(); }

    void aRingEndsAfterFortyFiveSecondsAndNeverComesBack()
    {
        service().clearRequests();
        // The record sits under "call" here; other tests pass it bare, and receiveCall() has to
        // take both forms.
        await(calls().receiveCall(JsonMap{{u"call"_s, ringing(u"c1"_s)}}));
        QVERIFY(calls().incomingCall());
        QCOMPARE(fixture.alerts->rings, 1);
        QCOMPARE(fixture.alerts->notified.size(), 1);
        // The notification carries the call's own keys first, in order.
        const QList<QString> keys = fixture.alerts->notified.first().routing.keys().mid(0, 5);
        QCOMPARE(keys, (QList<QString>{u"kind"_s, u"call_id"_s, u"channel_id"_s, u"author"_s, u"body"_s}));
        QCOMPARE(string(fixture.alerts->notified.first().routing[u"author"_s].toMap()[u"id"]), u"2"_s);

        // Both sides of the limit: at 44999 ms the call still rings, and one more millisecond
        // makes 45000 and ends it.
        fixture.clock->advance(Milliseconds(44999));
        QVERIFY(calls().incomingCall());
        fixture.clock->advance(Milliseconds(1));
        QVERIFY(!calls().incomingCall());
        QVERIFY(fixture.alerts->ringStops > 0);
        // The time-out is a local matter. The service must hear neither a decline nor a leave from
        // this device.
        QCOMPARE(service().requestsTo("POST", u"/calls/c1/decline"_s).size(), 0);
        QCOMPARE(service().count("POST", u"/calls/c1/leave"_s), 0);

        // The same id again is ignored although nothing rings now, so a repeated event cannot
        // restart a ring that timed out.
        await(calls().receiveCall(JsonMap{{u"call"_s, ringing(u"c1"_s)}}));
        QVERIFY(!calls().incomingCall());
        QCOMPARE(fixture.alerts->rings, 1);
    }

    void callsThatMustNotRing_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("ended before it was created") << u"ended"_s;
        QTest::newRow("own participant accepted elsewhere") << u"accepted"_s;
        QTest::newRow("second call while one rings") << u"second"_s;
        QTest::newRow("teen without notification consent") << u"teen"_s;
        QTest::newRow("restricted session") << u"restricted"_s;
        QTest::newRow("record already ended") << u"stateEnded"_s;
    }
    // One body serves all situations: each `if` arranges a single reason for silence, then c2
    // arrives and must not ring.
    void callsThatMustNotRing()
    {
        QFETCH(QString, situation);
        JsonMap call = ringing(u"c2"_s);
        if (situation == u"ended")
            state().notifications()._recordEndedCall(u"c2"_s);
        if (situation == u"accepted")
            call = callRecord(u"c2"_s, {{u"2"_s, u"joined"_s}, {u"1"_s, u"accepted"_s}});
        if (situation == u"second")
            await(calls().receiveCall(ringing(u"c1"_s)));
        if (situation == u"teen")
            fixture.signIn(u"1"_s, JsonMap{{u"age_group"_s, u"teen"_s}});
        if (situation == u"restricted")
            state().session().setStandingOnly(true);
        if (situation == u"stateEnded")
            call.insert(u"state"_s, u"ended"_s);
        // Read after the set-up, because in the "second" situation c1 has rung by now and a
        // comparison with zero would fail.
        const int ringsBefore = fixture.alerts->rings;

        await(calls().receiveCall(call));
        QCOMPARE(fixture.alerts->rings, ringsBefore);
        // In the "second" situation c1 is still the incoming call, so the id is compared rather
        // than asking for no call at all.
        QVERIFY(!calls().incomingCall() || string((*calls().incomingCall())[u"id"]) != u"c2");

        // Once nothing rings any more, the same call stays silent.
        if (situation == u"second" || situation == u"accepted") {
            // A call that was refused once is still remembered in rungCalls(). With c1 cleared and
            // user 1 plainly "ringing" in the new record, that memory is the one thing left to
            // keep c2 silent.
            await(calls()._clearIncoming());
            await(calls().receiveCall(ringing(u"c2"_s)));
            QVERIFY(!calls().incomingCall());
            QVERIFY(calls().rungCalls().contains(u"c2"_s));
        }
    }

    void decliningWithNothingRingingSendsNothing()
    {
        service().clearRequests();
        await(calls().declineCall());
        QVERIFY(service().requests().isEmpty());
    }

    void decliningTellsTheServiceUnderTheCallsOwnPath()
    {
        // An id with a slash stays one path segment.
        addFakeCall(service(), u"c/9"_s, {u"1"_s, u"2"_s});
        // The call was added to the double first, so that the decline below has a call to refer
        // to.
        await(calls().receiveCall(ringing(u"c/9"_s)));
        QVERIFY(calls().incomingCall());
        await(calls().declineCall());
        QVERIFY(!calls().incomingCall());
        // The slash is sent as %2F. Left as it is, the path would read /calls/c/9/decline and name
        // a different resource.
        QCOMPARE(service().count("POST", u"/calls/c%2F9/decline"_s), 1);
    }

    // User 1 is "joined" in these records, so they need not ring to be listed. With a limit of
    // 200, r0 to r204 arrive and the five oldest, r0 to r4, drop out, which leaves r5 in front.
    void theRungListKeepsTheNewestTwoHundred()
    {
        for (int index = 0; index < CallsState::rungCallsLimit + 5; ++index) {
            await(calls().receiveCall(callRecord(u"r"_s + QString::number(index), {{u"1"_s, u"joined"_s}})));
        }
        QCOMPARE(calls().rungCalls().size(), CallsState::rungCallsLimit);
        QCOMPARE(calls().rungCalls().first(), u"r5"_s);
    }

    // Three sources in turn: user 2 is found among the recipients of a known conversation, user 3
    // is the call's own caller, and 99 is known nowhere and gets a user map made from the id.
    void participantsWithoutAUserMapAreFilledIn()
    {
        JsonMap dm{{u"id"_s, u"dm-1"_s},
                   {u"type"_s, u"dm"_s},
                   {u"recipients"_s, JsonList{JsonMap{{u"id"_s, u"2"_s}, {u"display_name"_s, u"Bea"_s}}}}};
        state().directMessages().setDms({Channel(dm)});
        JsonMap call;
        call.insert(u"id"_s, u"c3"_s);
        call.insert(u"caller"_s, JsonMap{{u"id"_s, u"3"_s}, {u"display_name"_s, u"Caio"_s}});
        call.insert(u"participants"_s, JsonList{JsonMap{{u"user_id"_s, u"2"_s}}, JsonMap{{u"user_id"_s, u"3"_s}},
                                                JsonMap{{u"user_id"_s, 99}}});
        const JsonMap normalised = calls()._normalizeCall(call);
        const JsonList participants = normalised[u"participants"].toList();
        QCOMPARE(string(participants.at(0).toMap()[u"user"].toMap()[u"display_name"]), u"Bea"_s);
        QCOMPARE(string(participants.at(1).toMap()[u"user"].toMap()[u"display_name"]), u"Caio"_s);
        const JsonMap unknown = participants.at(2).toMap()[u"user"].toMap();
        // The id keeps its JSON type, a number here, while the display name made from it is the
        // text "99".
        QCOMPARE(unknown[u"id"], Json(99));
        QCOMPARE(string(unknown[u"display_name"]), u"99"_s);
        // The record handed in is left as it was.
        QVERIFY(!call[u"participants"].toList().at(0).toMap().contains(u"user"));
    }

    void aFriendsRingFromTheServiceRingsUntilItEnds_data()
    {
        QTest::addColumn<bool>("missed");
        QTest::newRow("missed") << true;
        QTest::newRow("declined") << false;
    }

    // The double's "CALL_CREATE" over the gateway rings here; the service's
    // end of the call, after a miss or a decline, marks it as ended.
    void aFriendsRingFromTheServiceRingsUntilItEnds()
    {
        QFETCH(bool, missed);
        // init() has started a fixture without the arguments this test needs, so that one is
        // stopped before the next is started.
        fixture.stop();
        QVERIFY(fixture.start(true, true));
        const FakeSeededAccount account = service().seedAccount();
        // Set before sign-in and bootstrap. A teen without notification consent does not ring, as
        // a row above shows, and that would hide the call this test waits for.
        service().records().user(account.userId).insert(u"age_group"_s, u"adult"_s);
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(fixture.waitForReady());

        const QString callId = string(ringFakeCall(service(), account.friendId, account.userId)[u"id"]);
        QVERIFY(spinUntil([&] { return calls().incomingCall().has_value(); }));
        QCOMPARE(string((*calls().incomingCall())[u"id"]), callId);
        QCOMPARE(string((*calls().incomingCall())[u"channel_id"]), account.dmId);
        QCOMPARE(fixture.alerts->rings, 1);

        // The double's own ring time must also cover the state's 45 seconds, since the incoming
        // call is checked straight afterwards without waiting.
        if (missed)
            fixture.clock->advance(fakeCallRingTime);
        else
            await(calls().declineCall());
        QVERIFY(!calls().incomingCall());
        // The ring stops here at once, but the end of the call comes back from the service as an
        // event and has to be waited for.
        QVERIFY(spinUntil([&] { return state().notifications().endedCalls().contains(callId); }));
        QCOMPARE(string(fakeCall(service(), callId)[u"state"]), u"ended"_s);
        QVERIFY(!calls().activeCall());
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallsRingTest)
#include "tst_calls_ring.moc"
