// The server menu, its pin entries and leaving a server; the folder menu's
// colour dialog.
#include "rail_fixture.h"

#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/server_rail.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"

#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/shell/rail/rail_folder.h"
#include "ui/shell/rail/server_menu.h"
#include <QApplication>
#include <QLineEdit>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Keeps the menu order, so one comparison with a string list checks both which entries are present
// and where they stand.
QStringList ids(const QList<MenuAction> &actions)
{
    QStringList shown;
    for (const MenuAction &action : actions)
        shown << action.id;
    return shown;
}

// Points into the caller's list, so that list has to outlive the pointer and stay unchanged. Null
// means that no entry has the id; the tests verify it before they call onSelected().
const MenuAction *entry(const QList<MenuAction> &actions, const QString &id)
{
    for (const MenuAction &action : actions)
        if (action.id == id)
            return &action;
    return nullptr;
}

} // namespace

// Builds a rail state through the fixture, asks the menu functions for their actions, and either
// compares the ids or runs onSelected() as a choice in the menu would. Results are read back from
// the client's state and from the double's records and request counts, so both sides of an action
// are checked. Dialogs open some time after the action, which is why tests spin until route() is
// set before they reach into one. The fixture is started and stopped around each data row.
class RailMenuTest : public QObject {
    Q_OBJECT

    test::RailFixture _rail;
    // The widget that menus and dialogs are opened from. The window owns it through Qt's parent
    // link, so nothing here deletes it; init() makes a new one for each row.
    QWidget *_view = nullptr;

    test::FakeService &service() { return *_rail.fixture.service; }
    DialogRoute *route() { return DialogRoute::current(_rail.window); }
    // Null both when no dialog is open and when the open one has no such child, so wait for
    // route() before using the result.
    template <typename T>
    T *inDialog(const QString &name)
    {
        return route() ? route()->findChild<T *>(name) : nullptr;
    }

