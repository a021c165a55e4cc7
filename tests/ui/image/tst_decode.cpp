// Sized decoding: the decode size follows from the picture's own size and
// the box it is shown in, and a picture whose header claims more than the
// reader may allocate is refused before any pixel is decoded.

#include "support/ui_test.h"
#include "ui/kit/images/image_decode.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Paints one flat colour and compresses it in memory. The result of save is not looked at and a
// format without a plugin leaves the bytes empty, so a caller checks first that the format is
// supported.
QByteArray encoded(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG whose header claims 60000 by 60000 pixels: a few dozen bytes that
// would ask for gigabytes if trusted.
const QByteArray hugePngHeader =
    QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000ea600000ea60080600000080d27542"
                        "0000000c49444154789c6360a00c000000400001b7347cef0000000049454e44ae426082");

} // namespace

// The decoders are called directly, with the bytes in hand: no view, cache or download takes part.
// A test with a _data partner runs once per row, and its QFETCH names and types must match the
// columns added there.
class TestDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected sizes follow from one scale for both sides: the larger of target/intrinsic, so
    // that the box is filled, and at most 1. For the wide picture that is the larger of 200/4000
    // and 200/1000, thus 0.2, giving 800 by 200.
    void coverSize_data()
    {
        QTest::addColumn<QSize>("intrinsic");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("expected");
        // A 100 by 100 box at device pixel ratio 2.
        QTest::newRow("wide-picture") << QSize(4000, 1000) << QSize(200, 200) << QSize(800, 200);
        // The scales would be 2 and 4; capped at 1, the picture keeps its size.
        QTest::newRow("smaller-than-box") << QSize(100, 50) << QSize(200, 200) << QSize(100, 50);
        // 48/1000 is larger than 48/3000, so the width meets the box and the height becomes 3000 *
        // 0.048 = 144.
        QTest::newRow("tall-picture") << QSize(1000, 3000) << QSize(48, 48) << QSize(48, 144);
        // The scale is 10/333, and 999 * 10/333 is exactly 30: a rounding error in floating point
        // must not make it 31 or 29.
        QTest::newRow("rounds-up") << QSize(999, 333) << QSize(10, 10) << QSize(30, 10);
        // A side of zero gives no scale to work with, so the size comes back as it was.
        QTest::newRow("no-width") << QSize(0, 50) << QSize(10, 10) << QSize(0, 50);
    }
    void coverSize()
    {
        QFETCH(QSize, intrinsic);
        QFETCH(QSize, target);
        QFETCH(QSize, expected);
        QCOMPARE(CoverDecodedImage::coverSize(intrinsic.width(), intrinsic.height(), target.width(), target.height()),
                 expected);
    }

    void sizedDecodeRule_data()
    {
        QTest::addColumn<bool>("cover");
        QTest::addColumn<int>("width"); // -1: absent
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("intrinsic");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("cover") << true << 200 << 200 << QSize(4000, 1000) << QSize(800, 200);
        // Contain takes the smaller scale, 0.05, where cover took 0.2 for the same picture and
        // box.
        QTest::newRow("contain") << false << 200 << 200 << QSize(4000, 1000) << QSize(200, 50);
        // Cover needs both sides. With a width alone the picture is scaled to that width,
        // 200/4000, which makes the height 50.
        QTest::newRow("cover-one-side-fits-inside") << true << 200 << -1 << QSize(4000, 1000) << QSize(200, 50);
        // With no side given the longer one is held to 2048: the scale is 2048/5000 = 0.4096, and
        // 409.6 rounds to 410.
        QTest::newRow("nothing-given") << true << -1 << -1 << QSize(5000, 1000) << QSize(2048, 410);
        QTest::newRow("zero-and-negative-are-absent") << false << 0 << -5 << QSize(5000, 1000) << QSize(2048, 410);
        // The 9000 asked for is cut to 2048 before the scale is taken, so the result equals that
        // of no target.
        QTest::newRow("target-clamped") << false << 9000 << -1 << QSize(5000, 1000) << QSize(2048, 410);
        QTest::newRow("never-upscaled") << false << 500 << 500 << QSize(40, 20) << QSize(40, 20);
        QTest::newRow("height-only") << false << -1 << 100 << QSize(400, 1000) << QSize(40, 100);
    }
    void sizedDecodeRule()
    {
        QFETCH(bool, cover);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, intrinsic);
        QFETCH(QSize, expected);
        // Turns a negative side into nullopt here, before the call, so zero is the lowest value
        // that reaches decodeSizedImage as a given side.
        auto optional = [](int side) { return side < 0 ? std::nullopt : std::optional<int>(side); };
        const auto source =
            decodeSizedImage(u"key"_s, cover ? BoxFit::cover : BoxFit::contain, optional(width), optional(height));
        QCOMPARE(source->decodeSize(intrinsic), expected);
    }

    void coverKeysCompareAllParts()
    {
        const CoverKey key{u"a"_s, 10, 20};
        QCOMPARE(key, (CoverKey{u"a"_s, 10, 20}));
        QCOMPARE(qHash(key), qHash(CoverKey{u"a"_s, 10, 20}));
        QVERIFY(key != (CoverKey{u"b"_s, 10, 20}));
        // Swapped sides must make another key, or a 10 by 20 picture would be handed out for a 20
        // by 10 box.
        QVERIFY(key != (CoverKey{u"a"_s, 20, 10}));
        QVERIFY(CoverDecodedImage(u"a"_s, 10, 20).key() != CoverDecodedImage(u"a"_s, 20, 10).key());
    }

    void decodesStraightToTheTargetSize_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << QByteArray("PNG");
        QTest::newRow("jpeg") << QByteArray("JPEG");
        QTest::newRow("webp") << QByteArray("WEBP");
    }
    void decodesStraightToTheTargetSize()
    {
        QFETCH(QByteArray, format);
        // The plugins differ between machines, so a missing one skips the row instead of failing
        // it.
        if (!QImageReader::supportedImageFormats().contains(format.toLower()))
            QSKIP("No image format plugin for this format (scripts/setup installs it)");
        const QByteArray bytes = encoded(QSize(4000, 1000), format.constData());
        const DecodedPicture picture = CoverDecodedImage(u"k"_s, 200, 200).decode(bytes);
        QVERIFY2(picture.ok(), qPrintable(picture.error));
        QCOMPARE(picture.image.size(), QSize(800, 200));
        QVERIFY(!picture.animated);
    }

    void refusesPicturesBeyondTheAllocationLimit()
    {
        // A limit of 0 switches the check off in Qt, and the refusal below would then prove
        // nothing. At 4 bytes a pixel the claimed size needs 14.4 billion bytes.
        QVERIFY(QImageReader::allocationLimit() > 0);
        const DecodedPicture picture = decodeSizedImage(u"k"_s, BoxFit::cover, 48, 48)->decode(hugePngHeader);
        QVERIFY(!picture.ok());
        QVERIFY(picture.image.isNull());
        QCOMPARE(picture.error, u"The picture is too large to show"_s);
    }

    void undecodableBytesFail()
    {
        const DecodedPicture picture = decodeSizedImage(u"k"_s, BoxFit::cover, 48, 48)->decode("not a picture");
        QVERIFY(!picture.ok());
        // The wording of this error is left open; a failure just has to carry some text.
        QVERIFY(!picture.error.isEmpty());
    }

    void findsAnimations()
    {
        const QByteArray gif = QByteArray::fromHex(
            "47494638396102000200f10000ff00000000ff000000ffffff21ff0b4e45545343415045322e30030100000021f904000a0000002c"
            "0000000002000200000204044110050021f904000a0000002c00000000020002000002040cc33005003b");
        const DecodedPicture picture = decodeSizedImage(u"k"_s, BoxFit::cover, 48, 48)->decode(gif);
        QVERIFY2(picture.ok(), qPrintable(picture.error));
        QVERIFY(picture.animated);
        // An animation still yields a picture along with the flag, so a view has something to show
        // before it plays.
        QCOMPARE(picture.image.pixelColor(0, 0), QColor(Qt::red));
    }
};

PLIMOR_UI_TEST_MAIN(TestDecode)

#include "tst_decode.moc"
