// A server's notifications changed from its menu in the rail, a channel's
// from its information page on a narrow window, the daily break reminder lowered, and a game
// added, shown as a list, shared as what is being played and removed.

#include "core/json/readers.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_gateway.h"
#include "support/journey/journey.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/p_menu_item.h"

#include <QMainWindow>
#include <QScrollArea>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives one signed-in session through the window and checks a change on both sides: in what the
// window shows, and in the records or gateway frames of the fake service behind it. The helpers
// find widgets by object name and wait for them, while the slots mostly click by visible text. All
// slots share one Journey and run in the order they are declared, so a setting or page left by one
// is where the next begins. For that reason the slots that open a menu or the settings close them
// again.
class SettingsActivityJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    const FakeSeededAccount &account() const { return _journey.seed().account; }
    QString userId() const { return account().userId; }
    // The last server of the seed has to be the one the rail calls Bruno's Workshop: its menu is
    // opened by that name, but the stored result is read by this id. The list must not be empty.
    QString friendsGuild() const { return account().guildIds.constLast(); }

    // A control by its view key, once it is shown, scrolled into sight.
    QWidget *control(const QString &key, int timeoutMs = Journey::defaultTimeoutMs)
    {
        QWidget *found = nullptr;
        // What was not found is reported by the caller's check of the result.
        (void)QTest::qWaitFor(
            [&] {
                found = nullptr;
                // The loop does not stop at the first hit, so of several visible widgets with one
                // key the last is taken. Hidden ones are passed over, as a page can exist without
                // being shown.
                for (QWidget *widget : _journey.window().findChildren<QWidget *>(key))
                    if (widget->isVisible())
                        found = widget;
                return found != nullptr;
            },
            timeoutMs);
        // Goes through all ancestors, so that nested scroll areas each bring the control into
        // sight. With nothing found the loop does not run and null is returned.
        for (QWidget *up = found ? found->parentWidget() : nullptr; up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(found, 40, 40);
                // Lets the scrolling take effect before an outer area is measured or the caller
                // clicks.
                QCoreApplication::processEvents();
            }
        return found;
    }

    bool pressControl(const QString &key)
    {
        // The control is looked up anew on each attempt, since a page may replace it between the
        // lookup and the click. After five failures the pauses alone add up to one second, on top
        // of the waits inside control().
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
        // Looks once and does not wait, so it can be polled both ways: openSettings() waits for
        // true, closeSettings() for false.
        for (QWidget *page : _journey.window().findChildren<QWidget *>(u"SettingsPage"_s))
            if (page->isVisible())
                return true;
        return false;
    }

    bool openSettings(const QString &section)
    {
        if (!_journey.click(u"User settings"_s))
            return false;
        if (!QTest::qWaitFor([&] { return settingsShown(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        // The page fades in after the route changes.
        QTest::qWait(600);
        return pressControl(u"settings-section-"_s + section);
    }

    bool closeSettings()
    {
        return _journey.escapeUntil([&] { return !settingsShown(); });
    }

    JsonMap storedFor(const QString &scope)
    {
        // The scope is a server's id or a channel's id. The record is read again on each call, so
        // a poll sees a save as soon as it is stored.
        return _journey.service().records().notificationSettings.value(userId()).value(scope);
    }

    // Answers true at once while the menu is up, but false only after the full three seconds. A
    // wait for the menu to close therefore lasts at least that long after it has gone.
    bool menuShown() { return control(u"notification-preferences-menu"_s, 3000) != nullptr; }

    bool ticked(const QString &key)
    {
        // False also covers an entry that is missing or is not a PMenuItem, so a false result
        // proves something only when the menu is known to be open.
        auto *item = qobject_cast<PMenuItem *>(control(key));
        return item && item->isChecked();
    }

    // The server's own menu in the rail, then its notification settings.
    bool openServerPreferences()
    {
        if (!_journey.rightClick(u"Bruno's Workshop"_s) || !_journey.click(u"Notification settings"_s))
            return false;
        return menuShown();
    }

    bool presenceSent(const QString &game)
    {
        FakeGateway &gateway = _journey.service().gateway();
        // Searches all connections, so the frame counts whichever of them carried it. The name
        // sits at d, activity, name inside the frame.
        for (int connection = 0; connection < gateway.connectionCount(); ++connection)
            for (const JsonMap &frame : gateway.framesWithOp(connection, u"presence"_s))
                if (string(object(object(frame[u"d"])[u"activity"])[u"name"]) == game)
                    return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // When a check fails here, Qt Test runs none of the slots below.
        QVERIFY(_journey.signIn());
    }

    void aServerIsSilencedFromItsMenu()
    {
        // The demo's workshop is muted for eight hours already.
        QVERIFY(!string(storedFor(friendsGuild())[u"muted_until"]).isEmpty());
        QVERIFY(openServerPreferences());
        // The level has to start as "all", or the change to "mentions" would show nothing.
        QVERIFY(ticked(u"notification-level-all"_s));
        QVERIFY(_journey.click(u"Only mentions"_s));
        QVERIFY(pressControl(u"notification-mute"_s));
        QVERIFY(_journey.click(u"1 hour"_s));
        _journey.picture(u"server-preferences"_s);
        QVERIFY(_journey.click(u"Save"_s));
        // The save reaches the record some time after the click, so the level is polled. The mute
        // is read from the same record afterwards.
        QVERIFY(QTest::qWaitFor([&] { return string(storedFor(friendsGuild())[u"level"]) == u"mentions"; },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(QTest::qWaitFor([&] { return !menuShown(); }, Journey::scaled(Journey::defaultTimeoutMs)));
        const QDateTime until = QDateTime::fromString(string(storedFor(friendsGuild())[u"muted_until"]), Qt::ISODate);
        // Empty text would parse to an invalid date, so this is checked before the times are
        // compared.
        QVERIFY(until.isValid());
        // One hour is 3600 seconds and 100 are left for delay. The eight hours from before, 28800
        // seconds, would fail. The service's own clock is used, as the seeded times may not follow
        // the real one.
        QVERIFY(until < _journey.service().records().now().addSecs(3700));

        // Opened again, it shows what was saved.
        QVERIFY(openServerPreferences());
        QVERIFY(ticked(u"notification-level-mentions"_s));
        QVERIFY(!ticked(u"notification-level-all"_s));

        // A refusal keeps the menu, and what was chosen in it, open.
        QVERIFY(_journey.click(u"Nothing"_s));
        // Armed only now because the first save used the same route and had to succeed.
        _journey.service().armFault("PATCH", u"/guilds/{id}/notification-settings"_s, FakeFault::Status500);
        QVERIFY(_journey.click(u"Save"_s));
        QVERIFY(_journey.waitForText(u"Something went wrong. Try again."_s));
        QVERIFY(menuShown());
        QVERIFY(ticked(u"notification-level-none"_s));
        // Still the level of the first save: the refused "none" was not stored.
        QCOMPARE(string(storedFor(friendsGuild())[u"level"]), u"mentions"_s);
        QVERIFY(_journey.click(u"Cancel"_s));
        QVERIFY(QTest::qWaitFor([&] { return !menuShown(); }, Journey::scaled(Journey::defaultTimeoutMs)));
    }

    void aReminderIsLoweredAndNonsenseRefused()
    {
        QVERIFY(openSettings(u"usage"_s));
        // The page starts with 60 and 47, so the "45 minutes" awaited below can only come from the
        // edit.
        QVERIFY(_journey.waitForText(u"60 minutes"_s));
        QVERIFY(_journey.waitForText(u"47 minutes"_s));
        QVERIFY(pressControl(u"usage-reminder-edit"_s));
        QVERIFY(_journey.find(u"Daily limit (minutes)"_s));
        // Selects the present value so that the typed digits replace it instead of being added to
        // it.
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(u"45"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"45 minutes"_s));
        QCOMPARE(_journey.service().records().settingsOf(userId())[u"daily_limit_min"].toInteger(), 45);
        _journey.picture(u"usage"_s);

        QVERIFY(pressControl(u"usage-reminder-edit"_s));
        QVERIFY(_journey.find(u"Daily limit (minutes)"_s));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(u"abc"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Enter whole minutes from 0 to 1440."_s));
        // The refused text leaves the earlier 45 in the record.
        QCOMPARE(_journey.service().records().settingsOf(userId())[u"daily_limit_min"].toInteger(), 45);
        QVERIFY(closeSettings());
    }

    void aGameIsAddedSharedAndRemoved()
    {
        QVERIFY(openSettings(u"activity"_s));
        // The demo's two games, from the account's record.
        QVERIFY(_journey.scrollTo(u"Orbit Drift"_s));
        QVERIFY(_journey.scrollTo(u"Night City Runner"_s));
        auto *sharing = qobject_cast<ToggleRow *>(control(u"games-activity"_s));
        QVERIFY(sharing);
        // A press flips the switch, so it is pressed only when off; pressing it when already on
        // would turn sharing off.
        if (!sharing->value())
            QVERIFY(pressControl(u"games-activity"_s));
        QVERIFY(QTest::qWaitFor(
            [&] { return _journey.service().records().settingsOf(userId())[u"activity_enabled"].isTrue(); },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(pressControl(u"games-add"_s));
        QVERIFY(_journey.find(u"Game name"_s));
        QVERIFY(_journey.type(u"Starfield Haul"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        // The dialog closes before the list takes the new game.
        QVERIFY(QTest::qWaitFor([&] { return _journey.scrollTo(u"Starfield Haul"_s); },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"games-cards"_s);

        QVERIFY(pressControl(u"games-view-list"_s));
        QVERIFY(control(u"games-list"_s));
        QWidget *tile = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The object name carries a part the test does not know, so the tile is picked by
                // its prefix and its gameName property. The visibility check leaves out tiles of a
                // view that is no longer shown.
                for (QWidget *shown : _journey.window().findChildren<QWidget *>())
                    if (shown->isVisible() && shown->objectName().startsWith(u"game-tile-manual:"_s) &&
                        shown->findChild<QWidget *>(u"game-name"_s) &&
                        shown->property("gameName").toString() == u"Starfield Haul")
                        tile = shown;
                return tile != nullptr;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        // Limited to the tile, as the other games can have an entry with the same name. The
        // pointer is used again for the removal, so the tile has to outlive the sharing.
        QVERIFY(_journey.click(u"Game actions"_s, tile));
        QVERIFY(_journey.click(u"Share as what I'm playing"_s));
        // Sharing is proved by the presence frame that reached the gateway, not by a label in the
        // window.
        QVERIFY(QTest::qWaitFor([&] { return presenceSent(u"Starfield Haul"_s); },
                                Journey::scaled(Journey::defaultTimeoutMs)));

        QVERIFY(_journey.click(u"Game actions"_s, tile));
        QVERIFY(_journey.click(u"Remove"_s));
        QVERIFY(_journey.waitUntilGone(u"Starfield Haul"_s));
        // A seeded game is still listed, so only the added one went and not the whole list.
        QVERIFY(_journey.scrollTo(u"Orbit Drift"_s));
        QVERIFY(closeSettings());
    }

    // On a narrow window the channel's information page opens the same
    // preferences, as a dialog, for that channel.
    void aChannelIsSetFromItsInformationPage()
    {
        const QString ownGuild = account().guildIds.constFirst();
        // The first channel of the first server must be the "general" clicked below, as the result
        // is read by this id.
        const QString general = account().channelIds.value(ownGuild).constFirst();
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(_journey.click(u"general"_s));
        const QSize wide = _journey.size();
        // The narrowest the window goes, below the 900 of the wide layout.
        QVERIFY(_journey.resize(QSize(800, 860)));
        QVERIFY(_journey.click(u"Channel information"_s));
        QVERIFY(pressControl(u"channel-info-notifications"_s));
        QVERIFY(control(u"notification-level"_s));
        // The dialog is known to be open from the check before, so a missing control means it is
        // not offered for a channel. The short wait is enough, since absence is what is expected.
        QVERIFY(!control(u"notification-serverNotifyGolive"_s, 300));
        _journey.picture(u"channel-preferences"_s);
        // Nothing is changed before saving, so the level stored is the one the dialog opened with.
        // It must land under the channel's id, not the server's.
        QVERIFY(pressControl(u"notification-save"_s));
        QVERIFY(QTest::qWaitFor([&] { return string(storedFor(general)[u"level"]) == u"all"; },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(_journey.resize(wide));
    }
};

// Q_OBJECT is used in a source file here, so the .moc include has to follow the class.
PLIMOR_JOURNEY_MAIN(SettingsActivityJourneys)
#include "tst_journey_settings_activity.moc"
