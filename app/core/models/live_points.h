#pragma once

#include "core/json/readers.h"

#include <optional>

namespace plimor {

// A view over one channel-points reward of a live channel.
class LiveReward {
public:
    explicit LiveReward(JsonMap record) : _record(std::move(record)) {}

    const JsonMap &record() const { return _record; }

    QString title() const { return string(_record[u"title"]); }
    // In points.
    std::int64_t cost() const { return _whole(_record[u"cost"]); }
    // The viewer must type a text to redeem it.
    bool needsText() const { return _record[u"needs_text"].isTrue(); }
    // In seconds.
    std::int64_t cooldown() const { return _whole(_record[u"cooldown_seconds"]); }
    QString prompt() const { return string(_record[u"prompt"]); }
    bool enabled() const { return !_record[u"enabled"].isFalse(); }
    // "#RRGGBB" for a colour number, a text colour as stored, else empty.
    QString color() const;

private:
    JsonMap _record;
};

// The viewer's channel points on a live channel and what they can buy,
// read once.
struct LivePoints {
    // Only when balance holds a number and rewards a list.
    static std::optional<LivePoints> from(const Json &value);

    // A fractional balance reads as 0.
    std::int64_t balance = 0;
    QList<LiveReward> rewards;
};

} // namespace plimor
