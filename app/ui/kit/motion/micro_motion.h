#pragma once

#include <QObject>
#include <QRectF>

class QPainter;
class QVariantAnimation;
class QWidget;

namespace plimor {

class PlimorContext;

// The hover and press motion of the buttons: grows 5 % and tilts slightly on
// hover, shrinks to 94 % while pressed, over 150 ms. It watches the control's
// pointer events without taking them, also while the control is disabled, but
// a disabled control stays at rest: it must not look pressable. Enabled again
// under the pointer, it moves at once.
// A widget cannot paint outside itself, so the control keeps `margin` pixels
// around its body and the motion stays inside them: a long button tilts less
// than a small one.
class MicroMotion : public QObject {
    Q_OBJECT

public:
    static constexpr int margin = 3;
    static constexpr int durationMs = 150;
    static constexpr qreal hoverScale = 1.05;
    static constexpr qreal pressScale = 0.94;
    static constexpr qreal hoverTurns = -0.012;

    MicroMotion(PlimorContext &context, QWidget *control);

    bool hovered() const { return _hovered; }
    bool pressed() const { return _pressed; }
    qreal scale() const { return _scale; }
    qreal rotationTurns() const { return _turns; }

    qreal targetScale() const;
    qreal targetTurns() const;

    // Applies the current scale and tilt around the centre of `body`, limited
    // so that the transformed body stays inside `body` grown by the margin.
    void apply(QPainter &painter, const QRectF &body) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool atRest() const;
    void setFlags(bool hovered, bool pressed);
    void retarget();

    PlimorContext &_context;
    QWidget *_control;
    bool _hovered = false;
    bool _pressed = false;
    qreal _scale = 1.0;
    qreal _turns = 0.0;
    QVariantAnimation *_scaleAnimation;
    QVariantAnimation *_turnAnimation;
};

} // namespace plimor
