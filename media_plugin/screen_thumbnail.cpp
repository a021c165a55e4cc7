/*
 * Turns a picture into a thumbnail of fixed size, encoded as TIFF in memory. thumbnailBytes turns
 * away empty images, then coverImage scales and crops the rest onto a canvas of the box's size.
 */
#include "media_plugin/screen_thumbnail.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

namespace plimor {

namespace {

// Integer division rounded up, so that a ratio of whole numbers never
// gains a row from floating point (900 * 320 / 1440 is 200, not 201).
int divideUp(qint64 numerator, qint64 denominator)
{
    return int((numerator + denominator - 1) / denominator);
}

} // namespace

// Needs an image with both sides above zero, since they serve as divisors; thumbnailBytes checks
// this first.
QImage coverImage(const QImage &image, QSize box)
{
    QImage canvas(box, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (image.size() == box) {
        painter.drawImage(0, 0, image);
        return canvas;
    }
    const qint64 width = image.width();
    const qint64 height = image.height();
    // For 1440x900 in 320x180, 288000 >= 259200, so the width decides and the result is 320x200.
    QSize scaled;
    // Compares box.width / width with box.height / height without dividing.
    if (qint64(box.width()) * height >= qint64(box.height()) * width)
        scaled = QSize(box.width(), divideUp(height * box.width(), width));
    else
        scaled = QSize(divideUp(width * box.height(), height), box.height());
    // Negative where the picture overflows: 200 rows in 180 give -10, cutting ten rows at top and
    // bottom.
    const QPoint offset((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(offset, scaled), image);
    return canvas;
}

QByteArray thumbnailBytes(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("tiff"));
    // A failed write returns an empty array, so partly written bytes never reach the caller.
    if (!writer.write(coverImage(image, thumbnailBox)))
        return {};
    return bytes;
}

} // namespace plimor
