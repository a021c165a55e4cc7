#pragma once

#include "core/json/readers.h"

#include <optional>

namespace plimor {

enum class LivePacketKind { redemption, poll, pollUpdate, pollEnd, raid, raidArrival };

// One packet of a live channel's chat stream: a kind plus the record as
// received.
class LivePacket {
public:
    // No packet for an unknown type, nor for one without its key text (the
    // raided channel's username for a raid, the arriving channel's name for a
    // raid arrival, the id for every other kind).
    static std::optional<LivePacket> from(JsonMap record);

    LivePacketKind kind() const { return _kind; }
    const JsonMap &record() const { return _record; }

    QString id() const { return string(_record[u"id"]); }
    // The raided channel for a raid, the sender for every other kind.
    QString name() const;
    // The raided channel owner's username.
    QString username() const { return string(object(_record[u"to"])[u"username"]); }
    std::optional<QDateTime> at() const { return date(_record[u"at"]); }
    // For raids, the number of viewers brought along.
    std::int64_t count() const { return _whole(_record[u"count"]); }

private:
    LivePacket(LivePacketKind kind, JsonMap record) : _kind(kind), _record(std::move(record)) {}

    LivePacketKind _kind;
    JsonMap _record;
};

} // namespace plimor
