#include "core/models/ids.h"

namespace plimor {

namespace {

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
    if (a == b)
        return true;
    return isDecimalId(a) && isDecimalId(b) && compareIds(a, b) <= 0;
}

} // namespace plimor
