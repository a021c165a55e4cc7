#pragma once

#include "core/models/decor_spec.h"

#include <QSizeF>

class QPainter;

namespace plimor {

// One frame of a built-in decoration: a fixed function of the size, the
// definition and the phase t in [0, 1]; no clock, no randomness. Themes fill
// the rectangle from the origin to the size; frames and effects are drawn in
// the square centred in it.
void paintDecor(QPainter &painter, QSizeF size, const DecorSpec &spec, double t);

// What drives a decoration's phase (the art view's animation).
class DecorPhase {
public:
    virtual ~DecorPhase() = default;
    virtual double value() const = 0;
};

// The painter the art view hands its canvas: the definition at the phase its
// animation shows now.
class DecorPainter {
public:
    DecorPainter(const DecorSpec &spec, const DecorPhase &animation) : _spec(&spec), _animation(&animation) {}

    const DecorSpec &spec() const { return *_spec; }
    void paint(QPainter &painter, QSizeF size) const;
    // Only the very same definition driven by the very same animation can
    // skip a repaint.
    bool shouldRepaint(const DecorPainter &old) const { return old._spec != _spec || old._animation != _animation; }

private:
    const DecorSpec *_spec;
    const DecorPhase *_animation;
};

} // namespace plimor
