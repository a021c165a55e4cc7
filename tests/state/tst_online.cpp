// The hub's listener of the realtime link's online state: the offline
// banner after five seconds of a lost link, and the reconnect work when the
// link comes back for a signed-in user.

#include "data/gateway/socket_gateway.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class OnlineTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

private Q_SLOTS:
    void init() { QVERIFY(fixture.start(true, true)); }
    void cleanup() { fixture.stop(); }

    // `steps`: "off" and "on" as the link reports them, "+N" as N
    // milliseconds passing.
    void theOfflineBannerAndTheReconnect_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("just short of five seconds") << true << QStringList{u"off"_s, u"+4999"_s} << false << 0;
        QTest::newRow("five seconds offline") << true << QStringList{u"off"_s, u"+5000"_s} << true << 0;
        QTest::newRow("a second loss keeps the first timer")
            << true << QStringList{u"off"_s, u"+3000"_s, u"off"_s, u"+2000"_s} << true << 0;
        QTest::newRow("back before the banner")
            << true << QStringList{u"off"_s, u"+3000"_s, u"on"_s, u"+5000"_s} << false << 1;
        QTest::newRow("back after the banner hides it")
            << true << QStringList{u"off"_s, u"+5000"_s, u"on"_s} << false << 1;
        QTest::newRow("online again without a loss") << true << QStringList{u"on"_s, u"on"_s} << false << 0;
        QTest::newRow("signed out: no banner, no reconnect")
            << false << QStringList{u"off"_s, u"+5000"_s, u"on"_s} << false << 0;
        QTest::newRow("the timer runs again after a return")
            << true << QStringList{u"off"_s, u"+3000"_s, u"on"_s, u"off"_s, u"+4000"_s} << false << 1;
    }
    void theOfflineBannerAndTheReconnect()
    {
        QFETCH(bool, signedIn);
        QFETCH(QStringList, steps);
        QFETCH(bool, banner);
        QFETCH(int, reconnects);
        if (signedIn)
            fixture.signIn(u"1"_s);
        int notifications = 0;
        QObject::connect(fixture.state.get(), &PlimorState::changed, [&notifications] { ++notifications; });
        int reports = 0;
        for (const QString &step : steps) {
            if (step.startsWith(u'+')) {
                fixture.clock->advance(Milliseconds(step.mid(1).toInt()));
                continue;
            }
            ++reports;
            Q_EMIT fixture.gateway->online(step == u"on");
            QCOMPARE(fixture.state->gatewayOnline(), step == u"on");
        }
        QCOMPARE(fixture.state->offlineNotice(), banner);
        QCOMPARE(fixture.voice->reconnects, reconnects);
        // Every report notifies, and so does the banner when it shows.
        QVERIFY(notifications >= reports);
    }
};

PLIMOR_TEST_MAIN(OnlineTest)
#include "tst_online.moc"
