// The REST double and its gateway agree on sessions: a token the service
// issued opens the gateway, and one it no longer honours is revoked there.

#include "data/gateway/socket_gateway.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {} // namespace

class FakeServiceGatewayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionTokensOpenTheGatewayAndStaleOnesAreRevoked_data()
    {
        QTest::addColumn<bool>("issued");
        QTest::newRow("issued token") << true;
        QTest::newRow("expired token") << false;
    }

    // One body serves both rows: the token comes from the same kind of sign-in, and the
    // expireAccessTokens call, made before the gateway connects, is what separates them. The
    // gateway takes its URL from the service's own gateway and shares its ManualClock, so both
    // sides go by the same time.
    void sessionTokensOpenTheGatewayAndStaleOnesAreRevoked()
    {
        QFETCH(bool, issued);
        ManualClock clock;
        FakeService service(clock);
        QVERIFY(service.start());
        const FakeSession session = service.signIn(u"42"_s);
        if (!issued)
            service.expireAccessTokens();

        TestNetworkInterfaces interfaces;
        SocketGatewayConfig config;
        config.url = service.gateway().url();
        config.networkInterfaces = &interfaces;
        SocketGateway gateway(config, clock);
        QList<QString> types;
        QList<bool> online;
        QObject::connect(&gateway, &SocketGateway::events,
                         [&](const JsonMap &event) { types.append(event.value(u"t").toText()); });
        QObject::connect(&gateway, &SocketGateway::online, [&](bool value) { online.append(value); });
        gateway.connect(session.access);

        if (issued) {
            // Equality with a one-element list means that no offline report came before the true
            // one. READY must then be the first event published; value(0) gives an empty string,
            // not an out-of-range access, if there was none.
            QVERIFY(spinUntil([&] { return online == QList<bool>{true}; }));
            QCOMPARE(types.value(0), u"READY"_s);
        } else {
            QVERIFY(spinUntil([&] { return types.contains(u"SESSION_REVOKED"_s); }));
            // The check forbids true and leaves room for a false report, since a refused token may
            // still be reported as offline. isStopped then shows that the gateway gave up and is
            // not waiting to retry.
            QVERIFY(!online.contains(true));
            QVERIFY(gateway.isStopped());
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceGatewayTest)
#include "tst_fake_service_gateway.moc"
