/*
 * Paints banner scenes that fill a whole rectangle. paintTheme packs the size, phase and first
 * three palette colours into a Scene, moves the origin to the rectangle's corner, clips to it,
 * lays down a background gradient and then calls the scene function named by the style. Scenes
 * paint from back to front, so the order of their calls decides what covers what. Of them, ocean
 * alone reads the phase; the others look the same at every t.
 */
#include "ui/kit/decor/decor_kit.h"

#include <QLinearGradient>
#include <QRadialGradient>

using namespace Qt::StringLiterals;

namespace plimor::decor {

namespace {

// What a scene function draws with. Coordinates run from (0, 0) to (W, H), whatever the position
// of the rectangle given to paintTheme, and shapes may cross the edges because the painter is
// clipped.
struct Scene {
    QPainter &p;
    double W;
    double H;
    double t;
    QColor c0, c1, c2;

    // Scattered stars: an index lands at the same place in every theme.
    void stars(int count, const QColor &colour, double top = 0.7) const
    {
        // Radii follow H alone, so stars don't grow on a wider banner. A smaller top squeezes them
        // towards the upper edge.
        fill(p, colour, 0.8);
        for (int i = 0; i < count; ++i)
            circle(p, QPointF(W * h(i + 100), top * H * h(i + 200)), H * (0.004 + 0.006 * h(i + 300)));
    }

