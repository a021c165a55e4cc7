// The home's rules: filling texts in one pass, the text-size extra, the
// 24-hour clock, the greeting's hours, the news dates, the hero card's
// geometry and accent, its button, the page's widths, the merged voice
// rooms, the trending heat and who counts as recently online.

#include "home_test.h"

#include "core/models/guild.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/voice/voice_states_state.h"
#include "ui/home/home_hero_art.h"
#include "ui/home/home_page.h"
#include "ui/home/pulse_sections.h"
#include "ui/home/pulse_views.h"
#include "ui/kit/theme/plimor_theme.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The username follows from the id, so person("1") is "user1". These two fields are enough to
// count as a named face in a voice room or as a recent friend.
JsonMap person(const QString &id)
{
    return JsonMap{{u"id"_s, id}, {u"username"_s, u"user"_s + id}};
}

// One voice entry as the pulse snapshot carries it. The channel id doubles as the channel name and
// the guild id is the same for each room, so rooms differ only by id, counts and users.
JsonMap room(const QString &channelId, qint64 count, qint64 streaming, JsonList users = {})
{
    return JsonMap{{u"channel_id"_s, channelId}, {u"guild_id"_s, u"g"_s}, {u"count"_s, count},
                   {u"streaming"_s, streaming},  {u"users"_s, users},     {u"channel_name"_s, channelId}};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which rooms
// are present.
QStringList roomIds(const QList<PulseVoice> &rooms)
{
    QStringList ids;
    for (const PulseVoice &one : rooms)
        ids.append(one.channelId);
    return ids;
}

} // namespace

// Most slots come in pairs: the _data slot fills a table and its partner runs once per row. Qt
// Test calls init and cleanup around each row, so a row must set up whatever state it needs and
// cannot lean on the row before it.
class HomeRulesTest : public HomeTestBase {
    Q_OBJECT

    // The user's server with one voice room, as the state holds it.
    QString voiceRoom()
    {
        // The records hand out the ids, so the channel's id is known only at run time and is
        // returned to the caller. Guild, membership and channel are all entered before
        // loadGuildsOf, so that the load can find them.
        const QString guild = string(records().addGuild(u"Mine"_s, homeUserId)[u"id"]);
        records().addMember(guild, homeUserId);
        const QString channel = string(records().addChannel(guild, u"Lounge"_s, u"voice"_s)[u"id"]);
        fixture.loadGuildsOf(homeUserId);
        return channel;
    }

private Q_SLOTS:
    // A failed QVERIFY here makes Qt Test skip the test body, so the slots below may rely on
    // context, records and state being ready.
    void init() { QVERIFY(startHome()); }
    void cleanup() { stopHome(); }

