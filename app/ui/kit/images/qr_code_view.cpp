/*
 * Turns text into a grid of QR modules with libqrencode and paints it so that each module covers a
 * whole number of device pixels. qrModules gives one grey pixel per module and qrCodeImage
 * enlarges that grid by a whole factor. The view keeps the small grid to work out its scale;
 * paintEvent builds the enlarged picture from the stored text and recolours it.
 */
#include "ui/kit/images/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace plimor {

QImage qrModules(const QString &text, QrCorrection correction)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return QImage();
    // Version 0 lets the library pick the smallest symbol that holds the bytes at this level. The
    // result is the library's allocation, so it goes back through QRcode_free; it is null when
    // encoding fails.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          correction == QrCorrection::low    ? QR_ECLEVEL_L
                          : correction == QrCorrection::high ? QR_ECLEVEL_H
                                                             : QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return QImage();
    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        // QImage pads rows to a multiple of four bytes: 21 modules take 24 bytes, so each row has
        // to be reached through scanLine.
        uchar *line = image.scanLine(y);
        // The lowest bit of each byte tells a dark module.
        for (int x = 0; x < width; ++x)
            line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
    }
    return image;
}

QImage qrCodeImage(const QString &text, int scale, int margin, QrCorrection correction)
{
    const QImage modules = qrModules(text, correction);
    if (modules.isNull() || scale < 1)
        return QImage();
    // 21 modules with a margin of 4 at scale 3 give (21 + 8) * 3 = 87 pixels a side, and the first
    // module starts at pixel 12.
    const int side = (modules.width() + 2 * margin) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules.height(); ++y) {
        const uchar *source = modules.constScanLine(y);
        for (int row = 0; row < scale; ++row) {
            uchar *line = image.scanLine((y + margin) * scale + row);
            for (int x = 0; x < modules.width(); ++x)
                std::fill_n(line + (x + margin) * scale, scale, source[x]);
        }
    }
    return image;
}

QrCodeView::QrCodeView(int side, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qr-code"));
    setFixedSize(side, side);
}

void QrCodeView::setText(const QString &text, QrCorrection correction)
{
    if (text == _text && correction == _correction)
        return;
    _text = text;
    _correction = correction;
    _modules = qrModules(text, correction);
    update();
}

void QrCodeView::setQuietZone(int modules)
{
    _quietZone = std::max(0, modules);
    update();
}

void QrCodeView::setColours(QColor modules, QColor background)
{
    _moduleColour = modules;
    _background = background;
    update();
}

int QrCodeView::moduleScale() const
{
    if (_modules.isNull())
        return 0;
    const int devicePixels = int(width() * devicePixelRatioF());
    // A 200 wide view at ratio 1.5 has 300 device pixels; 25 modules with a quiet zone of 4 make
    // 33, so each gets 9. The floor of 1 keeps 0 for a view without a code.
    return std::max(1, devicePixels / (_modules.width() + 2 * _quietZone));
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _background);
    const int scale = moduleScale();
    if (scale == 0)
        return;
    // Drawn at whole device pixels and centred: the leftover pixels go to the
    // edge, never into the modules. The two grey levels become the two
    // colours exactly, so no module is blended into a third.
    const QImage grey = qrCodeImage(_text, scale, 0, _correction);
    QImage image(grey.size(), QImage::Format_Indexed8);
    image.setColorTable({_moduleColour.rgba(), _background.rgba()});
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *from = grey.constScanLine(y);
        uchar *to = image.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            to[x] = from[x] < 128 ? 0 : 1;
    }
    const qreal ratio = devicePixelRatioF();
    image.setDevicePixelRatio(ratio);
    const qreal side = image.width() / ratio;
    const QPointF origin((width() - side) / 2, (height() - side) / 2);
    // With those numbers the code is 150 units wide and its origin of 25 is device pixel 37.5,
    // which moves to 38 so that edges stay on whole pixels.
    const QPointF device(std::round(origin.x() * ratio) / ratio, std::round(origin.y() * ratio) / ratio);
    painter.drawImage(device, image);
}

} // namespace plimor

#include "moc_qr_code_view.cpp"
