/*
 * Drives the server rail through pins, sorting, folders, rearranging and unread totals, with a
 * service double behind it. Setup gives user 7 six servers of two channels each, then signs in and
 * loads them. The tests script the double's replies, act through the rail, and compare what the
 * rail shows with what the double received and what the device's preferences keep. Unread marks
 * are written straight into the loaded channel records. The acknowledgement tests hold a reply
 * back, let something overtake it, and then release it.
 */
#include "state/chat/chat_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class ServerRailTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled in creation order, Alpha at 0 to Zeta at 5. The tests treat guildIds.at(0) and
    // guild(0) as the same server, so the loaded list has to keep that order too.
    QStringList guildIds;

    PlimorState &state() { return *fixture.state; }
    ServerRail &rail() { return fixture.state->rail(); }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return fixture.service->records(); }

    void loadGuilds() { fixture.loadGuildsOf(u"7"_s); }
    Guild guild(int index) { return state().guilds().guilds().at(index); }
    // In every server, channel 0 is "general" and channel 1 is "news", as init() creates them.
    Channel channel(int guildIndex, int channelIndex) { return guild(guildIndex).channels().at(channelIndex); }
    // The rail as shown, one token a node: a server id, or "[id id]" for a
    // folder.
    QString shown()
    {
        QStringList parts;
        for (const RailNodePtr &node : rail().guildRail()) {
            // asFolder() gives null for a plain server, whose own id is the token. Pinned servers
            // are not among these nodes, which sixthPinIsRefused relies on.
            if (const RailFolder *folder = node->asFolder())
                parts << u"["_s + QStringList(folder->guilds()).join(u' ') + u"]"_s;
            else
                parts << node->id();
        }
        return parts.join(u' ');
    }
    void markUnread(const Channel &held, qint64 mentions)
    {
        // The map shares its content with the channel's record, so these inserts are what the
        // totals read later. With a deep copy here, nothing would be marked.
        JsonMap record = held.record();
        record.insert(u"unread"_s, true);
        record.insert(u"mention_count"_s, mentions);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        records().addUser(u"7"_s);
        // User 8 never signs in here; this account only writes the messages that user 7 has not
        // read.
        records().addUser(u"8"_s);
        // One test object serves all the test functions, so the ids of the previous run would
        // still be in the list.
        guildIds.clear();
        for (const QString &name : {u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Delta"_s, u"Eta"_s, u"Zeta"_s}) {
            const QString id = string(records().addGuild(name, u"7"_s)[u"id"]);
            records().addChannel(id, u"general"_s);
            records().addChannel(id, u"news"_s);
            guildIds << id;
        }
        fixture.signIn(u"7"_s);
        loadGuilds();
        // Without a summary the totals come from the channel records.
        service().seed("GET", u"/users/@me/unread-summary"_s, FakeReply::json(JsonMap{{u"badge_count"_s, 0}}));
    }
    void cleanup() { fixture.stop(); }

    void sixthPinIsRefused()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(await(rail().toggleGuildPin(guildIds.at(i))));
        // The saves are counted before and after the sixth attempt: the limit is applied on this
        // side, without asking the service.
        const int saves = service().count("PATCH", u"/users/@me/settings"_s);
        QVERIFY(!await(rail().toggleGuildPin(guildIds.at(5))));
        QCOMPARE(service().count("PATCH", u"/users/@me/settings"_s), saves);
        QCOMPARE(rail().pinnedGuilds(), guildIds.mid(0, 5));
        // The five pinned servers have left the rail's own list, so the unpinned sixth is all that
        // remains in it.
        QCOMPARE(shown(), guildIds.at(5));
        // Moves the first pin to index 2. The index is that of the finished list: A B C D E
        // becomes B C A D E.
        await(rail().moveGuildPin(guildIds.at(0), 2));
        QCOMPARE(rail().pinnedGuilds().at(2), guildIds.at(0));
    }

    // A pin or sort the service does not save is taken back by the settings
    // queue, and the caller hears of it whatever the status: a pin is never
    // reported as made.
    void refusedRailPreferenceSave_data()
    {
        // Tells the two preferences apart: true saves a pin, false saves the sort order.
        QTest::addColumn<bool>("pin");
        QTest::addColumn<int>("status");
        QTest::newRow("pin rejected") << true << 400;
        QTest::newRow("pin broken") << true << 500;
        QTest::newRow("sort rejected") << false << 400;
        QTest::newRow("sort broken") << false << 500;
    }
    void refusedRailPreferenceSave()
    {
        QFETCH(bool, pin);
        QFETCH(int, status);
        service().enqueue("PATCH", u"/users/@me/settings"_s, FakeReply::error(status, u"refused"_s, u"No"_s));
        // Two optionals separate the outcomes: a call that returned a value, even false, sets the
        // first, and a call that threw sets the second.
        std::optional<bool> reported;
        std::optional<qint64> raised;
        try {
            if (pin)
                reported = await(rail().toggleGuildPin(guildIds.at(1)));
            else
                await(rail().setRailPreferences(std::nullopt, u"recent"_s));
        } catch (const ApiError &error) {
            raised = error.status;
        }
        // Even a reported false would fail here, because false is how a pin over the limit is
        // answered and this is a different case.
        QVERIFY(!reported);
        QCOMPARE(raised.value_or(0), qint64(status));
        // Both preferences are checked in every row, so taking one back must not disturb the
        // other. "alphabetical" is the sort in force before the test.
        QVERIFY(rail().pinnedGuilds().isEmpty());
        QCOMPARE(rail().guildSort(), u"alphabetical"_s);
    }

    void dropOnAServerMakesAFolderTheServiceKeeps()
    {
        // The server dropped on comes first in the new folder and the dragged one second, giving
        // "[id0 id2]".
        await(rail().dragGuildInRail(guildIds.at(2), DropOnGuild{guildIds.at(0)}));
        QCOMPARE(shown().count(u'['), 1);
        QVERIFY(shown().contains(u"["_s + guildIds.at(0) + u' ' + guildIds.at(2) + u"]"_s));
        QCOMPARE(state().unread().railRevision(), 1);
        QVERIFY(encodeJson(records().guildRails.value(u"7"_s)[u"items"]).contains("\"folder\""));
        // The id is read back from the rail, as the folder was made by the drop and the test has
        // no other name for it. It stands first because the server dropped on was first.
        const QString folderId = rail().guildRail().at(0)->id();
        await(rail().toggleRailFolder(folderId));
        QVERIFY(state().unread().openRailFolders().contains(folderId));
        // Which folders are open is also written to this device, under a key that carries the
        // user's id.
        QVERIFY(fixture.preferences->text(u"rail-open-folders:7"_s)->contains(folderId));
        await(rail().ungroupRailFolder(folderId));
        QVERIFY(!shown().contains(u'['));
        // Ungrouping must also forget that the folder was open, or the id of a folder that no
        // longer exists would stay in the set.
        QVERIFY(!state().unread().openRailFolders().contains(folderId));
    }

    // The screen never keeps an order the service turned down; a missing
    // endpoint leaves the rail to this device.
    void refusedRearrangement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("rejected") << 400 << false;
        QTest::newRow("forbidden") << 403 << false;
        QTest::newRow("broken") << 500 << false;
        QTest::newRow("no endpoint") << 404 << true;
    }
    void refusedRearrangement()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        const QString before = shown();
        // Only the next save gets this reply; requests after it reach the double's ordinary
        // handling.
        service().enqueue("PUT", u"/users/@me/guild-rail"_s, FakeReply::error(status, u"refused"_s, u"No"_s));
        bool raised = false;
        try {
            // Delta is not first beforehand, so moving it to the top changes the order in any row
            // that keeps the move.
            await(rail().dragGuildInRail(guildIds.at(3), DropAt{0}));
        } catch (const ApiError &) {
            raised = true;
        }
        QCOMPARE(raised, !kept);
        QCOMPARE(shown() != before, kept);
        // After a refusal the rail is read once more from the service. After a 404 there is
        // nothing to read, and the order is kept in the preferences instead.
        QCOMPARE(service().count("GET", u"/users/@me/guild-rail"_s), kept ? 0 : 1);
        QCOMPARE(fixture.preferences->text(u"guild-rail:7"_s)->contains(guildIds.at(3)), kept);
    }

    void totalsPerServerAndFolder()
    {
        // Channel 1 is unread but has no mentions, so it adds nothing: server 0 totals 2 + 0 in
        // both numbers.
        markUnread(channel(0, 0), 2);
        markUnread(channel(0, 1), 0);
        markUnread(channel(1, 0), 1);
        QCOMPARE(rail().guildUnread(guild(0)), ServerRail::Totals(2, 2));
        // "404" is a server the state does not know. It counts as nothing, so the folder gets 2
        // from the first server and 1 from the second.
        const auto folder =
            RailFolder::create(u"f1"_s, QString(), std::nullopt, {guildIds.at(0), guildIds.at(1), u"404"_s});
        QCOMPARE(rail().folderUnread(*folder), ServerRail::Totals(3, 3));
        // A summary, once there, decides alone.
        state().unread().setUnreadSummary(
            JsonMap{{u"by_channel"_s,
                     JsonList{JsonMap{{u"id"_s, channel(0, 1).id()}, {u"badge_count"_s, 4.7}, {u"mentions"_s, 1}}}}});
        QCOMPARE(rail().guildUnread(guild(0)), ServerRail::Totals(1, 4));
    }

    // Two acknowledgements of one channel finishing out of order leave the
    // later read position, and the totals follow.
    void acknowledgementsFinishingOutOfOrder()
    {
        const Channel general = channel(0, 0);
        markUnread(general, 2);
        markUnread(channel(0, 1), 1);
        const QString older = string(records().addMessage(general.id(), u"8"_s, u"one"_s)[u"id"]);
        const QString newer = string(records().addMessage(general.id(), u"8"_s, u"two"_s)[u"id"]);
        ChatState &chat = state().chat();
        // The state is given its own copy of the message, so that nothing it does to it reaches
        // the double's record.
        chat._upsert(Message(records().message(general.id(), older).copy()));
        chat._rememberServerMessage(older);
        // An acknowledgement names the newest message held at that moment, which is still the
        // older one, so its path can be prepared in advance.
        service().enqueue("POST", u"/channels/"_s + general.id() + u"/messages/"_s + older + u"/ack"_s,
                          FakeReply::noContent().held());
        Completion<void> slow = share(state().notifications().acknowledge(general));
        // The first request has to be on its way before the newer message arrives, or both
        // acknowledgements would name the newer one.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        chat._upsert(Message(records().message(general.id(), newer).copy()));
        chat._rememberServerMessage(newer);
        await(state().notifications().acknowledge(general));
        QCOMPARE(state().unread().readState(general).lastReadId, newer);
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return slow.isDone(); }));
        // The late answer for the older message must not move the read position back.
        QCOMPARE(state().unread().readState(general).lastReadId, newer);
        // The two mentions in "general" are gone; the one left is the mark on "news".
        QCOMPARE(rail().guildUnread(guild(0)), ServerRail::Totals(1, 1));
    }

    // The service tells the user's sessions of an acknowledgement before it
    // answers it, and a mention may follow on the gateway before the answer
    // arrives: the answer must not take that mention back.
    void mentionAfterTheServicesWordOnAnAcknowledgement()
    {
        const Channel general = channel(0, 0);
        const QString read = string(records().addMessage(general.id(), u"8"_s, u"one"_s)[u"id"]);
        ChatState &chat = state().chat();
        chat._upsert(Message(records().message(general.id(), read).copy()));
        chat._rememberServerMessage(read);
        service().enqueue("POST", u"/channels/"_s + general.id() + u"/messages/"_s + read + u"/ack"_s,
                          FakeReply::noContent().held());
        Completion<void> acknowledging = share(state().notifications().acknowledge(general));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // The service's own event sets the count to 0 while the request is still unanswered.
        state()._gateway(JsonMap{
            {u"t"_s, u"READ_STATE_UPDATE"_s},
            {u"d"_s, JsonMap{{u"channel_id"_s, general.id()}, {u"last_read_id"_s, read}, {u"mention_count"_s, 0}}}});
        const JsonMap mention = records().addMessage(general.id(), u"8"_s, u"hi <@7>"_s);
        state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_CREATE"_s}, {u"d"_s, mention.copy()}});
        // The mention raises the count from 0 to 1 before the answer is let go, so an answer that
        // simply wrote 0 would show below.
        QCOMPARE(state().unread().readState(general).mentionCount.toInteger(0), 1);
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return acknowledging.isDone(); }));
        const ReadState held = state().unread().readState(general);
        // The position stays at the acknowledged message, since the mention came after it and has
        // not been read.
        QCOMPARE(held.lastReadId, read);
        QCOMPARE(held.mentionCount.toInteger(0), 1);
        QVERIFY(held.unread);
    }

    void markGuildReadAcknowledgesOnlyUnreadChannels()
    {
        // Nothing in Gamma is unread yet, so no channel needs an acknowledgement and no request
        // goes out.
        await(rail().markGuildRead(guild(2)));
        QCOMPARE(service().requests().size(), 0);
        const Channel news = channel(2, 1);
        records().addMessage(news.id(), u"8"_s, u"hi"_s);
        // The message was added at the double only and never delivered to the state, so the loaded
        // record has to be marked by hand.
        markUnread(news, 1);
        await(rail().markGuildRead(guild(2)));
        QCOMPARE(rail().guildUnread(guild(2)), ServerRail::Totals(0, 0));
    }

    void openServerFromRail()
    {
        await(rail().openGuildFromRail(guildIds.at(0)));
        QCOMPARE(state().navigation().channel()->id(), channel(0, 0).id());
        // Clears the requests of the first opening, so the count below belongs to the second one:
        // opening the server that is already open asks for nothing.
        service().clearRequests();
        await(rail().openGuildFromRail(guildIds.at(0)));
        QCOMPARE(service().requests().size(), 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(ServerRailTest)
#include "tst_server_rail.moc"
