/*
 * Reads the pixel ratio of a paint target and cuts pictures to an ellipse, a rounded box or a box
 * rounded only at the top.
 */
#include "ui/kit/layout/round_clip.h"

#include <QPainter>

#include <QPaintEngine>

namespace plimor {

qreal targetScale(QPainter &painter)
{
    // While a widget paints, painter.device() can be the widget itself; the engine knows the
    // surface drawn on.
    const QPaintEngine *engine = painter.paintEngine();
    const QPaintDevice *target = engine ? engine->paintDevice() : painter.device();
    return target ? target->devicePixelRatioF() : 1.0;
}

QPainterPath roundedBox(const QRectF &box, qreal radius, RoundCorners corners)
{
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (corners == RoundCorners::top) {
        QPainterPath lower;
        // The lower half squares the bottom corners: a box from 0 to 100 gains a plain rectangle
        // from 50 to 100.
        lower.addRect(box.adjusted(0, box.height() / 2, 0, 0));
        shape = shape.united(lower);
    }
    return shape;
}

QImage roundClipped(const QImage &pixels, qreal scale, std::optional<qreal> cornerRadius, RoundCorners corners)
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
        // Radius 12 at scale 2 is 24 device pixels; radius 0 still gives a box, no radius an
        // ellipse.
        if (cornerRadius && corners == RoundCorners::all)
            painter.drawRoundedRect(box, *cornerRadius * scale, *cornerRadius * scale);
        else if (cornerRadius)
            painter.drawPath(roundedBox(box, *cornerRadius * scale, corners));
        else
            painter.drawEllipse(box);
    }
    // Set after painting, since a ratio on the image would scale the painter's coordinates.
    clipped.setDevicePixelRatio(scale);
    return clipped;
}

} // namespace plimor
