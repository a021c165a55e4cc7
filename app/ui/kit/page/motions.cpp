/*
 * Plays two short motions from QVariantAnimation values: a pulse that dims a child and brings it
 * back, and an entrance that lifts a child into place. Both start from showEvent, take their
 * duration from PMotion::msOf and go straight to the end state when it is 0. One function per
 * motion, showAt or apply, turns a value into what is on screen, so a stop or a resize can reuse
 * it. The veil lies beside the child and outside any layout, so its owner has to size it and keep
 * it on top.
 */
#include "ui/kit/page/motions.h"

#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace plimor {

namespace {

class Dots : public QWidget {
public:
    // Three steps of 7 pixels, a 4-pixel dot and a 3-pixel gap, give 21 by 4. The dots start at x
    // 0, 7 and 14, the same step paintEvent uses.
    explicit Dots(PlimorContext &context) : _context(context) { setFixedSize(3 * (4 + 3), 4); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().onSurfaceVariant);
        for (int i = 0; i < 3; ++i)
            painter.drawEllipse(QRectF(i * 7, 0, 4, 4));
    }

private:
    PlimorContext &_context;
};

} // namespace

SignalPulse::SignalPulse(PlimorContext &context, QWidget *child, bool active, QWidget *parent)
    : SignalPulse(context, child, active, parent, QColor(), false)
{}

SignalPulse::SignalPulse(PlimorContext &context, QWidget *child, bool active, QColor behind, QWidget *parent)
    : SignalPulse(context, child, active, parent, behind, true)
{}

// Creates either _veil or _effect, never both; showAt relies on this to pick its way of dimming.
SignalPulse::SignalPulse(PlimorContext &context, QWidget *child, bool active, QWidget *parent, QColor behind,
                         bool veiled)
    : QWidget(parent),
      _context(context),
      _active(active),
      _behind(behind),
      _animation(new QVariantAnimation(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    if (veiled) {
        _veil = new MotionVeil(this);
        _veil->raise();
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        _effect = new QGraphicsOpacityEffect(this);
        _effect->setOpacity(1.0);
        child->setGraphicsEffect(_effect);
    }
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    context.followTickers(_animation);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { showAt(opacityAt(value.toReal())); });
    // Ends on exactly full opacity, whatever rounding the cosine leaves at t = 1.
    connect(_animation, &QVariantAnimation::finished, this, [this] { showAt(1.0); });
}

// An opacity of 0.72 becomes a veil of strength 0.28.
void SignalPulse::showAt(qreal opacity)
{
    if (_effect)
        _effect->setOpacity(opacity);
    else
        _veil->cover(_behind, 1 - opacity);
}

void SignalPulse::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_veil)
        _veil->setGeometry(rect());
}

qreal SignalPulse::opacityAt(qreal t)
{
    // At t = 0, 0.5 and 1 the cosine is 1 or -1, giving 1.0; at 0.25 and 0.75 it is 0, giving
    // 0.72.
    return 0.72 + 0.28 * std::abs(std::cos(2 * std::numbers::pi * t));
}

bool SignalPulse::running() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void SignalPulse::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is never cleared, so hiding and showing again does not replay the pulse, nor does a
    // first show after setActive has already played it.
    if (_active && !_pulsedSinceShown)
        pulse();
}

void SignalPulse::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    if (active)
        pulse();
    else {
        // A stop before the end does not emit finished, so full opacity has to be restored by
        // hand.
        _animation->stop();
        showAt(1.0);
    }
}

void SignalPulse::pulse()
{
    _pulsedSinceShown = true;
    const int duration = PMotion::msOf(_context, 240);
    // start() does nothing on a running animation; stopping first makes the pulse begin again from
    // 0.
    _animation->stop();
    if (duration == 0) {
        showAt(1.0);
        return;
    }
    _animation->setDuration(duration);
    _animation->start();
}

MotionVeil::MotionVeil(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MotionVeil::cover(QColor colour, qreal amount)
{
    // Scales the colour's own alpha: a half-transparent colour at amount 0.5 ends at 0.25.
    colour.setAlphaF(float(std::clamp(amount, 0.0, 1.0) * colour.alphaF()));
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

void MotionVeil::paintEvent(QPaintEvent *)
{
    if (_colour.alpha() > 0)
        QPainter(this).fillRect(rect(), _colour);
}

PEntrance::PEntrance(PlimorContext &context, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _veil(new MotionVeil(this)),
      _animation(new QVariantAnimation(this))
{
    child->setParent(this);
    // The veil was created before the child became a sibling, so it would otherwise lie beneath
    // it.
    _veil->raise();
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    context.followTickers(_animation);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { apply(value.toReal()); });
    apply(0);
}

QSize PEntrance::sizeHint() const
{
    return _child->sizeHint();
}

QSize PEntrance::minimumSizeHint() const
{
    return _child->minimumSizeHint();
}

void PEntrance::apply(qreal t)
{
    _progress = t;
    // Halfway through the duration OutCubic gives t = 0.875: the child sits 1 pixel low (0.75
    // rounded) and the veil is at 0.125.
    _child->setGeometry(0, qRound((1 - t) * 6), width(), height());
    // The page lies on the window's own background.
    _veil->setGeometry(rect());
    _veil->cover(_context.theme().scaffoldBackground, 1 - t);
    _veil->setVisible(t < 1);
    if (t < 1)
        _veil->raise();
}

void PEntrance::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // There is no layout, so a resize, even in mid-motion, places child and veil again at the
    // progress reached.
    apply(_progress);
}

void PEntrance::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_played)
        return;
    _played = true;
    const int duration = PMotion::msOf(_context);
    if (duration == 0) {
        apply(1);
        return;
    }
    _animation->setDuration(duration);
    _animation->start();
}

TypingDots::TypingDots(PlimorContext &context, QString label, QWidget *parent) : QWidget(parent)
{
    using namespace layout;
    const PlimorTheme &theme = context.theme();
    auto *dots = new SignalPulse(context, new Dots(context), true);
    PTextStyle style = theme.text.bodySmall;
    style.size = 11;
    auto *text = new TextView(context, std::move(label), style);
    Row{Aligned{dots, Qt::AlignVCenter}, Space{5}, Expanded{text}}.attachTo(this);
}

} // namespace plimor

#include "moc_motions.cpp"
