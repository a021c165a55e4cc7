/*
 * Tests the cleaning of a picture before upload: cleanForUpload takes bytes, a file name and a
 * purpose, and gives back bytes with a name, or nothing when it refuses. The rows expect one of
 * four outcomes: re-encoded, rebuilt from the picture's own parts, passed through untouched, or
 * refused. Fixtures are made in memory with Qt and exiv2, and some are then patched byte by byte.
 * Results are read back by helpers that decode the pixels, list EXIF keys, or walk JPEG segments
 * and PNG chunks.
 */
#include "services/media_compression.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <QtEndian>

#include <QCoro/QCoroTask>

#include <exiv2/exiv2.hpp>

#include <functional>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

using ImageMaker = std::function<QByteArray()>;

// A failed write ends the whole run through qFatal, so no test goes on with partial bytes. The
// default quality of 100 keeps JPEG fixtures large, which leaves the cleaned result room to be
// smaller.
QByteArray encoded(const QImage &image, const char *format, int quality = 100)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot write the test picture: %s", qPrintable(writer.errorString()));
    return bytes;
}

// A photograph stand-in: smooth shades with some grain, which JPEG at a
// high quality keeps and so makes a large input.
QImage photo(int width, int height, QImage::Format format = QImage::Format_RGB32, int alpha = 255)
{
    QImage image(width, height, format);
    // The generator starts from a fixed number, so a picture of a given size has the same pixels
    // in every run.
    quint32 grain = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int noise = int((grain >> 16) & 15);
            // The divisor is at least 1, so a picture one pixel wide or high does not divide by
            // zero. The remainder keeps each channel within 0 to 255: at the right edge 255 plus a
            // noise of 3 is 258, which wraps to 2. Alpha has an effect only in a format that
            // stores it.
            image.setPixelColor(x, y,
                                QColor((x * 255 / std::max(width - 1, 1) + noise) % 256,
                                       (y * 255 / std::max(height - 1, 1) + noise) % 256, (x + y + noise) % 256,
                                       alpha));
        }
    }
    return image;
}

// Even colour compresses very well, which keeps the 8000 by 5000 fixture small in bytes.
QImage flat(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Black and white dots: a two-colour PNG keeps them in a few bits each,
// JPEG cannot.
QImage dots()
{
    // At one bit a pixel the picture is 128 * 128 / 8 = 2048 bytes before compression. In this
    // format setPixel takes an index into the two-entry colour table, hence the 0 or 1 below.
    QImage image(128, 128, QImage::Format_Mono);
    quint32 seed = 99;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, (seed >> 16) & 1);
        }
    }
    return image;
}

// The picture with EXIF written into it by exiv2: an orientation when
// given, and always a place.
QByteArray withExif(const QByteArray &bytes, int orientation = 0)
{
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    // writeMetadata stores what the image object holds, so the existing metadata is read first and
    // only added to.
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    // EXIF orientations run from 1 to 8, so 0 is free to mean that no tag is written.
    if (orientation)
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    // Three fractions for degrees, minutes and seconds: 38, 42 and 1234/100 = 12.34.
    latitude.read("38/1 42/1 1234/100");
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    exif["Exif.Image.Model"] = "Test camera";
    image->setComment("where I live");
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.open();
    // The position goes back to the start so that the read covers the whole file as rewritten.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(io.size());
    io.close();
    // This constructor copies the bytes, so the result outlives the exiv2 buffer.
    return QByteArray(reinterpret_cast<const char *>(data.pData_), data.size_);
}

// Lists the EXIF keys in file bytes. Bytes exiv2 cannot parse give an empty list instead of an
// exception, so an empty list alone does not prove a readable picture; rebuiltFromWhatDrawsIt
// checks the format beside it.
QStringList exifKeys(const QByteArray &bytes)
{
    QStringList keys;
    try {
        auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        image->readMetadata();
        for (const Exiv2::Exifdatum &datum : image->exifData())
            keys << QString::fromStdString(datum.key());
        // The JPEG comment is not EXIF, so it is added under a key of its own and one comparison
        // of the list covers both.
        if (!image->comment().empty())
            keys << u"comment"_s;
    } catch (const Exiv2::AnyError &) {}
    return keys;
}

