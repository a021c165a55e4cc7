// Desktop notifications through the real window: a friend's mention shows on
// the desktop's notification server (the fake one, on the program's session
// bus) with the sender's picture and its buttons; "read" and a typed reply
// reach the service; a ring is declined from its notification; signing out
// withdraws everything.
#include "core/json/readers.h"
#include "support/fake_notifications/fake_notification_server.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_gateway.h"
#include "support/fake_service/fake_message_notifications.h"
#include "support/journey/journey.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class NotificationJourneys : public QObject {
    Q_OBJECT

private:
    Journey _journey;
    FakeNotificationServer _server;

    // The friend writes in the user's first server, as the service would
    // have it from his own client.
    JsonMap friendWrites(const QString &content)
    {
        const FakeSeededAccount &account = _journey.seed().account;
        const QString channelId = account.channelIds.value(account.guildIds.constFirst()).constFirst();
        FakeRecords &records = _journey.service().records();
        JsonMap message = records.addMessage(channelId, account.friendId, content);
        _journey.service().publishToChannel(u"MESSAGE_CREATE"_s, message.copy(), channelId);
        publishMessageNotifications(_journey.service(), channelId, message, JsonMap());
        return message;
    }

    // The notify event for a summary, waited for.
    std::optional<QJsonObject> shown(const QString &summaryStart, qsizetype after)
    {
        std::optional<QJsonObject> found;
        (void)QTest::qWaitFor(
            [&] {
                const QList<QJsonObject> all = _server.events(u"notify"_s);
                for (qsizetype index = after; index < all.size(); ++index)
                    if (all[index][u"summary"_s].toString().startsWith(summaryStart))
                        found = all[index];
                return found.has_value();
            },
            Journey::defaultTimeoutMs);
        return found;
    }

    void send(const QJsonObject &order)
    {
        const qsizetype before = _server.events(u"done"_s).size();
        _server.command(order);
        QVERIFY(QTest::qWaitFor([&] { return _server.events(u"done"_s).size() > before; }, 5000));
    }

    static QString key(const QJsonObject &notify, const QString &label)
    {
        const QJsonArray actions = notify[u"actions"_s].toArray();
        for (qsizetype index = 0; index + 1 < actions.size(); index += 2)
            if (actions[index + 1].toString() == label)
                return actions[index].toString();
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Journey::missing().isEmpty())
            QSKIP(qPrintable(Journey::missing()));
        QVERIFY(_server.start({u"--capabilities"_s, u"actions,body,inline-reply"_s}));
        // The program's session bus is the fake's, before anything connects.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _server.ready()[u"address"_s].toString().toUtf8());
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
        // The notifications come over the realtime connection.
        FakeGateway &gateway = _journey.service().gateway();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int connection = 0; connection < gateway.connectionCount(); ++connection)
                    if (gateway.isOpen(connection) && gateway.userOf(connection) == _journey.seed().account.userId &&
                        !gateway.sessionOf(connection).isEmpty())
                        return true;
                return false;
            },
            Journey::defaultTimeoutMs));
    }

    // A friend mentions the user while the window is in the background.
    void aMentionShowsWithItsButtons()
    {
        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        const FakeSeededAccount &account = _journey.seed().account;
        const QString friendName = string(_journey.service().records().user(account.friendId)[u"display_name"]);
        const JsonMap message = friendWrites(u"<@"_s + account.userId + u"> are you coming?"_s);
        const std::optional<QJsonObject> notify = shown(friendName + u" • #"_s, before);
        QVERIFY(notify);
        QVERIFY((*notify)[u"summary"_s].toString().contains(u" ("_s));
        QCOMPARE((*notify)[u"body"_s].toString(), u"<@"_s + account.userId + u"> are you coming?"_s);
        const QString picture = QUrl((*notify)[u"hints"_s].toObject()[u"image-path"_s].toString()).toLocalFile();
        QVERIFY(QFile::exists(picture));
        QVERIFY(picture.contains(u"/notification-images/"_s));
        QVERIFY(!key(*notify, u"Reply"_s).isEmpty());
        QVERIFY(!key(*notify, u"Mark as read"_s).isEmpty());

        const QString channelId = string(message[u"channel_id"]);
        const QString messageId = string(message[u"id"]);
        const int id = (*notify)[u"id"_s].toInt();
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, id}, {u"key"_s, key(*notify, u"Mark as read"_s)}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !_journey.service()
                            .requestsTo("POST", u"/channels/%1/messages/%2/ack"_s.arg(channelId, messageId))
                            .isEmpty();
            },
            Journey::defaultTimeoutMs));

        const qsizetype messages = _journey.service().records().messages.value(channelId).size();
        send({{u"cmd"_s, u"reply"_s}, {u"id"_s, id}, {u"text"_s, u"on my way"_s}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<JsonMap> held = _journey.service().records().messages.value(channelId);
                return held.size() > messages && string(held.constLast()[u"content"]) == u"on my way";
            },
            Journey::defaultTimeoutMs));
    }

    // Bruno rings: the ring sounds and the notification answers or declines.
    void aRingDeclinedFromItsNotification()
    {
        const qsizetype before = _server.events(u"notify"_s).size();
        const FakeSeededAccount &account = _journey.seed().account;
        const JsonMap rung = ringFakeCall(_journey.service(), account.friendId, account.userId);
        const std::optional<QJsonObject> notify = shown(QString(), before);
        QVERIFY(notify);
        QCOMPARE((*notify)[u"hints"_s].toObject()[u"urgency"_s].toInt(), 2);
        QVERIFY(!key(*notify, u"Answer"_s).isEmpty());
        const QString decline = key(*notify, u"Decline"_s);
        QVERIFY(!decline.isEmpty());
        const qsizetype closed = _server.events(u"close"_s).size();
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, (*notify)[u"id"_s].toInt()}, {u"key"_s, decline}});
        const QString callId = string(rung[u"id"]);
        QVERIFY(QTest::qWaitFor(
            [&] { return !_journey.service().requestsTo("POST", u"/calls/%1/decline"_s.arg(callId)).isEmpty(); },
            Journey::defaultTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return _server.events(u"close"_s).size() > closed; }, Journey::defaultTimeoutMs));
    }

    // Signing out withdraws every notification and removes the pictures.
    void signingOutWithdrawsEverything()
    {
        QVERIFY(_journey.focusTheProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        friendWrites(u"<@"_s + _journey.seed().account.userId + u"> one more"_s);
        QVERIFY(shown(QString(), before));
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/notification-images"_s;
        QVERIFY(QDir(folder).exists());
        const qsizetype closed = _server.events(u"close"_s).size();
        QVERIFY(_journey.click(u"User settings"_s));
        QEXPECT_FAIL("",
                     "The settings open as an empty panel: MainShell shows a ShellSlot stand-in (\"SettingsPage\") "
                     "in the settings' place, so no screen offers \"Sign out\" yet",
                     Abort);
        QVERIFY(_journey.click(u"Sign out"_s));
        QVERIFY(QTest::qWaitFor([&] { return _server.events(u"close"_s).size() > closed; }, Journey::defaultTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return !QDir(folder).exists(); }, Journey::defaultTimeoutMs));
    }
};

PLIMOR_JOURNEY_MAIN(NotificationJourneys)
#include "tst_journey_notifications.moc"
