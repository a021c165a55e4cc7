// Every picture the REST client sends, whatever its name and path, leaves
// as its pixels and orientation only. The files are read back from what the
// service double received, with a segment and chunk walker of this test's
// own: no text chunk, no application segment but one orientation record,
// nothing after the end.

#include "services/media_compression.h"
#include "services/upload_cleaning.h"

#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_service.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <QtEndian>

#include <functional>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

using FileMaker = std::function<QByteArray()>;

// Words that only the fixtures' hidden parts carry.
const QByteArrayList secrets = {"where I live", "GPS", "Test camera", "38/1 42/1"};

// Aborts the whole run when the picture cannot be written, as no fixture could be trusted to carry
// its hidden parts after that. WebP needs Qt's additional image format plugin and would stop here
// without it.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    if (!writer.write(image))
        qFatal("cannot write the test picture: %s", qPrintable(writer.errorString()));
    return bytes;
}

// Wider than high, with a red patch in the top-left corner of a blue field. Shape and patch
// together show later whether a picture is still the right way up.
QImage picture(int width = 64, int height = 48, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is returned.
    QPainter(&image).fillRect(0, 0, 12, 12, Qt::red);
    return image;
}

QByteArray bigEndian16(int value)
{
    // High byte first: 0x0112 becomes 01 12. The cast through char keeps just the low eight bits.
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A TIFF block with an orientation entry and a GPS pointer, then the
// place written out where a careless cleaner would leave it.
QByteArray exifWithPlace(int orientation)
{
    // The length is given because the literal contains zero bytes, at the first of which the text
    // constructor would stop. These eight bytes are the byte order, the number 42 and the offset
    // 8, where the directory follows directly.
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);
    tiff += bigEndian16(2);
    // An entry takes 12 bytes: tag, type, count and a value field of four. A 16-bit value sits in
    // the first half of that field, hence the two zero bytes after the orientation.
    tiff += bigEndian16(0x0112) + bigEndian16(3) + bigEndian32(1) + bigEndian16(orientation) + bigEndian16(0);
    // The pointer's value is where the text below begins: 8 for the header, 2 for the entry count,
    // 2 * 12 for the entries and 4 for the next-directory offset make 38. Adding an entry means
    // changing this number.
    tiff += bigEndian16(0x8825) + bigEndian16(4) + bigEndian32(1) + bigEndian32(38);
    tiff += bigEndian32(0);
    // Contains all four of the secret words, so leftovers() notices if any one of them survives.
    tiff += "GPSLatitude 38/1 42/1 where I live, Test camera";
    return tiff;
}

QByteArray jpegSegment(int marker, const QByteArray &body)
{
    // The length field counts its own two bytes but not the marker: a body of 32 bytes is written
    // as 34. A body must therefore stay within 65533 bytes.
    return QByteArray(1, char(0xFF)) + char(marker) + bigEndian16(int(body.size()) + 2) + body;
}

// The segments after the start of image, before everything else.
QByteArray jpegWith(const QByteArray &segments, const QImage &image = picture())
{
    // The start of image is two bytes, so the extra segments go between it and the first segment
    // the encoder wrote.
    const QByteArray jpeg = encoded(image, "jpg");
    return jpeg.left(2) + segments + jpeg.mid(2);
}

quint32 crc32(const QByteArray &bytes)
{
    // The PNG checksum, worked out bit by bit. The term 0u - (crc & 1u) is all ones when the low
    // bit is set and zero otherwise, so the polynomial is applied only in the first case.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint32(uchar(byte));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The checksum covers the type and the data but not the length, and the length counts the data
    // alone. A decoder that checks it would otherwise reject the fixture for the wrong reason.
    const QByteArray crcInput = type + data;
    return bigEndian32(quint32(data.size())) + crcInput + bigEndian32(crc32(crcInput));
}

