#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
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
// The card keeps its whole slot: Qt has no box shadow that may spill past a
// widget, so the glow is painted by a halo behind the aura, in the nearest
// ancestor with room around it, and keeps inside that ancestor.
class CallSpeakingAura : public QWidget {
    Q_OBJECT

public:
    // How far the strongest glow reaches past the card: its spread and blur.
    static constexpr int glowRoom = 19;
    static constexpr qreal radius = 16;

    CallSpeakingAura(PlimorContext &context, QWidget *child, QColor colour, QWidget *parent = nullptr);
    ~CallSpeakingAura() override;

    // Changes glide to the new glow, or jump when animations are off.
    void setSpeaking(bool speaking, double level);
    void setColour(QColor colour);
    QWidget *child() const { return _child; }
    // The glow drawn now, part of the way to the last one set while it moves.
    SpeakingGlow shownGlow() const { return _shown; }
    // The view the glow is painted from, behind the aura; null while none
    // shows.
    QWidget *halo() const { return _halo; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class AuraHalo;
    void present(SpeakingGlow glow);
    // Puts the halo behind the aura in the nearest ancestor with room.
    void placeHalo();
    void paintHalo(QPainter &painter, QWidget *halo);

    PlimorContext &_context;
    QWidget *_child;
    QColor _colour;
    ClockTween *_tween;
    SpeakingGlow _from;
    SpeakingGlow _target;
    SpeakingGlow _shown;
    QPointer<QWidget> _halo;
    // The ancestors between the aura and the halo's, whose moves move it.
    QList<QPointer<QWidget>> _watched;
    // The glow as last drawn, kept while neither it nor the size changes.
    QImage _picture;
    QRect _picturedCard;
    QSize _picturedSize;
    SpeakingGlow _pictured;
    QColor _picturedColour;
};

} // namespace plimor
