#include "ui/kit/controls/panel.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

Panel::Panel(PlimorContext &context, QWidget *child, int padding, std::optional<qreal> radius, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _radius(radius)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

qreal Panel::radius() const
{
    if (_radius)
        return *_radius;
    return _context.mobile() ? 16 : _context.theme().card.radius;
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const CardStyle &card = _context.theme().card;
    painter.setBrush(_context.mobile() ? _context.surfaces().card : card.color);
    if (_context.mobile()) {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(rect()), radius(), radius());
    } else {
        painter.setPen(QPen(card.side, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius(), radius());
    }
}

} // namespace plimor

#include "moc_panel.cpp"
