#include "ui/kit/decor/decor_art.h"

#include "ui/kit/layout/round_clip.h"
#include "ui/kit/motion/frame_pulse.h"
#include "ui/kit/motion/ticker_watch.h"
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
    return valueAt(_clock.elapsed());
}

double DecorAnimation::valueAt(qint64 elapsed) const
{
    if (!_animating)
        return _from;
    const double phase = _from + double(elapsed - _startedAt) / double(_cycle.count());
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
    if (!_animating || !_ticking) {
        pulse.leave(this);
        return;
    }
    // Every frame the art shows is taken at a shared frame instant, so the
    // pulse wakes at those alone and not at the display's rate.
    const auto tick = [this] { Q_EMIT ticked(); };
    pulse.join(this, tick, &DecorFrameCache::nextFrameInstant);
}

DecorArt::DecorArt(PlimorContext &context, DecorSpec spec, DecorMotion motion, QWidget *parent, Clock &clock,
                   DecorFrameCache &frames)
    : QWidget(parent),
      _context(context),
      _frames(frames),
      _spec(std::move(spec)),
      _motion(motion),
      _animation(clock, cycleOf(_spec), this),
      _seen(new TickerWatch(context, this, TickerWatch::Scope::inView))
{
    _animation.setTicking(_seen->enabled());
    connect(&_animation, &DecorAnimation::ticked, this, &DecorArt::ticked);
    connect(_seen, &TickerWatch::changed, this, &DecorArt::seenChanged);
    connect(&_context, &PlimorContext::appearanceChanged, this, &DecorArt::sync);
    applyPointerPolicy();
    sync();
}

DecorArt::~DecorArt()
{
    // A window closed as it is destroyed hides it once more, after its
    // animation has gone: the watch must not reach it then.
    disconnect(_seen, nullptr, this, nullptr);
    releaseStrip();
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

void DecorArt::setCornerRadius(std::optional<qreal> radius, RoundCorners rounded)
{
    if (radius == _cornerRadius && rounded == _rounded)
        return;
    _cornerRadius = radius;
    _rounded = rounded;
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
    releaseStrip();
    update();
}

// Only hover art needs the pointer; the rest lets every event through to
// what lies beneath.
void DecorArt::applyPointerPolicy()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, !(_spec.animated && _motion == DecorMotion::hover));
}

int DecorArt::currentFrame() const
{
    return DecorFrameCache::frameAt(_spec, _animation.valueAt(DecorFrameCache::frameInstant(_animation.now())));
}

void DecorArt::ticked()
{
    // A frame not yet on screen is the only reason to paint again: most
    // pulses fall between two frames of the loop.
    const int next = currentFrame();
    if (next == _shownFrame)
        return;
    if (_shownFrame >= 0) {
        const DecorFrameCache::Frame coming = _frames.frame(_spec, size(), _shownScale, next, _cornerRadius, _rounded);
        if (!coming.image.isNull()) {
            update(_shownInked | coming.inked);
            return;
        }
    }
    update();
}

void DecorArt::seenChanged(bool seen)
{
    _animation.setTicking(seen);
    if (!seen)
        releaseStrip();
}

void DecorArt::holdStrip(const DecorFrameCache::Strip &strip)
{
    if (_heldStrip == strip)
        return;
    releaseStrip();
    _frames.hold(strip);
    _heldStrip = strip;
}

void DecorArt::releaseStrip()
{
    if (!_heldStrip)
        return;
    _frames.release(*_heldStrip);
    _heldStrip.reset();
}

void DecorArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal scale = targetScale(painter);
    // Art at rest shows one phase that no loop frame holds, and paints only
    // when its box changes; art that cannot be seen (under a layer that
    // covers the window, in a window not shown) keeps no frames for a paint
    // nobody sees: both are drawn live.
    if (_animation.isAnimating() && _seen->enabled()) {
        const int frame = currentFrame();
        holdStrip(DecorFrameCache::Strip::of(_spec, size(), scale, _cornerRadius, _rounded));
        const DecorFrameCache::Frame picture = _frames.frame(_spec, size(), scale, frame, _cornerRadius, _rounded);
        if (!picture.image.isNull()) {
            _shownFrame = frame;
            _shownInked = picture.inked;
            _shownScale = scale;
            painter.drawImage(QPointF(0, 0), picture.image);
            return;
        }
    }
    _shownFrame = -1;
    if (_cornerRadius) {
        painter.drawImage(QPointF(0, 0),
                          DecorFrameCache::draw(_spec, size(), scale, _animation.value(), _cornerRadius, _rounded));
        return;
    }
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

} // namespace plimor

#include "moc_decor_art.cpp"
