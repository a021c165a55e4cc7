/*
 * Copies a stored picture of a view's drawing to the painter, calling the draw function again only
 * when the key, pixel size or scale differs.
 */
#include "ui/kit/images/painted_once.h"

#include "ui/kit/layout/round_clip.h"

#include <QPainter>

namespace plimor {

void PaintedOnce::paint(QPainter &painter, QSize size, size_t key, const std::function<void(QPainter &)> &draw)
{
    const qreal scale = targetScale(painter);
    const QSize pixels = (QSizeF(size) * scale).toSize();
    if (pixels.isEmpty())
        return;
    if (_picture.isNull() || _key != key || _picture.size() != pixels || _picture.devicePixelRatio() != scale) {
        _picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Set before drawing so that draw works in logical units: 20 at scale 2 covers 40 pixels.
        _picture.setDevicePixelRatio(scale);
        _picture.fill(Qt::transparent);
        QPainter picture(&_picture);
        draw(picture);
        _key = key;
    }
    painter.drawImage(QPointF(0, 0), _picture);
}

} // namespace plimor
