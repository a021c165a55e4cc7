/*
 * Reads channel points and reward colours, giving nothing at all when the balance or the reward
 * list has the wrong type.
 */
#include "core/models/live_points.h"

namespace plimor {

QString LiveReward::color() const
{
    const Json &color = _record[u"color"];
    if (color.isText())
        return color.toText();
    // Padded to six hex digits, so 255 gives #0000FF; a negative number or one above 0xFFFFFF
    // gives an empty string.
    if (color.isInteger() && color.toInteger() >= 0 && color.toInteger() <= 0xFFFFFF)
        return u'#' + QStringLiteral("%1").arg(color.toInteger(), 6, 16, QLatin1Char('0')).toUpper();
    return {};
}

std::optional<LivePoints> LivePoints::from(const Json &value)
{
    const JsonMap record = object(value);
    if (!record[u"balance"].isNumber() || !record[u"rewards"].isList())
        return std::nullopt;
    LivePoints points;
    points.balance = _whole(record[u"balance"]);
    for (const Json &reward : objects(record[u"rewards"]))
        points.rewards.append(LiveReward(reward.toMap()));
    return points;
}

} // namespace plimor
