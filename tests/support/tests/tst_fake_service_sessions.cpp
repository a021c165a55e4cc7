// Sessions of the double: access tokens that expire at their "exp",
// sign-out that ends one session family everywhere, and standing-only
// sessions refused outside their few calls.

#include "core/json/readers.h"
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

// A realtime client of one session, recording what it saw.
struct Listener {
    // The signal handlers capture this Listener's address, so a Listener must stay where it was
    // built; moving it would leave them writing to the old object.
    std::unique_ptr<SocketGateway> gateway;
    QList<JsonMap> events;
    // Each change in order, so a list equal to {true} means that the client came online once and
    // has not dropped since.
    QList<bool> online;

    Listener(ServiceFixture &fixture, NetworkInterfaces *interfaces, const QString &token)
        : gateway(std::make_unique<SocketGateway>(fixture.gatewayConfig(interfaces), fixture.clock()))
    {
        // Both handlers are attached before connect(), so that nothing the gateway emits from then
        // on is missed.
        QObject::connect(gateway.get(), &SocketGateway::events, [this](const JsonMap &event) { events.append(event); });
        QObject::connect(gateway.get(), &SocketGateway::online, [this](bool value) { online.append(value); });
        gateway->connect(token);
    }

    // Looks through everything recorded so far and removes nothing, so an event that arrived
    // before the call counts too.
    bool saw(const QString &type) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const JsonMap &event) { return event.value(u"t").toText() == type; });
    }
};

} // namespace

class FakeServiceSessionsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // Shared by the gateways of every Listener a test creates.
    TestNetworkInterfaces _interfaces;

    FakeService &service() { return _fixture.service(); }

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    void accessTokenEndsAtItsExp_data()
    {
        QTest::addColumn<int>("elapsedSeconds");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("fresh") << 0 << true;
        // This row and the next pin the edge of a 900 second lifetime: at 899 the token still
        // works, at 900 it is already refused, so "exp" itself is outside the valid time.
        QTest::newRow("last second") << 899 << true;
        QTest::newRow("at its exp") << 900 << false;
        QTest::newRow("long past") << 86400 << false;
    }

    void accessTokenEndsAtItsExp()
    {
        QFETCH(int, elapsedSeconds);
        QFETCH(bool, accepted);
        // Signed in before the clock is advanced, so the token's age at the call is exactly
        // elapsedSeconds.
        const FakeSession session = service().signIn(u"42"_s);
        _fixture.useSession(session);
        // Moves the fixture's clock instead of waiting, which lets a row cover a whole day.
        _fixture.clock().advance(std::chrono::seconds(elapsedSeconds));

        const auto error = failureOf<ApiError>(_fixture.call(u"GET"_s, u"/users/@me"_s));
        QCOMPARE(!error, accepted);
        if (error) {
            QCOMPARE(error->status, 401);
            QCOMPARE(error->code, u"unauthorized"_s);
        }

        // The gateway reads the same clock: an expired token is refused with
        // 4003, which the client reports as a revoked session.
        Listener listener(_fixture, &_interfaces, session.access);
        QVERIFY(spinUntil([&] { return listener.saw(accepted ? u"READY"_s : u"SESSION_REVOKED"_s); }));
        // A refused token stops the client for good instead of leaving it to retry; an accepted
        // one leaves it running.
        QCOMPARE(listener.gateway->isStopped(), !accepted);
    }

    void signOutEndsItsFamilyOnly()
    {
        const FakeSession signedOut = service().signIn(u"42"_s);
        // A second sign-in of the same user gets a family of its own, which is what lets it
        // outlive the sign-out of the first.
        const FakeSession other = service().signIn(u"42"_s);
        // A renewal keeps the family: its new tokens end with it.
        _fixture.useSession(signedOut);
        const JsonMap renewed =
            await(_fixture.call(u"POST"_s, u"/auth/refresh"_s, JsonMap{{u"refresh"_s, signedOut.refresh}}))
                .toMap()[u"session"]
                .toMap();
        const QString renewedAccess = string(renewed[u"access"]);
        const QString renewedRefresh = string(renewed[u"refresh"]);
        // Everything below rests on this: the sign-out is made with the renewed tokens, and
        // reaches the original ones only through the shared family.
        QCOMPARE(string(renewed[u"session_family"]), signedOut.family);

        Listener ending(_fixture, &_interfaces, renewedAccess);
        Listener staying(_fixture, &_interfaces, other.access);
        // Both clients must be online before the sign-out, so that the first sees its session end
        // on a live connection and not as a refusal to connect.
        QVERIFY(spinUntil([&] { return ending.online == QList<bool>{true} && staying.online == QList<bool>{true}; }));

        _fixture.useToken(renewedAccess);
        await(_fixture.call(u"POST"_s, u"/auth/logout"_s, JsonMap{{u"refresh"_s, renewedRefresh}}));

        QVERIFY(spinUntil([&] { return ending.saw(u"SESSION_REVOKED"_s); }));
        // The revocation is the last event recorded, and its "d" part carries the close code that
        // ended the connection.
        QCOMPARE(ending.events.last().value(u"d").toMap().value(u"close_code").toInteger(), 4003);
        QVERIFY(ending.gateway->isStopped());
        // The first token was never presented at the sign-out, yet it must be refused just like
        // the renewed one.
        for (const QString &token : {signedOut.access, renewedAccess}) {
            _fixture.useToken(token);
            const auto refused = failureOf<ApiError>(_fixture.call(u"GET"_s, u"/users/@me"_s));
            QVERIFY(refused);
            QCOMPARE(refused->status, 401);
        }
        // The refresh token ends as well, otherwise the signed-out client could renew its way back
        // in. The code is compared because it tells a dead refresh token from other refusals.
        const auto renewal =
            failureOf<ApiError>(_fixture.call(u"POST"_s, u"/auth/refresh"_s, JsonMap{{u"refresh"_s, renewedRefresh}}));
        QVERIFY(renewal);
        QCOMPARE(renewal->code, u"invalid_refresh"_s);

        // The other sign-in of the same user goes on, and still hears of
        // changes.
        _fixture.useSession(other);
        await(_fixture.call(u"PATCH"_s, u"/users/@me/settings"_s, JsonMap{{u"theme"_s, u"light"_s}}));
        // Waiting here also gives the check on the ended client its meaning: absence cannot be
        // waited for, so it is looked at once the event has reached the client that should get it.
        QVERIFY(spinUntil([&] { return staying.saw(u"USER_SETTINGS_UPDATE"_s); }));
        // Still the single true from the start: the sign-out did not make this client drop and
        // reconnect.
        QCOMPARE(staying.online, QList<bool>{true});
        QVERIFY(!ending.saw(u"USER_SETTINGS_UPDATE"_s));
    }

    void standingOnlySessionIsRefusedElsewhere_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("own account") << u"GET"_s << u"/users/@me"_s << false;
        QTest::newRow("guild list") << u"GET"_s << u"/guilds"_s << false;
        QTest::newRow("settings change") << u"PATCH"_s << u"/users/@me/settings"_s << false;
        // The same path is allowed further down with POST, so the pair shows that method and path
        // decide together.
        QTest::newRow("reading appeals") << u"GET"_s << u"/appeals"_s << false;
        QTest::newRow("standing") << u"GET"_s << u"/users/@me/standing"_s << true;
        QTest::newRow("client version") << u"GET"_s << u"/client/version"_s << true;
        QTest::newRow("appeal") << u"POST"_s << u"/appeals"_s << true;
        QTest::newRow("renewal") << u"POST"_s << u"/auth/refresh"_s << true;
        QTest::newRow("sign-out") << u"POST"_s << u"/auth/logout"_s << true;
    }

    void standingOnlySessionIsRefusedElsewhere()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        // The calls of a standing-only session that later work will serve.
        service().seed("GET", u"/users/@me/standing"_s, FakeReply::json(JsonMap{{u"status"_s, u"limited"_s}}));
        // The fixture's service is strict, so an allowed call without a route would get a 501 and
        // fail its row.
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        service().seed("POST", u"/appeals"_s, FakeReply::json(JsonMap(), 201));
        // Seeded although the limited session may not read it, because the full session's repeat
        // of the call must succeed.
        service().seed("GET", u"/appeals"_s, FakeReply::json(JsonList()));
        const FakeSession session = service().signIn(u"42"_s, FakeAccess::StandingOnly);
        // Confirms the limited scope first, so that a row expecting success cannot pass merely
        // because the session was a full one.
        QCOMPARE(string(service().sessionRecord(session)[u"access_scope"]), u"standing_only"_s);
        _fixture.useSession(session);
        // One body serves all the rows that send one: "refresh" for the renewal and the sign-out,
        // "theme" for the settings change. GET rows send an empty Json instead.
        const JsonMap body{{u"refresh"_s, session.refresh}, {u"theme"_s, u"light"_s}};

        const auto error = failureOf<ApiError>(_fixture.call(method, path, method == u"GET" ? Json() : Json(body)));

        QCOMPARE(!error, allowed);
        if (!allowed) {
            QCOMPARE(error->status, 403);
            QCOMPARE(error->code, u"standing_only"_s);
            QCOMPARE(error->message, u"This session only allows account standing and appeals."_s);
            // Refused before the route ran.
            QVERIFY(!service().records().settings.contains(u"42"_s));
            // The same call of a full session goes through.
            _fixture.useSession(service().signIn(u"42"_s));
            // Shows that the 403 came from the session's scope and not from the call itself, since
            // method, path and body are unchanged.
            QVERIFY(!failureOf<ApiError>(_fixture.call(method, path, method == u"GET" ? Json() : Json(body))));
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceSessionsTest)
#include "tst_fake_service_sessions.moc"
