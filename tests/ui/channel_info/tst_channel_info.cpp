// The channel information page: members grouped by presence, links found in
// the loaded messages once each, attachments split by the media test, pins
// loaded per channel with a late reply for a channel left behind dropped,
// and the header's actions.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/message_tile.h"
#include "ui/community/channel_info_page.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/guild_member_row.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The user sits under "user", the nesting memberIds reads back. The record carries no status:
// presence reaches the grouping as a separate map keyed by user id.
JsonMap member(const QString &id, const QString &name)
{
    return JsonMap{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name}}}};
}

// The channel and time are fixed because the functions tested with these messages take a plain
// list and need no open channel. A message meant for the state must carry the real channel id, so
// those tests build their own.
Message written(const QString &id, const QString &content, JsonList attachments = {})
{
    return Message(JsonMap{{u"id"_s, id},
                           {u"channel_id"_s, u"c1"_s},
                           {u"content"_s, content},
                           {u"attachments"_s, attachments},
                           {u"created_at"_s, u"2026-01-01T10:00:00Z"_s}});
}

// Keeps the group's own order, so comparing the result also checks the order of members inside a
// group.
QStringList memberIds(const ChannelMemberGroup &group)
{
    QStringList ids;
    for (const Json &entry : group.members)
        ids << string(object(object(entry)[u"user"])[u"id"]);
    return ids;
}

} // namespace

// QtTest runs init and cleanup around each data row, so a row starts with a new state, fake
// service and seeded account. The tests mostly change the state directly and then call
// notifyListeners, which is what widgets already on screen follow. Checks poll with the QTRY
// macros where a widget may catch up later through the event loop, and compare at once where the
// result must already hold.
class ChannelInfoTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on a raw pointer to the fixture's state, so it must be gone before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    QString _guildId;
    QString _channelId;
    // A second channel of the same server, needed to switch channels without switching servers.
    QString _otherChannelId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }

    // Goes through channelFor with the signed-in user's id, so the state gets the channel as the
    // service prepares it for that user and not the bare stored record.
    Channel channel(const QString &id) { return Channel(records().channelFor(_account.userId, records().channel(id))); }

    // Also announces any earlier unannounced change, such as the one openGuild leaves behind.
    void open(const QString &channelId)
    {
        state().navigation().setChannel(channel(channelId));
        state().notifyListeners();
    }

    // The open server, owned by someone else, with an everyone role that
    // grants `permissions`.
    void openGuild(const QString &permissions)
    {
        // Works on a copy, so the changes go to the open server and the entry in the guild list
        // keeps its own owner and roles. The guild must already be loaded, since the result of the
        // lookup is used unchecked. Listeners are not told here; the caller has to do that when a
        // widget is already shown.
        JsonMap record = state().guilds().guild(_guildId)->record().copy();
        record.insert(u"owner_id"_s, u"someone-else"_s);
        // The list holds this one role, so the permissions string passed in is all that the roles
        // grant.
        record.insert(
            u"roles"_s,
            JsonList{JsonMap{{u"id"_s, u"r0"_s}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, permissions}}});
        state().navigation().setGuild(Guild(record));
    }

    // Returns null when the window is not exposed, because QVERIFY expands to a plain return and
    // cannot be used in a function with a result. Callers therefore check the pointer first. As a
    // local in the test, the page is destroyed before cleanup drops the context it refers to.
    std::unique_ptr<ChannelInfoPage> shownPage(std::optional<ChannelInfoPage::Back> back = std::nullopt)
    {
        auto page = std::make_unique<ChannelInfoPage>(*_context, std::move(back));
        page->resize(480, 640);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        return page;
    }

    // The flag is set on the record that addMessage hands back, so the service's own pins answer
    // for the channel includes the message. Pin before the tab loads; nothing here tells the page.
    void pin(const QString &channelId, const QString &content)
    {
        records().addMessage(channelId, _account.friendId, content).insert(u"pinned"_s, true);
    }

    // Finds tiles at any depth below root. A tile waiting for deferred deletion is still a child
    // and would be counted, so a comparison straight after a switch has to poll.
    static QStringList tileTexts(QWidget *root)
    {
        QStringList texts;
        for (MessageTile *tile : root->findChildren<MessageTile *>())
            texts << tile->message().content();
        return texts;
    }

