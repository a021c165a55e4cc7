/*
 * Turns the decoded pulse object into plain records, builds hero cards from them and formats
 * counts and ages for display. The small readers at the top map a value of the wrong kind to zero,
 * empty text or no date, so one damaged field does not stop the reading. HomePulse reads the whole
 * object through them and drops broadcast and friend rows whose user has no id. pulseHeroItems
 * then picks the first fitting records for local cards, mixHomeHero interleaves these with the
 * feed's, and homeArtFor finds the picture for a card. The only thing kept between calls is a
 * constant artwork table.
 */
#include "core/models/home_pulse.h"

#include "core/json/readers.h"

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// A fraction is truncated only when it is finite, as NaN and the infinities have no integer value.
// Those, and texts such as "12", give 0.
qint64 integerOf(const Json &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isFractional() && std::isfinite(value.toNumber()))
        return truncatedToInteger(value.toNumber());
    return 0;
}

// The finite check keeps NaN and the infinities out of the records, where they would upset
// comparisons and rounding.
double fractionalOf(const Json &value)
{
    return value.isNumber() && std::isfinite(value.toNumber()) ? value.toNumber() : 0.0;
}

// An id may arrive as a number as well as a text, and 42 must then read as "42", or the record
// would seem to have no id. Booleans, lists, objects and null give an empty text.
QString textOf(const Json &value)
{
    if (value.isText())
        return value.toText();
    if (value.isInteger())
        return QString::number(value.toInteger());
    if (value.isFractional())
        return fractionalText(value.toNumber());
    return {};
}

// Only a date text counts: a number here is a damaged record, and its
// decimal digits would otherwise read as a compact date.
std::optional<QDateTime> dateOf(const Json &value)
{
    if (const std::optional<QDateTime> parsed = textDate(value))
        return parsed->toLocalTime();
    return std::nullopt;
}

// homeRows hands over only the elements that are objects, so the result can be shorter than the
// source list. Record must be constructible from a JsonMap.
template <typename Record>
QList<Record> rowsOf(const Json &value)
{
    QList<Record> records;
    for (const JsonMap &row : detail::homeRows(value))
        records.append(Record(row));
    return records;
}

