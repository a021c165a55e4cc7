#include "media_plugin/far_source_goodbyes.h"

#include "media_plugin/gst_support.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace plimor {

namespace {

bool earlyGoodbye(GstRTCPPacket *packet, const std::function<bool(guint32)> &early)
{
    if (gst_rtcp_packet_get_type(packet) != GST_RTCP_TYPE_BYE)
        return false;
    const guint count = gst_rtcp_packet_bye_get_ssrc_count(packet);
    for (guint index = 0; index < count; ++index)
        if (early(gst_rtcp_packet_bye_get_nth_ssrc(packet, index)))
            return true;
    return false;
}

bool holdsEarlyGoodbye(GstBuffer *buffer, const std::function<bool(guint32)> &early)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return false;
    bool found = false;
    GstRTCPPacket packet;
    for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more && !found;
         more = gst_rtcp_packet_move_to_next(&packet))
        found = earlyGoodbye(&packet, early);
    gst_rtcp_buffer_unmap(&rtcp);
    return found;
}

using Source = std::pair<guint, guint32>;

// The far sources of one RTP bin: those whose first packets are out (their
// pads exist) and those whose goodbye waits for that. Pads come and go, and
// reports arrive, on streaming threads.
struct FarSources {
    // More held goodbyes than this are sources that never sent a packet;
    // the oldest go.
    static constexpr std::size_t heldLimit = 256;

    std::mutex lock;
    std::set<Source> released;
    std::set<Source> held;
};

using SharedSources = std::shared_ptr<FarSources>;

// The reports of one session of the bin.
struct SessionReports {
    SharedSources sources;
    guint session = 0;
};

std::optional<Source> receivedSource(GstPad *pad)
{
    guint session = 0;
    guint32 ssrc = 0;
    guint payload = 0;
    if (!GST_PAD_IS_SRC(pad) || std::sscanf(GST_PAD_NAME(pad), "recv_rtp_src_%u_%u_%u", &session, &ssrc, &payload) != 3)
        return std::nullopt;
    return Source{session, ssrc};
}

GstPadProbeReturn holdBackEarlyGoodbyes(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    const auto *reports = static_cast<const SessionReports *>(data);
    FarSources &sources = *reports->sources;
    const guint session = reports->session;
    std::vector<guint32> due;
    std::vector<guint32> held;
    bool left = true;
    {
        std::lock_guard guard(sources.lock);
        for (auto it = sources.held.begin(); it != sources.held.end();) {
            if (it->first == session && sources.released.contains(*it)) {
                due.push_back(it->second);
                it = sources.held.erase(it);
            } else {
                ++it;
            }
        }
        left = withoutEarlyGoodbyes(
            &buffer,
            [&](guint32 ssrc) {
                return !sources.released.contains({session, ssrc});
            },
            &held);
        for (const guint32 ssrc : held) {
            if (sources.released.contains({session, ssrc})) {
                due.push_back(ssrc);
                continue;
            }
            if (sources.held.size() >= FarSources::heldLimit)
                sources.held.erase(sources.held.begin());
            sources.held.insert({session, ssrc});
        }
    }
    if (!due.empty()) {
        GstBuffer *delivered = withGoodbyes(left ? buffer : nullptr, due);
        gst_buffer_copy_into(delivered, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS),
                             0, -1);
        gst_buffer_unref(buffer);
        buffer = delivered;
        left = true;
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return left ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void padAdded(GstElement *, GstPad *pad, gpointer data)
{
    const SharedSources &sources = *static_cast<SharedSources *>(data);
    if (const auto source = receivedSource(pad)) {
        std::lock_guard guard(sources->lock);
        sources->released.insert(*source);
        return;
    }
    guint session = 0;
    if (!GST_PAD_IS_SINK(pad) || std::sscanf(GST_PAD_NAME(pad), "recv_rtcp_sink_%u", &session) != 1)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, holdBackEarlyGoodbyes, new SessionReports{sources, session},
                      [](gpointer reports) { delete static_cast<SessionReports *>(reports); });
}

void padRemoved(GstElement *, GstPad *pad, gpointer data)
{
    const SharedSources &sources = *static_cast<SharedSources *>(data);
    if (const auto source = receivedSource(pad)) {
        // A goodbye still held belongs to the source that went, never to a
        // later one of the same number.
        std::lock_guard guard(sources->lock);
        sources->released.erase(*source);
        sources->held.erase(*source);
    }
}

void forgetSources(gpointer data, GClosure *)
{
    delete static_cast<SharedSources *>(data);
}

} // namespace

