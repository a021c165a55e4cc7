#include "ui/kit/decor/decor_art.h"

#include "ui/kit/motion/frame_pulse.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

#include <cmath>

namespace plimor {

namespace {

Milliseconds cycleOf(const DecorSpec &spec)
{
    return Milliseconds(std::lround(spec.period * 1000));
}

} // namespace

DecorAnimation::DecorAnimation(Clock &clock, Milliseconds duration, QObject *parent)
    : QObject(parent),
      _clock(clock),
      _duration(duration)
{}

DecorAnimation::~DecorAnimation()
{
    FramePulse::of(_clock).leave(this);
}

double DecorAnimation::value() const
{
    if (!_animating)
        return _from;
    const double phase = _from + double(_clock.elapsed() - _startedAt) / double(_cycle.count());
    return phase - std::floor(phase);
}

void DecorAnimation::repeat()
{
    // A cycle of no length would divide by zero: such an animation rests.
    if (_animating || _duration.count() <= 0)
        return;
    _animating = true;
    _cycle = _duration;
    _startedAt = _clock.elapsed();
    followPulse();
}

void DecorAnimation::stop(double phase)
{
    _animating = false;
    _from = phase;
    followPulse();
}

void DecorAnimation::setTicking(bool ticking)
{
    _ticking = ticking;
    followPulse();
}

void DecorAnimation::followPulse()
{
    FramePulse &pulse = FramePulse::of(_clock);
    if (_animating && _ticking)
        pulse.join(this, [this] { Q_EMIT ticked(); });
    else
        pulse.leave(this);
}

DecorArt::DecorArt(PlimorContext &context, DecorSpec spec, DecorMotion motion, QWidget *parent, Clock &clock)
    : QWidget(parent),
      _context(context),
      _spec(std::move(spec)),
      _motion(motion),
      _animation(clock, cycleOf(_spec), this)
{
    _animation.setTicking(false);
    // Art scrolled out of its list's view or covered moves on unseen.
    connect(&_animation, &DecorAnimation::ticked, this, [this] {
        if (!visibleRegion().isEmpty())
            update();
    });
    connect(&_context, &PlimorContext::appearanceChanged, this, &DecorArt::sync);
    // Frames stop with the window's tickers, as every animation of the kit.
    connect(&_context, &PlimorContext::tickersChanged, this,
            [this](bool enabled) { _animation.setTicking(enabled && isVisible()); });
    applyPointerPolicy();
    sync();
}

void DecorArt::setDecoration(DecorSpec spec, DecorMotion motion)
{
    if (spec.period != _spec.period)
        _animation.setDuration(cycleOf(spec));
    _spec = std::move(spec);
    _motion = motion;
    applyPointerPolicy();
    sync();
    update();
}

bool DecorArt::running() const
{
    if (!_spec.animated || _context.animationsDisabled())
        return false;
    switch (_motion) {
    case DecorMotion::always:
        return true;
    case DecorMotion::hover:
        return _hovering;
    case DecorMotion::never:
        return false;
    }
    return false;
}

void DecorArt::sync()
{
    if (running()) {
        _animation.repeat();
        return;
    }
    if (!_animation.isAnimating() && _animation.value() == DecorAnimation::restingPhase)
        return;
    _animation.stop(DecorAnimation::restingPhase);
    update();
}

// Only hover art needs the pointer; the rest lets every event through to
// what lies beneath.
void DecorArt::applyPointerPolicy()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, !(_spec.animated && _motion == DecorMotion::hover));
}

void DecorArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    DecorPainter(_spec, _animation).paint(painter, size());
}

void DecorArt::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    _hovering = true;
    sync();
}

void DecorArt::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _hovering = false;
    sync();
}

void DecorArt::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _animation.setTicking(_context.tickersEnabled());
}

void DecorArt::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _animation.setTicking(false);
}

} // namespace plimor

#include "moc_decor_art.cpp"
