/*
 * Draws a three-quarter ring whose start angle an endless animation moves through 360 degrees
 * every 1100 ms. Showing and hiding start and stop that animation, and an appearance change does
 * so while the ring is visible.
 */
#include "ui/kit/page/spinner.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QVariantAnimation>

namespace plimor {

Spinner::Spinner(PlimorContext &context, int diameter, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _diameter(diameter),
      _turn(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("progress"));
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(1100);
    _turn->setLoopCount(-1);
    context.followTickers(_turn);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _angle = value.toReal();
        update();
    });
    // The desktop's and the settings' wish may come while it shows.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        // A hidden ring can ignore the change, because showEvent reads the setting again.
        if (!isVisible())
            return;
        if (_context.animationsDisabled())
            _turn->stop();
        else if (_turn->state() != QAbstractAnimation::Running)
            _turn->start();
    });
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_context.animationsDisabled())
        _turn->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    // The animation loops without end and would keep ticking behind a hidden widget.
    _turn->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves 1 pixel on each side for half of the 2-pixel pen: 28 gives a box of 26.
    const qreal side = std::min(width(), height()) - 2;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setPen(QPen(_context.colors().primary, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree counter-clockwise, so the minus turns the ring clockwise.
    painter.drawArc(box, int(-_angle * 16), 270 * 16);
}

} // namespace plimor

#include "moc_spinner.cpp"
