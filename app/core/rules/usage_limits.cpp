#include "core/rules/usage_limits.h"

using namespace Qt::StringLiterals;

namespace plimor {

DailyReminderAnswer readDailyReminder(const QString &typed, bool teen, std::optional<int> current)
{
    const QString text = typed.trimmed();
    std::optional<int> minutes;
    if (!text.isEmpty()) {
        // ASCII digits only: toInt would take a sign, and other scripts'
        // digits are no number a person meant here.
        constexpr int longest = 1440;
        bool digits = text.size() <= 4;
        for (const QChar c : text)
            digits = digits && c >= u'0' && c <= u'9';
        if (!digits || text.toInt() > longest)
            return {std::nullopt, u"validMinutes"_s};
        minutes = text.toInt();
    }
    if (teen && current && (!minutes || *minutes > *current))
        return {std::nullopt, u"limit_can_only_decrease"_s};
    return {minutes, QString()};
}

} // namespace plimor
