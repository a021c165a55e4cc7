#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

namespace plimor {

class ClockTween;
class PlimorContext;

// The trophy of the popular sounds: painted lines, or the fill font's trophy
// in the phone layout.
class CallSymbol : public QWidget {
    Q_OBJECT

public:
    CallSymbol(PlimorContext &context, qreal size, std::optional<QColor> colour = {}, QWidget *parent = nullptr);

    void setColour(std::optional<QColor> colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    qreal _size;
    std::optional<QColor> _colour;
};

// The filled handset of the phone layout's hang-up button.
class CallHangUp : public QWidget {
    Q_OBJECT

public:
    CallHangUp(qreal size, QColor colour, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _size;
    QColor _colour;
};

// How a speaking card glows: the glow's opacity, its blur and how far it
// spreads past the card, in logical pixels.
struct SpeakingGlow {
    qreal alpha = 0;
    qreal blur = 0;
    qreal spread = 0;

    friend bool operator==(const SpeakingGlow &, const SpeakingGlow &) = default;
};

// The glow for an audio level (clamped to 0 … 1; a level that is no finite
// number counts as 0); none while silent.
std::optional<SpeakingGlow> speakingGlow(bool speaking, double level);

// A glow around a speaking participant's card that follows the audio level.
// Qt has no box shadow that may spill past a widget, so the aura keeps room
// for the strongest glow around its child and paints the glow behind it.
class CallSpeakingAura : public QWidget {
    Q_OBJECT

public:
    // Room on each side of the child: the strongest glow's spread and blur.
    static constexpr int glowRoom = 19;
    static constexpr qreal radius = 16;

    CallSpeakingAura(PlimorContext &context, QWidget *child, QColor colour, QWidget *parent = nullptr);

    // Changes glide to the new glow, or jump when animations are off.
    void setSpeaking(bool speaking, double level);
    void setColour(QColor colour);
    QWidget *child() const { return _child; }
    // The glow drawn now, part of the way to the last one set while it moves.
    SpeakingGlow shownGlow() const { return _shown; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void present(SpeakingGlow glow);

    PlimorContext &_context;
    QWidget *_child;
    QColor _colour;
    ClockTween *_tween;
    SpeakingGlow _from;
    SpeakingGlow _target;
    SpeakingGlow _shown;
    // The glow as last drawn, kept while neither it nor the size changes.
    QImage _picture;
    SpeakingGlow _pictured;
    QColor _picturedColour;
};

} // namespace plimor
