#pragma once

// The element that carries a branch's encoded frames past the cryptor bound
// to its sender or receiver: `encoder ! plimorframetransform ! payloader` on
// the send side, `depayloader ! plimorframetransform ! decoder` on the
// receive side. webrtcbin has no hook of its own between encoder and
// packetiser, so the branches carry this one.

#include "media_plugin/crypto/frame_transform.h"

#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

namespace plimor {

enum class FrameDirection : std::uint8_t { Send, Receive };

class FrameTransformElement {
public:
    static constexpr const char *factoryName = "plimorframetransform";

    // Registers the factory for this process; ensureGStreamer does.
    static void registerFactory();

    // An element that passes every frame untouched until it is given a
    // slot with a cryptor bound to it.
    static GstElement *make(FrameCodec codec, FrameDirection direction, const char *name = nullptr);
    // What the element's frames are and where it asks what to do with them;
    // any thread. A null slot passes frames untouched again.
    static void configure(GstElement *element, FrameCodec codec, FrameDirection direction,
                          std::shared_ptr<FrameTransformSlot> slot);
    // The SSRC the frames are sent under (a sender) or come from (a
    // receiver), which the cryptor is told with each frame.
    static void setSsrc(GstElement *element, std::uint32_t ssrc);
    static bool isFrameTransform(GstElement *element);

    // The receiver's slot of a webrtcbin transceiver, made on first ask, so
    // that the far end's chain, made on a streaming thread as the pad
    // appears, and the plugin's record, made on the main thread, share it
    // whichever comes first. Both tell whether the connection requires a
    // cryptor before frames go on.
    static std::shared_ptr<FrameTransformSlot> receiverSlotOf(GstObject *transceiver, bool cryptorRequired);
};

} // namespace plimor
