#pragma once

// The video send branch's VP8 payloader (`plimorvp8pay`). GStreamer's own
// reads the partition table inside each frame and fails the stream on a
// frame whose bytes a cryptor replaced, so this one never reads the frame:
// each packet carries the RFC 7741 payload descriptor (X, S on a frame's
// first packet, partition 0, and the 15-bit picture id) and as many of the
// frame's bytes as the MTU leaves, the marker on the frame's last packet.
// The base payloader's "ssrc", "pt" and "mtu" apply as they do to every
// RTP payloader, and its caps name VP8 at 90 kHz.

#include <cstdint>

namespace plimor {

class Vp8Payloader {
public:
    static constexpr const char *factoryName = "plimorvp8pay";
    // X, I and M set, and two bytes of picture id.
    static constexpr int descriptorSize = 4;

    // Registers the factory for this process; ensureGStreamer does.
    static void registerFactory();
};

} // namespace plimor
