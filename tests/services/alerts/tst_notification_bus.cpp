/*
 * Runs the desktop notification client against a fake notification server and checks both
 * directions of the traffic. Each test starts its own server, builds a client on that server's bus
 * and waits for init() before showing anything, so no state passes between tests. What the client
 * sends is read back from the server's recorded events, and user actions are simulated by commands
 * to the server. Waits poll for an expected event count, while a fixed pause is used where nothing
 * more should arrive.
 */
#include "services/alerts/freedesktop_notifications.h"
#include "support/async_test.h"
#include "support/fake_notifications/fake_notification_server.h"
#include "support/test_main/test_main.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The tests share this notification and change only the fields they need. Its body holds markup
// characters on purpose, so that escaping shows up in the result.
LocalNotification mention()
{
    LocalNotification shown;
    shown.id = 7;
    shown.title = u"Ana • #general (Guild)"_s;
    shown.body = u"<b>bold</b> & more"_s;
    shown.payload = u"plimor-json:open"_s;
    // The first action takes typed text and the second is a plain button, so both ways of mapping
    // an action to the server are covered.
    shown.actions = {{u"plimor-json:reply"_s, u"Reply"_s, true, u"Message"_s},
                     {u"plimor-json:read"_s, u"Mark as read"_s}};
    return shown;
}

} // namespace

class NotificationBusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with capabilitiesDecide() by the _data suffix and runs that test once per
    // row. The column names and types must match its QFETCH lines.
    void capabilitiesDecide_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("inlineReply");
        QTest::newRow("all") << u"actions,body,inline-reply"_s << true << true;
        QTest::newRow("no typed reply") << u"actions,body"_s << true << false;
        QTest::newRow("no buttons") << u"body"_s << false << false;
    }

    void capabilitiesDecide()
    {
        QFETCH(QString, capabilities);
        QFETCH(bool, actions);
        QFETCH(bool, inlineReply);
        FakeNotificationServer server;
        QVERIFY(server.start({u"--capabilities"_s, capabilities}));
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QVERIFY(await(notifications.init()));
        QCOMPARE(notifications.offersActions(), actions);
        QCOMPARE(notifications.offersInlineReply(), inlineReply);
        QCOMPARE(notifications.owner(), server.ready()[u"owner"_s].toString());
    }

    void notifyCarriesTheHintsAndEscapedBody()
    {
        FakeNotificationServer server;
        QVERIFY(server.start({u"--capabilities"_s, u"actions,body,body-markup,inline-reply"_s}));
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QVERIFY(await(notifications.init()));
        LocalNotification shown = mention();
        shown.imagePath = u"/tmp/picture.png"_s;
        await(notifications.show(shown));
        QVERIFY(server.waitForEvent(u"notify"_s));
        const QJsonObject notify = server.events(u"notify"_s).constFirst();
        QCOMPARE(notify[u"summary"_s].toString(), shown.title);
        // The body is escaped even though the server offers body-markup, so a message containing
        // <b> appears as typed instead of turning bold. The title above goes out unchanged.
        QCOMPARE(notify[u"body"_s].toString(), u"&lt;b&gt;bold&lt;/b&gt; &amp; more"_s);
        // Actions travel as a flat list of key and label pairs. The default one comes first with
        // an empty label, and the typed reply goes out under the key inline-reply instead of its
        // own id. The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(notify[u"actions"_s].toArray(), (QJsonArray{u"default"_s, u""_s, u"inline-reply"_s, u"Reply"_s,
                                                             u"plimor-json:read"_s, u"Mark as read"_s}));
        const QJsonObject hints = notify[u"hints"_s].toObject();
        QCOMPARE(hints[u"desktop-entry"_s].toString(), u"plimor"_s);
        QCOMPARE(hints[u"image-path"_s].toString(), u"file:///tmp/picture.png"_s);
        QCOMPARE(hints[u"suppress-sound"_s].toBool(), true);
        QVERIFY(!hints.contains(u"urgency"_s));
    }

    void onlyTheServerIsHeard()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QList<LocalNotificationResponse> heard;
        notifications.onResponse = [&heard](LocalNotificationResponse response) { heard.append(response); };
        QVERIFY(await(notifications.init()));
        await(notifications.show(mention()));
        QVERIFY(server.waitForEvent(u"notify"_s));
        // Orders to the server use the id it assigned, while responses must carry the local id, 7.
        const int serverId = server.events(u"notify"_s).constFirst()[u"id"_s].toInt();

        const auto send = [&server](QJsonObject order) {
            // The count is taken before the command is sent; taken afterwards, it could already
            // include this order's done event and the wait would time out.
            const qsizetype before = server.events(u"done"_s).size();
            server.command(order);
            QVERIFY(QTest::qWaitFor([&] { return server.events(u"done"_s).size() > before; }));
            // The signal travels the bus after the fake reports it sent.
            QTest::qWait(100);
        };
        // None of these three may reach the callback: a forged action with a valid id and key, a
        // key that was not among the actions shown, and an id the client was never given.
        send({{u"cmd"_s, u"forge"_s}, {u"id"_s, serverId}, {u"key"_s, u"plimor-json:read"_s}});
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, serverId}, {u"key"_s, u"plimor-json:unregistered"_s}});
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, serverId + 1}, {u"key"_s, u"default"_s}});
        QVERIFY(heard.isEmpty());

        // The token has to precede the action, because it is handed over with the response that
        // follows it.
        send({{u"cmd"_s, u"token"_s}, {u"id"_s, serverId}, {u"token"_s, u"focus-me"_s}});
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, serverId}, {u"key"_s, u"plimor-json:read"_s}});
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].id, qint64(7));
        QCOMPARE(heard[0].actionId, u"plimor-json:read"_s);
        QCOMPARE(heard[0].activationToken, u"focus-me"_s);

        // The order names no action, so the client itself must map the reply back to
        // plimor-json:reply. The notification still answers after an earlier action was invoked.
        send({{u"cmd"_s, u"reply"_s}, {u"id"_s, serverId}, {u"text"_s, u"on my way"_s}});
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard[1].actionId, u"plimor-json:reply"_s);
        QCOMPARE(heard[1].input, std::optional<QString>(u"on my way"_s));

        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, serverId}, {u"key"_s, u"default"_s}});
        QCOMPARE(heard.size(), 3);
        // A click on the notification itself arrives as an empty action id, and the payload tells
        // what to open.
        QVERIFY(heard[2].actionId.isEmpty());
        QCOMPARE(heard[2].payload, u"plimor-json:open"_s);
    }

    void withdrawingClosesWhatWasShown()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QVERIFY(await(notifications.init()));
        LocalNotification call = mention();
        call.critical = true;
        await(notifications.show(call));
        LocalNotification other = mention();
        other.id = 8;
        await(notifications.show(other));
        QVERIFY(QTest::qWaitFor([&] { return server.events(u"notify"_s).size() == 2; }));
        const QJsonObject shownCall = server.events(u"notify"_s).constFirst();
        // In the freedesktop protocol urgency 2 means critical and a timeout of 0 means the
        // notification never expires.
        QCOMPARE(shownCall[u"hints"_s].toObject()[u"urgency"_s].toInt(), 2);
        QCOMPARE(shownCall[u"expire_timeout"_s].toInt(), 0);
        await(notifications.cancel(7));
        QVERIFY(QTest::qWaitFor([&] { return server.events(u"close"_s).size() == 1; }));
        // cancel() takes the local id 7, but the close request must name the server's id.
        QCOMPARE(server.events(u"close"_s).constFirst()[u"id"_s].toInt(), shownCall[u"id"_s].toInt());
        await(notifications.cancelAll());
        // Only notification 8 was still open, so cancelAll() adds one close to the earlier one,
        // making 2.
        QVERIFY(QTest::qWaitFor([&] { return server.events(u"close"_s).size() == 2; }));
        // Nothing is left to close twice.
        await(notifications.cancelAll());
        QTest::qWait(100);
        QCOMPARE(server.events(u"close"_s).size(), 2);
    }

    void onlyTheLatestHundredAreKept()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QVERIFY(await(notifications.init()));
        // None of them is ever closed by the server.
        for (qint64 id = 1; id <= 150; ++id) {
            LocalNotification shown = mention();
            shown.id = id;
            await(notifications.show(shown));
        }
        QVERIFY(QTest::qWaitFor([&] { return server.events(u"notify"_s).size() == 150; }));
        await(notifications.cancelAll());
        QVERIFY(QTest::qWaitFor([&] { return server.events(u"close"_s).size() == 100; }));
        QSet<int> shownLast;
        // Skipping the first 50 of 150 events leaves local ids 51 to 150. Sets are compared
        // because the order of closing does not matter here.
        for (const QJsonObject &notify : server.events(u"notify"_s).mid(50))
            shownLast.insert(notify[u"id"_s].toInt());
        QSet<int> closed;
        for (const QJsonObject &close : server.events(u"close"_s))
            closed.insert(close[u"id"_s].toInt());
        QCOMPARE(closed, shownLast);
        // The first ones are forgotten: withdrawing them asks nothing.
        await(notifications.cancel(1));
        QTest::qWait(100);
        QCOMPARE(server.events(u"close"_s).size(), 100);
    }

    // The server runs first and is then stopped, so init() meets a bus that has gone away. It must
    // finish with false instead of leaving await() hanging.
    void initFailsWithoutAServer()
    {
        FakeNotificationServer server;
        QVERIFY(server.start({u"--capabilities"_s, u"body"_s}));
        // The bus and its server are gone.
        server.stop();
        FreedesktopNotifications notifications(server.bus(), u"Plimor"_s, u"plimor"_s);
        QVERIFY(!await(notifications.init()));
    }
};

// The moc include after this is required because the Q_OBJECT class is defined in a source file;
// without it the class's meta-object code would be missing at link time.
PLIMOR_TEST_MAIN(NotificationBusTest)
#include "tst_notification_bus.moc"
