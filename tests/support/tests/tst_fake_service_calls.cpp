// The calls of the double over its routes and gateway: a friend who rings
// the user, the 45-second miss, the people it plays answering by themselves,
// and calls on the relay.

#include "core/json/readers.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives the call routes of the double as the signed-in user and watches the outcome from two
// sides. What the user's device hears comes through a real SocketGateway into _events, while the
// joined and ended callbacks of the double fill _joined and _ended. Time moves only where a test
// advances the fixture's clock, so ring times and answer delays are tested to the millisecond
// without waiting for them. A test waits with hears() for something that must come, and calls
// settle() before it checks that nothing more came.
class FakeServiceCallsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    FakeSeededAccount _account;
    std::unique_ptr<SocketGateway> _gateway;
    // Whole events in order of arrival, with the type under "t" and the content under "d".
    QList<JsonMap> _events;
    // What the double told of the people it plays: "call user" and "call".
    QStringList _joined;
    // The ids of ended calls, one entry for each time the double reports an end, so a call ended
    // twice would show.
    QStringList _ended;

    FakeService &service() { return _fixture.service(); }

    // Blocks until the answer is there, and sends as the user, whose session init() gave the
    // fixture.
    JsonMap post(const QString &path, Json body = Json())
    {
        return await(_fixture.call(u"POST"_s, path, std::move(body))).toMap();
    }

    // The "d" of every event of this type the user's device heard.
    QList<JsonMap> heard(const QString &type) const
    {
        QList<JsonMap> found;
        for (const JsonMap &event : _events)
            if (event.value(u"t").toText() == type)
                found.append(event.value(u"d").toMap());
        return found;
    }

    // Waits for at least this many, so a surplus passes here. Tests that need an exact number
    // compare the size of heard() afterwards.
    bool hears(const QString &type, qsizetype count)
    {
        return QTest::qWaitFor([&] { return heard(type).size() >= count; }, 5000);
    }

    // Events already on their way arrive first.
    void settle() { QTest::qWait(50); }

    // Gives an empty string for someone who is not in the call, which matches no state the tests
    // expect.
    static QString stateOf(const JsonMap &call, const QString &userId)
    {
        for (const Json &item : call[u"participants"].toList())
            if (string(item.toMap()[u"user_id"]) == userId)
                return string(item.toMap()[u"state"]);
        return {};
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        const FakeSession session = service().signIn(_account.userId);
        _fixture.useSession(session);
        // Qt Test runs all tests and rows on one object, so the lists would still hold the events
        // of the row before.
        _events.clear();
        _joined.clear();
        _ended.clear();
        FakeCalls &calls = fakeCalls(service());
        calls.joined = [this](const QString &callId, const QString &userId) { _joined.append(callId + u' ' + userId); };
        calls.ended = [this](const QString &callId) { _ended.append(callId); };
        _gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        bool online = false;
        connect(_gateway.get(), &SocketGateway::events, this, [this](const JsonMap &event) { _events.append(event); });
        connect(_gateway.get(), &SocketGateway::online, this, [&online](bool now) { online = now; });
        _gateway->connect(session.access);
        // A test may ring as its first step, and the device has to be connected by then to hear
        // it.
        QVERIFY(QTest::qWaitFor([&] { return online; }, 5000));
        // The handler writes to a local variable by reference, so it must be gone before init()
        // returns. A later change of the connection would otherwise write to a dead variable.
        disconnect(_gateway.get(), &SocketGateway::online, this, nullptr);
    }

    void cleanup()
    {
        // The gateway was built on the fixture's clock and talks to its service, so it goes before
        // the fixture stops.
        _gateway.reset();
        _fixture.stop();
    }

    void aFriendRingsTheUser_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("peer to peer") << u"p2p"_s;
        QTest::newRow("on the relay") << u"sfu"_s;
    }

    void aFriendRingsTheUser()
    {
        QFETCH(QString, mode);
        // Set before the ring, as the call is expected to carry this mode from its first event on.
        fakeCalls(service()).mode = mode;
        fakeVoiceRooms(service()).sfuUrl = u"ws://127.0.0.1:7880"_s;

        // The last argument asks for video, which the event must show below.
        const JsonMap rung = ringFakeCall(service(), _account.friendId, _account.userId, true);
        QVERIFY(hears(u"CALL_CREATE"_s, 1));
        const JsonMap call = heard(u"CALL_CREATE"_s).first()[u"call"].toMap();
        const QString callId = string(call[u"id"]);
        QCOMPARE(callId, string(rung[u"id"]));
        // In their own conversation, from the friend, as the service sends it.
        QCOMPARE(string(call[u"channel_id"]), _account.dmId);
        QCOMPARE(string(call[u"caller"].toMap()[u"id"]), _account.friendId);
        QCOMPARE(string(call[u"state"]), u"ringing"_s);
        QCOMPARE(string(call[u"mode"]), mode);
        QVERIFY(call[u"video"].isTrue());
        QCOMPARE(stateOf(call, _account.friendId), u"joined"_s);
        QCOMPARE(stateOf(call, _account.userId), u"ringing"_s);
        QCOMPARE(string(call[u"participants"].toList().at(0).toMap()[u"user"].toMap()[u"display_name"]), u"Bruno"_s);
        // The friend is in the call only for the user's own sessions to hear.
        QVERIFY(_joined.isEmpty());

        // The answer names who is already in the call, here the friend who rang.
        const JsonMap accepted = post(u"/calls/%1/accept"_s.arg(callId));
        QCOMPARE(string(accepted[u"peers"].toList().at(0)), _account.friendId);
        QVERIFY(hears(u"CALL_UPDATE"_s, 1));
        const JsonMap update = heard(u"CALL_UPDATE"_s).first();
        QCOMPARE(string(update[u"state"]), u"active"_s);
        QCOMPARE(stateOf(update, _account.userId), u"joined"_s);
        // Reported once the user accepts, not while it rings: the list was empty just before.
        QCOMPARE(_joined, QStringList{callId + u' ' + _account.friendId});
        if (mode == u"sfu")
            QCOMPARE(string(post(u"/calls/%1/sfu-token"_s.arg(callId))[u"url"]), u"ws://127.0.0.1:7880"_s);

        // Answered: the ring time passes without a miss.
        _fixture.clock().advance(fakeCallRingTime);
        settle();
        QCOMPARE(heard(u"CALL_UPDATE"_s).size(), 1);
        QVERIFY(heard(u"CALL_END"_s).isEmpty());
        QCOMPARE(_joined.size(), 1);
    }

    void aRingNobodyAnswersIsMissed_data()
    {
        QTest::addColumn<bool>("userRings");
        QTest::newRow("the friend rings the user") << true;
        QTest::newRow("the user calls the friend") << false;
    }

    void aRingNobodyAnswersIsMissed()
    {
        QFETCH(bool, userRings);
        QString callId;
        if (userRings) {
            callId = string(ringFakeCall(service(), _account.friendId, _account.userId)[u"id"]);
            QVERIFY(hears(u"CALL_CREATE"_s, 1));
        } else {
            callId = string(post(u"/calls"_s, JsonMap{{u"channel_id"_s, _account.dmId}})[u"call"].toMap()[u"id"]);
        }
        // The one whose state is followed is the one being called: the user in the first row, the
        // friend in the second.
        const QString ringing = userRings ? _account.userId : _account.friendId;

        // One millisecond short of the ring time nothing may have happened yet; the single
        // millisecond added below completes it.
        _fixture.clock().advance(fakeCallRingTime - Milliseconds(1));
        settle();
        QVERIFY(heard(u"CALL_UPDATE"_s).isEmpty());
        QCOMPARE(stateOf(fakeCall(service(), callId), ringing), u"ringing"_s);

        _fixture.clock().advance(Milliseconds(1));
        QVERIFY(hears(u"CALL_END"_s, 1));
        // Compared without another wait, so the update that marks the miss has to arrive before
        // the end of the call.
        QCOMPARE(heard(u"CALL_UPDATE"_s).size(), 1);
        QCOMPARE(stateOf(heard(u"CALL_UPDATE"_s).first(), ringing), u"missed"_s);
        QCOMPARE(string(heard(u"CALL_END"_s).first()[u"call_id"]), callId);
        QCOMPARE(string(fakeCall(service(), callId)[u"state"]), u"ended"_s);
        QCOMPARE(_ended, QStringList{callId});
        QVERIFY(_joined.isEmpty());
    }

    void aDeclinedRingEndsAtOnceAndIsNotMissedLater()
    {
        const QString callId = string(ringFakeCall(service(), _account.friendId, _account.userId)[u"id"]);
        QVERIFY(hears(u"CALL_CREATE"_s, 1));
        post(u"/calls/%1/decline"_s.arg(callId));
        QVERIFY(hears(u"CALL_END"_s, 1));
        QCOMPARE(_ended, QStringList{callId});

        // The whole ring time passes after the decline. A miss still pending from the ring would
        // show here as a second update or a second end.
        _fixture.clock().advance(fakeCallRingTime);
        settle();
        QCOMPARE(heard(u"CALL_UPDATE"_s).size(), 1);
        QCOMPARE(stateOf(heard(u"CALL_UPDATE"_s).first(), _account.userId), u"declined"_s);
        QCOMPARE(heard(u"CALL_END"_s).size(), 1);
        QCOMPARE(_ended.size(), 1);
        QVERIFY(_joined.isEmpty());
    }

    void aPersonItPlaysAnswersOnTheRelay()
    {
        FakeCalls &calls = fakeCalls(service());
        calls.mode = u"sfu"_s;
        // The friend answers by themselves 2000 ms after being called, with no accept request from
        // the test. The clock is moved 1999 ms and then 1 ms to meet that moment exactly.
        calls.answerers.insert(_account.friendId, Milliseconds(2000));

        const JsonMap started = post(u"/calls"_s, JsonMap{{u"channel_id"_s, _account.dmId}});
        const JsonMap call = started[u"call"].toMap();
        const QString callId = string(call[u"id"]);
        QCOMPARE(string(call[u"mode"]), u"sfu"_s);
        QCOMPARE(stateOf(call, _account.friendId), u"ringing"_s);

        _fixture.clock().advance(Milliseconds(1999));
        settle();
        QVERIFY(heard(u"CALL_UPDATE"_s).isEmpty());
        QVERIFY(_joined.isEmpty());

        _fixture.clock().advance(Milliseconds(1));
        QVERIFY(hears(u"CALL_UPDATE"_s, 1));
        const JsonMap update = heard(u"CALL_UPDATE"_s).first();
        QCOMPARE(string(update[u"state"]), u"active"_s);
        QCOMPARE(stateOf(update, _account.friendId), u"joined"_s);
        QCOMPARE(_joined, QStringList{callId + u' ' + _account.friendId});

        // Answered, so never missed; the user's leave ends it.
        _fixture.clock().advance(fakeCallRingTime);
        settle();
        QCOMPARE(heard(u"CALL_UPDATE"_s).size(), 1);
        post(u"/calls/%1/leave"_s.arg(callId));
        // Checked with no wait, so the end must be reported before the answer to the leave request
        // has arrived.
        QCOMPARE(_ended, QStringList{callId});
        QCOMPARE(string(fakeCall(service(), callId)[u"state"]), u"ended"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceCallsTest)
#include "tst_fake_service_calls.moc"
