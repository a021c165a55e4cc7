/*
 * Coerces loosely typed stored values into text, integers, lists, maps and dates, giving a neutral
 * result where the shape does not fit. `string` is the common base: `_whole`, `_ids` and `date`
 * first take a value's text form and then parse or filter it, so a number and its text spelling
 * read alike. `_indices` and `textDate` look at the stored kind instead. Dates try a
 * fixed-position reader first and fall back to a regular expression. Calls share no state except
 * that expression, which is compiled once.
 */
#include "core/json/readers.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace plimor {

namespace {

// A generic rendering of nested values, only ever shown, never parsed back.
void render(QString &out, const Json &value)
{
    // Nested texts go in without quotes or escapes, so ["a, b"] and ["a", "b"] both become "[a,
    // b]"; this is why the result cannot be parsed back.
    switch (value.kind()) {
    case Json::Kind::Absent:
    case Json::Kind::Null:
        out += u"null";
        break;
    case Json::Kind::Bool:
        out += value.isTrue() ? u"true" : u"false";
        break;
    case Json::Kind::Integer:
        out += QString::number(value.toInteger());
        break;
    case Json::Kind::Fractional:
        out += fractionalText(value.toNumber());
        break;
    case Json::Kind::Text:
        out += value.toText();
        break;
    case Json::Kind::List: {
        out += u'[';
        bool first = true;
        for (const Json &element : *value.asList()) {
            if (!first)
                out += u", ";
            first = false;
            render(out, element);
        }
        out += u']';
        break;
    }
    case Json::Kind::Map: {
        out += u'{';
        bool first = true;
        for (const JsonEntry &entry : *value.asMap()) {
            if (!first)
                out += u", ";
            first = false;
            out += entry.key;
            out += u": ";
            render(out, entry.value);
        }
        out += u'}';
        break;
    }
    }
}

} // namespace

