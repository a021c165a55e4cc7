#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QFont;

class QPainter;
class QWidget;

namespace plimor {

class PlimorContext;

// The keyboard focus ring: drawn only when focus came from the keyboard, so a
// click does not leave a ring behind.
void paintFocusRing(QPainter &painter, const QWidget *control, const QRectF &body, qreal radius,
                    const PlimorContext &context);

// A pill-shaped choice and its label: tinted and edged in the primary colour
// while chosen; `outlined` edges an unchosen one too, so that it stands out
// on a plain surface.
void paintChoiceChip(QPainter &painter, const QWidget *chip, const PlimorContext &context, bool chosen, bool outlined,
                     const QFont &font, const QString &label);

// The theme's elevation shadow under a rounded body, painted by whatever lies
// beneath the body (a barrier, an overlay), since it falls outside the body.
void paintElevation(QPainter &painter, const QRectF &body, qreal radius);
// Everything `paintElevation` may touch around `body`.
QRectF elevationBounds(const QRectF &body);

// The wash of a list row under the pointer or being pressed, over the whole
// row; nothing while the row is disabled or left alone.
void paintRowHover(QPainter &painter, const QWidget *row, const PlimorContext &context, bool pressed);

// The hover and press wash laid over a control's body.
QColor stateLayer(const QColor &foreground, bool hovered, bool pressed);

} // namespace plimor
