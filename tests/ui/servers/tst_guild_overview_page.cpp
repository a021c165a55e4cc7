// The server overview page over the open server: the empty state without
// one, which events are still current, which channels are listed, the
// member count line, the icon, and where a tile leads.
#include "server_test.h"

#include "core/async/clock.h"
#include "state/state_services.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/servers/guild_overview_page.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Many of the tests edit a copy of the base's server record and open it directly, which allows
// states that would be awkward to bring about through the service. The ones about opening a
// channel and following changes go through the records and load them.
class GuildOverviewPageTest : public ServerTestBase {
    Q_OBJECT

    QString at(int minutes)
    {
        // Counts from the state's clock, with negative minutes in the past. This date format drops
        // fractions of a second, so a time can come out slightly early; the rows at 59 and 61
        // minutes keep clear of the exact hour.
        return state().services().clock->now().addSecs(minutes * 60).toUTC().toString(Qt::ISODate);
    }

    JsonMap textChannel(const QString &id, const QString &type = u"text"_s)
    {
        return JsonMap{{u"id"_s, id}, {u"name"_s, u"channel-"_s + id}, {u"type"_s, type}, {u"guild_id"_s, guildId}};
    }

    // The server is put into the navigation state before the page is built, so the page finds it
    // on its first pass and tests can look at the tiles at once.
    GuildOverviewPage *showOverview(JsonMap record)
    {
        state().navigation().setGuild(Guild(std::move(record)));
        state().notifyListeners();
        return place(new GuildOverviewPage(*context));
    }

    // Returns what follows the prefix in the object names, so "guild-overview-event-e1" gives
    // "e1". Children are found in the order they were added, which lets the tests compare order as
    // well as content.
    QStringList tileNames(GuildOverviewPage *page, const QString &prefix)
    {
        QStringList names;
        for (PlimorTile *tile : page->findChildren<PlimorTile *>())
            if (tile->objectName().startsWith(prefix))
                names << tile->objectName().mid(prefix.size());
        return names;
    }

private Q_SLOTS:
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    void withoutServerOnlyTheEmptyStateShows()
    {
        state().navigation().setGuild(std::nullopt);
        auto *page = place(new GuildOverviewPage(*context));
        QVERIFY(page->findChild<QWidget *>(u"guild-overview-empty"_s));
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview"_s));
    }

    // An empty optional leaves the date out of the event. Together the rows fix the rule: an event
    // counts as current until an hour after its end or, without a readable end, an hour after its
    // start; with no dates at all it stays.
    void currentEvents_data()
    {
        QTest::addColumn<std::optional<qint64>>("endsMinutes");
        QTest::addColumn<std::optional<qint64>>("startsMinutes");
        QTest::addColumn<QString>("brokenEnd");
        QTest::addColumn<bool>("listed");
        // The end decides when there is one. This event began 120 minutes ago, which alone would
        // drop it, but it ended 59 minutes ago and is still within the hour.
        QTest::newRow("ended 59 minutes ago")
            << std::optional<qint64>(-59) << std::optional<qint64>(-120) << QString() << true;
        QTest::newRow("ended 61 minutes ago")
            << std::optional<qint64>(-61) << std::optional<qint64>(-120) << QString() << false;
        QTest::newRow("began two hours ago, no end")
            << std::optional<qint64>() << std::optional<qint64>(-120) << QString() << false;
        QTest::newRow("began 30 minutes ago, no end")
            << std::optional<qint64>() << std::optional<qint64>(-30) << QString() << true;
        QTest::newRow("no dates at all") << std::optional<qint64>() << std::optional<qint64>() << QString() << true;
        // An end that does not parse falls back to the start.
        QTest::newRow("unreadable end, old start")
            << std::optional<qint64>() << std::optional<qint64>(-120) << u"tonight"_s << false;
        QTest::newRow("to come") << std::optional<qint64>(180) << std::optional<qint64>(120) << QString() << true;
    }
    void currentEvents()
    {
        QFETCH(std::optional<qint64>, endsMinutes);
        QFETCH(std::optional<qint64>, startsMinutes);
        QFETCH(QString, brokenEnd);
        QFETCH(bool, listed);
        JsonMap event{{u"id"_s, u"e1"_s}, {u"name"_s, u"Finals"_s}};
        if (endsMinutes)
            event.insert(u"ends_at"_s, at(int(*endsMinutes)));
        else if (!brokenEnd.isEmpty())
            event.insert(u"ends_at"_s, brokenEnd);
        if (startsMinutes)
            event.insert(u"starts_at"_s, at(int(*startsMinutes)));
        // Works on a copy, since inserting into the shared record would change the server the rest
        // of the state holds.
        JsonMap record = guild().copy();
        record.insert(u"events"_s, JsonList{event});
        GuildOverviewPage *page = showOverview(record);
        QCOMPARE(tileNames(page, u"guild-overview-event-"_s), listed ? QStringList{u"e1"_s} : QStringList());
        // With its one event dropped, the whole section has to go, not just the tile.
        QCOMPARE(page->findChild<QWidget *>(u"guild-overview-events"_s) != nullptr, listed);
    }

