// Preparing a picture as an avatar or a banner: the crop's rectangle, the
// header limits read before decoding, the paid plan's animations, the
// encoded result and its name.
#include "support/async_test.h"
#include "support/test_main/test_main.h"
#include "ui/profile/profile_media.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Checks the way from picked bytes to a finished avatar or banner: the crop rectangle, the
// refusals, the encoded result and the animation. Test pictures are made in memory, GIFs by hand
// and PNGs through QImage, and results are decoded again to be measured. Most tests call
// prepareProfileMedia() directly; two go through ProfileMedia::prepare() and await it, and the
// last drives the GIF encoder alone. This helper writes the low byte first, as GIF expects, so
// 1000 (0x03e8) becomes e8 03.
void little16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// A GIF written byte by byte: a screen of `size` and `delays.size()`
// frames of one pixel each, so that a large animation costs nothing to
// make. `loops` as the file says it (0 forever); none leaves the block out.
QByteArray handMadeGif(QSize size, const QList<int> &delays, std::optional<int> loops)
{
    QByteArray out("GIF89a");
    little16(out, size.width());
    little16(out, size.height());
    out.append(QByteArray::fromHex("800000"
                                   "000000"
                                   "ffffff"));
    if (loops) {
        out.append(QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" + QByteArray::fromHex("0301"));
        little16(out, *loops);
        out.append('\0');
    }
    // Delays are in hundredths of a second, the GIF unit, while QImageReader reports milliseconds:
    // 10 written here reads back as 100.
    for (int delay : delays) {
        out.append(QByteArray::fromHex("21f904"
                                       "00"));
        little16(out, delay);
        out.append(QByteArray::fromHex("0000"));
        out.append(QByteArray::fromHex("2c"
                                       "00000000"
                                       "01000100"
                                       "00"));
        out.append(QByteArray::fromHex("02024401"
                                       "00"));
    }
    out.append(';');
    return out;
}

// With Format_Mono a pixel takes one bit, so the 6000 by 7000 picture needs about 5 MB of memory
// instead of 168 MB. The even fill keeps the PNG itself small.
QByteArray png(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns the refusal's key, or an empty string if the picture was accepted, so an expected
// refusal that does not come fails the comparison. Other exceptions pass through.
QString refusalOf(const QByteArray &bytes, bool banner, bool orvane, ProfileMediaCrop crop = {})
{
    try {
        prepareProfileMedia(bytes, banner, orvane, crop);
    } catch (const ProfileMediaError &error) {
        return error.key();
    }
    return QString();
}

} // namespace

class ProfileMediaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cropRect_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<ProfileMediaCrop>("crop");
        QTest::addColumn<QRect>("rect");
        // A banner is three times as wide as high: 1000 / 3 gives 333, and half of the remaining
        // 167 is 83.5, which becomes 84.
        QTest::newRow("banner, defaults, top rounded away from zero")
            << QSize(1000, 500) << true << ProfileMediaCrop{} << QRect(0, 84, 1000, 333);
        // An avatar is a square on the shorter side divided by the zoom: 600 / 2 = 300. The
        // position is a share of the room left over, so left is (800 - 300) * 0.5 = 250 and top is
        // 150.
        QTest::newRow("avatar, zoom 2") << QSize(800, 600) << false << ProfileMediaCrop{0.5, 0.5, 2}
                                        << QRect(250, 150, 300, 300);
        QTest::newRow("zoom 0.5 acts as 1")
            << QSize(800, 600) << false << ProfileMediaCrop{0.5, 0.5, 0.5} << QRect(100, 0, 600, 600);
        // Zoom is held between 1 and 4, so the side is 600 / 4 = 150, with left 650 / 2 = 325 and
        // top 450 / 2 = 225.
        QTest::newRow("zoom 10 acts as 4")
            << QSize(800, 600) << false << ProfileMediaCrop{0.5, 0.5, 10} << QRect(325, 225, 150, 150);
        // Positions are held between 0 and 1: x lands on the left edge, and y puts the square at
        // the bottom, 600 - 300 = 300.
        QTest::newRow("x -1 acts as 0, y 2 as 1")
            << QSize(800, 600) << false << ProfileMediaCrop{-1, 2, 2} << QRect(0, 300, 300, 300);
        QTest::newRow("narrow banner") << QSize(30, 2000) << true << ProfileMediaCrop{} << QRect(0, 995, 30, 10);
        // A third or a quarter of one pixel would round to nothing; the rectangle keeps at least
        // one pixel a side.
        QTest::newRow("one pixel stays one")
            << QSize(1, 1) << true << ProfileMediaCrop{0.5, 0.5, 4} << QRect(0, 0, 1, 1);
    }
    void cropRect()
    {
        QFETCH(QSize, size);
        QFETCH(bool, banner);
        QFETCH(ProfileMediaCrop, crop);
        QFETCH(QRect, rect);
        QCOMPARE(profileMediaCropRect(size, banner, crop), rect);
    }

    // The encoded result: its name, and its size after the crop and the
    // scale, which never enlarges.
    void prepared_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<ProfileMediaCrop>("crop");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // The crop is 1000 by 333, under the 1200 limit that the wide banner row shows, so it is
        // not scaled up.
        QTest::newRow("banner kept at its width")
            << png(QSize(1000, 500)) << true << ProfileMediaCrop{} << u"banner.png"_s << QSize(1000, 333);
        QTest::newRow("avatar, zoom 2") << png(QSize(800, 600)) << false << ProfileMediaCrop{0.5, 0.5, 2}
                                        << u"avatar.png"_s << QSize(300, 300);
        QTest::newRow("large avatar scaled to 512") << png(QSize(4000, 4000), QImage::Format_Mono) << false
                                                    << ProfileMediaCrop{} << u"avatar.png"_s << QSize(512, 512);
        QTest::newRow("wide banner scaled to 1200") << png(QSize(3000, 1000), QImage::Format_Mono) << true
                                                    << ProfileMediaCrop{} << u"banner.png"_s << QSize(1200, 400);
        // A single frame does not count as an animation, so it passes although prepared() calls
        // without the paid plan.
        QTest::newRow("one-frame GIF becomes PNG") << handMadeGif(QSize(40, 40), {10}, std::nullopt) << false
                                                   << ProfileMediaCrop{} << u"avatar.png"_s << QSize(40, 40);
    }
    void prepared()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, banner);
        QFETCH(ProfileMediaCrop, crop);
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const ProfileMedia media = prepareProfileMedia(bytes, banner, false, crop);
        QCOMPARE(media.fileName(), name);
        QImage image;
        QVERIFY(image.loadFromData(media.bytes()));
        QCOMPARE(image.size(), size);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("orvane");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QByteArray() << true << u"profileImageSize"_s;
        // The bytes are no picture either, yet the key is the one for size: the length is checked
        // before the content.
        QTest::newRow("one byte past 10 MiB")
            << QByteArray(ProfileMedia::byteLimit + 1, 'x') << true << u"profileImageSize"_s;
        QTest::newRow("not a picture") << QByteArray("hello, world") << true << u"profileImageInvalid"_s;
        // A valid picture that would decode: only the header limit stops it.
        QTest::newRow("42 million pixels")
            << png(QSize(6000, 7000), QImage::Format_Mono) << true << u"profileImageInvalid"_s;
        // The screen's area times the frame count makes 100 million pixels, though a frame holds a
        // single pixel in the file.
        QTest::newRow("100 frames of a million pixels")
            << handMadeGif(QSize(1000, 1000), QList<int>(100, 5), 0) << true << u"profileImageInvalid"_s;
        // The same GIF without the plan must give the same key, not animatedOrvaneOnly.
        QTest::newRow("the limits come before the plan")
            << handMadeGif(QSize(1000, 1000), QList<int>(100, 5), 0) << false << u"profileImageInvalid"_s;
        // At 2 by 2 pixels the 121 frames add up to 484 pixels, so it is their number that is
        // refused.
        QTest::newRow("121 frames") << handMadeGif(QSize(2, 2), QList<int>(121, 5), 0) << true
                                    << u"profileImageInvalid"_s;
        QTest::newRow("animated without the plan")
            << handMadeGif(QSize(40, 40), {10, 20, 30}, 3) << false << u"animatedOrvaneOnly"_s;
    }
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, orvane);
        QFETCH(QString, key);
        QCOMPARE(refusalOf(bytes, false, orvane), key);
    }

    // A moving picture of the paid plan stays moving: every frame, its
    // duration and the loop count of the source.
    void animationKeepsItsTiming()
    {
        // As an avatar the 60 by 30 screen is cropped to the 30 by 30 square checked below.
        const ProfileMedia media =
            await(ProfileMedia::prepare(handMadeGif(QSize(60, 30), {10, 20, 30}, 3), false, true));
        QCOMPARE(media.fileName(), u"avatar.gif"_s);
        QBuffer buffer;
        buffer.setData(media.bytes());
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QCOMPARE(reader.loopCount(), 3);
        QList<int> delays;
        QSize size;
        while (reader.canRead()) {
            const QImage frame = reader.read();
            if (frame.isNull())
                break;
            size = frame.size();
            // Asked after read(), the reader gives the duration of the frame just read, so the
            // list lines up with the source's 10, 20, 30.
            delays << reader.nextImageDelay();
        }
        QCOMPARE(delays, (QList<int>{100, 200, 300}));
        QCOMPARE(size, QSize(30, 30));
    }

    // The worker's refusal reaches the caller as the same reason.
    void workerRefusalReachesTheCaller()
    {
        // Starts empty, so the comparison below also fails if nothing is thrown.
        QString key;
        try {
            await(ProfileMedia::prepare(QByteArray("nope"), true, true));
        } catch (const ProfileMediaError &error) {
            key = error.key();
        }
        QCOMPARE(key, u"profileImageInvalid"_s);
    }

    // Colours survive the reduction, near enough, and transparency stays transparent.
    void encodedFramesKeepTheirPixels()
    {
        QImage red(8, 8, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        QImage clear(8, 8, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        // In Qt's count -1 means looping forever, unlike the 0 that the file format and
        // handMadeGif() use; the reader must give -1 back.
        const QByteArray gif = encodeAnimatedGif({AnimationFrame{red, 50}, AnimationFrame{clear, 50}}, -1);
        QBuffer buffer;
        buffer.setData(gif);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QCOMPARE(reader.loopCount(), -1);
        const QImage first = reader.read();
        // giflib's reduction keeps five bits a channel.
        const QColor colour = first.pixelColor(3, 3);
        // Five bits a channel make steps of 8, so full red may fall to 247 and the other channels
        // may rise to 8.
        QVERIFY2(colour.red() >= 247 && colour.green() <= 8 && colour.blue() <= 8 && colour.alpha() == 255,
                 qPrintable(colour.name(QColor::HexArgb)));
        const QImage second = reader.read();
        // The reader paints frames over one another, so alpha 0 also shows that the red of the
        // first frame was cleared and does not shine through.
        QCOMPARE(second.pixelColor(3, 3).alpha(), 0);
    }
};

PLIMOR_TEST_MAIN(ProfileMediaTest)
#include "tst_profile_media.moc"
