#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace plimor {

class PlimorContext;

class MotionVeil;

// Draws its child at opacity 0.72 + 0.28·|cos 2πt| over 240 ms each time it
// turns active (and when it first appears active): two quick dims, then
// full opacity. It does not repeat while it stays active.
class SignalPulse : public QWidget {
    Q_OBJECT

public:
    SignalPulse(PlimorContext &context, QWidget *child, bool active, QWidget *parent = nullptr);
    // The same pulse as a veil of the colour `behind` laid over the child,
    // for a child that holds an avatar: Qt cannot paint an opacity effect
    // around the avatar's own round clip. The pulse then keeps its child's
    // size.
    SignalPulse(PlimorContext &context, QWidget *child, bool active, QColor behind, QWidget *parent = nullptr);

    void setActive(bool active);
    bool active() const { return _active; }
    bool running() const;
    static qreal opacityAt(qreal t);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    SignalPulse(PlimorContext &context, QWidget *child, bool active, QWidget *parent, QColor behind, bool veiled);
    void pulse();
    void showAt(qreal opacity);

    PlimorContext &_context;
    bool _active;
    bool _pulsedSinceShown = false;
    QColor _behind;
    QGraphicsOpacityEffect *_effect = nullptr;
    MotionVeil *_veil = nullptr;
    QVariantAnimation *_animation;
};

// Fades what lies under it into the colour behind it, for motions over
// views that hold avatars: an opacity effect would nest with the avatars'
// round clips, and Qt cannot paint nested effects. It lets every press
// through.
class MotionVeil : public QWidget {
public:
    explicit MotionVeil(QWidget *parent);

    // `amount` 1 hides what lies under the veil behind `colour`, 0 shows it.
    void cover(QColor colour, qreal amount);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour = Qt::transparent;
};

// Fades its child in while it rises 6 pixels into place, once, when first
// shown, over the standard motion duration (at once with animations off).
class PEntrance : public QWidget {
    Q_OBJECT

public:
    PEntrance(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

    qreal progress() const { return _progress; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(qreal t);

    PlimorContext &_context;
    QWidget *_child;
    MotionVeil *_veil;
    QVariantAnimation *_animation;
    bool _played = false;
    qreal _progress = 0;
};

// Three dots pulsing once and the typing sentence, shown as given.
class TypingDots : public QWidget {
    Q_OBJECT

public:
    TypingDots(PlimorContext &context, QString label, QWidget *parent = nullptr);
};

} // namespace plimor
