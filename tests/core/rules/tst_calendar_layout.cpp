/*
 * Checks the calendar's date arithmetic and layout: which days a view covers, which entries a
 * record yields, and where they are placed as bands, lanes and day lists. The entries slot starts
 * from JSON records and goes through calendarEntries, while the layout slots build their entries
 * directly with entryAt. Expected values are worked out by hand for fixed dates, mainly in March
 * 2026, whose 2nd is a Monday and whose 29th has only 23 hours in Berlin. Time zones are named in
 * each case that depends on them, so the results do not hang on the machine's own zone.
 */
#include "core/json/readers.h"
#include "core/rules/calendar_layout.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// An empty end leaves "ends_at" out of the record altogether, whereas the rule and the exceptions
// are always inserted, as null when not given. The rows can thus test a missing key and a null
// one.
JsonMap record(const QString &id, const QString &start, const QString &end, Json rule = nullptr, Json exdates = nullptr)
{
    JsonMap map;
    map.insert(u"id"_s, id);
    map.insert(u"starts_at"_s, start);
    if (!end.isEmpty())
        map.insert(u"ends_at"_s, end);
    map.insert(u"rrule"_s, std::move(rule));
    map.insert(u"exdates"_s, std::move(exdates));
    return map;
}

// Turns entries into short texts such as "a@03-03 22:00", the id and the start as the given zone's
// clock shows it, so that a whole result can be compared as one list, order included.
QStringList days(const QList<CalendarEntry> &entries, const QTimeZone &zone)
{
    QStringList out;
    for (const CalendarEntry &entry : entries)
        out.append(string(entry.event.value(u"id")) + u"@"_s + entry.start.toTimeZone(zone).toString(u"MM-dd HH:mm"_s));
    return out;
}

// The text is parsed only for its date and clock time, which are then set in the given zone:
// "2026-03-02T22:00" means 22:00 in São Paulo when that zone is passed. The event record stays
// empty, so these entries are told apart by their times.
CalendarEntry entryAt(const QTimeZone &zone, const QString &start, const QString &end)
{
    CalendarEntry entry;
    entry.start = QDateTime::fromString(start, Qt::ISODate);
    entry.start = QDateTime(entry.start.date(), entry.start.time(), zone);
    entry.end = QDateTime::fromString(end, Qt::ISODate);
    entry.end = QDateTime(entry.end.date(), entry.end.time(), zone);
    return entry;
}

} // namespace

class CalendarLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void monthDays_data()
    {
        // Weekdays are numbered as in QDate, from 1 for Monday to 7 for Sunday.
        QTest::addColumn<int>("firstWeekday");
        QTest::addColumn<QDate>("focused");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<int>("monthDays");
        // 1 February 2026 is a Sunday and the month has 28 days, so four weeks hold it with no day
        // of another month. Starting on Monday, the next row needs five, from 26 January to 1
        // March.
        QTest::newRow("february from Sunday") << 7 << QDate(2026, 2, 14) << QDate(2026, 2, 1) << 28;
        QTest::newRow("february from Monday") << 1 << QDate(2026, 2, 14) << QDate(2026, 1, 26) << 35;
        // 1 August 2026 is a Saturday, so the grid begins on 26 July. Five weeks would end on 29
        // August, and the 30th and 31st need a sixth.
        QTest::newRow("august from Sunday") << 7 << QDate(2026, 8, 31) << QDate(2026, 7, 26) << 42;
    }
    void monthDays()
    {
        QFETCH(int, firstWeekday);
        QFETCH(QDate, focused);
        const CalendarRange range = calendarRange(CalendarView::month, focused, firstWeekday);
        QFETCH(QDate, from);
        QFETCH(int, monthDays);
        QCOMPARE(range.from, from);
        QCOMPARE(range.monthDays, monthDays);
        // The end of the range is exclusive: from 1 February with 28 days it is 1 March.
        QCOMPARE(range.to, from.addDays(monthDays));
    }

    void commands_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QDate>("focused");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QDate>("expected");
        // This must stay the same date as the one passed to calendarCommand in commands(), or the
        // "today" row fails.
        const QDate today(2026, 6, 3);
        // A month step lands on the first of the month, so the 31st never meets a month without
        // one.
        QTest::newRow("next month from the 31st")
            << int(CalendarView::month) << QDate(2026, 1, 31) << u"next"_s << QDate(2026, 2, 1);
        QTest::newRow("previous month") << int(CalendarView::month) << QDate(2026, 3, 31) << u"previous"_s
                                        << QDate(2026, 2, 1);
        // The list steps by days rather than months: from 10 March back to 7 February is 31 days.
        QTest::newRow("previous in the list")
            << int(CalendarView::list) << QDate(2026, 3, 10) << u"previous"_s << QDate(2026, 2, 7);
        QTest::newRow("next week") << int(CalendarView::week) << QDate(2026, 3, 26) << u"next"_s << QDate(2026, 4, 2);
        QTest::newRow("today") << int(CalendarView::week) << QDate(2020, 1, 1) << u"today"_s << today;
        // A command that is not known leaves the focused date as it was.
        QTest::newRow("unknown") << int(CalendarView::week) << QDate(2020, 1, 1) << u"later"_s << QDate(2020, 1, 1);
    }
    void commands()
    {
        QFETCH(int, view);
        QFETCH(QDate, focused);
        QFETCH(QString, command);
        QFETCH(QDate, expected);
        QCOMPARE(calendarCommand(CalendarView(view), focused, QDate(2026, 6, 3), command), expected);
    }

    // A day step lands on local midnight even on the day the clocks move.
    void nextDayKeepsMidnight()
    {
        const QTimeZone berlin("Europe/Berlin");
        const QDateTime saturday = QDate(2026, 3, 28).startOfDay(berlin);
        const QDateTime monday = calendarNextDay(saturday, 2, berlin);
        QCOMPARE(monday.toTimeZone(berlin).time(), QTime(0, 0));
        QCOMPARE(monday.toTimeZone(berlin).date(), QDate(2026, 3, 30));
        // Two days from Saturday's midnight are 47 hours, because Sunday lost one. Adding 48 hours
        // instead would give 01:00 on Monday.
        QCOMPARE(saturday.secsTo(monday), 47 * 3600);
    }

    void entries_data()
    {
        // The rows give one record each, the entries it should yield, and whether those are
        // banners. Where no entry is expected, the banner column is not looked at.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<JsonMap>("given");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("banner");
        // The entry runs past midnight but lasts four hours, so it is listed once, under its
        // start, and is no banner.
        QTest::newRow("late evening") << u"America/Sao_Paulo"_s
                                      << record(u"a"_s, u"2026-03-03T22:00:00-03:00"_s, u"2026-03-04T02:00:00-03:00"_s)
                                      << QStringList{u"a@03-03 22:00"_s} << false;
        QTest::newRow("exactly a day") << u"Asia/Kolkata"_s
                                       << record(u"b"_s, u"2026-03-03T00:00:00+05:30"_s, u"2026-03-04T00:00:00+05:30"_s)
                                       << QStringList{u"b@03-03 00:00"_s} << true;
        // Twenty hours is the shortest banner, and the next row, at 19 hours 59 minutes, falls
        // just below it.
        QTest::newRow("twenty hours") << u"UTC"_s
                                      << record(u"c"_s, u"2026-03-03T02:00:00Z"_s, u"2026-03-03T22:00:00Z"_s)
                                      << QStringList{u"c@03-03 02:00"_s} << true;
        QTest::newRow("a minute short") << u"UTC"_s
                                        << record(u"d"_s, u"2026-03-03T02:00:00Z"_s, u"2026-03-03T21:59:00Z"_s)
                                        << QStringList{u"d@03-03 02:00"_s} << false;
        // The record has no "ends_at", yet it must still yield an entry.
        QTest::newRow("no end lasts an hour") << u"UTC"_s << record(u"e"_s, u"2026-03-03T02:00:00"_s, QString())
                                              << QStringList{u"e@03-03 02:00"_s} << false;
        // An end equal to the start is already enough for the record to yield nothing.
        QTest::newRow("end before start")
            << u"UTC"_s << record(u"f"_s, u"2026-03-03T02:00:00Z"_s, u"2026-03-03T02:00:00Z"_s) << QStringList()
            << false;
        // One exception that cannot be read drops the whole series, although the rule and the
        // other exception are fine. The row after it shows the same for the rule: not even the
        // first occurrence remains.
        QTest::newRow("unreadable exception") << u"UTC"_s
                                              << record(u"g"_s, u"2026-03-03T02:00:00Z"_s, u"2026-03-03T03:00:00Z"_s,
                                                        u"FREQ=DAILY"_s, JsonList{u"2026-03-04T02:00:00Z"_s, u"soon"_s})
                                              << QStringList() << false;
        QTest::newRow("unreadable rule") << u"UTC"_s
                                         << record(u"h"_s, u"2026-03-03T02:00:00Z"_s, u"2026-03-03T03:00:00Z"_s,
                                                   u"FREQ=SOMETIMES"_s)
                                         << QStringList() << false;
        // COUNT=3 gives the 29th, 30th and 31st, and the exception takes out the 30th, which it
        // matches by its exact instant.
        QTest::newRow("skipped day") << u"UTC"_s
                                     << record(u"i"_s, u"2026-03-29T02:00:00Z"_s, u"2026-03-29T03:00:00Z"_s,
                                               u"FREQ=DAILY;COUNT=3"_s, JsonList{u"2026-03-30T02:00:00Z"_s})
                                     << QStringList{u"i@03-29 02:00"_s, u"i@03-31 02:00"_s} << false;
        // An entry that reaches into the range is listed with its own start, 20 February, not cut
        // to the first day of the range.
        QTest::newRow("begun before the range")
            << u"UTC"_s << record(u"j"_s, u"2026-02-20T02:00:00Z"_s, u"2026-03-03T03:00:00Z"_s)
            << QStringList{u"j@02-20 02:00"_s} << true;
        // The repeat keeps its UTC time, not its Berlin time: 10:00+01:00 is 09:00 UTC, and a day
        // later, after the clocks have moved, 09:00 UTC reads 11:00 in Berlin.
        QTest::newRow("daily across the clock change")
            << u"Europe/Berlin"_s
            << record(u"k"_s, u"2026-03-28T10:00:00+01:00"_s, u"2026-03-28T11:00:00+01:00"_s, u"FREQ=DAILY;COUNT=2"_s)
            << QStringList{u"k@03-28 10:00"_s, u"k@03-29 11:00"_s} << false;
    }
    void entries()
    {
        QFETCH(QString, zone);
        QFETCH(JsonMap, given);
        QFETCH(QStringList, expected);
        const QTimeZone tz(zone.toUtf8());
        // This record goes along in every row to show that its neighbour cannot spoil it. Its id
        // "z" is used by no row, which lets the checks below separate the two.
        const JsonMap good = record(u"z"_s, u"2026-03-10T12:00:00Z"_s, u"2026-03-10T13:00:00Z"_s);
        const QList<CalendarEntry> found =
            calendarEntries(JsonList{given, good}, QDate(2026, 3, 1), QDate(2026, 4, 1), tz);
        // A bad record never takes the good one beside it along.
        QVERIFY(days(found, tz).contains(
            u"z@03-10 "_s +
            QDateTime::fromString(u"2026-03-10T12:00:00Z"_s, Qt::ISODate).toTimeZone(tz).toString(u"HH:mm"_s)));
        // The good record is left out by id, so what remains came from the row's record alone and
        // must match in number and order.
        QStringList mine;
        for (const CalendarEntry &entry : found) {
            if (string(entry.event.value(u"id")) != u"z")
                mine.append(days({entry}, tz));
        }
        QCOMPARE(mine, expected);
        QFETCH(bool, banner);
        for (const CalendarEntry &entry : found) {
            if (string(entry.event.value(u"id")) != u"z")
                QCOMPARE(entry.banner(), banner);
        }
    }

    // A day's entries, asked day by day and for the whole range in one
    // pass, which the month grid uses: both give the same days.
    void dayMembership_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QList<QDate>>("expected");
        const QString saoPaulo = u"America/Sao_Paulo"_s;
        QTest::newRow("over midnight") << saoPaulo << u"2026-03-02T22:00"_s << u"2026-03-03T02:00"_s
                                       << QList<QDate>{QDate(2026, 3, 2), QDate(2026, 3, 3)};
        // The end is exclusive: an entry that stops at 00:00 on the 4th takes no part of the 4th.
        QTest::newRow("ends at midnight") << saoPaulo << u"2026-03-02T00:00"_s << u"2026-03-04T00:00"_s
                                          << QList<QDate>{QDate(2026, 3, 2), QDate(2026, 3, 3)};
        QTest::newRow("begun before the range") << saoPaulo << u"2026-02-27T09:00"_s << u"2026-03-02T10:00"_s
                                                << QList<QDate>{QDate(2026, 3, 1), QDate(2026, 3, 2)};
        // Seven days from 1 March end with the 7th, so the later days of this entry are not
        // reported.
        QTest::newRow("ending after the range")
            << saoPaulo << u"2026-03-07T20:00"_s << u"2026-03-10T00:00"_s << QList<QDate>{QDate(2026, 3, 7)};
        QTest::newRow("wholly before the range")
            << saoPaulo << u"2026-02-20T09:00"_s << u"2026-02-20T10:00"_s << QList<QDate>{};
        // Berlin's clocks go forward at 02:00 on 29 March 2026: that day
        // has 23 hours.
        QTest::newRow("across a clock change")
            << u"Europe/Berlin"_s << u"2026-03-28T23:00"_s << u"2026-03-30T00:30"_s
            << QList<QDate>{QDate(2026, 3, 28), QDate(2026, 3, 29), QDate(2026, 3, 30)};
        // On this day 23:30 is only 22 and a half hours after midnight. The entry must stay on the
        // 29th and not appear on the 30th as well.
        QTest::newRow("just before a short day's end")
            << u"Europe/Berlin"_s << u"2026-03-29T23:30"_s << u"2026-03-29T23:59"_s << QList<QDate>{QDate(2026, 3, 29)};
    }
    void dayMembership()
    {
        QFETCH(QString, zone);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QList<QDate>, expected);
        const QTimeZone shown(zone.toUtf8());
        const CalendarEntry entry = entryAt(shown, start, end);
        // The range starts on 1 March, or on 26 March for the rows around the clock change. The
        // empty test has to come first, since first() may not be called on an empty list.
        const QDate from =
            expected.isEmpty() || expected.first() < QDate(2026, 3, 20) ? QDate(2026, 3, 1) : QDate(2026, 3, 26);
        const int span = 7;
        QList<QDate> found;
        // First way: each day is asked on its own, and the days with a result are gathered.
        for (QDate day = from; day < from.addDays(span); day = day.addDays(1)) {
            if (!calendarOnDay({entry}, day, shown).isEmpty())
                found.append(day);
        }
        QCOMPARE(found, expected);
        // A second entry on 1 March shares the lists, so a day can hold something other than the
        // entry under test. For the rows that start on 26 March it lies before the range and must
        // not appear.
        const CalendarEntry other = entryAt(shown, u"2026-03-01T12:00"_s, u"2026-03-01T13:00"_s);
        const QList<QList<CalendarEntry>> byDay = calendarByDay({other, entry}, from, span, shown);
        QCOMPARE(byDay.size(), span);
        QList<QDate> passed;
        for (int i = 0; i < span; ++i) {
            const QDate day = from.addDays(i);
            // Second way: one pass fills a list per day, with index 0 for the first day of the
            // range. Each list must be as long as the answer for that single day.
            QCOMPARE(byDay[i].size(), calendarOnDay({other, entry}, day, shown).size());
            for (const CalendarEntry &listed : byDay[i])
                if (listed.start == entry.start && listed.end == entry.end)
                    passed.append(day);
        }
        QCOMPARE(passed, expected);
    }

    void lastDayAndBanner_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QDate>("lastDay");
        QTest::addColumn<bool>("banner");
        // Ending at midnight, the entry's last day is the 2nd. The next row lasts 24 hours as
        // well, but ends at 09:00 and so reaches the 3rd.
        QTest::newRow("a whole day") << u"2026-03-02T00:00"_s << u"2026-03-03T00:00"_s << QDate(2026, 3, 2) << true;
        QTest::newRow("nine to nine") << u"2026-03-02T09:00"_s << u"2026-03-03T09:00"_s << QDate(2026, 3, 3) << true;
        QTest::newRow("19 h 59") << u"2026-03-02T00:00"_s << u"2026-03-02T19:59"_s << QDate(2026, 3, 2) << false;
    }
    void lastDayAndBanner()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        const CalendarEntry entry = entryAt(QTimeZone("Asia/Kolkata"), start, end);
        QFETCH(QDate, lastDay);
        QFETCH(bool, banner);
        QCOMPARE(entry.lastDay(), lastDay);
        QCOMPARE(entry.banner(), banner);
    }

    void bands_data()
    {
        QTest::addColumn<QStringList>("spans");
        // Each band is written as first column, end column and row. Column 0 is Monday and the end
        // is exclusive, so {0, 2, 0} covers Monday and Tuesday in the top row.
        QTest::addColumn<QList<QList<int>>>("expected");
        // The week runs Monday 2 to Sunday 8 March 2026.
        QTest::newRow("begun the week before")
            << QStringList{u"2026-02-27T00:00/2026-03-04T00:00"_s} << QList<QList<int>>{{0, 2, 0}};
        // Friday the 6th is column 4, and the noon start still takes the whole column. The end
        // lies beyond Sunday and is cut to 7.
        QTest::newRow("ends after the week")
            << QStringList{u"2026-03-06T12:00/2026-03-12T00:00"_s} << QList<QList<int>>{{4, 7, 0}};
        // The three-day entry is placed first and takes row 0 over columns 1 to 3. The one-day
        // entries of the 3rd and the 4th share row 1, one after the other, and the 6th finds row 0
        // free again.
        QTest::newRow("stacked, longer first")
            << QStringList{u"2026-03-03T00:00/2026-03-04T00:00"_s, u"2026-03-03T00:00/2026-03-06T00:00"_s,
                           u"2026-03-04T00:00/2026-03-05T00:00"_s, u"2026-03-06T00:00/2026-03-07T00:00"_s}
            << QList<QList<int>>{{1, 4, 0}, {1, 2, 1}, {2, 3, 1}, {4, 5, 0}};
        // One hour is too short for a banner, and only banners become bands.
        QTest::newRow("timed entries stay out")
            << QStringList{u"2026-03-03T09:00/2026-03-03T10:00"_s} << QList<QList<int>>{};
    }
    void bands()
    {
        QFETCH(QStringList, spans);
        QFETCH(QList<QList<int>>, expected);
        const QTimeZone zone("Europe/Berlin");
        QList<CalendarEntry> entries;
        for (const QString &span : spans)
            entries.append(entryAt(zone, span.section(u'/', 0, 0), span.section(u'/', 1, 1)));
        QList<QList<int>> found;
        // The bands are compared in the order they are returned, so the expected lists fix that
        // order as well.
        for (const CalendarBand &band : calendarBands(entries, QDate(2026, 3, 2), zone))
            found.append({band.firstColumn, band.endColumn, band.row});
        QCOMPARE(found, expected);
    }

    // Over a month day the bands take only the rows that cross it: a day
    // no shown band covers keeps the strip's height for its own entries.
    void bandDepth_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("bandLimit");
        QTest::addColumn<int>("depth");
        // Bands as in "stacked, longer first": [1, 4) and [4, 5) in row 0,
        // [1, 2) and [2, 3) in row 1.
        QTest::newRow("no band over Monday") << 0 << 2 << 0;
        // Tuesday is column 1, under both [1, 4) in row 0 and [1, 2) in row 1. Thursday, column 3,
        // is only under [1, 4), so its depth is 1 although the week has two rows.
        QTest::newRow("two rows over Tuesday") << 1 << 2 << 2;
        QTest::newRow("the limit caps the rows") << 1 << 1 << 1;
        QTest::newRow("only the first row over Thursday") << 3 << 2 << 1;
        QTest::newRow("a band of its own on Friday") << 4 << 2 << 1;
        QTest::newRow("nothing over the weekend") << 5 << 2 << 0;
    }
    void bandDepth()
    {
        QFETCH(int, column);
        QFETCH(int, bandLimit);
        QFETCH(int, depth);
        const QTimeZone zone("Europe/Berlin");
        const QList<CalendarEntry> entries{entryAt(zone, u"2026-03-03T00:00"_s, u"2026-03-04T00:00"_s),
                                           entryAt(zone, u"2026-03-03T00:00"_s, u"2026-03-06T00:00"_s),
                                           entryAt(zone, u"2026-03-04T00:00"_s, u"2026-03-05T00:00"_s),
                                           entryAt(zone, u"2026-03-06T00:00"_s, u"2026-03-07T00:00"_s)};
        QCOMPARE(calendarBandDepth(calendarBands(entries, QDate(2026, 3, 2), zone), column, bandLimit), depth);
    }

    // A month day's area: three banners over a day with room for one band
    // leave two to the "more" button; five timed entries fill five rows but
    // give up one row to the button in room for three. A single row shows
    // an entry rather than the button alone.
    void areaFit_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("banners");
        QTest::addColumn<int>("bandLimit");
        QTest::addColumn<int>("timed");
        QTest::addColumn<int>("slots");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("more");
        // The slots are the rows left beneath the bands, "shown" counts the timed entries drawn in
        // them, and "more" counts hidden banners and hidden timed entries together. Here one
        // banner fits the limit and two are hidden.
        QTest::newRow("three banners, limit 1") << 2 << 3 << 1 << 0 << 3 << 0 << 2;
        // One banner is over the limit of two, so the button is needed. Two timed entries and the
        // button fill the three rows exactly.
        QTest::newRow("three banners, limit 2, with timed") << 2 << 3 << 2 << 2 << 3 << 2 << 1;
        QTest::newRow("five timed in room for three") << 2 << 0 << 1 << 5 << 3 << 2 << 3;
        QTest::newRow("five timed in room for five") << 2 << 0 << 1 << 5 << 5 << 5 << 0;
        // With no rows nothing is shown, and both entries still count as hidden.
        QTest::newRow("no room at all") << 2 << 0 << 1 << 2 << 0 << 0 << 2;
        QTest::newRow("a hidden band leaves the only row to an entry") << 2 << 2 << 1 << 1 << 1 << 1 << 1;
        // The hidden banner forces the button into one of the two rows, leaving one for a timed
        // entry. The other joins the banner behind the button, which makes two.
        QTest::newRow("a hidden band keeps one of two rows") << 2 << 2 << 1 << 2 << 2 << 1 << 2;
        // The banner lies over Wednesday while the column is Monday, so it counts for nothing
        // here.
        QTest::newRow("a band elsewhere, one slot, two timed show one") << 0 << 1 << 1 << 2 << 1 << 1 << 1;
    }
    void areaFit()
    {
        QFETCH(int, column);
        QFETCH(int, banners);
        QFETCH(int, bandLimit);
        QFETCH(int, timed);
        QFETCH(int, slots);
        QFETCH(int, shown);
        QFETCH(int, more);
        const QTimeZone zone("America/Sao_Paulo");
        // With three banners the ends are the 5th, 6th and 7th. All of them cross Wednesday,
        // column 2, so each needs a row of its own.
        QList<CalendarEntry> entries;
        // Stacked over Wednesday 4 March 2026, each a day longer.
        for (int k = 0; k < banners; ++k)
            entries.append(
                entryAt(zone, u"2026-03-04T00:00"_s, QDate(2026, 3, 5 + k).toString(Qt::ISODate) + u"T00:00"_s));
        const QList<CalendarBand> bands = calendarBands(entries, QDate(2026, 3, 2), zone);
        // If an entry failed to become a band, the numbers below would be wrong for another
        // reason, so this is checked first.
        QCOMPARE(bands.size(), banners);
        const CalendarAreaFit fit = calendarAreaFit(bands, column, bandLimit, timed, slots);
        QCOMPARE(fit.shown, shown);
        QCOMPARE(fit.more, more);
    }

    void lanes_data()
    {
        QTest::addColumn<QStringList>("spans");
        QTest::addColumn<QList<int>>("lanes");
        QTest::addColumn<int>("count");
        // The first entry ends at 09:10 but holds its lane until 09:32. The second starts at 09:20
        // and has to move to lane 1.
        QTest::newRow("short entries keep their lane 32 minutes")
            << QStringList{u"09:00/09:10"_s, u"09:20/09:30"_s} << QList<int>{0, 1} << 2;
        // An entry that starts just when another ends does not overlap it, so one lane is enough.
        QTest::newRow("back to back share") << QStringList{u"09:00/10:00"_s, u"10:00/11:00"_s} << QList<int>{0, 0} << 1;
        // At 10:00 lane 0 is free again while lane 1 is taken until 11:00, so the third entry goes
        // back to lane 0 and the count stays at 2.
        QTest::newRow("a freed lane is reused")
            << QStringList{u"09:00/10:00"_s, u"09:30/11:00"_s, u"10:00/10:45"_s} << QList<int>{0, 1, 0} << 2;
        // Without entries the count is still 1, not 0.
        QTest::newRow("none") << QStringList() << QList<int>() << 1;
    }
    void lanes()
    {
        QFETCH(QStringList, spans);
        const QTimeZone zone("UTC");
        QList<CalendarEntry> entries;
        for (const QString &span : spans)
            entries.append(entryAt(zone, u"2026-03-02T"_s + span.section(u'/', 0, 0),
                                   u"2026-03-02T"_s + span.section(u'/', 1, 1)));
        QFETCH(QList<int>, lanes);
        QFETCH(int, count);
        // The first part has one lane number per entry, in the order the entries were given; the
        // second is the number of lanes needed.
        const auto [found, foundCount] = calendarLanes(entries);
        QCOMPARE(found, lanes);
        QCOMPARE(foundCount, count);
    }

    void firstHour_data()
    {
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<int>("hour");
        QTest::newRow("none gives eight") << QStringList() << 8;
        // The start at 06:45 gives 6, the hour it falls in, although a later start is listed
        // before it.
        QTest::newRow("earliest") << QStringList{u"2026-03-04T15:30"_s, u"2026-03-03T06:45"_s} << 6;
        // 1 March is the Sunday before the week. With the two hours each entry gets below, this
        // one runs until 01:00 on Monday, so the week already begins with it at hour 0.
        QTest::newRow("begun before the week") << QStringList{u"2026-03-01T23:00"_s, u"2026-03-03T10:00"_s} << 0;
    }
    void firstHour()
    {
        QFETCH(QStringList, starts);
        const QTimeZone zone("Asia/Kolkata");
        QList<CalendarEntry> timed;
        for (const QString &start : starts)
            timed.append(
                entryAt(zone, start, QDateTime::fromString(start, Qt::ISODate).addSecs(7200).toString(Qt::ISODate)));
        QFETCH(int, hour);
        QCOMPARE(calendarFirstHour(timed, QDate(2026, 3, 2), zone), hour);
    }

    void happeningNow()
    {
        const QTimeZone zone("UTC");
        const QDateTime now(QDate(2026, 3, 3), QTime(12, 0), zone);
        const CalendarEntry twoDays = entryAt(zone, u"2026-03-02T12:00"_s, u"2026-03-04T12:00"_s);
        const CalendarEntry threeHours = entryAt(zone, u"2026-03-03T10:00"_s, u"2026-03-03T13:00"_s);
        const CalendarEntry ended = entryAt(zone, u"2026-03-01T12:00"_s, u"2026-03-03T12:00"_s);
        // The two-day entry is the one reported. The three-hour entry is running at noon as well
        // but is left out, and the third ends at exactly this moment, which no longer counts as
        // happening.
        const QList<CalendarEntry> happening = calendarHappening({twoDays, threeHours, ended}, now);
        QCOMPARE(happening.size(), 1);
        QCOMPARE(happening.first().start, twoDays.start);
    }
};

PLIMOR_TEST_GUILESS_MAIN(CalendarLayoutTest)
#include "tst_calendar_layout.moc"
