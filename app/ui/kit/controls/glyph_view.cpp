/*
 * Paints one glyph in one colour on a square of fixed side; a new colour asks only for a repaint,
 * because the side depends on the size alone.
 */
#include "ui/kit/controls/glyph_view.h"

#include <QPainter>

#include <cmath>

namespace plimor {

GlyphView::GlyphView(PGlyph glyph, qreal size, QColor colour, QWidget *parent)
    : QWidget(parent),
      _glyph(std::move(glyph)),
      _size(size),
      _colour(std::move(colour))
{
    // Rounded up so a fractional size still fits: 17.5 gives 18.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setColour(QColor colour)
{
    _colour = std::move(colour);
    update();
}

void GlyphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlyph(painter, QRectF(rect()), _glyph, _size, _colour);
}

} // namespace plimor

#include "moc_glyph_view.cpp"