    // A server the double knows, with the user as a plain member.
    Guild memberGuild(JsonMap extra = JsonMap())
    {
        // The client's record takes over the id that the double gave out, so a later request for
        // this server finds its membership there.
        const JsonMap record = service().records().addGuild(u"Plaza"_s, u"900"_s);
        const QString id = string(record[u"id"]);
        service().records().addMember(id, u"100"_s);
        JsonMap shown = test::RailFixture::guildRecord(id, u"Plaza"_s);
        shown.insert(u"owner_id"_s, u"900"_s);
        // Applied last, so a test can override the defaults: the owner row's owner_id of 100 takes
        // the place of the 900 set just above.
        for (const JsonEntry &field : extra)
            shown.insert(field.key, field.value);
        _rail.setGuilds({shown});
        return Guild(shown);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_rail.start());
        _view = new QWidget(_rail.window);
        _rail.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_rail.window));
    }
    void cleanup() { _rail.stop(); }

    // The member row is the base. Ownership adds serverSettings before copyId, a mandatory
    // membership drops leaveServer, and enabled onboarding adds its entry before pinServer. A
    // server known from a preview keeps just invite and copyId.
    void entriesByMembershipAndPermission_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("member") << u"member"_s
                                << QStringList{u"markRead"_s, u"muteDuration"_s, u"notifications"_s, u"pinServer"_s,
                                               u"invite"_s,   u"copyId"_s,       u"leaveServer"_s};
        QTest::newRow("owner") << u"owner"_s
                               << QStringList{u"markRead"_s, u"muteDuration"_s,   u"notifications"_s, u"pinServer"_s,
                                              u"invite"_s,   u"serverSettings"_s, u"copyId"_s,        u"leaveServer"_s};
        QTest::newRow("mandatory membership")
            << u"mandatory"_s << QStringList{u"markRead"_s,  u"muteDuration"_s, u"notifications"_s,
                                             u"pinServer"_s, u"invite"_s,       u"copyId"_s};
        QTest::newRow("known from a preview") << u"preview"_s << QStringList{u"invite"_s, u"copyId"_s};
        QTest::newRow("onboarding on") << u"onboarding"_s
                                       << QStringList{u"markRead"_s,   u"muteDuration"_s, u"notifications"_s,
                                                      u"onboarding"_s, u"pinServer"_s,    u"invite"_s,
                                                      u"copyId"_s,     u"leaveServer"_s};
        QTest::newRow("onboarding off") << u"onboarding off"_s
                                        << QStringList{u"markRead"_s,   u"muteDuration"_s, u"notifications"_s,
                                                       u"pinServer"_s,  u"invite"_s,       u"copyId"_s,
                                                       u"leaveServer"_s};
    }
    void entriesByMembershipAndPermission()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, entries);
        JsonMap extra;
        if (kind == u"owner")
            extra.insert(u"owner_id"_s, u"100"_s);
        if (kind == u"mandatory")
            extra.insert(u"mandatory_membership"_s, true);
        Guild guild = memberGuild(extra);
        // Both onboarding rows come through here, but enabled is true just for the exact word. The
        // off row also checks that the record was loaded, so its missing entry comes from the
        // disabled flag and not from a record that never arrived.
        if (kind.startsWith(u"onboarding"_s)) {
            service().records().onboarding.insert(
                guild.id(), JsonMap{{u"enabled"_s, kind == u"onboarding"}, {u"questions"_s, JsonList()}});
            test::await(_rail.state().communityLive().loadOnboarding(guild.id()));
            QVERIFY(_rail.state().communityLive().onboarding(guild.id()).has_value());
        }
        // Emptied after the Guild was made: the menu gets a valid server that is no longer in the
        // user's own list, and that absence is what makes it a preview.
        if (kind == u"preview")
            _rail.setGuilds({});
        QCOMPARE(ids(serverMenu(*_rail.context, _view, guild)), entries);
    }

    // The menu invites to its own server, whichever server is open; one
    // without a text channel says that no invite can be made.
    void inviteIsForItsOwnServer_data()
    {
        QTest::addColumn<JsonList>("channels");
        QTest::addColumn<QString>("invitedTo");
        // Stands first in the list, so an invite that simply took the first channel would get 11
        // where 12 is expected.
        const JsonMap voice{{u"id"_s, u"11"_s}, {u"type"_s, u"voice"_s}, {u"guild_id"_s, u"1"_s}};
        QTest::newRow("its text channel")
            << JsonList{voice, JsonMap{{u"id"_s, u"12"_s}, {u"type"_s, u"text"_s}}} << u"12"_s;
        QTest::newRow("no text channel") << JsonList{voice} << QString();
        QTest::newRow("no channel at all") << JsonList() << QString();
    }
    void inviteIsForItsOwnServer()
    {
        QFETCH(JsonList, channels);
        QFETCH(QString, invitedTo);
        JsonMap record = test::RailFixture::guildRecord(u"1"_s, u"S1"_s);
        record.insert(u"channels"_s, channels);
        _rail.setGuilds({record, test::RailFixture::guildRecord(u"2"_s, u"S2"_s)});
        const std::optional<Guild> open = _rail.state().guilds().guild(u"2"_s);
        QVERIFY(open);
        // Server 2 is open while the menu is built for server 1. An invite that took the open
        // channel would fail the channel and guild checks at the end.
        _rail.state().navigation().setGuild(*open);
        _rail.state().navigation().setChannel(open->channels().first());
        _rail.notify();
        const QList<MenuAction> actions = serverMenu(*_rail.context, _view, *_rail.state().guilds().guild(u"1"_s));
        const MenuAction *invite = entry(actions, u"invite"_s);
        QVERIFY(invite);
        invite->onSelected();
        PToasts *toasts = PToasts::of(_rail.window, *_rail.context);
        MobileInviteSheet *sheet = nullptr;
        // Waits for either outcome, the sheet or a toast, so a wrong one fails at the checks below
        // and not by running out of time. The search assigns the sheet pointer as it goes, and it
        // covers all top-level widgets because the sheet need not sit under the rail's window.
        QVERIFY(test::spinUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if ((sheet = top->findChild<MobileInviteSheet *>()))
                    return true;
            return !toasts->toasts().isEmpty();
        }));
        if (invitedTo.isEmpty()) {
            QVERIFY(!sheet);
            QCOMPARE(toasts->toasts().first()->message,
                     _rail.state().t(u"inviteNoChannel"_s).replace(u"{server}"_s, u"S1"_s));
            return;
        }
        QVERIFY(sheet);
        QVERIFY(sheet->channel());
        QCOMPARE(sheet->channel()->id(), invitedTo);
        // Channel 12's record has no guild_id of its own, so the 1 must have come from the server
        // that lists it.
        QCOMPARE(sheet->channel()->guildId(), u"1"_s);
        QVERIFY(!sheet->choosing());
        // The search above covers the whole application, so a sheet left open could be found by a
        // later row.
        closeCallPresentation(sheet);
    }

    void pinEntries_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("enabled");
        // Five pins fill the limit, so server 6 still shows pinServer, but disabled. For a pinned
        // server the position decides: the first of five has no moveUp, the last no moveDown, and
        // a single pin has neither.
        const QStringList five{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
        QTest::newRow("at the limit") << five << u"6"_s << QStringList{u"pinServer"_s} << false;
        QTest::newRow("below the limit") << QStringList{u"1"_s} << u"6"_s << QStringList{u"pinServer"_s} << true;
        QTest::newRow("first pin") << five << u"1"_s << QStringList{u"unpinServer"_s, u"moveDown"_s} << true;
        QTest::newRow("middle pin") << five << u"3"_s << QStringList{u"unpinServer"_s, u"moveUp"_s, u"moveDown"_s}
                                    << true;
        QTest::newRow("last pin") << five << u"5"_s << QStringList{u"unpinServer"_s, u"moveUp"_s} << true;
        QTest::newRow("single pin") << QStringList{u"6"_s} << u"6"_s << QStringList{u"unpinServer"_s} << true;
    }
    void pinEntries()
    {
        QFETCH(QStringList, pins);
        QFETCH(QString, server);
        QFETCH(QStringList, entries);
        QFETCH(bool, enabled);
        _rail.addGuilds(6);
        _rail.setPins(pins);
        const QList<MenuAction> actions = pinActions(*_rail.context, _view, *_rail.state().guilds().guild(server));
        QCOMPARE(ids(actions), entries);
        QCOMPARE(actions.first().enabled, enabled);
    }

    // Runs the action of an entry that is disabled by now. The limit therefore has to hold inside
    // the action too: it sets an error text and leaves the pins at five.
    void aRefusedPinSetsTheLimitMessage()
    {
        _rail.addGuilds(6);
        _rail.setPins({u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s});
        const QList<MenuAction> actions = pinActions(*_rail.context, _view, *_rail.state().guilds().guild(u"6"));
        // Chosen while the entry still showed enabled.
        actions.first().onSelected();
        QVERIFY(test::spinUntil([&] { return _rail.state().errorText().has_value(); }));
        QCOMPARE(*_rail.state().errorText(), _rail.state().t(u"pinLimit"_s));
        QCOMPARE(_rail.state().rail().pinnedGuilds().size(), 5);
    }

    void leaving_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("stillMember");
        QTest::newRow("confirmed") << true << true;
        QTest::newRow("declined sends nothing") << false << true;
        QTest::newRow("already gone at the service") << true << false;
    }
    void leaving()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, stillMember);
        const Guild guild = memberGuild();
        const QString path = u"/guilds/%1/members/@me"_s.arg(guild.id());
        // Empties the member list at the double alone; the client still shows the server. The
        // DELETE then finds no membership, yet the outcome has to match a normal leave: one
        // request, the server gone from the client, and the home page open.
        if (!stillMember)
            service().records().members[guild.id()].clear();
        _rail.state().navigation().setGuild(guild);
        _rail.state().navigation().setPage(u"chat"_s);
        const QList<MenuAction> actions = serverMenu(*_rail.context, _view, guild);
        const MenuAction *leave = entry(actions, u"leaveServer"_s);
        QVERIFY(leave);
        leave->onSelected();
        QVERIFY(test::spinUntil([&] { return route() != nullptr; }));
        QTest::mouseClick(inDialog<PButton>(confirm ? u"plimor-dialog-confirm"_s : u"plimor-dialog-cancel"_s),
                          Qt::LeftButton);
        if (!confirm) {
            // A declined dialog leaves nothing to wait for. The short wait runs the event loop, so
            // a DELETE sent by mistake would be counted before the check for zero.
            QTest::qWait(20);
            QCOMPARE(service().count("DELETE", path), 0);
            QVERIFY(_rail.state().guilds().guild(guild.id()));
            QCOMPARE(_rail.state().navigation().page(), u"chat"_s);
            return;
        }
        QVERIFY(test::spinUntil([&] { return !_rail.state().guilds().guild(guild.id()); }));
        QCOMPARE(service().count("DELETE", path), 1);
        QVERIFY(!service().records().isMember(guild.id(), u"100"_s));
        QCOMPARE(_rail.state().navigation().page(), u"home"_s);
        QVERIFY(!_rail.state().navigation().guild());
    }

    void colourDialogMarksAndClearsTheDefault()
    {
        _rail.addGuilds(2);
        // The folder starts in the amber swatch's colour, so that swatch has to be marked as
        // current and the default one not.
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s, u"2"_s}, {}, 0xF3C969)});
        const RailNodePtr node = _rail.state().rail().guildRail().at(0);
        auto folder = std::static_pointer_cast<const RailFolder>(node);
        // The task stays suspended while the dialog is open, so it is awaited after the click.
        // Choosing a swatch is enough to finish it; no confirm button is pressed.
        auto task = pickRailFolderColor(_view, _rail.context.get(), folder);
        QVERIFY(test::spinUntil([&] { return route() != nullptr; }));
        auto *amber = inDialog<RailFolderSwatchButton>(u"folder-color-folderColorAmber"_s);
        auto *standard = inDialog<RailFolderSwatchButton>(u"folder-color-folderColorDefault"_s);
        QVERIFY(amber && standard);
        QVERIFY(amber->current());
        QVERIFY(!standard->current());
        QCOMPARE(standard->accessibleName(), _rail.state().t(u"folderColorDefault"_s));
        QTest::mouseClick(standard, Qt::LeftButton);
        test::await(std::move(task));
        // Read from the rail again, because the folder held above is the node from before the
        // change. The default is kept as no colour at all, not as a colour value.
        const RailFolder *changed = _rail.state().rail().guildRail().at(0)->asFolder();
        QVERIFY(changed);
        QVERIFY(!changed->color());
    }

    void cancellingTheColourDialogChangesNothing()
    {
        _rail.addGuilds(1);
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s}, {}, 0x8CE9E0)});
        auto folder = std::static_pointer_cast<const RailFolder>(_rail.state().rail().guildRail().at(0));
        auto task = pickRailFolderColor(_view, _rail.context.get(), folder);
        QVERIFY(test::spinUntil([&] { return route() != nullptr; }));
        QTest::mouseClick(inDialog<PButton>(u"plimor-dialog-cancel"_s), Qt::LeftButton);
        test::await(std::move(task));
        QCOMPARE(service().count("PUT", u"/users/@me/guild-rail"_s), 0);
        QCOMPARE(_rail.state().rail().guildRail().at(0)->asFolder()->color(), std::optional<int>(0x8CE9E0));
    }

    void renaming_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a name") << u"Weekend"_s << true << u"Weekend"_s;
        QTest::newRow("cut to 32 by the input") << QString(40, u'a') << true << QString(32, u'a');
        // Blanks count as no name, so confirming them clears "Old" instead of keeping it.
        // Cancelling is what leaves it in place.
        QTest::newRow("blanks store no name") << u"   "_s << true << QString();
        QTest::newRow("cancelled") << u"Weekend"_s << false << u"Old"_s;
    }
    void renaming()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QString, stored);
        _rail.addGuilds(1);
        _rail.setRail(JsonList{test::RailFixture::folder(u"f1"_s, {u"1"_s}, u"Old"_s)});
        auto folder = std::static_pointer_cast<const RailFolder>(_rail.state().rail().guildRail().at(0));
        const QList<MenuAction> actions = railFolderMenu(*_rail.context, _view, folder);
        // The first action is folderRename, an order that folderMenuEntries() checks.
        actions.first().onSelected();
        QVERIFY(test::spinUntil([&] { return route() != nullptr; }));
        auto *field = inDialog<QLineEdit>(QString());
        for (QLineEdit *line : route()->findChildren<QLineEdit *>())
            field = line;
        QVERIFY(field);
        QCOMPARE(field->text(), u"Old"_s);
        // The field starts with the old name; without the selection, typing "Weekend" would add to
        // "Old" and not replace it.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::mouseClick(inDialog<PButton>(confirm ? u"plimor-dialog-confirm"_s : u"plimor-dialog-cancel"_s),
                          Qt::LeftButton);
        if (confirm)
            QVERIFY(test::spinUntil([&] { return service().count("PUT", u"/users/@me/guild-rail"_s) == 1; }));
        else
            QTest::qWait(20);
        QCOMPARE(_rail.state().rail().guildRail().at(0)->asFolder()->name(), stored);
        if (!confirm)
            QCOMPARE(service().count("PUT", u"/users/@me/guild-rail"_s), 0);
    }

    void folderMenuEntries()
    {
        const RailFolderPtr folder = RailFolder::create(u"f1"_s, {}, {}, {u"1"_s});
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(ids(railFolderMenu(*_rail.context, _view, folder)),
                 (QStringList{u"folderRename"_s, u"folderColor"_s, u"folderUngroup"_s}));
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so its generated moc code has to be
// included after it in this same file.
PLIMOR_UI_TEST_MAIN(RailMenuTest)
#include "tst_rail_menu.moc"
