// The realtime client and the service double across a lost connection:
// the client resumes its gateway session and receives every event sent
// while it was away, once and in order.

#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class GatewayResumeTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;

    FakeService &service() { return _fixture.service(); }

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and each data row, so a case starts
    // with a freshly started fixture, and connection indexes such as sessionOf(0) count from that
    // case's own first connection.
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    void nothingIsLostAcrossAReconnect_data()
    {
        QTest::addColumn<bool>("renewedToken");
        QTest::newRow("back-off reconnect") << false;
        QTest::newRow("reconnect with a renewed token") << true;
    }

    // The friend writes through the REST side while the account's owner listens on the gateway.
    // The rows differ in what ends the client's absence: time passing for the back-off, or a
    // second connect with a new token of the same sign-in. Everything checked at the end has to
    // hold for both.
    void nothingIsLostAcrossAReconnect()
    {
        QFETCH(bool, renewedToken);
        const FakeSeededAccount account = service().seedAccount();
        const FakeSession user = service().signIn(account.userId);
        const FakeSession sender = service().signIn(account.friendId);
        _fixture.useSession(sender);
        const QString conversation = u"/channels/%1/messages"_s.arg(account.dmId);
        // Each call is awaited before the next begins, which fixes the order in which the service
        // takes the messages; the final comparison of contents relies on that order.
        auto say = [&](const QString &content) {
            await(_fixture.call(u"POST"_s, conversation, JsonMap{{u"content"_s, content}}));
        };

        SocketGateway gateway(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        QList<JsonMap> events;
        QList<bool> online;
        QObject::connect(&gateway, &SocketGateway::events, [&](const JsonMap &event) { events.append(event); });
        QObject::connect(&gateway, &SocketGateway::online, [&](bool value) { online.append(value); });
        // Rebuilt from the full event list at each call and without removing duplicates, so a
        // message delivered twice shows up as an extra entry in the comparison.
        auto received = [&] {
            QStringList contents;
            for (const JsonMap &event : events) {
                if (event.value(u"t").toText() == u"MESSAGE_CREATE")
                    contents.append(string(event.value(u"d").toMap()[u"content"]));
            }
            return contents;
        };

        gateway.connect(user.access);
        QVERIFY(spinUntil([&] { return online == QList<bool>{true}; }));
        say(u"one"_s);
        QVERIFY(spinUntil([&] { return received() == QStringList{u"one"_s}; }));
        // A direct message is followed by its notification: the resume names
        // the last event the client saw, whichever it was.
        QVERIFY(spinUntil([&] {
            return std::any_of(events.begin(), events.end(),
                               [](const JsonMap &event) { return event.value(u"t").toText() == u"NOTIFICATION"; });
        }));
        const qint64 lastSeen = events.last().value(u"s").toInteger();
        QVERIFY(lastSeen > 0);

        service().gateway().closeConnections(1001);
        // The client must have noticed the loss before anything more is said. A message posted
        // earlier could still travel over the old connection, and the replay would go untested.
        QVERIFY(spinUntil([&] { return online == QList<bool>({true, false}); }));
        // Sent while the client is away: kept for its gateway session.
        say(u"two"_s);
        say(u"three"_s);
        // Virtual time moves only through advance, so one of these two steps has to bring the
        // client back. The renewed token connects without any advance; otherwise 250 ms lets the
        // first back-off run out.
        if (renewedToken)
            gateway.connect(service().issueAccessToken(account.userId, 900, user.family));
        else
            _fixture.clock().advance(250ms);
        // Waiting for at least three, not exactly three, lets a duplicate through to the
        // comparison below, where it fails with the whole list shown. The fourth message then
        // checks that live delivery goes on after the replay.
        QVERIFY(spinUntil([&] { return received().size() >= 3; }));
        say(u"four"_s);
        QVERIFY(spinUntil([&] { return received().size() >= 4; }));

        QCOMPARE(received(), QStringList({u"one"_s, u"two"_s, u"three"_s, u"four"_s}));
        // Resumed, not identified anew: one READY, the same gateway session.
        FakeGateway &served = service().gateway();
        // Connections are numbered from 0, so 0 is the one that was closed and 1 is the one that
        // resumed. A count of two also rules out a failed attempt in between.
        QCOMPARE(served.connectionCount(), 2);
        const QList<JsonMap> resume = served.framesWithOp(1, u"resume"_s);
        QCOMPARE(resume.size(), 1);
        QCOMPARE(resume.first().value(u"d").toMap().value(u"seq").toInteger(), lastSeen);
        QCOMPARE(served.sessionOf(1), served.sessionOf(0));
        int readies = 0;
        for (const JsonMap &event : events)
            readies += event.value(u"t").toText() == u"READY" ? 1 : 0;
        QCOMPARE(readies, 1);
        QVERIFY(gateway.isConnected());
    }

    void resumeOfAnEndedSessionStartsAFreshOne()
    {
        const FakeSeededAccount account = service().seedAccount();
        const FakeSession first = service().signIn(account.userId);
        SocketGateway gateway(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        QStringList types;
        QObject::connect(&gateway, &SocketGateway::events,
                         [&](const JsonMap &event) { types.append(event.value(u"t").toText()); });
        gateway.connect(first.access);
        QVERIFY(spinUntil([&] { return types == QStringList{u"READY"_s}; }));

        // Sign-out ends the session and its gateway session with it; a new
        // sign-in of the same user that resumes the old one gets READY.
        service().signOut(first.family);
        // The revocation has to arrive before the new sign-in is used, so that the second connect
        // starts from a stopped client and not from one still holding its first connection.
        QVERIFY(spinUntil([&] { return types.contains(u"SESSION_REVOKED"_s); }));
        const FakeSession second = service().signIn(account.userId);
        gateway.connect(second.access);
        QVERIFY(spinUntil([&] { return types.count(u"READY"_s) == 2; }));
        // The new token belongs to the same user, so the client still offers its old gateway
        // session. This shows that the second READY answered a refused resume and not a plain
        // identify.
        QCOMPARE(service().gateway().framesWithOp(1, u"resume"_s).size(), 1);
        QVERIFY(service().gateway().sessionOf(1) != service().gateway().sessionOf(0));
    }
};

PLIMOR_TEST_GUILESS_MAIN(GatewayResumeTest)
#include "tst_gateway_resume.moc"
