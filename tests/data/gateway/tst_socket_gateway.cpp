/*
 * Drives a SocketGateway against a service double over a local WebSocket, with time under a manual
 * clock, so that heartbeat, watchdog and back-off limits can be checked to the millisecond. Rig
 * wires the two together and records published events, online reports and requested jitter. A test
 * makes the double act or moves the clock, then waits in real time for frames to cross the socket.
 * That order matters: advancing the clock before the traffic has arrived would measure a different
 * state. Further tests check token subjects, defaults and network signatures without a connection.
 */
#include "core/build_constants.h"
#include "data/gateway/network_interfaces.h"
#include "data/gateway/socket_gateway.h"
#include "support/async_test.h"
#include "support/fake_service/fake_gateway.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Lets traffic that is already under way arrive, before checking that
// something did not happen.
void settle(int ms = 60)
{
    // Socket traffic does not follow the manual clock, so this waits in real time, 60 ms unless
    // told otherwise, and keeps the event loop running. Virtual time stands still meanwhile, and
    // no gateway timer comes due because of the wait.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// JSON written with single quotes, so that expected frames stay readable.
QByteArray quoted(const char *text)
{
    // Replaces each single quote, so the text cannot hold an apostrophe as data. Tokens and user
    // ids are joined on outside the call for this reason among others: they pass through
    // unchanged.
    return QByteArray(text).replace('\'', '"');
}

QString jwtFor(const QByteArray &payload)
{
    // Joins three parts with dots, of which only the middle one varies. The payload is encoded as
    // base64url without padding, the form a JWT uses, and need not be valid JSON, which the
    // subject tests make use of.
    return u"eyJhbGciOiJIUzI1NiJ9."_s +
           QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".c2lnbmF0dXJl"_s;
}

QString tokenOf(const char *user)
{
    // The user goes in as a JSON string: tokenOf("42") carries the payload
    // {"sub":"42","exp":1900000000}. Two calls with the same user give the same token.
    return jwtFor(quoted("{'sub':'") + user + quoted("','exp':1900000000}"));
}

QStringList typesOf(const QList<JsonMap> &events)
{
    QStringList types;
    for (const JsonMap &event : events)
        types.append(event.value(u"t").toText());
    return types;
}

// One gateway connected to the double, in virtual time.
struct Rig {
    ManualClock clock;
    FakeGateway service;
    TestNetworkInterfaces interfaces;
    // Member initialisers run before the constructor body, so the double is already listening when
    // its url() is read there. A constructor cannot fail a test by itself; the result is kept for
    // the test to verify first.
    bool listening = service.listen();
    // Without jitter the delays are exact. The gateway's random function looks this member up at
    // each call, so a test can replace it after the Rig has been built.
    std::function<quint32(quint32)> jitter = [](quint32) { return 0u; };
    QList<quint32> jitterBounds;
    QList<JsonMap> events;
    QList<bool> onlineChanges;
    // Declared last and so destroyed first: the clock, the double, the interfaces and the lists
    // that its signals append to all outlive the gateway. Keep it below them when adding members.
    std::unique_ptr<SocketGateway> gateway;

    explicit Rig(SocketGatewayConfig config = {})
    {
        // These three settings are overwritten whatever the caller passed; other fields, such as
        // the delays in networkChange, are kept. The lambdas capture this, so a Rig has to stay
        // where it was built.
        config.url = service.url();
        config.networkInterfaces = &interfaces;
        config.random = [this](quint32 bound) {
            jitterBounds.append(bound);
            return jitter(bound);
        };
        gateway = std::make_unique<SocketGateway>(config, clock);
        QObject::connect(gateway.get(), &SocketGateway::events, [this](const JsonMap &event) { events.append(event); });
        QObject::connect(gateway.get(), &SocketGateway::online,
                         [this](bool isOnline) { onlineChanges.append(isOnline); });
    }

    int count(int connection, const QString &op) const { return int(service.framesWithOp(connection, op).size()); }
    bool waitForFrame(int connection, const QString &op, int atLeast = 1)
    {
        return spinUntil([&] { return count(connection, op) >= atLeast; });
    }
    // Counts reports of either value, over the life of the Rig. After a first true,
    // waitForOnline(2) therefore waits for the loss and waitForOnline(3) for the return.
    bool waitForOnline(qsizetype changes)
    {
        return spinUntil([&] { return onlineChanges.size() >= changes; });
    }
    // Connects and waits for the READY that answers identify.
    bool connectOnline(const QString &token = tokenOf("42"))
    {
        // Succeeds only while the list is exactly one true, so it suits the first connection of a
        // Rig. Later ones are awaited with waitForOnline.
        gateway->connect(token);
        return spinUntil([&] { return onlineChanges == QList<bool>{true}; });
    }
    // The double closes the connection; waits for the loss to be seen.
    bool lose(int closeCode = 1001)
    {
        // Needs a new report whose value is false, not a change from true to false. That makes it
        // work for a connection that never came online too, as backOff requires: each lost attempt
        // adds another false.
        const qsizetype before = onlineChanges.size();
        service.closeConnections(closeCode);
        return spinUntil([&] { return onlineChanges.size() > before && !onlineChanges.last(); });
    }
    QList<JsonMap> clientOps(int connection) const
    {
        // Leaves out identify, resume and ping, whose number and place depend on the handshake and
        // the heartbeat, so a test can compare the exact order of what the application sent.
        QList<JsonMap> ops;
        for (const JsonMap &frame : service.frames(connection)) {
            const QString op = frame.value(u"op").toText();
            if (op == u"focus" || op == u"presence" || op == u"typing")
                ops.append(frame);
        }
        return ops;
    }
};

QByteArray encoded(const QList<JsonMap> &frames)
{
    JsonList list;
    for (const JsonMap &frame : frames)
        list.append(frame);
    return encodeJson(list);
}

} // namespace

class SocketGatewayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void identifiesThenResumes()
    {
        Rig rig;
        QVERIFY(rig.listening);
        const QString token = tokenOf("42");
        rig.gateway->connect(token);
        QVERIFY(rig.waitForFrame(0, u"identify"_s));
        QCOMPARE(QUrlQuery(rig.service.requestUrl(0)).queryItemValue(u"v"_s), u"1"_s);
        QCOMPARE(rig.service.requestUrl(0).path(), u"/gateway"_s);
        QCOMPARE(encodeJson(rig.service.frames(0).first()),
                 quoted("{'op':'identify','d':{'token':'") + token.toUtf8() +
                     quoted("','device':{'platform':'linux','name':'Plimor · Linux'}}}"));

        QVERIFY(rig.waitForOnline(1));
        rig.service.emitEvent(u"MESSAGE_CREATE"_s, JsonMap{{u"id"_s, u"9"_s}});
        // Waiting for both READY and the message fixes the last sequence number seen before the
        // connection is lost. The double numbers them 1 and 2, hence the 'seq':2 expected in the
        // resume below.
        QVERIFY(spinUntil([&] { return rig.events.size() == 2; }));
        QCOMPARE(typesOf(rig.events), QStringList({u"READY"_s, u"MESSAGE_CREATE"_s}));

        QVERIFY(rig.lose(1001));
        // The first back-off is 250 ms and the jitter is 0, so this advance makes the retry due at
        // once.
        rig.clock.advance(250ms);
        QVERIFY(rig.waitForFrame(1, u"resume"_s));
        QCOMPARE(encodeJson(rig.service.frames(1).first()),
                 quoted("{'op':'resume','d':{'token':'") + token.toUtf8() +
                     quoted("','device':{'platform':'linux','name':'Plimor · Linux'},'seq':2,"
                            "'session_id':'gateway-session-1'}}"));
        QVERIFY(rig.waitForOnline(3));
        QCOMPARE(rig.onlineChanges, QList<bool>({true, false, true}));
        // "resumed" is a control frame: it proves the session but is not published.
        QCOMPARE(rig.events.size(), 2);
    }

    void heartbeatInterval_data()
    {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<int>("period");

        // The accepted range is 100 to 30000 ms: 50 is raised to 100 and 60000 lowered to 30000. A
        // missing or non-numeric interval falls back to 30000, and a fraction is cut off, so 250.7
        // gives 250.
        QTest::newRow("as given") << QByteArray("2500") << 2500;
        QTest::newRow("too short") << QByteArray("50") << 100;
        QTest::newRow("too long") << QByteArray("60000") << 30000;
        QTest::newRow("missing") << QByteArray() << 30000;
        QTest::newRow("not a number") << quoted("'fast'") << 30000;
        QTest::newRow("fractional") << QByteArray("250.7") << 250;
    }

    void heartbeatInterval()
    {
        QFETCH(QByteArray, interval);
        QFETCH(int, period);
        Rig rig;
        QVERIFY(rig.listening);
        // An empty row stands for a null interval in the hello frame. The other rows are parsed as
        // JSON, which lets a string reach the client where a number is expected.
        rig.service.setHelloInterval(interval.isEmpty() ? Json() : decodeJson(interval));
        QVERIFY(rig.connectOnline());
        // The ping that answers hello goes out at once, before READY.
        QVERIFY(rig.waitForFrame(0, u"ping"_s));
        QCOMPARE(encodeJson(rig.service.framesWithOp(0, u"ping"_s).first()), quoted("{'op':'ping','d':{'seq':null}}"));

        // Checks both sides of the limit. For 2500, there is still one ping at 2499 ms and a
        // second at 2500 ms. The first ping carried a null sequence number because it went out
        // before READY; the second carries READY's 1.
        rig.clock.advance(Milliseconds(period - 1));
        settle();
        QCOMPARE(rig.count(0, u"ping"_s), 1);
        rig.clock.advance(1ms);
        QVERIFY(rig.waitForFrame(0, u"ping"_s, 2));
        QCOMPARE(encodeJson(rig.service.framesWithOp(0, u"ping"_s).last()), quoted("{'op':'ping','d':{'seq':1}}"));
        // Gives the double's pong time to arrive before the clock jumps again. With a period of
        // 30000 ms, the jump would otherwise run past the 10000 ms that the watchdog allows an
        // unanswered ping.
        settle(20);
        rig.clock.advance(Milliseconds(period));
        QVERIFY(rig.waitForFrame(0, u"ping"_s, 3));
        QCOMPARE(rig.onlineChanges, QList<bool>{true});
    }

    void silenceAfterPingReconnects()
    {
        Rig rig;
        QVERIFY(rig.listening);
        rig.service.setHelloInterval(1000);
        rig.service.setAnswersPings(false);
        QVERIFY(rig.connectOnline());

        // READY came after the ping that answered hello and counted as a sign of life, so the
        // watchdog under test starts with this second ping, at 1000 ms. It is due at 11000 ms: the
        // next advance stops at 10999, and one more millisecond reports the loss.
        rig.clock.advance(1000ms);
        QVERIFY(rig.waitForFrame(0, u"ping"_s, 2));
        // Ticks go on pinging, but the watchdog counts from the first
        // unanswered ping.
        rig.clock.advance(9999ms);
        settle();
        QCOMPARE(rig.onlineChanges, QList<bool>{true});
        QVERIFY(rig.service.isOpen(0));
        rig.clock.advance(1ms);
        QVERIFY(rig.waitForOnline(2));
        QCOMPARE(rig.onlineChanges, QList<bool>({true, false}));
        QVERIFY(spinUntil([&] { return !rig.service.isOpen(0); }));

        // The back-off runs from the moment the watchdog fired: 249 ms bring no new connection,
        // the 250th does. The client then resumes, since it had a session before the silence.
        rig.clock.advance(249ms);
        settle();
        QCOMPARE(rig.service.connectionCount(), 1);
        rig.clock.advance(1ms);
        QVERIFY(rig.waitForFrame(1, u"resume"_s));
    }

    void signsOfLife_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("keepsAlive");

        // What counts is a text message that parses as JSON, whatever it says: a repeated event
        // and a bare array both keep the connection alive. The binary row carries the same bytes
        // as the pong row, so only the kind of message differs.
        QTest::newRow("pong") << quoted("{'op':'pong'}") << false << true;
        QTest::newRow("event seen before") << quoted("{'t':'MESSAGE_CREATE','s':1,'d':{}}") << false << true;
        QTest::newRow("JSON that is not an object") << QByteArray("[1,2]") << false << true;
        QTest::newRow("malformed JSON") << QByteArray("{'op'") << false << false;
        QTest::newRow("binary message") << quoted("{'op':'pong'}") << true << false;
    }

    void signsOfLife()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(bool, keepsAlive);
        Rig rig;
        QVERIFY(rig.listening);
        rig.service.setHelloInterval(1000);
        rig.service.setAnswersPings(false);
        QVERIFY(rig.connectOnline());
        rig.clock.advance(1000ms);
        QVERIFY(rig.waitForFrame(0, u"ping"_s, 2));

        // The message must arrive between the ping at 1000 ms and the next one at 2000 ms, so it
        // is sent and settled before the clock moves. A kept connection then survives 11000 ms and
        // is lost at 12000, ten seconds after the second of these pings.
        if (binary)
            rig.service.sendBinary(message);
        else
            rig.service.sendText(QString::fromUtf8(message));
        settle();
        // The watchdog of the ping one second in would fire now; a sign of
        // life moved it to the next ping's.
        rig.clock.advance(10000ms);
        settle();
        QCOMPARE(rig.onlineChanges.size(), keepsAlive ? 1 : 2);
        if (keepsAlive) {
            // The watchdog still runs: the next ping goes unanswered too.
            rig.clock.advance(1000ms);
            QVERIFY(rig.waitForOnline(2));
        }
        // Just READY was published. The repeated event with sequence number 1 kept the connection
        // alive but was still dropped as already seen.
        QCOMPARE(rig.events.size(), 1);
    }

    void backOff_data()
    {
        QTest::addColumn<bool>("largestJitter");
        QTest::newRow("no jitter") << false;
        QTest::newRow("largest jitter") << true;
    }

    void backOff()
    {
        QFETCH(bool, largestJitter);
        Rig rig;
        QVERIFY(rig.listening);
        if (largestJitter)
            rig.jitter = [](quint32 bound) { return bound - 1; };
        // With neither hello nor an answer to identify, no attempt proves its session. The
        // back-off therefore keeps growing from loss to loss, and the client identifies each time,
        // having no gateway session to resume.
        rig.service.setSendsHello(false);
        rig.service.setAnswersSession(false);
        rig.gateway->connect(tokenOf("42"));
        QVERIFY(rig.waitForFrame(0, u"identify"_s));

        // The delay doubles from 250 ms and stops at 1000. The bound passed to the random function
        // is a third of the delay, rounded down: 250 gives 83, 500 gives 166 and 1000 gives 333.
        const QList<int> delays{250, 500, 1000, 1000, 1000, 1000};
        const QList<quint32> bounds{83, 166, 333, 333, 333, 333};
        for (int loss = 0; loss < delays.size(); ++loss) {
            QVERIFY(rig.lose());
            // The jitter is added to the delay and stays below its bound. With the largest jitter
            // the first wait is 250 + 82 = 332 ms, so nothing may happen at 331; without jitter
            // the limit is 250.
            const int wait = delays[loss] + (largestJitter ? int(bounds[loss]) - 1 : 0);
            rig.clock.advance(Milliseconds(wait - 1));
            settle();
            QCOMPARE(rig.service.connectionCount(), loss + 1);
            rig.clock.advance(1ms);
            QVERIFY(rig.waitForFrame(loss + 1, u"identify"_s));
        }
        QCOMPARE(rig.jitterBounds, bounds);
        QVERIFY(!rig.onlineChanges.contains(true));

        // Being online again starts the back-off over.
        rig.service.sendFrame(JsonMap{{u"op"_s, u"pong"_s}});
        QVERIFY(rig.waitForOnline(delays.size() + 1));
        QVERIFY(rig.lose());
        // Back to the first step: 250 ms, plus 82 with the largest jitter. Had the back-off not
        // started over, the wait would be at least 1000 ms and this advance would bring no
        // connection.
        rig.clock.advance(Milliseconds(largestJitter ? 250 + 82 : 250));
        QVERIFY(rig.waitForFrame(delays.size() + 1, u"identify"_s));
        QCOMPARE(rig.jitterBounds.last(), 83u);
    }

    void closeCodes_data()
    {
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<bool>("revoked");

        // Of the codes tried, 4003 alone ends the session. The 4004 row shows that the
        // neighbouring application code is handled as an ordinary loss, like the standard codes.
        QTest::newRow("revoked") << 4003 << true;
        QTest::newRow("normal") << 1000 << false;
        QTest::newRow("going away") << 1001 << false;
        QTest::newRow("server error") << 1011 << false;
        QTest::newRow("other application code") << 4004 << false;
    }

    void closeCodes()
    {
        QFETCH(int, closeCode);
        QFETCH(bool, revoked);
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        QVERIFY(rig.lose(closeCode));
        settle();
        QCOMPARE(rig.onlineChanges, QList<bool>({true, false}));

        if (revoked) {
            QCOMPARE(typesOf(rig.events), QStringList({u"READY"_s, u"SESSION_REVOKED"_s}));
            QCOMPARE(encodeJson(rig.events.last()), quoted("{'t':'SESSION_REVOKED','d':{'close_code':4003}}"));
            QVERIFY(rig.gateway->isStopped());
            QCOMPARE(rig.clock.pendingTimers(), 0);
            // Three things that would otherwise bring a waiting gateway back are tried in turn: an
            // explicit request, a changed network and a long stretch of time. After a revocation
            // none may open a connection or emit anything more.
            rig.gateway->reconnectNow();
            rig.interfaces.change(u"wlan0=10.0.0.5"_s);
            rig.clock.advance(60s);
            settle();
            QCOMPARE(rig.service.connectionCount(), 1);
            QCOMPARE(rig.events.size(), 2);
            QCOMPARE(rig.onlineChanges.size(), 2);
        } else {
            QCOMPARE(typesOf(rig.events), QStringList{u"READY"_s});
            rig.clock.advance(250ms);
            QVERIFY(rig.waitForFrame(1, u"resume"_s));
            QCOMPARE(rig.service.frames(1).first().value(u"d").toMap().value(u"seq"), Json(1));
            QVERIFY(rig.waitForOnline(3));
        }
    }

    void refusedTokenRevokes()
    {
        Rig rig;
        QVERIFY(rig.listening);
        rig.service.setTokenCheck([](const QString &token) { return token == u"web:7"; });
        rig.gateway->connect(u"web:8"_s);
        QVERIFY(rig.waitForOnline(1));
        settle();
        // The refused attempt reports offline once, although the gateway had not been online, and
        // publishes the revocation as an event. Settling first makes sure that no retry or second
        // report follows.
        QCOMPARE(rig.onlineChanges, QList<bool>{false});
        QCOMPARE(typesOf(rig.events), QStringList{u"SESSION_REVOKED"_s});

        // A new connect starts again.
        rig.gateway->connect(u"web:7"_s);
        QVERIFY(rig.waitForOnline(2));
        QCOMPARE(rig.onlineChanges, QList<bool>({false, true}));
        QCOMPARE(rig.service.connectionCount(), 2);
    }

    void operationsWhileOffline()
    {
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        const JsonMap presence{{u"status"_s, u"online"_s},
                               {u"activity"_s, JsonMap{{u"type"_s, u"playing"_s}, {u"name"_s, u"Chess"_s}}}};
        rig.gateway->send(u"presence"_s, presence);
        rig.gateway->send(u"typing"_s, JsonMap{{u"channel_id"_s, u"5"_s}});
        QVERIFY(rig.waitForFrame(0, u"typing"_s));

        // From here the three kinds of operation part ways. Focus is queued and a newer one
        // replaces the older, so only false goes out; presence is remembered and sent again on the
        // new connection; typing for channel 6 is dropped, being of no use later.
        QVERIFY(rig.lose());
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        rig.gateway->send(u"typing"_s, JsonMap{{u"channel_id"_s, u"6"_s}});
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, false}});
        rig.clock.advance(250ms);
        QVERIFY(rig.waitForFrame(1, u"focus"_s));
        settle();

        // The latest focus, queued first, then the presence sent before the
        // loss, which goes again.
        QCOMPARE(encoded(rig.clientOps(1)),
                 quoted("[{'op':'focus','d':{'active':false}},"
                        "{'op':'presence','d':{'status':'online','activity':{'type':'playing','name':'Chess'}}}]"));
        // Online again, typing goes out.
        rig.gateway->send(u"typing"_s, JsonMap{{u"channel_id"_s, u"7"_s}});
        QVERIFY(rig.waitForFrame(1, u"typing"_s));
        // Connection 0 saw the typing for channel 5 and nothing of what was sent after the loss,
        // so the offline operations did not slip out over the old socket.
        QCOMPARE(rig.count(0, u"typing"_s), 1);
        QCOMPARE(rig.count(0, u"focus"_s), 0);
    }

    // The state answers `online(true)` with the window's focus as it is now;
    // that must reach the service after the copy queued while offline.
    void focusSentOnComingOnlineIsTheLastWord()
    {
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        // The handler sends from inside the signal, in the same call that reports the gateway
        // online. Connection 1 must show the queued true first and then this false, as two
        // separate frames and in that order.
        QObject::connect(rig.gateway.get(), &SocketGateway::online, [&rig](bool isOnline) {
            if (isOnline)
                rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, false}});
        });
        QVERIFY(rig.lose());
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        rig.clock.advance(250ms);
        QVERIFY(rig.waitForFrame(1, u"focus"_s, 2));
        QCOMPARE(encoded(rig.clientOps(1)),
                 quoted("[{'op':'focus','d':{'active':true}},{'op':'focus','d':{'active':false}}]"));
    }

    void hugeNumbersStopAtTheEdge()
    {
        Rig rig;
        QVERIFY(rig.listening);
        // 1e20 does not fit a 64-bit integer, whose largest value is about 9.2e18, so the limits
        // have to be applied before the number is converted.
        rig.service.setHelloInterval(1e20);
        QVERIFY(rig.connectOnline());
        const int pings = rig.count(0, u"ping"_s);
        rig.clock.advance(29s);
        settle();
        // Clamped to the longest interval, not wrapped to the shortest.
        QCOMPARE(rig.count(0, u"ping"_s), pings);
        rig.service.emitEvent(u"A"_s, JsonMap());
        QVERIFY(spinUntil([&] { return rig.events.size() >= 2; }));
        // 1e19 is also past the 64-bit range. Event A had number 2; if B's number wrapped to a
        // negative one, it would count as already seen and B would not be published.
        rig.service.sendFrame(decodeJson(R"({"t":"B","s":1e19,"d":{}})").toMap());
        QVERIFY(spinUntil([&] { return rig.events.size() >= 3; }));
        QCOMPARE(rig.events.last().value(u"t").toText(), u"B"_s);
    }

    void tokenOfAnotherUser_data()
    {
        QTest::addColumn<QString>("renewedToken");
        QTest::addColumn<bool>("sameUser");

        // The suffix lands in the token's last part and leaves the payload alone, so the token
        // differs as a string while its subject is still 42.
        QTest::newRow("renewed token, same user") << tokenOf("42") + u"renewed"_s << true;
        QTest::newRow("another user") << tokenOf("77") << false;
    }

    void tokenOfAnotherUser()
    {
        QFETCH(QString, renewedToken);
        QFETCH(bool, sameUser);
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline(tokenOf("42")));
        rig.service.emitEvent(u"MESSAGE_CREATE"_s);
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        QVERIFY(rig.waitForFrame(0, u"focus"_s));
        QVERIFY(spinUntil([&] { return rig.events.size() == 2; }));

        // Connects over a live connection, without a disconnect first. The subject of the new
        // token decides what survives: for the same user the gateway session, its sequence number
        // and the remembered focus; for another user none of them, so nothing of the first user
        // reaches the second one's connection.
        rig.gateway->connect(renewedToken);
        QVERIFY(spinUntil([&] { return rig.service.frames(1).size() > 0; }));
        const JsonMap first = rig.service.frames(1).first();
        if (sameUser) {
            QCOMPARE(first.value(u"op").toText(), u"resume"_s);
            const JsonMap data = first.value(u"d").toMap();
            QCOMPARE(data.value(u"token").toText(), renewedToken);
            QCOMPARE(data.value(u"seq"), Json(2));
            QCOMPARE(data.value(u"session_id").toText(), u"gateway-session-1"_s);
        } else {
            QCOMPARE(first.value(u"op").toText(), u"identify"_s);
            QVERIFY(!first.value(u"d").toMap().contains(u"seq"));
            QVERIFY(!first.value(u"d").toMap().contains(u"session_id"));
        }
        // Replacing the connection emits nothing until the new one proves itself.
        QVERIFY(spinUntil([&] { return rig.onlineChanges.size() == 2; }));
        // Two true reports with no false between them: listeners see the new connection prove
        // itself but are not told of a loss while the old one is being replaced.
        QCOMPARE(rig.onlineChanges, QList<bool>({true, true}));
        settle();
        QCOMPARE(rig.count(1, u"focus"_s), sameUser ? 1 : 0);
        QVERIFY(!rig.service.isOpen(0));
    }

    void subject_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("known");

        // Text after the web: prefix is taken as it stands, dots included. Otherwise the subject
        // comes from the token's middle part, where a number is turned into text so that 42 and
        // "42" name the same user. Whatever cannot be read gives no value, not an empty subject.
        QTest::newRow("web session") << u"web:abc.def"_s << u"abc.def"_s << true;
        QTest::newRow("text subject") << tokenOf("42") << u"42"_s << true;
        QTest::newRow("number subject") << jwtFor(quoted("{'sub':42}")) << u"42"_s << true;
        QTest::newRow("no subject") << jwtFor(quoted("{'exp':1}")) << QString() << false;
        QTest::newRow("null subject") << jwtFor(quoted("{'sub':null}")) << QString() << false;
        QTest::newRow("payload not an object") << jwtFor("[1]") << QString() << false;
        QTest::newRow("payload not JSON") << jwtFor("sub=42") << QString() << false;
        QTest::newRow("payload not base64url") << u"head.%%%.sig"_s << QString() << false;
        QTest::newRow("one part") << u"opaque-token"_s << QString() << false;
        QTest::newRow("empty") << QString() << QString() << false;
    }

    void subject()
    {
        QFETCH(QString, token);
        QFETCH(QString, subject);
        QFETCH(bool, known);
        const std::optional<QString> found = SocketGateway::_subject(token);
        QCOMPARE(found.has_value(), known);
        if (known)
            QCOMPARE(*found, subject);
    }

    void proofOfSession_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("proves");

        // Hello and control frames the client does not know leave it offline. A pong, a resumed or
        // an event shows that the service has accepted the session, and brings the single online
        // report.
        QTest::newRow("hello alone") << QByteArray() << false;
        QTest::newRow("pong") << quoted("{'op':'pong'}") << true;
        QTest::newRow("resumed") << quoted("{'op':'resumed','s':3,'d':{'session_id':'r'}}") << true;
        QTest::newRow("event") << quoted("{'t':'PRESENCE_UPDATE','s':4,'d':{}}") << true;
        QTest::newRow("unknown control frame") << quoted("{'op':'welcome'}") << false;
    }

    void proofOfSession()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, proves);
        Rig rig;
        QVERIFY(rig.listening);
        rig.service.setAnswersSession(false);
        rig.service.setAnswersPings(false);
        rig.gateway->connect(tokenOf("42"));
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        // This ping answers hello, so once it has arrived the handshake is done, and what happens
        // next is due to the row's frame alone.
        QVERIFY(rig.waitForFrame(0, u"ping"_s));
        if (!frame.isEmpty())
            rig.service.sendText(QString::fromUtf8(frame));
        settle();
        QCOMPARE(rig.onlineChanges, proves ? QList<bool>{true} : QList<bool>{});
        QCOMPARE(rig.gateway->isConnected(), proves);
        // The focus queued while connecting goes out with the proof.
        QCOMPARE(rig.count(0, u"focus"_s), proves ? 1 : 0);

        // Once per online period.
        rig.service.sendFrame(JsonMap{{u"op"_s, u"pong"_s}});
        rig.service.sendFrame(JsonMap{{u"t"_s, u"TYPING_START"_s}, {u"d"_s, JsonMap()}});
        QVERIFY(spinUntil([&] { return typesOf(rig.events).endsWith(u"TYPING_START"_s); }));
        QCOMPARE(rig.onlineChanges, QList<bool>{true});
    }

    void sequenceNumbers()
    {
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        QVERIFY(rig.waitForFrame(0, u"ping"_s));
        const auto push = [&](const char *frame) { rig.service.sendText(QString::fromUtf8(quoted(frame))); };
        // A raises the last number seen from READY's 1 to 5. B (5) and C (3) are not above it and
        // are dropped; D has no number, so it is published and changes nothing. The new READY sets
        // the mark back to 2, which lets E (3) through. The resumed frame's 1 does not lower it: F
        // (3) is dropped and G (4) published.
        push("{'t':'A','s':5,'d':{}}");
        push("{'t':'B','s':5,'d':{}}");
        push("{'t':'C','s':3,'d':{}}");
        push("{'t':'D','d':{}}");
        push("{'t':'READY','s':2,'d':{'gateway_session_id':'second'}}");
        push("{'t':'E','s':3,'d':{}}");
        push("{'op':'resumed','s':1,'d':{}}");
        push("{'t':'F','s':3,'d':{}}");
        push("{'t':'G','s':4,'d':{}}");
        QVERIFY(spinUntil([&] { return rig.events.size() == 6; }));
        settle();
        QCOMPARE(typesOf(rig.events), QStringList({u"READY"_s, u"A"_s, u"D"_s, u"READY"_s, u"E"_s, u"G"_s}));

        QVERIFY(rig.lose());
        rig.clock.advance(250ms);
        QVERIFY(rig.waitForFrame(1, u"resume"_s));
        const JsonMap resume = rig.service.frames(1).first().value(u"d").toMap();
        // The resume names the highest number of the second session, 4, and not the 5 reached in
        // the first; its session id comes from the later READY as well.
        QCOMPARE(resume.value(u"seq"), Json(4));
        QCOMPARE(resume.value(u"session_id").toText(), u"second"_s);
    }

    void networkChange_data()
    {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<int>("attemptAfter");

        // The last column counts from the first poll, one second after the loss. A changed address
        // is noticed at the next poll, 1000 ms on, or at once if reported. In the other rows the
        // back-off of 5 s decides, of which 4000 ms are left; an empty or failed listing is not
        // taken for a new network.
        QTest::newRow("new address, next poll") << u"wlan0=10.0.0.5"_s << false << false << 1000;
        QTest::newRow("new address, reported") << u"wlan0=10.0.0.5"_s << false << true << 0;
        QTest::newRow("same addresses") << u"eth0=192.168.1.20"_s << false << true << 4000;
        QTest::newRow("no addresses") << QString() << false << false << 4000;
        QTest::newRow("listing fails") << QString() << true << false << 4000;
    }

    void networkChange()
    {
        QFETCH(QString, addresses);
        QFETCH(bool, listingFails);
        QFETCH(bool, reported);
        QFETCH(int, attemptAfter);
        SocketGatewayConfig config;
        // Equal base and maximum delays of 5 s leave room for several one-second polls before the
        // back-off ends, so an early attempt can be put down to the network change.
        config.baseDelay = 5s;
        config.maxDelay = 5s;
        Rig rig(config);
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        // Online, the network is not watched.
        rig.interfaces.change(u"wlan0=10.0.0.9"_s);
        rig.interfaces.setSignature(u"eth0=192.168.1.20"_s);
        rig.clock.advance(5s);
        settle();
        // Neither the report nor the five seconds made the gateway list the interfaces. The
        // signature set above becomes the baseline at the first poll after the loss.
        QCOMPARE(rig.interfaces.lookups(), 0);
        QCOMPARE(rig.service.connectionCount(), 1);

        QVERIFY(rig.lose());
        // The first poll only records where the machine stands.
        rig.clock.advance(1000ms);
        QCOMPARE(rig.interfaces.lookups(), 1);
        // No value stands for a listing that failed, and an empty string for one that found no
        // addresses; the double passes on either.
        const std::optional<QString> next = listingFails ? std::nullopt : std::optional<QString>(addresses);
        if (reported)
            rig.interfaces.change(next);
        else
            rig.interfaces.setSignature(next);
        if (attemptAfter > 0) {
            rig.clock.advance(Milliseconds(attemptAfter - 1));
            settle();
            QCOMPARE(rig.service.connectionCount(), 1);
            rig.clock.advance(1ms);
        }
        QVERIFY(rig.waitForFrame(1, u"resume"_s));
        QVERIFY(rig.waitForOnline(3));

        // Online again, the polling stops.
        const int lookups = rig.interfaces.lookups();
        rig.clock.advance(5s);
        QCOMPARE(rig.interfaces.lookups(), lookups);
    }

    void reconnectNow()
    {
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        // On a live connection the request has no effect: the same socket stays open and nothing
        // is reported. It matters while a retry is waiting, as the second half checks.
        rig.gateway->reconnectNow();
        settle();
        QCOMPARE(rig.service.connectionCount(), 1);
        QCOMPARE(rig.onlineChanges, QList<bool>{true});

        QVERIFY(rig.lose());
        rig.gateway->reconnectNow();
        QVERIFY(rig.waitForFrame(1, u"resume"_s));
        QVERIFY(rig.waitForOnline(3));
        // The back-off that was waiting is gone.
        rig.clock.advance(2s);
        settle();
        QCOMPARE(rig.service.connectionCount(), 2);
    }

    void tokenProviderIsAskedEachAttempt()
    {
        Rig rig;
        QVERIFY(rig.listening);
        // One answer per expected attempt: the first time no token is available, the second time
        // there is one. takeFirst uses them up, so the list allows for exactly the two requests
        // counted below.
        QList<std::optional<QString>> answers{std::nullopt, u"web:7"_s};
        int asked = 0;
        rig.gateway->setTokenProvider([&]() -> QCoro::Task<std::optional<QString>> {
            ++asked;
            co_return answers.takeFirst();
        });
        rig.gateway->connect(u"web:stale"_s);
        QVERIFY(rig.waitForOnline(1));
        QCOMPARE(asked, 1);
        QCOMPARE(rig.onlineChanges, QList<bool>{false});
        settle();
        // Without a token the attempt ends before a socket is opened, yet it is reported as
        // offline and retried after the usual 250 ms. The retry identifies with the provider's
        // web:7, not with the token given to connect.
        QCOMPARE(rig.service.connectionCount(), 0);

        rig.clock.advance(250ms);
        QVERIFY(rig.waitForFrame(0, u"identify"_s));
        QCOMPARE(asked, 2);
        QCOMPARE(rig.service.frames(0).first().value(u"d").toMap().value(u"token").toText(), u"web:7"_s);
    }

    void socketNeverReady()
    {
        ManualClock clock;
        TestNetworkInterfaces interfaces;
        // Accepts the TCP connection but does not answer the WebSocket handshake, so the client's
        // socket neither opens nor fails by itself. Only the gateway's own limit of ten seconds
        // can end the attempt.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SocketGatewayConfig config;
        config.url = QUrl(u"ws://127.0.0.1:%1/gateway"_s.arg(silent.serverPort()));
        config.networkInterfaces = &interfaces;
        config.random = [](quint32) { return 0u; };
        SocketGateway gateway(config, clock);
        QList<bool> onlineChanges;
        QObject::connect(&gateway, &SocketGateway::online, [&](bool isOnline) { onlineChanges.append(isOnline); });

        gateway.connect(u"web:7"_s);
        QVERIFY(spinUntil([&] { return silent.hasPendingConnections(); }));
        clock.advance(9999ms);
        settle();
        QVERIFY(onlineChanges.isEmpty());
        clock.advance(1ms);
        // Compared without waiting, since the report is made within the call to advance, when the
        // timer runs out. The refused attempt below depends on the real socket and therefore needs
        // spinUntil.
        QCOMPARE(onlineChanges, QList<bool>{false});

        // The next attempt meets a closed port and fails at once.
        silent.close();
        while (QTcpSocket *pending = silent.nextPendingConnection())
            delete pending;
        clock.advance(250ms);
        QVERIFY(spinUntil([&] { return onlineChanges.size() == 2; }));
        QCOMPARE(onlineChanges, QList<bool>({false, false}));
    }

    void disconnectStopsEverything()
    {
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.connectOnline());
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, true}});
        QVERIFY(rig.waitForFrame(0, u"focus"_s));
        // Emitted just before the disconnect, so it may still be under way. The list of types
        // further down holds READY alone: an event that arrives once disconnecting has begun is
        // not published.
        rig.service.emitEvent(u"MESSAGE_CREATE"_s);
        plimor::test::await(rig.gateway->disconnect());
        QVERIFY(rig.gateway->isStopped());
        QVERIFY(spinUntil([&] { return !rig.service.isOpen(0); }));
        QCOMPARE(rig.service.clientCloseCode(0).value_or(-1), 1000);

        // A stopped gateway does not keep this focus for later, and disconnecting forgets the one
        // sent before. The check on connection 1 for zero focus frames covers both.
        rig.gateway->send(u"focus"_s, JsonMap{{u"active"_s, false}});
        rig.gateway->reconnectNow();
        rig.clock.advance(60s);
        settle();
        QCOMPARE(typesOf(rig.events), QStringList{u"READY"_s});
        // A disconnect that was asked for is not a loss: no false is reported, unlike when the
        // service closes the connection.
        QCOMPARE(rig.onlineChanges, QList<bool>{true});
        QCOMPARE(rig.service.connectionCount(), 1);
        QCOMPARE(rig.clock.pendingTimers(), 0);

        // A later connect starts a new gateway session with nothing replayed.
        rig.gateway->connect(tokenOf("42"));
        // The user is the same as before, yet the gateway identifies: disconnect drops the gateway
        // session, whereas a mere loss of the connection keeps it for a resume.
        QVERIFY(rig.waitForOnline(2));
        QVERIFY(rig.waitForFrame(1, u"identify"_s));
        settle();
        QCOMPARE(rig.count(1, u"focus"_s), 0);

        // Closed for good: a connect is ignored.
        plimor::test::await(rig.gateway->close());
        QVERIFY(spinUntil([&] { return !rig.service.isOpen(1); }));
        rig.gateway->connect(tokenOf("42"));
        settle();
        QCOMPARE(rig.service.connectionCount(), 2);
        QCOMPARE(rig.onlineChanges, QList<bool>({true, true}));
    }

    void defaults()
    {
        SocketGateway gateway;
        QCOMPARE(gateway.url(), QUrl(build::gatewayUrl()));
        QCOMPARE(gateway.url().path(), u"/gateway"_s);
        QVERIFY(gateway.isStopped());
        QCOMPARE(encodeJson(SocketGateway::gatewayDevice()), quoted("{'platform':'linux','name':'Plimor · Linux'}"));
        // Asks the machine the test runs on. Just the presence of a value is checked, because its
        // addresses are unknown here and an empty signature is a valid answer.
        QVERIFY(SystemNetworkInterfaces().signature().has_value());
    }

    void interfaceSignature_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("signature");

        // Each entry is written as name=address, and the entries are sorted and joined with
        // commas. The order in which the system lists its interfaces thus cannot pass for a change
        // of network.
        QTest::newRow("sorted") << QStringList({u"wlan0"_s, u"eth0"_s, u"eth0"_s})
                                << QStringList({u"10.0.0.5"_s, u"192.168.1.20"_s, u"2001:db8::1"_s})
                                << u"eth0=192.168.1.20,eth0=2001:db8::1,wlan0=10.0.0.5"_s;
        QTest::newRow("loopback and link-local left out")
            << QStringList({u"lo"_s, u"lo"_s, u"eth0"_s, u"eth0"_s, u"eth0"_s})
            << QStringList({u"127.0.0.1"_s, u"::1"_s, u"fe80::1"_s, u"169.254.3.4"_s, u"192.168.1.20"_s})
            << u"eth0=192.168.1.20"_s;
        QTest::newRow("nothing left") << QStringList({u"lo"_s}) << QStringList({u"127.0.0.1"_s}) << QString();
    }

    void interfaceSignature()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, addresses);
        QFETCH(QString, signature);
        QList<std::pair<QString, QHostAddress>> entries;
        // The two lists run in parallel, so a name is repeated once for each of its addresses.
        for (qsizetype index = 0; index < names.size(); ++index)
            entries.append({names[index], QHostAddress(addresses[index])});
        // The qualification is needed: inside the class, the plain name finds this test function
        // and hides the free function under test.
        QCOMPARE(plimor::interfaceSignature(entries), signature);
    }
};

PLIMOR_TEST_GUILESS_MAIN(SocketGatewayTest)
#include "tst_socket_gateway.moc"