    void onlyTheFirstThreeCurrentEventsInStoredOrder()
    {
        JsonList events;
        // The first has ended; of the five current ones after it, the first
        // three in stored order, not by date.
        events.append(JsonMap{{u"id"_s, u"over"_s}, {u"name"_s, u"Over"_s}, {u"ends_at"_s, at(-300)}});
        // By date the first three would be d (10 minutes), e (30) and a (60). The stored order
        // gives c, a and e, so sorting by mistake would show.
        for (const auto &[id, starts] : {std::pair(u"c"_s, 300), std::pair(u"a"_s, 60), std::pair(u"e"_s, 30),
                                         std::pair(u"b"_s, 90), std::pair(u"d"_s, 10)})
            events.append(JsonMap{{u"id"_s, id}, {u"title"_s, u"Event "_s + id}, {u"starts_at"_s, at(starts)}});
        JsonMap record = guild().copy();
        record.insert(u"events"_s, events);
        GuildOverviewPage *page = showOverview(record);
        QCOMPARE(tileNames(page, u"guild-overview-event-"_s), (QStringList{u"c"_s, u"a"_s, u"e"_s}));
        // "title" stands in for a missing name.
        QCOMPARE(page->findChild<PlimorTile *>(u"guild-overview-event-c"_s)->text(), u"Event c"_s);

        QTest::mouseClick(page->findChild<PlimorTile *>(u"guild-overview-event-a"_s), Qt::LeftButton);
        // An event's tile leads to the server's events page, whichever event was clicked.
        QCOMPARE(state().navigation().page(), u"events"_s);
    }

