/*
 * Gives decoration recipes their common maths, colour, painter and path helpers, and the `Ring`
 * bundle that a recipe receives. The path builders only return shapes; `fill` and `stroke` set the
 * painter's pen and brush, which stay set for whatever is drawn next, so they come before the
 * drawing call. Angles are in radians and, with y pointing down, grow clockwise.
 */
#pragma once

#include "core/models/decor_spec.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>
#include <functional>

// The shared drawing kit of the decoration recipes. Every scatter, size and
// timing offset comes from `h`, a fixed function of an index, so one phase
// always gives one picture.
namespace plimor::decor {

inline constexpr double tau = 2 * M_PI;

// The fractional part of a scaled sine, so the result lies in [0, 1); the same `k` gives the same
// value on each repaint, which keeps scattered parts from jumping.
inline double h(int k)
{
    const double x = std::sin(k * 12.9898 + 78.233) * 43758.5453;
    return x - std::floor(x);
}

// One full turn per unit: 0.25 gives 1, and adding a whole number changes nothing, so motion
// driven by whole multiples of the phase closes its loop.
inline double wave(double x)
{
    return std::sin(2 * M_PI * x);
}
// Stays in [0, 1) for ordinary negative input too: -0.25 gives 0.75.
inline double frac(double x)
{
    return x - std::floor(x);
}
// Wraps negative indexes, where plain `%` keeps the sign: mod(-1, 5) is (-1 + 5) % 5 = 4. `k` must
// be above zero.
inline int mod(int i, int k)
{
    return ((i % k) + k) % k;
}

inline QPointF polar(QPointF point, double r, double a)
{
    return point + QPointF(r * std::cos(a), r * std::sin(a));
}

// Multiplies the colour's own alpha instead of replacing it: half-clear at opacity 0.5 ends at
// 0.25. The clamp absorbs an opacity that swings past 0 or 1.
inline QColor faded(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return colour;
}

inline QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Mixes alpha along with the colour channels. `t` is not clamped, so callers keep it within 0 to
// 1.
inline QColor lerp(QColor a, QColor b, double t)
{
    auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

inline void fill(QPainter &p, const QColor &colour, double opacity = 1)
{
    p.setPen(Qt::NoPen);
    p.setBrush(faded(colour, opacity));
}

inline QPen strokePen(const QBrush &brush, double width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    return QPen(brush, width, Qt::SolidLine, cap, Qt::MiterJoin);
}

// Clears the brush, or a colour left by an earlier `fill` would flood the shape.
inline void stroke(QPainter &p, const QColor &colour, double width, double opacity = 1)
{
    p.setPen(strokePen(faded(colour, opacity), width));
    p.setBrush(Qt::NoBrush);
}

inline void circle(QPainter &p, QPointF centre, double r)
{
    p.drawEllipse(centre, r, r);
}

// The halo goes first so that the solid core lies over it: `r` = 5 gives a halo of radius 12 at
// 0.18 of the opacity.
inline void glow(QPainter &p, QPointF point, const QColor &colour, double r, double opacity = 1)
{
    fill(p, colour, 0.18 * opacity);
    circle(p, point, 2.4 * r);
    fill(p, colour, opacity);
    circle(p, point, r);
}

inline QPainterPath star(QPointF point, double r, int points = 4, double inner = 0.38)
{
    QPainterPath path;
    for (int i = 0; i < 2 * points; ++i) {
        // Corners alternate between the outer and inner radius, starting straight up; four points
        // make eight corners, 45 degrees apart.
        const double a = i * M_PI / points - M_PI / 2;
        const QPointF corner = polar(point, i % 2 == 0 ? r : inner * r, a);
        if (i == 0)
            path.moveTo(corner);
        else
            path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}

inline QPainterPath heart(QPointF point, double s)
{
    const double x = point.x(), y = point.y();
    // Starts at the bottom tip, climbs the left side to the notch and comes down the right as its
    // mirror image.
    QPainterPath path(QPointF(x, y + 0.35 * s));
    path.cubicTo(x - 1.1 * s, y - 0.35 * s, x - 0.45 * s, y - 1.05 * s, x, y - 0.45 * s);
    path.cubicTo(x + 0.45 * s, y - 1.05 * s, x + 1.1 * s, y - 0.35 * s, x, y + 0.35 * s);
    path.closeSubpath();
    return path;
}

// Built around the origin, 2s tall and 0.8s wide, so it is placed by moving the painter, as
// `rotated` does. `leaf` works the same way, lying along the x axis.
inline QPainterPath petal(double s)
{
    QPainterPath path(QPointF(0, -s));
    path.quadTo(0.8 * s, -0.2 * s, 0, s);
    path.quadTo(-0.8 * s, -0.2 * s, 0, -s);
    path.closeSubpath();
    return path;
}

inline QPainterPath leaf(double s)
{
    QPainterPath path(QPointF(-s, 0));
    path.quadTo(0, -0.7 * s, s, 0);
    path.quadTo(0, 0.7 * s, -s, 0);
    path.closeSubpath();
    return path;
}

// Angles run clockwise on screen, as QPainter::rotate does.
template <typename Draw>
void rotated(QPainter &p, QPointF point, Draw draw, double angle)
{
    // Inside `draw` the origin is `point`; translating before rotating makes the turn pivot there.
    // The restore also undoes pen and brush changes made by `draw`.
    p.save();
    p.translate(point);
    p.rotate(qRadiansToDegrees(angle));
    draw();
    p.restore();
}

// An open arc of the circle (centre, r) from `start` sweeping `sweep`, both
// clockwise on screen; QPainterPath counts its degrees the other way.
inline QPainterPath arc(QPointF centre, double r, double start, double sweep)
{
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    QPainterPath path;
    // Without this move, `arcTo` would add a line from the path's origin to the arc's start.
    path.arcMoveTo(box, -qRadiansToDegrees(start));
    path.arcTo(box, -qRadiansToDegrees(start), -qRadiansToDegrees(sweep));
    return path;
}

// The quantities every frame and effect recipe shares.
struct Ring {
    // Held by reference, as is the definition: a Ring must not outlive either.
    QPainter &p;
    const DecorSpec &spec;
    double t;
    double S;
    QPointF C;
    double u;
    double R;
    QColor c0, c1, c2;

    // An index past the palette's end reads as 0, a fully transparent colour, so a short palette
    // draws nothing there.
    QColor colour(int index) const { return argb(spec.palette.value(index)); }
    QPointF at(double r, double a) const { return polar(C, r, a); }
    void ring(double r) const { circle(p, C, r); }
};

// The recipe of a style, or null when the family has none.
using Recipe = void (*)(const Ring &);
Recipe animatedFrameRecipe(const QString &style);
Recipe stillFrameOrEffectRecipe(const QString &style);

void paintTheme(QPainter &p, const QRectF &rect, const DecorSpec &spec, double t);

} // namespace plimor::decor
