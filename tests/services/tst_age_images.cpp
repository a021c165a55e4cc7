/*
 * Checks how pictures are prepared: _resizeAgeImage() and prepareAgeImage() turn a PNG or JPEG
 * into a bounded JPEG, _memoryPng() turns raw RGBA into a PNG, and captureAgeFrame() accepts
 * either kind of plugin reply. The helpers build inputs byte by byte where an image library would
 * not produce them, and take the resulting JPEG apart to inspect its segments. Input buffers are
 * expected to be zeroed on success and on refusal alike, so several tests look at the input again
 * after the call.
 */
#include "core/format_error.h"
#include "core/platform_error.h"
#include "services/age_images.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <QtEndian>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

QByteArray ageEncoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    // Aborting the run keeps a picture that could not be written from passing as an input that was
    // rightly refused.
    if (!writer.write(image))
        qFatal("cannot write the test picture");
    return bytes;
}

// Left half red, right half blue: which side ends on top tells the turn.
QImage ageHalves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// A big-endian EXIF block holding only the orientation, placed right after
// the start-of-image marker.
QByteArray ageWithOrientation(const QByteArray &jpeg, quint16 orientation)
{
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain
    // string constructor would stop. The header's last four bytes say that the directory starts at
    // offset 8, directly behind it.
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                                  // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);                // orientation, SHORT, 1
    // The value is two bytes at the front of a four-byte field, so two bytes of padding follow.
    // Orientation 6 is written as 00 06 00 00.
    tiff += char(orientation >> 8), tiff += char(orientation & 0xFF); // value
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    QByteArray segment("\xFF\xE1", 2);
    // A segment's length counts its own two bytes but not the marker: 2, plus 6 for the Exif
    // header, plus 26 bytes of TIFF data make 34, stored as 00 22.
    const int length = 2 + 6 + int(tiff.size());
    segment += char(length >> 8), segment += char(length & 0xFF);
    segment += QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

struct ageJpegSegment {
    int marker;
    QByteArray payload;
};

// The segments before the first scan.
QList<ageJpegSegment> ageJpegHeaderSegments(const QByteArray &jpeg)
{
    QList<ageJpegSegment> segments;
    // The walk starts behind the two-byte start-of-image marker, and the loop condition keeps the
    // four header bytes within the array.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const int marker = quint8(jpeg[at + 1]);
        const int length = quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]);
        // The length includes its own two bytes, so they are taken off the payload. At offset 2, a
        // length of 16 gives 14 payload bytes and puts the next marker at 2 + 2 + 16 = 20.
        segments.append({marker, jpeg.mid(at + 4, length - 2)});
        // Compressed data without segment lengths follows the scan header, so the walk cannot go
        // on. The scan header itself is still in the list.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

quint32 agePngCrc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The term in brackets is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray agePngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    // The length counts the data alone, whereas the checksum below covers type and data. An empty
    // IEND chunk therefore has length 0 and takes 4 + 4 + 0 + 4 = 12 bytes.
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray typed = QByteArray(type, 4) + data;
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian(agePngCrc(typed), crc.data());
    return chunk + crc;
}

// A PNG whose header claims the size, followed by hardly any pixel data.
QByteArray agePngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 6; // RGBA
    // The checksums are right, so a reader gets past the header and meets the claimed size. At
    // 20000 x 20000 and four bytes per pixel that would be 1.6 GB, while the pixel chunk holds
    // just the two-byte zlib header.
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + agePngChunk("IHDR", header) +
           agePngChunk("IDAT", QByteArray("\x78\x9C", 2)) + agePngChunk("IEND", {});
}

bool ageAllZero(const QByteArray &bytes)
{
    // An empty array counts as zeroed too, so rows with empty input pass this check trivially.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte == 0; });
}

QImage ageDecodedJpeg(const QByteArray &jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // The pixels are read as stored. Applying an orientation tag here would hide a picture that
    // was tagged instead of actually turned.
    reader.setAutoTransform(false);
    return reader.read();
}

