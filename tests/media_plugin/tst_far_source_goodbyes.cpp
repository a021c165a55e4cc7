/*
 * Builds compound RTCP packets from short lists of parts and checks withoutEarlyGoodbyes, which
 * takes BYE packets out, withGoodbyes, which joins them to a report, and keepFarSourcesMapped,
 * which changes what a webrtcbin hears from its inner rtpbin. Packets are written and read back
 * with GStreamer's own RTCP functions, so results compare as plain lists of packet types or SSRCs.
 * The builder and the predicate given to the tested function share one bound, firstEarlySource, to
 * tell early sources from the others. gst_init runs in initTestCase, before the other slots make
 * buffers or elements.
 */
#include "media_plugin/far_source_goodbyes.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>
#include <vector>

// Named apart: the folder's tests build as one unit, and their helpers
// share names.
namespace plimor::test::far_source_goodbyes {
namespace {

using Kinds = std::vector<int>;

// Sources at or above this one have sent nothing that came out yet.
constexpr guint32 firstEarlySource = 5000;

// A packet of a compound one, and whether its source is early.
struct Part {
    int kind = GST_RTCP_TYPE_SR;
    bool early = false;
};
using Parts = std::vector<Part>;

// The two counters step before use, so ordinary sources run from 1001 and early ones from 5001.
// {{sr}, {bye, true}} gives an SR from 1001 and a BYE naming 5001. The caller owns the returned
// buffer.
GstBuffer *compound(const Parts &parts)
{
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    guint32 released = 1000;
    guint32 early = firstEarlySource;
    for (const Part &part : parts) {
        const guint32 ssrc = part.early ? ++early : ++released;
        GstRTCPPacket packet;
        gst_rtcp_buffer_add_packet(&rtcp, GstRTCPType(part.kind), &packet);
        // Every kind other than BYE and RR is filled in as a sender report.
        if (part.kind == GST_RTCP_TYPE_BYE)
            gst_rtcp_packet_bye_add_ssrc(&packet, ssrc);
        else if (part.kind == GST_RTCP_TYPE_RR)
            gst_rtcp_packet_rr_set_ssrc(&packet, ssrc);
        else
            gst_rtcp_packet_sr_set_sender_info(&packet, ssrc, 1, 2, 3, 4);
    }
    // Unmapping also sets the buffer's size to the packets written; 1400 was only the room for
    // them.
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

Kinds kindsOf(const Parts &parts)
{
    Kinds kinds;
    for (const Part &part : parts)
        kinds.push_back(part.kind);
    return kinds;
}

Kinds kindsOf(GstBuffer *buffer)
{
    Kinds kinds;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    // No RTCP type is -1, so a buffer that cannot be mapped matches no expected list and the
    // comparison fails.
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return {-1};
    GstRTCPPacket packet;
    for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet))
        kinds.push_back(gst_rtcp_packet_get_type(&packet));
    gst_rtcp_buffer_unmap(&rtcp);
    return kinds;
}

// The RTP bin inside a webrtcbin, with a reference of its own.
GstElement *rtpBinOf(GstElement *webrtc)
{
    GstIterator *children = gst_bin_iterate_elements(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    GstElement *rtpbin = nullptr;
    // Any result other than OK ends the search, so the caller must be ready for null. Only direct
    // children are visited.
    while (!rtpbin && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        // Matched by factory, because an element's own name can be anything.
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0)
            rtpbin = GST_ELEMENT(gst_object_ref(element));
        // Drops the reference the iterator put into the value, which is why a match takes its own
        // reference first.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return rtpbin;
}

} // namespace

class FarSourceGoodbyesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void onlyEarlyGoodbyesGo_data()
    {
        QTest::addColumn<Parts>("sent");
        QTest::addColumn<Kinds>("kept");
        QTest::addColumn<bool>("left");

        const int sr = GST_RTCP_TYPE_SR;
        const int rr = GST_RTCP_TYPE_RR;
        const int bye = GST_RTCP_TYPE_BYE;
        QTest::newRow("a report") << Parts{{sr, true}} << Kinds{sr} << true;
        // With nothing left the result is false, and the empty "kept" list is not compared.
        QTest::newRow("an early goodbye alone") << Parts{{bye, true}} << Kinds{} << false;
        QTest::newRow("a report and an early goodbye") << Parts{{sr}, {bye, true}} << Kinds{sr} << true;
        QTest::newRow("a goodbye of a source that is out") << Parts{{sr}, {bye}} << Kinds{sr, bye} << true;
        // Traced: BYE 5001, RR 1001, BYE 1002, SR 1003, BYE 5002. The first and last go, the other
        // three keep their order, and 5001 and 5002 are held.
        QTest::newRow("goodbyes of both around reports")
            << Parts{{bye, true}, {rr}, {bye}, {sr}, {bye, true}} << Kinds{rr, bye, sr} << true;
    }

