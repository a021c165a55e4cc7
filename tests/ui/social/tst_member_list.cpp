// The member column: the group's order by name, the header with no members,
// a server switch that starts a fresh directory, and a presence change
// that builds one row again.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/member_list.h"

#include "core/models/channel.h"
#include <QHBoxLayout>

#include <QLabel>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Checks the member column in two ways: groupMemberOrder() directly on plain lists, and a
// MemberList placed at the side of a host window. The widget tests put guild, channel and members
// into the state first, call shown() to build the column, then look rows and labels up by object
// name. Later changes to width, guild or presence go through the window or the state, never
// through the list itself. Lookups that may need turns of the event loop are polled. This helper
// builds the member record they share, a user object inside a wrapper.
JsonMap member(const QString &id, const QString &name)
{
    return JsonMap{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name}}}};
}

} // namespace

class MemberListTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }

    // Owns the list returned by shown(). A second call replaces the host, and with it the earlier
    // list, so pointers from before are then dead.
    std::unique_ptr<QWidget> _host;

    // The column at the side of a window of `width`.
    MemberList *shown(int width = 1000)
    {
        _host = std::make_unique<QWidget>();
        auto *row = new QHBoxLayout(_host.get());
        auto *list = new MemberList(*_context);
        // The stretch takes the spare width and pushes the column to the right edge.
        row->addStretch(1);
        row->addWidget(list);
        _host->resize(width, 600);
        _host->show();
        // QVERIFY cannot be used in a function that returns a value, so failure comes back as null
        // and the callers check for it.
        if (!QTest::qWaitForWindowExposed(_host.get()))
            return nullptr;
        return list;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // The context is built on the running fixture's state, so the fixture has to start first.
        _context = stateContext(_fixture.state.get());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
    }
    void cleanup()
    {
        // Taken down in reverse: the widgets use the context, and the context uses the state that
        // stop() ends.
        _host.reset();
        _context.reset();
        _fixture.stop();
    }

    void groupOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ordered");
        // Comparing raw characters would put both capitals first and give Ana, Carla, bruno; the
        // expected order shows that case is folded.
        QTest::newRow("letter case ignored")
            << QStringList{u"bruno"_s, u"Ana"_s, u"Carla"_s} << QStringList{u"Ana"_s, u"bruno"_s, u"Carla"_s};
        // The accented letter is U+00C9, beyond "z" at U+007A, so it comes last. Sorting by the
        // rules of a language would usually place it next to "e", between Ana and zeca.
        QTest::newRow("an accented first letter after every plain one")
            << QStringList{u"\u00c9lio"_s, u"zeca"_s, u"Ana"_s} << QStringList{u"Ana"_s, u"zeca"_s, u"\u00c9lio"_s};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void groupOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, ordered);
        JsonList members;
        // Ids follow the input order, so sorting by id would leave the names as given and fail the
        // first two rows.
        for (int index = 0; index < names.size(); ++index)
            members.append(member(QString::number(index + 1), names.at(index)));
        QStringList shown;
        for (const JsonMap &entry : groupMemberOrder(members))
            shown << User(object(entry[u"user"])).name();
        QCOMPARE(shown, ordered);
        // The state's own list keeps its order.
        if (!names.isEmpty())
            QCOMPARE(User(object(object(members.at(0))[u"user"])).name(), names.first());
    }

    void emptyGroupShowsTheHeader()
    {
        // With no guild chosen the column takes its group form, whose rows groupRows() returns.
        state().navigation().setGuild(std::nullopt);
        state().guilds().setMembers(JsonList());
        MemberList *list = shown();
        QVERIFY(list);
        QVERIFY(list->groupRows());
        QVERIFY(spinUntil([&] { return list->findChild<QLabel *>(u"group-dm-members-count"_s); }));
        // The header is the translated word in capitals, an em dash (U+2014) and the count, shown
        // even when that is 0.
        QCOMPARE(list->findChild<QLabel *>(u"group-dm-members-count"_s)->text(),
                 state().t(u"members"_s).toUpper() + u" \u2014 0"_s);
    }

    // A group just made or opened lists its recipients while the state
    // holds no members of its own.
    void groupListsItsRecipients()
    {
        state().navigation().setGuild(std::nullopt);
        state().guilds().setMembers(JsonList());
        // Recipients are bare user records, so the wrapper that member() adds is taken off again.
        state().navigation().setChannel(
            Channel(JsonMap{{u"id"_s, u"5001"_s},
                            {u"type"_s, u"group_dm"_s},
                            {u"recipients"_s, JsonList{object(member(u"1"_s, u"zed"_s)[u"user"]),
                                                       object(member(u"2"_s, u"ana"_s)[u"user"])}}}));
        MemberList *list = shown();
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->findChild<QLabel *>(u"group-dm-members-count"_s); }));
        // The state's member list is empty, so the 2 can only come from the channel's recipients.
        QCOMPARE(list->findChild<QLabel *>(u"group-dm-members-count"_s)->text(),
                 state().t(u"members"_s).toUpper() + u" \u2014 2"_s);
    }

    // The narrow window lists members in the channel's information: the
    // column stays empty there.
    void narrowWindowLeavesItEmpty()
    {
        state().navigation().setGuild(std::nullopt);
        // One member is present, so an empty column at 800 comes from the width and not from
        // missing data.
        state().guilds().setMembers(JsonList{member(u"11"_s, u"ana"_s)});
        MemberList *list = shown(800);
        QVERIFY(list);
        QVERIFY(!list->groupRows());
        QVERIFY(!list->findChild<QWidget *>(u"guild-member-row-11"_s));
        // The same list must fill itself when its window grows; somewhere above 800 and up to 1000
        // the column comes into use.
        _host->resize(1000, 600);
        QVERIFY(spinUntil([&] { return list->findChild<QWidget *>(u"guild-member-row-11"_s); }));
    }

    void serverSwitchMakesAFreshDirectory()
    {
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.at(0)));
        state().notifyListeners();
        MemberList *list = shown();
        QVERIFY(list);
        // Guarded, because the switch may delete this directory; the pointer then turns null
        // instead of dangling.
        QPointer<GuildMemberDirectory> first = list->findChild<GuildMemberDirectory *>();
        QVERIFY(first);
        QCOMPARE(list->guildId(), _account.guildIds.at(0));
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.at(1)));
        // Announces the new guild to the column that is already on screen; setting it is one step
        // and telling the listeners another.
        state().notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(list->guildId(), _account.guildIds.at(1));
        // Found by a name that carries the guild's id, so a first directory still waiting to be
        // deleted cannot be taken for it.
        GuildMemberDirectory *second =
            list->findChild<GuildMemberDirectory *>(u"member-directory-"_s + _account.guildIds.at(1));
        QVERIFY(second);
        QVERIFY(second != first.data());
        QVERIFY(spinUntil([&] { return !second->loading(); }));
    }

    void presenceBuildsOneRow()
    {
        state().navigation().setGuild(std::nullopt);
        state().guilds().setMembers(JsonList{member(u"11"_s, u"ana"_s), member(u"12"_s, u"bia"_s)});
        MemberList *list = shown();
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->findChild<QWidget *>(u"guild-member-row-12"_s); }));
        // Both rows are watched from before the change, to tell a row that was kept from one that
        // was built again.
        QPointer<QWidget> ana = list->findChild<QWidget *>(u"guild-member-row-11"_s);
        QPointer<QWidget> bia = list->findChild<QWidget *>(u"guild-member-row-12"_s);
        state().session().presences().insert(u"12"_s, JsonMap{{u"status"_s, u"online"_s}});
        // The record alone is only data; moving the signal announces it. It goes up by one because
        // a bindable property does not notify when set to the value it already has.
        state().batcher().bindablePresenceSignal().setValue(state().batcher().presenceSignal() + 1);
        QCoreApplication::processEvents();
        QVERIFY(ana);
        // The same address for ana means her row was left alone while bia's was rebuilt.
        QCOMPARE(list->findChild<QWidget *>(u"guild-member-row-11"_s), ana.data());
        // The old row may be deleted or merely hidden while it waits for deletion; either counts
        // as replaced.
        QVERIFY(spinUntil([&] { return !bia || bia->isHidden(); }));
        QVERIFY(list->findChild<QWidget *>(u"guild-member-row-12"_s));
    }
};

PLIMOR_TEST_MAIN(MemberListTest)
#include "tst_member_list.moc"
