// A server's or channel's notification preferences: what the menu and the
// dialog start from, what "save" sends, and what a failure leaves open.
#include "core/json/readers.h"
#include "services/desktop_alerts.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/notification_preferences.h"
#include "ui/standing/state_window_test.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The account init() signs in. The fake service keys its stored notification settings by the same
// id, so tests that seed those records have to use this value too.
const QString preferencesUserId = u"1001"_s;

} // namespace

// Drives notificationPreferences() against a fake service. init() builds a signed-in window with
// one server, one channel and a control to ask from; open() starts the coroutine and waits for its
// menu or dialog; item() reaches the menu's rows by object name; patched() and toastMessages()
// tell what a save sent and what the person was told. The window's width picks the form: at
// init()'s 1100 the menu opens, at 600 the dialog, so tests that use item() need the wide window.
class NotificationPreferencesTest : public test::StateWindowTest {
    Q_OBJECT

    QString _guildId;
    // Like the server's id, filled by init() from the record the service made. It serves as
    // request path, record key and cache key.
    QString _channelId;
    // A guarded pointer, because one test deletes the control while a load is still running; it
    // then reads as null.
    QPointer<QWidget> _control;

    // The template with a literal "{id}", which is the form faults are armed with. Counting
    // requests needs the real path instead, which path() gives.
    static QString route(bool server)
    {
        return server ? u"/guilds/{id}/notification-settings"_s : u"/channels/{id}/notification-settings"_s;
    }

    // The path of a request as sent, with the id filled in; use it with count() and apiPath().
    QString path(bool server) const
    {
        return (server ? u"/guilds/"_s + _guildId : u"/channels/"_s + _channelId) + u"/notification-settings"_s;
    }

    // Opens the preferences as the menus do, and waits for them to show.
    bool open(bool server, std::optional<QRectF> anchor = std::nullopt)
    {
        // Started without being awaited: the coroutine goes on until the person saves or closes,
        // and the test has to act in the meantime.
        runInBackground(
            notificationPreferences(_control, _context.get(), server ? _guildId : _channelId, server, anchor),
            u"test"_s);
        // Accepts either form, so a test that cares which one opened has to check menu() itself.
        // False means that neither came in time.
        return test::spinUntil([&] { return menu() || DialogRoute::current(_window); });
    }

    // Null as soon as the menu is gone, so the tests also use it to see that a save closed it.
    QWidget *menu() { return _window->findChild<QWidget *>(u"notification-preferences-menu"_s); }

    // Waits for the row, since those of the mute choices may not be there yet right after
    // "notification-mute" is activated.
    PMenuItem *item(const QString &name)
    {
        PMenuItem *found = nullptr;
        // The condition stores what it finds, so the look-up that ends the wait is also the
        // result; it stays null when time runs out.
        test::spinUntil([&] { return (found = _window->findChild<PMenuItem *>(name)) != nullptr; });
        return found;
    }

    // The body of the last PATCH of `server`'s scope, once there is one.
    std::optional<JsonMap> patched(bool server, int count = 1)
    {
        // `count` is the number of PATCHes to wait for. After a refused save one is already
        // recorded, so waiting for the next save takes 2; with 1 the refused body would be
        // returned at once.
        if (!test::spinUntil([&] { return service().count("PATCH", path(server)) >= count; }))
            return std::nullopt;
        JsonMap last;
        // Goes through the whole log and lets later matches overwrite earlier ones, which leaves
        // the newest body.
        for (const test::FakeRequest &request : service().requests())
            if (request.method == "PATCH" && request.apiPath() == path(server))
                last = object(request.json());
        return last;
    }

