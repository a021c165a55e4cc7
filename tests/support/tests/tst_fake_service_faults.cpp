// Faults of the double: what a client sees of each, whether the route's
// change was applied, that an armed fault is taken once and by its own route
// or connection only, and that a seed repeats its draws.

#include "core/json/readers.h"
#include "data/http/http_errors.h"
#include "support/failure.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How a call ended, as a test compares it.
enum class CallOutcome { Answered, Transport, Refused };

// A realtime client of one session, recording what it saw.
struct NoteListener {
    std::unique_ptr<SocketGateway> gateway;
    QList<JsonMap> events;

    NoteListener(ServiceFixture &fixture, NetworkInterfaces *interfaces, const QString &token)
        : gateway(std::make_unique<SocketGateway>(fixture.gatewayConfig(interfaces), fixture.clock()))
    {
        QObject::connect(gateway.get(), &SocketGateway::events, [this](const JsonMap &event) { events.append(event); });
        gateway->connect(token);
    }

    QStringList contents() const
    {
        QStringList seen;
        for (const JsonMap &event : events) {
            if (event.value(u"t").toText() == u"NOTE")
                seen.append(string(event.value(u"d").toMap()[u"text"]));
        }
        return seen;
    }
    int count(const QString &type) const
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [&](const JsonMap &event) { return event.value(u"t").toText() == type; }));
    }
};

} // namespace

Q_DECLARE_METATYPE(CallOutcome)

class FakeServiceFaultsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    int _applied = 0;

    FakeService &service() { return _fixture.service(); }

    // Advances the clock in steps until `done`, letting the sockets work in
    // between; false when it never holds.
    bool advanceUntil(const std::function<bool()> &done, Milliseconds step = 500ms, int steps = 40)
    {
        for (int index = 0; index < steps; ++index) {
            if (spinUntil(done, 100))
                return true;
            _fixture.clock().advance(step);
        }
        return done();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _applied = 0;
        // A write whose every application is counted, with a body long
        // enough to be cut in the middle.
        service().route(
            "POST", u"/notes/{id}"_s, service().authenticated([this](const FakeRequest &request, const QString &) {
                ++_applied;
                return FakeReply::json(JsonMap{{u"id"_s, request.param(u"id"_s)}, {u"pad"_s, QString(200, u'x')}});
            }));
        _fixture.useSession(service().signIn(u"42"_s));
    }
    void cleanup() { _fixture.stop(); }

    void restFaultAsTheClientSeesIt_data()
    {
        QTest::addColumn<FakeFault>("fault");
        QTest::addColumn<CallOutcome>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("applied");
        // The token still works for the next call.
        QTest::addColumn<bool>("tokenKept");
        // Qt's network access sends a request again, once, when a
        // connection closes before a byte of the reply: it takes it for a
        // stale kept-alive connection.
        QTest::newRow("drop before the reply")
            << FakeFault::DropBeforeReply << CallOutcome::Answered << 200 << true << true;
        QTest::newRow("drop in the middle of the reply")
            << FakeFault::DropMidReply << CallOutcome::Transport << 0 << true << true;
        QTest::newRow("drop after the reply")
            << FakeFault::DropAfterReply << CallOutcome::Answered << 200 << true << true;
        QTest::newRow("stall") << FakeFault::Stall << CallOutcome::Answered << 200 << true << true;
        QTest::newRow("500") << FakeFault::Status500 << CallOutcome::Refused << 500 << false << true;
        QTest::newRow("502") << FakeFault::Status502 << CallOutcome::Refused << 502 << false << true;
        QTest::newRow("503") << FakeFault::Status503 << CallOutcome::Refused << 503 << false << true;
        QTest::newRow("429") << FakeFault::Status429 << CallOutcome::Refused << 429 << false << true;
        QTest::newRow("401 once") << FakeFault::UnauthorizedOnce << CallOutcome::Refused << 401 << false << true;
        QTest::newRow("token expired early") << FakeFault::ExpireToken << CallOutcome::Refused << 401 << false << false;
    }

    void restFaultAsTheClientSeesIt()
    {
        QFETCH(FakeFault, fault);
        QFETCH(CallOutcome, outcome);
        QFETCH(int, status);
        QFETCH(bool, applied);
        QFETCH(bool, tokenKept);
        service().armFault("POST", u"/notes/{id}"_s, fault);
        QCOMPARE(service().armedFaults("POST", u"/notes/{id}"_s), 1);

        const Completion<Json> call = share(_fixture.call(u"POST"_s, u"/notes/7"_s, JsonMap()));
        if (fault == FakeFault::Stall) {
            // Held until the stall time has passed on the clock, and no
            // longer.
            QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
            _fixture.clock().advance(2999ms);
            QVERIFY(!spinUntil([&] { return call.isDone(); }, 200));
            _fixture.clock().advance(1ms);
        }
        QVERIFY(spinUntil([&] { return call.isDone(); }));

        std::optional<ApiError> refused;
        std::optional<TransportError> broken;
        try {
            result(call);
        } catch (const ApiError &error) {
            refused = error;
        } catch (const TransportError &error) {
            broken = error;
        }
        QCOMPARE(bool(refused), outcome == CallOutcome::Refused);
        QCOMPARE(bool(broken), outcome == CallOutcome::Transport);
        if (outcome == CallOutcome::Answered)
            QCOMPARE(string(result(call).toMap()[u"id"]), u"7"_s);
        if (refused)
            QCOMPARE(refused->status, status);
        if (fault == FakeFault::Status429) {
            QCOMPARE(refused->body[u"retry_after"], Json(retryAfterSeconds));
            QCOMPARE(object(refused->body[u"error"])[u"retry_after"], Json(retryAfterSeconds));
            QCOMPARE(service().requests().size(), 1);
        }
        QCOMPARE(_applied, applied ? 1 : 0);
        QCOMPARE(service().faultCounts().value(fault), 1);
        QCOMPARE(service().armedFaults("POST", u"/notes/{id}"_s), 0);

        // Taken once: the next call goes through, unless the token ended.
        const auto next = failureOf<ApiError>(_fixture.call(u"POST"_s, u"/notes/8"_s, JsonMap()));
        QCOMPARE(!next, tokenKept);
        if (next)
            QCOMPARE(next->status, 401);
    }

    void routeFaultTouchesOnlyItsRoute()
    {
        service().route("POST", u"/notes/{id}/copy"_s, [](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"copied"_s, true}});
        });
        service().armFault("POST", u"/notes/{id}"_s, FakeFault::Status503);
        QVERIFY(!failureOf<ApiError>(_fixture.call(u"POST"_s, u"/notes/7/copy"_s, JsonMap())));
        QCOMPARE(failureOf<ApiError>(_fixture.call(u"POST"_s, u"/notes/7"_s, JsonMap()))->status, 503);
    }

    void gatewayFaultAsTheClientSeesIt_data()
    {
        QTest::addColumn<FakeFault>("fault");
        // A new identify answers the resume: the session was refused.
        QTest::addColumn<bool>("freshSession");
        QTest::newRow("drop before a frame") << FakeFault::GatewayDropBeforeFrame << false;
        QTest::newRow("drop in the middle of a frame") << FakeFault::GatewayDropMidFrame << false;
        QTest::newRow("drop after a frame") << FakeFault::GatewayDropAfterFrame << false;
        QTest::newRow("stall") << FakeFault::GatewayStall << false;
        QTest::newRow("resumed late") << FakeFault::DelayResumed << false;
        QTest::newRow("resume refused") << FakeFault::RefuseResume << true;
    }

    // Events published around the fault reach the client exactly once, in
    // order: through the live connection, the replay of a resume, or (after
    // a refusal) not at all through the old session but a new READY.
    void gatewayFaultAsTheClientSeesIt()
    {
        QFETCH(FakeFault, fault);
        QFETCH(bool, freshSession);
        const FakeSession session = service().signIn(u"42"_s);
        NoteListener listener(_fixture, &_interfaces, session.access);
        FakeGateway &gateway = service().gateway();
        QVERIFY(spinUntil([&] { return listener.count(u"READY"_s) == 1; }));
        const auto note = [&](const QString &text) {
            service().publish(u"NOTE"_s, JsonMap{{u"text"_s, text}}, {u"42"_s});
        };
        note(u"one"_s);
        QVERIFY(spinUntil([&] { return listener.contents().size() == 1; }));

        const bool onResume = fault == FakeFault::DelayResumed || fault == FakeFault::RefuseResume;
        if (onResume) {
            // Resume faults are armed on the connection that will carry the
            // resume: the next one.
            gateway.armNextConnection(fault);
            gateway.closeConnections(4000);
            QVERIFY(spinUntil([&] { return gateway.openConnectionCount() == 0; }));
            note(u"two"_s);
        } else {
            gateway.armFault(0, fault);
            note(u"two"_s);
        }
        note(u"three"_s);

        if (fault == FakeFault::GatewayStall) {
            QVERIFY(!spinUntil([&] { return listener.contents().size() > 1; }, 200));
            _fixture.clock().advance(2999ms);
            QVERIFY(!spinUntil([&] { return listener.contents().size() > 1; }, 200));
            QCOMPARE(gateway.connectionCount(), 1);
        }
        QVERIFY(advanceUntil([&] {
            return gateway.faultCounts().value(fault) == 1 && gateway.armedFaults(gateway.connectionCount() - 1) == 0 &&
                   (freshSession ? listener.count(u"READY"_s) == 2 : listener.contents().size() == 3);
        }));
        if (fault == FakeFault::DelayResumed) {
            // Until the delay passed, the connection carried the replay but
            // no "resumed".
            QCOMPARE(gateway.framesWithOp(1, u"resume"_s).size(), 1);
            QVERIFY(advanceUntil([&] {
                const QList<JsonMap> sent = gateway.sentFrames(1);
                return !sent.isEmpty() && sent.last().value(u"op").toText() == u"resumed";
            }));
        }
        if (freshSession) {
            // The refused session said so and closed; the client's next
            // attempt got a session of its own.
            QCOMPARE(gateway.sentFrames(1).last().value(u"op").toText(), u"invalid_session"_s);
            QCOMPARE(gateway.identifyCount(), 2);
            QCOMPARE(listener.contents(), QStringList{u"one"_s});
            note(u"four"_s);
            QVERIFY(spinUntil([&] { return listener.contents().size() == 2; }));
            QCOMPARE(listener.contents(), (QStringList{u"one"_s, u"four"_s}));
        } else {
            QCOMPARE(listener.contents(), (QStringList{u"one"_s, u"two"_s, u"three"_s}));
            QCOMPARE(gateway.identifyCount(), 1);
            QCOMPARE(gateway.resumeCount(), gateway.connectionCount() - 1);
        }
        QVERIFY(advanceUntil([&] { return listener.gateway->isConnected(); }));
    }

    void resumeFaultLeftOnAConnectionIsDropped_data()
    {
        QTest::addColumn<QList<FakeFault>>("armed");
        // Whether the client has a session to resume when it reconnects.
        QTest::addColumn<bool>("resumes");
        QTest::newRow("resumed late, on an identify") << QList<FakeFault>{FakeFault::DelayResumed} << false;
        QTest::newRow("resume refused, on an identify") << QList<FakeFault>{FakeFault::RefuseResume} << false;
        QTest::newRow("resumed late twice, on one resume")
            << QList<FakeFault>{FakeFault::DelayResumed, FakeFault::DelayResumed} << true;
    }

    // No resume can follow an identify or a resume on the same connection:
    // a resume fault left armed there would count as pending for as long as
    // the connection lives, and a schedule that waits for it would stop.
    void resumeFaultLeftOnAConnectionIsDropped()
    {
        QFETCH(QList<FakeFault>, armed);
        QFETCH(bool, resumes);
        FakeGateway &gateway = service().gateway();
        const FakeSession session = service().signIn(u"42"_s);
        if (!resumes) {
            for (FakeFault fault : armed)
                gateway.armNextConnection(fault);
        }
        NoteListener listener(_fixture, &_interfaces, session.access);
        QVERIFY(spinUntil([&] { return listener.count(u"READY"_s) == 1; }));
        if (resumes) {
            for (FakeFault fault : armed)
                gateway.armNextConnection(fault);
            gateway.closeConnections(4000);
            QVERIFY(spinUntil([&] { return gateway.openConnectionCount() == 0; }));
            QVERIFY(advanceUntil([&] { return gateway.resumeCount() == 1; }));
        }
        const int last = gateway.connectionCount() - 1;
        QCOMPARE(gateway.armedFaults(last), 0);
        QCOMPARE(gateway.faultCounts().value(FakeFault::DelayResumed), resumes ? 1 : 0);
        QCOMPARE(gateway.faultCounts().value(FakeFault::RefuseResume), 0);
    }

    void gatewayFaultTouchesOnlyItsConnection()
    {
        const FakeSession first = service().signIn(u"42"_s);
        const FakeSession second = service().signIn(u"43"_s);
        NoteListener hit(_fixture, &_interfaces, first.access);
        QVERIFY(spinUntil([&] { return service().gateway().connectionCount() == 1; }));
        NoteListener spared(_fixture, &_interfaces, second.access);
        QVERIFY(spinUntil([&] { return hit.count(u"READY"_s) == 1 && spared.count(u"READY"_s) == 1; }));
        service().gateway().armFault(0, FakeFault::GatewayDropBeforeFrame);
        service().publish(u"NOTE"_s, JsonMap{{u"text"_s, u"one"_s}}, {u"42"_s, u"43"_s});
        QVERIFY(spinUntil([&] { return spared.contents().size() == 1; }));
        QVERIFY(spinUntil([&] { return !service().gateway().isOpen(0); }));
        QVERIFY(service().gateway().isOpen(1));
    }

    void clearedFaultsAreNotTaken()
    {
        service().armFault("POST", u"/notes/{id}"_s, FakeFault::Status500);
        service().clearFaults();
        QVERIFY(!failureOf<ApiError>(_fixture.call(u"POST"_s, u"/notes/7"_s, JsonMap())));
        QVERIFY(service().faultCounts().isEmpty());
    }

    void aSeedRepeatsItsDraws()
    {
        const auto draws = [](quint64 seed) {
            FakeFaultRandom random(seed);
            QList<quint32> drawn;
            for (int index = 0; index < 50; ++index)
                drawn.append(random.below(1000));
            return drawn;
        };
        QCOMPARE(draws(49), draws(49));
        QVERIFY(draws(49) != draws(50));
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceFaultsTest)
#include "tst_fake_service_faults.moc"