// Decodes as a viewer would, with any EXIF orientation applied. Pixels already turned upright but
// still tagged would thus come out turned twice and fail the orientation test. Undecodable bytes
// give a null image.
QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

// The format is found from the content, since no file name is passed in; unrecognised bytes give
// an empty array.
QByteArray formatOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer);
}

// What the tests need of a JPEG's header. Sampling stays empty when neither a baseline nor a
// progressive frame header comes before the scan.
struct JpegLayout {
    QList<int> markers;
    QList<int> sampling; // (h << 4) | v of each component of the frame
};

// The markers up to the start of the scan, and the frame's sampling.
JpegLayout jpegLayout(const QByteArray &bytes)
{
    JpegLayout layout;
    // Goes through unsigned char because plain char may be signed, and 0xFF would then read as -1
    // and never match.
    const auto at = [&](qsizetype i) { return int(static_cast<unsigned char>(bytes.at(i))); };
    // Skips the two-byte start-of-image marker, which has no length field.
    qsizetype i = 2;
    while (i + 4 <= bytes.size() && at(i) == 0xFF) {
        const int marker = at(i + 1);
        layout.markers << marker;
        // The length is big-endian and counts its own two bytes but not the marker, so the next
        // segment is at i + 2 + length: a segment at 2 with length 16 is followed by one at 20.
        const int length = at(i + 2) << 8 | at(i + 3);
        // 0xC0 opens a baseline frame and 0xC2 a progressive one. The component count is at offset
        // 9, then three bytes follow for each component, with the sampling in the middle one:
        // offsets 11, 14 and 17 for three components.
        if (marker == 0xC0 || marker == 0xC2) {
            const int components = at(i + 9);
            for (int c = 0; c < components; ++c)
                layout.sampling << at(i + 10 + c * 3 + 1);
        }
        // Compressed data follows the scan header and is not laid out in segments, so the walk
        // ends here, with the scan marker already listed.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return layout;
}

// Lists the chunk types of a PNG in file order, without checking the signature or checksums.
QStringList pngChunks(const QByteArray &bytes)
{
    QStringList chunks;
    // The PNG signature takes the first 8 bytes.
    qsizetype i = 8;
    while (i + 8 <= bytes.size()) {
        const quint32 length = quint32(static_cast<unsigned char>(bytes.at(i))) << 24 |
                               quint32(static_cast<unsigned char>(bytes.at(i + 1))) << 16 |
                               quint32(static_cast<unsigned char>(bytes.at(i + 2))) << 8 |
                               quint32(static_cast<unsigned char>(bytes.at(i + 3)));
        chunks << QString::fromLatin1(bytes.mid(i + 4, 4));
        // Besides its data a chunk has 4 bytes each of length, type and checksum. A header chunk
        // with 13 data bytes at 8 is followed by the next chunk at 33. The length is widened
        // before the addition so that it cannot wrap at 32 bits.
        i += 12 + qsizetype(length);
    }
    return chunks;
}

// Two icons in one file: a container whose header reports two frames.
QByteArray twoIcons()
{
    // An ICO file is a 6-byte header, one 16-byte entry for each picture, then the picture data.
    // Each fixture is encoded as a file of its own, then taken apart and joined.
    const QByteArray first = encoded(photo(32, 32), "ico");
    const QByteArray second = encoded(photo(48, 48), "ico");
    const auto offsetOf = [](const QByteArray &ico) {
        // The data offset is the last 4 bytes of an entry, at byte 12; the first entry starts
        // after the 6-byte header.
        return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(ico.constData() + 6 + 12));
    };
    QByteArray entries = first.mid(6, 16) + second.mid(6, 16);
    // Two entries push the data back to byte 6 + 32 = 38, so both offsets must be rewritten. The
    // sizes held in the entries stay true as they are.
    const quint32 firstData = 6 + 32;
    const QByteArray firstImage = first.mid(offsetOf(first));
    const quint32 secondData = firstData + quint32(firstImage.size());
    qToLittleEndian(firstData, reinterpret_cast<uchar *>(entries.data() + 12));
    qToLittleEndian(secondData, reinterpret_cast<uchar *>(entries.data() + 16 + 12));
    QByteArray header = first.left(6);
    // Bytes 4 and 5 of the header count the pictures; the fields before them are kept from the
    // first file.
    qToLittleEndian(quint16(2), reinterpret_cast<uchar *>(header.data() + 4));
    return header + entries + firstImage + second.mid(offsetOf(second));
}