std::int64_t truncatedToInteger(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double whole = std::trunc(value);
    // The largest 64-bit integer, 2^63 - 1, has no exact double, so the upper test is >= against
    // 2^63. The lower edge, -2^63, is exact and fits, hence the strict < below.
    if (whole >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (whole < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

QString string(const Json &value, const QString &fallback)
{
    if (value.isMissing())
        return fallback;
    if (value.isText())
        return value.toText();
    QString out;
    render(out, value);
    return out;
}

// The result refers either to the text inside `value` or to `scratch`, so both must outlive it.
// Two values compared at once need separate scratch strings, or the second call overwrites the
// first text.
const QString &stringView(const Json &value, QString &scratch)
{
    if (value.isText())
        return value.toText();
    scratch = string(value);
    return scratch;
}

JsonMap object(const Json &value)
{
    if (const JsonMap *map = value.asMap())
        return map->copy();
    return JsonMap();
}

JsonList objects(const Json &value)
{
    // Positions match the source list: [{"a": 1}, 5] gives two maps, the second one empty.
    JsonList result;
    if (const JsonList *list = value.asList())
        for (const Json &element : *list)
            result.append(object(element));
    return result;
}

std::optional<std::int64_t> integerText(QStringView text)
{
    QStringView digits = text.trimmed();
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch, stays decimal and is rejected at the "x".
    if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X')) {
        base = 16;
        digits = digits.mid(2);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because the conversion below accepts white space and a sign of its own,
    // which would let "+ 5" or "--5" style input depend on it. The range test comes first, since
    // isdigit and isxdigit are only defined for small character codes.
    for (const QChar c : digits) {
        const bool ok = c.unicode() < 128 && (base == 10 ? isdigit(c.unicode()) : isxdigit(c.unicode()));
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    // Parsed unsigned so that the most negative value still fits.
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (negative) {
        if (magnitude > qulonglong(std::numeric_limits<std::int64_t>::max()) + 1)
            return std::nullopt;
        // Unsigned negation wraps, so a magnitude of 2^63 becomes the lowest 64-bit value without
        // signed overflow.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > qulonglong(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t _whole(const Json &value)
{
    // Unreadable text and a stored 0 give the same result; callers that must tell them apart need
    // `integerText`.
    return integerText(string(value)).value_or(0);
}

QList<QString> _ids(const Json &value)
{
    QList<QString> result;
    if (const JsonList *list = value.asList()) {
        for (const Json &element : *list) {
            QString text = string(element);
            if (!text.isEmpty())
                result.append(std::move(text));
        }
    }
    return result;
}

QList<std::int64_t> _indices(const Json &value)
{
    QList<std::int64_t> result;
    if (const JsonList *list = value.asList()) {
        for (const Json &element : *list) {
            // Elements of other kinds, numeric text included, are skipped, so positions may shift.
            // NaN has to be kept from `truncatedToInteger`, where it would pass both range tests
            // and reach the cast.
            if (element.isInteger())
                result.append(element.toInteger());
            else if (element.isFractional() && std::isfinite(element.toNumber()))
                result.append(truncatedToInteger(element.toNumber()));
        }
    }
    return result;
}

namespace {

// The ASCII digits of text[at, at + count), or -1.
int asciiDigits(QStringView text, qsizetype at, qsizetype count)
{
    // The caller guarantees that the range lies inside the text.
    int value = 0;
    for (qsizetype index = at; index < at + count; ++index) {
        const char16_t c = text.at(index).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form the service writes ("2026-12-16T10:00:00Z", or with a fraction
// before the "Z"), read without the pattern, which costs more than the rest
// of a message event. nullopt when the text is not in that form: the
// pattern then decides, so both readings always agree.
std::optional<std::optional<QDateTime>> serviceDate(QStringView text)
{
    const qsizetype size = text.size();
    // The length test comes first: it makes the fixed positions up to 19 readable.
    if (size < 20 || text.at(4) != u'-' || text.at(7) != u'-' || (text.at(10) != u'T' && text.at(10) != u' ') ||
        text.at(13) != u':' || text.at(16) != u':' || (text.back() != u'Z' && text.back() != u'z'))
        return std::nullopt;
    const int year = asciiDigits(text, 0, 4);
    const int month = asciiDigits(text, 5, 2);
    const int day = asciiDigits(text, 8, 2);
    const int hour = asciiDigits(text, 11, 2);
    const int minute = asciiDigits(text, 14, 2);
    const int second = asciiDigits(text, 17, 2);
    // Hour 24 is left to the pattern path, which rolls it over to the next day.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || hour == 24)
        return std::nullopt;
    int millisecond = 0;
    if (size > 20) {
        if ((text.at(19) != u'.' && text.at(19) != u',') || size == 21)
            return std::nullopt;
        for (qsizetype index = 20; index < size - 1; ++index)
            if (asciiDigits(text, index, 1) < 0)
                return std::nullopt;
        // Milliseconds: the first three digits, the missing ones as zeros.
        for (qsizetype index = 20; index < 23; ++index)
            millisecond = millisecond * 10 + (index < size - 1 ? text.at(index).unicode() - u'0' : 0);
    }
    const QDate date(year, month, day);
    // An engaged outer optional holding an empty one means the form was recognised but the date is
    // impossible, such as month 13, so the pattern is not tried.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::optional<QDateTime>();
    return std::optional<QDateTime>(QDateTime(date, QTime(hour, minute, second, millisecond), Qt::UTC));
}

} // namespace

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    // What a missing field reads as (a message never edited): no date, and
    // no pattern run to say so.
    if (text.isEmpty())
        return std::nullopt;
    if (std::optional<std::optional<QDateTime>> quick = serviceDate(text))
        return *quick;
    // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 the whole zone, 9 to 11 its
    // sign, hours and minutes. A zone is accepted only after a time. The closing \z, unlike $,
    // refuses a trailing newline.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups that took no part count as 0, so a date alone means midnight.
    auto number = [&](int group) {
        return match.capturedView(group).isEmpty() ? 0 : match.capturedView(group).toInt();
    };
    const QDate day(number(1), number(2), number(3));
    int hour = number(4), minute = number(5), second = number(6);
    int millisecond = 0;
    if (!match.capturedView(7).isEmpty()) {
        // Padded, then cut rather than rounded: "5" gives 500, "123987" gives 123.
        const QString fraction = (match.captured(7) + QStringLiteral("000")).left(3);
        millisecond = fraction.toInt();
    }
    if (!day.isValid() || hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    int extraDays = 0;
    // "2026-12-31T24:00" is midnight starting 2027-01-01; any later time within hour 24 is
    // rejected.
    if (hour == 24) {
        if (minute != 0 || second != 0 || millisecond != 0)
            return std::nullopt;
        hour = 0;
        extraDays = 1;
    }
    const QTime time(hour, minute, second, millisecond);
    if (match.capturedView(8).isEmpty())
        return QDateTime(day.addDays(extraDays), time);
    QDateTime utc(day.addDays(extraDays), time, Qt::UTC);
    if (!match.capturedView(9).isEmpty()) {
        // The offset is how far local time is ahead of UTC, so a plus is subtracted: 10:00+05:30
        // is 19800 seconds ahead and becomes 04:30 UTC.
        const int offset = number(10) * 3600 + number(11) * 60;
        utc = utc.addSecs(match.capturedView(9) == u"-" ? offset : -offset);
    }
    return utc;
}

std::optional<QDateTime> date(const Json &value)
{
    // Numbers count through their text form: 20261216 reads as 16 December 2026.
    return parseIsoDate(string(value));
}

std::optional<QDateTime> textDate(const Json &value)
{
    if (!value.isText())
        return std::nullopt;
    return parseIsoDate(value.toText());
}

} // namespace plimor