    // The texts of the window's present toasts. Tests take an empty list as proof that no failure
    // was reported.
    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

private Q_SLOTS:
    void init()
    {
        // Has to come first: the rest of the set-up uses the window and its fixture. When it
        // fails, Qt Test skips the test function.
        QVERIFY(openWindow());
        _fixture.signIn(preferencesUserId);
        test::FakeRecords &records = service().records();
        _guildId = string(records.addGuild(u"Workshop"_s, preferencesUserId)[u"id"]);
        _channelId = string(records.addChannel(_guildId, u"general"_s)[u"id"]);
        auto *column = new QVBoxLayout(_window);
        _control = new QWidget;
        // A bare QWidget has no size hint of its own; the minimum gives the menu a real rectangle
        // to stand at.
        _control->setMinimumSize(40, 30);
        column->addWidget(_control);
        column->addStretch(1);
        _window->resize(1100, 800);
        _window->show();
        // Lets the layout and show events run, so that positions are real before a test opens
        // anything.
        QCoreApplication::processEvents();
    }
    void cleanup()
    {
        // What was opened is closed before the window it belongs to, and the events are processed
        // in between so that the closing can finish.
        if (AnchoredMenuRoute *route = AnchoredMenuRoute::current())
            route->close();
        if (DialogRoute *dialog = DialogRoute::current(_window))
            dialog->close();
        QCoreApplication::processEvents();
        closeWindow();
    }

