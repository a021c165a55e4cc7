/*
 * Turns pointer, press and focus events into a raised, tinted card whose content depends on
 * whether it is active. The event handlers set a flag and call changed(), which starts an
 * animation towards the new look and, if the active state differs from the one built, queues a
 * rebuild. Animation steps update _raised and _colour, from which place() positions the content
 * and paintEvent() draws the body, so the two move together.
 */
#include "ui/sections/desktop_hover_card.h"

#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

namespace {

// Lays `top` over `ground` at the given opacity and keeps the ground's alpha. Black at 0.16 over a
// channel of 1.0 gives 0 * 0.16 + 1.0 * 0.84 = 0.84.
QColor hoverCardBlend(const QColor &top, qreal opacity, const QColor &ground)
{
    const auto mix = [opacity](qreal a, qreal b) { return a * opacity + b * (1 - opacity); };
    return QColor::fromRgbF(float(mix(top.redF(), ground.redF())), float(mix(top.greenF(), ground.greenF())),
                            float(mix(top.blueF(), ground.blueF())), ground.alphaF());
}

// Straight interpolation of the four channels, alpha included: t of 0 gives `from` and t of 1
// gives `to`.
QColor hoverCardBetween(const QColor &from, const QColor &to, qreal t)
{
    const auto mix = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

} // namespace

DesktopHoverCard::DesktopHoverCard(PlimorContext &context, Builder builder, std::function<void()> onTap, qreal radius,
                                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _builder(std::move(builder)),
      _onTap(std::move(onTap)),
      _radius(radius),
      _colour(colourFor(PlimorSurfaces::of(context), false, false))
{
    setAttribute(Qt::WA_Hover);
    auto *box = new QVBoxLayout(this);
    box->setSpacing(0);
    place();
    if (_onTap) {
        // The keyboard's focus only: a click does not leave the card lit.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    // The animation only runs from 0 to 1; the real values lie between the saved start and a
    // target worked out again from the current flags. From 0 to a lift of 2, t of 0.5 gives a
    // raise of 1.
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        const qreal targetRaised = lifts(active(), _pressed, PMotion::of(_context, duration)) ? lift : 0;
        _raised = _fromRaised + (targetRaised - _fromRaised) * t;
        _colour = hoverCardBetween(_fromColour, colourFor(PlimorSurfaces::of(_context), active(), _pressed), t);
        place();
        update();
    });
    // A new appearance is taken over at once: stopping the animation first keeps a later step from
    // blending from a colour of the old theme.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        _animation.stop();
        _raised = lifts(active(), _pressed, PMotion::of(_context, duration)) ? lift : 0;
        _colour = colourFor(PlimorSurfaces::of(_context), active(), _pressed);
        place();
        update();
    });
    // The first content is built directly rather than queued, so the builder already runs inside
    // the constructor, with `active` false.
    rebuild();
}

bool DesktopHoverCard::lifts(bool active, bool pressed, std::chrono::milliseconds duration)
{
    return active && !pressed && duration.count() != 0;
}

// Pressed wins over active, so a hovered card still darkens under the button.
QColor DesktopHoverCard::colourFor(const PlimorSurfaces &surfaces, bool active, bool pressed)
{
    if (pressed)
        return hoverCardBlend(Qt::black, pressedShade, surfaces.card);
    return active ? surfaces.highest : surfaces.card;
}

// The body is 2 pixels shorter than the widget and slides within it. At a height of 100 it is 98
// high, starting at y 2 at rest and at y 0 when fully raised; the clamp keeps a tiny widget from
// giving a negative height.
QRect DesktopHoverCard::bodyRect() const
{
    const int shift = int(std::lround(lift - _raised));
    return QRect(0, shift, width(), std::max(0, height() - int(lift)));
}

