/*
 * Feeds synthetic camera frames through PlimorCameraProcessor and judges it by the pixels, sizes
 * and timestamps that come back and by the jobs it queues. A frame only schedules an inference;
 * the job runs when the test calls runAll on the queue, and its result shows in a later frame.
 * Time moves only when the test advances the clock, so limits can be hit to the millisecond. The
 * order of onFrame, runAll and advance is therefore what each timing test is really about.
 */
#include "camera_doubles.h"
#include "media_plugin/camera/camera_processor.h"
#include "support/test_main/test_main.h"

#include <QtEndian>
#include <QtTest/QTest>

#include <opencv2/imgproc.hpp>

using namespace plimor;
using namespace plimor::testing;

namespace {

// The two list keys go in together as soon as either list has entries, and are left out when both
// are empty. That is how a background without frames becomes a map that lacks the keys, not one
// with empty lists.
QVariantMap effects(const QString &effect, bool autoFrame = false, const QVariantList &frames = {},
                    const QVariantList &durations = {})
{
    QVariantMap map{{QStringLiteral("effect"), effect}, {QStringLiteral("autoFrame"), autoFrame}};
    if (!frames.isEmpty() || !durations.isEmpty()) {
        map.insert(QStringLiteral("backgroundFrames"), frames);
        map.insert(QStringLiteral("durationsMs"), durations);
    }
    return map;
}

QVariantList repeated(const QVariant &value, int count)
{
    // The parentheses matter: braces would make a list of two entries, the count and the value.
    return QVariantList(count, value);
}

quint32 crc32(const char *data, int length)
{
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < length; ++i) {
        // The cast to quint8 stops a byte such as 0xff from being sign-extended to -1, which would
        // flip all 32 bits instead of the low 8.
        crc ^= quint8(data[i]);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A well-formed PNG header claiming a picture of the given size over the
// data of one pixel: only the header may be believed before decoding.
QByteArray claimingPng(quint32 width, quint32 height)
{
    QByteArray bytes = solidPicture(1, 1, qRgb(1, 2, 3));
    // IHDR's width and height follow the signature (8), the chunk length
    // (4) and type (4); its checksum covers the type and the 13 data bytes.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The covered range starts at the type, offset 12, and is 4 + 13 = 17 bytes long, so the
    // checksum sits at 29. It is computed after both sizes are written; a stale one could get the
    // file refused for its checksum and not for the size it claims.
    qToBigEndian(crc32(bytes.constData() + 12, 17), bytes.data() + 29);
    return bytes;
}

QRgb pixel(const VideoFrame &frame, int x, int y)
{
    return frame.image.pixel(x, y);
}

// How much the red checkerboard of a ramp frame survives in a region.
double detail(const VideoFrame &frame, const QRect &region)
{
    const cv::Mat bgra(frame.image.height(), frame.image.width(), CV_8UC4, const_cast<uchar *>(frame.image.constBits()),
                       std::size_t(frame.image.bytesPerLine()));
    cv::Mat red;
    // Channel 2 of B, G, R, A is red. The untouched checkerboard is half 0 and half 255, a
    // standard deviation of about 127, and a blur that averages its squares brings that close to
    // 0. The tests take above 100 as sharp and below 10 as blurred.
    cv::extractChannel(bgra(cv::Rect(region.x(), region.y(), region.width(), region.height())), red, 2);
    cv::Scalar mean, deviation;
    cv::meanStdDev(red, mean, deviation);
    return deviation[0];
}

// Holds the doubles by shared pointer and hands the same ones to the processor, so a test can move
// the clock, run the queue or change the scripted answers while the processor is using them. They
// also outlive the processor, which lets a test look at them after it is gone.
struct Fixture {
    std::shared_ptr<ManualCameraClock> clock = std::make_shared<ManualCameraClock>();
    std::shared_ptr<ManualInferenceQueue> queue = std::make_shared<ManualInferenceQueue>();
    std::shared_ptr<ScriptedSegmenter> segmenter = std::make_shared<ScriptedSegmenter>();
    std::shared_ptr<ScriptedFaceFinder> faces = std::make_shared<ScriptedFaceFinder>();

    CameraProcessorServices services() const { return {clock, queue, segmenter, faces}; }

    // Returns null when the configuration is refused and prints the reason, so a test that then
    // fails on the null pointer leaves a trace of why.
    std::shared_ptr<PlimorCameraProcessor> build(const QVariantMap &map)
    {
        CameraProcessorError error;
        auto processor = PlimorCameraProcessor::initWithConfiguration(map, services(), &error);
        if (!processor)
            qWarning().noquote() << "refused:" << error.description;
        return processor;
    }
};

} // namespace

// The class keeps no state between tests: each one builds its own Fixture, so clock, queue and
// scripted answers start afresh for every data row.
class CameraProcessorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void configuration_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<bool>("accepted");
        const QByteArray red = solidPicture(16, 16, qRgb(255, 0, 0));
        QTest::newRow("no effect named is none") << QVariantMap{} << true;
        QTest::newRow("effect in the wrong case") << effects(QStringLiteral("Blur")) << false;
        QTest::newRow("effect as a number") << QVariantMap{{QStringLiteral("effect"), 1}} << false;
        // 24 and 25 frames sit on either side of the limit on their number. The durations match in
        // both rows, so the count of frames is the only thing that differs.
        QTest::newRow("24 frames") << effects(QStringLiteral("background"), false, repeated(red, 24), repeated(100, 24))
                                   << true;
        QTest::newRow("25 frames") << effects(QStringLiteral("background"), false, repeated(red, 25), repeated(100, 25))
                                   << false;
        QTest::newRow("2 frames and 3 durations")
            << effects(QStringLiteral("background"), false, repeated(red, 2), repeated(100, 3)) << false;
        // One side over 640 is enough to be refused even when the other is short, while the next
        // row shows that 640 itself is still accepted on both sides.
        QTest::newRow("641 x 100") << effects(QStringLiteral("background"), false,
                                              {solidPicture(641, 100, qRgb(0, 0, 255))}, {100})
                                   << false;
        QTest::newRow("640 x 640 JPEG") << effects(QStringLiteral("background"), false,
                                                   {solidPicture(640, 640, qRgb(0, 0, 255), "JPG")}, {100})
                                        << true;
        // Decoded at 4 bytes a pixel, this picture would need 60000 x 60000 x 4 bytes, about 14.4
        // GB, so it has to be turned away on its claimed size.
        QTest::newRow("a small file claiming a huge picture")
            << effects(QStringLiteral("background"), false, {claimingPng(60000, 60000)}, {100}) << false;
        QTest::newRow("bytes that are no picture")
            << effects(QStringLiteral("background"), false, {QByteArray("not a picture")}, {100}) << false;
        QTest::newRow("an empty frame") << effects(QStringLiteral("background"), false, {QByteArray()}, {100}) << false;
        // The text "100" would convert to a number in a QVariant, so this row holds the rule that
        // the type itself is checked.
        QTest::newRow("a duration that is text")
            << effects(QStringLiteral("background"), false, {red}, {QStringLiteral("100")}) << false;
        QTest::newRow("background without frames") << effects(QStringLiteral("background")) << false;
        QTest::newRow("blur with frames") << effects(QStringLiteral("blur"), false, {red}, {100}) << true;
        QTest::newRow("frames not a list") << QVariantMap{{QStringLiteral("effect"), QStringLiteral("blur")},
                                                          {QStringLiteral("backgroundFrames"), red}}
                                           << false;
        // 17 MiB of frames: each 1 MiB of bytes, which a PNG's trailing data
        // carries without changing the picture.
        QByteArray padded = red;
        padded.append(QByteArray(1024 * 1024, '\0'));
        // 17 frames stay under the limit of 24 and each has a duration, which leaves the total
        // size as the reason for refusal. The list entries share one buffer, so the row does not
        // take 17 MiB of memory.
        QTest::newRow("more than 16 MiB of frames")
            << effects(QStringLiteral("background"), false, repeated(padded, 17), repeated(100, 17)) << false;
    }

    void configuration()
    {
        QFETCH(QVariantMap, map);
        QFETCH(bool, accepted);
        Fixture fixture;
        CameraProcessorError error;
        // Emptied first so that the text compared below can only have been written by the refused
        // call.
        error.description.clear();
        const auto processor = PlimorCameraProcessor::initWithConfiguration(map, fixture.services(), &error);
        QCOMPARE(processor != nullptr, accepted);
        if (!accepted) {
            QCOMPARE(error.domain, u"PlimorCamera"_qs);
            QCOMPARE(error.code, 1);
            QCOMPARE(error.description, u"Invalid or unsupported camera configuration"_qs);
        }
    }

    void outputSize_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<QSize>("output");
        QTest::newRow("1280 x 720") << QSize(1280, 720) << false << QSize(640, 360);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << false << QSize(640, 360);
        // Already under 640 wide, this input keeps its scale and only loses its odd last column
        // and row: 481 x 271 becomes 480 x 270. The framed rows give a square as wide as the
        // shorter side of the scaled picture, 360.
        QTest::newRow("481 x 271") << QSize(481, 271) << false << QSize(480, 270);
        QTest::newRow("1280 x 720 framed") << QSize(1280, 720) << true << QSize(360, 360);
        QTest::newRow("360 x 360 framed") << QSize(360, 360) << true << QSize(360, 360);
    }

    void outputSize()
    {
        QFETCH(QSize, input);
        QFETCH(bool, framed);
        QFETCH(QSize, output);
        Fixture fixture;
        fixture.faces->faces = std::vector<cv::Rect>{cv::Rect(150, 80, 60, 60)};
        const auto processor = fixture.build(effects(QStringLiteral("none"), framed));
        QVERIFY(processor);
        // The first frame only gets the face search queued. The second is the one that can be
        // framed by its result, and its own timestamp, 4242, tells it apart from the first one's
        // default of 1000.
        processor->onFrame(rampFrame(input.width(), input.height()));
        fixture.queue->runAll();
        fixture.clock->advance(30);
        const VideoFrame out = processor->onFrame(rampFrame(input.width(), input.height(), 4242));
        QCOMPARE(out.image.size(), output);
        QCOMPARE(out.image.format(), QImage::Format_ARGB32);
        QCOMPARE(out.rotation, 0);
        QCOMPARE(out.timestampUs, 4242);
    }

    void inferenceRunsAtMostEvery100msOneAtATime()
    {
        Fixture fixture;
        fixture.segmenter->mask = leftPersonMask(0.5);
        const auto processor = fixture.build(effects(QStringLiteral("blur")));
        processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(fixture.queue->pending(), 1);
        fixture.clock->advance(150);
        // The first is still running: no second one.
        processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(fixture.queue->pending(), 1);
        fixture.queue->runAll();
        // The segmenter sees the working picture with its longer side 384.
        QCOMPARE(fixture.segmenter->lastSize, cv::Size(384, 216));
        // At 151 ms the first job ended only 1 ms ago, yet a new one is scheduled: the interval
        // counts from when a job was scheduled, not from when it finished. The second is scheduled
        // at 151, so 251 is still too early, at exactly 100 ms, and 252 is enough.
        fixture.clock->advance(1);
        processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(fixture.queue->pending(), 1);
        fixture.queue->runAll();
        fixture.clock->advance(100);
        processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(fixture.queue->pending(), 0);
        fixture.clock->advance(1);
        processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(fixture.queue->pending(), 1);
    }

    // The queue is never run here, so no mask exists. The whole picture is then blurred, so that
    // nothing of the room shows before the first answer. The plain frame is measured too, to prove
    // that there was detail to lose.
    void blurWithoutAMaskBlursEverything()
    {
        Fixture fixture;
        const auto processor = fixture.build(effects(QStringLiteral("blur")));
        const VideoFrame plain = rampFrame(640, 360);
        const VideoFrame out = processor->onFrame(plain);
        QCOMPARE(out.image.size(), QSize(640, 360));
        for (const QRect &region : {QRect(0, 0, 80, 80), QRect(280, 140, 80, 80), QRect(560, 280, 80, 80)}) {
            QVERIFY(detail(plain, region) > 100);
            QVERIFY2(detail(out, region) < 10, qPrintable(QString::number(detail(out, region))));
        }
    }

    void maskKeepsThePersonForHalfASecond()
    {
        Fixture fixture;
        fixture.segmenter->mask = leftPersonMask(0.5);
        const auto processor = fixture.build(effects(QStringLiteral("blur")));
        processor->onFrame(rampFrame(640, 360));
        fixture.queue->runAll();
        // The mask's edge at 0.5 falls on column 320 of 640. Both regions lie well away from it,
        // at 40 to 119 and 520 to 599, so any softening along the edge does not reach them.
        const QRect person(40, 140, 80, 80);
        const QRect behind(520, 140, 80, 80);

        fixture.clock->advance(499);
        VideoFrame out = processor->onFrame(rampFrame(640, 360));
        QVERIFY(detail(out, person) > 100);
        QVERIFY(detail(out, behind) < 10);
        // The person's pixels are the camera's own.
        QCOMPARE(pixel(out, 50, 150), rampFrame(640, 360).image.pixel(50, 150));

        // A later inference was scheduled by that frame; it never answers,
        // and the mask grows stale.
        fixture.clock->advance(1);
        // The mask is now exactly 500 ms old and no longer counts, so the person is blurred along
        // with the rest, as if there had never been a mask.
        out = processor->onFrame(rampFrame(640, 360));
        QVERIFY(detail(out, person) < 10);
        QVERIFY(detail(out, behind) < 10);
    }

    void backgroundFramesFollowTheirDurations_data()
    {
        QTest::addColumn<QVariantList>("durations");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<int>>("shown");
        // The two durations make a cycle of 400 ms: 399 is the last millisecond of the second
        // picture, 400 starts the first again, and 500 is 100 ms into the second round. In the
        // next row 10 and 9000 become 80 and 5000, a cycle of 5080 ms.
        QTest::newRow("100 and 300 ms") << QVariantList{100, 300} << QList<int>{0, 99, 100, 399, 400, 499, 500}
                                        << QList<int>{0, 0, 1, 1, 0, 0, 1};
        // Durations are clamped to 80..5000.
        QTest::newRow("10 and 9000 ms") << QVariantList{10, 9000} << QList<int>{0, 79, 80, 5079, 5080}
                                        << QList<int>{0, 0, 1, 1, 0};
    }

    void backgroundFramesFollowTheirDurations()
    {
        QFETCH(QVariantList, durations);
        QFETCH(QList<int>, times);
        QFETCH(QList<int>, shown);
        Fixture fixture;
        const QRgb colours[] = {qRgb(200, 0, 0), qRgb(0, 0, 200)};
        const auto processor = fixture.build(
            effects(QStringLiteral("background"), false,
                    {solidPicture(32, 24, colours[0]), solidPicture(48, 48, colours[1], "BMP")}, durations));
        QVERIFY(processor);
        int elapsed = 0;
        for (qsizetype i = 0; i < times.size(); ++i) {
            // The times are counted from the start but the clock takes steps, so the time already
            // passed is subtracted: 0, 99 and 100 become steps of 0, 99 and 1.
            fixture.clock->advance(times[i] - elapsed);
            elapsed = times[i];
            // No mask: the background covers the whole picture.
            const VideoFrame out = processor->onFrame(rampFrame(640, 360));
            QCOMPARE(out.image.pixel(10, 10), colours[shown[i]]);
            QCOMPARE(out.image.pixel(630, 350), colours[shown[i]]);
        }
    }

    void framingFollowsTheSmoothedFace()
    {
        Fixture fixture;
        // Faces in the inference picture (384 x 216): centred, then at the
        // right edge.
        fixture.faces->faces = std::vector<cv::Rect>{cv::Rect(172, 88, 40, 40), cv::Rect(0, 0, 10, 10)};
        const auto processor = fixture.build(effects(QStringLiteral("none"), true));
        processor->onFrame(rampFrame(1280, 720));
        fixture.queue->runAll();
        QCOMPARE(fixture.faces->lastSize, cv::Size(384, 216));
        fixture.clock->advance(10);
        VideoFrame out = processor->onFrame(rampFrame(1280, 720));
        QCOMPARE(out.image.size(), QSize(360, 360));
        // The face centre at 0.5 across: the square starts at 320 - 180.
        const auto leftEdge = [](const VideoFrame &frame) { return qBlue(frame.image.pixel(0, 0)); };
        QVERIFY(qAbs(leftEdge(out) - 140 * 255 / 639) <= 2);

        fixture.faces->faces = std::vector<cv::Rect>{cv::Rect(364, 88, 40, 40)};
        fixture.clock->advance(100);
        processor->onFrame(rampFrame(1280, 720));
        fixture.queue->runAll();
        out = processor->onFrame(rampFrame(1280, 720));
        // 0.3 of the new centre (384 / 384 = 1.0) and 0.7 of the old one.
        const double centre = 0.3 * (384.0 / 384.0) + 0.7 * 0.5;
        // The smoothed centre is 0.3 + 0.35 = 0.65, so the square starts near 416 - 180 = 236,
        // with a blue of about 94. Without smoothing it would sit against the right edge at 280,
        // with a blue of 111.
        QVERIFY(qAbs(leftEdge(out) - int(centre * 640 - 180) * 255 / 639) <= 2);

        // Without a face for a second the frame is whole again.
        fixture.faces->faces = std::vector<cv::Rect>{};
        // The queue is not run after this, so the empty answer is never fetched. It is the age of
        // the last face, now 1000 ms, that ends the framing.
        fixture.clock->advance(1000);
        QCOMPARE(processor->onFrame(rampFrame(1280, 720)).image.size(), QSize(640, 360));
    }

    void framingPutsTheFace42PercentDown()
    {
        Fixture fixture;
        // A portrait frame: the square can move down it.
        fixture.faces->faces = std::vector<cv::Rect>{cv::Rect(88, 172, 40, 40)};
        const auto processor = fixture.build(effects(QStringLiteral("none"), true));
        processor->onFrame(rampFrame(360, 640));
        fixture.queue->runAll();
        const VideoFrame out = processor->onFrame(rampFrame(360, 640));
        QCOMPARE(out.image.size(), QSize(360, 360));
        // Face centre 192 / 384 = 0.5 down 640: the square's top at
        // 320 - 0.42 x 360.
        const int top = int(320 - 0.42 * 360);
        QVERIFY(qAbs(qGreen(out.image.pixel(0, 0)) - top * 255 / 639) <= 2);
    }

    void failedInferenceKeepsThePreviousResults()
    {
        Fixture fixture;
        fixture.segmenter->mask = leftPersonMask(0.5);
        const auto processor = fixture.build(effects(QStringLiteral("blur")));
        processor->onFrame(rampFrame(640, 360));
        fixture.queue->runAll();
        fixture.segmenter->mask.reset();
        fixture.clock->advance(101);
        processor->onFrame(rampFrame(640, 360));
        fixture.queue->runAll();
        // The failed pass stored nothing, so the first mask is only 101 ms
        // old and the next pass may run.
        fixture.clock->advance(200);
        // At 301 ms the mask from time 0 is still under its limit of 500 ms, so the person stays
        // sharp. The one pending job shows that a failed pass does not block the next.
        const VideoFrame out = processor->onFrame(rampFrame(640, 360));
        QVERIFY(detail(out, QRect(40, 140, 80, 80)) > 100);
        QCOMPARE(fixture.queue->pending(), 1);
    }

    void protectedFrame_data()
    {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("passesInput");
        QTest::newRow("no effect") << QStringLiteral("none") << true;
        QTest::newRow("blur") << QStringLiteral("blur") << false;
    }

    void protectedFrame()
    {
        QFETCH(QString, effect);
        QFETCH(bool, passesInput);
        Fixture fixture;
        const auto processor = fixture.build(effects(effect));
        // A pixel format the processor does not take.
        VideoFrame input{QImage(64, 48, QImage::Format_RGB888), 90, 77};
        input.image.fill(Qt::white);
        const VideoFrame out = processor->onFrame(input);
        QCOMPARE(out.timestampUs, 77);
        if (passesInput) {
            QCOMPARE(out.image, input.image);
            return;
        }
        // With an effect chosen, a frame that cannot be processed is replaced by a tiny, fully
        // transparent picture, since passing it on would show the background the effect is there
        // to hide. The timestamp is kept.
        QCOMPARE(out.image.size(), QSize(2, 2));
        QCOMPARE(out.rotation, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                QCOMPARE(out.image.pixel(x, y), 0u);
        // The inference it scheduled was given back.
        fixture.clock->advance(101);
        processor->onFrame(rampFrame(64, 48));
        QCOMPARE(fixture.queue->pending(), 1);
    }

    void closeDuringADetection()
    {
        Fixture fixture;
        fixture.segmenter->mask = leftPersonMask(1.0);
        const auto processor = fixture.build(effects(QStringLiteral("blur")));
        processor->onFrame(rampFrame(640, 360));
        QCOMPARE(fixture.queue->pending(), 1);
        processor->close();
        fixture.queue->runAll();
        // Closed: frames pass unchanged and no inference is scheduled.
        const VideoFrame input = rampFrame(640, 360, 99);
        fixture.clock->advance(200);
        const VideoFrame out = processor->onFrame(input);
        // Comparing the pointers shows that the frame shares the input's very buffer and was not
        // copied or redrawn. The 200 ms before it exceed the inference interval, so the empty
        // queue is due to the close alone.
        QCOMPARE(out.image.constBits(), input.image.constBits());
        QCOMPARE(fixture.queue->pending(), 0);
    }

    void detectionAfterTheProcessorWentIsDropped()
    {
        Fixture fixture;
        fixture.segmenter->mask = leftPersonMask(1.0);
        auto processor = fixture.build(effects(QStringLiteral("blur")));
        processor->onFrame(rampFrame(640, 360));
        // This drops the test's only reference while the job is still queued. Had the job kept the
        // processor alive, runAll would have reached the segmenter, so zero calls show that it
        // does not.
        processor.reset();
        fixture.queue->runAll();
        QCOMPARE(fixture.segmenter->calls, 0);
    }

    void rotationIsTurnedUpright()
    {
        Fixture fixture;
        const auto processor = fixture.build(effects(QStringLiteral("none")));
        // The longer side is already 640, so the frame is turned without scaling and a single
        // pixel can be compared exactly.
        VideoFrame input = rampFrame(360, 640);
        input.rotation = 90;
        const VideoFrame out = processor->onFrame(input);
        QCOMPARE(out.image.size(), QSize(640, 360));
        // Turned clockwise: the input's bottom-left corner is now top left.
        QCOMPARE(out.image.pixel(0, 0), input.image.pixel(0, 639));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CameraProcessorTest)
#include "tst_camera_processor.moc"