// An empty result means that nothing was thrown. Only FormatError is caught, so a different
// exception, such as PlatformError, escapes and fails the test.
QString ageFormatErrorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const FormatError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class AgeImagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void orientationIsAppliedAndMetadataDropped()
    {
        QByteArray input = ageWithOrientation(ageEncoded(ageHalves(4000, 3000), "jpeg"), 6);
        const QByteArray jpeg = _resizeAgeImage(input);

        QVERIFY(ageAllZero(input));
        const QImage image = ageDecodedJpeg(jpeg);
        // The quarter turn makes 4000 x 3000 into 3000 x 4000, and the cap of 1600 on the longer
        // side scales that by 0.4 to 1200 x 1600.
        QCOMPARE(image.size(), QSize(1200, 1600));
        // Turned a quarter clockwise: the left (red) half is now on top.
        QCOMPARE(QColor(image.pixel(600, 100)).red() > 200, true);
        QCOMPARE(QColor(image.pixel(600, 1500)).blue() > 200, true);

        const QList<ageJpegSegment> segments = ageJpegHeaderSegments(jpeg);
        bool baselineFrame = false;
        for (const ageJpegSegment &segment : segments) {
            // These markers are APP1, which carries EXIF, APP2, which carries colour profiles, and
            // the comment segment.
            QVERIFY2(segment.marker != 0xE1 && segment.marker != 0xE2 && segment.marker != 0xFE,
                     qPrintable(u"metadata segment %1"_s.arg(segment.marker, 0, 16)));
            QVERIFY(segment.marker != 0xC2); // never progressive
            if (segment.marker == 0xC0) {
                baselineFrame = true;
                // In a frame header, one byte of precision and two each of height and width come
                // before the component count, hence index 5.
                const int components = quint8(segment.payload[5]);
                QCOMPARE(components, 3);
                // Each component takes three bytes: id, sampling factors, table number. The middle
                // ones lie at 7, 10 and 13, and 0x11 means a factor of one in both directions, so
                // colour is kept at full resolution.
                for (int component = 0; component < components; ++component)
                    QCOMPARE(quint8(segment.payload[6 + component * 3 + 1]), quint8(0x11));
            }
        }
        QVERIFY(baselineFrame);
    }

    void longerSideIsCapped_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("at the limit") << ageEncoded(ageHalves(1600, 1600), "png") << QSize(1600, 1600);
        QTest::newRow("one above") << ageEncoded(ageHalves(1601, 1601), "png") << QSize(1600, 1600);
        // Halving 1001 gives 500.5 and halving 999 gives 499.5; the expected 501 and 500 show that
        // the shorter side is rounded, not cut off.
        QTest::newRow("wide") << ageEncoded(ageHalves(3200, 1001), "jpeg") << QSize(1600, 501);
        QTest::newRow("tall") << ageEncoded(ageHalves(999, 3200), "jpeg") << QSize(500, 1600);
        // JPEG has no alpha channel, so this row shows that transparency is no reason for refusal.
        // It also shows that a picture below the limit is not enlarged.
        QImage transparent(40, 30, QImage::Format_ARGB32);
        transparent.fill(Qt::transparent);
        QTest::newRow("transparent png") << ageEncoded(transparent, "png") << QSize(40, 30);
    }

    void longerSideIsCapped()
    {
        QFETCH(QByteArray, input);
        QFETCH(QSize, expected);
        const QByteArray jpeg = test::await(prepareAgeImage(std::move(input)));
        QCOMPARE(ageJpegHeaderSegments(jpeg).first().marker, 0xE0); // JFIF, not PNG
        QCOMPARE(ageDecodedJpeg(jpeg).size(), expected);
    }

    void byteCap()
    {
        const QByteArray picture = ageEncoded(ageHalves(64, 48), "jpeg");
        // Bytes after the end-of-image marker are ignored by the decoder.
        QByteArray atCap = picture + QByteArray(largestAgeImageBytes - picture.size(), '\0');
        // This has to be built before atCap is moved away below. Being one byte longer, it has a
        // buffer of its own and is untouched by what happens to the first.
        QByteArray aboveCap = atCap + '\0';
        QCOMPARE(ageDecodedJpeg(test::await(prepareAgeImage(std::move(atCap)))).size(), QSize(64, 48));
        QCOMPARE(ageFormatErrorOf([&] { test::await(prepareAgeImage(std::move(aboveCap))); }), u"image"_s);
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("png claiming 20000 x 20000") << agePngHeaderOnly(20000, 20000);
        // 8000 x 5000 is exactly 40 million pixels, so 5001 rows exceed that by a single row of
        // 8000.
        QTest::newRow("png claiming 40 MP and one row") << agePngHeaderOnly(8000, 5001);
        QTest::newRow("gif") << QByteArray::fromHex(
            "4749463839610100010080000000ffffff00000021f90401000000002c00000000010001000002024401003b");
        // The BMP is a complete picture, which makes its format the reason for refusal, not
        // damage.
        QTest::newRow("bmp") << ageEncoded(ageHalves(20, 20), "bmp");
        QTest::newRow("not a picture") << QByteArray("hello, this is text");
        QTest::newRow("empty") << QByteArray();
        // Twenty bytes still begin like a JPEG but end before the pixels, so recognising the
        // format is not enough to be accepted.
        QTest::newRow("cut jpeg") << ageEncoded(ageHalves(64, 64), "jpeg").left(20);
    }

    void refusedInputs()
    {
        QFETCH(QByteArray, input);
        QByteArray bytes = input;
        input = QByteArray();
        QCOMPARE(ageFormatErrorOf([&] { _resizeAgeImage(bytes); }), u"image"_s);
        QVERIFY(ageAllZero(bytes));
    }

    void memoryPngKeepsThePixels()
    {
        // The alpha values include 0x80, 0x40 and 0, and the fully transparent pixel still has
        // full blue. A conversion through premultiplied colour would lose such values.
        const QByteArray pixels("\xFF\x00\x00\xFF"
                                "\x00\xFF\x00\x80"
                                "\x00\x00\xFF\x00"
                                "\x10\x20\x30\x40"
                                "\x01\x02\x03\x04"
                                "\x05\x06\x07\x08",
                                24);
        // The frame gets a deep copy, because _memoryPng() zeroes its buffer and a shared one
        // would take the expected pixels with it.
        AgeRawFrame frame{QByteArray(pixels.constData(), pixels.size()), 3, 2};
        const QByteArray png = _memoryPng(frame);

        QVERIFY(ageAllZero(frame.rgba));
        QImage image = QImage::fromData(png, "png").convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(3, 2));
        // A row is 3 pixels of 4 bytes, so the second one starts at byte 12 of the expected data.
        for (int y = 0; y < 2; ++y)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), 12), pixels.mid(y * 12, 12));
    }

    void memoryPngRefusesBadFrames_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bytes");
        // 3 x 2 pixels need 24 bytes, so 23 are one too few.
        QTest::newRow("one byte short") << 3 << 2 << 23;
        QTest::newRow("empty buffer") << 3 << 2 << 0;
        QTest::newRow("no width") << 0 << 2 << 24;
        // The product 3 x -2 x 4 is -24, which a mere test for enough bytes would let through; the
        // sign has to be checked by itself.
        QTest::newRow("negative height") << 3 << -2 << 24;
        QTest::newRow("above 40 MP") << 40'000 << 1'001 << 64;
    }

    void memoryPngRefusesBadFrames()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bytes);
        // The filler is not zero, so the later check can tell a wiped buffer from an untouched
        // one.
        AgeRawFrame frame{QByteArray(bytes, '\x7F'), width, height};
        QCOMPARE(ageFormatErrorOf([&] { _memoryPng(frame); }), u"capture_unavailable"_s);
        QVERIFY(ageAllZero(frame.rgba));
    }

    void captureFrameReplies()
    {
        QVariant seenArguments;
        const QByteArray encodedFrame = ageEncoded(ageHalves(8, 8), "png");
        QVariant reply = encodedFrame;
        // The closure reads reply by reference, so assigning a new value between the calls changes
        // what the plugin answers next. Any other method throws a PlatformError, which the helper
        // does not catch.
        AgeMediaCall plugin = [&](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            if (method != u"captureFrameMemory")
                throw PlatformError(u"unexpected"_s, method);
            seenArguments = arguments;
            QVariant answer = reply;
            co_return answer;
        };

        // A reply that is already encoded comes back byte for byte.
        QCOMPARE(test::await(captureAgeFrame(plugin, u"track-1"_s)), encodedFrame);
        QCOMPARE(seenArguments.toMap().value(u"trackId"_s).toString(), u"track-1"_s);

        QVariantMap raw;
        // Raw pixels arrive as a map with their size, 2 x 2 x 4 = 16 bytes here, and must come
        // back as a PNG.
        raw.insert(u"rgba"_s, QByteArray(2 * 2 * 4, '\x40'));
        raw.insert(u"width"_s, 2);
        raw.insert(u"height"_s, 2);
        reply = raw;
        raw.clear();
        QCOMPARE(QImage::fromData(test::await(captureAgeFrame(plugin, u"track-1"_s)), "png").size(), QSize(2, 2));

        reply = u"a frame"_s;
        QCOMPARE(ageFormatErrorOf([&] { test::await(captureAgeFrame(plugin, u"track-1"_s)); }),
                 u"capture_unavailable"_s);
    }

    void captureFramePassesChannelErrors()
    {
        AgeMediaCall plugin = [](QString, QVariant) -> QCoro::Task<QVariant> {
            throw PlatformError(u"capture_unavailable"_s, u"no frame"_s);
            // This line is never reached, but co_return makes the lambda a coroutine. The
            // exception then travels through the task, as with a real plugin call, instead of
            // leaving the call itself.
            co_return QVariant();
        };
        try {
            test::await(captureAgeFrame(plugin, u"track-1"_s));
            QFAIL("the capture succeeded");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, u"capture_unavailable"_s);
        }
    }
};

PLIMOR_TEST_MAIN(AgeImagesTest)
#include "tst_age_images.moc"