// The chunks after the header, before the pixels.
QByteArray pngWith(const QByteArray &chunks)
{
    const QByteArray png = encoded(picture(), "png");
    // The signature has 8 bytes and the header chunk 25: 4 for the length, 4 for the type, 13 of
    // data and 4 for the checksum. A chunk inserted at byte 33 stands before the pixel data.
    const qsizetype afterHeader = 8 + 25;
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

// The explicit lengths keep the zero bytes inside the literals and must be changed together with
// the text. The comment block is 2 + 1 + 12 + 1 = 16 bytes: introducer and label, size, words,
// terminator. The last words come after the trailer byte, so they are outside the picture proper.
QByteArray gifWithComments()
{
    // Qt writes no GIF: one pixel, written out.
    return QByteArray("GIF89a\x01\0\x01\0\x80\0\0", 13) + QByteArray("\0\0\0\xFF\xFF\xFF", 6) +
           QByteArray("\x21\xFE\x0Cwhere I live\0", 16) + QByteArray("\x21\xFF\x0BXMP DataXMP\x03GPS\0", 19) +
           QByteArray("\x21\xF9\x04\0\x0A\0\0\0", 8) + QByteArray("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15) +
           QByteArray("\x3B") + "Test camera";
}

QByteArray riffChunk(const QByteArray &fourcc, const QByteArray &body)
{
    // The size field holds the length without padding, while the chunk itself fills up to an even
    // length. The XMP text below has 35 bytes: it is announced as 35 and takes 36.
    QByteArray chunk = fourcc + littleEndian32(quint32(body.size())) + body;
    if (body.size() & 1)
        chunk += '\0';
    return chunk;
}

// A WebP whose extended header announces EXIF and XMP, and carries both.
QByteArray webpWithPlace()
{
    const QByteArray simple = encoded(picture(), "webp");
    // Drops "RIFF", the size and "WEBP", 12 bytes in all, which leaves the image chunk to be set
    // into a new container.
    const QByteArray image = simple.mid(12);
    QByteArray header(10, '\0');
    // The two flag bits announce EXIF and XMP. A cleaner has to clear them too, not only drop the
    // chunks, and leftovers() checks both.
    header[0] = char(0x08 | 0x04);
    // Width and height are stored less one, as three bytes each with the low byte first. 63 and 47
    // fit into the low byte, so the others stay zero.
    header[4] = char(64 - 1);
    header[7] = char(48 - 1);
    const QByteArray body = "WEBP" + riffChunk("VP8X", header) + image + riffChunk("EXIF", exifWithPlace(1)) +
                            riffChunk("XMP ", "<x:xmpmeta>where I live</x:xmpmeta>");
    // The size counts "WEBP" and the chunks but not the first eight bytes. The words added here
    // lie beyond it, so a reader that goes by the size never sees them.
    return "RIFF" + littleEndian32(quint32(body.size())) + body + "GPS after the end";
}

// What this test's walker finds that should not have left: each a short
// description. Empty for a clean file.
QStringList leftovers(const QByteArray &bytes)
{
    // Two independent checks: the search for the words covers the whole file whatever its format,
    // and the walk below finds parts that should be gone even when they hold none of the words.
    QStringList found;
    // The cast through uchar matters where char is signed: 0xFF would otherwise become -1 and
    // match none of the markers.
    const auto at = [&](qsizetype i) { return int(static_cast<uchar>(bytes.at(i))); };
    for (const QByteArray &secret : secrets) {
        if (bytes.contains(secret))
            found << u"the words \"%1\""_s.arg(QString::fromLatin1(secret));
    }
    if (bytes.startsWith("\xFF\xD8")) {
        qsizetype i = 2;
        while (i + 4 <= bytes.size()) {
            const int marker = at(i + 1);
            // Stops with i still on the end marker, which is why the check after the loop adds two
            // before comparing with the file's size.
            if (marker == 0xD9)
                break;
            const int length = at(i + 2) << 8 | at(i + 3);
            const QByteArray body = bytes.mid(i + 4, length - 2);
            // One orientation entry and nothing else: 6 + 8 + 2 + 12 + 4.
            const bool orientationAlone = marker == 0xE1 && body.startsWith(QByteArray("Exif\0\0", 6)) &&
                                          body.size() == 32 && body.mid(14, 2) == QByteArray("\0\x01", 2) &&
                                          body.mid(16, 2) == "\x01\x12";
            // All sixteen application segments and the comment count as leftovers, even the JFIF
            // one an encoder commonly writes. Only the bare orientation record is let through;
            // tables, frame and scan headers pass because they are outside this range.
            if ((marker >= 0xE0 && marker <= 0xEF && !orientationAlone) || marker == 0xFE)
                found << u"segment %1"_s.arg(marker, 0, 16);
            i += 2 + length;
            // The compressed data after a scan header has no length, so the next marker is
            // searched for. FF 00 is a data byte and FF D0 to FF D7 are restart marks within the
            // scan, so neither ends it. The outer loop then goes on, which covers files with
            // several scans.
            if (marker == 0xDA) {
                while (i + 1 < bytes.size() &&
                       !(at(i) == 0xFF && at(i + 1) != 0 && (at(i + 1) < 0xD0 || at(i + 1) > 0xD7)))
                    ++i;
            }
        }
        if (i + 2 != bytes.size())
            found << u"%1 bytes after the end"_s.arg(bytes.size() - i - 2);
    } else if (bytes.startsWith("\x89PNG")) {
        // And the density Qt's writer adds to what it encodes.
        static const QByteArrayList drawing = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "acTL", "fcTL", "fdAT", "pHYs"};
        qsizetype i = 8;
        // A chunk takes at least 12 bytes: length, type and checksum of four each. Fewer than that
        // cannot be a chunk and are reported as bytes after the end.
        while (i + 12 <= bytes.size()) {
            const quint32 length = qFromBigEndian<quint32>(bytes.constData() + i);
            const QByteArray type = bytes.mid(i + 4, 4);
            // An allow list, so a chunk type nobody thought of is reported instead of passing
            // unseen.
            if (!drawing.contains(type))
                found << u"chunk %1"_s.arg(QString::fromLatin1(type));
            // Advancing before the test for IEND puts i just past the last chunk, where it equals
            // the file's size if nothing follows.
            i += 12 + qsizetype(length);
            if (type == "IEND")
                break;
        }
        if (i != bytes.size())
            found << u"%1 bytes after the end"_s.arg(bytes.size() - i);
    } else if (bytes.startsWith("GIF8")) {
        // The fixed header has 13 bytes. If the top flag bit is set, a colour table follows with 2
        // << n entries of three bytes: n = 0 gives 6 bytes, so the first block of the one-pixel
        // fixture is at 19.
        qsizetype i = 13 + ((at(10) & 0x80) ? 3 * (2 << (at(10) & 7)) : 0);
        // Blocks are a size byte and that many bytes, and a size of zero ends the chain. The
        // result lies one past that zero.
        const auto skipBlocks = [&](qsizetype from) {
            while (from < bytes.size() && at(from) != 0)
                from += 1 + at(from);
            return from + 1;
        };
        while (i < bytes.size() && at(i) != 0x3B) {
            if (at(i) == 0x2C) {
                const int flags = at(i + 9);
                // An image has a descriptor of 10 bytes, perhaps its own colour table, and one
                // byte for the code size before its data blocks.
                i = skipBlocks(i + 10 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0) + 1);
            } else {
                const int label = at(i + 1);
                // Timing and transparency (F9) and the loop count are part of how the picture
                // plays, so they may stay. The application name starts at i + 3, after the
                // introducer, the label and the size byte.
                if (label != 0xF9 && !(label == 0xFF && bytes.mid(i + 3, 11) == "NETSCAPE2.0"))
                    found << u"extension %1"_s.arg(label, 0, 16);
                i = skipBlocks(i + 2);
            }
        }
        if (i + 1 != bytes.size())
            found << u"%1 bytes after the end"_s.arg(bytes.size() - i - 1);
    } else if (bytes.startsWith("RIFF")) {
        // The stored size leaves out the first eight bytes. Chunks are walked up to this end and
        // not to the file's, and a difference between the two is reported below.
        const qsizetype end = qsizetype(qFromLittleEndian<quint32>(bytes.constData() + 4)) + 8;
        for (qsizetype i = 12; i + 8 <= end;) {
            const QByteArray fourcc = bytes.mid(i, 4);
            if (fourcc != "VP8X" && fourcc != "VP8 " && fourcc != "VP8L" && fourcc != "ALPH" && fourcc != "ANIM" &&
                fourcc != "ANMF")
                found << u"chunk %1"_s.arg(QString::fromLatin1(fourcc));
            // The first byte of the chunk's body holds the flags; the bits tested announce a
            // colour profile, EXIF and XMP.
            if (fourcc == "VP8X" && (at(i + 8) & (0x20 | 0x08 | 0x04)))
                found << u"flags for metadata"_s;
            const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + i + 4);
            i += 8 + qsizetype(size) + (size & 1);
        }
        if (end != bytes.size())
            found << u"%1 bytes after the end"_s.arg(bytes.size() - end);
    } else {
        // Content of no known format is itself a finding, so an upload that was emptied or garbled
        // cannot pass as clean.
        found << u"no picture"_s;
    }
    return found;
}

QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    // The data must be set before the buffer is opened, since QBuffer ignores setData() on an open
    // device.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation record, so the caller sees the picture as a viewer would show it.
    // Without this a turned picture would come back in its stored shape.
    reader.setAutoTransform(true);
    return reader.read();
}

// The paths the REST client uploads pictures to, and the part's name.
const QList<std::pair<QString, QByteArray>> uploadPaths = {
    {u"/users/@me/avatar"_s, "file"},       {u"/users/@me/banner"_s, "file"},   {u"/guilds/7/icon"_s, "file"},
    {u"/guilds/7/banner"_s, "file"},        {u"/guilds/7/emojis"_s, "file"},    {u"/guilds/7/stickers"_s, "file"},
    {u"/channels/5/attachments"_s, "file"}, {u"/help/tickets"_s, "screenshot"},
};

} // namespace

// The tests go through the REST client's upload() and never call the cleaner themselves, so they
// also show that it is applied on every upload path. What counts is the body the service double
// received.
class UploadCleaningTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

    FakeService &service() { return _fixture.service(); }
    HttpApi &api() { return _fixture.api(); }

    // The file part the double received.
    FakeFormPart sentPart(const QByteArray &partName)
    {
        // With no request, with more than one, or without a part of that name, the result is an
        // empty part. The check for a non-empty body in the caller turns that into a failure.
        const QList<FakeRequest> requests = service().requests();
        if (requests.size() != 1)
            return {};
        for (const FakeFormPart &part : requests.first().formParts())
            if (part.name == partName)
                return part;
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        FakeService::acceptTestCertificates();
        allowUploadSizedPictures();
    }

    void init()
    {
        QVERIFY(_fixture.start());
        // Installs the cleaner under test in the client. It has to be done for each row, after the
        // fixture has started.
        api().setCompressMedia(cleanUpload);
        // Each path gets a 201 reply before the upload, so one setup serves every row whichever
        // path it uses.
        for (const auto &[path, part] : uploadPaths)
            service().seed("POST", path, FakeReply::json(JsonMap{{u"id"_s, u"1"_s}}, 201));
    }

    void cleanup() { _fixture.stop(); }

    void picturesLeaveWithPixelsAndOrientationOnly_data()
    {
        // The column holds a function and not the bytes, so a picture is encoded only when its row
        // runs. Ten files on eight paths would otherwise all be built up front.
        QTest::addColumn<FileMaker>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("partName");
        QTest::addColumn<QSize>("upright");

        struct Fixture {
            const char *label;
            FileMaker make;
            QString name;
            // The size as a viewer shows it, after the orientation is applied. For the turned
            // picture this is 48 by 64, although 64 by 48 is stored.
            QSize upright;
        };
        const QList<Fixture> files = {
            {"jpeg, place and a malformed photoshop block",
             [] {
                 // The second segment is damaged inside while its outer length is right, so it can
                 // be removed only by its marker and not by reading its contents.
                 return jpegWith(jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + exifWithPlace(1)) +
                                 jpegSegment(0xED, "Photoshop 3.0 8BIM\x04\x04\xFF\xFF GPS"));
             },
             u"photo.jpg"_s, QSize(64, 48)},
            {"jpeg, unknown application segments",
             [] {
                 return jpegWith(jpegSegment(0xE5, "where I live") + jpegSegment(0xEB, "GPS") +
                                 jpegSegment(0xEF, "Test camera") + jpegSegment(0xFE, "a comment"));
             },
             u"photo.jpeg"_s, QSize(64, 48)},
            {"jpeg, a second picture with its place after the end",
             [] {
                 // Two complete files in a row. A decoder stops after the first, so the second
                 // with its place would travel along unnoticed.
                 return encoded(picture(), "jpg") +
                        jpegWith(jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + exifWithPlace(1)));
             },
             u"two.jpg"_s, QSize(64, 48)},
            {"jpeg turned, with its place",
             [] { return jpegWith(jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + exifWithPlace(6))); }, u"turned.jpg"_s,
             QSize(48, 64)},
            {"png, eXIf place and a garbage zTXt",
             [] {
                 // The bytes after the keyword are not a valid compressed stream. A cleaner that
                 // had to unpack the text before dropping it would fail here.
                 return pngWith(pngChunk("eXIf", exifWithPlace(1)) +
                                pngChunk("zTXt", QByteArray("Author\0\0\xFF\xFEGPS", 13)));
             },
             u"screen.png"_s, QSize(64, 48)},
            {"png, text chunks",
             [] {
                 // Where the text starts with a digit the literal is split after the zero byte:
                 // written together, \0 and the 3 would be read as one octal escape and the byte
                 // count would no longer fit.
                 return pngWith(pngChunk("tEXt", QByteArray("Comment\0where I live", 20)) +
                                pngChunk("tEXt", QByteArray("Author\0Test camera", 18)) +
                                pngChunk("tEXt", QByteArray("Location\0"
                                                            "38/1 42/1",
                                                            18)) +
                                pngChunk("tEXt", QByteArray("GPSPosition\0"
                                                            "38.7 N",
                                                            18)));
             },
             u"screen.png"_s, QSize(64, 48)},
            {"png under a text name", [] { return pngWith(pngChunk("tEXt", QByteArray("Comment\0where I live", 20))); },
             u"notes.txt"_s, QSize(64, 48)},
            {"jpeg under no name of a picture",
             [] { return jpegWith(jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + exifWithPlace(1))); }, u"scan"_s,
             QSize(64, 48)},
            {"gif, comment and XMP", gifWithComments, u"moving.gif"_s, QSize(1, 1)},
            {"webp, EXIF and XMP", webpWithPlace, u"sticker.webp"_s, QSize(64, 48)},
        };
        for (const Fixture &file : files) {
            for (const auto &[path, part] : uploadPaths)
                QTest::addRow("%s to %s", file.label, qPrintable(path))
                    << file.make << file.name << path << part << file.upright;
        }
    }

    void picturesLeaveWithPixelsAndOrientationOnly()
    {
        QFETCH(FileMaker, file);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QByteArray, partName);
        QFETCH(QSize, upright);

        const QByteArray bytes = file();
        // Guards the test itself: if a fixture carried nothing, or the walker missed it, the check
        // on the sent body would prove nothing.
        QVERIFY(!leftovers(bytes).isEmpty()); // the fixture carries something

        await(api().upload(path, name, bytes));
        const FakeFormPart sent = sentPart(partName);
        QVERIFY(!sent.body.isEmpty());
        QCOMPARE(leftovers(sent.body), QStringList());
        const QImage shown = decoded(sent.body);
        // The walker looks only at the structure, so a file whose pixels were damaged in cleaning
        // is caught by decoding it.
        QVERIFY(!shown.isNull());
        // The purpose may have scaled it; its shape and upright corner stay.
        QCOMPARE(shown.width() > shown.height(), upright.width() > upright.height());
        // The GIF is a single pixel without a corner patch, so there is no colour to check.
        if (upright.width() > 1) {
            // The stored top-left corner is red; turned a quarter, it is the
            // top-right one.
            const bool turned = upright.height() > upright.width();
            // Looks two pixels in from the edge, well within the patch of 12. A turned picture 48
            // wide is read at x = 45, where the patch covers 36 to 47.
            const QColor corner = shown.pixelColor(turned ? shown.width() - 3 : 2, 2);
            // The limits are loose because lossy encoding and scaling shift the colours; blue in
            // place of red is still told apart clearly.
            QVERIFY2(corner.red() > 160 && corner.blue() < 96, qPrintable(corner.name()));
        }
    }

    void aPictureThatCannotBeCleanedIsNotSent_data()
    {
        QTest::addColumn<FileMaker>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        const FileMaker cut = [] {
            const QByteArray whole = jpegWith(jpegSegment(0xE1, QByteArray("Exif\0\0", 6) + exifWithPlace(1)));
            // The last 40 bytes include the end marker, so the file begins as a JPEG but is never
            // finished.
            return whole.left(whole.size() - 40);
        };
        const FileMaker broken = [] {
            QByteArray png = pngWith(pngChunk("tEXt", QByteArray("Comment\0where I live", 20)));
            // The closing chunk takes 12 of these 30 bytes; the other 18 are cut from the chunk
            // before it. The file still starts with the PNG signature, so its text name must not
            // let it through as no picture.
            png.chop(30);
            return png;
        };
        for (const auto &[path, part] : uploadPaths) {
            QTest::addRow("cut jpeg to %s", qPrintable(path)) << cut << u"photo.jpg"_s << path;
            QTest::addRow("broken png under a text name to %s", qPrintable(path)) << broken << u"a.txt"_s << path;
        }
    }

    void aPictureThatCannotBeCleanedIsNotSent()
    {
        QFETCH(FileMaker, file);
        QFETCH(QString, name);
        QFETCH(QString, path);

        const std::optional<ApiError> refused = failureOf<ApiError>(api().upload(path, name, file()));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"picture_not_cleaned"_s);
        // The refusal has to come before anything is sent. An error reported after the request
        // would be too late, as the hidden parts would already have left.
        QVERIFY(service().requests().isEmpty());
    }

    // What is no picture by its content leaves as it came.
    void otherFilesLeaveAsTheyAre()
    {
        // The opposite case to a picture under a text name: here the name says picture and the
        // content does not. The secret words must arrive unchanged, as only pictures are
        // rewritten.
        const QByteArray text = "GPS where I live: 38/1 42/1\n";
        await(api().upload(u"/help/tickets"_s, u"photo.jpg"_s, text));
        QCOMPARE(sentPart("screenshot").body, text);
    }
};

PLIMOR_TEST_MAIN(UploadCleaningTest)
#include "tst_upload_cleaning.moc"
