/*
 * Pushes made-up VP8 frames through a live GStreamer pipeline, from an appsrc through a sending
 * transform, the payloader, GStreamer's own depayloader and a receiving transform into an appsink,
 * and compares what comes out with what went in. A pad probe copies the RTP packets between
 * payloader and depayloader, so the wire format is checked on its own and not just through the
 * round trip. The pipeline is stopped before the recorded packets are judged. A second, shorter
 * pipeline looks at the caps alone.
 */
#include "media_plugin/frame_transform_element.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/vp8_payloader.h"
#include "support/test_main/test_main.h"
#include "turning_transform.h"

#include <QRandomGenerator>
#include <QtTest/QTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <mutex>

using namespace plimor;
using namespace plimor::test;

namespace {

// Written in decimal into the pipeline's text and compared with the value read back from the
// packets.
constexpr guint32 testSsrc = 0x5eed1234;

// A frame as VP8 begins one: a key frame's three-byte tag, start code and
// size (which GStreamer's depayloader reads for its caps), or a delta's
// tag; random bytes after it.
QByteArray vp8Frame(int size, bool key)
{
    // Left uninitialised because the loop sets every byte before anything reads it.
    QByteArray frame(size, Qt::Uninitialized);
    for (char &byte : frame)
        byte = char(QRandomGenerator::global()->bounded(256));
    // QByteArrayLiteral takes the length from the literal itself, so the zero bytes inside do not
    // end the text early.
    const QByteArray head =
        key ? QByteArrayLiteral("\x10\x02\x00\x9d\x01\x2a\xa0\x00\x78\x00") : QByteArrayLiteral("\x11\x02\x00");
    // Both the replaced length and the head are cut to size, so the frame never grows. A key frame
    // of 12 bytes gets the 10 of the head and keeps 2 random ones; a delta of 40 keeps 37.
    frame.replace(0, std::min(size, int(head.size())), head.left(size));
    return frame;
}

// Holds copies, since the buffer a packet came in is gone by the time the test looks at it.
struct Packet {
    QByteArray payload;
    bool marker = false;
    guint32 ssrc = 0;
    int payloadType = 0;
    // The whole packet with its RTP header, which is what the MTU limits; the payload's own length
    // is smaller.
    int size = 0;
};

// What leaves the payloader, read on its streaming thread.
struct Wire {
    // The streaming thread appends while the test's thread owns the object, so both take this lock
    // around the list.
    std::mutex lock;
    QList<Packet> packets;

    // A buffer that cannot be mapped as RTP is left out, and the test then notices the gap when it
    // counts packets and joins their payloads.
    void add(GstBuffer *buffer)
    {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
            return;
        Packet packet;
        // Copied while the buffer is mapped: the pointer from GStreamer is not valid after the
        // unmap below.
        packet.payload = QByteArray(static_cast<const char *>(gst_rtp_buffer_get_payload(&rtp)),
                                    qsizetype(gst_rtp_buffer_get_payload_len(&rtp)));
        packet.marker = gst_rtp_buffer_get_marker(&rtp);
        packet.ssrc = gst_rtp_buffer_get_ssrc(&rtp);
        packet.payloadType = gst_rtp_buffer_get_payload_type(&rtp);
        packet.size = int(gst_buffer_get_size(buffer));
        gst_rtp_buffer_unmap(&rtp);
        // Taken after the parsing, so the lock is held for the append alone.
        std::lock_guard guard(lock);
        packets.append(packet);
    }

    // Static, to fit GStreamer's C callback; the object comes back through the user data given to
    // gst_pad_add_probe.
    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *wire = static_cast<Wire *>(data);
        // A payloader may push the packets of one frame singly or together as a list. The type is
        // a set of flags, hence the bit test instead of a comparison.
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                wire->add(gst_buffer_list_get(list, i));
        } else {
            wire->add(GST_PAD_PROBE_INFO_BUFFER(info));
        }
        // Lets the data go on; the depayloader still has to receive what was recorded.
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

// The video branch's payloader into GStreamer's VP8 depayloader, with the
// frame transform on both sides as the branches place it.
class Vp8PayloaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, and gst_parse_launch needs an initialised
    // GStreamer.
    void initTestCase() { ensureGStreamer(); }

