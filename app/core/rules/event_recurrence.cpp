/*
 * Reads, writes and expands a small set of repeat rules, working in UTC milliseconds. RRule::parse
 * accepts a rule or throws; expandOccurrences walks candidates forward from the series start,
 * filters them by rule, window and exceptions, and returns the rest in time order. Because the
 * steps are taken in UTC, inLocalTime and inUtcTime move a rule's weekdays and month day between
 * UTC and a zone. eventOccursOnDay and matchingEventExceptions both answer by expanding a narrow
 * window. Malformed rules raise FormatError; bad windows and overlong searches raise
 * std::invalid_argument.
 */
#include "core/rules/event_recurrence.h"

#include "core/format_error.h"
#include "core/json/readers.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 dayMs = 86'400'000;
constexpr qint64 hourMs = 3'600'000;
constexpr qint64 unixEpochJulianDay = 2'440'588;
constexpr qint64 maxStep = std::numeric_limits<std::int32_t>::max();
// Bounds the work of one expansion, whose loop throws when it uses up these steps.
constexpr int maxIterations = 200'000;
constexpr int maxLimit = 10'000;
// Far beyond any date a calendar shows, and well inside 64-bit milliseconds.
constexpr qint64 maxYear = 100'000'000;

[[noreturn]] void invalidRule()
{
    throw FormatError("Invalid RRULE");
}

[[noreturn]] void invalidWindow()
{
    throw std::invalid_argument("Invalid recurrence window");
}

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    // C++ division rounds toward zero, so a remainder with mixed signs needs one less: -1 by 7
    // gives -1 here, and floorMod then gives 6 instead of -1.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

QDate utcDate(qint64 ms)
{
    // Rounding down keeps instants before 1970 on their own day: -1 ms belongs to 31 December
    // 1969.
    return QDate::fromJulianDay(floorDiv(ms, dayMs) + unixEpochJulianDay);
}

qint64 msAt(const QDate &day, qint64 msOfDay)
{
    return (day.toJulianDay() - unixEpochJulianDay) * dayMs + msOfDay;
}

// Differences of far-apart instants stop at the 64-bit edge.
qint64 difference(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return a < b ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result;
}

