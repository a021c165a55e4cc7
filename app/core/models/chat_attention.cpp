#include "core/models/chat_attention.h"

#include "core/format_error.h"

#include <cmath>
#include <limits>

namespace plimor {

namespace {

std::int64_t truncatedSeconds(const Json &value)
{
    if (value.isInteger())
        return value.toInteger();
    // Truncation toward zero; a number beyond the integer range would have no
    // defined conversion, so it is held at the nearest end.
    const double seconds = std::trunc(value.toNumber());
    constexpr double limit = 9223372036854775807.0;
    if (seconds >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

} // namespace

ChatAttention::ChatAttention(const JsonMap &record) : pendingCount(_whole(record[u"pending_count"]))
{
    const Json &refresh = record[u"refresh_in_seconds"];
    if (refresh.isNumber())
        refreshInSeconds = truncatedSeconds(refresh);
    else if (!refresh.isMissing())
        throw FormatError(QStringLiteral("Invalid chat attention"));

    const Json &nextRecord = record[u"next"];
    if (nextRecord.isMap())
        next = Message(object(nextRecord));
    for (const Json &announcement : objects(record[u"announcements"]))
        announcements.append(Message(announcement.toMap()));
}

} // namespace plimor
