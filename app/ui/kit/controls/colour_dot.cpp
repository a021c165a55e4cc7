/*
 * Fills the widget's rectangle with a borderless, antialiased ellipse, which is a circle only when
 * the widget is square, and lets mouse events through.
 */
#include "ui/kit/controls/colour_dot.h"

#include <QPainter>

namespace plimor {

ColourDot::ColourDot(QColor colour, QWidget *parent) : QWidget(parent), _colour(std::move(colour))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColourDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace plimor
