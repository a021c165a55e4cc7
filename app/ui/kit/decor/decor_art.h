#pragma once

#include "core/async/clock.h"
#include "core/models/decor_spec.h"
#include "ui/kit/decor/decor_frames.h"
#include "ui/kit/decor/decor_painter.h"

#include <QObject>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;
class TickerWatch;

// The phase of a decoration, repeating from 0 to 1 once per cycle on the
// injected clock. Ticks (on the clock's frame pulse, which every decoration
// shares) at each shared frame instant while it animates and is shown; the
// phase itself follows the clock, so a hidden stretch costs nothing and
// resumes where the time says.
class DecorAnimation : public QObject, public DecorPhase {
    Q_OBJECT

public:
    static constexpr double restingPhase = 0.3;

    DecorAnimation(Clock &clock, Milliseconds duration, QObject *parent = nullptr);
    ~DecorAnimation() override;

    double value() const override;
    // The phase at another moment of the clock's elapsed time, and that time
    // now.
    double valueAt(qint64 elapsed) const;
    qint64 now() const { return _clock.elapsed(); }
    bool isAnimating() const { return _animating; }
    Milliseconds duration() const { return _duration; }
    // Takes effect from the next start: a running cycle keeps its length.
    void setDuration(Milliseconds duration) { _duration = duration; }
    // Repeats from the current phase upwards, wrapping to 0, for ever.
    void repeat();
    void stop(double phase);
    void setTicking(bool ticking);

Q_SIGNALS:
    void ticked();

private:
    void followPulse();

    Clock &_clock;
    Milliseconds _duration;
    Milliseconds _cycle{0};
    bool _animating = false;
    bool _ticking = true;
    double _from = restingPhase;
    qint64 _startedAt = 0;
};

// A built-in decoration drawn to fill its box, moving as its motion allows:
// a still definition, animations turned off, a "never" motion or a "hover"
// motion without the pointer keep it at rest. While it moves it shows the
// frames of the shared cache, and only while some part of it can be seen:
// hidden, covered, scrolled out of its list or with the window's tickers off,
// it leaves the frame pulse and lets its frames go.
class DecorArt : public QWidget {
    Q_OBJECT

public:
    DecorArt(PlimorContext &context, DecorSpec spec, DecorMotion motion, QWidget *parent = nullptr,
             Clock &clock = Clock::instance(), DecorFrameCache &frames = DecorFrameCache::shared());
    ~DecorArt() override;

    const DecorSpec &spec() const { return _spec; }
    DecorMotion motion() const { return _motion; }
    const DecorAnimation &animation() const { return _animation; }
    // The frame of its loop that moving art shows now, taken at the frame
    // instant every decoration shares.
    int currentFrame() const;
    // New inputs: a new period applies from the animation's next start.
    void setDecoration(DecorSpec spec, DecorMotion motion);
    // Cuts the art to a box with rounded corners (the `rounded` ones), with
    // smooth edges.
    void setCornerRadius(std::optional<qreal> radius, RoundCorners rounded = RoundCorners::all);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool running() const;
    void sync();
    void applyPointerPolicy();
    void ticked();
    void seenChanged(bool seen);
    void holdStrip(const DecorFrameCache::Strip &strip);
    void releaseStrip();

    PlimorContext &_context;
    DecorFrameCache &_frames;
    DecorSpec _spec;
    DecorMotion _motion;
    DecorAnimation _animation;
    TickerWatch *_seen;
    bool _hovering = false;
    // The cached frame on screen, -1 for a frame painted live, and what it
    // drew on.
    int _shownFrame = -1;
    QRegion _shownInked;
    qreal _shownScale = 1;
    std::optional<DecorFrameCache::Strip> _heldStrip;
    std::optional<qreal> _cornerRadius;
    RoundCorners _rounded = RoundCorners::all;
};

} // namespace plimor
