/*
 * Shared painting for controls: an outline shown only for keyboard focus, and a translucent wash
 * in which pressed wins over hovered.
 */
#include "ui/design/control_paint.h"

#include "ui/design/plimor_context.h"

#include <QPainter>
#include <QWidget>

namespace plimor {

void paintFocusRing(QPainter &painter, const QWidget *control, const QRectF &body, qreal radius,
                    const PlimorContext &context)
{
    if (!control->hasFocus() || !control->property("plimorKeyboardFocus").toBool())
        return;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(context.colors().secondary, 2));
    // The 2 pixel pen straddles this path, so growing by 1.5 leaves a gap of 0.5 around the body.
    painter.drawRoundedRect(body.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    painter.restore();
}

QColor stateLayer(const QColor &foreground, bool hovered, bool pressed)
{
    QColor wash = foreground;
    wash.setAlphaF(pressed ? 0.12f : hovered ? 0.08f : 0.0f);
    return wash;
}

} // namespace plimor
