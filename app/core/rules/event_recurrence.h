#pragma once

// Repeating server events: a small subset of the iCalendar RRULE grammar and
// its expansion into occurrences. Rules are stored in UTC terms (the weekdays
// and month day of the event's UTC start); the editor and the calendar shift
// them to and from the local day. Everything here is computation only: the
// local zone is always given, never read from the machine behind the
// caller's back.

#include "core/json/json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace plimor {

class RRule {
public:
    // The weekday codes, Monday first; index 0..6 is ISO Monday..Sunday.
    static const QList<QString> &weekdayCodes();

    // Throws FormatError("Invalid RRULE") for any text outside the subset.
    static RRule parse(const QString &text);
    QString format() const;

    // The rule with its weekdays and month day moved from the UTC day of
    // `start` to its day in `zone`, and back.
    RRule inLocalTime(const QDateTime &start, const QTimeZone &zone) const;
    RRule inUtcTime(const QDateTime &start, const QTimeZone &zone) const;

    const QString &freq() const { return _freq; }
    int interval() const { return _interval; }
    // Only for weekly rules; always in Monday-first order.
    const std::optional<QList<QString>> &byDay() const { return _byDay; }
    const std::optional<int> &byMonthDay() const { return _byMonthDay; }
    const std::optional<int> &count() const { return _count; }
    // Inclusive: an occurrence starting exactly then still happens.
    const std::optional<QDateTime> &until() const { return _until; }

    friend bool operator==(const RRule &, const RRule &) = default;

private:
    RRule() = default;
    RRule shiftDays(const QDateTime &from, const QDateTime &to) const;

    QString _freq;
    int _interval = 1;
    std::optional<QList<QString>> _byDay;
    std::optional<int> _byMonthDay;
    std::optional<int> _count;
    std::optional<QDateTime> _until;
};

struct EventOccurrence {
    QDateTime start;
    QDateTime end;

    friend bool operator==(const EventOccurrence &, const EventOccurrence &) = default;
};

// yyyyMMddTHHmmssZ in UTC, fractions of a second dropped.
QString utcRRuleStamp(const QDateTime &instant);

struct OccurrenceOptions {
    // The first occurrence's end; without it every occurrence lasts an hour.
    std::optional<QDateTime> endUtc;
    // Starts that were cancelled one by one.
    QList<QDateTime> exdates;
    int limit = 1000;
};

// The occurrences starting inside the window (both bounds included), in
// order. The event's own start always counts as the first occurrence.
// Arithmetic is in UTC with whole 24-hour days, so an occurrence keeps the
// start's UTC time of day and its local wall-clock time moves by an hour
// across a daylight-saving change.
// Throws std::invalid_argument("Invalid recurrence window") for a
// non-positive duration, a reversed window or a limit outside 1..10000,
// std::invalid_argument("Recurrence window too large") when the expansion
// would not finish, and FormatError("Invalid RRULE").
QList<EventOccurrence> expandOccurrences(const QDateTime &windowStart, const std::optional<QString> &rule,
                                         const QDateTime &start, const QDateTime &windowEnd,
                                         const OccurrenceOptions &options = {});

// Whether an occurrence of the raw event record overlaps the day in `zone`.
// Never fails: bad rules, windows and dates give false.
bool eventOccursOnDay(const JsonMap &event, const QDate &day, const QTimeZone &zone);

// The exceptions (in UTC, repeats dropped) that are real occurrence starts of
// the rule; empty without a rule. Parse and expansion failures pass on.
QList<QDateTime> matchingEventExceptions(const QList<QDateTime> &exdates, const std::optional<QString> &rule,
                                         const QDateTime &start);

} // namespace plimor
