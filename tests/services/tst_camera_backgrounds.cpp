// Pictures made into camera backgrounds: the bounds on what is read, the
// sizes the frames come out at, animation timing, the plan, a phone photo's
// orientation and the built-in backgrounds.

#include "core/argument_error.h"
#include "services/camera_effects.h"
#include "services/voice/voice_engine.h"
#include "support/animated_gif.h"
#include "support/failure.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The buffer writes straight into the byte array, so the result is complete once the writer is
// done.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A single colour compresses well, which keeps even a 4000x3000 source far below the 8 MiB limit.
// The one-bit format lets the 8192 wide pictures take about 3 MiB in memory.
QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

// A JPEG as a phone stores a portrait photo: the sensor's landscape pixels
// with an EXIF note to turn them a quarter clockwise (orientation 6).
QByteArray turnedJpeg(int width, int height)
{
    QByteArray jpeg = encoded(filled(width, height), "jpeg");
    // The TIFF header: little-endian order, the number 42 and the offset 8, where the directory
    // follows directly. The length is given because the zero bytes would otherwise end the string
    // early.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff.append("\x01\x00", 2);                         // one entry
    tiff.append("\x12\x01\x03\x00\x01\x00\x00\x00", 8); // orientation, SHORT, 1
    tiff.append("\x06\x00\x00\x00", 4);                 // 6
    tiff.append("\x00\x00\x00\x00", 4);                 // no next directory
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    QByteArray segment("\xff\xe1", 2);
    // A JPEG segment's length counts its own two bytes but not the marker. Here 6 bytes of Exif
    // header and 26 of TIFF make 32, so 34 is written, high byte first.
    const int length = int(app1.size()) + 2;
    segment.append(char(length >> 8));
    segment.append(char(length & 0xff));
    segment.append(app1);
    // Position 2 is right behind the two-byte start marker, ahead of the segments the encoder
    // wrote.
    jpeg.insert(2, segment);
    return jpeg;
}

// Data that cannot be read as PNG gives an empty size of 0x0, so a frame in another format shows
// up in the comparison.
QSize frameSize(const QByteArray &png)
{
    return QImage::fromData(png, "png").size();
}

// The text of the refusal, "state: …" or "argument: …", or the frames'
// size and count as "640x480 x1".
QString outcome(QCoro::Task<CameraEffectOptions> task)
{
    // Turns both results and refusals into text, so one table can list them side by side.
    // Exceptions of other types are not caught and fail the test.
    try {
        const CameraEffectOptions options = await(std::move(task));
        if (options.backgroundFrames.isEmpty())
            return u"no frames"_s;
        const QSize size = frameSize(options.backgroundFrames.first());
        // Checking all frames against the first lets one size stand for the whole animation.
        for (const QByteArray &frame : options.backgroundFrames)
            if (frameSize(frame) != size)
                return u"frames of different sizes"_s;
        return u"%1x%2 x%3"_s.arg(size.width()).arg(size.height()).arg(options.backgroundFrames.size());
    } catch (const VoiceStateError &error) {
        return u"state: "_s + error.text();
    } catch (const ArgumentError &error) {
        return u"argument: "_s + error.message;
    }
}

} // namespace

class CameraBackgroundsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("planAllowed");
        QTest::addColumn<QString>("expected");

        const QByteArray animated25 = animatedGif(16, 16, 25, 10);
        QTest::newRow("a large photo is scaled to 640")
            << encoded(filled(4000, 3000), "jpeg") << true << true << u"640x480 x1"_s;
        QTest::newRow("640 by 480 stays") << encoded(filled(640, 480), "png") << true << true << u"640x480 x1"_s;
        QTest::newRow("a small animation is never enlarged")
            << animatedGif(320, 240, 10, 10) << true << true << u"320x240 x10"_s;
        // All frames share one budget, so they shrink together. 24 frames of 418x418 hold
        // 4,193,376 pixels, just under 4,194,304 (2 to the power of 22); at 419x419 they would
        // hold 4,213,464.
        QTest::newRow("24 frames of 640 fit the bitmap budget")
            << animatedGif(640, 640, 24, 10) << true << true << u"418x418 x24"_s;
        // Ends at the same 418x418 as the 640 source: with this many frames the budget sets the
        // size, not the source.
        QTest::newRow("24 frames of 500 too") << animatedGif(500, 500, 24, 10) << true << true << u"418x418 x24"_s;
        // Scaled by 640 / 8192, the height of 3072 becomes 240. The next row adds a single line of
        // pixels and is refused, which pins the limit exactly.
        QTest::newRow("the widest and tallest still")
            << encoded(filled(8192, 3072, QImage::Format_Mono), "png") << true << true << u"640x240 x1"_s;
        QTest::newRow("one row more") << encoded(filled(8192, 3073, QImage::Format_Mono), "png") << true << true
                                      << u"argument: Background pixel dimensions are too large"_s;
        QTest::newRow("a WebP still") << encoded(filled(1280, 720), "webp") << true << true << u"640x360 x1"_s;
        // The upright photo is tall: sizes are taken after the turn.
        QTest::newRow("a phone photo on its side") << turnedJpeg(1280, 640) << true << true << u"320x640 x1"_s;
        // The width limit refuses animations, while a single frame of the same 641x100 is scaled
        // down in the row after this.
        QTest::newRow("an animation wider than 640") << animatedGif(641, 100, 2, 10) << true << true
                                                     << u"argument: Animated background must be at most 640 pixels"_s;
        // Decoded at 640 by 100 (rounded), then cut to the whole pixels of
        // the scale (100 x 640 / 641 = 99.8).
        QTest::newRow("a still wider than 640 is scaled")
            << animatedGif(641, 100, 1, 10) << true << true << u"640x99 x1"_s;
        QTest::newRow("25 frames") << animated25 << true << true
                                   << u"argument: Background must contain at most 24 frames"_s;
        // Too many frames and no plan at once: the plan is the refusal that must be reported. For
        // a built-in picture it depends on the animation, for a picked one, as in the next row, on
        // the picture being custom.
        QTest::newRow("25 frames, built in, without the plan")
            << animated25 << false << false << u"state: Orvane is required for animated backgrounds"_s;
        QTest::newRow("25 frames, picked, without the plan")
            << animated25 << true << false << u"state: Orvane is required for custom backgrounds"_s;
        // The plan is checked before anything is read.
        QTest::newRow("nothing, picked, without the plan")
            << QByteArray() << true << false << u"state: Orvane is required for custom backgrounds"_s;
        // Empty input is refused with the same words as input that is too large.
        QTest::newRow("nothing") << QByteArray() << true << true << u"argument: Background must be at most 8 MiB"_s;
        QTest::newRow("one byte over 8 MiB")
            << QByteArray(8 * 1024 * 1024 + 1, 'x') << true << true << u"argument: Background must be at most 8 MiB"_s;
        // Zero bytes after the end of a PNG do not disturb reading it. They bring the data to
        // exactly 8,388,608 bytes, which must still be accepted, while the row above has one byte
        // more.
        QByteArray padded = encoded(filled(64, 32), "png");
        padded.append(QByteArray(8 * 1024 * 1024 - padded.size(), '\0'));
        QTest::newRow("exactly 8 MiB") << padded << true << true << u"64x32 x1"_s;
    }
    void pictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, custom);
        QFETCH(bool, planAllowed);
        QFETCH(QString, expected);
        QCOMPARE(outcome(CameraEffects::decodeBackground(bytes, false, planAllowed, std::nullopt, custom)), expected);
    }

    void whatTheDecoderCannotReadFailsWithItsOwnWords()
    {
        const auto failure =
            failureOf<ArgumentError>(CameraEffects::decodeBackground(QByteArray("not a picture at all"), false, true));
        QVERIFY(failure);
        // The error names the argument at fault, and its text must not be empty.
        QCOMPARE(failure->name, u"bytes"_s);
        QVERIFY(!failure->message.isEmpty());
    }

    // GIF delays count hundredths of a second. 2 is 20 ms and is raised to 80, 25 stays at 250 ms,
    // and 1000 is 10 s and is lowered to 5000.
    void frameTimesAreClamped_data()
    {
        QTest::addColumn<int>("delayCs");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("20 ms") << 2 << 80;
        QTest::newRow("250 ms") << 25 << 250;
        QTest::newRow("10 s") << 1000 << 5000;
    }
    void frameTimesAreClamped()
    {
        QFETCH(int, delayCs);
        QFETCH(int, durationMs);
        const CameraEffectOptions options =
            await(CameraEffects::decodeBackground(animatedGif(8, 8, 3, delayCs), true, true, std::nullopt, true));
        // Three frames went in, so three durations must come out, one for each frame.
        QCOMPARE(options.durationsMs, QList<int>({durationMs, durationMs, durationMs}));
        QCOMPARE(options.effect, CameraEffect::Background);
        QVERIFY(options.custom);
        QVERIFY(options.autoFrame);
        QVERIFY(!options.strongBlur);
        QVERIFY(!options.backgroundId);
        options.validate(true);
    }

    void aPickedPhotoIsOneStillFrame()
    {
        const CameraEffectOptions options =
            await(CameraEffects::decodeBackground(encoded(filled(4000, 3000), "jpeg"), false, true));
        // A still has no timing of its own and gets a single duration, equal to the lowest one an
        // animation can have.
        QCOMPARE(options.durationsMs, QList<int>({80}));
        // The picture itself, within what JPEG keeps of its colour.
        const QColor middle = QImage::fromData(options.backgroundFrames.first()).pixelColor(320, 240);
        const QColor cyan(Qt::darkCyan);
        // The differences of the three channels are added up, so 12 is the allowance for all of
        // them together.
        QVERIFY(qAbs(middle.red() - cyan.red()) + qAbs(middle.green() - cyan.green()) +
                    qAbs(middle.blue() - cyan.blue()) <=
                12);
    }

    void houseBackgrounds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("aurora") << u"aurora"_s;
        QTest::newRow("cozy") << u"cozy"_s;
        QTest::newRow("rally") << u"rally"_s;
    }
    void houseBackgrounds()
    {
        QFETCH(QString, id);
        // No plan is needed for a built-in still.
        const CameraEffectOptions options = await(CameraEffects::houseBackground(id, true));
        // A built-in picture keeps its id and is not marked custom, the opposite of a picked one.
        QCOMPARE(options.backgroundId, std::optional<QString>(id));
        QVERIFY(!options.custom);
        QVERIFY(options.autoFrame);
        QCOMPARE(options.backgroundFrames.size(), 1);
        QCOMPARE(frameSize(options.backgroundFrames.first()), QSize(640, 360));
        options.validate(false);
    }

    void anUnknownHouseBackgroundNamesTheId()
    {
        // An id outside the built-in set must fail with an error that repeats it, not fall back to
        // another picture.
        const auto failure = failureOf<ArgumentError>(CameraEffects::houseBackground(u"meadow"_s, false));
        QVERIFY(failure);
        QCOMPARE(failure->name, u"id"_s);
        QVERIFY(failure->message.contains(u"meadow"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CameraBackgroundsTest)
#include "tst_camera_backgrounds.moc"
