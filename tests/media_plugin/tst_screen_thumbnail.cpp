// The thumbnail of a desktop source covers its box: scaled by the larger
// ratio, rounded up, centred, the overflow cut equally on both sides.
#include "media_plugin/screen_thumbnail.h"
#include "support/test_main/test_main.h"

#include <QPainter>
#include <QtTest/QTest>

namespace plimor::test::screen_thumbnail {
namespace {

// Blue above, red below: where the edge lands in the thumbnail tells how the
// picture was scaled and shifted.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(0, 0, size.width(), size.height() / 2, Qt::blue);
    return image;
}

bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 50;
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qBlue(pixel) < 50;
}

} // namespace

class ScreenThumbnailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The edge sits at half the scaled height plus the offset: 1600x900
    // scales to 320x180 (edge at 90); 1440x900 to 320x200 shifted up by 10
    // (edge at 90); 300x200 to 320x214 shifted up by 17 (edge at 90). A
    // picture drawn without its offset, or scaled to fit instead of to
    // cover, moves the edge by ten rows or more, or leaves bare rows.
    void aThumbnailCoversItsBox_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::newRow("16:9, the box's shape") << QSize(1600, 900);
        QTest::newRow("16:10, taller") << QSize(1440, 900);
        QTest::newRow("3:2, smaller than the box") << QSize(300, 200);
    }
    void aThumbnailCoversItsBox()
    {
        QFETCH(QSize, source);
        const QImage thumbnail = coverImage(halves(source), thumbnailBox);
        QCOMPARE(thumbnail.size(), QSize(320, 180));
        for (int x : {0, 160, 319}) {
            QVERIFY(isBlue(thumbnail.pixel(x, 0)));
            QVERIFY(isBlue(thumbnail.pixel(x, 88)));
            QVERIFY(isRed(thumbnail.pixel(x, 91)));
            QVERIFY(isRed(thumbnail.pixel(x, 179)));
        }
    }

    void aPictureOfTheBoxsSizeIsCopied()
    {
        QImage image(thumbnailBox, QImage::Format_ARGB32);
        image.fill(qRgba(10, 20, 30, 255));
        image.setPixel(5, 7, qRgba(200, 100, 50, 255));
        QCOMPARE(coverImage(image, thumbnailBox), image);
    }

    void thumbnailsTravelAsTiff()
    {
        const QByteArray bytes = thumbnailBytes(halves(QSize(640, 480)));
        QVERIFY(bytes.startsWith(QByteArrayLiteral("II*\0")) || bytes.startsWith(QByteArrayLiteral("MM\0*")));
        QCOMPARE(QImage::fromData(bytes).size(), QSize(320, 180));
        QVERIFY(thumbnailBytes(QImage()).isEmpty());
    }
};

} // namespace plimor::test::screen_thumbnail

using plimor::test::screen_thumbnail::ScreenThumbnailTest;
PLIMOR_TEST_GUILESS_MAIN(ScreenThumbnailTest)
#include "tst_screen_thumbnail.moc"
