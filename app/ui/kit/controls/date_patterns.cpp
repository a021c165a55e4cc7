/*
 * Turns date skeletons into localized patterns and text through ICU, and finds a language's first
 * weekday. Both formatDate overloads reduce their input to a plain date and time for writeDate,
 * which takes a formatter from the per-thread cache in writerOf. ICU failures surface as empty
 * strings, or as Sunday for the weekday, so callers get no error to handle. datePattern does not
 * use the cache and builds a generator on each call with a skeleton.
 */
#include "ui/kit/controls/date_patterns.h"

#include "core/text/counted_text.h"

#include <QHash>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace plimor {

namespace {

icu::UnicodeString icuSkeleton(QStringView text)
{
    // QStringView and UChar both hold UTF-16 units, so the cast needs no conversion; the length is
    // passed because a view need not end in a null.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString qtDateText(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The pattern of `skeleton` in `locale`, as ICU's generator finds it.
icu::UnicodeString bestPattern(QStringView skeleton, const icu::Locale &locale, UErrorCode &status)
{
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return {};
    return generator->getBestPattern(icuSkeleton(skeleton), status);
}

// The writer of `skeleton` in `language`, made once per thread: the
// generator that finds a pattern costs far more than writing a date, and
// every message row writes one.
const icu::SimpleDateFormat *writerOf(QStringView skeleton, const QString &language)
{
    // ICU's formatters are not safe to share between threads, hence one cache per thread. Entries
    // are never removed, so a returned pointer stays valid until its thread ends.
    thread_local QHash<QString, std::shared_ptr<const icu::SimpleDateFormat>> writers;
    // The line break separates language from skeleton, so that two different pairs do not run
    // together into one key.
    const QString key = language + u'\n' + skeleton.toString();
    if (const auto found = writers.constFind(key); found != writers.constEnd())
        return found->get();
    const icu::Locale locale(icuLocaleName(language).constData());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = bestPattern(skeleton, locale, status);
    std::shared_ptr<icu::SimpleDateFormat> writer;
    if (U_SUCCESS(status) && !pattern.isEmpty()) {
        writer = std::make_shared<icu::SimpleDateFormat>(pattern, locale, status);
        // The wall time is taken as UTC and written in UTC, so that it is
        // written as it stands.
        if (U_SUCCESS(status))
            writer->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
        else
            writer.reset();
    }
    // A null writer is stored too, so a skeleton that failed is not looked up again on every call.
    writers.insert(key, writer);
    return writer.get();
}

QString writeDate(const QDate &date, const QTime &time, QStringView skeleton, const QString &language)
{
    if (skeleton.isEmpty())
        return {};
    const icu::SimpleDateFormat *writer = writerOf(skeleton, language);
    if (!writer)
        return {};
    // A moment of 14:30 at +02:00 arrives here as 14:30, is taken as 14:30 UTC and is written as
    // 14:30, with no shift to the machine's zone.
    const UDate when = static_cast<UDate>(QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString written;
    writer->format(when, written);
    return qtDateText(written);
}

} // namespace

QString datePattern(QStringView skeleton, const QString &language)
{
    if (skeleton.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = bestPattern(skeleton, icu::Locale(icuLocaleName(language).constData()), status);
    // An empty pattern is returned as it is; only an ICU error is checked for here.
    return U_FAILURE(status) ? QString() : qtDateText(pattern);
}

QString formatDate(const QDateTime &moment, QStringView skeleton, const QString &language)
{
    if (!moment.isValid())
        return {};
    return writeDate(moment.date(), moment.time(), skeleton, language);
}

QString formatDate(const QDate &date, QStringView skeleton, const QString &language)
{
    if (!date.isValid())
        return {};
    // Noon merely fills in the time; a skeleton that asks for hours would show it.
    return writeDate(date, QTime(12, 0), skeleton, language);
}

int firstWeekday(const QString &language)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::Locale(icuLocaleName(language).constData()), status));
    if (U_FAILURE(status) || !calendar)
        return 7;
    // Monday is 2 in ICU and becomes 1, Saturday 7 becomes 6; Sunday would become 0 and is
    // therefore mapped to 7 separately.
    const UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
    if (U_FAILURE(status))
        return 7;
    // ICU counts Sunday = 1; the calendar counts Monday = 1.
    return first == UCAL_SUNDAY ? 7 : int(first) - 1;
}

} // namespace plimor