// Fills "{name}" style placeholders in one pass, so a value that itself
// holds a placeholder (a display name such as "{n}") stays as it is.
QString fill(const QString &pattern, const QList<std::pair<QString, QString>> &values)
{
    QString out;
    qsizetype at = 0;
    while (at < pattern.size()) {
        bool replaced = false;
        for (const auto &[placeholder, value] : values) {
            // Placeholders are tried in list order and must not be empty: an empty one matches
            // everywhere and moves `at` by nothing, so the loop would not end.
            if (QStringView(pattern).mid(at).startsWith(placeholder)) {
                out += value;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        // Text that matches no placeholder is copied one character at a time, so an unknown "{x}"
        // stays visible in the result.
        if (!replaced)
            out += pattern.at(at++);
    }
    return out;
}

// Fixed-point text rounded to nearest, a tie going away from zero.
QString fixed(double value, int decimals)
{
    // Only 0 or 1 decimals are supported, as any other count would still round to tenths. For 1.25
    // with one decimal, 12.5 rounds to 13 and the text is "1.3".
    const double scale = decimals == 0 ? 1.0 : 10.0;
    const double rounded = std::round(value * scale) / scale;
    return QString::number(rounded, 'f', decimals);
}

const QHash<QString, QString> &artwork()
{
    static const QHash<QString, QString> table{
        {u"events"_s, u"assets/home/hero-events.webp"_s}, {u"official"_s, u"assets/home/hero-official.webp"_s},
        {u"orvane"_s, u"assets/home/hero-orvane.webp"_s}, {u"news"_s, u"assets/home/hero-news.webp"_s},
        {u"live"_s, u"assets/home/hero-live.webp"_s},     {u"community"_s, u"assets/home/hero-community.webp"_s},
    };
    return table;
}

} // namespace

PulseStats::PulseStats(const JsonMap &row)
    : online(integerOf(row[u"online"])),
      activeGuilds24h(integerOf(row[u"active_guilds_24h"])),
      livesNow(integerOf(row[u"lives_now"])),
      voiceHours24h(fractionalOf(row[u"voice_hours_24h"]))
{}

PulsePerson::PulsePerson(const JsonMap &row)
    : id(textOf(row[u"id"])),
      username(textOf(row[u"username"])),
      displayName(textOf(row[u"display_name"])),
      avatarUrl(textOf(row[u"avatar_url"])),
      json(row)
{
    // The fallback is settled once here, so pulseHeroItems can print displayName without a check
    // of its own.
    if (displayName.isEmpty())
        displayName = username;
}

PulseLive::PulseLive(const JsonMap &row)
    : id(textOf(row[u"id"])),
      title(textOf(row[u"title"])),
      game(textOf(row[u"game"])),
      thumbnailUrl(textOf(row[u"thumbnail_url"])),
      user(detail::homeMap(row[u"user"])),
      viewers(integerOf(row[u"viewers"]))
{}

PulseVoice::PulseVoice(const JsonMap &row)
    : channelId(textOf(row[u"channel_id"])),
      channelName(textOf(row[u"channel_name"])),
      guildId(textOf(row[u"guild_id"])),
      guildName(textOf(row[u"guild_name"])),
      guildIconUrl(textOf(row[u"guild_icon_url"])),
      member(row[u"member"].isTrue()),
      count(integerOf(row[u"count"])),
      streaming(integerOf(row[u"streaming"])),
      users(rowsOf<PulsePerson>(row[u"users"]))
{}

PulseRecentLive::PulseRecentLive(const JsonMap &row)
    : title(textOf(row[u"title"])),
      user(detail::homeMap(row[u"user"])),
      endedAt(dateOf(row[u"ended_at"]))
{}

PulseSeen::PulseSeen(const JsonMap &row) : user(detail::homeMap(row[u"user"])), lastSeenAt(dateOf(row[u"last_seen_at"]))
{}

PulseGuild::PulseGuild(const JsonMap &row)
    : id(textOf(row[u"id"])),
      name(textOf(row[u"name"])),
      iconUrl(textOf(row[u"icon_url"])),
      bannerUrl(textOf(row[u"banner_url"])),
      official(row[u"official"].isTrue()),
      member(row[u"member"].isTrue()),
      members(integerOf(row[u"members"])),
      messages24h(integerOf(row[u"messages_24h"])),
      score(fractionalOf(row[u"score"])),
      json(row)
{}

PulseChannel::PulseChannel(const JsonMap &row)
    : channelId(textOf(row[u"channel_id"])),
      channelName(textOf(row[u"channel_name"])),
      guildId(textOf(row[u"guild_id"])),
      guildName(textOf(row[u"guild_name"])),
      guildIconUrl(textOf(row[u"guild_icon_url"])),
      messages24h(integerOf(row[u"messages_24h"])),
      messages7d(integerOf(row[u"messages_7d"])),
      score(fractionalOf(row[u"score"]))
{}

PulseEvent::PulseEvent(const JsonMap &row)
    : id(textOf(row[u"id"])),
      guildId(textOf(row[u"guild_id"])),
      guildName(textOf(row[u"guild_name"])),
      guildIconUrl(textOf(row[u"guild_icon_url"])),
      channelId(textOf(row[u"channel_id"])),
      name(textOf(row[u"name"])),
      live(row[u"live"].isTrue()),
      startsAt(dateOf(row[u"starts_at"]))
{}

// The ttl is clamped as a 64-bit value before it is narrowed to int, so a huge number cannot wrap:
// 1000 becomes 300, and an unreadable ttl reads as 0 and becomes 15.
HomePulse::HomePulse(const JsonMap &pulse)
    : refreshedAt(dateOf(pulse[u"refreshed_at"])),
      ttl(static_cast<int>(std::clamp<qint64>(integerOf(pulse[u"ttl"]), 15, 300))),
      stats(detail::homeMap(pulse[u"stats"]))
{
    // Generic because three unrelated record types share the test. Their `user` is constructed
    // even when the source names nobody, which then shows only as an empty id.
    const auto withUser = [](const auto &record) { return !record.user.id.isEmpty(); };
    // The list is a temporary that lives until the loop ends, so its rows can be moved out instead
    // of copied.
    for (PulseLive &live : rowsOf<PulseLive>(pulse[u"live"]))
        if (withUser(live))
            lives.append(std::move(live));
    // A room holds a list of users rather than one, so the user test does not apply and a room
    // with an empty list stays.
    voice = rowsOf<PulseVoice>(pulse[u"voice"]);
    for (PulseRecentLive &recent : rowsOf<PulseRecentLive>(pulse[u"recent_lives"]))
        if (withUser(recent))
            recentLives.append(std::move(recent));
    for (PulseSeen &seen : rowsOf<PulseSeen>(pulse[u"recent_friends"]))
        if (withUser(seen))
            recentFriends.append(std::move(seen));
    // The two trending lists sit one level deeper, inside an object of their own.
    const JsonMap trending = detail::homeMap(pulse[u"trending"]);
    trendingGuilds = rowsOf<PulseGuild>(trending[u"guilds"]);
    trendingChannels = rowsOf<PulseChannel>(trending[u"channels"]);
    eventsToday = rowsOf<PulseEvent>(pulse[u"events_today"]);
    gameEvents = rowsOf<PulseEvent>(pulse[u"game_events"]);
}

// Adds at most three cards, in the order broadcast or room, event, plan. Each is written as a
// JsonMap and read back through HomeItem::fromJson, so local cards follow the same reading rules
// as any other card.
QList<HomeItem> pulseHeroItems(const std::optional<HomePulse> &pulse, bool planHolder, const Translate &t,
                               const CountedTranslate &counted)
{
    QList<HomeItem> items;
    // Without a pulse not even the plan promotion is offered.
    if (!pulse)
        return items;
    // A room qualifies by having a stream, whatever its `count`. The result is used only when
    // `lives` is empty.
    const auto streamingRoom = std::find_if(pulse->voice.begin(), pulse->voice.end(),
                                            [](const PulseVoice &room) { return room.streaming > 0; });
    if (!pulse->lives.isEmpty()) {
        // The order of the source list decides which broadcast is shown. Its viewer count is used
        // twice: `counted` needs it to choose the plural form, and the text that comes back may
        // still hold "{n}" to fill.
        const PulseLive &live = pulse->lives.first();
        items.append(HomeItem::fromJson(JsonMap{
            {u"id"_s, u"local:live:"_s + live.id},
            {u"kind"_s, u"local"_s},
            {u"art"_s, u"live"_s},
            {u"title"_s, live.title.isEmpty() ? live.user.displayName : live.title},
            {u"subtitle"_s, fill(counted(u"pulseHeroLive"_s, live.viewers),
                                 {{u"{name}"_s, live.user.displayName}, {u"{n}"_s, QString::number(live.viewers)}})},
            {u"icon_url"_s, live.user.avatarUrl},
            {u"cta"_s, JsonMap{{u"type"_s, u"live"_s}, {u"username"_s, live.user.username}}},
        }));
    } else if (streamingRoom != pulse->voice.end()) {
        // The number shown is `count`; `streaming` serves only to choose the room.
        const PulseVoice &room = *streamingRoom;
        items.append(HomeItem::fromJson(JsonMap{
            {u"id"_s, u"local:voice:"_s + room.channelId},
            {u"kind"_s, u"local"_s},
            {u"art"_s, u"live"_s},
            {u"title"_s, room.guildName},
            {u"subtitle"_s, fill(counted(u"pulseHeroVoice"_s, room.count),
                                 {{u"{channel}"_s, room.channelName}, {u"{n}"_s, QString::number(room.count)}})},
            {u"icon_url"_s, room.guildIconUrl},
            {u"guild_id"_s, room.guildId},
            {u"cta"_s,
             JsonMap{{u"type"_s, u"voice"_s}, {u"guild_id"_s, room.guildId}, {u"channel_id"_s, room.channelId}}},
        }));
    }
    if (!pulse->gameEvents.isEmpty()) {
        // Only gameEvents can yield a card, not eventsToday. The card's action leads to the guild
        // and carries no event id.
        const PulseEvent &event = pulse->gameEvents.first();
        items.append(HomeItem::fromJson(JsonMap{
            {u"id"_s, u"local:event:"_s + event.id},
            {u"kind"_s, u"local"_s},
            {u"art"_s, u"events"_s},
            {u"title"_s, event.name},
            {u"subtitle"_s, event.guildName + u" · "_s + t(event.live ? u"pulseEventNow"_s : u"pulseEventSoon"_s)},
            {u"icon_url"_s, event.guildIconUrl},
            {u"guild_id"_s, event.guildId},
            {u"cta"_s, JsonMap{{u"type"_s, u"guild"_s}, {u"guild_id"_s, event.guildId}}},
        }));
    }
    if (!planHolder) {
        items.append(HomeItem::fromJson(JsonMap{
            {u"id"_s, u"local:orvane"_s},
            {u"kind"_s, u"local"_s},
            {u"art"_s, u"orvane"_s},
            {u"title"_s, t(u"pulseHeroOrvaneTitle"_s)},
            {u"subtitle"_s, t(u"pulseHeroOrvaneText"_s)},
            {u"cta"_s, JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, u"orvane"_s}}},
        }));
    }
    return items;
}