private Q_SLOTS:
    void init()
    {
        // The order below matters: the context needs the started state, signing in needs the
        // seeded account, and openGuild needs the guilds loaded. A failure here makes QtTest skip
        // the test body.
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        _guildId = _account.guildIds.first();
        _channelId = _account.channelIds.value(_guildId).first();
        // value(1) gives an empty string when there is no second channel, where at(1) would
        // assert. The next line turns that into a plain test failure.
        _otherChannelId = _account.channelIds.value(_guildId).value(1);
        QVERIFY(!_otherChannelId.isEmpty());
        // The default is a server whose role grants nothing; a test that depends on permissions
        // calls openGuild again with its own.
        openGuild(u"0"_s);
    }
    void cleanup()
    {
        // The context goes first, while the state it points to still exists.
        _context.reset();
        _fixture.stop();
    }

    // Presences are keyed by user id. "groups" lists the expected statuses in order, and "ids" is
    // the members of all groups run together, so d, c, a, b means one member in each of four
    // groups.
    void groupsFollowPresence_data()
    {
        QTest::addColumn<JsonMap>("presences");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("ids");
        // Members a, b, c, d in that list order.
        QTest::newRow("every status, fixed group order") << JsonMap{{u"a"_s, JsonMap{{u"status"_s, u"dnd"_s}}},
                                                                    {u"b"_s, JsonMap{{u"status"_s, u"offline"_s}}},
                                                                    {u"c"_s, JsonMap{{u"status"_s, u"idle"_s}}},
                                                                    {u"d"_s, JsonMap{{u"status"_s, u"online"_s}}}}
                                                         << QStringList{u"online"_s, u"idle"_s, u"dnd"_s, u"offline"_s}
                                                         << QStringList{u"d"_s, u"c"_s, u"a"_s, u"b"_s};
        // Here c is online, b is invisible, and a and d have no record. The last three share the
        // offline group as a, b, d, and the empty idle and dnd groups are left out.
        QTest::newRow("invisible and no record are offline, list order kept")
            << JsonMap{{u"b"_s, JsonMap{{u"status"_s, u"invisible"_s}}}, {u"c"_s, JsonMap{{u"status"_s, u"online"_s}}}}
            << QStringList{u"online"_s, u"offline"_s} << QStringList{u"c"_s, u"a"_s, u"b"_s, u"d"_s};
        // The record of a is an empty map and that of b is a bare string instead of a map. Neither
        // yields a status, so even the text "online" leaves b offline.
        QTest::newRow("a record without status")
            << JsonMap{{u"a"_s, JsonMap{}}, {u"b"_s, u"online"_s}} << QStringList{u"offline"_s}
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    }
    void groupsFollowPresence()
    {
        QFETCH(JsonMap, presences);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, ids);
        const JsonList members{member(u"a"_s, u"Ana"_s), member(u"b"_s, u"Bo"_s), member(u"c"_s, u"Cy"_s),
                               member(u"d"_s, u"Di"_s)};
        QStringList shownGroups;
        QStringList shownIds;
        for (const ChannelMemberGroup &group : channelMemberGroups(members, presences)) {
            shownGroups << group.status;
            shownIds << memberIds(group);
        }
        QCOMPARE(shownGroups, groups);
        QCOMPARE(shownIds, ids);
    }

    void membersRegroupOnPresenceWithoutRequest()
    {
        // Outside a server (a group conversation) the state's list is shown.
        state().navigation().setGuild(std::nullopt);
        state().guilds().setMembers(JsonList{member(u"a"_s, u"Ana"_s), member(u"b"_s, u"Bo"_s)});
        state().session().presences().insert(u"a"_s, JsonMap{{u"status"_s, u"online"_s}});
        state().notifyListeners();
        ChannelMembers members(*_context);
        members.resize(360, 400);
        members.show();
        QVERIFY(QTest::qWaitForWindowExposed(&members));
        // Bo has no presence record yet and so counts as offline.
        QCOMPARE(members.groups(), (QStringList{u"online"_s, u"offline"_s}));
        // Forgets what setup asked for, so the later check covers just the presence change.
        service().clearRequests();
        state().session().presences().insert(u"b"_s, JsonMap{{u"status"_s, u"idle"_s}});
        state().notifyListeners();
        // Bo moves from offline to idle, and the offline group disappears because nobody is left
        // in it.
        QTRY_COMPARE(members.groups(), (QStringList{u"online"_s, u"idle"_s}));
        QVERIFY(service().requests().isEmpty());
        const auto headers = [&members] {
            QStringList texts;
            for (QLabel *label : members.findChildren<QLabel *>(u"channel-member-group"_s))
                texts << label->text();
            return texts;
        };
        // A header is the translated status, a dash and the number of members, here one in each
        // group. It polls because labels of the former groups may live on until the event loop
        // deletes them.
        QTRY_COMPARE(headers(),
                     (QStringList{_context->t(u"online"_s) + u" — 1"_s, _context->t(u"idle"_s) + u" — 1"_s}));

        // Without an open server the state holds no members.
        state().guilds().setMembers({});
        state().notifyListeners();
        QTRY_VERIFY(members.findChild<InfoEmpty *>());
        QCOMPARE(members.findChild<InfoEmpty *>()->key(), u"noMembers"_s);
    }

    void membersOfAServerAreItsDirectory()
    {
        ChannelMembers members(*_context);
        members.resize(360, 400);
        members.show();
        QVERIFY(QTest::qWaitForWindowExposed(&members));
        // A QPointer turns null when its object is destroyed, which lets the test see the old
        // directory go after the server changes.
        QPointer<GuildMemberDirectory> first = members.directory();
        QVERIFY(first);
        // The directory does the listing for an open server, so the widget has no presence groups
        // of its own.
        QVERIFY(members.groups().isEmpty());
        // A member or presence change leaves the directory to follow itself.
        state().guilds().setMembers(JsonList{member(u"a"_s, u"Ana"_s)});
        state().session().presences().insert(u"a"_s, JsonMap{{u"status"_s, u"online"_s}});
        state().notifyListeners();
        // The same object must still be there: rebuilding it on a notification would fail here.
        QCOMPARE(members.directory(), first.data());
        // Another server gets a directory of its own.
        const QString other = _account.guildIds.at(1);
        state().navigation().setGuild(state().guilds().guild(other));
        state().notifyListeners();
        QVERIFY(members.directory());
        QVERIFY(members.directory() != first.data());
        // Polled, since the old directory may be deleted later than the new one appears.
        QTRY_VERIFY(!first);
        // Without a server, the state's members in rows of their own.
        state().navigation().setGuild(std::nullopt);
        state().notifyListeners();
        QVERIFY(!members.directory());
        // Ana was put into the state's list while the server was open; her row shows up now that
        // the list is used. The row's object name ends in the user id.
        QTRY_VERIFY(members.findChild<GuildMemberRow *>(u"guild-member-row-a"_s));
    }

    void linksOnceEachInOrder_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QStringList>("links");
        // The address ending in /x occurs in all three messages but is listed once, ahead of
        // b.example, where it was first seen. The third message also shows that a line break
        // separates links.
        QTest::newRow("repeat in three messages keeps its first place")
            << QStringList{u"see https://a.example/x and http://b.example"_s, u"again https://a.example/x"_s,
                           u"https://c.example\nhttps://a.example/x"_s}
            << QStringList{u"https://a.example/x"_s, u"http://b.example"_s, u"https://c.example"_s};
        // The link starts after "<" and stops before ">", so "tail" is dropped while the query
        // stays.
        QTest::newRow("ends at blanks and angle brackets")
            << QStringList{u"<https://d.example/p?q=1>tail"_s} << QStringList{u"https://d.example/p?q=1"_s};
        QTest::newRow("other schemes and bare hosts are not links")
            << QStringList{u"ftp://e.example www.f.example mailto:g@example.com"_s} << QStringList{};
        // The whole address is compared, so two paths on one host are two links.
        QTest::newRow("same host, other path") << QStringList{u"https://a.example/x https://a.example/y"_s}
                                               << QStringList{u"https://a.example/x"_s, u"https://a.example/y"_s};
    }
    void linksOnceEachInOrder()
    {
        QFETCH(QStringList, contents);
        QFETCH(QStringList, links);
        QList<Message> messages;
        // The list's size before the append serves as the id, giving 0, 1, 2 and so no duplicates.
        for (const QString &content : contents)
            messages << written(QString::number(messages.size()), content);
        QCOMPARE(channelLinks(messages), links);
    }

    // Either sign is enough: an image or video content type, or a file name ending in a picture
    // extension in any letter case. The first row passes by type in spite of its .bin name, the
    // pdf row by its name in spite of its type.
    void mediaTest_data()
    {
        QTest::addColumn<Json>("attachment");
        QTest::addColumn<bool>("media");
        QTest::newRow("image type") << Json(JsonMap{{u"content_type"_s, u"image/png"_s}, {u"filename"_s, u"a.bin"_s}})
                                    << true;
        QTest::newRow("video type") << Json(JsonMap{{u"content_type"_s, u"video/mp4"_s}}) << true;
        QTest::newRow("pdf type, picture name in capitals")
            << Json(JsonMap{{u"content_type"_s, u"application/pdf"_s}, {u"filename"_s, u"photo.JPG"_s}}) << true;
        QTest::newRow("jpeg and webp names") << Json(JsonMap{{u"filename"_s, u"x.jpeg"_s}}) << true;
        QTest::newRow("gif name") << Json(JsonMap{{u"filename"_s, u"x.Gif"_s}}) << true;
        // The last extension decides, so x.png.zip is a file.
        QTest::newRow("picture name not at the end") << Json(JsonMap{{u"filename"_s, u"x.png.zip"_s}}) << false;
        QTest::newRow("no dot before the extension") << Json(JsonMap{{u"filename"_s, u"xpng"_s}}) << false;
        QTest::newRow("audio") << Json(JsonMap{{u"content_type"_s, u"audio/ogg"_s}, {u"filename"_s, u"a.ogg"_s}})
                               << false;
        // A bare string has no type or name field to test. It is not dropped but lands among the
        // files, although its text ends in .png.
        QTest::newRow("not an object") << Json(u"https://cdn.example/a.png"_s) << false;
    }
    void mediaTest()
    {
        QFETCH(Json, attachment);
        QFETCH(bool, media);
        const QList<Message> messages{written(u"1"_s, {}, JsonList{attachment})};
        // Both lists are checked, so an attachment that was lost or shown in both would fail.
        QCOMPARE(channelAttachments(messages, true).size(), media ? 1 : 0);
        QCOMPARE(channelAttachments(messages, false).size(), media ? 0 : 1);
    }

    void tabsShowWhatIsLoaded()
    {
        open(_channelId);
        // Both have the pdf type, so the name alone separates them: photo.JPG goes to media and
        // notes.pdf to files.
        const JsonList attachments{JsonMap{{u"content_type"_s, u"application/pdf"_s}, {u"filename"_s, u"photo.JPG"_s}},
                                   JsonMap{{u"content_type"_s, u"application/pdf"_s}, {u"filename"_s, u"notes.pdf"_s}}};
        ChannelAttachments media(*_context, u"media"_s);
        ChannelAttachments files(*_context, u"files"_s);
        ChannelAttachments links(*_context, u"links"_s);
        QVERIFY(media.findChild<InfoEmpty *>());
        QCOMPARE(media.findChild<InfoEmpty *>()->key(), u"noMedia"_s);
        QCOMPARE(files.findChild<InfoEmpty *>()->key(), u"noFiles"_s);
        QCOMPARE(links.findChild<InfoEmpty *>()->key(), u"noLinks"_s);

        // Older messages arriving add theirs; nothing is asked of the service.
        service().clearRequests();
        // Uses the open channel's id, as the tabs show messages of that channel.
        Message older(JsonMap{{u"id"_s, u"1"_s},
                              {u"channel_id"_s, _channelId},
                              {u"content"_s, u"https://a.example"_s},
                              {u"attachments"_s, attachments},
                              {u"created_at"_s, u"2025-12-01T10:00:00Z"_s}});
        state().chat().mergeOlderPage(_channelId, {older});
        state().notifyListeners();
        // Only this check polls. Once the media tab has caught up, the other two must have
        // followed the same notification.
        QTRY_COMPARE(media.attachments().size(), 1);
        QCOMPARE(string(media.attachments().first()[u"filename"]), u"photo.JPG"_s);
        QCOMPARE(files.attachments().size(), 1);
        QCOMPARE(links.links(), QStringList{u"https://a.example"_s});
        QVERIFY(!media.findChild<InfoEmpty *>());
        QVERIFY(service().requests().isEmpty());
    }

    void linkTapOpensHttpsOnly_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << u"https://a.example/x"_s << true;
        QTest::newRow("http does nothing") << u"http://a.example/x"_s << false;
    }
    void linkTapOpensHttpsOnly()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QList<QUrl> urls;
        // Replaces the opener with one that records the address and reports success, so no browser
        // starts. The list is captured by reference and must outlive the click.
        state().services().openUrl = answeringOpener([&urls](QUrl url) {
            urls << url;
            return true;
        });
        open(_channelId);
        state().chat().mergeOlderPage(_channelId, {Message(JsonMap{{u"id"_s, u"1"_s},
                                                                   {u"channel_id"_s, _channelId},
                                                                   {u"content"_s, u"look "_s + link},
                                                                   {u"created_at"_s, u"2025-12-01T10:00:00Z"_s}})});
        state().notifyListeners();
        ChannelAttachments links(*_context, u"links"_s);
        links.resize(360, 300);
        links.show();
        QVERIFY(QTest::qWaitForWindowExposed(&links));
        PlimorTile *tile = nullptr;
        // The assignment inside the macro repeats the search until the tile exists and keeps the
        // pointer for the click.
        QTRY_VERIFY((tile = links.findChild<PlimorTile *>(u"channel-link"_s)));
        QTest::mouseClick(tile, Qt::LeftButton);
        // Gives a late opening time to arrive; without the wait the http row could pass too early.
        QTest::qWait(20);
        QCOMPARE(urls.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(urls.first(), QUrl(link));
    }

    void noChannelShowsTheEmptyState()
    {
        state().navigation().setChannel(std::nullopt);
        state().notifyListeners();
        auto page = shownPage();
        QVERIFY(page);
        QVERIFY(page->findChild<EmptyState *>());
        QVERIFY(!page->findChild<QWidget *>(u"channel-info-tabs"_s));
        // The page stays the same object; opening a channel must swap the empty state for the tabs
        // in place.
        open(_channelId);
        QTRY_VERIFY(page->findChild<QWidget *>(u"channel-info-tabs"_s));
        QVERIFY(!page->findChild<EmptyState *>());
    }

    void editOnlyForManagers_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("shown");
        // Permissions are a decimal string of bits. 8192 is a single bit, and 3072 is 2048 + 1024,
        // which does not contain it.
        QTest::newRow("manage channels") << u"8192"_s << true;
        QTest::newRow("read and send only") << u"3072"_s << false;
    }
    void editOnlyForManagers()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, shown);
        // Replaces the server opened in init. It must come before open, which sends the
        // notification for both changes.
        openGuild(permissions);
        open(_channelId);
        auto page = shownPage();
        QVERIFY(page);
        // Without the permission the icon must not exist at all; a disabled or hidden one would
        // still be found.
        QCOMPARE(page->findChild<PIcon *>(u"channel-info-edit"_s) != nullptr, shown);
        QVERIFY(page->findChild<PIcon *>(u"channel-info-search"_s));
    }

    void backUsesTheCallbackOrOpensTheChannel()
    {
        open(_channelId);
        int backs = 0;
        auto panel = shownPage(ChannelInfoPage::Back([&backs] { ++backs; }));
        QVERIFY(panel);
        // Sets a page that differs from "chat", so a navigation made in spite of the callback
        // would show in the check below.
        state().navigation().setPage(u"channelInfo"_s);
        QTest::mouseClick(panel->findChild<PIcon *>(u"channel-info-back"_s), Qt::LeftButton);
        QCOMPARE(backs, 1);
        QCOMPARE(state().navigation().page(), u"channelInfo"_s);
        panel.reset();

        auto page = shownPage();
        QVERIFY(page);
        QTest::mouseClick(page->findChild<PIcon *>(u"channel-info-back"_s), Qt::LeftButton);
        // With no callback the button navigates by itself. The page was still "channelInfo" from
        // the first half, so this proves a change.
        QCOMPARE(state().navigation().page(), u"chat"_s);
    }

    void pinsFollowTheChannel()
    {
        pin(_channelId, u"First channel pin"_s);
        pin(_otherChannelId, u"Second channel pin"_s);
        open(_channelId);
        const QString firstPath = apiPathOf(u"channels"_s, _channelId, u"pins"_s);
        // The first channel's answer is late: it arrives after the switch.
        JsonList late{JsonMap{{u"id"_s, u"late"_s},
                              {u"channel_id"_s, _channelId},
                              {u"content"_s, u"Late pin"_s},
                              {u"created_at"_s, u"2026-01-01T10:00:00Z"_s}}};
        // The held reply answers the first request for this path but stays back until releaseHeld.
        // Its text differs from both real pins, so it would be recognised if it were shown.
        service().enqueue("GET", firstPath, FakeReply::json(late).held());
        auto page = shownPage();
        QVERIFY(page);
        QTest::mouseClick(page->findChild<QWidget *>(u"channel-tab-pinned"_s), Qt::LeftButton);
        QCOMPARE(page->tab(), u"pinned"_s);
        // Waits until the request is really out. Switching earlier could mean that no late reply
        // exists, and the test would prove nothing.
        QTRY_COMPARE(service().heldCount(), 1);

        open(_otherChannelId);
        // Changing the channel keeps the chosen tab, so the second channel's pins load without
        // another click.
        QCOMPARE(page->tab(), u"pinned"_s);
        QTRY_COMPARE(tileTexts(page.get()), QStringList{u"Second channel pin"_s});
        service().releaseHeld();
        // The expected result is that nothing changes, which cannot be polled for, so the reply
        // gets a fixed time to arrive.
        QTest::qWait(50);
        QCOMPARE(tileTexts(page.get()), QStringList{u"Second channel pin"_s});
        // The loader's object name carries the channel id. A loader for the new channel and none
        // for the old one shows that it was replaced and not reused.
        QVERIFY(page->findChild<AsyncContent *>(u"pins-"_s + _otherChannelId));
        QVERIFY(!page->findChild<AsyncContent *>(u"pins-"_s + _channelId));

        // Selecting the tab anew loads again.
        const int loads = service().count("GET", apiPathOf(u"channels"_s, _otherChannelId, u"pins"_s));
        QTest::mouseClick(page->findChild<QWidget *>(u"channel-tab-topics"_s), Qt::LeftButton);
        QCOMPARE(page->findChild<InfoEmpty *>()->key(), u"noTopics"_s);
        QTest::mouseClick(page->findChild<QWidget *>(u"channel-tab-pinned"_s), Qt::LeftButton);
        // The count was taken before leaving the tab, so exactly one more request must follow from
        // coming back.
        QTRY_COMPARE(service().count("GET", apiPathOf(u"channels"_s, _otherChannelId, u"pins"_s)), loads + 1);
    }

    void pinsEmptyAndFailed()
    {
        open(_channelId);
        const QString path = apiPathOf(u"channels"_s, _channelId, u"pins"_s);
        // One failure is queued. The retry then gets the service's own answer, which is empty
        // because this test pins nothing.
        service().enqueue("GET", path, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        auto page = shownPage();
        QVERIFY(page);
        page->selectTab(u"pinned"_s);
        AsyncContent *loader = page->findChild<AsyncContent *>(u"pins-"_s + _channelId);
        QVERIFY(loader);
        QTRY_COMPARE(loader->phase(), AsyncContent::Phase::failed);
        loader->retry();
        // The same loader is watched throughout: retrying must load again within it, not put a new
        // one in its place.
        QTRY_COMPARE(loader->phase(), AsyncContent::Phase::loaded);
        QVERIFY(loader->findChild<InfoEmpty *>());
        QCOMPARE(loader->findChild<InfoEmpty *>()->key(), u"noPinned"_s);
    }
};

PLIMOR_UI_TEST_MAIN(ChannelInfoTest)
#include "tst_channel_info.moc"