    void framesComeBackByteExact_data()
    {
        QTest::addColumn<int>("mtu");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<QList<int>>("sizes");
        // An MTU of 100 leaves 84 bytes a packet: frames of exactly one and
        // two packets' room, one byte over, and one of the smallest
        // GStreamer's depayloader takes (it ignores frames of a few bytes,
        // which no encoder or cryptor makes).
        const QList<int> splits{1500, 84, 85, 168, 12};
        // A packet of 1200 has room for 1184 bytes after 12 of RTP header and 4 of descriptor, so
        // even the 900-byte frame stays whole.
        QTest::newRow("plain, one packet a frame") << 1200 << false << QList<int>{900, 40, 300};
        QTest::newRow("plain, split at the MTU") << 100 << false << splits;
        QTest::newRow("turned, one packet a frame") << 1200 << true << QList<int>{900, 40, 300};
        // The cryptor's trailer adds two bytes, which moves the edges: a frame of 84 becomes 86
        // and needs a second packet, one of 168 becomes 170 and needs a third.
        QTest::newRow("turned, split at the MTU") << 100 << true << splits;
        // The smallest MTU a payloader takes: 12 bytes of frame a packet.
        QTest::newRow("turned, a few bytes a packet") << 28 << true << QList<int>{60, 20, 12};
    }
    void framesComeBackByteExact()
    {
        QFETCH(int, mtu);
        QFETCH(bool, turned);
        QFETCH(QList<int>, sizes);

        // With sync=false the appsink hands frames over at once instead of waiting for their
        // timestamps on the clock.
        const QByteArray description = "appsrc name=source format=time caps=video/x-vp8,width=160,height=120,"
                                       "framerate=30/1 ! plimorframetransform name=send ! plimorvp8pay name=pay "
                                       "pt=96 ssrc=" +
                                       QByteArray::number(testSsrc) + " mtu=" + QByteArray::number(mtu) +
                                       " ! rtpvp8depay ! plimorframetransform name=receive"
                                       " ! appsink name=frames sync=false";
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.constData(), &error);
        QVERIFY2(pipeline, error ? error->message : "no pipeline");
        // gst_bin_get_by_name returns a reference of the caller's own; all five are released after
        // the pipeline has stopped.
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        GstElement *send = gst_bin_get_by_name(GST_BIN(pipeline), "send");
        GstElement *pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
        GstElement *receive = gst_bin_get_by_name(GST_BIN(pipeline), "receive");
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
        auto cryptor = std::make_shared<TurningTransform>();
        auto senderSlot = std::make_shared<FrameTransformSlot>();
        auto receiverSlot = std::make_shared<FrameTransformSlot>();
        // Without a bound cryptor both transform elements must pass frames on untouched, which the
        // plain rows check against the wire.
        if (turned) {
            senderSlot->bind(cryptor);
            receiverSlot->bind(cryptor);
        }
        FrameTransformElement::configure(send, FrameCodec::Vp8, FrameDirection::Send, senderSlot);
        FrameTransformElement::configure(receive, FrameCodec::Vp8, FrameDirection::Receive, receiverSlot);
        Wire wire;
        // The probe sits on the payloader's output, so it sees the packets before the depayloader
        // takes them apart.
        GstPad *payOutput = gst_element_get_static_pad(pay, "src");
        gst_pad_add_probe(payOutput, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &Wire::probe, &wire, nullptr);
        gst_object_unref(payOutput);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);

        QList<QByteArray> frames;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const bool key = i == 0;
            frames.append(vp8Frame(sizes.at(i), key));
            // The buffer owns a copy of the bytes, while the list keeps the original for the
            // comparisons.
            GstBuffer *buffer = gst_buffer_new_memdup(frames.last().constData(), gsize(frames.last().size()));
            // Multiplied before it is divided, to keep the precision: frame 1 lies at 33333333 ns.
            GST_BUFFER_PTS(buffer) = GstClockTime(i) * GST_SECOND / 30;
            // GStreamer takes a buffer without this flag for a key frame.
            if (!key)
                GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            // The push takes over the buffer, so there is no unref here.
            gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source));

        QList<QByteArray> received;
        // Returns null at the end of the stream or after five seconds, so a lost frame ends the
        // loop and fails the comparison instead of hanging the test.
        while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            received.append(QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size)));
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
            if (received.size() == frames.size())
                break;
        }
        // Stops the streaming threads before the local wire goes out of scope, as the probe holds
        // a plain pointer to it. It also comes before the first QCOMPARE, which returns from the
        // function when it fails.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        for (GstElement *element : {source, send, pay, receive, sink})
            gst_object_unref(element);
        gst_object_unref(pipeline);

        QCOMPARE(received, frames);

        // On the wire: each frame's packets carry the descriptor, then the
        // frame as the sender's cryptor left it, cut at the MTU.
        std::lock_guard guard(wire.lock);
        // Runs on across the frames, so the packets must lie on the wire in frame order with
        // nothing between them.
        qsizetype next = 0;
        int previousPictureId = -1;
        for (qsizetype f = 0; f < frames.size(); ++f) {
            FrameFacts facts{FrameCodec::Vp8, f == 0, testSsrc};
            std::vector<std::uint8_t> expected(frames.at(f).begin(), frames.at(f).end());
            if (turned) {
                std::vector<std::uint8_t> out;
                // A fresh object computes the expected bytes: using the shared cryptor would raise
                // its encrypted count and break the check on it at the end.
                TurningTransform().encrypt(facts, expected, out);
                expected = out;
            }
            QByteArray carried;
            int pictureId = -1;
            for (bool first = true;; first = false) {
                QVERIFY2(next < wire.packets.size(), "a frame's packets are missing");
                const Packet &packet = wire.packets.at(next++);
                QVERIFY(packet.size <= mtu);
                QCOMPARE(packet.ssrc, testSsrc);
                QCOMPARE(packet.payloadType, 96);
                // Strictly greater: a packet has to carry at least one byte of the frame, and the
                // descriptor bytes read next are then sure to exist.
                QVERIFY(packet.payload.size() > Vp8Payloader::descriptorSize);
                const auto *descriptor = reinterpret_cast<const quint8 *>(packet.payload.constData());
                // X, S only on the first packet, partition 0; I; M.
                QCOMPARE(int(descriptor[0]), first ? 0x90 : 0x80);
                QCOMPARE(int(descriptor[1]), 0x80);
                QCOMPARE(int(descriptor[2] & 0x80), 0x80);
                // The picture id has 15 bits, seven from the third byte and eight from the fourth:
                // 0x81 0x05 gives 1 * 256 + 5 = 261.
                const int id = ((descriptor[2] & 0x7f) << 8) | descriptor[3];
                if (first)
                    pictureId = id;
                QCOMPARE(id, pictureId);
                carried += packet.payload.mid(Vp8Payloader::descriptorSize);
                // The marker alone tells where a frame ends. Without it the next frame's first
                // packet would be read as a continuation and fail on its S bit.
                if (packet.marker)
                    break;
            }
            QCOMPARE(carried, QByteArray(reinterpret_cast<const char *>(expected.data()), qsizetype(expected.size())));
            // The first id may be any number, so it has nothing to be compared with; later ones
            // count up by one and go from 32767 back to 0.
            if (previousPictureId >= 0)
                QCOMPARE(pictureId, (previousPictureId + 1) & 0x7fff);
            previousPictureId = pictureId;
        }
        // No packet may be left over once the last frame is complete.
        QCOMPARE(next, wire.packets.size());
        if (turned) {
            QCOMPARE(cryptor->encrypted.load(), int(frames.size()));
            QCOMPARE(cryptor->decrypted.load(), int(frames.size()));
        }
    }

    // The branch's caps name the codec and clock rate a far end decodes by.
    void capsNameVp8()
    {
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch("appsrc name=source format=time caps=video/x-vp8 ! plimorvp8pay pt=96"
                                                " ! capsfilter caps=application/x-rtp ! fakesink name=out",
                                                &error);
        QVERIFY2(pipeline, error ? error->message : "no pipeline");
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        const QByteArray frame = vp8Frame(50, true);
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(frame.constData(), gsize(frame.size())));
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        GstBus *bus = gst_element_get_bus(pipeline);
        // The end of the stream reaches the bus after the sink has seen the frame, so the caps are
        // settled by then. A timeout gives null, which the check below catches before the type is
        // read.
        GstMessage *end =
            gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        QVERIFY(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
        gst_message_unref(end);
        GstPad *input = gst_element_get_static_pad(out, "sink");
        // Read while the pipeline still runs: a pad loses its current caps when it is deactivated
        // on the way to NULL.
        GstCaps *caps = gst_pad_get_current_caps(input);
        QVERIFY(caps);
        // The structure belongs to the caps, which therefore stay referenced until the last field
        // is read.
        const GstStructure *structure = gst_caps_get_structure(caps, 0);
        // A missing field gives null, which QByteArray turns into an empty value, so the
        // comparison fails without a crash.
        QCOMPARE(QByteArray(gst_structure_get_string(structure, "encoding-name")), QByteArrayLiteral("VP8"));
        QCOMPARE(QByteArray(gst_structure_get_string(structure, "media")), QByteArrayLiteral("video"));
        int rate = 0;
        QVERIFY(gst_structure_get_int(structure, "clock-rate", &rate));
        QCOMPARE(rate, 90000);
        gst_caps_unref(caps);
        gst_object_unref(input);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(out);
        gst_object_unref(pipeline);
    }
};

PLIMOR_TEST_GUILESS_MAIN(Vp8PayloaderTest)
#include "tst_vp8_payloader.moc"
