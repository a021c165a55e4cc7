// A server event record as the service sends it (start, end, repeat rule and
// cancelled starts) through the calendar's readers. A rule either is refused
// or writes a text that reads back as the same rule; the occurrences of a
// window are in order, inside it, as long as the first and never a
// cancelled one; the day test never fails, whatever the record holds.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/rules/event_recurrence.h"

#include <limits>
#include <stdexcept>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The zones the calendar is drawn in on the machines we ship to.
const QTimeZone &zoneFor(std::uint8_t pick)
{
    static const QTimeZone zones[] = {QTimeZone::utc(), QTimeZone("America/Sao_Paulo"), QTimeZone("Asia/Tokyo"),
                                      QTimeZone("Europe/Lisbon")};
    return zones[pick % std::size(zones)];
}

void checkRule(const QString &text, const QDateTime &start, const QTimeZone &zone)
{
    std::optional<RRule> rule;
    try {
        rule = RRule::parse(text);
    } catch (const FormatError &) {
        return;
    }
    const QString written = rule->format();
    check(RRule::parse(written) == *rule, "a rule reads back from its own text", text + u" -> "_s + written);
    check(rule->interval() >= 1, "an interval is at least one", text);
    if (!start.isValid())
        return;
    // The editor's shift to the local day and back; only that neither fails
    // on what was read.
    try {
        const RRule local = rule->inLocalTime(start, zone);
        (void)local.inUtcTime(start, zone).format();
    } catch (const FormatError &) {
    } catch (const std::invalid_argument &) {}
}

void checkWindow(const std::optional<QString> &rule, const QDateTime &start, const std::optional<QDateTime> &end,
                 const QList<QDateTime> &exdates, const QDateTime &from, const QDateTime &to, int limit)
{
    QList<EventOccurrence> occurrences;
    try {
        occurrences = expandOccurrences(from, rule, start, to, {.endUtc = end, .exdates = exdates, .limit = limit});
    } catch (const FormatError &) {
        return;
    } catch (const std::invalid_argument &) {
        return;
    }
    const qint64 duration = end ? start.msecsTo(*end) : 3600 * 1000;
    check(occurrences.size() <= limit, "no more occurrences than the limit");
    for (qsizetype i = 0; i < occurrences.size(); ++i) {
        const EventOccurrence &occurrence = occurrences.at(i);
        check(occurrence.start >= from && occurrence.start <= to, "an occurrence starts inside the window");
        check(occurrence.start >= start, "no occurrence starts before the event");
        check(occurrence.start.msecsTo(occurrence.end) == duration ||
                  occurrence.end.toMSecsSinceEpoch() == std::numeric_limits<qint64>::max(),
              "an occurrence lasts as long as the first");
        for (const QDateTime &excluded : exdates)
            check(!excluded.isValid() || excluded != occurrence.start, "a cancelled start never occurs");
        if (i > 0)
            check(occurrences.at(i - 1).start < occurrence.start, "occurrences are in order and distinct");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QTimeZone &zone = zoneFor(input.byte());
    // The window opens some days around the event's start and spans up to
    // a few years, as the calendar's month and list views ask.
    const int offsetDays = int(std::int8_t(input.byte())) * 7;
    const int spanDays = int(input.byte()) * 8 + 1;
    const int limit = int(input.byte() % 100) + 1;
    const JsonMap event = object(decodedOrAbsent(input.rest()));

    const std::optional<QDateTime> start = textDate(event[u"starts_at"]);
    const std::optional<QDateTime> end = textDate(event[u"ends_at"]);
    std::optional<QString> rule;
    if (event[u"rrule"].isText())
        rule = event[u"rrule"].toText();
    QList<QDateTime> exdates;
    for (const Json &element : event[u"exdates"].toList())
        if (const std::optional<QDateTime> excluded = date(element))
            exdates.append(*excluded);

    if (rule)
        checkRule(*rule, start.value_or(QDateTime()), zone);
    if (start && start->isValid()) {
        const QDateTime from = start->addDays(offsetDays);
        checkWindow(rule, *start, end, exdates, from, from.addDays(spanDays), limit);
        try {
            const QList<QDateTime> matching = matchingEventExceptions(exdates, rule, *start);
            for (qsizetype i = 0; i < matching.size(); ++i) {
                check(matching.at(i).timeSpec() == Qt::UTC, "a matching exception is in UTC");
                check(matching.indexOf(matching.at(i)) == i, "matching exceptions are distinct");
            }
        } catch (const FormatError &) {
        } catch (const std::invalid_argument &) {}
        const QDate day = start->toTimeZone(zone).date().addDays(offsetDays);
        (void)eventOccursOnDay(event, day, zone);
        const int year = start->toUTC().date().year();
        if (!rule && event[u"rrule"].isMissing() && (!end || *end > *start) && year > 1 && year < 9999 &&
            !exdates.contains(start->toUTC()) && !exdates.contains(*start))
            check(eventOccursOnDay(event, start->toTimeZone(zone).date(), zone),
                  "a one-off event occurs on the day it starts");
    }
    return 0;
}
