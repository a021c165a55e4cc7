/*
 * Formats a channel's fill for display; a limit that is no number, zero or negative counts as
 * none.
 */
#include "ui/voice/voice_occupancy.h"

#include "core/json/readers.h"

namespace plimor {

using namespace Qt::StringLiterals;

QString voiceOccupancy(int members, const Json &userLimit)
{
    const std::int64_t limit = userLimit.isNumber() ? truncatedToInteger(userLimit.toNumber()) : 0;
    return limit > 0 ? u"%1/%2"_s.arg(members).arg(limit) : QString::number(members);
}

} // namespace plimor
