/*
 * Checks how the home screen's data is read from loosely typed JSON and turned into what is shown.
 * The feed and the pulse are parsed first, with limits and defaults for bad values; pulse records
 * then become local hero cards, which are mixed with the feed's own cards. Further tests cover the
 * helpers for a card's picture, language, counts and ages. Translations and the current time are
 * passed in as arguments, so the expected texts are exact and do not depend on the clock.
 */
#include "core/models/home_feed.h"
#include "core/models/home_pulse.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

JsonMap decodedMap(const char *text)
{
    return decodeJson(QByteArray(text)).toMap();
}

QStringList idsOf(const QList<HomeItem> &items)
{
    QStringList ids;
    for (const HomeItem &item : items)
        ids.append(item.id);
    return ids;
}

// Numbering starts at 1, so prefix "F" and count 2 give "F1" and "F2". The cards carry an id and
// no title, which is enough for mixing although the feed itself drops hero entries with an empty
// title.
QList<HomeItem> cards(const QString &prefix, int count)
{
    QList<HomeItem> items;
    for (int i = 1; i <= count; ++i)
        items.append(HomeItem::fromJson(JsonMap{{u"id"_s, prefix + QString::number(i)}}));
    return items;
}

// Translations that show their key and placeholders, so a test can see
// exactly what was filled in.
QString echo(const QString &key)
{
    // Keeping placeholders in these two texts exercises the filling in; other keys come back in
    // angle brackets, which shows which text was chosen.
    if (key == u"pulseHeroLive")
        return u"{name} live for {n}"_s;
    if (key == u"pulseHeroVoice")
        return u"{n} in {channel}"_s;
    return u"<"_s + key + u">"_s;
}

// The counted texts, with the count they were asked with.
QString countedEcho(const QString &key, qint64 count)
{
    // The suffix reveals the number used to pick the plural form, separately from the number
    // filled into the text.
    return echo(key) + u" #"_s + QString::number(count);
}

} // namespace

class HomeFeedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void feedNumbers_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<int>("hide");
        // Numbers are held within 1 to 3600 seconds and 1 to 365 days. A missing value takes the
        // default instead, 8 seconds or 7 days, so zero becomes 1 here while the absent hide_days
        // becomes 7.
        QTest::newRow("zero") << QByteArray(R"({"rotate_seconds":0})") << 1 << 7;
        QTest::newRow("too large") << QByteArray(R"({"rotate_seconds":5000,"hide_days":400})") << 3600 << 365;
        // Fractions are cut off and not rounded, so 7.9 gives 7.
        QTest::newRow("fraction") << QByteArray(R"({"rotate_seconds":7.9})") << 7 << 7;
        // Values of another type are not converted: the text "10" and the boolean both lead to the
        // defaults.
        QTest::newRow("text") << QByteArray(R"({"rotate_seconds":"10","hide_days":true})") << 8 << 7;
        // The limit has to be applied before the conversion to an integer, because converting a
        // double outside the integer's range is undefined in C++.
        QTest::newRow("huge") << QByteArray(R"({"rotate_seconds":1e300,"hide_days":-1e300})") << 3600 << 1;
    }

    void feedNumbers()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, rotate);
        QFETCH(int, hide);
        const HomeFeed read(decodeJson(feed).toMap());
        QCOMPARE(read.rotateSeconds, rotate);
        QCOMPARE(read.hideDays, hide);
    }

    void feedRows()
    {
        const HomeFeed feed(decodedMap(R"({
            "ads": {"sponsored": "true", "orvane": true},
            "hero": [{"id": "a", "title": ""}, 5, {"id": "b", "title": "B", "kind": "sponsored", "sponsored": false,
                      "cta": {"type": "guild", "guild_id": "9"}}, {"id": "", "title": "C"}],
            "news": [{}, {"excerpt": "x", "created_at": "2026-03-02T10:00:00Z"}, {"created_at": 20260302}, "no"]
        })"));
        // Only a real boolean switches an ad setting on; the text "true" leaves it off.
        QVERIFY(!feed.adsSponsored);
        QVERIFY(feed.adsOrvane);
        // Of the four entries only "b" survives: "a" has an empty title, 5 is not an object and
        // the last has an empty id.
        QCOMPARE(feed.hero.size(), 1);
        QCOMPARE(feed.hero.at(0).id, u"b"_s);
        // The kind "sponsored" outweighs the explicit false in the same entry, so such a card
        // stays marked as sponsored.
        QVERIFY(feed.hero.at(0).sponsored);
        QCOMPARE(feed.hero.at(0).cta[u"guild_id"].toText(), u"9"_s);
        // News is more lenient than the hero list: an empty object still makes an entry, and only
        // the plain text "no" is dropped.
        QCOMPARE(feed.news.size(), 3);
        QVERIFY(feed.news.at(0).excerpt.isEmpty());
        QCOMPARE(feed.news.at(1).createdAt, QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
        // A number is not read as a date, even when its digits look like one; the entry stays,
        // without a time.
        QVERIFY(!feed.news.at(2).createdAt);

        const HomeFeed listAds(decodedMap(R"({"ads": [true]})"));
        QVERIFY(!listAds.adsSponsored);
        QVERIFY(!listAds.adsOrvane);
    }

    void heroRotation_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("selected");
        QTest::newRow("wraps") << qint64(5) << qint64(3) << 2;
        // In C++ the remainder of -1 by 3 is -1, so a negative result must be shifted by the count
        // to land on 2.
        QTest::newRow("backwards") << qint64(-1) << qint64(3) << 2;
        // With no cards there is nothing to divide by, so zero and negative counts must be handled
        // before the remainder is taken.
        QTest::newRow("no cards") << qint64(4) << qint64(0) << 0;
        QTest::newRow("negative count") << qint64(4) << qint64(-2) << 0;
    }

    void heroRotation()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, count);
        QFETCH(int, selected);
        HeroRotation rotation;
        QCOMPARE(rotation.select(index, count), selected);
        // The selection is stored as well as returned, and the two must agree.
        QCOMPARE(rotation.index, selected);
    }

    void dataSaver_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("poster");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QString>("expected");
        const QString file = u"https://cdn.plimor.app/files/a.gif?size=2&thumbnail=false"_s;
        // A poster is preferred even though the image is a service file that could supply its own
        // thumbnail.
        QTest::newRow("poster wins") << file << u"https://cdn.plimor.app/p.webp"_s << true
                                     << u"https://cdn.plimor.app/p.webp"_s;
        QTest::newRow("service file thumbnail")
            << file << QString() << true << u"https://cdn.plimor.app/files/a.gif?size=2&thumbnail=true"_s;
        QTest::newRow("thumbnail added") << u"https://cdn.plimor.app/files/a.gif"_s << QString() << true
                                         << u"https://cdn.plimor.app/files/a.gif?thumbnail=true"_s;
        // A signed URL breaks when any other item changes its encoding.
        QTest::newRow("signature keeps its encoding")
            << u"https://cdn.plimor.app/files/a.gif?sig=a%2Bb%2F%3D&exp=1+2&thumbnail=0&thumbnail=1"_s << QString()
            << true << u"https://cdn.plimor.app/files/a.gif?sig=a%2Bb%2F%3D&exp=1+2&thumbnail=true"_s;
        // "%6E" is an encoded "n", so the key has to be decoded before it is compared. The item is
        // replaced where it stands, and "n=%26" keeps its encoding.
        QTest::newRow("escaped key replaced")
            << u"https://cdn.plimor.app/files/a.gif?thumb%6Eail=no&n=%26"_s << QString() << true
            << u"https://cdn.plimor.app/files/a.gif?thumbnail=true&n=%26"_s;
        // Other hosts offer no known thumbnail, so while saving, an image without a poster gives
        // an empty address instead of the full file.
        QTest::newRow("elsewhere") << u"https://example.com/a.gif"_s << QString() << true << QString();
        QTest::newRow("saving off") << file << QString() << false << file;
    }

    void dataSaver()
    {
        QFETCH(QString, image);
        QFETCH(QString, poster);
        QFETCH(bool, saving);
        QFETCH(QString, expected);
        const HomeItem item =
            HomeItem::fromJson(JsonMap{{u"image_url"_s, image}, {u"poster_url"_s, poster}, {u"animated"_s, true}});
        QCOMPARE(dataSaverMedia(item, saving, false), expected);
        // Either of the two flags alone must trigger saving with the same result. The row with
        // saving off is left out because raising the other flag would change its answer.
        if (saving)
            QCOMPARE(dataSaverMedia(item, false, true), expected);
    }

    void localizedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QString flagged = u"🇧🇷 Novidades do servidor 🇺🇸 Server news"_s;
        QTest::newRow("flags, Portuguese") << flagged << u"pt-BR"_s << u"Novidades do servidor"_s;
        // Without a Japanese section the English one is chosen, not simply the first in the text.
        QTest::newRow("flags, Japanese falls back to English") << flagged << u"ja"_s << u"Server news"_s;
        QTest::newRow("one language") << u"Server news today"_s << u"pt"_s << u"Server news today"_s;
        QTest::newRow("separator") << u"Olá, você está aqui · You are here"_s << u"en"_s << u"You are here"_s;
        // A split needs two recognised languages; here only one is detected, so the whole text is
        // left alone.
        QTest::newRow("only one language detected") << u"Olá · Hello"_s << u"en"_s << u"Olá · Hello"_s;
        // "2026" has no detectable language and is kept beside the chosen part. The pieces are
        // joined with a middle dot whatever separator the source used.
        QTest::newRow("undetected part stays")
            << u"Nova temporada | New season | 2026"_s << u"pt"_s << u"Nova temporada · 2026"_s;
        // Each line is decided separately, so the Portuguese heading without a translation remains
        // above the English half of the second line.
        QTest::newRow("per line") << u"Título\nA nova sala / The new room"_s << u"en-US"_s << u"Título\nThe new room"_s;
        QTest::newRow("slash inside a word") << u"and/or"_s << u"pt"_s << u"and/or"_s;
    }

    void localizedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(localizeHomeText(text, locale), expected);
    }

    void languageDetection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language"); // empty: none
        // One kana is enough to decide for Japanese, even among several English words.
        QTest::newRow("single kana") << u"Server news of the day と"_s << u"ja"_s;
        QTest::newRow("Portuguese") << u"Você já viu?"_s << u"pt"_s;
        QTest::newRow("English") << u"Check this"_s << u"en"_s;
        QTest::newRow("digits") << u"12345"_s << QString();
        QTest::newRow("accent upper case") << u"ÁGUA"_s << u"pt"_s;
    }

    void languageDetection()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        // An absent language is folded into an empty string, matching the empty column in the
        // rows.
        QCOMPARE(detectLanguage(text).value_or(QString()), language);
    }

    void pulseRecords()
    {
        const HomePulse pulse(decodedMap(R"({
            "ttl": 5,
            "refreshed_at": 1700000000,
            "stats": {"online": 12.9, "voice_hours_24h": "3"},
            "live": [{"id": 1, "title": "", "viewers": 40, "user": {"id": 7, "username": "ana", "display_name": ""}},
                     {"id": 2, "title": "no user"}],
            "voice": [{"channel_id": "v1", "users": [{}, 3]}],
            "recent_lives": [{"user": {"username": "x"}}],
            "recent_friends": [{"user": {"id": "8"}, "last_seen_at": "2026-03-02T10:00:00Z"}],
            "trending": [1],
            "events_today": [{"id": "e1"}]
        })"));
        // The lifetime is kept between 15 and 300, so 5 is raised to 15 and, further down, 1000 is
        // lowered to 300. A missing value also gives 15.
        QCOMPARE(pulse.ttl, 15);
        QVERIFY(!pulse.refreshedAt);
        QCOMPARE(pulse.stats.online, 12);
        // Text is not parsed as a number, so "3" counts as zero, whereas the numeric 12.9 above is
        // cut to 12.
        QCOMPARE(pulse.stats.voiceHours24h, 0.0);
        // The second live has no user and is dropped; the first stays despite its empty title.
        QCOMPARE(pulse.lives.size(), 1);
        // Numeric ids are accepted and become text, so later comparisons work on strings. An empty
        // display name falls back to the username.
        QCOMPARE(pulse.lives.at(0).user.id, u"7"_s);
        QCOMPARE(pulse.lives.at(0).user.displayName, u"ana"_s);
        // A voice user may be an empty object, giving one with blank fields, but the bare 3 is
        // skipped.
        QCOMPARE(pulse.voice.at(0).users.size(), 1);
        QVERIFY(pulse.voice.at(0).users.at(0).username.isEmpty());
        QVERIFY(pulse.recentLives.isEmpty());
        QCOMPARE(pulse.recentFriends.at(0).lastSeenAt->toUTC(), QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));
        QVERIFY(pulse.trendingGuilds.isEmpty());
        QCOMPARE(pulse.eventsToday.size(), 1);
        QCOMPARE(HomePulse(decodedMap(R"({"ttl": 1000})")).ttl, 300);
        QCOMPARE(HomePulse(JsonMap()).ttl, 15);
    }

    void pulseHeroCards()
    {
        const HomePulse both(decodedMap(R"({
            "live": [{"id": "L", "title": "", "viewers": 3,
                      "user": {"id": "7", "username": "ana", "display_name": "{n} Ana", "avatar_url": "a.png"}}],
            "voice": [{"channel_id": "v1", "streaming": 1, "guild_id": "g"}],
            "events_today": [{"id": "today"}],
            "game_events": [{"id": "E", "name": "Cup", "guild_name": "Arena", "live": true, "guild_id": "g2"}]
        })"));
        const QList<HomeItem> cards = pulseHeroItems(both, false, echo, countedEcho);
        // The live card takes the place of a streaming room, so "v1" is absent although it would
        // qualify. The bare entry in events_today adds no card, and the false argument lets the
        // closing orvane card in.
        QCOMPARE(idsOf(cards), (QStringList{u"local:live:L"_s, u"local:event:E"_s, u"local:orvane"_s}));
        QCOMPARE(cards.at(0).title, u"{n} Ana"_s);
        // The display name is put in as it is, never filled in itself.
        QCOMPARE(cards.at(0).subtitle, u"{n} Ana live for 3 #3"_s);
        QCOMPARE(cards.at(0).cta[u"username"].toText(), u"ana"_s);
        QCOMPARE(cards.at(1).subtitle, u"Arena · <pulseEventNow>"_s);
        QCOMPARE(cards.at(2).title, u"<pulseHeroOrvaneTitle>"_s);
        for (const HomeItem &card : cards)
            QCOMPARE(card.kind, u"local"_s);

        const HomePulse rooms(decodedMap(R"({
            "voice": [{"channel_id": "v0", "streaming": 0}, {"channel_id": "v1", "channel_name": "lobby",
                       "count": 4, "streaming": 2, "guild_id": "g", "guild_name": "Guild"}],
            "events_today": [{"id": "today"}]
        })"));
        const QList<HomeItem> roomCards = pulseHeroItems(rooms, true, echo, countedEcho);
        // With nobody live, the first room that is streaming gets the card: "v0" has zero streams
        // and is passed over. The true argument leaves the orvane card out.
        QCOMPARE(idsOf(roomCards), QStringList{u"local:voice:v1"_s});
        // The filled number and the plural number both come from the room's count of 4, not from
        // its 2 streams.
        QCOMPARE(roomCards.at(0).subtitle, u"4 in lobby #4"_s);
        QCOMPARE(roomCards.at(0).cta[u"channel_id"].toText(), u"v1"_s);

        const HomePulse quiet(decodedMap(R"({"voice": [{"channel_id": "v0", "streaming": 0}]})"));
        QVERIFY(pulseHeroItems(quiet, true, echo, countedEcho).isEmpty());
        QCOMPARE(idsOf(pulseHeroItems(HomePulse(JsonMap()), false, echo, countedEcho)), QStringList{u"local:orvane"_s});
        // No pulse at all gives no cards, unlike an empty pulse, which still gets the orvane card.
        QVERIFY(pulseHeroItems(std::nullopt, false, echo, countedEcho).isEmpty());
    }

    void mixing_data()
    {
        QTest::addColumn<int>("feed");
        QTest::addColumn<int>("local");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("interleaved start") << 2 << 2 << QStringList{u"F1"_s, u"L1"_s, u"F2"_s, u"L2"_s};
        QTest::newRow("no feed") << 0 << 2 << QStringList{u"L1"_s, u"L2"_s};
        QTest::newRow("no local") << 2 << 0 << QStringList{u"F1"_s, u"F2"_s};
        // Twelve cards are cut to eight after interleaving, so both local cards keep their early
        // places and the feed loses "F8" to "F10".
        QTest::newRow("cut to eight") << 10 << 2 << QStringList{u"F1"_s, u"L1"_s, u"F2"_s, u"F3"_s,
                                                                u"F4"_s, u"F5"_s, u"F6"_s, u"F7"_s};
    }

    void mixing()
    {
        QFETCH(int, feed);
        QFETCH(int, local);
        QFETCH(QStringList, expected);
        QCOMPARE(idsOf(mixHomeHero(cards(u"F"_s, feed), cards(u"L"_s, local))), expected);
    }

    void artwork()
    {
        const auto art = [](const char *record) {
            return homeArtFor(HomeItem::fromJson(decodeJson(QByteArray(record))));
        };
        // The sponsored flag is looked at before the product key: the same card without it gets
        // the news picture.
        QCOMPARE(art(R"({"kind":"house","product_key":"plimor","sponsored":true})"),
                 u"assets/home/hero-community.webp"_s);
        QCOMPARE(art(R"({"kind":"house","product_key":"plimor"})"), u"assets/home/hero-news.webp"_s);
        QCOMPARE(art(R"({"kind":"house","product_key":"yemba"})"), u"assets/home/hero-community.webp"_s);
        QCOMPARE(art(R"({"kind":"house","product_key":"other"})"), u"assets/home/hero-official.webp"_s);
        QCOMPARE(art(R"({"kind":"sponsored","art":"live"})"), u"assets/home/hero-live.webp"_s);
        // An unknown art name falls back to the community picture instead of forming a path from
        // the name.
        QCOMPARE(art(R"({"kind":"local","art":"unknown"})"), u"assets/home/hero-community.webp"_s);
    }

    void compactCounts()
    {
        QCOMPARE(compactCount(qint64(999)), u"999"_s);
        QCOMPARE(compactCount(9.5), u"9.5"_s);
        QCOMPARE(compactCount(12.3), u"12"_s);
        QCOMPARE(compactCount(qint64(1000)), u"1.0k"_s);
        // 1250 is 1.25 thousand, exactly halfway between two decimals, and goes up to 1.3.
        QCOMPARE(compactCount(qint64(1250)), u"1.3k"_s);
        // The number of decimals is chosen before rounding: 9.999 is below 10, so it keeps one
        // decimal and becomes "10.0k", while 10000 gets none.
        QCOMPARE(compactCount(qint64(9999)), u"10.0k"_s);
        QCOMPARE(compactCount(qint64(10000)), u"10k"_s);
        QCOMPARE(compactCount(qint64(12345)), u"12k"_s);
        // The unit is also fixed before rounding, so 999.999 thousand shows as "1000k" and not as
        // "1.0M".
        QCOMPARE(compactCount(qint64(999999)), u"1000k"_s);
        QCOMPARE(compactCount(qint64(1000000)), u"1.0M"_s);
        QCOMPARE(compactCount(qint64(2500000)), u"2.5M"_s);
    }

    void timeAgo_data()
    {
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("number");
        QTest::newRow("4") << 4 << u"pulseJustNow"_s << qint64(0);
        // Below an hour, minutes are rounded down to steps of five: 7 gives 5 and 59 gives 55.
        // Anything that falls to zero, such as 4, reads as just now.
        QTest::newRow("7") << 7 << u"homeMinutesAgo"_s << qint64(5);
        QTest::newRow("59") << 59 << u"homeMinutesAgo"_s << qint64(55);
        QTest::newRow("60") << 60 << u"homeHoursAgo"_s << qint64(1);
        QTest::newRow("1439") << 1439 << u"homeHoursAgo"_s << qint64(23);
        QTest::newRow("1440") << 1440 << u"homeDaysAgo"_s << qint64(1);
        // A time ahead of the clock counts as just now, so no negative age is shown.
        QTest::newRow("future") << -10 << u"pulseJustNow"_s << qint64(0);
    }

    void timeAgo()
    {
        QFETCH(int, minutesAgo);
        QFETCH(QString, key);
        QFETCH(qint64, number);
        const QDateTime now(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
        // The extra 30 seconds prove that part minutes are cut off: 59 minutes and 30 seconds must
        // still be 55 minutes ago, not an hour.
        QCOMPARE(coarseAgo(now.addSecs(-60 * minutesAgo - 30), now), std::pair(key, number));
        // Without a time the key is empty, so a caller can tell "unknown" from "just now", which
        // also has the number 0.
        QCOMPARE(coarseAgo(std::nullopt, now), std::pair(QString(), qint64(0)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(HomeFeedTest)
#include "tst_home_feed.moc"