    void verticalGradient(const QList<std::pair<double, QColor>> &stops) const
    {
        QLinearGradient sky(W / 2, 0, W / 2, H);
        for (const auto &[at, colour] : stops)
            sky.setColorAt(at, colour);
        // The brush is a gradient and is set by hand, so the pen has to be turned off here too, or
        // the rectangle would get an outline.
        p.setPen(Qt::NoPen);
        p.setBrush(sky);
        p.drawRect(QRectF(0, 0, W, H));
    }
};

void synthwave(const Scene &s)
{
    s.stars(40, argb(0xFFF9F8F0), 0.45);
    // The gradient spans exactly the sun's disc: centre 0.55H and radius 0.3H give 0.25H to 0.85H.
    QLinearGradient sun(0.5 * s.W, 0.25 * s.H, 0.5 * s.W, 0.85 * s.H);
    sun.setColorAt(0, argb(0xFFFFE08A));
    sun.setColorAt(1, s.c0);
    s.p.setPen(Qt::NoPen);
    s.p.setBrush(sun);
    circle(s.p, QPointF(0.5 * s.W, 0.55 * s.H), 0.3 * s.H);
    fill(s.p, s.c2);
    for (int i = 0; i <= 4; ++i)
        s.p.drawRect(QRectF(0, 0.55 * s.H + (0.04 + 0.05 * i) * s.H, s.W, 0.012 * s.H * (i + 1)));
    // The ground starts at the horizon, 0.62H, and hides the sun below it, so it must come before
    // the grid lines.
    s.p.drawRect(QRectF(0, 0.62 * s.H, s.W, 0.38 * s.H));
    stroke(s.p, s.c1, 1.5, 0.8);
    for (int j = 0; j <= 10; ++j) {
        // The power of 1.8 packs the lines near the horizon as in perspective: j = 5 lands at
        // about 0.73H, well above the halfway point of 0.81H.
        const double y = 0.62 * s.H + 0.38 * s.H * std::pow(j / 10.0, 1.8);
        s.p.drawLine(QPointF(0, y), QPointF(s.W, y));
    }
    // The lines fan out from 0.02W apart at the horizon to 0.12W at the bottom. The outer ones end
    // far outside the banner and are clipped.
    for (int j = -12; j <= 12; ++j)
        s.p.drawLine(QPointF(0.5 * s.W + 0.02 * s.W * j, 0.62 * s.H), QPointF(0.5 * s.W + 0.12 * s.W * j, s.H));
}

void city(const Scene &s)
{
    s.stars(30, argb(0xFFF9F8F0), 0.5);
    fill(s.p, argb(0xFFF9F8F0), 0.9);
    circle(s.p, QPointF(0.8 * s.W, 0.22 * s.H), 0.1 * s.H);
    // Row 0 is the taller one at the back, and row 1 is drawn over it. x moves on by each
    // building's width until the banner is covered.
    for (int r = 0; r <= 1; ++r) {
        double x = 0;
        for (int b = 0; x < s.W; ++b) {
            const double w = s.W * (0.04 + 0.05 * h(50 * r + b));
            const double e = r == 0 ? s.H * (0.35 + 0.3 * h(50 * r + b + 1)) : s.H * (0.2 + 0.25 * h(50 * r + b + 1));
            fill(s.p, lerp(s.c2, s.c1, r == 0 ? 0.25 : 0.1));
            s.p.drawRect(QRectF(x, s.H - e, w - 2, e));
            const double lit = r == 0 ? 0.5 : 0.9;
            // Windows have a fixed pixel size. The limits keep a 4 by 5 window inside the walls,
            // and a building 12 pixels wide or less gets none.
            for (double y = s.H - e + 8; y < s.H - 6; y += 12)
                for (double wx = x + 5; wx < x + w - 7; wx += 10) {
                    // The choice depends on position alone, so the same windows stay lit from
                    // frame to frame.
                    if (h(int(std::lround(7 * wx + 13 * y))) <= 0.62)
                        continue;
                    // Only wx enters here, so the lit windows of one column share a colour.
                    fill(s.p, h(int(std::lround(wx))) > 0.5 ? s.c0 : s.c1, lit);
                    s.p.drawRect(QRectF(wx, y, 4, 5));
                }
            x += w;
        }
    }
}

void sakuraBanner(const Scene &s)
{
    s.verticalGradient({{0, argb(0xFFFFF1F6)}, {1, argb(0xFFFFD3E4)}});
    // The outer branches start beyond the left and right edges, so their cut ends are clipped
    // away.
    QPainterPath branches(QPointF(-10, 0.2 * s.H));
    branches.quadTo(0.25 * s.W, 0.05 * s.H, 0.45 * s.W, 0.25 * s.H);
    branches.moveTo(0.2 * s.W, 0.12 * s.H);
    branches.quadTo(0.28 * s.W, 0.3 * s.H, 0.3 * s.W, 0.45 * s.H);
    branches.moveTo(1.02 * s.W, 0.1 * s.H);
    branches.quadTo(0.8 * s.W, 0.2 * s.H, 0.7 * s.W, 0.4 * s.H);
    stroke(s.p, s.c2, 0.03 * s.H);
    s.p.drawPath(branches);
    for (int k = 0; k <= 45; ++k)
        rotated(
            s.p, QPointF(s.W * h(k + 10), s.H * h(k + 60)),
            [&] {
                fill(s.p, k % 2 == 1 ? argb(0xFFFF8FB8) : s.c0, 0.9);
                s.p.drawPath(petal(s.H * (0.02 + 0.02 * h(k + 5))));
            },
            tau * h(k));
    fill(s.p, argb(0xFFF7B9CF));
    s.p.drawRect(QRectF(0, 0.86 * s.H, s.W, 0.14 * s.H));
}

// Builds a closed silhouette from the bottom left corner, through points + 1 heights spaced evenly
// across the width, to the bottom right corner. points must be above zero.
QPainterPath skyline(double W, double H, int points, const std::function<double(int)> &y)
{
    QPainterPath path(QPointF(0, H));
    for (int j = 0; j <= points; ++j)
        path.lineTo(W * j / points, y(j));
    path.lineTo(W, H);
    path.closeSubpath();
    return path;
}

void mountain(const Scene &s)
{
    s.verticalGradient({{0, s.c2}, {0.55, s.c1}, {1.0, s.c0}});
    fill(s.p, argb(0xFFFFE6A8), 0.95);
    circle(s.p, QPointF(0.5 * s.W, 0.72 * s.H), 0.16 * s.H);
    // Each range starts 0.15H lower than the one before and is painted over it, and all of them
    // cover the lower part of the sun. With j at most 12, the indices 20 * i + j are never shared
    // between ranges.
    for (int i = 0; i <= 2; ++i) {
        fill(s.p, lerp(s.c1, s.c2, 0.35 + 0.25 * i));
        s.p.drawPath(skyline(s.W, s.H, 12, [&](int j) {
            return (0.45 + 0.15 * i) * s.H + 0.15 * s.H * std::sin(1.7 * j + 2 * i) * (h(20 * i + j) + 0.3);
        }));
    }
}

void haunted(const Scene &s)
{
    const QColor dark = argb(0xFF07040F);
    // The hill's edge at x = m is at about 0.63H, while the house reaches down to 0.58H + 50
    // pixels, so it stands on the hill as long as H is below about 950.
    const double m = 0.3 * s.W, y1 = 0.58 * s.H;
    s.stars(36, s.c0, 0.6);
    fill(s.p, s.c0);
    circle(s.p, QPointF(0.78 * s.W, 0.3 * s.H), 0.18 * s.H);
    fill(s.p, s.c2, 0.25);
    circle(s.p, QPointF(0.74 * s.W, 0.26 * s.H), 0.18 * s.H);
    QPainterPath hill(QPointF(0, s.H));
    hill.lineTo(0, 0.75 * s.H);
    hill.quadTo(0.3 * s.W, 0.5 * s.H, 0.6 * s.W, 0.78 * s.H);
    hill.quadTo(0.8 * s.W, 0.9 * s.H, s.W, 0.7 * s.H);
    hill.lineTo(s.W, s.H);
    hill.closeSubpath();
    fill(s.p, dark);
    s.p.drawPath(hill);
    // The house keeps its pixel size on every banner.
    s.p.drawRect(QRectF(m - 30, y1, 60, 50));
    s.p.drawPolygon(QPolygonF({QPointF(m - 40, y1), QPointF(m, y1 - 40), QPointF(m + 40, y1)}));
    fill(s.p, argb(0xFFFF9F43));
    s.p.drawRect(QRectF(m - 8, y1 + 14, 16, 14));
    fill(s.p, dark);
    for (int i = 0; i <= 5; ++i) {
        const double x = s.W * (0.45 + 0.4 * h(i + 3)), y = s.H * (0.15 + 0.3 * h(i + 7)), b = 0.03 * s.H;
        QPainterPath bat(QPointF(x, y));
        bat.quadTo(x - b, y - b, x - 2 * b, y);
        bat.quadTo(x - b, y - 0.3 * b, x, y + 0.4 * b);
        bat.quadTo(x + b, y - 0.3 * b, x + 2 * b, y);
        bat.quadTo(x + b, y - b, x, y);
        bat.closeSubpath();
        s.p.drawPath(bat);
    }
}

void winter(const Scene &s)
{
    s.stars(30, s.c0, 0.4);
    for (int r = 0; r <= 1; ++r) {
        fill(s.p, lerp(argb(0xFF0E3B33), s.c2, 0.5 * r));
        for (int j = 0; j <= 13; ++j) {
            const double w = h(30 * r + j);
            const double x = s.W * j / 13 + 0.035 * s.W * r;
            const double g = s.H * (0.3 + 0.2 * w);
            // Three tiers make a tree. Each is 0.45g high but starts only 0.3g above the last, so
            // they overlap, and the half width shrinks from 0.25g to 0.19g and 0.13g.
            for (int k = 0; k <= 2; ++k) {
                const double a = (0.5 - 0.12 * k) * g / 2;
                const double y = (0.95 - 0.12 * r) * s.H - 0.3 * k * g;
                s.p.drawPolygon(QPolygonF({QPointF(x - a, y), QPointF(x, y - 0.45 * g), QPointF(x + a, y)}));
            }
        }
    }
    // Drawn after the trees, so the snow hides the feet of the first row, which stand at 0.95H.
    fill(s.p, s.c0);
    s.p.drawRect(QRectF(0, 0.9 * s.H, s.W, 0.1 * s.H));
    fill(s.p, s.c0, 0.8);
    for (int i = 0; i <= 59; ++i)
        circle(s.p, QPointF(s.W * h(i + 400), s.H * h(i + 500)), 0.006 * s.H);
}

void lights(const Scene &s)
{
    const QColor bulbs[] = {s.c0, s.c1, argb(0xFFF3C969), argb(0xFF4FA3FF)};
    for (int i = 0; i <= 2; ++i) {
        const double y = (0.18 + 0.3 * i) * s.H;
        QPainterPath wire(QPointF(0, y));
        for (int j = 1; j <= 4; ++j)
            wire.quadTo((j - 0.5) * s.W / 4, y + 0.12 * s.H, j * s.W / 4, y);
        stroke(s.p, argb(0xFF2A3346), 2);
        s.p.drawPath(wire);
        const double b = 0.018 * s.H;
        for (int j = 0; j <= 23; ++j) {
            const double x = (j + 0.5) * s.W / 24;
            const double along = frac(x / (s.W / 4));
            // Follows the wire: a quadratic curve with its control point 0.12H down sags by 0.24H
            // * along * (1 - along), which is 0.06H in mid-span. The 6 hangs the bulb below it.
            // Change both places together.
            const QPointF centre(x, y + 0.24 * s.H * along * (1 - along) + 6);
            glow(s.p, centre, bulbs[(i + j) % 4], b);
        }
    }
}

void mangaBanner(const Scene &s)
{
    const QPointF focus(0.7 * s.W, 0.5 * s.H);
    fill(s.p, s.c0);
    s.p.drawRect(QRectF(0, 0, s.W, s.H));
    for (int i = 0; i <= 89; ++i) {
        const double a = tau * i / 90 + 0.03 * h(i);
        stroke(s.p, s.c1, 1 + 2.5 * h(i + 2));
        // Lines start away from the focus and run a full banner width, which takes them past the
        // far corners of a wide banner.
        s.p.drawLine(polar(focus, s.H * (0.35 + 0.15 * h(i + 1)), a), polar(focus, s.W, a));
    }
    fill(s.p, s.c1, 0.8);
    // Every other row is shifted by half a step. The dots shrink from a radius of 4 at the left
    // edge towards nothing at 0.35W.
    for (double y = 0; y < s.H; y += 14)
        for (double x = 0; x < 0.35 * s.W; x += 14)
            circle(s.p, QPointF(int(std::floor(y / 14)) % 2 == 1 ? x + 7 : x, y), 4 * (1 - x / (0.35 * s.W)));
    fill(s.p, s.c2);
    s.p.drawPath(star(focus, 0.12 * s.H, 8, 0.5));
}

void starry(const Scene &s)
{
    s.stars(120, s.c0, 1.0);
    for (int i = 0; i <= 2; ++i) {
        const QPointF centre((0.2 + 0.3 * i) * s.W, (0.4 + 0.2 * h(i)) * s.H);
        const double r = (0.3 + 0.1 * i) * s.H;
        QRadialGradient nebula(centre, r);
        nebula.setColorAt(0, faded(s.c1, 0.28));
        // Fading to zero at the same radius as the circle leaves no visible rim.
        nebula.setColorAt(1, faded(s.c1, 0));
        s.p.setPen(Qt::NoPen);
        s.p.setBrush(nebula);
        circle(s.p, centre, r);
    }
    fill(s.p, s.c0);
    for (int i = 0; i <= 7; ++i)
        s.p.drawPath(star(QPointF(s.W * h(i + 700), s.H * h(i + 800)), 0.035 * s.H));
}

void ocean(const Scene &s)
{
    for (int i = 0; i <= 3; ++i) {
        fill(s.p, lerp(s.c0, s.c2, 0.25 + 0.22 * i), 0.85);
        s.p.drawPath(skyline(s.W, s.H, 48, [&](int j) {
            // t moves the sine by exactly one turn per period, so the loop has no jump. The swing
            // of 0.04H is smaller than the 0.2H between layers, so their edges never cross.
            return (0.25 + 0.2 * i) * s.H + 0.04 * s.H * std::sin(0.7 * j + 1.3 * i + tau * s.t);
        }));
    }
    stroke(s.p, argb(0xFFF9F8F0), 1, 0.6);
    for (int j = 0; j <= 23; ++j)
        circle(s.p, QPointF(s.W * h(j + 900), s.H * (0.3 + 0.7 * h(j + 950))), s.H * (0.006 + 0.008 * h(j)));
}

} // namespace

void paintTheme(QPainter &p, const QRectF &rect, const DecorSpec &spec, double t)
{
    using Draw = void (*)(const Scene &);
    static const QHash<QString, Draw> scenes{
        {u"synthwave"_s, synthwave},
        {u"city"_s, city},
        {u"sakuraBanner"_s, sakuraBanner},
        {u"mountain"_s, mountain},
        {u"haunted"_s, haunted},
        {u"winter"_s, winter},
        {u"lights"_s, lights},
        {u"mangaBanner"_s, mangaBanner},
        {u"starry"_s, starry},
        {u"ocean"_s, ocean},
    };
    const Scene scene{.p = p,
                      .W = rect.width(),
                      .H = rect.height(),
                      .t = t,
                      .c0 = argb(spec.palette.value(0)),
                      .c1 = argb(spec.palette.value(1)),
                      .c2 = argb(spec.palette.value(2))};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    // Set after the translation because the rectangle is in local coordinates. Intersecting keeps
    // a clip the caller already has.
    p.setClipRect(QRectF(QPointF(0, 0), rect.size()), Qt::IntersectClip);
    scene.verticalGradient({{0, scene.c2}, {1, lerp(scene.c2, scene.c1, 0.45)}});
    // An unknown style gives a null pointer and leaves just the background gradient.
    if (const Draw draw = scenes.value(spec.style))
        draw(scene);
    p.restore();
}

} // namespace plimor::decor
