#include "ui/kit/phone/unread_total.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// A count read from the service as an int: a number beyond the int range
// stops at its edge and one that is not a number at all counts nothing,
// since converting either as it stands is undefined.
int countOf(const Json &value)
{
    if (value.isInteger())
        return int(std::clamp<std::int64_t>(value.toInteger(), INT_MIN, INT_MAX));
    const double number = value.toNumber();
    if (std::isnan(number))
        return 0;
    if (number >= double(INT_MAX))
        return INT_MAX;
    if (number <= double(INT_MIN))
        return INT_MIN;
    return int(number);
}

} // namespace

int unreadCount(PlimorState &state)
{
    if (const std::optional<JsonMap> &summary = state.unread().unreadSummary()) {
        const Json &total = (*summary)[u"total_unread"];
        if (total.isNumber())
            return countOf(total);
    }
    qint64 sum = 0;
    const UnreadState &unread = state.unread();
    const auto add = [&sum, &unread](const Channel &channel) {
        const ReadState readState = unread.readState(channel);
        if (readState.mentionCount.isNumber())
            sum += countOf(readState.mentionCount);
        else if (readState.unread)
            sum += 1;
    };
    for (const Guild &guild : state.guilds().guilds())
        for (const Channel &channel : guild.channels())
            add(channel);
    for (const Channel &channel : state.directMessages().dms())
        add(channel);
    return int(std::clamp<qint64>(sum, INT_MIN, INT_MAX));
}

} // namespace plimor
