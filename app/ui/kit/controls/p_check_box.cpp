/*
 * Gives a QCheckBox the theme's look while the base class keeps the checked state and handles
 * input. The font set in applyAppearance is the one both the size hint and the painting measure
 * with, and the two share the same inset, box side and gap, so a change to one needs the other
 * checked.
 */
#include "ui/kit/controls/p_check_box.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QPainterPath>

namespace plimor {

namespace {

constexpr int boxInset = 6;
constexpr int textGap = 12;

} // namespace

PCheckBox::PCheckBox(PlimorContext &context, const QString &text, QWidget *parent)
    : QCheckBox(text, parent),
      _context(context)
{
    setCursor(Qt::PointingHandCursor);
    // Has Qt repaint on enter and leave, which the underMouse() test in paintEvent needs.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
    connect(&context, &PlimorContext::appearanceChanged, this, &PCheckBox::applyAppearance);
    applyAppearance();
}

void PCheckBox::applyAppearance()
{
    // Set first, because the height below is measured with it: a font 24 high gives 36, and one of
    // 20 or less gives 32.
    setFont(_context.font(_context.theme().text.bodyMedium));
    setMinimumHeight(std::max(32, fontMetrics().height() + 12));
    updateGeometry();
    update();
}

QRectF PCheckBox::boxRect() const
{
    return {qreal(boxInset), (height() - boxSide) / 2.0, qreal(boxSide), qreal(boxSide)};
}

QSize PCheckBox::sizeHint() const
{
    // Of the last 8 pixels paintEvent keeps 4 clear at the right, so at this width the label has 4
    // to spare and is not elided.
    return {boxInset + boxSide + textGap + fontMetrics().horizontalAdvance(text()) + 8,
            std::max(32, fontMetrics().height() + 12)};
}

void PCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = _context.colors();
    if (isEnabled() && (underMouse() || hasFocus())) {
        QPainterPath row;
        row.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(row, _context.theme().hoverColor);
    }
    const QRectF box = boxRect();
    QPainterPath square;
    square.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const bool on = isChecked();
    const QColor ink = isEnabled() ? colours.primary : colours.onSurfaceVariant;
    if (on)
        painter.fillPath(square, ink);
    painter.setPen(QPen(on ? ink : colours.onSurfaceVariant, 1.5));
    painter.drawPath(square);
    if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + 4, box.center().y());
        tick.lineTo(box.left() + 7.5, box.bottom() - 4.5);
        tick.lineTo(box.right() - 3.5, box.top() + 4.5);
        painter.setPen(QPen(colours.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    // Set only after the box and tick are drawn, so it fades the label alone; a disabled box
    // differs by its ink.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    painter.setPen(colours.onSurface);
    const QRect label = rect().adjusted(int(box.right()) + textGap, 0, -4, 0);
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
}

} // namespace plimor

#include "moc_p_check_box.cpp"
