/*
 * Puts named values into translated texts. Both communityText overloads look up the translation,
 * one of them by count, and pass it to fillPlaceholders, which builds the result in a single pass
 * from plain stretches, known values and untouched placeholders.
 */
#include "ui/people/community_text.h"

#include "ui/kit/theme/plimor_context.h"

namespace plimor {

QString fillPlaceholders(const QString &text, const CommunityValues &values)
{
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'{', from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        // A "{" inside "{a{b}" starts the placeholder at the last brace.
        const qsizetype inner = text.lastIndexOf(u'{', close);
        // With b set to 5, "{a{b}" has its inner brace at index 2, so "{a" is copied as plain text
        // and the result is "{a5".
        result += QStringView(text).mid(from, inner - from);
        const QStringView name = QStringView(text).mid(inner + 1, close - inner - 1);
        // The first entry with the name wins if the caller lists it twice.
        const auto entry =
            std::find_if(values.begin(), values.end(),
                         [name](const std::pair<QString, QVariant> &value) { return value.first == name; });
        if (entry != values.end())
            result += entry->second.toString();
        else
            result += QStringView(text).mid(inner, close - inner + 1);
        from = close + 1;
    }
    // Also copies an unclosed "{" and all that follows it, since the loop stops there without
    // moving on.
    result += QStringView(text).mid(from);
    return result;
}

QString communityText(const PlimorContext &context, const QString &key, const CommunityValues &values)
{
    return fillPlaceholders(context.t(key), values);
}

QString communityText(const PlimorContext &context, const QString &key, qint64 count, const CommunityValues &values)
{
    return fillPlaceholders(context.t(key, count), values);
}

} // namespace plimor
