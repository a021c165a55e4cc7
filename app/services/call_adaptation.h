#pragma once

// How far a call holds back what it sends to one peer: level 0 sends at
// full rate, 1 at 45 % and 2 at 15 %. A bad sample drops to 2 at once; each
// step back up needs ten seconds of unbroken good samples.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace plimor {

struct CallAdaptation {
    int level = 0;
    // When the current run of good samples began (clock milliseconds).
    std::optional<qint64> goodSince;

    void sample(const QString &quality, qint64 nowMs);
    // The cap for a sender whose unadapted maximum is `max`, given its share
    // of the available outgoing rate.
    int bitrate(int max, std::optional<double> available) const;
};

} // namespace plimor
