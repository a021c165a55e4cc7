// Still images of shared screens: the payload's strict reading, the cache's
// clock and size rules, the shrinking of a frame and its capture from the
// media plugin.

#include "core/argument_error.h"
#include "core/async/clock.h"
#include "core/format_error.h"
#include "core/platform_error.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/screen_preview.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <optional>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The smallest file the acceptance rule reads: signature, then a header
// chunk of the given size (its CRC unchecked), padded with zeros to `total`.
QByteArray previewPngHeader(quint32 width, quint32 height, qsizetype total = 33)
{
    // The length is given because the next literals hold zero bytes, where a length found by
    // scanning would stop. Offsets to count on: signature 0 to 7, chunk length 8 to 11, chunk type
    // 12 to 15, width 16 to 19, height 20 to 23.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append("\0\0\0\x0dIHDR", 8);
    char side[4];
    qToBigEndian(width, side);
    bytes.append(side, 4);
    qToBigEndian(height, side);
    bytes.append(side, 4);
    // Bit depth 8, colour type 2, then compression, filter and interlace at 0. With the two sides
    // this makes the 13 bytes that the chunk length 0x0d announces.
    bytes.append("\x08\x02\0\0\0", 5);
    bytes.append(4, '\0');
    // 8 + 8 + 8 + 5 + 4 is 33 bytes already, so the default total adds nothing. Callers must not
    // ask for less than 33.
    bytes.append(total - bytes.size(), '\0');
    return bytes;
}

// Builds the wire form by hand: two magic bytes, a version, the id's length in one byte, the id,
// then the file. The id comes as raw bytes so that rows can pass broken UTF-8 or a length over the
// limit.
QByteArray previewPayload(const QByteArray &id, const QByteArray &png, char version = 1)
{
    QByteArray payload;
    payload.append('\x50').append('\x50').append(version).append(char(id.size()));
    return payload + id + png;
}

// Reads the sides out of the header chunk, at 8 + 4 + 4 = 16 and four bytes on. It checks no
// length, so callers run validPng on the bytes first.
QSize previewPngSize(const QByteArray &png)
{
    return {int(qFromBigEndian<quint32>(png.constData() + 16)), int(qFromBigEndian<quint32>(png.constData() + 20))};
}

QImage previewNoise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    // The fixed seed gives the same picture on each run, so whether it fits the size limit does
    // not vary.
    QRandomGenerator random(7);
    // RGB888 takes three bytes a pixel. Each row is reached through scanLine because QImage pads
    // rows to a multiple of four bytes, so the pixels need not be one unbroken run.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            image.scanLine(y)[x] = uchar(random.bounded(256));
    return image;
}

QByteArray previewEncoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// One colour packs to very little, so the dimensions and not the file size decide what becomes of
// this frame.
QImage previewFlat(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
}

// The media plugin channel answering "captureFrameMemory" as the test says.
struct PreviewPlugin {
    // The handler sits on the program's side of the engine, while the tests call from the
    // library's side. It captures `this`, so the object has to stay where it was built.
    PreviewPlugin()
    {
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
                // Answered without being recorded, so that `arguments` can be compared whole with
                // the one capture call a test expects.
                if (call.method == u"initialize")
                    return result.success();
                arguments.append(call.arguments.toMap());
                // Looked up at each call, so a test can swap `answer` between two captures on the
                // same plugin.
                answer(result);
            });
    }

    HostEngine engine;
    std::function<void(MethodResult &)> answer = [](MethodResult &result) { result.success(); };
    QList<QVariantMap> arguments;
};

// The sides are variants so that a row can choose their number type, and the byte count is
// separate so that it can disagree with them. A matching count is width * height * 4.
QVariantMap previewRaw(QVariant width, QVariant height, qsizetype bytes)
{
    return QVariantMap{{u"width"_s, width}, {u"height"_s, height}, {u"rgba"_s, QByteArray(bytes, '\x7f')}};
}

} // namespace

using PreviewAnswer = std::function<void(MethodResult &)>;
// Makes the function type known to the meta-type system, through which addColumn and QFETCH carry
// it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PreviewAnswer)

class ScreenPreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and then calls pngAcceptance once for each row. The rows stand in
    // pairs around each limit, so a comparison that is off by one fails on one side.
    void pngAcceptance_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<bool>("valid");
        QByteArray badSignature = previewPngHeader(8, 8);
        badSignature[1] = 'Q';
        QByteArray longHeader = previewPngHeader(8, 8);
        // Byte 11 is the low byte of the big-endian chunk length, so the header now claims 14
        // bytes instead of 13.
        longHeader[11] = 14;
        QByteArray dataFirst = previewPngHeader(8, 8);
        // Only the type changes; length and sides stay good, so the refusal must come from the
        // chunk's name.
        dataFirst.replace(12, 4, "IDAT");
        QTest::newRow("smallest") << previewPngHeader(1, 1) << true;
        QTest::newRow("one byte short") << previewPngHeader(1, 1).chopped(1) << false;
        // 12 * 1024 is 12288, and the limit itself still passes.
        QTest::newRow("12 KiB") << previewPngHeader(64, 64, 12288) << true;
        QTest::newRow("a byte over 12 KiB") << previewPngHeader(64, 64, 12289) << false;
        QTest::newRow("256 by 256") << previewPngHeader(256, 256) << true;
        QTest::newRow("257 by 1") << previewPngHeader(257, 1) << false;
        QTest::newRow("1 by 257") << previewPngHeader(1, 257) << false;
        QTest::newRow("width 0") << previewPngHeader(0, 10) << false;
        QTest::newRow("height 0") << previewPngHeader(10, 0) << false;
        // Read as a signed number this width would be negative, below 256.
        QTest::newRow("width above 2^31") << previewPngHeader(0x80000001u, 10) << false;
        QTest::newRow("signature") << badSignature << false;
        QTest::newRow("header length") << longHeader << false;
        QTest::newRow("first chunk not the header") << dataFirst << false;
        QTest::newRow("a real file") << previewEncoded(previewFlat(20, 10), "png") << true;
        QTest::newRow("JPEG") << previewEncoded(previewFlat(20, 10), "jpeg") << false;
    }

    void pngAcceptance()
    {
        QFETCH(QByteArray, png);
        QFETCH(bool, valid);
        QCOMPARE(ScreenPreview::validPng(png), valid);
    }

    void encodeCarriesIdAndImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<bool>("encodes");
        const QByteArray png = previewPngHeader(16, 9, 100);
        QTest::newRow("track id") << u"TR_screen"_s << png << true;
        QTest::newRow("128 bytes") << QString(128, u'a') << png << true;
        QTest::newRow("129 bytes") << QString(129, u'a') << png << false;
        // The limit of 128 counts UTF-8 bytes, not characters: U+20AC takes three, so 42 of them
        // make 126 bytes and 43 make 129.
        QTest::newRow("42 three-byte characters") << QString(42, QChar(0x20ac)) << png << true;
        QTest::newRow("43 three-byte characters") << QString(43, QChar(0x20ac)) << png << false;
        QTest::newRow("empty id") << QString() << png << false;
        // The id is fine in this row and the next, so encode has to check the image as well.
        QTest::newRow("image too wide") << u"s"_s << previewPngHeader(300, 9) << false;
        QTest::newRow("image too large") << u"s"_s << previewPngHeader(16, 9, 12289) << false;
    }

    void encodeCarriesIdAndImage()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, png);
        QFETCH(bool, encodes);
        const ScreenPreview preview{id, png};
        if (!encodes) {
            // QFAIL ends the test if encode returns. An exception of another type is not caught
            // here and fails the test too.
            try {
                preview.encode();
                QFAIL("encoded");
            } catch (const ArgumentError &error) {
                QCOMPARE(error.message, u"Invalid screen thumbnail"_s);
            }
            return;
        }
        const QByteArray payload = preview.encode();
        // Compared with the payload built by hand, not only decoded again: a format change made
        // alike in encode and decode would survive a round trip.
        QCOMPARE(payload, previewPayload(id.toUtf8(), png));
        const std::optional<ScreenPreview> decoded = ScreenPreview::decode(payload);
        QVERIFY(decoded);
        QCOMPARE(decoded->screenId, id);
        QCOMPARE(decoded->image, png);
    }

    void decodeIsStrict_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Null: nothing decodes.
        QTest::addColumn<QString>("id");
        const QByteArray png = previewPngHeader(4, 4, 40);
        QTest::newRow("plain") << previewPayload("s1", png) << u"s1"_s;
        // The largest payload there can be: 4 + 128 + 12288 = 12420 bytes. The next row adds one
        // byte to the file.
        QTest::newRow("12420 bytes") << previewPayload(QByteArray(128, 'x'), previewPngHeader(4, 4, 12288))
                                     << QString(128, u'x');
        QTest::newRow("12421 bytes") << previewPayload(QByteArray(128, 'x'), previewPngHeader(4, 4, 12289))
                                     << QString();
        // The smallest payload: 4 header bytes, an id of one byte and a file of 33. The next row
        // cuts the file to 32.
        QTest::newRow("38 bytes") << previewPayload("s", previewPngHeader(4, 4)) << u"s"_s;
        QTest::newRow("37 bytes") << previewPayload("s", previewPngHeader(4, 4)).chopped(1) << QString();
        QTest::newRow("version 2") << previewPayload("s1", png, 2) << QString();
        QByteArray magic = previewPayload("s1", png);
        magic[1] = 'Q';
        QTest::newRow("magic") << magic << QString();
        QByteArray noId = previewPayload("s1", png);
        noId[3] = 0;
        QTest::newRow("id of 0 bytes") << noId << QString();
        // 129 is stored as 0x81. Read as a signed char it would be -127, so the length has to be
        // taken as unsigned.
        QByteArray longId = previewPayload(QByteArray(129, 'x'), png);
        QTest::newRow("id of 129 bytes") << longId << QString();
        // The id claims more than the payload leaves for a file.
        QByteArray overrun = previewPayload("s1", png);
        // The payload is 4 + 2 + 40 = 46 bytes. An id of 20 would leave 22 for the file, fewer
        // than the 33 it needs.
        overrun[3] = 20;
        QTest::newRow("id runs into the file") << overrun << QString();
        QTest::newRow("invalid UTF-8") << previewPayload("s\xff", png) << QString();
        // A two-byte spelling of "/", which UTF-8 allows only as the single byte 0x2f.
        QTest::newRow("overlong UTF-8") << previewPayload("\xc0\xaf", png) << QString();
        // These bytes would spell U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("surrogate in UTF-8") << previewPayload("\xed\xa0\x80", png) << QString();
        // The first two of the three bytes of U+20AC; the file starts where the third should be.
        QTest::newRow("cut character") << previewPayload("s\xe2\x82", png) << QString();
        // Kept as sent: an id is compared byte for byte with the sender's.
        QTest::newRow("byte-order mark") << previewPayload("\xef\xbb\xbfs", png) << u"\ufeffs"_s;
        QTest::newRow("file refused") << previewPayload("s1", previewPngHeader(257, 4, 40)) << QString();
    }

    void decodeIsStrict()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, id);
        const std::optional<ScreenPreview> preview = ScreenPreview::decode(payload);
        // A null id marks a row that must not decode. That leaves no way to expect an empty id,
        // which is refused anyway.
        QCOMPARE(preview.has_value(), !id.isNull());
        if (preview) {
            QCOMPARE(preview->screenId, id);
            // The file is whatever follows the 4 header bytes and the id, so the offset uses the
            // id's UTF-8 size and not its character count.
            QCOMPARE(preview->image, payload.sliced(4 + id.toUtf8().size()));
        }
    }

    void cacheKeepsOneImagePerKeyEveryThirtySeconds()
    {
        ManualClock clock;
        ScreenPreviewCache cache(clock);
        const QByteArray first = previewPngHeader(4, 4, 40);
        const QByteArray second = previewPngHeader(5, 5, 40);
        const QByteArray third = previewPngHeader(6, 6, 40);
        QVERIFY(cache.accept(u"7"_s, {u"s"_s, first}, true));
        clock.advance(Milliseconds(10'000));
        // Ten seconds after the first image the same key is refused, and the next line shows that
        // the refusal leaves the older image in place.
        QVERIFY(!cache.accept(u"7"_s, {u"s"_s, second}, true));
        QCOMPARE(cache.get(u"7"_s, u"s"_s), first);
        // Another screen of the same owner has its own 30 s.
        QVERIFY(cache.accept(u"7"_s, {u"t"_s, second}, true));
        // Brings the clock to exactly 30 s after the first image. The bound is inclusive, so the
        // key takes a new one now.
        clock.advance(Milliseconds(20'000));
        QVERIFY(cache.accept(u"7"_s, {u"s"_s, third}, true));
        QCOMPARE(cache.get(u"7"_s, u"s"_s), third);
        // The age counts from the last accepted image, not from the key's first: at 89,999 ms
        // `third` is still given, and one millisecond later, at 90,000, it is not.
        clock.advance(Milliseconds(89'999));
        QCOMPARE(cache.get(u"7"_s, u"s"_s), third);
        clock.advance(Milliseconds(1));
        QCOMPARE(cache.get(u"7"_s, u"s"_s), std::nullopt);
        // Stale, yet held until something prunes it.
        QVERIFY(!cache.isEmpty());
    }

    void cacheRefuses_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("announced");
        QTest::newRow("screen not announced") << u"7"_s << previewPngHeader(4, 4) << false;
        QTest::newRow("no owner") << QString() << previewPngHeader(4, 4) << true;
        // The cache checks the image itself, so a ScreenPreview filled in directly, without
        // decode, cannot bring in a file that is too wide.
        QTest::newRow("image refused") << u"7"_s << previewPngHeader(400, 4) << true;
    }

    void cacheRefuses()
    {
        QFETCH(QString, owner);
        QFETCH(QByteArray, image);
        QFETCH(bool, announced);
        ManualClock clock;
        ScreenPreviewCache cache(clock);
        QVERIFY(!cache.accept(owner, {u"s"_s, image}, announced));
        // A refused image must leave no entry behind, since an entry would take up one of the
        // limited keys.
        QVERIFY(cache.isEmpty());
    }

    void cacheHoldsThirtyTwoKeys()
    {
        ManualClock clock;
        ScreenPreviewCache cache(clock);
        const QByteArray png = previewPngHeader(4, 4);
        for (int i = 0; i < 32; ++i)
            QVERIFY(cache.accept(QString::number(i), {u"s"_s, png}, true));
        // A full cache refuses a new key and does not push out an older one.
        QVERIFY(!cache.accept(u"32"_s, {u"s"_s, png}, true));
        // After 30 s each held key may be replaced, but none is stale yet, so the new key still
        // finds no room.
        clock.advance(Milliseconds(30'000));
        QVERIFY(!cache.accept(u"32"_s, {u"s"_s, png}, true));
        const QByteArray newer = previewPngHeader(9, 9);
        // Replacing the image of a held key adds no key, so it works in a full cache. It also
        // restarts that key's age, which the next step relies on.
        QVERIFY(cache.accept(u"3"_s, {u"s"_s, newer}, true));
        QCOMPARE(cache.get(u"3"_s, u"s"_s), newer);
        // The others reach 90 s and go before the new key is counted.
        clock.advance(Milliseconds(60'000));
        // Key "3" is 60 s old here and stays, while the other 31 are 90 s old and make room.
        QVERIFY(cache.accept(u"32"_s, {u"s"_s, png}, true));
        QCOMPARE(cache.get(u"3"_s, u"s"_s), newer);
        QCOMPARE(cache.get(u"0"_s, u"s"_s), std::nullopt);
    }

    void cacheRetainsAndRemovesOwners()
    {
        ManualClock clock;
        ScreenPreviewCache cache(clock);
        const QByteArray png = previewPngHeader(4, 4);
        QVERIFY(cache.accept(u"old"_s, {u"s"_s, png}, true));
        // Makes "old" stale before the other entries arrive.
        clock.advance(Milliseconds(90'000));
        QVERIFY(cache.accept(u"a"_s, {u"s"_s, png}, true));
        QVERIFY(cache.accept(u"a"_s, {u"t"_s, png}, true));
        QVERIFY(cache.accept(u"b"_s, {u"s"_s, png}, true));
        // The predicate says what to keep: everything but screen "t" of owner "a". It would keep
        // "old" as well.
        cache.retain([](const QString &owner, const QString &screen) { return owner != u"a" || screen == u"s"; });
        QVERIFY(cache.get(u"a"_s, u"s"_s));
        QVERIFY(!cache.get(u"a"_s, u"t"_s));
        QVERIFY(cache.get(u"b"_s, u"s"_s));
        cache.removeOwner(u"a"_s);
        QVERIFY(!cache.get(u"a"_s, u"s"_s));
        QVERIFY(cache.get(u"b"_s, u"s"_s));
        // The stale entry went with the retain though the test kept it.
        cache.removeOwner(u"b"_s);
        // get gives nothing for a stale entry and for a missing one alike, so only an empty cache
        // shows that "old" is really gone.
        QVERIFY(cache.isEmpty());
    }

    void cacheKeepsItsOwnCopy()
    {
        ManualClock clock;
        ScreenPreviewCache cache(clock);
        QByteArray buffer = previewPngHeader(4, 4);
        // This constructor copies the bytes, so `original` does not follow the change made to
        // `buffer` below.
        const QByteArray original(buffer.constData(), buffer.size());
        // fromRawData points at the memory of `buffer` without owning it. A cache that kept this
        // array as it is would share that memory.
        QVERIFY(cache.accept(u"7"_s, {u"s"_s, QByteArray::fromRawData(buffer.constData(), buffer.size())}, true));
        // Nothing else holds a reference to `buffer`, so data() does not detach and the write
        // lands in the very bytes that were handed over.
        buffer.data()[16] = 'x';
        QCOMPARE(cache.get(u"7"_s, u"s"_s), original);
    }

    void previewSizes_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("tried");
        // The longer side becomes 256 and the other follows: 1080 * 256 / 1920 = 144.
        QTest::newRow("landscape") << QSize(1920, 1080) << 256 << QSize(256, 144);
        QTest::newRow("portrait") << QSize(1080, 1920) << 256 << QSize(144, 256);
        QTest::newRow("square") << QSize(512, 512) << 96 << QSize(96, 96);
        QTest::newRow("small, not enlarged") << QSize(200, 100) << 256 << QSize(200, 100);
        QTest::newRow("small, next size") << QSize(200, 100) << 192 << QSize(192, 96);
        QTest::newRow("exactly the size") << QSize(256, 10) << 256 << QSize(256, 10);
        // 2 * 64 / 4000 is about 0.03, which would come to no height at all, so a side is held at
        // 1 at least.
        QTest::newRow("thin line keeps a pixel") << QSize(4000, 2) << 64 << QSize(64, 1);
    }

    void previewSizes()
    {
        QFETCH(QSize, frame);
        QFETCH(int, side);
        QFETCH(QSize, tried);
        QCOMPARE(screenPreviewSize(frame, side), tried);
    }

    void compressTakesTheFirstSizeThatFits_data()
    {
        QTest::addColumn<QImage>("frame");
        // Invalid: no preview.
        QTest::addColumn<QSize>("size");
        QTest::newRow("full HD") << previewFlat(1920, 1080) << QSize(256, 144);
        QTest::newRow("portrait") << previewFlat(1080, 1920) << QSize(144, 256);
        QTest::newRow("small") << previewFlat(200, 100) << QSize(200, 100);
        // Noise does not pack: only the smallest size fits 12 KiB.
        QTest::newRow("noise") << previewNoise(100, 60) << QSize(64, 38);
        // 64 * 64 * 3 is 12,288 bytes, the whole limit, before the file's own signature, chunks
        // and filter bytes. With no smaller size to try, there is no preview.
        QTest::newRow("noise at the smallest size already") << previewNoise(64, 64) << QSize();
    }

    void compressTakesTheFirstSizeThatFits()
    {
        QFETCH(QImage, frame);
        QFETCH(QSize, size);
        const std::optional<QByteArray> png = compressScreenPreview(frame);
        QCOMPARE(png.has_value(), size.isValid());
        if (png) {
            QVERIFY(ScreenPreview::validPng(*png));
            QCOMPARE(previewPngSize(*png), size);
            // The check above reads only the header; this one decodes the file, so the picture
            // data must be readable too.
            QCOMPARE(QImage::fromData(*png, "png").size(), size);
        }
    }

    void captureReadsThePluginsAnswer_data()
    {
        QTest::addColumn<PreviewAnswer>("answer");
        // Invalid: no preview.
        QTest::addColumn<QSize>("size");
        // The value is captured by copy because the answer runs later, when this function has long
        // returned.
        const auto success = [](QVariant value) {
            return PreviewAnswer([value](MethodResult &result) { result.success(value); });
        };
        QTest::newRow("PNG") << success(previewEncoded(previewFlat(640, 360), "png")) << QSize(256, 144);
        // Under 256 on both sides, so the size stays, but the result must still be a PNG.
        QTest::newRow("JPEG") << success(previewEncoded(previewFlat(90, 120), "jpeg")) << QSize(90, 120);
        QTest::newRow("raw pixels") << success(previewRaw(4, 2, 32)) << QSize(4, 2);
        QTest::newRow("raw, wide integers") << success(previewRaw(qlonglong(4), qlonglong(2), 32)) << QSize(4, 2);
        QTest::newRow("raw, a byte short") << success(previewRaw(4, 2, 31)) << QSize();
        QTest::newRow("raw, a byte over") << success(previewRaw(4, 2, 33)) << QSize();
        // A double is refused even when its value is whole.
        QTest::newRow("raw, fractional width") << success(previewRaw(4.0, 2, 32)) << QSize();
        // The byte count of 0 agrees with the area, so only the check on the sides can refuse
        // this.
        QTest::newRow("raw, width 0") << success(previewRaw(0, 2, 0)) << QSize();
        // -4 * -2 * 4 is 32, which matches the byte count, so the signs have to be checked apart
        // from the product.
        QTest::newRow("raw, negative sides") << success(previewRaw(-4, -2, 32)) << QSize();
        // Four characters would match 1 * 1 * 4; it is the type, text instead of bytes, that is
        // refused.
        QTest::newRow("raw, text pixels")
            << success(QVariantMap{{u"width"_s, 1}, {u"height"_s, 1}, {u"rgba"_s, u"abcd"_s}}) << QSize();
        QTest::newRow("nothing") << success(QVariant()) << QSize();
        QTest::newRow("text") << success(u"frame"_s) << QSize();
    }

    void captureReadsThePluginsAnswer()
    {
        QFETCH(PreviewAnswer, answer);
        QFETCH(QSize, size);
        PreviewPlugin plugin;
        plugin.answer = answer;
        const std::optional<QByteArray> png =
            test::await(captureScreenPreview(plugin.engine.libraryMessenger(), u"video-3"_s));
        const QVariantMap expected{{u"trackId"_s, u"video-3"_s}, {u"preview"_s, true}};
        // Comparing the whole list also shows that one capture makes one call to the plugin, apart
        // from "initialize".
        QCOMPARE(plugin.arguments, QList<QVariantMap>{expected});
        QCOMPARE(png.has_value(), size.isValid());
        if (png) {
            QVERIFY(ScreenPreview::validPng(*png));
            QCOMPARE(previewPngSize(*png), size);
        }
    }

    void captureFailsOnAnUnreadableFrame()
    {
        PreviewPlugin plugin;
        // Bytes that cannot be read as a picture throw, unlike an answer of another type or none,
        // which gives no preview.
        plugin.answer = [](MethodResult &result) { result.success(QByteArray("not a picture at all")); };
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 test::await(captureScreenPreview(plugin.engine.libraryMessenger(), u"v"_s)));
        plugin.answer = [](MethodResult &result) { result.error(u"Track is nil"_s, u"no track"_s); };
        // Caught by hand and not with the macro above, because the error's code has to come
        // through unchanged as well as its type.
        try {
            test::await(captureScreenPreview(plugin.engine.libraryMessenger(), u"v"_s));
            QFAIL("captured");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, u"Track is nil"_s);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(ScreenPreviewTest)
#include "tst_screen_preview.moc"
