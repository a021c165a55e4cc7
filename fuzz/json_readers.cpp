// The readers every model goes through, over any decoded value (or, for bytes
// that are no JSON, over their text).

#include "fuzz_support.h"

#include "core/json/readers.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Round trip: whatever number integerText finds in the text is written out again in decimal and in
// hexadecimal, and both must read back to that same number. A text of 255 is tried again as "255"
// and "0xff".
void checkIntegerText(const QString &text)
{
    const std::optional<std::int64_t> read = integerText(text);
    if (!read)
        return;
    check(integerText(QString::number(*read)) == read, "integer text reads back its own decimal form", text);
    // Only zero and above get the hexadecimal form, so the prefix is followed by plain digits and
    // no sign.
    if (*read >= 0)
        check(integerText(u"0x"_s + QString::number(*read, 16)) == read,
              "integer text reads back its own hexadecimal form", text);
}

void checkTruncation(double value)
{
    // NaN would fail both range comparisons below and then never equal its own truncation, so it
    // has to leave here; the infinities leave with it.
    if (!std::isfinite(value))
        return;
    const std::int64_t whole = truncatedToInteger(value);
    // The largest 64-bit integer, 2^63 - 1, has no exact double, while 2^63 has one. The first
    // number out of range is therefore the edge itself, which is why the upper test is >=. At the
    // lower edge -2^63 is still an integer in range, and stopping or truncating gives the same
    // result. Between the edges -2.7 must become -2, not -3.
    constexpr double edge = 9223372036854775808.0; // 2^63
    if (value >= edge)
        check(whole == std::numeric_limits<std::int64_t>::max(), "a number above the range stops at its edge");
    else if (value <= -edge)
        check(whole == std::numeric_limits<std::int64_t>::min(), "a number below the range stops at its edge");
    else
        check(double(whole) == std::trunc(value), "a number in range truncates toward zero");
}

void checkDate(const Json &value)
{
    const std::optional<QDateTime> read = date(value);
    if (!read)
        return;
    check(read->isValid(), "a read date is valid", string(value));
    // Only zoned dates in the range the ISO form can write name one instant
    // whatever this machine's zone.
    if (read->timeSpec() != Qt::UTC || read->date().year() < 1 || read->date().year() > 9999)
        return;
    // Milliseconds are written too; without them a date with a fraction of a second would come
    // back as another instant.
    const QString written = read->toString(Qt::ISODateWithMs);
    const std::optional<QDateTime> again = parseIsoDate(written);
    check(again && *again == *read, "a date reads back its own ISO form", string(value) + u" -> "_s + written);
}

void checkReaders(const Json &value)
{
    const QString text = string(value);
    if (value.isMissing())
        check(string(value, QStringLiteral("fallback")) == u"fallback", "a missing value reads as the fallback");
    else
        check(string(value, QStringLiteral("fallback")) == text, "a stored value never reads as the fallback");
    if (value.isText())
        check(text == value.toText(), "a text reads as itself");

    const JsonMap map = object(value);
    // Equal but not the same map: a reader that handed out the stored map itself would fail here,
    // even with the right content.
    if (const JsonMap *stored = value.asMap())
        check(map == *stored && !map.isSameAs(*stored), "object gives an equal copy of a map");
    else
        check(map.isEmpty(), "object of anything but a map is empty");

    const JsonList list = objects(value);
    // The two checks together mean that an element which is no map still yields one: a list of a
    // number and a map must give two maps, so positions keep matching the source list.
    check(list.size() == (value.isList() ? value.asList()->size() : 0), "objects drops no element");
    for (const Json &element : list)
        check(element.isMap(), "objects gives maps only");

    checkIntegerText(text);
    // Ties _whole to integerText over the same text, with 0 standing for a text that holds no
    // integer.
    check(_whole(value) == integerText(text).value_or(0), "a whole number is its text read as an integer");
    if (value.isInteger())
        check(_whole(value) == value.toInteger(), "an integer reads as itself");
    if (value.isNumber())
        checkTruncation(value.toNumber());

    const QList<QString> ids = _ids(value);
    for (const QString &id : ids)
        check(!id.isEmpty(), "ids are never empty");
    // Elements may be left out here, unlike in objects, but none may be added; a value that is no
    // list gives none.
    check(_indices(value).size() <= (value.isList() ? value.asList()->size() : 0), "indices come from elements");
    checkDate(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Json value = decodedOrAbsent(bytes);
    // Bytes that decode to nothing still go through the readers, as one text value.
    if (value.isAbsent())
        value = Json(QString::fromUtf8(bytes));
    checkReaders(value);
    // The value itself and its direct elements or entries are checked; what is nested deeper is
    // reached only through the readers' own work.
    if (const JsonList *list = value.asList())
        for (const Json &element : *list)
            checkReaders(element);
    if (const JsonMap *map = value.asMap())
        for (const JsonEntry &entry : *map)
            checkReaders(entry.value);
    return 0;
}
