/*
 * Turns event records into dated occurrences and works out where a calendar draws them. A caller
 * picks the days with calendarRange, passes them to calendarEntries, and feeds the sorted entries
 * to the functions that split them by day, band or lane. Those functions treat an entry as running
 * from its start up to, but not including, its end, so one ending at midnight does not reach the
 * next day. Nothing is kept between calls, and day boundaries come from calendarMidnight in the
 * zone given.
 */
#include "core/rules/calendar_layout.h"

#include "core/format_error.h"
#include "core/json/readers.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 bannerMilliseconds = 20LL * 3600 * 1000;
constexpr qint64 laneMinimumSeconds = 32 * 60;

// A text without a zone designator is a wall-clock time of `zone`, not of
// the machine the rules happen to run on.
std::optional<QDateTime> readTime(const Json &value, const QTimeZone &zone)
{
    const std::optional<QDateTime> parsed = parseIsoDate(string(value));
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    if (parsed->timeSpec() == Qt::LocalTime)
        return QDateTime(parsed->date(), parsed->time(), zone);
    // A text with its own offset already names an instant, so it passes through unchanged.
    return parsed;
}

} // namespace

QDateTime calendarMidnight(QDate day, const QTimeZone &zone)
{
    return day.startOfDay(zone);
}

QDateTime calendarNextDay(const QDateTime &time, int days, const QTimeZone &zone)
{
    // Days are added to the local date, not as 24-hour steps, so the result is still a midnight
    // when a clock change makes a day 23 or 25 hours long.
    return calendarMidnight(time.toTimeZone(zone).date().addDays(days), zone);
}

bool calendarSameDay(const QDateTime &a, const QDateTime &b, const QTimeZone &zone)
{
    return a.toTimeZone(zone).date() == b.toTimeZone(zone).date();
}

QDate calendarWeekStart(QDate day, int firstWeekday)
{
    // Adding 7 keeps the remainder from going negative. With weeks starting on Sunday (7), a
    // Wednesday (3) gives (3 - 7 + 7) % 7 = 3 days back.
    const int back = (day.dayOfWeek() - firstWeekday + 7) % 7;
    return day.addDays(-back);
}

CalendarRange calendarRange(CalendarView view, QDate focused, int firstWeekday)
{
    CalendarRange range;
    const QDate first(focused.year(), focused.month(), 1);
    const QDate monthFrom = calendarWeekStart(first, firstWeekday);
    const QDate last = first.addDays(first.daysInMonth() - 1);
    const qint64 span = monthFrom.daysTo(last) + 1;
    // Rounds up to whole weeks. A 31-day month starting on Saturday, with Monday first, has 5
    // leading days: the span is 36, and (36 + 6) / 7 * 7 gives 42.
    range.monthDays = int((span + 6) / 7 * 7);
    switch (view) {
    case CalendarView::month:
        range.from = monthFrom;
        range.to = monthFrom.addDays(range.monthDays);
        break;
    case CalendarView::week:
        range.from = calendarWeekStart(focused, firstWeekday);
        range.to = range.from.addDays(7);
        break;
    case CalendarView::list:
        range.from = focused;
        range.to = focused.addDays(31);
        break;
    }
    return range;
}

QDate calendarCommand(CalendarView view, QDate focused, QDate today, const QString &command)
{
    if (command == u"today")
        return today;
    const int step = command == u"next" ? 1 : command == u"previous" ? -1 : 0;
    if (step == 0)
        return focused;
    switch (view) {
    case CalendarView::month:
        // Stepping from the 1st moves exactly one month, whatever the month lengths; the focused
        // day of the month is not kept.
        return QDate(focused.year(), focused.month(), 1).addMonths(step);
    case CalendarView::week:
        return focused.addDays(7 * step);
    case CalendarView::list:
        return focused.addDays(31 * step);
    }
    return focused;
}

QDate CalendarEntry::lastDay() const
{
    return end.addMSecs(-1).date();
}

bool CalendarEntry::banner() const
{
    // Length decides, not the crossing of midnight: 20:00 to 02:00 is six hours and stays a timed
    // entry, while 22:00 to 18:00 the next day is exactly twenty and becomes a band.
    return start.msecsTo(end) >= bannerMilliseconds;
}

