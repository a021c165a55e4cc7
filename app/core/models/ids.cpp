/*
 * Compares ids and integers as strings of digits, so no value is too long to handle. idAtOrBefore
 * builds on compareIds, while readUnboundedInteger strips sign and leading zeros once, which lets
 * compareUnbounded go by length and digits alone.
 */
#include "core/models/ids.h"

namespace plimor {

namespace {

// The last digit stays even if it is a zero, so "000" becomes "0" and not an empty text.
QStringView withoutLeadingZeros(QStringView digits)
{
    qsizetype start = 0;
    while (start + 1 < digits.size() && digits[start] == u'0')
        ++start;
    return digits.mid(start);
}

} // namespace

bool isDecimalId(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

int compareIds(QStringView a, QStringView b)
{
    const bool aDecimal = isDecimalId(a);
    const bool bDecimal = isDecimalId(b);
    if (aDecimal != bDecimal)
        return aDecimal ? -1 : 1;
    if (aDecimal) {
        a = withoutLeadingZeros(a);
        b = withoutLeadingZeros(b);
        // Without leading zeros a longer number is the greater one, and numbers
        // of the same length order as their digits do.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
    }
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

bool idAtOrBefore(QStringView a, QStringView b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Settles equal texts that are not decimal, which the last line refuses.
    if (a == b)
        return true;
    return isDecimalId(a) && isDecimalId(b) && compareIds(a, b) <= 0;
}

std::optional<UnboundedInteger> readUnboundedInteger(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    // Only one sign was removed, so "+-5" fails here, as does a lone sign.
    if (!isDecimalId(text))
        return std::nullopt;
    qsizetype start = 0;
    while (start < text.size() && text[start] == u'0')
        ++start;
    UnboundedInteger result;
    result.digits = text.sliced(start).toString();
    // Zero has no digits and no sign, so "-0" and "0" read as the same value.
    result.negative = negative && !result.digits.isEmpty();
    return result;
}

int compareUnbounded(const UnboundedInteger &a, const UnboundedInteger &b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        magnitude = QStringView(a.digits).compare(QStringView(b.digits));
    magnitude = (magnitude > 0) - (magnitude < 0);
    // Of two negatives the one with the larger magnitude is lower: -12 against -5 gives 1, turned
    // into -1.
    return a.negative ? -magnitude : magnitude;
}

} // namespace plimor
