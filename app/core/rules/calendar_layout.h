#pragma once

// How a server's events land on the calendar: the days a view shows, the
// occurrences inside them, which of them are drawn as multi-day bands, the
// rows of those bands in a week and the lanes of timed events in a day.
// Pure computation over the event records; the time zone is always given,
// so the rules read the same in every zone a test picks.

#include "core/json/json.h"
#include "core/rules/event_recurrence.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <utility>

namespace plimor {

enum class CalendarView { month, week, list };

// The local midnight of `day`; a day whose midnight does not exist starts at
// its first valid time.
QDateTime calendarMidnight(QDate day, const QTimeZone &zone);
// The local midnight `days` calendar days after the local date of `time`.
QDateTime calendarNextDay(const QDateTime &time, int days, const QTimeZone &zone);
bool calendarSameDay(const QDateTime &a, const QDateTime &b, const QTimeZone &zone);

// The first day of the week holding `day`; weekdays count 1 = Monday.
QDate calendarWeekStart(QDate day, int firstWeekday);

struct CalendarRange {
    QDate from;
    // The day after the last day shown.
    QDate to;
    // Days of the month grid: whole weeks up to the month's last day.
    int monthDays = 0;
};
CalendarRange calendarRange(CalendarView view, QDate focused, int firstWeekday);

// The focused day after a toolbar command; an unknown command keeps it.
QDate calendarCommand(CalendarView view, QDate focused, QDate today, const QString &command);

// One occurrence of one event.
struct CalendarEntry {
    JsonMap event;
    EventOccurrence occurrence;
    QDateTime start;
    QDateTime end;

    // The day of the end minus a microsecond: an occurrence ending at
    // midnight ends on the day before.
    QDate lastDay() const;
    // Twenty hours or longer: drawn as a band across days.
    bool banner() const;
};

// The occurrences of `events` that overlap [from, to) in `zone`, sorted by
// start. An event whose times, exceptions or rule cannot be read is left out
// alone; the others still show.
QList<CalendarEntry> calendarEntries(const JsonList &events, QDate from, QDate to, const QTimeZone &zone);

// The entries overlapping `day`, in their given order.
QList<CalendarEntry> calendarOnDay(const QList<CalendarEntry> &entries, QDate day, const QTimeZone &zone);
// The same for each of the `days` days from `from`, in one pass over the
// entries: a month grid asks for every cell, and a pass per cell measured
// far more than the grid's frame.
QList<QList<CalendarEntry>> calendarByDay(const QList<CalendarEntry> &entries, QDate from, int days,
                                          const QTimeZone &zone);

struct CalendarBand {
    CalendarEntry entry;
    int firstColumn = 0;
    // Exclusive.
    int endColumn = 1;
    int row = 0;
};
// The banner entries of the week starting `weekStart`, placed first-fit in
// rows by start, longer bands first on equal starts.
QList<CalendarBand> calendarBands(const QList<CalendarEntry> &entries, QDate weekStart, const QTimeZone &zone);

// The lane of each entry (given in start order) and the lane count (at least
// 1). A lane stays busy for at least 32 minutes after an entry's start.
std::pair<QList<int>, int> calendarLanes(const QList<CalendarEntry> &entries);

// The hour the week's hour grid opens at: the earliest start hour of the
// timed entries (0 for one that began before the week), 8 without any.
int calendarFirstHour(const QList<CalendarEntry> &timed, QDate from, const QTimeZone &zone);

// How many of the week's first `bandLimit` band rows stand over `column`:
// one past the lowest shown band that covers it, 0 where none does. A day
// no band crosses gives that height to its own entries.
int calendarBandDepth(const QList<CalendarBand> &bands, int column, int bandLimit);

// How a month day's area fills: of `timed` entries, how many fit in
// `slots` rows, and the count its "more" button names (the timed entries
// left out and the bands of `column` beyond `bandLimit` rows). A row is
// kept for the button when something is left out and two rows fit; in a
// single row an entry shows rather than the button alone.
struct CalendarAreaFit {
    int shown = 0;
    int more = 0;
};
CalendarAreaFit calendarAreaFit(const QList<CalendarBand> &bands, int column, int bandLimit, int timed, int slots);

// The banner entries running at `now`.
QList<CalendarEntry> calendarHappening(const QList<CalendarEntry> &entries, const QDateTime &now);

} // namespace plimor