    void fill_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("filled");
        QTest::newRow("plain") << u"{n} unread"_s << u"3"_s << u"3 unread"_s;
        QTest::newRow("twice") << u"{n} of {n}"_s << u"2"_s << u"2 of 2"_s;
        // The inserted value looks like a placeholder that has an entry of its own. Replacing key
        // after key could turn "Hi {time}" into "Hi 21:05"; a single pass leaves the inserted text
        // alone.
        QTest::newRow("value holds the placeholder") << u"Hi {name}"_s << u"{time}"_s << u"Hi {time}"_s;
        // A placeholder without an entry stays in the text as written, braces included, and does
        // not stop the ones after it from being filled.
        QTest::newRow("unknown left") << u"{other} {name}"_s << u"x"_s << u"{other} x"_s;
    }
    void fill()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, filled);
        // The column's value serves both {name} and {n}, so each row can use either. The fixed
        // {time} entry is there to show up if inserted text were scanned again.
        QCOMPARE(pulse::fillText(text, {{u"name"_s, value}, {u"n"_s, value}, {u"time"_s, u"21:05"_s}}), filled);
    }

    void extraForText_data()
    {
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<qreal>("extra");
        QTest::newRow("normal") << 1.0 << 0.0;
        // The extra is the growth of the given 120 beyond its normal size: 120 * (1.5 - 1) = 60,
        // and at factor four 120 * 3 = 360, so growth is not capped in this range.
        QTest::newRow("one and a half") << 1.5 << 60.0;
        QTest::newRow("four") << 4.0 << 360.0;
    }
    void extraForText()
    {
        QFETCH(qreal, factor);
        QFETCH(qreal, extra);
        context->setTextScaler(PTextScaler(1.0, factor));
        QCOMPARE(pulse::extraForText(*context, 120), extra);
    }

    void clockIs24Hour_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << u"en"_s;
        QTest::newRow("pt") << u"pt"_s;
        QTest::newRow("ja") << u"ja"_s;
    }
    void clockIs24Hour()
    {
        QFETCH(QString, language);
        context->setTheme(plimorTheme(Brightness::light, language, false));
        // Built in local time, so that showing it in local time gives 21:05 whatever zone the
        // machine is in.
        const QString shown = pulse::clock(*context, QDateTime(QDate(2026, 1, 1), QTime(21, 5), Qt::LocalTime));
        QVERIFY2(shown.contains(u"21"_s) && shown.contains(u"05"_s), qPrintable(shown));
        // A twelve-hour form would read 9:05, with or without PM. The expected 21:05 contains
        // neither "9:" nor "PM", so this does not reject a right answer.
        QVERIFY(!shown.contains(u"9:"_s) && !shown.contains(u"PM"_s, Qt::CaseInsensitive));
        QVERIFY(pulse::clock(*context, std::nullopt).isEmpty());
    }

    // The rows stand on the hours where the greeting changes: morning from 5, afternoon from 12,
    // evening from 18. Hour 4 still counts as evening, so the evening key holds on both sides of
    // midnight.
    void greeting_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("key");
        QTest::newRow("04") << 4 << u"pulseGreetingEvening"_s;
        QTest::newRow("05") << 5 << u"pulseGreetingMorning"_s;
        QTest::newRow("12") << 12 << u"pulseGreetingAfternoon"_s;
        QTest::newRow("18") << 18 << u"pulseGreetingEvening"_s;
    }
    void greeting()
    {
        QFETCH(int, hour);
        QFETCH(QString, key);
        QCOMPARE(pulse::greetingKey(hour), key);
    }

    // Units are whole and rounded down, and each takes over exactly at its full size: 59 minutes
    // stay minutes, 60 become one hour, 1439 / 60 = 23.98 shows as 23 hours, and 1440 become one
    // day.
    void relativeDate_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("n");
        QTest::newRow("30 s") << qint64(30) << u"homeMinutesAgo"_s << qint64(0);
        QTest::newRow("59 min") << qint64(59 * 60) << u"homeMinutesAgo"_s << qint64(59);
        QTest::newRow("60 min") << qint64(60 * 60) << u"homeHoursAgo"_s << qint64(1);
        QTest::newRow("1439 min") << qint64(1439 * 60) << u"homeHoursAgo"_s << qint64(23);
        QTest::newRow("1440 min") << qint64(1440 * 60) << u"homeDaysAgo"_s << qint64(1);
        // A negative age puts the date ten minutes ahead of the clock. It is held at zero minutes
        // and does not show as -10.
        QTest::newRow("future") << qint64(-600) << u"homeMinutesAgo"_s << qint64(0);
    }
    void relativeDate()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, key);
        QFETCH(qint64, n);
        // Counted back from the test's clock, not the system's, so the age is exact and the rows
        // on a boundary cannot slip to the next unit.
        const QDateTime when = clock().now().addSecs(-secondsAgo);
        // The expected text goes through the same translation lookup, so the test fixes the key
        // and the number and survives a change of wording.
        QCOMPARE(homeRelativeDate(*context, when), context->t(key, n).replace(u"{n}"_s, QString::number(n)));
        QVERIFY(homeRelativeDate(*context, std::nullopt).isEmpty());
    }

    // From 720 on the panel takes 38% of the width, up to 440: 720 * 0.38 = 273.6, while 1200 *
    // 0.38 = 456 is cut to 440. With a panel the right inset is the panel plus 56, as in 273.6 +
    // 56 = 329.6; without one it is 52.
    void heroGeometry_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("sponsored");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<qreal>("panel");
        QTest::addColumn<qreal>("right");
        QTest::addColumn<bool>("fullBleed");
        QTest::newRow("719") << 719.0 << false << false << 0.0 << 52.0 << false;
        QTest::newRow("720") << 720.0 << false << false << 273.6 << 329.6 << false;
        QTest::newRow("1200") << 1200.0 << false << false << 440.0 << 496.0 << false;
        // Too narrow for a panel, a sponsored card spreads its picture over the whole card,
        // whereas the plain card at 719 does not.
        QTest::newRow("600 sponsored") << 600.0 << true << false << 0.0 << 52.0 << true;
        QTest::newRow("1200 sponsored") << 1200.0 << true << false << 440.0 << 496.0 << false;
        // Compact overrules the width: even at 1200 there is no panel, so the sponsored card is
        // full bleed here too.
        QTest::newRow("compact sponsored") << 1200.0 << true << true << 0.0 << 52.0 << true;
    }
    void heroGeometry()
    {
        QFETCH(qreal, width);
        QFETCH(bool, sponsored);
        QFETCH(bool, compact);
        QFETCH(qreal, panel);
        QFETCH(qreal, right);
        QFETCH(bool, fullBleed);
        HomeItem item;
        item.sponsored = sponsored;
        const HomeHeroGeometry geometry = HomeHeroGeometry::of(item, u"/files/a.webp"_s, width, compact, false);
        // qFuzzyCompare is relative and does not work against zero, and several rows expect a
        // panel of 0, so both sides are moved up by one. The inset is at least 52 and needs no
        // such shift.
        QVERIFY(qFuzzyCompare(geometry.panelWidth + 1, panel + 1));
        QVERIFY(qFuzzyCompare(geometry.rightInset, right));
        QCOMPARE(geometry.fullBleed, fullBleed);
        QCOMPARE(geometry.minimumHeight, compact ? 168.0 : 340.0);
        // Without media there is nothing to show beside the text.
        QCOMPARE(HomeHeroGeometry::of(item, QString(), width, compact, false).panelWidth, 0.0);
    }

    // A long title grows the card past its minimum; the compact card never
    // shows the subtitle and keeps at least 168.
    void heroHeight()
    {
        HomeItem item;
        item.id = u"a"_s;
        item.title = u"Short"_s;
        item.cta = JsonMap{{u"type"_s, u"url"_s}};
        HomeHeroArt brief(*context, item, false, false);
        // A short title without a subtitle fits within the minimum, so the height is exactly 340
        // and not the smaller height of the text.
        QCOMPARE(brief.cardHeight(900), 340.0);
        item.title = QString(u"A title long enough to need both of its lines on the card "_s).repeated(3);
        item.subtitle = QString(u"And a subtitle that takes its two lines as well, "_s).repeated(4);
        item.sponsored = true;
        // Measured at the text size in use.
        context->setTextScaler(PTextScaler(1.0, 2.0));
        HomeHeroArt wordy(*context, item, false, false);
        // Only a lower bound is checked, because the exact height depends on the font's
        // measurements.
        QVERIFY(wordy.cardHeight(900) > 340);
        HomeHeroArt compact(*context, item, false, true);
        QVERIFY(compact.cardHeight(400) >= 168);
        // The item does carry a subtitle by now, so the missing widget is due to the compact form
        // and not to empty data.
        QVERIFY(!compact.findChild<QWidget *>(u"home-hero-subtitle"_s));
    }

    // A recognised accent is tried first, then the product key, and lime is what remains when
    // neither is known. The teal row shows the order: its product alone would have given gold.
    void accent_data()
    {
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QRgb>("colour");
        // The stored colour may come in either case; letters are compared without regard to it.
        QTest::newRow("lower-case gold") << u"#f3c969"_s << QString() << hero::gold;
        QTest::newRow("teal") << u"#8CE9E0"_s << u"entertainment"_s << hero::teal;
        // A well-formed colour outside the known set is not used as it is. It counts as no accent,
        // so the product decides.
        QTest::newRow("unknown, entertainment") << u"#123456"_s << u"entertainment"_s << hero::gold;
        QTest::newRow("technology") << QString() << u"technology"_s << hero::teal;
        QTest::newRow("nothing known") << QString() << u"orvane"_s << hero::lime;
    }
    void accent()
    {
        QFETCH(QString, accent);
        QFETCH(QString, product);
        QFETCH(QRgb, colour);
        HomeItem item;
        item.accent = accent;
        item.productKey = product;
        QCOMPARE(homeAccent(item).rgba(), colour);
    }

    void actionLabel_data()
    {
        QTest::addColumn<JsonMap>("cta");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("key");
        QTest::newRow("live") << JsonMap{{u"type"_s, u"live"_s}} << false << u"pulseWatch"_s;
        QTest::newRow("voice") << JsonMap{{u"type"_s, u"voice"_s}} << false << u"pulseView"_s;
        // The plan's own route gets its own label; another route, or a route card that names none,
        // falls back to the plain open label.
        QTest::newRow("route to the plan")
            << JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, u"orvane"_s}} << false << u"pulseOrvaneCard"_s;
        QTest::newRow("route elsewhere") << JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, u"explore"_s}} << false
                                         << u"homeOpen"_s;
        QTest::newRow("route missing") << JsonMap{{u"type"_s, u"route"_s}} << false << u"homeOpen"_s;
        QTest::newRow("guild, member") << JsonMap{{u"type"_s, u"guild"_s}} << true << u"homeOpen"_s;
        QTest::newRow("guild, stranger") << JsonMap{{u"type"_s, u"guild"_s}} << false << u"join"_s;
        QTest::newRow("url") << JsonMap{{u"type"_s, u"url"_s}} << false << u"homeVisit"_s;
        // A card without any call to action is labelled like a url card.
        QTest::newRow("none") << JsonMap() << false << u"homeVisit"_s;
    }
    void actionLabel()
    {
        QFETCH(JsonMap, cta);
        QFETCH(bool, member);
        QFETCH(QString, key);
        // Each row points its item at a real server owned by the friend, so whether the user
        // belongs to it is the one thing that separates the two guild rows.
        const QString guild = string(records().addGuild(u"Card server"_s, homeFriendId)[u"id"]);
        if (member) {
            records().addMember(guild, homeUserId);
            // Membership is read from the client's state, so the records alone are not enough; the
            // guild has to be loaded for the label to change from join to open.
            fixture.loadGuildsOf(homeUserId);
        }
        HomeItem item;
        item.guildId = guild;
        item.cta = cta;
        QCOMPARE(homeActionLabel(*context, item), key);
    }

    // Each threshold is tested from both sides: 750 opens split, 1100 wide and 1400 wider. The
    // side width answers 340 even for the single layout and grows to 400 only in the widest.
    void pageWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("side");
        QTest::newRow("749") << 749 << int(HomePage::Layout::single) << 340;
        QTest::newRow("750") << 750 << int(HomePage::Layout::split) << 340;
        QTest::newRow("1099") << 1099 << int(HomePage::Layout::split) << 340;
        QTest::newRow("1100") << 1100 << int(HomePage::Layout::wide) << 340;
        QTest::newRow("1399") << 1399 << int(HomePage::Layout::wide) << 340;
        QTest::newRow("1400") << 1400 << int(HomePage::Layout::wider) << 400;
    }
    void pageWidths()
    {
        QFETCH(int, width);
        QFETCH(int, layout);
        QFETCH(int, side);
        QCOMPARE(int(HomePage::layoutFor(width)), layout);
        QCOMPARE(HomePage::sideWidth(HomePage::layoutFor(width)), side);
    }

    // What the client knows of its own rooms wins over the snapshot, except
    // when it cannot name anybody in them.
    void voiceRooms_data()
    {
        // In localStates, -1 means the client's state is left untouched and 0 means it is told the
        // room is empty; the two give different results. MINE stands for the real channel's id,
        // and count is checked on the last room shown.
        QTest::addColumn<JsonList>("snapshot");
        QTest::addColumn<int>("localStates");
        QTest::addColumn<bool>("localUsers");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<qint64>("count");
        // An empty local list is knowledge, not a gap: it removes the room although the snapshot
        // still counts four people.
        QTest::newRow("emptied locally") << JsonList{room(u"MINE"_s, 4, 0, {person(u"1"_s)})} << 0 << false
                                         << QStringList() << qint64(0);
        // Three people are known locally but none has a user object, so the snapshot's four and
        // its faces are kept.
        QTest::newRow("no faces locally")
            << JsonList{room(u"MINE"_s, 4, 0, {person(u"1"_s)})} << 3 << false << QStringList{u"MINE"_s} << qint64(4);
        QTest::newRow("faces locally") << JsonList{room(u"MINE"_s, 4, 0, {person(u"1"_s)})} << 2 << true
                                       << QStringList{u"MINE"_s} << qint64(2);
        // Streams come before people: c leads with two streams though only one person is in it.
        // Then b and a tie at one stream, and five people go before two. The expected count of 2
        // is that of a, the last.
        QTest::newRow("order") << JsonList{room(u"a"_s, 2, 1), room(u"b"_s, 5, 1), room(u"c"_s, 1, 2)} << -1 << false
                               << QStringList{u"c"_s, u"b"_s, u"a"_s} << qint64(2);
    }
    void voiceRooms()
    {
        QFETCH(JsonList, snapshot);
        QFETCH(int, localStates);
        QFETCH(bool, localUsers);
        QFETCH(QStringList, shown);
        QFETCH(qint64, count);
        const QString channel = voiceRoom();
        JsonList rooms;
        // The table is filled before the channel exists, so its real id is put in place of MINE
        // here and again in the expected list below.
        for (const Json &one : snapshot) {
            JsonMap entry = one.toMap().copy();
            if (string(entry[u"channel_id"]) == u"MINE")
                entry.insert(u"channel_id"_s, channel);
            rooms.append(entry);
        }
        for (QString &id : shown)
            if (id == u"MINE")
                id = channel;
        // Zero must enter this branch, since storing an empty list is what the emptied row tests.
        if (localStates >= 0) {
            JsonList states;
            for (int index = 0; index < localStates; ++index) {
                JsonMap voiceState{{u"user_id"_s, QString::number(index)}};
                if (localUsers)
                    voiceState.insert(u"user"_s, person(QString::number(index)));
                states.append(voiceState);
            }
            state().voiceStates().setChannelStates(channel, states);
        }
        const HomePulse pulse(JsonMap{{u"voice"_s, rooms}});
        const QList<PulseVoice> merged = liveVoiceRooms(state(), pulse);
        QCOMPARE(roomIds(merged), shown);
        // The emptied row leaves no last element to read, and last() on an empty list is not
        // allowed.
        if (!merged.isEmpty())
            QCOMPARE(merged.last().count, count);
    }

    void trendingHeat()
    {
        const HomePulse pulse(JsonMap{
            {u"trending"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"a"_s}, {u"score"_s, 40}},
                                                           JsonMap{{u"id"_s, u"b"_s}, {u"score"_s, 10}}}},
                                    {u"channels"_s, JsonList{JsonMap{{u"channel_id"_s, u"c"_s}, {u"score"_s, 20}}}}}}});
        // The reference is the highest score across guilds and channels together: 40 out of 40, 10
        // and 20.
        QCOMPARE(PulseTrendingSection::referenceScore(pulse), 40.0);
        const HomePulse low(
            JsonMap{{u"trending"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"a"_s}, {u"score"_s, 0.5}}}}}}});
        // The reference has a floor of 1, so a lone score of 0.5 is measured against 1 and not
        // against itself.
        QCOMPARE(PulseTrendingSection::referenceScore(low), 1.0);
        // Zero heat is still drawn at 0.06, while 0.25 passes unchanged. The local variable pulse
        // does not get in the way, because a name before :: is looked up only among namespaces and
        // types.
        QCOMPARE(pulse::Heat(*context, 0).shown(), 0.06);
        QCOMPARE(pulse::Heat(*context, 0.25).shown(), 0.25);
    }

    // A friend is listed only while not visibly present: an absent presence, an empty status and
    // invisible all count as away, whereas idle counts as being here and drops the friend from the
    // list.
    void recentlyOnline_data()
    {
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("no presence") << std::optional<QString>() << true;
        QTest::newRow("empty status") << std::optional<QString>(u""_s) << true;
        QTest::newRow("invisible") << std::optional<QString>(u"invisible"_s) << true;
        QTest::newRow("idle") << std::optional<QString>(u"idle"_s) << false;
        QTest::newRow("online") << std::optional<QString>(u"online"_s) << false;
    }
    void recentlyOnline()
    {
        QFETCH(std::optional<QString>, status);
        QFETCH(bool, kept);
        // Without a status no presence is entered at all, which is a different case from a
        // presence whose status is empty.
        if (status)
            state().session().presences().insert(homeFriendId, JsonMap{{u"status"_s, *status}});
        const HomePulse pulse(
            JsonMap{{u"recent_friends"_s, JsonList{JsonMap{{u"user"_s, person(homeFriendId)},
                                                           {u"last_seen_at"_s, u"2026-01-01T11:00:00.000Z"_s}}}}});
        // Qualified because this slot has the same name and would otherwise hide the function
        // under test.
        QCOMPARE(plimor::recentlyOnline(state(), pulse).size(), kept ? 1 : 0);
    }
};

// The class is declared in a source file, so its moc output has to be included after it; without
// that the slots have no meta-object and the program does not link.
PLIMOR_UI_TEST_MAIN(HomeRulesTest)
#include "tst_home_rules.moc"
