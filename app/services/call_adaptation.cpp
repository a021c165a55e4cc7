/*
 * Tracks a peer's connection quality as a level and turns that level into a bitrate cap.
 */
#include "services/call_adaptation.h"

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

constexpr qint64 stepBackMs = 10000;
constexpr double factors[] = {1.0, 0.45, 0.15};
constexpr int floorBitrate = 32000;

} // namespace

void CallAdaptation::sample(const QString &quality, qint64 nowMs)
{
    if (quality == u"good") {
        if (!goodSince)
            goodSince = nowMs;
        // Whole seconds: 9.9 s of good samples are not yet ten.
        if ((nowMs - *goodSince) / 1000 >= stepBackMs / 1000) {
            level = std::max(level - 1, 0);
            // Starts a new run, so going from level 2 to 0 takes two full runs.
            goodSince = nowMs;
        }
        return;
    }
    goodSince.reset();
    // Any other quality raises level 0 to 1 but never eases level 2.
    level = quality == u"bad" ? 2 : std::max(level, 1);
}

int CallAdaptation::bitrate(int max, std::optional<double> available) const
{
    const double target = std::round(double(max) * factors[std::clamp(level, 0, 2)]);
    const double cap = available && *available > 0 ? std::round(*available * 0.8) : double(max);
    // Keeps the clamp's bounds in order when max is under the floor. With max 100000, level 2
    // wants 15000 and gets 32000; with max 20000 it gets 20000.
    const double low = std::min(max, floorBitrate);
    return int(std::clamp(std::min(target, cap), double(low), double(max)));
}

} // namespace plimor