QDateTime instant(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A positive decimal without sign or leading zero, at most `max`.
std::optional<int> boundedNumber(const QString &text, int max)
{
    static const QRegularExpression pattern(u"^[1-9][0-9]*\\z"_s);
    // The end is matched with \z because $ would also accept a final newline. Nine digits always
    // fit an int, so toInt cannot overflow.
    if (!pattern.match(text).hasMatch() || text.size() > 9)
        return std::nullopt;
    const int value = text.toInt();
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<QDateTime> readStamp(const QString &text)
{
    static const QRegularExpression pattern(u"^([0-9]{4})([0-9]{2})([0-9]{2})T([0-9]{2})([0-9]{2})([0-9]{2})Z\\z"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime until(day, time, Qt::UTC);
    // Rejects what a lenient reading would roll over, such as 30 February.
    if (utcRRuleStamp(until) != text)
        return std::nullopt;
    return until;
}

QString padded(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

} // namespace

const QList<QString> &RRule::weekdayCodes()
{
    static const QList<QString> codes{u"MO"_s, u"TU"_s, u"WE"_s, u"TH"_s, u"FR"_s, u"SA"_s, u"SU"_s};
    return codes;
}

RRule RRule::parse(const QString &text)
{
    if (text.isEmpty() || text.size() > 300)
        invalidRule();
    static const QRegularExpression componentPattern(u"^([A-Z]+)=([^=]+)\\z"_s);
    static const QSet<QString> keys{u"FREQ"_s, u"INTERVAL"_s, u"BYDAY"_s, u"BYMONTHDAY"_s, u"COUNT"_s, u"UNTIL"_s};
    QHash<QString, QString> parts;
    for (const QString &component : text.split(u';')) {
        const QRegularExpressionMatch match = componentPattern.match(component);
        // Values must not be empty, and a trailing semicolon yields an empty component, which also
        // rejects the rule.
        if (!match.hasMatch())
            invalidRule();
        const QString key = match.captured(1);
        // Unknown and repeated keys are refused, so each key has one value and the order of
        // components does not matter.
        if (!keys.contains(key) || parts.contains(key))
            invalidRule();
        parts.insert(key, match.captured(2));
    }
    RRule rule;
    // A missing FREQ reads as an empty text and fails the next test.
    rule._freq = parts.value(u"FREQ"_s);
    if (rule._freq != u"DAILY" && rule._freq != u"WEEKLY" && rule._freq != u"MONTHLY")
        invalidRule();
    if (parts.contains(u"COUNT"_s) && parts.contains(u"UNTIL"_s))
        invalidRule();
    // An absent key gives nothing, but a present one with a bad value rejects the rule, so
    // INTERVAL=31 throws instead of falling back to 1.
    const auto number = [&](const QString &key, int max) -> std::optional<int> {
        if (!parts.contains(key))
            return std::nullopt;
        const std::optional<int> value = boundedNumber(parts.value(key), max);
        if (!value)
            invalidRule();
        return value;
    };
    rule._interval = number(u"INTERVAL"_s, 30).value_or(1);
    rule._count = number(u"COUNT"_s, 500);
    rule._byMonthDay = number(u"BYMONTHDAY"_s, 31);
    if (rule._byMonthDay && rule._freq != u"MONTHLY")
        invalidRule();
    if (parts.contains(u"BYDAY"_s)) {
        if (rule._freq != u"WEEKLY")
            invalidRule();
        const QStringList given = parts.value(u"BYDAY"_s).split(u',');
        // Turning the list into a set removes repeats, so a smaller size means a day was named
        // twice.
        if (QSet<QString>(given.begin(), given.end()).size() != given.size())
            invalidRule();
        for (const QString &code : given)
            if (!weekdayCodes().contains(code))
                invalidRule();
        // Stored from Monday on, whatever order was given: "FR,MO" becomes MO, FR, and format
        // writes one text for a given set of days.
        QList<QString> ordered;
        for (const QString &code : weekdayCodes())
            if (given.contains(code))
                ordered.append(code);
        rule._byDay = ordered;
    }
    if (parts.contains(u"UNTIL"_s)) {
        rule._until = readStamp(parts.value(u"UNTIL"_s));
        if (!rule._until)
            invalidRule();
    }
    return rule;
}

QString RRule::format() const
{
    // Components go out in a fixed order and an interval of 1 is left out, so
    // "INTERVAL=1;FREQ=DAILY" comes back as "FREQ=DAILY".
    QStringList parts{u"FREQ="_s + _freq};
    if (_interval != 1)
        parts.append(u"INTERVAL="_s + QString::number(_interval));
    if (_byDay)
        parts.append(u"BYDAY="_s + _byDay->join(u','));
    if (_byMonthDay)
        parts.append(u"BYMONTHDAY="_s + QString::number(*_byMonthDay));
    if (_count)
        parts.append(u"COUNT="_s + QString::number(*_count));
    if (_until)
        parts.append(u"UNTIL="_s + utcRRuleStamp(*_until));
    return parts.join(u';');
}

RRule RRule::inLocalTime(const QDateTime &start, const QTimeZone &zone) const
{
    return shiftDays(start.toUTC(), start.toTimeZone(zone));
}

RRule RRule::inUtcTime(const QDateTime &start, const QTimeZone &zone) const
{
    return shiftDays(start.toTimeZone(zone), start.toUTC());
}

RRule RRule::shiftDays(const QDateTime &from, const QDateTime &to) const
{
    // Both arguments are the same instant seen in two zones, so the shift is at most one day
    // either way. A start at 23:30 UTC on Monday is already Tuesday two hours east, and MO becomes
    // TU.
    const qint64 shift = from.date().daysTo(to.date());
    RRule shifted = *this;
    if (_byDay) {
        QSet<int> moved;
        // floorMod wraps around the week: Monday (0) moved by -1 gives 6, Sunday.
        for (const QString &code : *_byDay)
            moved.insert(static_cast<int>(floorMod(weekdayCodes().indexOf(code) + shift, 7)));
        QList<QString> ordered;
        for (int index = 0; index < 7; ++index)
            if (moved.contains(index))
                ordered.append(weekdayCodes().at(index));
        shifted._byDay = ordered;
    }
    if (_byMonthDay && shift != 0) {
        // The start's own day moves exactly, month wrap included (1 in UTC
        // can be 31 locally); any other day moves within a 31-day month.
        if (*_byMonthDay == from.date().day())
            shifted._byMonthDay = to.date().day();
        else
            shifted._byMonthDay = QDate(2000, 1, *_byMonthDay).addDays(shift).day();
    }
    return shifted;
}

QString utcRRuleStamp(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // The sign goes in front of the padding, so year -5 reads "-0005" and not "00-5".
    const QString year = day.year() < 0 ? u"-"_s + padded(-qint64(day.year()), 4) : padded(day.year(), 4);
    return year + padded(day.month(), 2) + padded(day.day(), 2) + u'T' + padded(time.hour(), 2) +
           padded(time.minute(), 2) + padded(time.second(), 2) + u'Z';
}

QList<EventOccurrence> expandOccurrences(const QDateTime &windowStart, const std::optional<QString> &ruleText,
                                         const QDateTime &start, const QDateTime &windowEnd,
                                         const OccurrenceOptions &options)
{
    if (!windowStart.isValid() || !windowEnd.isValid() || !start.isValid() ||
        (options.endUtc && !options.endUtc->isValid()))
        invalidWindow();
    const qint64 startMs = start.toMSecsSinceEpoch();
    const qint64 fromMs = windowStart.toMSecsSinceEpoch();
    const qint64 toMs = windowEnd.toMSecsSinceEpoch();
    const qint64 duration = options.endUtc ? difference(options.endUtc->toMSecsSinceEpoch(), startMs) : hourMs;
    // A window of a single instant is allowed, and matchingEventExceptions uses one. An end at or
    // before the start is refused.
    if (duration <= 0 || fromMs > toMs || options.limit < 1 || options.limit > maxLimit)
        invalidWindow();

    // No rule and an empty rule both mean an event that happens once.
    std::optional<RRule> rule;
    if (ruleText && !ruleText->isEmpty())
        rule = RRule::parse(*ruleText);

    // Exceptions match by exact millisecond, so one that is a second off cancels nothing.
    QSet<qint64> excluded;
    for (const QDateTime &date : options.exdates)
        if (date.isValid())
            excluded.insert(date.toMSecsSinceEpoch());

    const std::optional<qint64> untilMs =
        rule && rule->until() ? std::optional(rule->until()->toMSecsSinceEpoch()) : std::nullopt;
    // The last instant that can still count, itself included. Candidates come in ascending order,
    // so the first one beyond it ends the search.
    const qint64 last = untilMs && *untilMs < toMs ? *untilMs : toMs;
    const qint64 count = rule && rule->count() ? *rule->count() : std::numeric_limits<std::int32_t>::max();

    QList<EventOccurrence> result;
    qint64 generated = 0;
    // Every candidate counts toward COUNT, also those outside the window or
    // cancelled: the series is the same whichever window is drawn.
    const auto emitCandidate = [&](qint64 at) {
        ++generated;
        if (at < fromMs || at > toMs || excluded.contains(at))
            return;
        // Only reachable with an end beyond every representable date.
        qint64 end = 0;
        if (__builtin_add_overflow(at, duration, &end))
            end = std::numeric_limits<qint64>::max();
        result.append({instant(at), instant(end)});
    };
    // The two limits count different things: `limit` the occurrences returned, `count` every
    // candidate, shown or not.
    const auto finished = [&] { return result.size() >= options.limit || generated >= count; };

    // The start is a candidate even when its weekday or month day does not fit the rule, and it
    // uses up one of COUNT. A Tuesday start with BYDAY=WE and COUNT=2 gives that Tuesday and the
    // next day.
    if (!(untilMs && startMs > *untilMs))
        emitCandidate(startMs);
    if (!rule || finished())
        return result;

    const qint64 interval = rule->interval();
    const qint64 timeOfDay = floorMod(startMs, dayMs);
    const QDate startDay = utcDate(startMs);
    const int startWeekday = startDay.dayOfWeek() - 1;
    const bool monthly = rule->freq() == u"MONTHLY";
    const bool weekly = rule->freq() == u"WEEKLY";

    // k counts intervals for daily and monthly rules but single days for weekly ones. Monthly
    // rules begin at 0 because BYMONTHDAY may fall later in the start's own month; for the others
    // 0 would be the start again.
    qint64 k = monthly ? 0 : 1;
    if (!rule->count()) {
        // Without a count nothing before the window matters, so a series
        // started years ago costs only the steps inside the window.
        if (rule->freq() == u"DAILY") {
            // Lands on the last step at or before the window, or on 1 when the window opens
            // earlier. Starting too early is harmless, since emitCandidate drops what lies before
            // the window.
            k = std::clamp<qint64>(floorDiv(difference(fromMs, startMs), interval * dayMs), 1, maxStep);
        } else if (weekly) {
            // Weekly steps are days, so this begins about a week ahead of the window.
            k = std::clamp<qint64>(floorDiv(difference(fromMs, startMs), dayMs) - 7, 1, maxStep);
        } else {
            const QDate windowDay = utcDate(fromMs);
            const qint64 months =
                (qint64(windowDay.year()) - startDay.year()) * 12 + windowDay.month() - startDay.month();
            // Begins one interval early, because the day within the month is not considered yet.
            k = std::clamp<qint64>(months / interval - 1, 0, maxStep);
        }
    }

    for (int iteration = 0; iteration < maxIterations; ++iteration, ++k) {
        qint64 candidate = 0;
        if (monthly) {
            const qint64 monthIndex = qint64(startDay.year()) * 12 + (startDay.month() - 1) + interval * k;
            const qint64 year = floorDiv(monthIndex, 12);
            const int month = static_cast<int>(floorMod(monthIndex, 12)) + 1;
            // Tested on the first of the month, before the day is known to exist, so the search
            // also ends when the remaining months are all skipped. The year is checked first
            // because it is about to be narrowed to int.
            if (year > maxYear || msAt(QDate(static_cast<int>(year), month, 1), 0) > last)
                return result;
            // A month without that day is skipped, never clamped to its end.
            const QDate day(static_cast<int>(year), month, rule->byMonthDay().value_or(startDay.day()));
            if (!day.isValid())
                continue;
            candidate = msAt(day, timeOfDay);
        } else {
            const qint64 days = weekly ? k : k * interval;
            qint64 offset = 0;
            if (__builtin_mul_overflow(days, dayMs, &offset) || __builtin_add_overflow(startMs, offset, &candidate))
                return result;
            if (candidate > last)
                return result;
            if (weekly) {
                // Weeks are counted from the Monday of the start's week.
                const qint64 h = k + startWeekday;
                const QString &code = RRule::weekdayCodes().at(static_cast<int>(h % 7));
                // Without BYDAY the series repeats on the start's own weekday.
                const bool dayMatches = rule->byDay() ? rule->byDay()->contains(code) : h % 7 == startWeekday;
                if ((h / 7) % interval != 0 || !dayMatches)
                    continue;
            }
        }
        // The start's month can yield a day before the start, such as the 5th for a start on the
        // 20th, or the start itself, which has already been emitted.
        if (candidate <= startMs)
            continue;
        // Needed for monthly rules, whose day can lie past the end although the first of its month
        // did not.
        if (candidate > last)
            return result;
        emitCandidate(candidate);
        if (finished())
            return result;
    }
    // Throws instead of returning a partial list that would look complete. For weekly rules the
    // steps are days, so this is about 547 years of searching.
    throw std::invalid_argument("Recurrence window too large");
}

bool eventOccursOnDay(const JsonMap &event, const QDate &day, const QTimeZone &zone)
{
    const std::optional<QDateTime> start = textDate(event[u"starts_at"]);
    if (!start || !day.isValid())
        return false;
    const std::optional<QDateTime> end = textDate(event[u"ends_at"]);
    const Json &storedRule = event[u"rrule"];
    std::optional<QString> rule;
    if (storedRule.isText())
        rule = storedRule.toText();
    else if (!storedRule.isMissing())
        return false; // a damaged rule cannot say when the event happens
    QList<QDateTime> exdates;
    if (const JsonList *list = event[u"exdates"].asList())
        for (const Json &element : *list)
            if (const std::optional<QDateTime> excluded = date(element))
                exdates.append(*excluded);

    const QDateTime dayStart = QDateTime(day, QTime(0, 0), zone).toUTC();
    const QDateTime nextDayStart = QDateTime(day.addDays(1), QTime(0, 0), zone).toUTC();
    // Without a readable end the event is taken to last one hour, as in expandOccurrences.
    const qint64 duration = end ? start->msecsTo(*end) : hourMs;
    try {
        // The window reaches back by the duration, so an event from 23:00 to 01:00 is found on
        // both of its days. A small limit is enough because only one overlap is needed.
        const QList<EventOccurrence> occurrences =
            expandOccurrences(dayStart.addMSecs(-duration), rule, *start, nextDayStart.addMSecs(-1),
                              {.endUtc = end, .exdates = exdates, .limit = 4});
        // An occurrence starting exactly one duration before the day ends as the day begins and
        // does not count.
        return std::any_of(occurrences.begin(), occurrences.end(),
                           [&](const EventOccurrence &occurrence) { return occurrence.end > dayStart; });
    } catch (const FormatError &) {
        return false;
    } catch (const std::invalid_argument &) {
        return false;
    }
}

QList<QDateTime> matchingEventExceptions(const QList<QDateTime> &exdates, const std::optional<QString> &rule,
                                         const QDateTime &start)
{
    QList<QDateTime> result;
    // Exceptions only have meaning for a series, so without a rule none match.
    if (!rule)
        return result;
    for (const QDateTime &exdate : exdates) {
        const QDateTime utc = exdate.toUTC();
        // A window of one instant is non-empty exactly when the series has a candidate starting
        // then. The exceptions themselves are not passed in, or each would hide the occurrence it
        // is tested against. Equal instants are listed once, and errors from expandOccurrences
        // reach the caller.
        if (!expandOccurrences(utc, rule, start, utc, {.limit = 1}).isEmpty() && !result.contains(utc))
            result.append(utc);
    }
    return result;
}

} // namespace plimor
