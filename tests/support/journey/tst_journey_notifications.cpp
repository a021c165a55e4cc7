// Desktop notifications through the real window: a friend's mention shows on
// the desktop's notification server (the fake one, on the program's session
// bus) with the sender's picture and its buttons; "read" and a typed reply
// reach the service, and a click on the body brings the window up at the
// message; a ring is heard on the journey's speaker and declined from its
// notification, and do not disturb keeps the next one silent; quiet hours,
// a muted server and streamer mode keep what they should off the desktop;
// signing out withdraws everything.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/fake_notifications/fake_notification_server.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_gateway.h"
#include "support/fake_service/fake_message_notifications.h"
#include "support/journey/journey.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMainWindow>
#include <QScrollArea>
#include <QSet>
#include <QStandardPaths>
#include <QTimeEdit>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// The launcher entry's count as the program last sent it on the session bus.
class LauncherCount : public QObject {
    Q_OBJECT

public:
    std::optional<qint64> count;
    int updates = 0;

public Q_SLOTS:
    void update(const QString &, const QVariantMap &properties)
    {
        count = properties.value(u"count"_s).toLongLong();
        ++updates;
    }
};

class NotificationJourneys : public QObject {
    Q_OBJECT

private:
    Journey _journey;
    FakeNotificationServer _server;
    LauncherCount _launcher;

    const FakeSeededAccount &account() const { return _journey.seed().account; }
    QString ownGuild() const { return account().guildIds.constFirst(); }
    QString friendsGuild() const { return account().guildIds.constLast(); }
    QString general() const { return account().channelIds.value(ownGuild()).constFirst(); }
    QString clips() const { return account().channelIds.value(ownGuild()).at(1); }
    QString friendName() { return string(_journey.service().records().user(account().friendId)[u"display_name"]); }
    QString mentionOf(const QString &text) const { return u"<@"_s + account().userId + u"> "_s + text; }

    // The friend writes in a channel, as the service would have it from his
    // own client.
    JsonMap friendWrites(const QString &channelId, const QString &content)
    {
        FakeRecords &records = _journey.service().records();
        JsonMap message = records.addMessage(channelId, account().friendId, content);
        _journey.service().publishToChannel(u"MESSAGE_CREATE"_s, message.copy(), channelId);
        publishMessageNotifications(_journey.service(), channelId, message, JsonMap());
        return message;
    }

