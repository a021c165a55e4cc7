/*
 * Turns a received record into a typed packet, or into nothing. The type text picks the kind, and
 * the kind picks which text must be present as the key.
 */
#include "core/models/live_packet.h"

namespace plimor {

namespace {

std::optional<LivePacketKind> packetKind(const QString &type)
{
    if (type == u"redemption")
        return LivePacketKind::redemption;
    if (type == u"poll")
        return LivePacketKind::poll;
    if (type == u"poll_update")
        return LivePacketKind::pollUpdate;
    if (type == u"poll_end")
        return LivePacketKind::pollEnd;
    if (type == u"raid")
        return LivePacketKind::raid;
    if (type == u"raid_arrival")
        return LivePacketKind::raidArrival;
    return std::nullopt;
}

} // namespace

std::optional<LivePacket> LivePacket::from(JsonMap record)
{
    const std::optional<LivePacketKind> kind = packetKind(string(record[u"type"]));
    if (!kind)
        return std::nullopt;
    LivePacket packet(*kind, std::move(record));
    // Built before the key check because the key is read through the packet's own accessors, and
    // name() needs the kind to choose between "to" and "from".
    const QString key = *kind == LivePacketKind::raid          ? packet.username()
                        : *kind == LivePacketKind::raidArrival ? packet.name()
                                                               : packet.id();
    if (key.isEmpty())
        return std::nullopt;
    return packet;
}

QString LivePacket::name() const
{
    const JsonMap party = object(_record[_kind == LivePacketKind::raid ? u"to" : u"from"]);
    // Only a missing display_name falls back to username; an empty text is kept, and from() then
    // rejects a raid arrival.
    const Json &displayName = party[u"display_name"];
    return displayName.isMissing() ? string(party[u"username"]) : string(displayName);
}

} // namespace plimor
