/*
 * Writes calendar records for two of the account's servers, placed around the current time of the
 * service's records, so the demo has past, running and coming events whenever it starts. Days are
 * worked out in UTC from today and from the Monday of last week, then turned into text by one
 * helper. A second helper gives each record its id and server before appending it. The server and
 * channel lists of the account must be seeded first.
 */
#include "support/demo_service/demo_events.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QTimeZone>

#include <algorithm>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The change to UTC comes first because ISODate writes a local time without its offset. A UTC time
// ends in Z, as in T22:00:00Z, and the open session's start may be a local one.
QString stamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

void seedDemoEvents(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    // With fewer than two servers nothing is seeded, not even the first server's events.
    if (account.guildIds.size() < 2)
        return;
    const QString corner = account.guildIds.at(0);
    const QString workshop = account.guildIds.at(1);
    QString lounge;
    // The last voice channel wins, and without one the id stays empty.
    for (const QString &channelId : account.channelIds.value(corner)) {
        if (string(records.channel(channelId)[u"type"]) == u"voice")
            lounge = channelId;
    }
    const QDateTime now = records.now().toUTC();
    const QDate today = now.date();
    // Monday is day 1. On Wednesday the 14th this takes off 2 days and then 7, giving Monday the
    // 5th.
    const QDate lastMonday = today.addDays(-(today.dayOfWeek() - 1) - 7);
    const auto at = [](QDate day, int hour, int minute = 0) {
        return QDateTime(day, QTime(hour, minute), QTimeZone::utc());
    };
    // The name also becomes name_base unless the record brings its own.
    const auto add = [&](const QString &guildId, JsonMap record) {
        record.insert(u"id"_s, records.nextId());
        record.insert(u"guild_id"_s, guildId);
        if (!record.contains(u"name_base"))
            record.insert(u"name_base"_s, record[u"name"]);
        records.guildEvents[guildId].append(record);
    };

    // The Thursday of the week before last: from Monday the 5th it is the 1st. The skipped date,
    // 14 days on, is then the 15th, the Thursday of the current week. It has to equal an
    // occurrence's start to the second, so it is derived from the same value.
    const QDateTime club = at(lastMonday.addDays(-7 + 3), 22);
    add(corner, JsonMap{{u"name"_s, u"Thursday club"_s},
                        {u"description"_s, u"Bring a deck, we play until someone wins twice."_s},
                        {u"kind"_s, u"weekly"_s},
                        {u"starts_at"_s, stamp(club)},
                        {u"ends_at"_s, stamp(club.addSecs(2 * 3600))},
                        {u"rrule"_s, u"FREQ=WEEKLY"_s},
                        {u"exdates"_s, JsonList{stamp(club.addDays(14))}},
                        {u"interest_base"_s, qint64(6)},
                        {u"double_interest"_s, JsonMap{{account.userId, qint64(30)}}}});
    // The series starts on a Monday, which its own BYDAY list contains, so the first start is an
    // occurrence too.
    const QDateTime checkIn = at(lastMonday, 12);
    add(corner, JsonMap{{u"name"_s, u"Weekday check-in"_s},
                        {u"kind"_s, u"daily"_s},
                        {u"starts_at"_s, stamp(checkIn)},
                        {u"ends_at"_s, stamp(checkIn.addSecs(30 * 60))},
                        {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"_s}});
    // The Friday of the current week, the 16th in the same example. The end is Monday at 00:00,
    // which makes three whole days.
    const QDate friday = lastMonday.addDays(7 + 4);
    add(corner, JsonMap{{u"name"_s, u"Weekend jam"_s},
                        {u"description"_s, u"Three days of building together."_s},
                        {u"kind"_s, u"season"_s},
                        {u"starts_at"_s, stamp(at(friday, 0))},
                        {u"ends_at"_s, stamp(at(friday.addDays(3), 0))}});
    // Under way now and begun today on the person's clock: the list view
    // keeps an event that began on an earlier day only when it runs all
    // day, so half an hour back at 00:20 would leave the session out.
    const QDateTime sessionStart = std::max(now.addSecs(-30 * 60), QDateTime(now.toLocalTime().date(), QTime(0, 0)));
    // Normally two hours long: at 10:00 it runs from 09:30 to 11:30.
    add(corner, JsonMap{{u"name"_s, u"Open build session"_s},
                        {u"kind"_s, u"community"_s},
                        {u"location"_s, u"Main stage"_s},
                        {u"channel_id"_s, lounge},
                        {u"url"_s, u"https://example.com/build%20session"_s},
                        {u"starts_at"_s, stamp(sessionStart)},
                        {u"ends_at"_s, stamp(now.addSecs(90 * 60))}});
    // The series begins a month back, so this month has an occurrence whether the 15th is past or
    // still to come. The 15th exists in every month, so addMonths has no day to adjust.
    const QDate fifteenth(today.year(), today.month(), 15);
    add(corner, JsonMap{{u"name"_s, u"Monthly swap"_s},
                        {u"kind"_s, u"monthly"_s},
                        {u"starts_at"_s, stamp(at(fifteenth.addMonths(-1), 18))},
                        {u"ends_at"_s, stamp(at(fifteenth.addMonths(-1), 20))},
                        {u"rrule"_s, u"FREQ=MONTHLY;BYMONTHDAY=15"_s}});
    add(corner, JsonMap{{u"name"_s, u"Servers update"_s},
                        {u"kind"_s, u"update"_s},
                        {u"source"_s, u"liveops"_s},
                        {u"starts_at"_s, stamp(at(today.addDays(3), 10))},
                        {u"ends_at"_s, stamp(at(today.addDays(3), 11))}});
    // Runs past midnight UTC and so touches two dates.
    add(corner, JsonMap{{u"name"_s, u"Late-night horror run"_s},
                        {u"kind"_s, u"community"_s},
                        {u"age_restricted"_s, true},
                        {u"starts_at"_s, stamp(at(today.addDays(2), 23))},
                        {u"ends_at"_s, stamp(at(today.addDays(3), 1))}});

    // Neither event of this server has a rule, so each record holds a single date.
    add(workshop, JsonMap{{u"name"_s, u"Workshop open day"_s},
                          {u"kind"_s, u"community"_s},
                          {u"starts_at"_s, stamp(at(today.addDays(1), 15))},
                          {u"ends_at"_s, stamp(at(today.addDays(1), 18))}});
    add(workshop, JsonMap{{u"name"_s, u"Tool swap"_s},
                          {u"kind"_s, u"monthly"_s},
                          {u"starts_at"_s, stamp(at(today.addDays(5), 17))},
                          {u"ends_at"_s, stamp(at(today.addDays(5), 19))}});
}

} // namespace plimor::test