// Feed cards F1 F2 F3 and local cards L1 L2 give F1 L1 F2 F3 L2, so a local card comes second
// however long the feed is. With eight feed cards and two local ones, F8 and L2 fall off the end.
QList<HomeItem> mixHomeHero(const QList<HomeItem> &feedItems, const QList<HomeItem> &localItems)
{
    constexpr qsizetype limit = 8;
    QList<HomeItem> mixed;
    if (!feedItems.isEmpty())
        mixed.append(feedItems.first());
    if (!localItems.isEmpty())
        mixed.append(localItems.first());
    // mid(1) of an empty or one-card list is empty, so neither append needs a check.
    mixed.append(feedItems.mid(1));
    mixed.append(localItems.mid(1));
    return mixed.mid(0, limit);
}

// An art key listed in the table wins over everything else. Failing that, only a house card that
// is not sponsored is chosen by product; the rest share the community picture.
QString homeArtFor(const HomeItem &item)
{
    // Both iterators must belong to the same table, which holds because artwork() returns a
    // reference to one static object.
    const auto known = artwork().constFind(item.art);
    if (known != artwork().constEnd())
        return *known;
    if (!item.sponsored && item.kind == u"house") {
        if (item.productKey == u"plimor")
            return artwork().value(u"news"_s);
        if (item.productKey == u"vexlor" || item.productKey == u"yemba")
            return artwork().value(u"community"_s);
        return artwork().value(u"official"_s);
    }
    return artwork().value(u"community"_s);
}

