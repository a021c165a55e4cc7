/*
 * Splits each encoded VP8 frame into RTP packets that fit the MTU, as a GStreamer element built on
 * the RTP base payloader. Registration creates the element's type, whose class setup installs two
 * hooks: one announces the output caps, the other takes each whole frame, cuts it by size alone
 * and pushes the packets on as one list. The only state kept between frames is the picture id,
 * which every packet of a frame shares and which advances once per frame that is sent.
 */
#include "media_plugin/vp8_payloader.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace plimor {

namespace {

struct PlimorVp8Pay {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GstRTPBasePayload parent;
    // The next frame's picture id, 15 bits.
    guint16 pictureId;
};

struct PlimorVp8PayClass {
    GstRTPBasePayloadClass parent;
};

constexpr guint16 pictureIdMask = 0x7fff;

gboolean vp8PaySetCaps(GstRTPBasePayload *payload, GstCaps *)
{
    // Set before the output caps, which the base class builds from these values.
    gst_rtp_base_payload_set_options(payload, "video", TRUE, "VP8", 90000);
    // A null field name ends the variadic list at once, so no extra caps fields are added.
    return gst_rtp_base_payload_set_outcaps(payload, static_cast<const char *>(nullptr));
}

// One packet: the descriptor, then a share of the frame's memory.
GstBuffer *vp8Packet(GstRTPBasePayload *payload, GstBuffer *frame, gsize offset, gsize size, bool first, bool last,
                     guint16 pictureId)
{
    GstBuffer *packet = gst_rtp_base_payload_allocate_output_buffer(payload, Vp8Payloader::descriptorSize, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
    auto *descriptor = static_cast<guint8 *>(gst_rtp_buffer_get_payload(&rtp));
    // X | S (the frame's first packet), partition 0; I; M and the picture id.
    descriptor[0] = guint8(0x80 | (first ? 0x10 : 0x00));
    descriptor[1] = 0x80;
    // The top bit marks a two-byte id, high bits first: id 0x1234 is written as 0x92, 0x34.
    descriptor[2] = guint8(0x80 | ((pictureId >> 8) & 0x7f));
    descriptor[3] = guint8(pictureId & 0xff);
    gst_rtp_buffer_set_marker(&rtp, last);
    gst_rtp_buffer_unmap(&rtp);
    // The region copied below takes memory only, so the timestamps have to be carried over by
    // hand.
    GST_BUFFER_PTS(packet) = GST_BUFFER_PTS(frame);
    GST_BUFFER_DTS(packet) = GST_BUFFER_DTS(frame);
    GstBuffer *piece = gst_buffer_copy_region(frame, GST_BUFFER_COPY_MEMORY, offset, size);
    return gst_buffer_append(packet, piece);
}

// Owns `frame`, so each way out releases it. An empty frame uses up no picture id.
GstFlowReturn vp8PayHandleBuffer(GstRTPBasePayload *payload, GstBuffer *frame)
{
    auto *self = static_cast<PlimorVp8Pay *>(static_cast<gpointer>(payload));
    const gsize size = gst_buffer_get_size(frame);
    if (size == 0) {
        // Nothing of a frame to send; the far end sees the next one.
        gst_buffer_unref(frame);
        return GST_FLOW_OK;
    }
    const guint room = gst_rtp_buffer_calc_payload_len(GST_RTP_BASE_PAYLOAD_MTU(payload), 0, 0);
    // Also keeps the unsigned subtraction below from wrapping and the division from meeting zero.
    if (room <= guint(Vp8Payloader::descriptorSize)) {
        gst_buffer_unref(frame);
        GST_ELEMENT_ERROR(payload, STREAM, ENCODE, ("the MTU leaves no room for a VP8 packet"), (nullptr));
        return GST_FLOW_ERROR;
    }
    const gsize perPacket = room - Vp8Payloader::descriptorSize;
    const guint16 pictureId = self->pictureId;
    // Wraps within 15 bits: 0x7fff is followed by 0.
    self->pictureId = guint16((pictureId + 1) & pictureIdMask);
    // Rounded up: 2500 bytes at 1000 per packet give three packets, at offsets 0, 1000 and 2000.
    // The last carries 500 bytes and, since 2000 + 500 reaches the size, the marker bit.
    GstBufferList *packets = gst_buffer_list_new_sized(guint((size + perPacket - 1) / perPacket));
    for (gsize offset = 0; offset < size; offset += perPacket) {
        const gsize piece = std::min(perPacket, size - offset);
        gst_buffer_list_add(packets,
                            vp8Packet(payload, frame, offset, piece, offset == 0, offset + piece == size, pictureId));
    }
    gst_buffer_unref(frame);
    return gst_rtp_base_payload_push_list(payload, packets);
}

void vp8PayClassInit(gpointer klass, gpointer)
{
    auto *element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sink =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-vp8"));
    static GstStaticPadTemplate source = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("application/x-rtp, media=(string)video, payload=(int)[ 96, 127 ], "
                        "clock-rate=(int)90000, encoding-name=(string){ VP8, VP8-DRAFT-IETF-01 }"));
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &source);
    gst_element_class_set_static_metadata(element, "Plimor VP8 payloader", "Codec/Payloader/Network/RTP",
                                          "Puts VP8 frames into RTP packets without reading them", "Plimor");
    auto *rtp = static_cast<GstRTPBasePayloadClass *>(klass);
    rtp->set_caps = vp8PaySetCaps;
    rtp->handle_buffer = vp8PayHandleBuffer;
}

void vp8PayInstanceInit(GTypeInstance *instance, gpointer)
{
    // A random start, as the engine's payloaders take, so that a restarted
    // sender does not repeat the ids the far end just saw.
    static_cast<PlimorVp8Pay *>(static_cast<gpointer>(instance))->pictureId =
        guint16(g_random_int_range(0, pictureIdMask + 1));
}

GType vp8PayloaderType()
{
    static GType type = 0;
    static std::once_flag once;
    // GObject refuses a second type of the same name, so concurrent or repeated callers share one
    // registration.
    std::call_once(once, [] {
        const GTypeInfo info{
            sizeof(PlimorVp8PayClass), nullptr, nullptr, vp8PayClassInit, nullptr, nullptr, sizeof(PlimorVp8Pay), 0,
            vp8PayInstanceInit,        nullptr};
        type = g_type_register_static(GST_TYPE_RTP_BASE_PAYLOAD, "PlimorVp8Pay", &info, GTypeFlags(0));
    });
    return type;
}

} // namespace

void Vp8Payloader::registerFactory()
{
    // Rank none keeps automatic element selection from picking this payloader; it has to be asked
    // for by its factory name.
    gst_element_register(nullptr, factoryName, GST_RANK_NONE, vp8PayloaderType());
}

} // namespace plimor
