/*
 * Turns a control's pointer events into a scale and a tilt for its painting. The event filter
 * keeps the hovered and pressed flags, and a change in them makes retarget() run two animations
 * from the current values to the new targets. Each animation step stores its value and asks the
 * control to repaint; the control's painting is expected to call apply(), which fits the motion to
 * the body.
 */
#include "ui/kit/motion/micro_motion.h"

#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <numbers>

namespace plimor {

MicroMotion::MicroMotion(PlimorContext &context, QWidget *control)
    : QObject(control),
      _context(context),
      _control(control),
      _scaleAnimation(new QVariantAnimation(this)),
      _turnAnimation(new QVariantAnimation(this))
{
    _scaleAnimation->setEasingCurve(QEasingCurve::OutCubic);
    _turnAnimation->setEasingCurve(QEasingCurve::Linear);
    context.followTickers(_scaleAnimation);
    context.followTickers(_turnAnimation);
    connect(_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _scale = value.toReal();
        _control->update();
    });
    connect(_turnAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _turns = value.toReal();
        _control->update();
    });
    // Makes Qt send the hover events that the filter listens for.
    control->setAttribute(Qt::WA_Hover);
    control->installEventFilter(this);
}

bool MicroMotion::atRest() const
{
    return _context.animationsDisabled() || !_control->isEnabled();
}

qreal MicroMotion::targetScale() const
{
    if (atRest())
        return 1.0;
    // A press wins over hovering, here and in targetTurns(), where it also straightens the
    // control.
    if (_pressed)
        return pressScale;
    return _hovered ? hoverScale : 1.0;
}

qreal MicroMotion::targetTurns() const
{
    return !atRest() && _hovered && !_pressed ? hoverTurns : 0.0;
}

bool MicroMotion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _control) {
        switch (event->type()) {
        // Enter and HoverEnter may both report one arrival; setFlags() ignores the second, so the
        // animation is not restarted.
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setFlags(true, _pressed);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        // A control hidden under the pointer must not come back still looking hovered or pressed.
        case QEvent::Hide:
            setFlags(false, false);
            break;
        case QEvent::MouseButtonPress:
            setFlags(_hovered, true);
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::TouchCancel:
        case QEvent::UngrabMouse:
            setFlags(_hovered, false);
            break;
        case QEvent::EnabledChange:
            // A press does not outlast the control's disabling.
            _pressed = _pressed && _control->isEnabled();
            // Called directly, since the targets depend on the enabled state even when neither
            // flag has changed.
            retarget();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MicroMotion::setFlags(bool hovered, bool pressed)
{
    if (hovered == _hovered && pressed == _pressed)
        return;
    _hovered = hovered;
    _pressed = pressed;
    retarget();
}

void MicroMotion::retarget()
{
    const int duration = PMotion::msOf(_context, durationMs);
    auto run = [duration](QVariantAnimation *animation, qreal from, qreal to, qreal &value) {
        animation->stop();
        // With no duration or no distance the value is set at once, and the update below paints
        // it.
        if (duration == 0 || qFuzzyCompare(from, to)) {
            value = to;
            return;
        }
        animation->setDuration(duration);
        // Starting from the current value lets an interrupted motion turn round without a jump.
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->start();
    };
    run(_scaleAnimation, _scale, targetScale(), _scale);
    run(_turnAnimation, _turns, targetTurns(), _turns);
    _control->update();
}

void MicroMotion::apply(QPainter &painter, const QRectF &body) const
{
    if (qFuzzyCompare(_scale, 1.0) && qFuzzyIsNull(_turns))
        return;
    const qreal halfW = body.width() / 2;
    const qreal halfH = body.height() / 2;
    if (halfW <= 0 || halfH <= 0)
        return;
    // Growth is limited by the margin on each axis: a body 200 by 40 gets min(1.05, 103/100,
    // 23/20) = 1.03. Shrinking is unaffected.
    const qreal scale = std::min({_scale, (halfW + margin) / halfW, (halfH + margin) / halfH});
    qreal angle = _turns * 2 * std::numbers::pi;
    // Lessen the tilt until the turned body's extent fits the margin.
    for (int i = 0; i < 12; ++i) {
        // A turned rectangle reaches halfW * c + halfH * s sideways, and the same with the halves
        // swapped upwards. A 32 by 32 body at scale 1.05 and full tilt reaches about 18.0, within
        // 19, so it keeps the whole 4.32 degrees.
        const qreal c = std::cos(angle);
        const qreal s = std::abs(std::sin(angle));
        if (scale * (halfW * c + halfH * s) <= halfW + margin && scale * (halfW * s + halfH * c) <= halfH + margin)
            break;
        // Twelve cuts leave about 3 % of the tilt, which bounds the loop.
        angle *= 0.75;
    }
    // QPainter applies the last call to the points first: the centre moves to the origin, the body
    // is scaled and turned there, then moved back.
    painter.translate(body.center());
    painter.rotate(angle * 180 / std::numbers::pi);
    painter.scale(scale, scale);
    painter.translate(-body.center());
}

} // namespace plimor

#include "moc_micro_motion.cpp"
