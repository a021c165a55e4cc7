/*
 * Reads a channel's attention reply into plain fields in one pass, tolerating an absent refresh
 * time but rejecting one of the wrong type.
 */
#include "core/models/chat_attention.h"

#include "core/format_error.h"

namespace plimor {

namespace {

std::int64_t truncatedSeconds(const Json &value)
{
    // Integers skip the detour through a double, which is exact only up to 2^53.
    if (value.isInteger())
        return value.toInteger();
    return truncatedToInteger(value.toNumber());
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
    // Anything but a map leaves next empty instead of failing.
    if (nextRecord.isMap())
        next = Message(object(nextRecord));
    for (const Json &announcement : objects(record[u"announcements"]))
        announcements.append(Message(announcement.toMap()));
}

} // namespace plimor
