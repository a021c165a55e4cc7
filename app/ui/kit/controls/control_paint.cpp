/*
 * Painting helpers that draw with the caller's already open painter and take their colours from
 * the context, from an argument or from the surfaces' shadow list. The focus ring and the chip
 * show focus only while the widget has it and its plimorKeyboardFocus property is true, so whoever
 * handles focus must keep that property current. paintElevation and elevationBounds walk the same
 * shadow list and have to change together. The chip leaves its pen, brush and font on the painter,
 * while the ring, the shadow and the row wash restore its state.
 */
#include "ui/kit/controls/control_paint.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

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
    // The 2-pixel pen is centred 1.5 pixels outside the body, so the ring covers 0.5 to 2.5 pixels
    // beyond it. The caller needs that much room around the body, or the ring is clipped.
    painter.drawRoundedRect(body.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    painter.restore();
}

void paintChoiceChip(QPainter &painter, const QWidget *chip, const PlimorContext &context, bool chosen, bool outlined,
                     const QFont &font, const QString &label)
{
    const PlimorTheme &theme = context.theme();
    const ColorScheme &colours = context.colors();
    // Half a pixel in, the 1-pixel edge fills the outermost pixels instead of being halved by the
    // widget's clip.
    const QRectF box = QRectF(chip->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (chosen)
        painter.setPen(QPen(withOpacity(colours.primary, 0.5), 1));
    else if (outlined)
        painter.setPen(QPen(withOpacity(colours.outline, 0.4), 1));
    else
        painter.setPen(Qt::NoPen);
    // Being chosen wins over hover: a chosen chip looks the same with the pointer on it.
    painter.setBrush(chosen ? theme.chipSelectedBackground
                            : (chip->underMouse() ? theme.hoverColor : theme.chipBackground));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (chip->hasFocus() && chip->property("plimorKeyboardFocus").toBool()) {
        painter.setPen(QPen(theme.focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        // Drawn inwards, unlike paintFocusRing, because the chip fills its widget and an outer
        // ring would be cut off.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
    painter.setFont(font);
    painter.setPen(chosen ? colours.onSurface : colours.onSurfaceVariant);
    painter.drawText(chip->rect(), Qt::AlignCenter, label);
}

QColor stateLayer(const QColor &foreground, bool hovered, bool pressed)
{
    QColor wash = foreground;
    // Pressed wins over hovered, and the alpha replaces whatever the foreground carried; with
    // neither, the wash is fully transparent.
    wash.setAlphaF(pressed ? 0.12f : hovered ? 0.08f : 0.0f);
    return wash;
}

void paintElevation(QPainter &painter, const QRectF &body, qreal radius)
{
    // A blur drawn as stacked, ever wider rounded rectangles of a fraction of
    // the shadow's colour: their sum fades from the full colour at the body's
    // edge to nothing at the blur radius.
    constexpr int steps = 8;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (const PlimorSurfaces::Shadow &shadow : PlimorSurfaces::elevation()) {
        QColor colour = shadow.color;
        colour.setAlphaF(colour.alphaF() / steps);
        painter.setBrush(colour);
        const QRectF base =
            body.translated(shadow.offset).adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
        for (int step = 1; step <= steps; ++step) {
            // Half the blur radius is the furthest reach: a blur of 16 grows the rectangle by 1
            // pixel at the first step and by 8 at the last. elevationBounds counts the same half.
            const qreal grow = shadow.blurRadius / 2 * step / steps;
            painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        }
    }
    painter.restore();
}

QRectF elevationBounds(const QRectF &body)
{
    // Starting from the body keeps it inside the result even when a shadow's offset moves away
    // from it.
    QRectF bounds = body;
    for (const PlimorSurfaces::Shadow &shadow : PlimorSurfaces::elevation()) {
        // A pixel more for the smoothed edge.
        const qreal reach = shadow.spread + shadow.blurRadius / 2 + 1;
        bounds |= body.translated(shadow.offset).adjusted(-reach, -reach, reach, reach);
    }
    return bounds;
}

void paintRowHover(QPainter &painter, const QWidget *row, const PlimorContext &context, bool pressed)
{
    // A pressed row keeps its wash after the pointer has slid off it.
    if (!row->isEnabled() || !(row->underMouse() || pressed))
        return;
    const PlimorTheme &theme = context.theme();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(theme.hoverColor, 0.6));
    painter.drawRoundedRect(QRectF(row->rect()), theme.listTile.radius, theme.listTile.radius);
    painter.restore();
}

} // namespace plimor
