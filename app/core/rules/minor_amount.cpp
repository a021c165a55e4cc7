/*
 * Parses a typed amount by splitting it at the first point, checking both halves as digits and
 * combining them into an integer without floating point.
 */
#include "core/rules/minor_amount.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool asciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

std::optional<std::int64_t> parseMinorAmount(const QString &text, const QString &code)
{
    QString typed = text.trimmed();
    typed.replace(u',', u'.');
    // Only the first point splits; a second one lands in the fraction and fails its checks.
    const qsizetype point = typed.indexOf(u'.');
    const QStringView whole = point < 0 ? QStringView(typed) : QStringView(typed).left(point);
    const QStringView fraction = point < 0 ? QStringView() : QStringView(typed).mid(point + 1);
    // Refuses signs and an empty whole part, so "-1" and ".5" are no amounts.
    if (!asciiDigits(whole))
        return std::nullopt;
    const bool yen = code == u"JPY";
    // "12." is refused for its empty fraction, "1,234" for its three decimals.
    if (point >= 0 && (yen || fraction.isEmpty() || fraction.size() > 2 || !asciiDigits(fraction)))
        return std::nullopt;
    bool ok = false;
    const qlonglong units = whole.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (yen)
        return units;
    // The whole part times a hundred must still fit, fraction and all.
    constexpr std::int64_t limit = (std::numeric_limits<std::int64_t>::max() - 99) / 100;
    if (units > limit)
        return std::nullopt;
    std::int64_t cents = 0;
    if (!fraction.isEmpty())
        cents = fraction.size() == 1 ? fraction.toInt() * 10 : fraction.toInt();
    return units * 100 + cents;
}

} // namespace plimor