QByteArray animatedWebpHeader()
{
    QByteArray bytes = "RIFF" + QByteArray(4, '\0') + "WEBPVP8X" + QByteArray(4, '\0');
    // The flags byte of the extended WebP header, with the animation bit set. The filler after it
    // holds no frame to decode.
    bytes += char(0x02);
    bytes += QByteArray(40, '\x11');
    return bytes;
}

// A JPEG whose frame header claims another size; the scan stays that of
// the real picture.
QByteArray claimingSize(QByteArray jpeg, int width, int height)
{
    // Expects a baseline JPEG in which the first FF C0 pair is the frame header. After marker,
    // length and precision, the height is at offset 5 and the width at 7, both big-endian: 4001 is
    // stored as 0F A1 and 10000 as 27 10.
    const qsizetype frame = jpeg.indexOf("\xFF\xC0");
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

} // namespace

// Qt Test runs each slot once for every row of the slot with the same name and a _data ending. A
// failed QVERIFY returns from the slot at once, which is why the optionals may be dereferenced
// after it.
class MediaCompressionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot once before the others, so the setting holds for every picture
    // below.
    void initTestCase() { allowUploadSizedPictures(); }

    void reencodes_data()
    {
        // Rows carry functions because all rows are added before the first one runs; storing bytes
        // would keep all the pictures in memory together.
        QTest::addColumn<ImageMaker>("input");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<QByteArray>("expectedFormat");

        // The longer side comes down to 2048, a factor of 0.512, so 3000 rows become 1536.
        QTest::newRow("large attachment")
            << ImageMaker([] { return encoded(photo(4000, 3000), "jpg"); }) << u"photo.JPG"_s << u"attachment"_s
            << u"photo.jpg"_s << QSize(2048, 1536) << QByteArray("jpeg");
        QTest::newRow("jpeg becomes jpg")
            << ImageMaker([] { return encoded(photo(300, 200), "jpg"); }) << u"shot.jpeg"_s << u"attachment"_s
            << u"shot.jpg"_s << QSize(300, 200) << QByteArray("jpeg");
        // JPEG has no transparency, so the format has to stay. 2000 * 2048 / 3000 is 1365.33,
        // giving 1365 rows.
        QTest::newRow("transparent stays png")
            << ImageMaker([] { return encoded(photo(3000, 2000, QImage::Format_ARGB32, 128), "png"); }) << u"a.b.png"_s
            << u"attachment"_s << u"a.b.png"_s << QSize(2048, 1365) << QByteArray("png");
        // The PNG is made from a format with alpha, but every pixel has alpha 255, so the channel
        // by itself does not keep it a PNG.
        QTest::newRow("opaque screenshot becomes jpeg")
            << ImageMaker([] { return encoded(photo(800, 600, QImage::Format_ARGB32), "png"); }) << u"screen.png"_s
            << u"attachment"_s << u"screen.jpg"_s << QSize(800, 600) << QByteArray("jpeg");
        QTest::newRow("decoded by content, not name")
            << ImageMaker([] { return encoded(photo(400, 300), "jpg"); }) << u"mislabelled.webp"_s << u"attachment"_s
            << u"mislabelled.jpg"_s << QSize(400, 300) << QByteArray("jpeg");
        // The EXIF gives the cleaning something to drop: reencodes() demands a strictly smaller
        // result, which a bare one-pixel JPEG could hardly give.
        QTest::newRow("one pixel") << ImageMaker([] { return withExif(encoded(photo(1, 1), "jpg")); }) << u"dot.jpg"_s
                                   << u"attachment"_s << u"dot.jpg"_s << QSize(1, 1) << QByteArray("jpeg");
        // Scaling by 2048 / 10000 would leave 0.2 of a row, which must not round down to an empty
        // picture.
        QTest::newRow("thin strip keeps a row")
            << ImageMaker([] { return encoded(photo(10000, 1), "png"); }) << u"strip.png"_s << u"attachment"_s
            << u"strip.jpg"_s << QSize(2048, 1) << QByteArray("jpeg");
        // An emoji is held to 128 on its longer side, so 1024 by 512 shrinks by 8.
        QTest::newRow("emoji") << ImageMaker([] { return encoded(photo(1024, 512), "jpg"); }) << u"smile.jpg"_s
                               << u"emoji"_s << u"smile.jpg"_s << QSize(128, 64) << QByteArray("jpeg");
        QTest::newRow("small avatar only re-encoded")
            << ImageMaker([] { return encoded(photo(300, 200), "jpg"); }) << u"me.jpg"_s << u"avatar"_s << u"me.jpg"_s
            << QSize(300, 200) << QByteArray("jpeg");
        // 8000 * 5000 is 40,000,000 pixels, still re-encoded; the rows with 10000 by 4001 are just
        // past it. The factor 2048 / 8000 turns 5000 rows into 1280.
        QTest::newRow("exactly the pixel limit")
            << ImageMaker([] { return encoded(flat(8000, 5000, Qt::darkCyan), "jpg"); }) << u"wide.jpg"_s
            << u"attachment"_s << u"wide.jpg"_s << QSize(2048, 1280) << QByteArray("jpeg");
        // Without a dot the whole name is the stem, so the new extension is appended and nothing
        // is cut off.
        QTest::newRow("no extension of its own")
            << ImageMaker([] { return encoded(photo(300, 200), "jpg"); }) << u"png"_s << u"avatar"_s << u"png.jpg"_s
            << QSize(300, 200) << QByteArray("jpeg");
        QTest::newRow("under another picture's name")
            << ImageMaker([] { return encoded(photo(300, 200), "jpg"); }) << u"photo.bmp"_s << u"attachment"_s
            << u"photo.jpg"_s << QSize(300, 200) << QByteArray("jpeg");
        // The size tells which icon was taken: 32 for the first, 48 for the second.
        QTest::newRow("first of two icons") << ImageMaker(twoIcons) << u"icons.png"_s << u"attachment"_s
                                            << u"icons.jpg"_s << QSize(32, 32) << QByteArray("jpeg");
    }

    void reencodes()
    {
        QFETCH(ImageMaker, input);
        QFETCH(QString, name);
        QFETCH(QString, purpose);
        QFETCH(QString, expectedName);
        QFETCH(QSize, expectedSize);
        QFETCH(QByteArray, expectedFormat);

        const QByteArray bytes = input();
        const std::optional<CompressedMedia> cleaned = cleanForUpload(bytes, name, purpose);
        QVERIFY(cleaned);
        const CompressedMedia &result = *cleaned;
        QCOMPARE(result.filename, expectedName);
        QVERIFY2(result.bytes.size() < bytes.size(),
                 qPrintable(u"%1 of %2"_s.arg(result.bytes.size()).arg(bytes.size())));
        // Checked from the bytes, because a right file name says nothing about what was written
        // under it.
        QCOMPARE(formatOf(result.bytes), expectedFormat);
        QCOMPARE(decoded(result.bytes).size(), expectedSize);
    }

    // What is no picture by its first bytes leaves as it came, whatever
    // its name.
    void noPictureLeavesAsItCame_data()
    {
        QTest::addColumn<ImageMaker>("input");
        QTest::addColumn<QString>("name");

        // A fixed pattern that starts with 0, 138, 25 and so does not open like a picture.
        QTest::newRow("random bytes") << ImageMaker([] {
            QByteArray bytes(4096, '\0');
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919) % 251);
            return bytes;
        }) << u"noise.png"_s;
        QTest::newRow("text under a picture's name")
            << ImageMaker([] { return QByteArray("GPS: 38 N\n"); }) << u"where.jpg"_s;
        QTest::newRow("empty") << ImageMaker([] { return QByteArray(); }) << u"empty.jpg"_s;
    }

    // The optional must hold a value here: an empty one means refusal, and even empty input is
    // passed on, not refused.
    void noPictureLeavesAsItCame()
    {
        QFETCH(ImageMaker, input);
        QFETCH(QString, name);

        const QByteArray bytes = input();
        const std::optional<CompressedMedia> result = cleanForUpload(bytes, name, u"attachment"_s);
        QVERIFY(result);
        QCOMPARE(result->filename, name);
        QCOMPARE(result->bytes, bytes);
    }

    // A picture too large to re-encode, or whose pixels need nothing
    // converted, leaves as the segments or chunks that draw it: its own
    // pixels under its own name.
    void rebuiltFromWhatDrawsIt_data()
    {
        QTest::addColumn<ImageMaker>("input");
        QTest::addColumn<QString>("name");

        QTest::newRow("jpeg would not be smaller")
            << ImageMaker([] { return encoded(dots(), "png"); }) << u"pixel-art.png"_s;
        // The claimed 10000 * 4001 is 40,010,000 pixels, while the scan is that of a 64 by 64
        // picture, so the fixture stays small.
        QTest::newRow("header beyond the pixel limit")
            << ImageMaker([] { return claimingSize(withExif(encoded(photo(64, 64), "jpg")), 10000, 4001); })
            << u"huge.jpg"_s;
    }

    void rebuiltFromWhatDrawsIt()
    {
        QFETCH(ImageMaker, input);
        QFETCH(QString, name);

        const QByteArray bytes = input();
        const std::optional<CompressedMedia> result = cleanForUpload(bytes, name, u"attachment"_s);
        QVERIFY(result);
        QCOMPARE(result->filename, name);
        // Equal size is allowed, since a picture with no metadata to lose need not shrink.
        QVERIFY(result->bytes.size() <= bytes.size());
        QVERIFY(exifKeys(result->bytes).isEmpty());
        QCOMPARE(formatOf(result->bytes), formatOf(bytes));
        if (bytes.startsWith("\x89PNG"))
            QCOMPARE(decoded(result->bytes), decoded(bytes));
    }

    // Nothing of a picture leaves that could not be cleaned: no original
    // goes in its place.
    void uncleanablePictureIsRefused_data()
    {
        QTest::addColumn<ImageMaker>("input");
        QTest::addColumn<QString>("name");

        QTest::newRow("gif without frames")
            << ImageMaker([] { return QByteArray("GIF89a") + QByteArray(64, '\0'); }) << u"a.gif"_s;
        // The first six bytes say GIF, but the data after them is a PNG, so the signature leads to
        // nothing that can be drawn.
        QTest::newRow("gif header over a png")
            << ImageMaker([] { return QByteArray("GIF87a") + encoded(photo(300, 200), "png"); }) << u"a.png"_s;
        QTest::newRow("animated webp header only") << ImageMaker(animatedWebpHeader) << u"moving.webp"_s;
        // The cut leaves the headers and the EXIF in place and takes the end of the scan.
        QTest::newRow("truncated jpeg") << ImageMaker([] {
            const QByteArray whole = withExif(encoded(photo(300, 200), "jpg"), 6);
            return whole.left(whole.size() * 3 / 4);
        }) << u"cut.jpg"_s;
        // The length 24 is given because the text contains zero bytes, at which a plain conversion
        // would stop. The literal is split after \x18 because the f of ftyp is a hex digit and
        // would be read into the escape.
        QTest::newRow("heic no decoder reads") << ImageMaker([] {
            return QByteArray("\0\0\0\x18"
                              "ftypheic\0\0\0\0mif1heic",
                              24) +
                   "GPS";
        }) << u"IMG_0001.HEIC"_s;
        // Its profile cannot go with it, and its pixels are too many to
        // convert.
        QTest::newRow("profile beyond the pixel limit") << ImageMaker([] {
            QImage input = photo(64, 64);
            // Giving the image a colour space makes Qt embed the matching profile in the JPEG.
            input.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
            return claimingSize(withExif(encoded(input, "jpg")), 10000, 4001);
        }) << u"wide.jpg"_s;
    }

    // Both purposes must refuse: a null purpose is no way round the cleaning.
    void uncleanablePictureIsRefused()
    {
        QFETCH(ImageMaker, input);
        QFETCH(QString, name);

        QVERIFY(!cleanForUpload(input(), name, u"attachment"_s));
        QVERIFY(!cleanForUpload(input(), name, QString()));
    }

    void placeNeverLeaves_data()
    {
        QTest::addColumn<ImageMaker>("input");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reencoded");

        // Orientation 6 is included so that the two rows show what becomes of it on each path.
        QTest::newRow("re-encoded") << ImageMaker([] { return withExif(encoded(photo(300, 200), "jpg"), 6); })
                                    << u"here.jpeg"_s << true;
        QTest::newRow("beyond the pixel limit")
            << ImageMaker([] { return claimingSize(withExif(encoded(photo(64, 64), "jpg"), 6), 10000, 4001); })
            << u"here.jpg"_s << false;
    }

    // Rebuilt pictures lose their place, camera and comment too, but keep
    // their orientation, alone, so that they still show upright; re-encoded
    // ones carry no EXIF at all (their pixels are upright already).
    void placeNeverLeaves()
    {
        QFETCH(ImageMaker, input);
        QFETCH(QString, name);
        QFETCH(bool, reencoded);

        const QByteArray bytes = input();
        // Proves that the fixture has a place to lose; otherwise the check on the result would
        // hold for no reason.
        QVERIFY(exifKeys(bytes).contains(u"Exif.GPSInfo.GPSLatitude"_s));
        const std::optional<CompressedMedia> cleaned = cleanForUpload(bytes, name, u"attachment"_s);
        QVERIFY(cleaned);
        const CompressedMedia &result = *cleaned;
        // Re-encoding turns .jpeg into .jpg, while rebuilding keeps the name, so a changed name
        // shows which path was taken.
        QCOMPARE(result.filename != name, reencoded);
        QVERIFY(result.bytes.size() < bytes.size());
        // The whole list is compared, so any key beyond the orientation fails, the comment
        // included.
        QCOMPARE(exifKeys(result.bytes), reencoded ? QStringList() : QStringList{u"Exif.Image.Orientation"_s});
        if (!reencoded) {
            // The pixels themselves are the input's.
            QCOMPARE(decoded(result.bytes), decoded(bytes));
        }
    }

    void jpegIsBaseline444()
    {
        QImage input = photo(600, 400);
        input.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const QByteArray bytes = withExif(encoded(input, "jpg"));
        QVERIFY(jpegLayout(bytes).markers.contains(0xE2)); // the fixture carries a profile

        const std::optional<CompressedMedia> result = cleanForUpload(bytes, u"p.jpg"_s, u"attachment"_s);
        QVERIFY(result);
        const JpegLayout layout = jpegLayout(result->bytes);
        QVERIFY(layout.markers.contains(0xC0));
        QVERIFY(!layout.markers.contains(0xC2));
        // 0x11 is one sample across and one down. With all three components alike, colour is kept
        // at full resolution.
        QCOMPARE(layout.sampling, (QList<int>{0x11, 0x11, 0x11}));
        // The segments that may hold JFIF data, EXIF or XMP, a colour profile, Photoshop data and
        // a comment.
        for (const int marker : {0xE0, 0xE1, 0xE2, 0xED, 0xFE})
            QVERIFY2(!layout.markers.contains(marker), qPrintable(QString::number(marker, 16)));
    }

    void pngCarriesNoTextOrProfile()
    {
        // Alpha 200 keeps the result a PNG, and 3000 pixels of width force it to be scaled and so
        // encoded anew.
        QImage input = photo(3000, 2000, QImage::Format_ARGB32, 200);
        input.setText(u"Comment"_s, u"where I live"_s);
        input.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const QByteArray bytes = encoded(input, "png");
        // The input must really carry a profile and text, or their absence from the result would
        // prove nothing.
        QVERIFY(pngChunks(bytes).contains(u"iCCP"_s));
        QVERIFY(pngChunks(bytes).contains(u"tEXt"_s) || pngChunks(bytes).contains(u"iTXt"_s));

        const std::optional<CompressedMedia> result = cleanForUpload(bytes, u"p.png"_s, u"attachment"_s);
        QVERIFY(result);
        QCOMPARE(result->filename, u"p.png"_s);
        const QStringList chunks = pngChunks(result->bytes);
        QVERIFY(chunks.contains(u"IDAT"_s));
        for (const QString &chunk : {u"iCCP"_s, u"tEXt"_s, u"zTXt"_s, u"iTXt"_s, u"eXIf"_s})
            QVERIFY2(!chunks.contains(chunk), qPrintable(chunk));
    }

    // The stored pixels turned upright exactly once: the top-left marker
    // lands in the corner the orientation names, and nothing tells a viewer
    // to turn the result again.
    void orientation_data()
    {
        // The marker is a corner, with 0 for left or top and 1 for right or bottom. Orientation 6
        // needs a quarter turn clockwise, which takes the top left to the top right, (1, 0).
        // Orientations 5 to 8 swap width and height.
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("marker");

        QTest::newRow("1 as stored") << 1 << QSize(40, 20) << QPoint(0, 0);
        QTest::newRow("2 mirrored") << 2 << QSize(40, 20) << QPoint(1, 0);
        QTest::newRow("3 half turn") << 3 << QSize(40, 20) << QPoint(1, 1);
        QTest::newRow("4 flipped") << 4 << QSize(40, 20) << QPoint(0, 1);
        QTest::newRow("5 transposed") << 5 << QSize(20, 40) << QPoint(0, 0);
        QTest::newRow("6 quarter turn") << 6 << QSize(20, 40) << QPoint(1, 0);
        QTest::newRow("7 transversed") << 7 << QSize(20, 40) << QPoint(1, 1);
        QTest::newRow("8 three quarters") << 8 << QSize(20, 40) << QPoint(0, 1);
    }

    void orientation()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, marker);

        QImage stored = flat(40, 20, Qt::blue);
        // The temporary painter is destroyed at the end of this statement, so painting is finished
        // before the image is encoded. The square is 8 pixels wide, the size of a JPEG block.
        QPainter(&stored).fillRect(0, 0, 8, 8, Qt::red);
        const QByteArray bytes = withExif(encoded(stored, "jpg"), orientation);

        const std::optional<CompressedMedia> cleaned = cleanForUpload(bytes, u"turned.jpg"_s, u"attachment"_s);
        QVERIFY(cleaned);
        const CompressedMedia &result = *cleaned;
        QCOMPARE(result.filename, u"turned.jpg"_s);
        // The name is the same before and after, so only the bytes can show that the picture was
        // rewritten.
        QVERIFY(result.bytes != bytes);
        QVERIFY(!exifKeys(result.bytes).contains(u"Exif.Image.Orientation"_s));
        const QImage upright = decoded(result.bytes);
        QCOMPARE(upright.size(), size);
        // Corners in (0 or 1, 0 or 1) form, sampled a little inside.
        for (const QPoint corner : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            // Both choices lie two pixels in from the edge: for a width of 20, x is 2 or 17.
            const QColor colour =
                upright.pixelColor(corner.x() ? size.width() - 3 : 2, corner.y() ? size.height() - 3 : 2);
            // The limits are loose because JPEG shifts colours a little, yet blue cannot pass for
            // red.
            const bool red = colour.red() > 160 && colour.blue() < 96;
            // Red is required in the named corner and forbidden in the other three.
            QVERIFY2(red == (corner == marker),
                     qPrintable(u"(%1, %2): %3"_s.arg(corner.x()).arg(corner.y()).arg(colour.name())));
        }
    }

    // The same request in the background must match the direct call byte for byte, so the encoding
    // may not depend on where it runs.
    void backgroundGivesTheSameResult()
    {
        const QByteArray bytes = encoded(photo(1024, 512), "jpg");
        const std::optional<CompressedMedia> direct = cleanForUpload(bytes, u"e.jpg"_s, u"emoji"_s);
        const std::optional<CompressedMedia> background =
            test::await(cleanInBackground(CompressionRequest{bytes, u"e.jpg"_s, u"emoji"_s}));
        QVERIFY(direct && background);
        QCOMPARE(background->filename, direct->filename);
        QCOMPARE(background->bytes, direct->bytes);
    }
};

PLIMOR_TEST_MAIN(MediaCompressionTest)
#include "tst_media_compression.moc"
