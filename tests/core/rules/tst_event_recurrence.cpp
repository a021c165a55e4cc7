/*
 * Checks how RRULE texts are parsed, written and expanded into occurrences, whether an event falls
 * on a given day, how rules shift between UTC and local days, and which exception dates match an
 * occurrence. Most dates are written as ISO text in UTC, and expansions are compared by their
 * start times to the minute. Many cases start on Wednesday 7 January 2026 at 10:00 UTC, from which
 * the expected weekdays follow. A bad rule is reported as FormatError, a bad window as
 * std::invalid_argument.
 */
#include "core/rules/event_recurrence.h"
#include "support/test_main/test_main.h"

#include "core/format_error.h"

#include <QTest>

#include <stdexcept>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Offsets are converted, so 11:00+01:00 becomes 10:00 UTC. A text that cannot be read gives an
// invalid QDateTime and no error, so a typing mistake in a row shows up only in the result.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// Comparing these lists checks the number and order of the occurrences as well as their times.
// Seconds and end times are dropped, so they need checks of their own.
QStringList starts(const QList<EventOccurrence> &occurrences)
{
    QStringList out;
    for (const EventOccurrence &occurrence : occurrences)
        out.append(occurrence.start.toUTC().toString(u"yyyy-MM-ddTHH:mm"_s));
    return out;
}

// The zone is invalid on a system without time zone data, so callers test isValid and skip.
QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

} // namespace

class EventRecurrenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: refused
        QTest::newRow("daily") << u"FREQ=DAILY"_s << u"FREQ=DAILY"_s;
        QTest::newRow("trailing separator") << u"FREQ=DAILY;"_s << QString();
        QTest::newRow("lower case") << u"freq=daily"_s << QString();
        QTest::newRow("yearly") << u"FREQ=YEARLY"_s << QString();
        QTest::newRow("week start") << u"FREQ=WEEKLY;WKST=MO"_s << QString();
        QTest::newRow("property name") << u"RRULE:FREQ=DAILY"_s << QString();
        QTest::newRow("trailing new line") << u"FREQ=DAILY\n"_s << QString();
        QTest::newRow("no frequency") << u"COUNT=3"_s << QString();
        QTest::newRow("interval 0") << u"FREQ=DAILY;INTERVAL=0"_s << QString();
        // Numbers have a single accepted spelling: a leading zero, a sign or digits of another
        // script are refused even where the value would be in range.
        QTest::newRow("interval 01") << u"FREQ=DAILY;INTERVAL=01"_s << QString();
        QTest::newRow("interval 31") << u"FREQ=DAILY;INTERVAL=31"_s << QString();
        QTest::newRow("interval with sign") << u"FREQ=DAILY;INTERVAL=+2"_s << QString();
        // U+0663 is the Arabic-Indic digit three, which Unicode counts as a digit.
        QTest::newRow("interval in other digits") << u"FREQ=DAILY;INTERVAL=\u0663"_s << QString();
        // Twenty digits do not fit into 64 bits, so a failed conversion has to end as a refusal
        // too.
        QTest::newRow("huge interval") << u"FREQ=DAILY;INTERVAL=99999999999999999999"_s << QString();
        QTest::newRow("interval 30") << u"FREQ=DAILY;INTERVAL=30"_s << u"FREQ=DAILY;INTERVAL=30"_s;
        // An interval of 1 is the default and is left out when writing, so both spellings give the
        // same text.
        QTest::newRow("interval 1 not written") << u"FREQ=DAILY;INTERVAL=1"_s << u"FREQ=DAILY"_s;
        QTest::newRow("count 500") << u"FREQ=DAILY;COUNT=500"_s << u"FREQ=DAILY;COUNT=500"_s;
        QTest::newRow("count 501") << u"FREQ=DAILY;COUNT=501"_s << QString();
        // The parts may come in another order, but the frequency is written first.
        QTest::newRow("month day 31") << u"BYMONTHDAY=31;FREQ=MONTHLY"_s << u"FREQ=MONTHLY;BYMONTHDAY=31"_s;
        QTest::newRow("month day 32") << u"FREQ=MONTHLY;BYMONTHDAY=32"_s << QString();
        QTest::newRow("month day -1") << u"FREQ=MONTHLY;BYMONTHDAY=-1"_s << QString();
        QTest::newRow("month day list") << u"FREQ=MONTHLY;BYMONTHDAY=1,15"_s << QString();
        // A month day needs the monthly frequency. Weekdays on a daily rule are refused in the
        // same way below.
        QTest::newRow("month day weekly") << u"FREQ=WEEKLY;BYMONTHDAY=3"_s << QString();
        // Weekdays are written from Monday on, whatever order they were given in.
        QTest::newRow("days reordered") << u"FREQ=WEEKLY;BYDAY=FR,MO"_s << u"FREQ=WEEKLY;BYDAY=MO,FR"_s;
        QTest::newRow("day twice") << u"FREQ=WEEKLY;BYDAY=MO,MO"_s << QString();
        QTest::newRow("ordinal day") << u"FREQ=WEEKLY;BYDAY=1MO"_s << QString();
        QTest::newRow("days on daily") << u"FREQ=DAILY;BYDAY=MO"_s << QString();
        // Each of the two ends is valid alone, but a rule may not have both.
        QTest::newRow("count and until") << u"FREQ=DAILY;COUNT=2;UNTIL=20260101T000000Z"_s << QString();
        QTest::newRow("repeated key") << u"FREQ=DAILY;FREQ=DAILY"_s << QString();
        QTest::newRow("until") << u"FREQ=DAILY;UNTIL=20260301T120000Z"_s << u"FREQ=DAILY;UNTIL=20260301T120000Z"_s;
        // The digits fit the pattern but the day does not exist, and it must not roll over into
        // March.
        QTest::newRow("until 30 February") << u"FREQ=DAILY;UNTIL=20260230T120000Z"_s << QString();
        // Qt's ISO format reads 24:00:00 as midnight of the next day, so the hour needs a check of
        // its own.
        QTest::newRow("until hour 24") << u"FREQ=DAILY;UNTIL=20260301T240000Z"_s << QString();
        QTest::newRow("until without zone") << u"FREQ=DAILY;UNTIL=20260301T120000"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        // The prefix has 11 characters, so 290 more make 301.
        QTest::newRow("301 characters") << u"FREQ=DAILY;"_s + QString(290, u'X') << QString();
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        if (written.isEmpty()) {
            try {
                RRule::parse(text);
                // Reached only if parse did not throw. QFAIL records the failure and leaves the
                // slot.
                QFAIL("accepted");
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), u"Invalid RRULE"_s);
            }
            return;
        }
        const RRule rule = RRule::parse(text);
        QCOMPARE(rule.format(), written);
        // Reading the written form must give an equal rule, so writing loses nothing: FR,MO is
        // written as MO,FR and read back as the same days.
        QCOMPARE(RRule::parse(rule.format()), rule);
    }

    void expansion_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("exdates");
        QTest::addColumn<QStringList>("expected");
        const QString start = u"2026-01-07T10:00:00Z"_s; // a Wednesday
        QTest::newRow("count 1") << u"FREQ=DAILY;COUNT=1"_s << start << start << u"2026-02-01T00:00:00Z"_s
                                 << QStringList() << QStringList{u"2026-01-07T10:00"_s};
        // The cancelled 8 January still uses up one of the three counts, so 10 January is not
        // added in its place.
        QTest::newRow("count with an exception")
            << u"FREQ=DAILY;COUNT=3"_s << start << start << u"2026-02-01T00:00:00Z"_s
            << QStringList{u"2026-01-08T10:00:00Z"_s} << QStringList{u"2026-01-07T10:00"_s, u"2026-01-09T10:00"_s};
        // 7 and 8 January at 10:00 lie before the window but are counted, which leaves only the
        // third occurrence.
        QTest::newRow("count before the window")
            << u"FREQ=DAILY;COUNT=3"_s << start << u"2026-01-08T12:00:00Z"_s << u"2026-02-01T00:00:00Z"_s
            << QStringList() << QStringList{u"2026-01-09T10:00"_s};
        QTest::newRow("until inclusive") << u"FREQ=DAILY;UNTIL=20260109T100000Z"_s << start << start
                                         << u"2026-02-01T00:00:00Z"_s << QStringList()
                                         << QStringList{u"2026-01-07T10:00"_s, u"2026-01-08T10:00"_s,
                                                        u"2026-01-09T10:00"_s};
        QTest::newRow("start equal to until")
            << u"FREQ=DAILY;UNTIL=20260107T100000Z"_s << start << start << u"2026-02-01T00:00:00Z"_s << QStringList()
            << QStringList{u"2026-01-07T10:00"_s};
        // The end lies one second before the start, so not even the start itself is returned.
        QTest::newRow("start after until") << u"FREQ=DAILY;UNTIL=20260107T095959Z"_s << start << start
                                           << u"2026-02-01T00:00:00Z"_s << QStringList() << QStringList();
        // The start is an occurrence even though Wednesday is not among the days, and it uses up a
        // count. Three Mondays complete the four.
        QTest::newRow("weekly on Monday from a Wednesday")
            << u"FREQ=WEEKLY;BYDAY=MO;COUNT=4"_s << start << start << u"2026-03-01T00:00:00Z"_s << QStringList()
            << QStringList{u"2026-01-07T10:00"_s, u"2026-01-12T10:00"_s, u"2026-01-19T10:00"_s, u"2026-01-26T10:00"_s};
        // Weeks run from Monday and are counted from the start's own. The week of 5 January is
        // active, that of the 12th is not, that of the 19th is again. Monday the 5th is dropped
        // because it precedes the start, and 2 February at 10:00 falls after the window.
        QTest::newRow("every second week from the start's week")
            << u"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE"_s << start << start << u"2026-02-02T00:00:00Z"_s << QStringList()
            << QStringList{u"2026-01-07T10:00"_s, u"2026-01-19T10:00"_s, u"2026-01-21T10:00"_s};
        QTest::newRow("weekly without days across a month end")
            << u"FREQ=WEEKLY"_s << u"2026-01-28T10:00:00Z"_s << u"2026-01-28T00:00:00Z"_s << u"2026-02-12T00:00:00Z"_s
            << QStringList() << QStringList{u"2026-01-28T10:00"_s, u"2026-02-04T10:00"_s, u"2026-02-11T10:00"_s};
        // The start on the 26th lies before the window. From 28 February two days lead to 1 March,
        // because 2028 has a 29 February.
        QTest::newRow("daily across a month end and a leap day")
            << u"FREQ=DAILY;INTERVAL=2"_s << u"2028-02-26T23:30:00Z"_s << u"2028-02-27T00:00:00Z"_s
            << u"2028-03-03T00:00:00Z"_s << QStringList() << QStringList{u"2028-02-28T23:30"_s, u"2028-03-01T23:30"_s};
        // February, April and June have no 31st. They are passed over without moving to the last
        // day and without using up a count, so four occurrences reach into July.
        QTest::newRow("monthly on the 31st skips short months")
            << u"FREQ=MONTHLY;COUNT=4"_s << u"2026-01-31T18:00:00Z"_s << u"2026-01-01T00:00:00Z"_s
            << u"2027-01-01T00:00:00Z"_s << QStringList()
            << QStringList{u"2026-01-31T18:00"_s, u"2026-03-31T18:00"_s, u"2026-05-31T18:00"_s, u"2026-07-31T18:00"_s};
        // The start on the 20th comes first. 10 January lies before it, so the month day takes
        // effect from February.
        QTest::newRow("monthly month day before the start's")
            << u"FREQ=MONTHLY;BYMONTHDAY=10"_s << u"2026-01-20T09:00:00Z"_s << u"2026-01-01T00:00:00Z"_s
            << u"2026-03-31T00:00:00Z"_s << QStringList()
            << QStringList{u"2026-01-20T09:00"_s, u"2026-02-10T09:00"_s, u"2026-03-10T09:00"_s};
        // Twelve months at a time from February 2024 visits only Februaries, and within the window
        // only those of 2028 and 2032 have a 29th.
        QTest::newRow("monthly 29 February only in leap years")
            << u"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=29"_s << u"2024-02-29T09:00:00Z"_s << u"2025-01-01T00:00:00Z"_s
            << u"2032-12-31T00:00:00Z"_s << QStringList() << QStringList{u"2028-02-29T09:00"_s, u"2032-02-29T09:00"_s};
        // More than 1500 Tuesdays lie between the start and the window, and none of them may
        // appear in the result.
        QTest::newRow("window years after the start")
            << u"FREQ=WEEKLY;BYDAY=TU"_s << u"2000-01-04T08:00:00Z"_s << u"2030-06-01T00:00:00Z"_s
            << u"2030-06-15T00:00:00Z"_s << QStringList() << QStringList{u"2030-06-04T08:00"_s, u"2030-06-11T08:00"_s};
        // Without a rule the event occurs once, and a window of a single instant still finds it.
        QTest::newRow("no rule") << QString() << start << start << start << QStringList()
                                 << QStringList{u"2026-01-07T10:00"_s};
    }

    void expansion()
    {
        QFETCH(QString, rule);
        QFETCH(QString, start);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, exdates);
        QFETCH(QStringList, expected);
        OccurrenceOptions options;
        for (const QString &date : exdates)
            options.exdates.append(utc(date));
        // An empty cell means no rule at all. Passed on as text it would be refused, as the
        // parsing table shows for the empty string.
        const std::optional<QString> text = rule.isEmpty() ? std::nullopt : std::optional(rule);
        QCOMPARE(starts(expandOccurrences(utc(from), text, utc(start), utc(to), options)), expected);
    }

    // Whole 24-hour days in UTC: across the spring change in Berlin a daily
    // event keeps its UTC time, so its local time moves from 10:00 to 11:00.
    void daylightSavingKeepsUtcTime()
    {
        const QTimeZone zone = berlin();
        if (!zone.isValid())
            QSKIP("no time zone database");
        // Berlin changes to summer time on 29 March 2026 at 01:00 UTC. Until then it is one hour
        // ahead, so this start is 09:00 UTC.
        const QDateTime start(QDate(2026, 3, 27), QTime(10, 0), zone);
        const QList<EventOccurrence> occurrences =
            expandOccurrences(start, u"FREQ=DAILY;COUNT=3"_s, start, start.addDays(5),
                              {.endUtc = QDateTime(QDate(2026, 3, 27), QTime(11, 0), zone)});
        QCOMPARE(occurrences.size(), 3);
        QStringList local;
        for (const EventOccurrence &occurrence : occurrences) {
            QCOMPARE(occurrence.start.toUTC().time(), QTime(9, 0));
            // The length comes from the given end, 11:00 minus 10:00, and is carried over to each
            // occurrence, also across the change.
            QCOMPARE(occurrence.start.secsTo(occurrence.end), 3600);
            local.append(occurrence.start.toTimeZone(zone).toString(u"dd HH:mm"_s));
        }
        QCOMPARE(local, (QStringList{u"27 10:00"_s, u"28 10:00"_s, u"29 11:00"_s}));
    }

    void dayTestAcrossDaylightSaving_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("occurs");
        // 22:30 UTC is 23:30 in winter and 00:30 of the next day in summer.
        QTest::newRow("before the change") << QDate(2026, 3, 28) << true;
        // The occurrence of the 28th runs from 23:30 to midnight local time and so does not touch
        // the 29th. The next one, 22:30 UTC on the 29th, is already 00:30 on the 30th.
        QTest::newRow("the day of the change") << QDate(2026, 3, 29) << false;
        QTest::newRow("after the change") << QDate(2026, 3, 30) << true;
        QTest::newRow("before the start") << QDate(2026, 3, 24) << false;
    }

    void dayTestAcrossDaylightSaving()
    {
        QFETCH(QDate, day);
        QFETCH(bool, occurs);
        const QTimeZone zone = berlin();
        if (!zone.isValid())
            QSKIP("no time zone database");
        const JsonMap event{{u"starts_at"_s, u"2026-03-25T22:30:00Z"_s},
                            {u"ends_at"_s, u"2026-03-25T23:00:00Z"_s},
                            {u"rrule"_s, u"FREQ=DAILY"_s}};
        QCOMPARE(eventOccursOnDay(event, day, zone), occurs);
    }

    void dayTest_data()
    {
        QTest::addColumn<JsonMap>("event");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("occurs");
        const QString start = u"2026-01-07T10:00:00Z"_s;
        // The end does not belong to the event, so ending at exactly 00:00 leaves the 8th
        // untouched, while half an hour more reaches into it.
        QTest::newRow("ends at midnight: not the next day")
            << JsonMap{{u"starts_at"_s, u"2026-01-07T22:00:00Z"_s}, {u"ends_at"_s, u"2026-01-08T00:00:00Z"_s}}
            << QDate(2026, 1, 8) << false;
        QTest::newRow("runs past midnight")
            << JsonMap{{u"starts_at"_s, u"2026-01-07T22:00:00Z"_s}, {u"ends_at"_s, u"2026-01-08T00:30:00Z"_s}}
            << QDate(2026, 1, 8) << true;
        // The expansion throws for an end equal to the start. The day test answers false instead,
        // so a bad record does not raise an error here.
        QTest::newRow("end equal to start")
            << JsonMap{{u"starts_at"_s, start}, {u"ends_at"_s, start}} << QDate(2026, 1, 7) << false;
        QTest::newRow("bad rule") << JsonMap{{u"starts_at"_s, start}, {u"rrule"_s, u"FREQ=HOURLY"_s}}
                                  << QDate(2026, 1, 7) << false;
        // A rule of the wrong type does not count as no rule. Otherwise the event would occur on 7
        // January, the day it starts.
        QTest::newRow("rule that is not text")
            << JsonMap{{u"starts_at"_s, start}, {u"rrule"_s, 7}} << QDate(2026, 1, 7) << false;
        QTest::newRow("start that is not a date") << JsonMap{{u"starts_at"_s, 20260107}} << QDate(2026, 1, 7) << false;
        // 2 February is three weeks after 12 January, the first Monday following the start.
        QTest::newRow("weekly on a later Monday")
            << JsonMap{{u"starts_at"_s, start}, {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO"_s}} << QDate(2026, 2, 2) << true;
        QTest::newRow("weekly not on a Tuesday")
            << JsonMap{{u"starts_at"_s, start}, {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO"_s}} << QDate(2026, 2, 3) << false;
        // Entries that are not dates, here 5 and soon, are passed over, and the valid one beside
        // them still cancels its day.
        QTest::newRow("cancelled occurrence")
            << JsonMap{{u"starts_at"_s, start},
                       {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO"_s},
                       {u"exdates"_s, JsonList{u"2026-02-02T10:00:00Z"_s, 5, u"soon"_s}}}
            << QDate(2026, 2, 2) << false;
        // Exceptions of the wrong type count as none, unlike a bad rule, which makes the answer
        // false.
        QTest::newRow("exceptions that are not a list")
            << JsonMap{{u"starts_at"_s, start}, {u"rrule"_s, u"FREQ=DAILY"_s}, {u"exdates"_s, u"x"_s}}
            << QDate(2026, 1, 9) << true;
    }

    void dayTest()
    {
        QFETCH(JsonMap, event);
        QFETCH(QDate, day);
        QFETCH(bool, occurs);
        // With UTC as the zone the day limits are midnight UTC, so the times in the rows can be
        // read directly.
        QCOMPARE(eventOccursOnDay(event, day, QTimeZone::utc()), occurs);
    }

    void windowErrors_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("durationSeconds");
        QTest::addColumn<bool>("reversed");
        // Each row breaks one condition and keeps the others valid, so a refusal can be traced to
        // that condition.
        QTest::newRow("limit 0") << 0 << 3600 << false;
        QTest::newRow("limit 10001") << 10001 << 3600 << false;
        QTest::newRow("end equal to start") << 10 << 0 << false;
        QTest::newRow("end before start") << 10 << -60 << false;
        QTest::newRow("reversed window") << 10 << 3600 << true;
    }

    void windowErrors()
    {
        QFETCH(int, limit);
        QFETCH(int, durationSeconds);
        QFETCH(bool, reversed);
        const QDateTime start = utc(u"2026-01-07T10:00:00Z"_s);
        const QDateTime later = start.addDays(3);
        try {
            expandOccurrences(reversed ? later : start, u"FREQ=DAILY"_s, start, reversed ? start : later,
                              {.endUtc = start.addSecs(durationSeconds), .limit = limit});
            QFAIL("accepted");
        } catch (const std::invalid_argument &error) {
            // The slot accepts one message for bad limits, bad ends and reversed windows alike. It
            // differs from the one for a window that is too large.
            QCOMPARE(QString::fromUtf8(error.what()), u"Invalid recurrence window"_s);
        }
    }

    void windowTooLarge()
    {
        // Every candidate is a 30 February, so nothing ever ends the walk.
        const QDateTime start = utc(u"2026-02-10T10:00:00Z"_s);
        try {
            // Twelve months at a time up to the year 250000 makes nearly 248,000 candidates
            // without a single occurrence. A limit on occurrences is never reached, so the walk
            // must be stopped by a bound on its own steps.
            expandOccurrences(start, u"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30"_s, start,
                              QDateTime(QDate(250000, 1, 1), QTime(0, 0), Qt::UTC));
            QFAIL("finished");
        } catch (const std::invalid_argument &error) {
            QCOMPARE(QString::fromUtf8(error.what()), u"Recurrence window too large"_s);
        }
    }

    void limitStopsEarly()
    {
        const QDateTime start = utc(u"2026-01-07T10:00:00Z"_s);
        // Ten years of daily occurrences would be more than 3,600. Reaching the limit is no error:
        // the list just ends there.
        QCOMPARE(expandOccurrences(start, u"FREQ=DAILY"_s, start, start.addYears(10), {.limit = 3}).size(), 3);
    }

    void shiftsBetweenUtcAndLocalDays()
    {
        const QTimeZone plusTwo(2 * 3600);
        const QDateTime mondayLate = utc(u"2026-01-05T23:30:00Z"_s); // Tuesday 01:30 at +02:00
        const RRule weekly = RRule::parse(u"FREQ=WEEKLY;BYDAY=MO,SU"_s);
        const RRule local = weekly.inLocalTime(mondayLate, plusTwo);
        // The given instant decides the shift. Monday 23:30 UTC is Tuesday at +02:00, so each day
        // moves on by one: MO becomes TU and SU becomes MO, listed again from Monday.
        QCOMPARE(*local.byDay(), (QList<QString>{u"MO"_s, u"TU"_s}));
        // The way back must use the same instant and zone, because the shift is derived from them.
        QCOMPARE(local.inUtcTime(mondayLate, plusTwo), weekly);

        // The start's own month day moves exactly, month wrap included.
        const QDateTime firstEarly = utc(u"2026-05-01T00:30:00Z"_s);
        const QTimeZone minusTwo(-2 * 3600);
        // 00:30 on 1 May is 22:30 on 30 April at -02:00, so the first becomes the 30th, the last
        // day of that April.
        QCOMPARE(*RRule::parse(u"FREQ=MONTHLY;BYMONTHDAY=1"_s).inLocalTime(firstEarly, minusTwo).byMonthDay(), 30);
        // Here the start is on the 2nd, so the rule's first is not the start's own day and has no
        // particular month to wrap into. One day back from 1 then gives 31.
        QCOMPARE(*RRule::parse(u"FREQ=MONTHLY;BYMONTHDAY=1"_s)
                      .inLocalTime(utc(u"2026-05-02T00:30:00Z"_s), minusTwo)
                      .byMonthDay(),
                 31);
        // One day on from 31 wraps to 1, although the start itself is on the 5th.
        QCOMPARE(*RRule::parse(u"FREQ=MONTHLY;BYMONTHDAY=31"_s).inLocalTime(mondayLate, plusTwo).byMonthDay(), 1);
        // In UTC the day does not move, so 31 stays even though the start is on the 1st.
        QCOMPARE(*RRule::parse(u"FREQ=MONTHLY;BYMONTHDAY=31"_s).inLocalTime(firstEarly, QTimeZone::utc()).byMonthDay(),
                 31);
    }

    void exceptionsThatAreOccurrences()
    {
        const QDateTime start = utc(u"2026-01-07T10:00:00Z"_s);
        // 13 January is a Tuesday and drops out. The third entry is the same instant as the first
        // and is kept once. The start matches although it is a Wednesday, and it stays last, so
        // the given order is kept.
        const QList<QDateTime> given{utc(u"2026-01-12T10:00:00Z"_s), utc(u"2026-01-13T10:00:00Z"_s),
                                     utc(u"2026-01-12T11:00:00+01:00"_s), start};
        QCOMPARE(matchingEventExceptions(given, u"FREQ=WEEKLY;BYDAY=MO"_s, start),
                 (QList<QDateTime>{utc(u"2026-01-12T10:00:00Z"_s), start}));
        // Without a rule there is nothing to except, and even the start in the list does not
        // match.
        QVERIFY(matchingEventExceptions(given, std::nullopt, start).isEmpty());
        // A bad rule throws instead of giving an empty list, which would look like no match.
        QVERIFY_THROWS_EXCEPTION(FormatError, matchingEventExceptions(given, u"FREQ=NEVER"_s, start));
    }

    void stamp()
    {
        // 12:05:09.999 at +01:00 is 11:05:09 UTC. The milliseconds are cut off, not rounded up to
        // the next second, and the result has the form that UNTIL takes.
        QCOMPARE(utcRRuleStamp(QDateTime(QDate(2026, 3, 1), QTime(12, 5, 9, 999), QTimeZone(3600))),
                 u"20260301T110509Z"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(EventRecurrenceTest)
#include "tst_event_recurrence.moc"