    // The notify event whose summary begins so, among those after `after`,
    // waited for.
    std::optional<QJsonObject> shown(const QString &summaryStart, qsizetype after,
                                     int timeoutMs = Journey::defaultTimeoutMs)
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
            Journey::scaled(timeoutMs));
        return found;
    }

    // Whether any notify event after `after` carries this body.
    bool bodyShown(const QString &body, qsizetype after) const
    {
        const QList<QJsonObject> all = _server.events(u"notify"_s);
        for (qsizetype index = after; index < all.size(); ++index)
            if (all[index][u"body"_s].toString() == body)
                return true;
        return false;
    }

    // The friend mentions the user once more and the notification shows:
    // what a suppressed one before it is measured against, since the
    // service sends the two in order.
    bool aLaterMentionShows(const QString &channelId)
    {
        const qsizetype before = _server.events(u"notify"_s).size();
        const QString text = mentionOf(u"and now?"_s);
        friendWrites(channelId, text);
        const std::optional<QJsonObject> notify = shown(friendName(), before);
        return notify && (*notify)[u"body"_s].toString() == text;
    }

    void send(const QJsonObject &order)
    {
        const qsizetype before = _server.events(u"done"_s).size();
        _server.command(order);
        QVERIFY(QTest::qWaitFor([&] { return _server.events(u"done"_s).size() > before; }, Journey::scaled(5000)));
    }

    static QString key(const QJsonObject &notify, const QString &label)
    {
        const QJsonArray actions = notify[u"actions"_s].toArray();
        for (qsizetype index = 0; index + 1 < actions.size(); index += 2)
            if (actions[index + 1].toString() == label)
                return actions[index].toString();
        return {};
    }

    // The labels of a notification's buttons; the body's own action has
    // none.
    static QStringList buttons(const QJsonObject &notify)
    {
        QStringList labels;
        const QJsonArray actions = notify[u"actions"_s].toArray();
        for (qsizetype index = 0; index + 1 < actions.size(); index += 2)
            if (!actions[index + 1].toString().isEmpty())
                labels.append(actions[index + 1].toString());
        return labels;
    }

    // The program's sounds on the journey's speaker, waited for until there
    // are `count` of them.
    bool soundsBecome(int count, int timeoutMs = Journey::defaultTimeoutMs)
    {
        std::optional<int> playing;
        if (QTest::qWaitFor([&] { return (playing = _journey.soundsPlaying()) == count; }, Journey::scaled(timeoutMs)))
            return true;
        qWarning().noquote() << u"The speaker plays %1 of the program's sounds, not %2"_s
                                    .arg(playing ? QString::number(*playing) : u"none (no answer)"_s)
                                    .arg(count);
        return false;
    }

    // A control by its view key, scrolled into sight as a person would
    // before pressing it.
    QWidget *control(const QString &key)
    {
        QWidget *found = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    found = nullptr;
                    // In the window, or in a menu of its own over it.
                    for (QWidget *window : QApplication::topLevelWidgets())
                        for (QWidget *widget : window->findChildren<QWidget *>(key))
                            if (widget->isVisible())
                                found = widget;
                    return found != nullptr;
                },
                Journey::scaled(Journey::defaultTimeoutMs))) {
            qWarning().noquote() << key << u"is not shown:"_s << _journey.describe();
            return nullptr;
        }
        for (QWidget *up = found->parentWidget(); up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(found, 40, 40);
                QCoreApplication::processEvents();
            }
        return found;
    }

    // A control by its view key, pressed; one that was still moving, or that
    // a change of the settings took away under the pointer, is looked for
    // once more.
    bool pressControl(const QString &key)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QWidget *found = control(key);
            if (found && _journey.click(found))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    bool settingsShown()
    {
        for (QWidget *page : _journey.window().findChildren<QWidget *>(u"SettingsPage"_s))
            if (page->isVisible())
                return true;
        return false;
    }

    bool openSettings(const QString &section)
    {
        if (!_journey.focusTheProgram() || !_journey.click(u"User settings"_s))
            return false;
        if (!QTest::qWaitFor([&] { return settingsShown(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        // The page fades in after the route changes: pressControl waits for
        // the row to stand still.
        return pressControl(u"settings-section-"_s + section);
    }

    bool closeSettings()
    {
        return _journey.press(Qt::Key_Escape) &&
               QTest::qWaitFor([&] { return !settingsShown(); }, Journey::scaled(Journey::defaultTimeoutMs));
    }

    // The user's own status, chosen from the footer's profile card: "online",
    // or a status held until they change it.
    bool chooseStatus(const QString &status)
    {
        if (!_journey.focusTheProgram())
            return false;
        // The card and its menus slide in: a row is pressed once it stands
        // still.
        if (!pressControl(u"footer-identity"_s) || !pressControl(u"own-profile-status"_s) ||
            !pressControl(u"status-"_s + status))
            return false;
        if (status != u"online" && !pressControl(u"status-"_s + status + u"-0"_s))
            return false;
        return QTest::qWaitFor([&] { return string(_journey.state().settings().settings()[u"status"]) == status; },
                               Journey::scaled(Journey::defaultTimeoutMs));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Journey::missing().isEmpty())
            QSKIP(qPrintable(Journey::missing()));
        QVERIFY(_server.start({u"--capabilities"_s, u"actions,body,inline-reply"_s}));
        // The program's session bus is the fake's, before anything connects.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _server.ready()[u"address"_s].toString().toUtf8());
        QVERIFY(_server.bus().connect(QString(), QString(), u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s,
                                      &_launcher, SLOT(update(QString, QVariantMap))));
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
        // The notifications come over the realtime connection.
        FakeGateway &gateway = _journey.service().gateway();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int connection = 0; connection < gateway.connectionCount(); ++connection)
                    if (gateway.isOpen(connection) && gateway.userOf(connection) == account().userId &&
                        !gateway.sessionOf(connection).isEmpty())
                        return true;
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
    }

    // A friend mentions the user while the window is in the background.
    void aMentionShowsWithItsButtons()
    {
        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        const JsonMap message = friendWrites(general(), mentionOf(u"are you coming?"_s));
        const std::optional<QJsonObject> notify = shown(friendName() + u" • #general (Ana's Corner)"_s, before);
        QVERIFY(notify);
        QCOMPARE((*notify)[u"body"_s].toString(), mentionOf(u"are you coming?"_s));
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
            Journey::scaled(Journey::defaultTimeoutMs)));

        const qsizetype messages = _journey.service().records().messages.value(channelId).size();
        send({{u"cmd"_s, u"reply"_s}, {u"id"_s, id}, {u"text"_s, u"on my way"_s}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<JsonMap> held = _journey.service().records().messages.value(channelId);
                return held.size() > messages && string(held.constLast()[u"content"]) == u"on my way";
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
    }

    // A click on a mention's body brings the window to the front, with the
    // keyboard, at the message's channel.
    void aClickOnTheBodyOpensTheMessage()
    {
        QVERIFY(_journey.focusAnotherProgram());
        QVERIFY(!_journey.window().isActiveWindow());
        const qsizetype before = _server.events(u"notify"_s).size();
        friendWrites(clips(), mentionOf(u"look at this one"_s));
        const std::optional<QJsonObject> notify = shown(friendName() + u" • #clips"_s, before);
        QVERIFY(notify);
        const int id = (*notify)[u"id"_s].toInt();
        // As a desktop does: the token for raising the window, then the click.
        send({{u"cmd"_s, u"token"_s}, {u"id"_s, id}, {u"token"_s, u"journey-activation"_s}});
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, id}, {u"key"_s, u"default"_s}});
        QVERIFY(QTest::qWaitForWindowActive(&_journey.window(), Journey::defaultTimeoutMs));
        QVERIFY(_journey.waitForText(u"look at this one"_s));
        const std::optional<Channel> open = _journey.state().navigation().channel();
        QVERIFY(open);
        QCOMPARE(open->id(), clips());
        _journey.picture(u"notifications-opened-message"_s);
    }

    // Bruno rings: the ring sounds on the speaker and the notification
    // answers or declines; declined, the ring stops and the notification
    // goes.
    void aRingIsHeardAndDeclinedFromItsNotification()
    {
        QVERIFY(soundsBecome(0));
        const qsizetype before = _server.events(u"notify"_s).size();
        const JsonMap rung = ringFakeCall(_journey.service(), account().friendId, account().userId);
        const std::optional<QJsonObject> notify = shown(QString(), before);
        QVERIFY(notify);
        QCOMPARE((*notify)[u"hints"_s].toObject()[u"urgency"_s].toInt(), 2);
        QCOMPARE((*notify)[u"expire_timeout"_s].toInt(), 0);
        QVERIFY(!key(*notify, u"Answer"_s).isEmpty());
        const QString decline = key(*notify, u"Decline"_s);
        QVERIFY(!decline.isEmpty());
        // One stream, looping, for as long as it rings.
        QVERIFY(soundsBecome(1));
        QTest::qWait(1500);
        QCOMPARE(_journey.soundsPlaying(), std::optional<int>(1));

        const qsizetype closed = _server.events(u"close"_s).size();
        send({{u"cmd"_s, u"invoke"_s}, {u"id"_s, (*notify)[u"id"_s].toInt()}, {u"key"_s, decline}});
        const QString callId = string(rung[u"id"]);
        QVERIFY(QTest::qWaitFor(
            [&] { return !_journey.service().requestsTo("POST", u"/calls/%1/decline"_s.arg(callId)).isEmpty(); },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<QJsonObject> all = _server.events(u"close"_s);
                for (qsizetype index = closed; index < all.size(); ++index)
                    if (all[index][u"id"_s] == (*notify)[u"id"_s])
                        return true;
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(soundsBecome(0));
        QVERIFY(_journey.waitUntilGone(u"Decline"_s));
    }

    // With the status "do not disturb" a ring neither sounds nor shows on
    // the desktop; the window still shows it, and it is declined there.
    void doNotDisturbKeepsARingSilent()
    {
        QVERIFY(chooseStatus(u"dnd"_s));
        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        const JsonMap rung = ringFakeCall(_journey.service(), account().friendId, account().userId);
        QVERIFY(_journey.find(u"Decline"_s));
        // Long enough for a ring to have started and its notification to
        // have gone out.
        QTest::qWait(2000);
        QCOMPARE(_journey.soundsPlaying(), std::optional<int>(0));
        QCOMPARE(_server.events(u"notify"_s).size(), before);

        QVERIFY(_journey.focusTheProgram());
        QVERIFY(_journey.click(u"Decline"_s));
        QVERIFY(_journey.waitUntilGone(u"Decline"_s));
        const QString callId = string(rung[u"id"]);
        QVERIFY(QTest::qWaitFor(
            [&] { return !_journey.service().requestsTo("POST", u"/calls/%1/decline"_s.arg(callId)).isEmpty(); },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(chooseStatus(u"online"_s));
    }

    // Quiet hours from 08:00 to 08:00 cover the whole day: a mention stays
    // off the desktop until they are turned off again.
    void quietHoursSilenceAMention()
    {
        QVERIFY(openSettings(u"notifications"_s));
        QVERIFY(pressControl(u"quiet-hours"_s));
        QVERIFY(pressControl(u"quiet-start"_s));
        auto *edit = qobject_cast<QTimeEdit *>(control(u"time-picker-time"_s));
        QVERIFY(edit);
        QVERIFY(_journey.click(edit));
        QVERIFY(_journey.press(Qt::Key_Home));
        // The hours go down one by one, as a person holds the arrow key.
        for (int step = 0; step < 24 && edit->time().hour() != 8; ++step)
            QVERIFY(_journey.press(Qt::Key_Down));
        QCOMPARE(edit->time(), QTime(8, 0));
        QVERIFY(_journey.click(u"Confirm"_s));
        const QString userId = account().userId;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const JsonMap quiet = object(_journey.service().records().settingsOf(userId)[u"quiet_hours"]);
                return quiet[u"enabled"].isTrue() && string(quiet[u"start"]) == string(quiet[u"end"]);
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(closeSettings());

        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        // Measured once quiet hours are off again, against a later mention
        // that shows: held back and sent then would be as wrong as shown now.
        friendWrites(general(), mentionOf(u"in the quiet"_s));

        QVERIFY(openSettings(u"notifications"_s));
        QVERIFY(pressControl(u"quiet-hours"_s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !object(_journey.service().records().settingsOf(userId)[u"quiet_hours"])[u"enabled"].isTrue();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(closeSettings());
        QVERIFY(_journey.focusAnotherProgram());
        QVERIFY(aLaterMentionShows(general()));
        QVERIFY(!bodyShown(mentionOf(u"in the quiet"_s), before));
    }

    // A server muted from its menu in the rail sends nothing to the desktop.
    void aMutedServerStaysQuiet()
    {
        QVERIFY(_journey.focusTheProgram());
        QVERIFY(_journey.rightClick(u"Bruno's Workshop"_s));
        QVERIFY(_journey.click(u"Mute"_s));
        QVERIFY(pressControl(u"notification-mute"_s));
        QVERIFY(_journey.click(u"Until I turn it back on"_s));
        QVERIFY(_journey.click(u"Save"_s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return _journey.service()
                    .records()
                    .notificationSettings.value(account().userId)
                    .value(friendsGuild())[u"muted_forever"]
                    .isTrue();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        const QString workshop = account().channelIds.value(friendsGuild()).constFirst();
        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        friendWrites(workshop, mentionOf(u"in the workshop"_s));
        QVERIFY(aLaterMentionShows(general()));
        QVERIFY(!bodyShown(mentionOf(u"in the workshop"_s), before));
    }

    // In streamer mode a notification says only that something came: no
    // sender, no text, no picture and no buttons.
    void streamerModeHidesWhatCame()
    {
        QVERIFY(openSettings(u"streamer"_s));
        QVERIFY(pressControl(u"settings-switch-streamer_mode"_s));
        const QString userId = account().userId;
        QVERIFY(
            QTest::qWaitFor([&] { return _journey.service().records().settingsOf(userId)[u"streamer_mode"].isTrue(); },
                            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(closeSettings());

        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        friendWrites(general(), mentionOf(u"a secret plan"_s));
        const std::optional<QJsonObject> notify = shown(u"Plimor"_s, before);
        QVERIFY(notify);
        QCOMPARE((*notify)[u"summary"_s].toString(), u"Plimor"_s);
        QCOMPARE((*notify)[u"body"_s].toString(), u"You have a new notification"_s);
        QVERIFY(!(*notify)[u"hints"_s].toObject().contains(u"image-path"_s));
        QCOMPARE(buttons(*notify), QStringList());

        QVERIFY(openSettings(u"streamer"_s));
        QVERIFY(pressControl(u"settings-switch-streamer_mode"_s));
        QVERIFY(
            QTest::qWaitFor([&] { return !_journey.service().records().settingsOf(userId)[u"streamer_mode"].isTrue(); },
                            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(closeSettings());
    }

    // Signing out withdraws every notification still shown, removes the
    // pictures, clears the launcher's count and shows nothing more.
    void signingOutWithdrawsEverything()
    {
        QVERIFY(_journey.focusAnotherProgram());
        const qsizetype before = _server.events(u"notify"_s).size();
        friendWrites(general(), mentionOf(u"one more"_s));
        QVERIFY(shown(friendName(), before));
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/notification-images"_s;
        QVERIFY(QDir(folder).exists());

        QVERIFY(_journey.focusTheProgram());
        QVERIFY(_journey.click(u"User settings"_s));
        QVERIFY(_journey.scrollTo(u"Sign out"_s));
        const int updates = _launcher.updates;
        QVERIFY(_journey.click(u"Sign out"_s));
        QVERIFY(_journey.waitForText(u"Sign in"_s));
        // Every notification shown in the run, closed.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QSet<int> open;
                for (const QJsonObject &notify : _server.events(u"notify"_s))
                    open.insert(notify[u"id"_s].toInt());
                for (const QJsonObject &close : _server.events(u"close"_s))
                    open.remove(close[u"id"_s].toInt());
                return open.isEmpty();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(QTest::qWaitFor([&] { return !QDir(folder).exists(); }, Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(
            QTest::qWaitFor([&] { return _launcher.updates > updates; }, Journey::scaled(Journey::defaultTimeoutMs)));
        QCOMPARE(_launcher.count, std::optional<qint64>(0));

        // The friend writes on; nothing reaches this desktop.
        const qsizetype after = _server.events(u"notify"_s).size();
        friendWrites(general(), mentionOf(u"are you there?"_s));
        QTest::qWait(2000);
        QCOMPARE(_server.events(u"notify"_s).size(), after);
    }
};

PLIMOR_JOURNEY_MAIN(NotificationJourneys)
#include "tst_journey_notifications.moc"