void DesktopHoverCard::changed()
{
    // Focus changes arrive while Qt moves the focus, even while the window
    // is being torn down: the content is replaced once that is over.
    if (active() != _builtActive && !_rebuildPending) {
        // One queued rebuild serves several changes. It compares the state again when it runs, so
        // a pointer that enters and leaves before then rebuilds nothing.
        _rebuildPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _rebuildPending = false;
                if (active() != _builtActive)
                    rebuild();
            },
            Qt::QueuedConnection);
    }
    const std::chrono::milliseconds time = PMotion::of(_context, duration);
    const qreal targetRaised = lifts(active(), _pressed, time) ? lift : 0;
    const QColor targetColour = colourFor(PlimorSurfaces::of(_context), active(), _pressed);
    _animation.stop();
    // Without animation time the end state is set directly, as there are no steps to carry the
    // card there.
    if (time.count() == 0) {
        _raised = targetRaised;
        _colour = targetColour;
        place();
        update();
        return;
    }
    // Starting from what is shown now, not from the rest state, lets a change halfway through an
    // animation turn round without a jump.
    _fromRaised = _raised;
    _fromColour = _colour;
    _animation.setDuration(int(time.count()));
    _animation.start();
}

// The old content is deleted before the builder runs, so pointers to it must not be kept across a
// change of state. A missing builder, or one that returns null, leaves the card empty.
void DesktopHoverCard::rebuild()
{
    _builtActive = active();
    delete _content;
    _content = _builder ? _builder(_context, _builtActive) : nullptr;
    if (_content) {
        layout()->addWidget(_content);
        _content->installEventFilter(this);
        clipContent();
        // A layout shows a new child of a shown card only later, a frame
        // without content.
        if (isVisible())
            _content->show();
        place();
    }
}

// The top and bottom margins add up to 2 at each step, so the content moves without changing size.
// The shift is rounded exactly as in bodyRect(); if the two differed, content and body would drift
// apart.
void DesktopHoverCard::place()
{
    // The card keeps room for its lift above the content: a widget cannot
    // draw outside itself.
    const int shift = int(std::lround(lift - _raised));
    layout()->setContentsMargins(0, shift, 0, int(lift) - shift);
    // Applied now, not on the posted layout request: the content moves in
    // the frame that paints the lift.
    if (isVisible())
        layout()->activate();
}

// The mask cuts the content's corners to the card's radius. It is a fixed region in the content's
// own coordinates, so it has to be made again when the content is resized, which eventFilter()
// watches for.
void DesktopHoverCard::clipContent()
{
    if (!_content)
        return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(_content->rect()), _radius, _radius);
    _content->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool DesktopHoverCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _content && event->type() == QEvent::Resize)
        clipContent();
    return QWidget::eventFilter(watched, event);
}

void DesktopHoverCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bodyRect()), _radius, _radius);
    painter.fillPath(shape, _colour);
    // The ring is 2 wide and drawn on its centre line, so insetting it by 1 keeps the whole stroke
    // within the body.
    if (hasFocus()) {
        painter.setPen(QPen(_context.theme().focusColor, 2));
        painter.drawRoundedRect(QRectF(bodyRect()).adjusted(1, 1, -1, -1), _radius - 1, _radius - 1);
    }
}

void DesktopHoverCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    _hovered = true;
    changed();
}

// Dropping the press here means that a release arriving after the pointer has left does not count
// as a click.
void DesktopHoverCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _hovered = false;
    _pressed = false;
    changed();
}

// Without an action, or with another button, the event goes to the base class and the card does
// not darken.
void DesktopHoverCard::mousePressEvent(QMouseEvent *event)
{
    if (!_onTap || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    _pressed = true;
    changed();
}

// Only a release inside the card, after a press it accepted, runs the action. The action comes
// last, once the flags and the animation have been updated.
void DesktopHoverCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    _pressed = false;
    const bool inside = rect().contains(event->position().toPoint());
    changed();
    if (inside && _onTap)
        _onTap();
}

// Auto-repeat is skipped so that holding the key runs the action once; repeats go to the base
// class like other keys.
void DesktopHoverCard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (_onTap && !event->isAutoRepeat() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select)) {
        event->accept();
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DesktopHoverCard::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    _focused = true;
    changed();
}

void DesktopHoverCard::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    _focused = false;
    changed();
}

} // namespace plimor

#include "moc_desktop_hover_card.cpp"
