#include "ui/kit/layout/round_clip.h"

#include <QPainter>

#include <QPaintEngine>

namespace plimor {

qreal targetScale(QPainter &painter)
{
    const QPaintEngine *engine = painter.paintEngine();
    const QPaintDevice *target = engine ? engine->paintDevice() : painter.device();
    return target ? target->devicePixelRatioF() : 1.0;
}

QImage roundClipped(const QImage &pixels, qreal scale, std::optional<qreal> cornerRadius)
{
    QImage clipped(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    clipped.fill(Qt::transparent);
    {
        // A texture brush lays its pixels one to one, so the shape is drawn
        // in device pixels too.
        QPainter painter(&clipped);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(pixels));
        const QRectF box(QPointF(0, 0), QSizeF(pixels.size()));
        if (cornerRadius)
            painter.drawRoundedRect(box, *cornerRadius * scale, *cornerRadius * scale);
        else
            painter.drawEllipse(box);
    }
    clipped.setDevicePixelRatio(scale);
    return clipped;
}

} // namespace plimor