    void channelsSkipWhatCannotBeRead()
    {
        JsonMap restricted = textChannel(u"adult"_s);
        restricted.insert(u"age_restricted"_s, true);
        // Four entries that must not be listed stand in front: voice, category, age-restricted and
        // stage. If they used up places before being filtered out, fewer than six tiles would
        // remain.
        JsonList channels{textChannel(u"v1"_s, u"voice"_s), textChannel(u"cat"_s, u"category"_s), restricted,
                          textChannel(u"stage"_s, u"stage"_s)};
        // Seven channels that can be read follow, one more than the page lists, so t7 has to be
        // missing. t2 shows that an announcement channel counts as readable.
        for (const QString &id : {u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s, u"t7"_s})
            channels.append(textChannel(id, id == u"t2" ? u"announcement"_s : u"text"_s));
        JsonMap record = guild().copy();
        record.insert(u"channels"_s, channels);
        GuildOverviewPage *page = showOverview(record);
        QCOMPARE(tileNames(page, u"guild-overview-channel-"_s),
                 (QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s}));
        // Signed out, no channel is open to anyone.
        QVERIFY(overviewChannels(Guild(record), std::nullopt).isEmpty());
    }

    void aChannelTileOpensTheChannel()
    {
        const QString general = string(records().addChannel(guildId, u"general"_s)[u"id"]);
        records().channel(general).insert(u"topic"_s, u"Say hello\nand stay a while"_s);
        // The channel was added to the service's records after the server was loaded, so the list
        // is loaded again and the fresh server opened. The page would otherwise have no tile for
        // it.
        fixture.loadGuildsOf(serverViewerId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        auto *page = place(new GuildOverviewPage(*context));
        auto *tile = page->findChild<PlimorTile *>(u"guild-overview-channel-"_s + general);
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(spinUntil(
            [&] { return state().navigation().channel() && state().navigation().channel()->id() == general; }));
    }

    // Either kind of number is accepted and 12.0 is shown without its fraction. Text isn't
    // converted, even when it reads "12", and like a missing count it leaves the line out.
    void memberCount_data()
    {
        QTest::addColumn<Json>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("integer") << Json(qint64(12)) << u"12"_s;
        QTest::newRow("fractional") << Json(12.0) << u"12"_s;
        QTest::newRow("text") << Json(u"12"_s) << QString();
        QTest::newRow("missing") << Json() << QString();
    }
    void memberCount()
    {
        QFETCH(Json, count);
        QFETCH(QString, shown);
        JsonMap record = guild().copy();
        // In the "missing" row the key isn't put into the record at all, which is different from a
        // key with an unusable value.
        if (!count.isMissing())
            record.insert(u"member_count"_s, count);
        GuildOverviewPage *page = showOverview(record);
        auto *line = page->findChild<QLabel *>(u"guild-overview-members"_s);
        QCOMPARE(line != nullptr, !shown.isEmpty());
        if (line)
            QCOMPARE(line->text(), shown + u' ' + context->t(u"members"_s));
    }

    // Of these addresses just the service's own picture is to be loaded. One that begins with
    // "asset:" would name a picture inside the program, so from a server record it is treated as
    // if there were no icon.
    void icon_data()
    {
        QTest::addColumn<QString>("iconUrl");
        QTest::addColumn<bool>("picture");
        QTest::newRow("built-in picture named by the service") << u"asset:brand/plimor.svg"_s << false;
        QTest::newRow("service picture") << u"/files/icon.png"_s << true;
        QTest::newRow("none") << QString() << false;
    }
    void icon()
    {
        QFETCH(QString, iconUrl);
        QFETCH(bool, picture);
        JsonMap record = guild().copy();
        // A path that begins with a slash is completed with the running double's address, so that
        // the avatar has something it can really fetch. The other values are passed on as they
        // are.
        const QString url = iconUrl.startsWith(u'/') ? service().baseUrl() + iconUrl : iconUrl;
        record.insert(u"icon_url"_s, url);
        GuildOverviewPage *page = showOverview(record);
        auto *avatar = page->findChild<Avatar *>(u"guild-overview-icon"_s);
        QVERIFY(avatar);
        QCOMPARE(avatar->options().imageUrl, picture ? url : QString());
        QCOMPARE(avatar->image() != nullptr, picture);
        if (!picture)
            QCOMPARE(avatar->initials(), u"H"_s);
    }

    void followsEventsArrivingAndAnotherServer()
    {
        fixture.loadGuildsOf(serverViewerId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        auto *page = place(new GuildOverviewPage(*context));
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview-events"_s));
        // The events load into the held server record, as the state's load
        // does, and the server list is published again.
        JsonMap record = state().navigation().guild()->record();
        // No copy() here, unlike in the other tests: the insert has to reach the record that the
        // navigation state holds, as the server isn't set again before the tile is expected.
        record.insert(u"events"_s, JsonList{JsonMap{{u"id"_s, u"e1"_s}, {u"name"_s, u"Finals"_s}}});
        state().guilds().setGuilds(state().guilds().guilds());
        state().notifyListeners();
        // The page may rebuild after the notice has returned, so the comparison is repeated until
        // it holds or time runs out.
        QTRY_COMPARE(tileNames(page, u"guild-overview-event-"_s), QStringList{u"e1"_s});

        const QString otherId = string(records().addGuild(u"Makers"_s, serverOwnerId)[u"id"]);
        // Membership comes before the reload, so that the new server is in the viewer's list when
        // it is looked up there.
        records().addMember(otherId, serverViewerId);
        fixture.loadGuildsOf(serverViewerId);
        state().navigation().setGuild(state().guilds().guild(otherId));
        state().notifyListeners();
        QTRY_COMPARE(page->findChild<QWidget *>(u"guild-overview-name"_s)->accessibleName(), u"Makers"_s);
        // The second server has no events. Seeing the section here would mean that the first
        // server's were left standing.
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview-events"_s));
    }

    void emptyListsShowNoSection()
    {
        JsonMap record = guild().copy();
        // Neither list is empty in the record: there is a voice channel, and an event that ended
        // 600 minutes, ten hours, ago. The sections must go by what is left after filtering, not
        // by whether the record has entries.
        record.insert(u"channels"_s, JsonList{textChannel(u"v1"_s, u"voice"_s)});
        record.insert(u"events"_s, JsonList{JsonMap{{u"id"_s, u"old"_s}, {u"ends_at"_s, at(-600)}}});
        GuildOverviewPage *page = showOverview(record);
        QVERIFY(page->findChild<QWidget *>(u"guild-overview"_s));
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview-events"_s));
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview-channels"_s));
        QVERIFY(!page->findChild<QWidget *>(u"guild-overview-banner"_s));
    }
};

PLIMOR_UI_TEST_MAIN(GuildOverviewPageTest)
#include "tst_guild_overview_page.moc"