    void onlyEarlyGoodbyesGo()
    {
        QFETCH(Parts, sent);
        QFETCH(Kinds, kept);
        QFETCH(bool, left);

        GstBuffer *buffer = compound(sent);
        // Someone else holds the packet too (a tee, the session's own
        // queue): what it holds must not change.
        GstBuffer *shared = gst_buffer_ref(buffer);
        std::vector<guint32> held;
        // The buffer goes in by address so that another can take its place. It is released below
        // in either case, so the pointer must still own a reference when the result is false.
        QCOMPARE(withoutEarlyGoodbyes(
                     &buffer, [](guint32 ssrc) { return ssrc > firstEarlySource; }, &held),
                 left);
        if (left)
            QCOMPARE(kindsOf(buffer), kept);
        QCOMPARE(kindsOf(shared), kindsOf(sent));
        const auto earlyGoodbyes = std::count_if(
            sent.cbegin(), sent.cend(), [](const Part &part) { return part.kind == GST_RTCP_TYPE_BYE && part.early; });
        QCOMPARE(qsizetype(held.size()), qsizetype(earlyGoodbyes));
        for (const guint32 ssrc : held)
            QVERIFY(ssrc > firstEarlySource);
        gst_buffer_unref(shared);
        gst_buffer_unref(buffer);
    }

    // A held goodbye goes in after the reports it rides with, as a packet
    // the RTP session reads.
    // A far source that pauses keeps its section: webrtcbin still hears
    // the RTP bin say that a source ended, never that it paused.
    void aPauseLeavesTheSourceMapped_data()
    {
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("heard");

        QTest::newRow("paused") << QByteArray("on-sender-timeout") << false;
        QTest::newRow("said goodbye") << QByteArray("on-bye-ssrc") << true;
        QTest::newRow("timed out") << QByteArray("on-timeout") << true;
    }

    void aPauseLeavesTheSourceMapped()
    {
        QFETCH(QByteArray, signal);
        QFETCH(bool, heard);

        GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
        QVERIFY(webrtc);
        gst_object_ref_sink(webrtc);
        keepFarSourcesMapped(webrtc);
        GstElement *rtpbin = rtpBinOf(webrtc);
        QVERIFY(rtpbin);
        // Nothing is emitted: the test only asks GObject whether a handler is connected. The
        // lookup gives 0 for an unknown name, which would otherwise look like a signal nobody
        // hears.
        const guint id = g_signal_lookup(signal.constData(), G_OBJECT_TYPE(rtpbin));
        QVERIFY(id != 0);
        // The last argument, FALSE, leaves blocked handlers out, so a handler that is blocked and
        // one that is disconnected both count as not heard.
        QCOMPARE(bool(g_signal_has_handler_pending(rtpbin, id, 0, FALSE)), heard);
        gst_object_unref(rtpbin);
        gst_object_unref(webrtc);
    }

    void heldGoodbyesRideWithAReport_data()
    {
        QTest::addColumn<bool>("withReport");
        QTest::addColumn<int>("sources");

        QTest::newRow("alone") << false << 1;
        QTest::newRow("after a report") << true << 2;
        // A BYE packet counts its sources in five bits, so it names at most 31. Forty need a
        // second packet, and the reading loop gathers the names from all of them.
        QTest::newRow("more than one goodbye holds") << true << 40;
    }

    void heldGoodbyesRideWithAReport()
    {
        QFETCH(bool, withReport);
        QFETCH(int, sources);

        std::vector<guint32> ssrcs;
        for (int index = 0; index < sources; ++index)
            ssrcs.push_back(guint32(0xF0000000u + index));
        GstBuffer *report = withReport ? compound(Parts{{GST_RTCP_TYPE_SR}}) : nullptr;
        GstBuffer *combined = withGoodbyes(report, ssrcs);
        // Validation wants a compound packet to begin with a report, so without one given, an RR
        // is expected in front of the BYE.
        QVERIFY(gst_rtcp_buffer_validate(combined));

        std::vector<guint32> named;
        Kinds kinds;
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        QVERIFY(gst_rtcp_buffer_map(combined, GST_MAP_READ, &rtcp));
        GstRTCPPacket packet;
        for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
             more = gst_rtcp_packet_move_to_next(&packet)) {
            kinds.push_back(gst_rtcp_packet_get_type(&packet));
            if (kinds.back() == GST_RTCP_TYPE_BYE)
                for (guint index = 0; index < gst_rtcp_packet_bye_get_ssrc_count(&packet); ++index)
                    named.push_back(gst_rtcp_packet_bye_get_nth_ssrc(&packet, index));
        }
        gst_rtcp_buffer_unmap(&rtcp);
        QCOMPARE(named, ssrcs);
        QCOMPARE(kinds.front(), withReport ? int(GST_RTCP_TYPE_SR) : int(GST_RTCP_TYPE_RR));
        // The report is still the test's to release, so withGoodbyes must not use up the caller's
        // reference.
        if (report)
            gst_buffer_unref(report);
        gst_buffer_unref(combined);
    }
};

} // namespace plimor::test::far_source_goodbyes

using plimor::test::far_source_goodbyes::FarSourceGoodbyesTest;
PLIMOR_TEST_GUILESS_MAIN(FarSourceGoodbyesTest)
#include "tst_far_source_goodbyes.moc"