QList<CalendarEntry> calendarEntries(const JsonList &events, QDate from, QDate to, const QTimeZone &zone)
{
    const QDateTime fromTime = calendarMidnight(from, zone);
    const QDateTime toTime = calendarMidnight(to, zone);
    QList<CalendarEntry> entries;
    for (const Json &value : events) {
        const JsonMap *event = value.asMap();
        if (!event)
            continue;
        const std::optional<QDateTime> start = readTime(event->value(u"starts_at"), zone);
        if (!start)
            continue;
        const std::optional<QDateTime> end = readTime(event->value(u"ends_at"), zone);
        // Without a readable end the event counts as one hour, the same length expandOccurrences
        // uses when endUtc is unset.
        const qint64 duration = end ? start->msecsTo(*end) : 3600 * 1000;
        OccurrenceOptions options;
        if (end)
            options.endUtc = end->toUTC();
        bool readable = true;
        if (const JsonList *exdates = event->value(u"exdates").asList()) {
            for (const Json &exdate : *exdates) {
                const std::optional<QDateTime> skipped = readTime(exdate, zone);
                if (!skipped) {
                    // Skipping only this exception could bring a cancelled occurrence back, so the
                    // whole event is dropped.
                    readable = false;
                    break;
                }
                options.exdates.append(skipped->toUTC());
            }
        }
        if (!readable)
            continue;
        const QString ruleText = string(event->value(u"rrule"));
        const std::optional<QString> rule = ruleText.isEmpty() ? std::nullopt : std::optional(ruleText);
        QList<EventOccurrence> occurrences;
        try {
            // The expansion selects by start, so the window opens one duration early to catch
            // occurrences already running at `from`. Its upper bound is inclusive, hence the
            // millisecond taken off to leave out a start exactly at `to`.
            occurrences = expandOccurrences(fromTime.addMSecs(-duration).toUTC(), rule, start->toUTC(),
                                            toTime.addMSecs(-1).toUTC(), options);
        } catch (const FormatError &) {
            continue;
        } catch (const std::invalid_argument &) {
            continue;
        }
        for (const EventOccurrence &occurrence : occurrences) {
            // The widened window also lets in occurrences that end right at the first midnight;
            // they do not overlap the range.
            if (occurrence.end <= fromTime)
                continue;
            entries.append({*event, occurrence, occurrence.start.toTimeZone(zone), occurrence.end.toTimeZone(zone)});
        }
    }
    // Stable, so events with equal starts keep the order of the records.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CalendarEntry &a, const CalendarEntry &b) { return a.start < b.start; });
    return entries;
}

QList<CalendarEntry> calendarOnDay(const QList<CalendarEntry> &entries, QDate day, const QTimeZone &zone)
{
    const QDateTime begin = calendarMidnight(day, zone);
    const QDateTime next = calendarMidnight(day.addDays(1), zone);
    QList<CalendarEntry> out;
    for (const CalendarEntry &entry : entries) {
        if (entry.start < next && entry.end > begin)
            out.append(entry);
    }
    return out;
}

QList<QList<CalendarEntry>> calendarByDay(const QList<CalendarEntry> &entries, QDate from, int days,
                                          const QTimeZone &zone)
{
    // A negative day count gives an empty list instead of an invalid size.
    QList<QList<CalendarEntry>> out(std::max(0, days));
    if (days <= 0)
        return out;
    // The midnights as instants, each worked out once: finding a local
    // midnight asks the zone for its transitions.
    QList<qint64> bounds;
    bounds.reserve(days + 1);
    // One bound more than there are days, so that the last day has an end too.
    for (int i = 0; i <= days; ++i)
        bounds.append(calendarMidnight(from.addDays(i), zone).toMSecsSinceEpoch());
    for (const CalendarEntry &entry : entries) {
        const qint64 start = entry.start.toMSecsSinceEpoch();
        const qint64 end = entry.end.toMSecsSinceEpoch();
        // The first day whose next midnight comes after the start.
        int day = int(std::upper_bound(bounds.begin() + 1, bounds.end(), start) - bounds.begin()) - 1;
        // An entry that began before `from` starts at day 0, and one starting after the last bound
        // gets `days`, so the loop does not run. An entry that ended by `from` fails the first
        // test.
        for (; day < days && bounds[day] < end; ++day)
            out[day].append(entry);
    }
    return out;
}