bool withoutEarlyGoodbyes(GstBuffer **buffer, const std::function<bool(guint32 ssrc)> &early,
                          std::vector<guint32> *held)
{
    if (!holdsEarlyGoodbye(*buffer, early))
        return true;
    *buffer = gst_buffer_make_writable(*buffer);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(*buffer, GST_MAP_READWRITE, &rtcp))
        return true;
    GstRTCPPacket packet;
    bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet);
    while (more) {
        if (!earlyGoodbye(&packet, early)) {
            more = gst_rtcp_packet_move_to_next(&packet);
            continue;
        }
        const guint count = gst_rtcp_packet_bye_get_ssrc_count(&packet);
        for (guint index = 0; index < count; ++index)
            held->push_back(gst_rtcp_packet_bye_get_nth_ssrc(&packet, index));
        more = gst_rtcp_packet_remove(&packet);
    }
    const bool left = gst_rtcp_buffer_get_packet_count(&rtcp) > 0;
    gst_rtcp_buffer_unmap(&rtcp);
    return left;
}

GstBuffer *withGoodbyes(GstBuffer *reports, const std::vector<guint32> &sources)
{
    // A goodbye names at most 31 sources; each is a word after the header.
    constexpr std::size_t perGoodbye = 31;
    std::vector<guint8> goodbyes;
    auto word = [&goodbyes](guint32 value) {
        goodbyes.insert(goodbyes.end(), {guint8(value >> 24), guint8(value >> 16), guint8(value >> 8), guint8(value)});
    };
    // A compound packet opens with a report: alone, the goodbye follows an
    // empty one of the leaving source itself.
    if (!reports && !sources.empty()) {
        goodbyes.insert(goodbyes.end(), {guint8(0x80), guint8(GST_RTCP_TYPE_RR), 0, 1});
        word(sources.front());
    }
    for (std::size_t first = 0; first < sources.size(); first += perGoodbye) {
        const std::size_t count = std::min(perGoodbye, sources.size() - first);
        goodbyes.insert(goodbyes.end(),
                        {guint8(0x80 | count), guint8(GST_RTCP_TYPE_BYE), guint8(count >> 8), guint8(count & 0xff)});
        for (std::size_t index = first; index < first + count; ++index)
            word(sources[index]);
    }
    const gsize before = reports ? gst_buffer_get_size(reports) : 0;
    GstBuffer *combined = gst_buffer_new_allocate(nullptr, before + goodbyes.size(), nullptr);
    if (reports) {
        GstMapInfo map;
        if (gst_buffer_map(reports, &map, GST_MAP_READ)) {
            gst_buffer_fill(combined, 0, map.data, map.size);
            gst_buffer_unmap(reports, &map);
        }
    }
    gst_buffer_fill(combined, before, goodbyes.data(), goodbyes.size());
    return combined;
}

// webrtcbin forgets which section a far source belongs to when the source
// says goodbye (RTCP BYE), but the pad of the source's first packets only
// comes out of the jitter buffer a latency later. A source that ends that
// soon (an SFU that stops forwarding a track just after it began) has no
// section by then, and webrtcbin 1.22 crashes on it. Such a goodbye is
// taken out before the RTP session reads it and goes in with the first
// report after the pad is out, so the source still ends, and a track that
// stops and starts again still comes back as a new stream.
void keepFarSourcesMapped(GstElement *webrtc)
{
    GstIterator *children = gst_bin_iterate_elements(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    GstElement *rtpbin = nullptr;
    while (!rtpbin && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0)
            rtpbin = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    if (!rtpbin) {
        qCWarning(mediaLog) << "webrtcbin has no RTP bin to watch";
        return;
    }
    const auto sources = std::make_shared<FarSources>();
    g_signal_connect_data(rtpbin, "pad-added", G_CALLBACK(padAdded), new SharedSources(sources), forgetSources,
                          GConnectFlags(0));
    g_signal_connect_data(rtpbin, "pad-removed", G_CALLBACK(padRemoved), new SharedSources(sources), forgetSources,
                          GConnectFlags(0));
    // webrtcbin also forgets the section when a far source only pauses (the
    // RTP session's sender time-out: no RTP for two report intervals), and
    // crashes the same way when that source's first pad comes out after it.
    // A forward that stalls a second right after it began, on a loaded
    // machine or a bad link, does exactly that. A pause is no end: webrtcbin
    // no longer hears of it, while a goodbye or the source's time-out still
    // ends the source.
    const guint senderTimeout = g_signal_lookup("on-sender-timeout", G_OBJECT_TYPE(rtpbin));
    g_signal_handlers_block_matched(rtpbin, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), senderTimeout, 0,
                                    nullptr, nullptr, webrtc);
    gst_object_unref(rtpbin);
}

} // namespace plimor
