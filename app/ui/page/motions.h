#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace plimor {

class PlimorContext;

// Draws its child at opacity 0.72 + 0.28·|cos 2πt| over 240 ms each time it
// turns active (and when it first appears active): two quick dims, then
// full opacity. It does not repeat while it stays active.
class SignalPulse : public QWidget {
    Q_OBJECT

public:
    SignalPulse(PlimorContext &context, QWidget *child, bool active, QWidget *parent = nullptr);

    void setActive(bool active);
    bool active() const { return _active; }
    bool running() const;
    static qreal opacityAt(qreal t);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void pulse();

    PlimorContext &_context;
    bool _active;
    bool _pulsedSinceShown = false;
    QGraphicsOpacityEffect *_effect;
    QVariantAnimation *_animation;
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
    QGraphicsOpacityEffect *_effect;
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
