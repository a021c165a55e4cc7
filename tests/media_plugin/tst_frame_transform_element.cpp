#include "media_plugin/frame_transform_element.h"
#include "media_plugin/gst_support.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <mutex>

using namespace plimor;

namespace {

// Answers every frame with one verdict and remembers what it was told.
class ScriptedTransform : public FrameTransform {
public:
    explicit ScriptedTransform(Verdict verdict) : _verdict(verdict) {}

    Verdict encrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override
    {
        return answer(QStringLiteral("encrypt"), facts, frame, out);
    }
    Verdict decrypt(const FrameFacts &facts, std::span<const std::uint8_t> frame,
                    std::vector<std::uint8_t> &out) override
    {
        return answer(QStringLiteral("decrypt"), facts, frame, out);
    }

    struct Seen {
        QString call;
        FrameFacts facts;
        QByteArray frame;
    };
    QList<Seen> seen()
    {
        std::lock_guard guard(_lock);
        return _seen;
    }

private:
    Verdict answer(const QString &call, const FrameFacts &facts, std::span<const std::uint8_t> frame,
                   std::vector<std::uint8_t> &out)
    {
        {
            std::lock_guard guard(_lock);
            _seen.append(
                {call, facts, QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()))});
        }
        if (_verdict == Verdict::Replace) {
            out.assign(frame.rbegin(), frame.rend());
            out.push_back(0x42);
        }
        return _verdict;
    }

    Verdict _verdict;
    std::mutex _lock;
    QList<Seen> _seen;
};

// appsrc ! plimorframetransform ! appsink, run by hand.
struct TransformRun {
    TransformRun(FrameCodec codec, FrameDirection direction, std::shared_ptr<FrameTransformSlot> slot)
    {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("appsrc", nullptr);
        transform = FrameTransformElement::make(codec, direction);
        sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(source, "format", GST_FORMAT_TIME, nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        GstCaps *caps = gst_caps_from_string(codec == FrameCodec::Vp8 ? "video/x-vp8" : "audio/x-opus");
        gst_app_src_set_caps(GST_APP_SRC(source), caps);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(pipeline), source, transform, sink, nullptr);
        gst_element_link_many(source, transform, sink, nullptr);
        FrameTransformElement::configure(transform, codec, direction, std::move(slot));
        FrameTransformElement::setSsrc(transform, 0x1234abcd);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~TransformRun()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Pushes a frame; the test keeps a reference to tell whether the very
    // bytes came out.
    GstBuffer *push(const QByteArray &bytes, GstClockTime pts, bool delta)
    {
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.constData(), gsize(bytes.size()));
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
        if (delta)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_ref(buffer));
        return buffer;
    }

    GstSample *pull(GstClockTime timeout = 5 * GST_SECOND)
    {
        return gst_app_sink_try_pull_sample(GST_APP_SINK(sink), timeout);
    }

    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
    GstElement *transform = nullptr;
    GstElement *sink = nullptr;
};