    void untouchedSaveSendsTheDefaults_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("channel menu") << false << false;
        QTest::newRow("server menu") << true << false;
        QTest::newRow("channel dialog") << false << true;
        QTest::newRow("server dialog") << true << true;
    }
    void untouchedSaveSendsTheDefaults()
    {
        QFETCH(bool, server);
        QFETCH(bool, narrow);
        if (narrow)
            _window->resize(600, 800);
        // The new size has to be in effect before open(), because the width decides between menu
        // and dialog.
        QCoreApplication::processEvents();
        QVERIFY(open(server));
        QCOMPARE(menu() != nullptr, !narrow);
        // Both forms name their save control "notification-save", but it is a button in the dialog
        // and a menu row in the menu.
        if (narrow)
            QTest::mouseClick(_window->findChild<PButton *>(u"notification-save"_s), Qt::LeftButton);
        else
            item(u"notification-save"_s)->activate();
        const std::optional<JsonMap> body = patched(server);
        QVERIFY(body);
        // For a channel the whole body is {"level": "all"}; a server adds its two switches.
        // Comparing the encoded text also fails on an extra key, such as a mute nobody chose.
        JsonMap expected{{u"level"_s, u"all"_s}};
        if (server) {
            expected.insert(u"suppress_everyone"_s, false);
            expected.insert(u"notify_golive"_s, true);
        }
        QCOMPARE(encodeJson(*body), encodeJson(expected));
        // The cache is checked after the form has closed, since seeing the PATCH arrive does not
        // yet mean that its answer was handled.
        QVERIFY(test::spinUntil([&] { return !menu() && !DialogRoute::current(_window); }));
        // Only a saved choice reaches the cache that decides the alerts.
        QCOMPARE(string(object(state().services().alerts->policy().scopes[server ? _guildId : _channelId])[u"level"]),
                 u"all"_s);
    }

    // The stored values come back: the service's over the device's copy.
    void opensFromTheServiceOverTheCache()
    {
        // The two sources disagree on the level, and only the device's copy names notify_golive.
        // The result is merged key by key: "mentions" from the service, the golive switch from the
        // copy.
        state().services().alerts->policy().scopes.insert(
            _guildId, JsonMap{{u"level"_s, u"none"_s}, {u"notify_golive"_s, false}});
        service().records().notificationSettings[preferencesUserId][_guildId] =
            JsonMap{{u"level"_s, u"mentions"_s}, {u"suppress_everyone"_s, true}};
        QVERIFY(open(true));
        QVERIFY(item(u"notification-level-mentions"_s)->isChecked());
        QVERIFY(!item(u"notification-level-none"_s)->isChecked());
        QVERIFY(item(u"notification-suppressEveryone"_s)->isChecked());
        // The default for this switch is on, so off can only have come from the device's copy.
        QVERIFY(!item(u"notification-serverNotifyGolive"_s)->isChecked());
        QVERIFY(!_window->findChild<QLabel *>(u"notification-preferences-unloaded"_s));
    }

    void aMuteChosenThenKeptSendsNone()
    {
        QVERIFY(open(false));
        item(u"notification-mute"_s)->activate();
        item(u"notification-mute-forever"_s)->activate();
        QVERIFY(item(u"notification-mute-forever"_s)->isChecked());
        // The row that leads to the mute choices repeats the current choice as its caption.
        QCOMPARE(*item(u"notification-mute"_s)->options().caption, _context->t(u"untilEnabled"_s));
        item(u"notification-mute-keep"_s)->activate();
        // Both levels stay open through the choices.
        QVERIFY(item(u"notification-mute-keep"_s)->isChecked());
        QVERIFY(!item(u"notification-mute-forever"_s)->isChecked());
        // Two levels: the menu itself and the mute choices. Picking one closes neither, and the
        // level rows below can still be used.
        QCOMPARE(PMenuHost::of(menu())->levelCount(), 2);
        item(u"notification-level-mentions"_s)->activate();
        item(u"notification-save"_s)->activate();
        const std::optional<JsonMap> body = patched(false);
        QVERIFY(body);
        // No mute key at all: "keep" takes back the earlier "forever" instead of sending a value
        // for it.
        QCOMPARE(encodeJson(*body), encodeJson(JsonMap{{u"level"_s, u"mentions"_s}}));
    }

    // "off" also ends the channel's own mute; one that is already gone
    // (the service's 404) counts as done.
    void unmutingAChannelEndsItsMute_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::newRow("muted") << true;
        QTest::newRow("not muted") << false;
    }
    void unmutingAChannelEndsItsMute()
    {
        QFETCH(bool, muted);
        // Without this record the DELETE finds nothing to end, which is the 404 case.
        if (muted)
            service().records().notificationSettings[preferencesUserId][_channelId] =
                JsonMap{{u"muted_forever"_s, true}};
        // Set in both cases, so the check below shows that the device forgets the mute even when
        // the service had none.
        state().services().alerts->mutedChannels.insert(_channelId);
        QVERIFY(open(false));
        item(u"notification-mute"_s)->activate();
        item(u"notification-mute-off"_s)->activate();
        item(u"notification-save"_s)->activate();
        QVERIFY(test::spinUntil([&] { return !menu(); }));
        QCOMPARE(service().count("DELETE", u"/channels/"_s + _channelId + u"/mute"_s), 1);
        QVERIFY(!state().services().alerts->mutedChannels.contains(_channelId));
        QVERIFY(!service().records().notificationSettings[preferencesUserId][_channelId][u"muted_forever"].isTrue());
        QVERIFY(toastMessages().isEmpty());
    }

    // A level none of the options names: nothing ticked, and sent back as
    // it was.
    void anUnknownLevelIsKept()
    {
        service().records().notificationSettings[preferencesUserId][_channelId] = JsonMap{{u"level"_s, u"digest"_s}};
        QVERIFY(open(false));
        // No row is ticked, not even "all", which would claim a choice the person never made.
        for (const QString &level : {u"all"_s, u"mentions"_s, u"none"_s})
            QVERIFY(!item(u"notification-level-"_s + level)->isChecked());
        item(u"notification-save"_s)->activate();
        const std::optional<JsonMap> body = patched(false);
        QVERIFY(body);
        QCOMPARE(string((*body)[u"level"]), u"digest"_s);
    }

    void anUnknownLevelShowsAllInTheDialog()
    {
        _window->resize(600, 800);
        QCoreApplication::processEvents();
        service().records().notificationSettings[preferencesUserId][_channelId] = JsonMap{{u"level"_s, u"digest"_s}};
        QVERIFY(open(false));
        auto *level = _window->findChild<ChoiceRow *>(u"notification-level"_s);
        QVERIFY(level);
        // The dialog differs from the menu here: its row shows "all" for a level it does not know.
        // Only what is shown is checked, not what a save would send.
        QCOMPARE(level->shownValue(), u"all"_s);
    }

    void anExplicitAnchorPlacesTheMenuBelowIt()
    {
        // In screen coordinates and away from the control, so the position can only come from the
        // anchor. With a top at 200 and a height of 30 the bottom is 230, and the menu starts at
        // 238.
        const QRectF anchor(QPointF(_window->mapToGlobal(QPoint(300, 200))), QSizeF(120, 30));
        QVERIFY(open(true, anchor));
        QWidget *panel = menu();
        QVERIFY(test::spinUntil([&] { return panel->isVisible(); }));
        const QPoint topLeft = panel->mapToGlobal(QPoint(0, 0));
        QCOMPARE(topLeft.y(), int(anchor.bottom()) + 8);
        QCOMPARE(topLeft.x(), int(anchor.left()));
        QCOMPARE(panel->width(), 320);
    }

    void nothingShowsWhenTheControlGoesDuringTheLoad()
    {
        service().armFault("GET", route(false), test::FakeFault::Stall);
        // Not through open(), which would wait for a form that must not come.
        runInBackground(notificationPreferences(_control, _context.get(), _channelId, false), u"test"_s);
        // The control may go only once the request is under way; deleted earlier, the load would
        // not be interrupted at all.
        QVERIFY(test::spinUntil([&] { return service().count("GET", path(false)) == 1; }));
        delete _control.data();
        // This moves the fixture's clock, so the four seconds do not pass in real time.
        _fixture.clock->advance(std::chrono::milliseconds(4000));
        QVERIFY(test::spinUntil([&] { return service().requests().size() > 0; }));
        // An absence cannot be waited for, so a late menu gets some real time to appear.
        QTest::qWait(300);
        QVERIFY(!menu());
        QVERIFY(!DialogRoute::current(_window));
    }

    // Without the service's values or a copy, what shows are the defaults:
    // the menu says so, since "save" writes them over what was never seen.
    void aFailedLoadIsSaid_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("nothing cached") << false;
        QTest::newRow("a copy on the device") << true;
    }
    void aFailedLoadIsSaid()
    {
        QFETCH(bool, cached);
        if (cached)
            state().services().alerts->policy().scopes.insert(_guildId, JsonMap{{u"level"_s, u"none"_s}});
        // Reads are tried twice.
        service().armFault("GET", route(true), test::FakeFault::Status500);
        // An armed fault answers one request, so each try needs its own; with a single one the
        // second try would succeed.
        service().armFault("GET", route(true), test::FakeFault::Status500);
        QVERIFY(open(true));
        QVERIFY(item(cached ? u"notification-level-none"_s : u"notification-level-all"_s)->isChecked());
        QCOMPARE(_window->findChild<QLabel *>(u"notification-preferences-unloaded"_s) != nullptr, !cached);
        QVERIFY(toastMessages().isEmpty());
    }

    void aFailedSaveKeepsTheMenuAndTheChoices()
    {
        QVERIFY(open(true));
        item(u"notification-level-none"_s)->activate();
        // One fault is enough here: a write is not repeated by itself, so the first save fails and
        // the second goes through.
        service().armFault("PATCH", route(true), test::FakeFault::Status500);
        item(u"notification-save"_s)->activate();
        QVERIFY(test::spinUntil([&] { return !toastMessages().isEmpty(); }));
        QVERIFY(menu());
        QVERIFY(item(u"notification-level-none"_s)->isChecked());
        // A refused choice must not reach the device's copy, or alerts would follow a setting the
        // service never took.
        QVERIFY(state().services().alerts->policy().scopes[_guildId].isMissing());
        item(u"notification-save"_s)->activate();
        const std::optional<JsonMap> body = patched(true, 2);
        QVERIFY(body);
        QCOMPARE(string((*body)[u"level"]), u"none"_s);
        QVERIFY(test::spinUntil([&] { return !menu(); }));
    }
};

// Q_OBJECT in a .cpp file needs the .moc include that follows, placed after the class.
PLIMOR_UI_TEST_MAIN(NotificationPreferencesTest)
#include "tst_notification_preferences.moc"