QString compactCount(qint64 value)
{
    // Whole counts below 1000 are printed exactly, where the double overload would turn 7 into
    // "7.0". Negative values end here too.
    if (value < 1000)
        return QString::number(value);
    // The cast selects the double overload; without it the function would call itself without end.
    return compactCount(static_cast<double>(value));
}

// Below ten of a unit one decimal is kept, from ten on none: 12.3 gives "12", 1250 gives "1.3k"
// and 12000 gives "12k". Millions keep their decimal at any size.
QString compactCount(double value)
{
    if (value < 1000)
        return fixed(value, value < 10 ? 1 : 0);
    if (value < 1'000'000)
        return fixed(value / 1000, value < 10'000 ? 1 : 0) + u'k';
    return fixed(value / 1'000'000, 1) + u'M';
}

std::pair<QString, qint64> coarseAgo(const std::optional<QDateTime> &time, const QDateTime &now)
{
    if (!time || !time->isValid())
        return {QString(), 0};
    // A time ahead of `now`, as when two clocks disagree, counts as zero minutes and reads as just
    // now.
    const qint64 minutes = std::max<qint64>(time->secsTo(now) / 60, 0);
    if (minutes < 5)
        return {u"pulseJustNow"_s, 0};
    if (minutes < 60)
        return {u"homeMinutesAgo"_s, minutes / 5 * 5};
    // Integer division rounds down to a multiple of five: 23 minutes give 23 / 5 * 5 = 20.
    if (minutes < 1440)
        return {u"homeHoursAgo"_s, minutes / 60};
    // Days are rounded down as well, so 47 hours, or 2820 minutes, count as one day.
    return {u"homeDaysAgo"_s, minutes / 1440};
}

} // namespace plimor