QByteArray bytesOf(GstBuffer *buffer)
{
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const QByteArray bytes(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

} // namespace

// The element between encoder and payloader, and between depayloader and
// decoder: what the bound cryptor says of each frame is what goes on.
class FrameTransformElementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ensureGStreamer(); }

    // Whatever leaves no cryptor to ask hands on the frame it got, not a
    // copy of its bytes; so does a cryptor that lets the frame pass.
    void passesTheSameFrame_data()
    {
        QTest::addColumn<int>("setup");
        QTest::newRow("no slot") << 0;
        QTest::newRow("a slot with nothing bound") << 1;
        QTest::newRow("a cryptor that has gone") << 2;
        QTest::newRow("a cryptor that passes") << 3;
    }
    void passesTheSameFrame()
    {
        QFETCH(int, setup);
        auto slot = setup == 0 ? nullptr : std::make_shared<FrameTransformSlot>();
        auto cryptor = std::make_shared<ScriptedTransform>(FrameTransform::Verdict::Pass);
        if (setup >= 2)
            slot->bind(cryptor);
        if (setup == 2)
            cryptor.reset();
        TransformRun run(FrameCodec::Opus, FrameDirection::Send, slot);
        GstBuffer *sent = run.push(QByteArrayLiteral("\x78opus frame"), 0, false);
        GstSample *sample = run.pull();
        QVERIFY(sample);
        // The source may hand on a new buffer of the same memory; the
        // frame's bytes are never copied.
        GstBuffer *out = gst_sample_get_buffer(sample);
        QCOMPARE(gst_buffer_n_memory(out), 1u);
        QCOMPARE(static_cast<void *>(gst_buffer_peek_memory(out, 0)),
                 static_cast<void *>(gst_buffer_peek_memory(sent, 0)));
        gst_sample_unref(sample);
        gst_buffer_unref(sent);
        if (setup == 3)
            QCOMPARE(cryptor->seen().size(), 1);
    }

    // A replaced frame keeps its times and flags; a dropped one leaves
    // nothing behind, and the frames after it still go on.
    void replacesAndDrops()
    {
        auto slot = std::make_shared<FrameTransformSlot>();
        auto replacing = std::make_shared<ScriptedTransform>(FrameTransform::Verdict::Replace);
        auto dropping = std::make_shared<ScriptedTransform>(FrameTransform::Verdict::Drop);
        slot->bind(replacing);
        TransformRun run(FrameCodec::Vp8, FrameDirection::Send, slot);
        GstBuffer *first = run.push(QByteArrayLiteral("abc"), 40 * GST_MSECOND, true);
        GstSample *sample = run.pull();
        QVERIFY(sample);
        GstBuffer *out = gst_sample_get_buffer(sample);
        QVERIFY(out != first);
        QCOMPARE(bytesOf(out), QByteArrayLiteral("cba\x42"));
        QCOMPARE(GST_BUFFER_PTS(out), 40 * GST_MSECOND);
        QCOMPARE(GST_BUFFER_DTS(out), 40 * GST_MSECOND);
        QCOMPARE(GST_BUFFER_DURATION(out), 20 * GST_MSECOND);
        QVERIFY(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
        gst_sample_unref(sample);
        gst_buffer_unref(first);

        slot->bind(dropping);
        gst_buffer_unref(run.push(QByteArrayLiteral("dropped"), 60 * GST_MSECOND, true));
        QVERIFY(!run.pull(300 * GST_MSECOND));
        QCOMPARE(dropping->seen().size(), 1);

        slot->unbind();
        GstBuffer *last = run.push(QByteArrayLiteral("after"), 80 * GST_MSECOND, true);
        sample = run.pull();
        QVERIFY(sample);
        QCOMPARE(bytesOf(gst_sample_get_buffer(sample)), QByteArrayLiteral("after"));
        gst_sample_unref(sample);
        gst_buffer_unref(last);
    }

    // The cryptor is told the codec, whether the frame is a key frame, the
    // branch's SSRC, and by the call it gets, which way the frame goes.
    void tellsTheCryptorWhatTheFrameIs_data()
    {
        QTest::addColumn<int>("codecValue");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("delta");
        QTest::addColumn<QString>("call");
        const int vp8 = int(FrameCodec::Vp8);
        const int opus = int(FrameCodec::Opus);
        QTest::newRow("a sent key frame") << vp8 << true << false << QStringLiteral("encrypt");
        QTest::newRow("a sent delta frame") << vp8 << true << true << QStringLiteral("encrypt");
        QTest::newRow("received audio") << opus << false << false << QStringLiteral("decrypt");
        QTest::newRow("a received delta frame") << vp8 << false << true << QStringLiteral("decrypt");
    }
    void tellsTheCryptorWhatTheFrameIs()
    {
        QFETCH(int, codecValue);
        QFETCH(bool, sending);
        QFETCH(bool, delta);
        QFETCH(QString, call);
        const auto codec = FrameCodec(codecValue);
        const FrameDirection direction = sending ? FrameDirection::Send : FrameDirection::Receive;
        auto slot = std::make_shared<FrameTransformSlot>();
        auto cryptor = std::make_shared<ScriptedTransform>(FrameTransform::Verdict::Pass);
        slot->bind(cryptor);
        TransformRun run(codec, direction, slot);
        gst_buffer_unref(run.push(QByteArrayLiteral("frame"), 0, delta));
        GstSample *sample = run.pull();
        QVERIFY(sample);
        gst_sample_unref(sample);
        const auto seen = cryptor->seen();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().call, call);
        QCOMPARE(seen.first().frame, QByteArrayLiteral("frame"));
        QVERIFY(seen.first().facts.codec == codec);
        QCOMPARE(seen.first().facts.keyFrame, !delta);
        QCOMPARE(seen.first().facts.ssrc, std::uint32_t(0x1234abcd));
    }
};

PLIMOR_TEST_GUILESS_MAIN(FrameTransformElementTest)
#include "tst_frame_transform_element.moc"
