// The member directory against the service double: paging that ends on a
// full page with nothing new, a search that waits for the typing to pause,
// replies dropped after a search change or a server switch, grouping by
// hoisted role and presence with the state's copies, the footer, and a
// presence change that regroups the list without touching the field.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/guild_member_row.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A default Json counts as missing, which is not the same as null: without a nick argument the key
// is left out altogether. Roles are given as a list of role ids.
JsonMap person(const QString &id, const QString &name, JsonList roles = {}, Json nick = Json())
{
    JsonMap member{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name}}}, {u"roles"_s, roles}};
    if (!nick.isMissing())
        member.insert(u"nick"_s, nick);
    return member;
}

JsonMap online(const QString &status = u"online"_s)
{
    return JsonMap{{u"status"_s, status}};
}

} // namespace

class MemberDirectoryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Made from the fixture's state and passed by reference to each directory. Directories are
    // local to a test, so they are gone before cleanup() resets it.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    // The directory puts off loading and regrouping until a frame. A step of zero runs what is due
    // now without bringing a waiting search any closer.
    void frame() { _fixture.clock->advance(Milliseconds(0)); }

    // A server of the user's own with `others` more members, "member-000"
    // and on, opened in the state.
    QString openServer(int others, const QString &name = u"Hall"_s)
    {
        // The signed-in user owns the server and counts as a member, so it has others + 1 members.
        // Tests that need an exact total subtract one for this.
        const QString guildId = string(records().addGuild(name, _account.userId)[u"id"]);
        for (int index = 0; index < others; ++index) {
            // Pads the index to four digits: index 7 gives the server's id followed by "0007", and
            // the name "member-007". Equal lengths keep the ids in the order of the index, which
            // suits paging by the last id, and the server's id in front keeps members of two
            // servers apart.
            const QString id = guildId + u"%1"_s.arg(index, 4, 10, QChar(u'0'));
            records().addUser(id, u"member-%1"_s.arg(index, 3, 10, QChar(u'0')));
            records().addMember(guildId, id);
        }
        // The state has to know the server before navigation can open it, since the next line
        // takes it from the state's list. The notification comes last, once both are set.
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        state().notifyListeners();
        return guildId;
    }

    QString membersPath(const QString &guildId) { return apiPathOf(u"guilds"_s, guildId, u"members"_s); }

    std::unique_ptr<GuildMemberDirectory> shown()
    {
        auto directory = std::make_unique<GuildMemberDirectory>(*_context);
        directory->resize(320, 600);
        directory->show();
        // QVERIFY can't be used here because it returns without a value. A null result reports the
        // failure instead, and callers check the pointer before using it.
        if (!QTest::qWaitForWindowExposed(directory.get()))
            return nullptr;
        return directory;
    }

    // Lets the first frame pass and the first page arrive.
    bool settled(GuildMemberDirectory &directory)
    {
        // Without this frame the directory would not have begun to load. Checking guildId() as
        // well keeps an untouched directory, which is not loading either, from passing as settled.
        // A first page that failed does count as settled.
        frame();
        return QTest::qWaitFor([&] { return !directory.loading() && directory.guildId().has_value(); }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    // A full page can't tell whether more members follow, so exactly 100 members still promise
    // more, and only the next request settles it. With 40, fewer than the limit of 100, the end is
    // known at once.
    void pagingEnds_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("repeats");
        QTest::addColumn<bool>("moreAfterFirst");
        QTest::addColumn<int>("loadedAtEnd");
        QTest::newRow("exactly 100, then an empty page") << 100 << false << true << 100;
        QTest::newRow("a full page repeated adds nobody") << 100 << true << true << 100;
        QTest::newRow("a short page ends at once") << 40 << false << false << 40;
    }
    void pagingEnds()
    {
        QFETCH(int, members);
        QFETCH(bool, repeats);
        QFETCH(bool, moreAfterFirst);
        QFETCH(int, loadedAtEnd);
        const QString guildId = openServer(members - 1);
        const QString path = membersPath(guildId);
        if (repeats) {
            // Wraps the usual handler and removes "after" from each request, so the second page is
            // the first one again. The handler is captured by value because the route keeps it
            // after this block has ended.
            FakeHandler original = service().routeHandler("GET", u"/guilds/{id}/members"_s);
            service().route("GET", u"/guilds/{id}/members"_s, [original](const FakeRequest &request) {
                FakeRequest first = request;
                QUrlQuery query = first.query;
                query.removeAllQueryItems(u"after"_s);
                first.query = query;
                return original(first);
            });
        }
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        // One page holds at most 100 members, so both rows with 100 and the row with 40 are
        // complete after the first reply.
        QCOMPARE(directory->loadedMembers().size(), std::min(members, 100));
        QCOMPARE(directory->hasMore(), moreAfterFirst);
        // Kept from before the second load, to check both what that request sends and where the
        // cursor stands afterwards.
        const QString cursor = directory->after();
        QCOMPARE(cursor, userIdOfLast(directory->loadedMembers()));
        if (!moreAfterFirst) {
            QCOMPARE(directory->footer(), GuildMemberDirectory::Footer::none);
            return;
        }
        QCOMPARE(directory->footer(), GuildMemberDirectory::Footer::loadMore);
        // Passing true asks for the page after the cursor and keeps the members already loaded.
        directory->load(true);
        QTRY_VERIFY(!directory->loading());
        const QList<FakeRequest> sent = service().requestsTo("GET", path);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.first().query.queryItemValue(u"after"_s), u"0"_s);
        QCOMPARE(sent.first().query.queryItemValue(u"limit"_s), u"100"_s);
        QVERIFY(!sent.first().query.hasQueryItem(u"q"_s));
        QCOMPARE(sent.last().query.queryItemValue(u"after"_s), cursor);
        // The repeated page brings 100 records, but all of them are already listed, so the count
        // stays at 100. A page that adds nobody also ends the paging; otherwise the list would
        // offer to load more for ever.
        QCOMPARE(directory->loadedMembers().size(), loadedAtEnd);
        QVERIFY(!directory->hasMore());
        // An empty page leaves the cursor; a repeated one moves it to its
        // last member, the same one.
        QCOMPARE(directory->after(), cursor);
        QCOMPARE(directory->footer(), GuildMemberDirectory::Footer::none);
    }

    void recordsWithoutAUserAreSkipped()
    {
        const QString guildId = openServer(0);
        JsonList page;
        // Ids run from 3000 to 3097, which makes 98 usable records. The number and the empty map
        // appended below bring the page to its full 100.
        for (int index = 0; index < 98; ++index)
            page.append(JsonMap{{u"user"_s, JsonMap{{u"id"_s, QString::number(3000 + index)}}}});
        // The page ends on records that name nobody.
        page.append(qint64(42));
        page.append(JsonMap());
        service().enqueue("GET", membersPath(guildId), FakeReply::json(page));
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        QCOMPARE(directory->loadedMembers().size(), 98);
        // The cursor comes from the last record that has a user, 3000 + 97, and not from the last
        // record of the page.
        QCOMPARE(directory->after(), u"3097"_s);
        // Whether more may follow depends on the 100 records received and not on the 98 kept.
        // Counting the kept ones would end the paging too early.
        QVERIFY(directory->hasMore());
        // Row names end in the user's id, so this name, with nothing after the dash, would belong
        // to a record without a user.
        QVERIFY(!directory->list()->liveRowFor(u"guild-member-row-"_s));
    }

    void typingWaitsAndDropsTheReplyInFlight()
    {
        const QString guildId = openServer(30);
        records().addUser(u"777"_s, u"zeta"_s);
        records().addMember(guildId, u"777"_s);
        auto directory = shown();
        QVERIFY(directory);
        // The first page is asked for and still on its way while the user
        // types.
        frame();
        QVERIFY(directory->loading());
        // Each change starts the wait again. The texts are set at 0, 100 and 200 ms, and the loop
        // ends at 300 ms, which is 100 ms after the last one.
        for (const QString &text : {u"z"_s, u"ze"_s, u"zet"_s}) {
            directory->searchField()->setText(text);
            _fixture.clock->advance(Milliseconds(100));
        }
        // Waits until the first page's request has arrived, then leaves real time for its reply,
        // so that the checks below see a reply that came and was ignored.
        QVERIFY(service().waitForRequests(1));
        QTest::qWait(50);
        // The first page was dropped: nothing listed, still loading.
        QVERIFY(directory->loadedMembers().isEmpty());
        QVERIFY(directory->loading());
        // Brings the pause to 100 + 149 = 249 ms, at which point no search may have been sent. The
        // single millisecond further down completes 250 ms and sends it.
        _fixture.clock->advance(Milliseconds(149));
        QTest::qWait(30);
        QCOMPARE(service().requestsTo("GET", membersPath(guildId)).size(), 1);
        _fixture.clock->advance(Milliseconds(1));
        QTRY_VERIFY(!directory->loading());
        const QList<FakeRequest> sent = service().requestsTo("GET", membersPath(guildId));
        // One request for the first page and one for "zet". The texts "z" and "ze" were replaced
        // before their pause was over and sent nothing.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().query.queryItemValue(u"q"_s), u"zet"_s);
        QCOMPARE(sent.last().query.queryItemValue(u"after"_s), u"0"_s);
        QCOMPARE(directory->loadedMembers().size(), 1);
        QCOMPARE(string(object(directory->loadedMembers().first()[u"user"])[u"id"]), u"777"_s);
    }

    void blankSearchSendsNoQuery()
    {
        const QString guildId = openServer(3);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        // Spaces alone count as no search. The list is still loaded again, hence two requests, but
        // the second leaves out "q" instead of sending an empty or blank one.
        directory->searchField()->setText(u"   "_s);
        _fixture.clock->advance(GuildMemberDirectory::searchDelay);
        QTRY_VERIFY(!directory->loading());
        const QList<FakeRequest> sent = service().requestsTo("GET", membersPath(guildId));
        QCOMPARE(sent.size(), 2);
        QVERIFY(!sent.last().query.hasQueryItem(u"q"_s));
    }

    void serverSwitchDropsTheReplyAndStartsOver()
    {
        const QString first = openServer(5, u"First"_s);
        // Added after openServer() has loaded the list of servers, so the list is loaded again
        // below before this server can be opened.
        const QString second = string(records().addGuild(u"Second"_s, _account.userId)[u"id"]);
        records().addUser(u"555"_s, u"solo"_s);
        records().addMember(second, u"555"_s);
        _fixture.loadGuildsOf(_account.userId);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        directory->searchField()->setText(u"member"_s);
        // Starts the search, which empties the list at once. That is why a dropped reply leaves it
        // empty further down.
        _fixture.clock->advance(GuildMemberDirectory::searchDelay);
        QVERIFY(directory->loading());
        // The search's reply is still on its way when the other server opens.
        state().navigation().setGuild(state().guilds().guild(second));
        state().notifyListeners();
        // Its reply arrives for a server no longer open and is dropped.
        QTest::qWait(100);
        // No frame has run since the switch, so the directory still names the first server. The
        // reply is dropped all the same: it is checked against the server now open, not against
        // the one the directory last showed.
        QVERIFY(directory->loadedMembers().isEmpty());
        QCOMPARE(directory->guildId(), std::optional<QString>(first));
        frame();
        QTRY_VERIFY(!directory->loading());
        QCOMPARE(directory->guildId(), std::optional<QString>(second));
        // The search belonged to the first server. Had it been kept, "member" would have hidden
        // "solo" in the second one.
        QVERIFY(directory->searchField()->text().isEmpty());
        const QList<FakeRequest> sent = service().requestsTo("GET", membersPath(second));
        // Exactly one request: clearing the field must not set off a search of its own on top of
        // the load for the new server.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().query.queryItemValue(u"after"_s), u"0"_s);
        QVERIFY(!sent.first().query.hasQueryItem(u"q"_s));
        QStringList ids;
        for (const JsonMap &member : directory->loadedMembers())
            ids << string(object(member[u"user"])[u"id"]);
        QVERIFY(ids.contains(u"555"_s));
        QVERIFY(!ids.contains(string(records().members.value(first).last()[u"user"].toMap()[u"id"])));
    }

    void groups_data()
    {
        QTest::addColumn<QList<JsonMap>>("loaded");
        QTest::addColumn<JsonList>("stateMembers");
        QTest::addColumn<JsonMap>("presences");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // Hoisted: mods (position 5), crew (position 2); "quiet" is not
        // hoisted.
        const JsonList both{u"crew"_s, u"mods"_s};
        // Both people hold the roles in the order crew, mods, so the order of the list can't
        // explain the result: mods wins by position, 5 over 2. The second person has the same
        // roles but no presence, and goes to the offline group.
        QTest::newRow("the higher hoisted role wins; offline ignores roles")
            << QList<JsonMap>{person(u"1"_s, u"ana"_s, both), person(u"2"_s, u"bo"_s, both),
                              person(u"3"_s, u"cy"_s, {u"crew"_s})}
            << JsonList() << JsonMap{{u"1"_s, online()}, {u"3"_s, online()}} << QString()
            << QStringList{u"role:mods|ana"_s, u"role:crew|cy"_s, u"offline|bo"_s};
        // The role "quiet" has the highest position, 9, but is not hoisted. Choosing by position
        // before looking at the hoist flag would make a group for it.
        QTest::newRow("idle and busy are online; an unhoisted role is no group")
            << QList<JsonMap>{person(u"1"_s, u"ana"_s, {u"quiet"_s}), person(u"2"_s, u"bo"_s)} << JsonList()
            << JsonMap{{u"1"_s, online(u"idle"_s)}, {u"2"_s, online(u"dnd"_s)}} << QString()
            << QStringList{u"online|ana"_s, u"online|bo"_s};
        QTest::newRow("invisible and no record are offline")
            << QList<JsonMap>{person(u"1"_s, u"ana"_s, both), person(u"2"_s, u"bo"_s)} << JsonList()
            << JsonMap{{u"1"_s, online(u"invisible"_s)}} << QString() << QStringList{u"offline|ana"_s, u"offline|bo"_s};
        // The loaded record of "2" has neither role nor nick. Its place under mods and the name
        // "Boss" can only come from the state's copy. The third person is known to the state alone
        // and is listed as well.
        QTest::newRow("loaded and in the state: listed once, as the state's copy")
            << QList<JsonMap>{person(u"1"_s, u"ana"_s), person(u"2"_s, u"bo"_s)}
            << JsonList{person(u"2"_s, u"bo"_s, {u"mods"_s}, u"Boss"_s), person(u"3"_s, u"cy"_s)}
            << JsonMap{{u"2"_s, online()}} << QString()
            << QStringList{u"role:mods|Boss"_s, u"offline|ana"_s, u"offline|cy"_s};
        // Loaded pages were already searched by the service, so "ana" stays although "bo" does not
        // occur in it. The state's members are matched here, by nick too and ignoring case: "xy"
        // is found through "Bobby".
        QTest::newRow("the query filters the state's members, not the pages")
            << QList<JsonMap>{person(u"1"_s, u"ana"_s)}
            << JsonList{person(u"2"_s, u"bo"_s), person(u"3"_s, u"xy"_s, {}, u"Bobby"_s)} << JsonMap() << u"bo"_s
            << QStringList{u"offline|ana"_s, u"offline|bo"_s, u"offline|Bobby"_s};
        QTest::newRow("ordered by lower-cased name within a group")
            << QList<JsonMap>{person(u"1"_s, u"zed"_s), person(u"2"_s, u"Amy"_s), person(u"3"_s, u"bea"_s)}
            << JsonList() << JsonMap() << QString()
            << QStringList{u"offline|Amy"_s, u"offline|bea"_s, u"offline|zed"_s};
    }
    void groups()
    {
        QFETCH(QList<JsonMap>, loaded);
        QFETCH(JsonList, stateMembers);
        QFETCH(JsonMap, presences);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        const JsonMap guild{
            {u"roles"_s,
             JsonList{JsonMap{{u"id"_s, u"crew"_s}, {u"name"_s, u"Crew"_s}, {u"hoist"_s, true}, {u"position"_s, 2}},
                      JsonMap{{u"id"_s, u"quiet"_s}, {u"position"_s, 9}},
                      JsonMap{{u"id"_s, u"mods"_s}, {u"name"_s, u"Mods"_s}, {u"hoist"_s, true}, {u"position"_s, 5}}}}};
        // Each member becomes "group|name", so a single comparison covers the order of the groups,
        // the order within them, and that nobody is left out or listed twice.
        QStringList got;
        for (const MemberDirectoryGroup &group :
             memberDirectoryGroups(loaded, stateMembers, presences, hoistedRoles(guild), query))
            for (const JsonMap &member : group.members)
                got << group.key + u'|' + memberShownName(member);
        QCOMPARE(got, shown);
    }

    void headingsAndNoMembersUnderStateGroups()
    {
        const QString guildId = openServer(0);
        // The service answers with an empty page, so whoever is listed below comes from the state.
        service().route("GET", u"/guilds/{id}/members"_s,
                        [](const FakeRequest &) { return FakeReply::json(JsonList()); });
        state().guilds().setMembers(JsonList{person(u"41"_s, u"ana"_s), person(u"42"_s, u"bo"_s)});
        state().session().presences().insert(u"41"_s, online());
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        QCOMPARE(directory->groupKeys(), (QStringList{u"online"_s, u"offline"_s}));
        // The number in a heading is the size of its group: one of the two is online and the other
        // has no presence.
        QCOMPARE(directory->groupHeadings(),
                 (QStringList{_context->t(u"online"_s) + u" · 1"_s, _context->t(u"offlineStatus"_s) + u" · 1"_s}));
        // The state fills groups, but nothing came from the service.
        QCOMPARE(directory->footer(), GuildMemberDirectory::Footer::empty);
        QTRY_VERIFY(directory->findChild<QWidget *>(u"member-directory-empty"_s));
        Q_UNUSED(guildId);
    }

    void failureKeepsMembersAndRetries_data()
    {
        QTest::addColumn<bool>("withMembers");
        QTest::newRow("first page fails: retry starts over") << false;
        QTest::newRow("next page fails: retry asks for it again") << true;
    }
    void failureKeepsMembersAndRetries()
    {
        QFETCH(bool, withMembers);
        // Makes 121 members, a full page of 100 and a second one of 21, so there is a next page
        // that can fail.
        const QString guildId = openServer(120);
        const QString path = membersPath(guildId);
        if (!withMembers)
            service().enqueue("GET", path, FakeReply::error(500, u"server_error"_s, u"Down"_s));
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        // Taken after the first load, whether or not it succeeded, so that the check below shows
        // that a failure does not move the cursor.
        const QString cursor = directory->after();
        if (withMembers) {
            QCOMPARE(directory->loadedMembers().size(), 100);
            service().enqueue("GET", path, FakeReply::error(500, u"server_error"_s, u"Down"_s));
            directory->load(true);
            QTRY_VERIFY(!directory->loading());
        }
        QVERIFY(directory->failed());
        QCOMPARE(directory->footer(), GuildMemberDirectory::Footer::failed);
        QCOMPARE(directory->loadedMembers().size(), withMembers ? 100 : 0);
        QCOMPARE(directory->after(), cursor);
        // The retry stands at the list's end, where the person reads on.
        auto *list = directory->findChild<LazyRows *>(u"member-directory-list"_s);
        QVERIFY(list);
        QScrollBar *bar = list->scrollArea()->verticalScrollBar();
        QWidget *retry = nullptr;
        // Scrolls to the end again on each try, because rows are built only near the view and the
        // end can move as they are built. The extra brackets keep the comma from splitting the
        // macro's argument; the value tested is the pointer that was found.
        QTRY_VERIFY(
            (bar->setValue(bar->maximum()), retry = directory->findChild<QWidget *>(u"member-directory-retry"_s)));
        const int before = int(service().requestsTo("GET", path).size());
        QTest::mouseClick(retry, Qt::LeftButton);
        // The failing reply was queued for one request only, so the retry gets the usual answer.
        // Counting from "before" shows that one press sends one request.
        QTRY_VERIFY(!directory->loading() && service().requestsTo("GET", path).size() == before + 1);
        QCOMPARE(service().requestsTo("GET", path).last().query.queryItemValue(u"after"_s),
                 withMembers ? cursor : u"0"_s);
        QVERIFY(!directory->failed());
        // After a failed next page the retry adds the other 21 to the 100 kept. After a failed
        // first page it starts over and gets the first 100.
        QCOMPARE(directory->loadedMembers().size(), withMembers ? 121 : 100);
    }

    void presenceRegroupsWithoutTouchingTheField()
    {
        const QString guildId = openServer(3);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        directory->searchField()->setFocus();
        directory->searchField()->setText(u"mem"_s);
        _fixture.clock->advance(GuildMemberDirectory::searchDelay);
        QTRY_VERIFY(!directory->loading());
        QLineEdit *field = directory->searchField();
        // Neither the start nor the end of "mem". A field that was built anew or had its text set
        // again would lose this position.
        field->setCursorPosition(1);
        // The search leaves out the viewer, who is online by their own status, so the offline
        // group stands alone until a presence arrives.
        QCOMPARE(directory->groupKeys(), QStringList{u"offline"_s});
        const int builds = directory->listBuilds();
        const qsizetype requests = service().requests().size();
        const QString someone = string(object(directory->loadedMembers().first()[u"user"])[u"id"]);
        state().session().presences().insert(someone, online());
        // The presence was put straight into the state's map, which tells nobody. Raising this
        // signal is what makes the directory regroup on the next frame, and no full notification
        // is needed.
        state().batcher().raise(ChangeBatcher::Signal::presence);
        frame();
        QCOMPARE(directory->groupKeys(), (QStringList{u"online"_s, u"offline"_s}));
        QVERIFY(directory->listBuilds() > builds);
        // Compares pointers: the field must be the same widget, not a new one with the same text.
        QCOMPARE(directory->searchField(), field);
        QCOMPARE(field->text(), u"mem"_s);
        QCOMPARE(field->cursorPosition(), 1);
        // Gives an unwanted request time to go out before the total is compared. Regrouping works
        // on members already loaded and asks the service for nothing.
        QTest::qWait(30);
        QCOMPARE(service().requests().size(), requests);
        Q_UNUSED(guildId);
    }

    // The service sends nobody their own presence: the viewer is listed by
    // the status they chose, and follows a change of it.
    void theViewerIsListedByTheirOwnStatus_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("group");
        QTest::newRow("online") << u"online"_s << u"online"_s;
        QTest::newRow("idle") << u"idle"_s << u"online"_s;
        QTest::newRow("do not disturb") << u"dnd"_s << u"online"_s;
        QTest::newRow("invisible") << u"invisible"_s << u"offline"_s;
    }
    void theViewerIsListedByTheirOwnStatus()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, group);
        openServer(1);
        // A presence the service once sent for the viewer does not decide.
        state().session().presences().insert(_account.userId, online(u"offline"_s));
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        // Empty as long as the row, its avatar or the avatar's presence is not there. Rows are
        // built as needed, so the comparisons with it are tried repeatedly.
        const auto viewerDot = [&]() -> QString {
            auto *row = directory->findChild<GuildMemberRow *>(u"guild-member-row-"_s + _account.userId);
            auto *avatar = row ? row->findChild<UserAvatar *>() : nullptr;
            return avatar && avatar->presence() ? avatar->presence()->status() : QString();
        };
        // Before a status is chosen the viewer counts as online, despite the stored presence, and
        // the other member, who has no presence, is offline.
        QCOMPARE(directory->groupKeys(), (QStringList{u"online"_s, u"offline"_s}));
        QTRY_COMPARE(viewerDot(), u"online"_s);
        // Changes a copy and hands it back, so the state gets a new map through its setter instead
        // of having its current one altered.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"status"_s, chosen);
        state().settings().setSettings(settings);
        state().notifyListeners();
        frame();
        QCOMPARE(directory->groupKeys(),
                 group == u"online" ? (QStringList{u"online"_s, u"offline"_s}) : QStringList{u"offline"_s});
        // The dot shows the status itself while the group only knows online or offline: "idle" is
        // listed under online but keeps its own dot.
        QTRY_COMPARE(viewerDot(), chosen);
        // The stored presence still says offline, so the result above came from the settings and
        // not from a rewritten presence.
        QVERIFY(string(object(state().session().presences()[_account.userId])[u"status"]) == u"offline");
    }

    // A long list opens at its top and stays there when presences arrive
    // and regroup it: the offline group, first before anyone was online,
    // does not carry the view down with it.
    void aLongListStaysAtItsTopWhenItRegroups()
    {
        openServer(129);
        // The viewer, a member too, would be online from the start.
        JsonMap settings = state().settings().settings().copy();
        // Leaves everyone offline at first. The list then starts with a single group, which later
        // gets another one above it.
        settings.insert(u"status"_s, u"invisible"_s);
        state().settings().setSettings(settings);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        QCOMPARE(directory->groupKeys(), QStringList{u"offline"_s});
        auto *list = directory->findChild<LazyRows *>(u"member-directory-list"_s);
        QVERIFY(list);
        QScrollBar *bar = list->scrollArea()->verticalScrollBar();
        // The view must be able to scroll. With everything in sight the bar would stay at 0
        // whatever happened, and the test would prove nothing.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        // Index 59 is the last one used, well within the 100 members of the first page.
        for (int index = 0; index < 60; ++index)
            state().session().presences().insert(string(object(directory->loadedMembers()[index][u"user"])[u"id"]),
                                                 online());
        state().batcher().raise(ChangeBatcher::Signal::presence);
        frame();
        QCOMPARE(directory->groupKeys(), (QStringList{u"online"_s, u"offline"_s}));
        // Lets the new layout take effect, since a shift of the view might show only then.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
    }

    void memberRevisionReloadsTheFirstPage()
    {
        const QString guildId = openServer(3);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        QCOMPARE(service().requestsTo("GET", membersPath(guildId)).size(), 1);
        // A higher revision is how the state says that the list of members has changed. The
        // directory notices it when notified, and loads again from the top on the next frame.
        state().guilds().setMembersRevision(state().guilds().membersRevision() + 1);
        state().notifyListeners();
        frame();
        QTRY_COMPARE(service().requestsTo("GET", membersPath(guildId)).size(), 2);
        QTRY_VERIFY(!directory->loading());
        QCOMPARE(service().requestsTo("GET", membersPath(guildId)).last().query.queryItemValue(u"after"_s), u"0"_s);
    }

    void onlyRowsInViewAreBuilt()
    {
        openServer(250);
        auto directory = shown();
        QVERIFY(directory);
        QVERIFY(settled(*directory));
        QCOMPARE(directory->loadedMembers().size(), 100);
        QTRY_VERIFY(directory->list()->liveRowCount() > 0);
        // Headings count as rows too, so there are more rows than the 100 members loaded.
        QVERIFY(directory->list()->rowCount() > 100);
        // The window is 600 pixels high, so only a small part of the rows needs widgets. A list
        // that built them all would have more than 100 live ones.
        QVERIFY(directory->list()->liveRowCount() < 30);
    }

private:
    // Gives an empty string for an empty list, so callers need no check of their own before
    // last(), which must not be called on one.
    static QString userIdOfLast(const QList<JsonMap> &members)
    {
        return members.isEmpty() ? QString() : string(object(members.last()[u"user"])[u"id"]);
    }
};

PLIMOR_UI_TEST_MAIN(MemberDirectoryTest)
#include "tst_member_directory.moc"