QList<CalendarBand> calendarBands(const QList<CalendarEntry> &entries, QDate weekStart, const QTimeZone &zone)
{
    // The week's eight midnights, found once for every band.
    QDateTime midnights[8];
    for (int i = 0; i < 8; ++i)
        midnights[i] = calendarMidnight(weekStart.addDays(i), zone);
    const QDateTime &weekBegin = midnights[0];
    const QDateTime &weekEnd = midnights[7];
    QList<CalendarEntry> candidates;
    for (const CalendarEntry &entry : entries) {
        if (entry.banner() && entry.start < weekEnd && entry.end > weekBegin)
            candidates.append(entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const CalendarEntry &a, const CalendarEntry &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.end > b.end;
    });
    // Each row remembers the column from which it is free.
    QList<int> rows;
    QList<CalendarBand> bands;
    for (const CalendarEntry &entry : candidates) {
        // Candidates start before the week ends, so one that matches none of the first six columns
        // belongs to the last. One that began before the week lands in column 0.
        int first = 6;
        for (int j = 0; j < 6; ++j) {
            if (entry.start < midnights[j + 1]) {
                first = j;
                break;
            }
        }
        int end = 7;
        // Drops the columns whose midnight is at or after the end, but keeps at least one. In a
        // Monday week, Tuesday 10:00 to Thursday 00:00 gives first 1 and end 3, covering Tuesday
        // and Wednesday.
        while (end > first + 1 && midnights[end - 1] >= entry.end)
            --end;
        int row = 0;
        // The stored end is exclusive, so a band may start in the very column where the previous
        // one in its row stopped.
        while (row < rows.size() && rows[row] > first)
            ++row;
        if (row == rows.size())
            rows.append(end);
        else
            rows[row] = end;
        bands.append({entry, first, end, row});
    }
    return bands;
}

std::pair<QList<int>, int> calendarLanes(const QList<CalendarEntry> &entries)
{
    QList<QDateTime> busyUntil;
    QList<int> lanes;
    for (const CalendarEntry &entry : entries) {
        qsizetype lane = 0;
        while (lane < busyUntil.size() && busyUntil[lane] > entry.start)
            ++lane;
        if (lane == busyUntil.size())
            busyUntil.append(QDateTime());
        // The minimum keeps short entries from sharing a lane too soon: 10:00 to 10:10 holds its
        // lane until 10:32, so an entry at 10:15 goes to the next lane and one at 10:32 can reuse
        // the first.
        busyUntil[lane] = std::max(entry.start.addSecs(laneMinimumSeconds), entry.end);
        lanes.append(int(lane));
    }
    return {lanes, std::max(1, int(busyUntil.size()))};
}

int calendarFirstHour(const QList<CalendarEntry> &timed, QDate from, const QTimeZone &zone)
{
    if (timed.isEmpty())
        return 8;
    const QDateTime begin = calendarMidnight(from, zone);
    int first = 23;
    for (const CalendarEntry &entry : timed)
        first = std::min(first, entry.start < begin ? 0 : entry.start.toTimeZone(zone).time().hour());
    return first;
}

int calendarBandDepth(const QList<CalendarBand> &bands, int column, int bandLimit)
{
    int depth = 0;
    for (const CalendarBand &band : bands) {
        // Empty rows above a covering band count as well: a single band in row 1 gives depth 2.
        if (band.row < bandLimit && band.firstColumn <= column && column < band.endColumn)
            depth = std::max(depth, band.row + 1);
    }
    return depth;
}

CalendarAreaFit calendarAreaFit(const QList<CalendarBand> &bands, int column, int bandLimit, int timed, int slots)
{
    int hidden = 0;
    for (const CalendarBand &band : bands) {
        if (band.row >= bandLimit && band.firstColumn <= column && column < band.endColumn)
            ++hidden;
    }
    slots = std::max(0, slots);
    // With 5 timed entries, 3 slots and no hidden bands, one row is reserved, so 2 are shown and 3
    // are left for the button. With a single slot nothing is reserved and 1 is shown.
    const int reserve = (hidden > 0 || slots < timed) && slots >= 2 ? 1 : 0;
    CalendarAreaFit fit;
    fit.shown = std::max(0, std::min(timed, slots - reserve));
    fit.more = hidden + timed - fit.shown;
    return fit;
}

QList<CalendarEntry> calendarHappening(const QList<CalendarEntry> &entries, const QDateTime &now)
{
    QList<CalendarEntry> out;
    for (const CalendarEntry &entry : entries) {
        if (entry.banner() && entry.start <= now && entry.end > now)
            out.append(entry);
    }
    return out;
}

} // namespace plimor
