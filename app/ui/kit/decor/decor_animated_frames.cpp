/*
 * Paints twelve ring decorations, one function for each, and finds the right one by style name.
 * The functions keep nothing between calls: movement comes from g.t, and variety between pieces
 * from h() fed with loop indices. Apart from aurora, each lays down its base ring first and puts
 * further pieces over it, so the order of drawing matters. Angles mostly use whole multiples of
 * g.t, so that they come back to the same place when g.t grows by 1; keep that when changing a
 * speed.
 */
#include "ui/kit/decor/decor_kit.h"

#include <QConicalGradient>
#include <QLinearGradient>

#include <QHash>

using namespace Qt::StringLiterals;

namespace plimor::decor {

namespace {

// A sweep that runs clockwise from `start` over a whole turn. QConicalGradient
// turns the other way, so its start is mirrored and its stops run from 1 down.
QConicalGradient clockwiseSweep(QPointF centre, double start, const QList<std::pair<double, QColor>> &stops)
{
    // A stop at 0.35 is stored at 0.65, which lies 65% of a turn counter-clockwise and so 35%
    // clockwise.
    QConicalGradient gradient(centre, -qRadiansToDegrees(start));
    for (const auto &[at, colour] : stops)
        gradient.setColorAt(1 - at, colour);
    return gradient;
}

void halo(const Ring &g)
{
    stroke(g.p, g.c0, 1.6 * g.u, 0.18);
    g.ring(g.R);
    const QColor clear = faded(g.c0, 0);
    // Clear at both 0 and 1, so no seam shows where the sweep meets itself.
    const QConicalGradient sweep =
        clockwiseSweep(g.C, tau * frac(g.t), {{0, clear}, {0.35, g.c1}, {0.6, g.c0}, {0.85, g.c2}, {1.0, clear}});
    g.p.setPen(strokePen(sweep, g.u));
    g.p.setBrush(Qt::NoBrush);
    g.ring(g.R);
    // 4.2 rad is about 0.67 of a turn, so the three glows ride near 0, 1/3 and 2/3 of the sweep
    // and turn along with it.
    for (int i = 0; i <= 2; ++i)
        glow(g.p, g.at(g.R, tau * (i / 3.0 + g.t) + 4.2), g.c0, 0.8 * g.u);
}

void fireflies(const Ring &g)
{
    stroke(g.p, g.c1, 0.55 * g.u, 0.55);
    g.ring(g.R - 0.4 * g.u);
    for (int i = 0; i <= 10; ++i) {
        const int j = i % 3;
        const double d = i % 2 == 0 ? 1 : -1;
        // Even and odd pieces travel in opposite directions, at one, two or three whole turns for
        // each unit of g.t. For i = 4, j is 1 and d is 1: two turns forwards.
        const QPointF at = g.at(g.R + 0.03 * g.S * wave(h(i + 9) + 2 * g.t), tau * (h(i) + (j + 1) * g.t * d));
        glow(g.p, at, g.colour(j), 0.5 * g.u, 0.45 + 0.55 * (0.5 + 0.5 * wave(h(i + 3) + 3 * g.t)));
    }
}

void blaze(const Ring &g)
{
    stroke(g.p, g.c2, 1.2 * g.u, 0.9);
    g.ring(g.R - 0.3 * g.u);
    for (int i = 0; i <= 17; ++i) {
        const double a = tau * i / 18 + 0.12 * wave(0.13 * i + g.t);
        const QPointF base = g.at(g.R - 0.2 * g.u, a);
        const QPointF tip =
            g.at(g.R + g.S * (0.05 + 0.035 * (0.5 + 0.5 * wave(h(i) + 2 * g.t))), a + 0.1 * wave(0.21 * i + 2 * g.t));
        // Runs along the ring, at right angles to the radius at angle a, and is half the width of
        // the flame's foot.
        const QPointF side = QPointF(-std::sin(a), std::cos(a)) * 0.022 * g.S;
        const QPointF middle = (base + tip) / 2;
        QPainterPath flame(base + side);
        // The control points lie 1.4 times as far out as the foot's corners, so the flame swells
        // before it narrows to the tip.
        flame.quadTo(middle + 1.4 * side, tip);
        flame.quadTo(middle - 1.4 * side, base - side);
        flame.closeSubpath();
        fill(g.p, lerp(g.c1, g.c0, 0.5 + 0.5 * wave(0.3 * i + 2 * g.t)), 0.92);
        g.p.drawPath(flame);
    }
    // Drawn after the flames, so that the line runs over their feet.
    stroke(g.p, g.c0, 0.45 * g.u, 0.8);
    g.ring(g.R - 0.3 * g.u);
}

void neon(const Ring &g)
{
    const double pulse = 0.5 + 0.5 * wave(g.t);
    stroke(g.p, g.c0, (2.6 + 1.6 * pulse) * g.u, 0.16);
    g.ring(g.R);
    stroke(g.p, g.c0, 0.9 * g.u);
    g.ring(g.R);
    // Works against the outer band: at pulse 1 that band is 4.2 units wide and this ring is at
    // 0.55, at pulse 0 it is 2.6 wide and this ring is at full opacity.
    stroke(g.p, g.c1, 0.55 * g.u, 0.55 + 0.45 * (1 - pulse));
    g.ring(g.R - 1.4 * g.u);
    fill(g.p, g.c2, 0.9);
    for (int i = 0; i <= 3; ++i)
        g.p.drawPath(star(g.at(g.R, tau * i / 4 + M_PI / 4), g.u * (pulse + 1.4)));
}

void aurora(const Ring &g)
{
    for (int i = 0; i <= 2; ++i) {
        QPainterPath ribbon;
        // Step 72 returns to the angle of step 0. As i + 3 is a whole number of waves, the last
        // point meets the first and the ribbon closes without a seam.
        for (int k = 0; k <= 72; ++k) {
            const double a = tau * k / 72;
            const QPointF point =
                g.at(g.R + (i - 1) * 0.9 * g.u + 0.018 * g.S * std::sin(a * (i + 3) + (i + 1) * tau * g.t), a);
            if (k == 0)
                ribbon.moveTo(point);
            else
                ribbon.lineTo(point);
        }
        stroke(g.p, g.colour(i), (1.4 - 0.3 * i) * g.u, 0.7);
        g.p.drawPath(ribbon);
    }
}

void storm(const Ring &g)
{
    stroke(g.p, g.c1, 1.1 * g.u, 0.85);
    g.ring(g.R);
    stroke(g.p, g.c0, 0.4 * g.u, 0.35);
    g.ring(g.R + 1.5 * g.u);
    stroke(g.p, g.c0, 0.55 * g.u, 0.75);
    for (int i = 0; i <= 2; ++i)
        g.p.drawPath(arc(g.C, g.R, tau * frac(i / 3.0 + g.t), 0.55));
    for (int i = 0; i <= 2; ++i) {
        // Each bolt strikes three times per unit of g.t and shows only for the first 0.22 of its
        // run. The runs are a third apart, which is more than 0.22, so two bolts are never visible
        // together.
        const double q = frac(3 * g.t + 0.2 - i / 3.0);
        if (q > 0.22)
            continue;
        const double a = tau * h(7 * i + 1);
        QPainterPath bolt(g.at(g.R - g.u, a));
        // Four steps outwards that swing to alternate sides make the zigzag. Neither the angle nor
        // the swing uses g.t, so a bolt keeps its shape while it fades.
        for (int j = 1; j <= 4; ++j) {
            const double s = j % 2 == 0 ? 1 : -1;
            bolt.lineTo(g.at(g.R + 0.022 * g.S * j, a + s * 0.09 * (h(i + j) + 1)));
        }
        // Falls from 1 to 0 as q goes from 0 to 0.22; the wide glow, the bright core and the flash
        // of the whole ring fade together.
        const double k = 1 - q / 0.22;
        stroke(g.p, g.c0, 1.8 * g.u, 0.25 * k);
        g.p.drawPath(bolt);
        stroke(g.p, g.c0, 0.7 * g.u, k);
        g.p.drawPath(bolt);
        stroke(g.p, g.c0, 0.6 * g.u, 0.5 * k);
        g.ring(g.R);
    }
}

void glitch(const Ring &g)
{
    // Holds the picture still for a twelfth of the loop at a time: 0.3 gives step 3. What follows
    // depends on m and not on g.t, which makes the movement jump instead of glide.
    const int m = int(std::floor(12 * frac(g.t)));
    const double j = h(m) > 0.55 ? 0.02 * g.S * (h(m + 5) - 0.5) * 2 : 0;
    stroke(g.p, g.c0, g.u, 0.85);
    // The two coloured circles get opposite offsets, so j moves them by the same amount in
    // opposite directions.
    circle(g.p, g.C + QPointF(j - 0.6 * g.u, 0), g.R);
    stroke(g.p, g.c1, g.u, 0.85);
    circle(g.p, g.C + QPointF(0.6 * g.u - j, 0), g.R);
    stroke(g.p, g.c2, 0.5 * g.u);
    g.ring(g.R);
    for (int i = 0; i <= 4; ++i) {
        if (h(5 * m + i) < 0.55)
            continue;
        const double w = g.S * (0.08 + 0.14 * h(m + 11 * i));
        const double left = g.C.x() + (h(7 * m + i) > 0.5 ? g.R : -g.R) - w / 2;
        const double top = g.C.y() + 2 * g.R * (h(3 * m + i) - 0.5);
        fill(g.p, i % 2 == 0 ? g.c0 : g.c1, 0.85);
        g.p.drawRect(QRectF(left, top, w, 0.9 * g.u));
    }
}

void sakura(const Ring &g)
{
    stroke(g.p, g.c2, 0.6 * g.u, 0.55);
    g.ring(g.R - 0.2 * g.u);
    for (int k = 0; k <= 11; ++k) {
        const double d = k % 2 == 0 ? 1 : -1;
        const double a = tau * (h(k) + d * g.t);
        // The petal is drawn about the local origin, then placed and turned. 4π makes two whole
        // spins per unit of g.t, so the spin closes with the loop.
        rotated(
            g.p, g.at(g.R + 0.04 * g.S * wave(h(k + 4) + g.t), a),
            [&] {
                fill(g.p, g.colour(k % 2), 0.95);
                g.p.drawPath(petal(0.028 * g.S));
            },
            a + 4 * M_PI * g.t);
    }
}

void snow(const Ring &g)
{
    stroke(g.p, g.c1, 1.2 * g.u, 0.7);
    g.ring(g.R);
    stroke(g.p, g.c0, 0.4 * g.u, 0.7);
    g.ring(g.R - 0.9 * g.u);
    for (int i = 0; i <= 13; ++i) {
        const double q = frac(h(i + 30) + g.t);
        // A flake drifts from 0.05 S inside the ring to 0.05 S outside it. Its opacity is 1 as it
        // crosses the ring at q = 0.5 and 0.2 at either end, which softens the jump back.
        const QPointF centre = g.at(g.R - 0.05 * g.S + 0.1 * g.S * q, tau * h(i) + 0.3 * q);
        const double arm = g.S * (0.01 + 0.008 * h(i + 2));
        stroke(g.p, g.c0, 0.3 * g.u, std::clamp(1 - 1.6 * std::abs(q - 0.5), 0.0, 1.0));
        // Three lines through the centre, 60 degrees apart, make the six arms.
        for (int j = 0; j <= 2; ++j) {
            const QPointF direction(std::cos(j * M_PI / 3), std::sin(j * M_PI / 3));
            g.p.drawLine(centre - arm * direction, centre + arm * direction);
        }
    }
}

void spooky(const Ring &g)
{
    const double s = 0.045 * g.S;
    stroke(g.p, g.c0, 1.1 * g.u, 0.8);
    g.ring(g.R);
    for (int i = 0; i <= 2; ++i) {
        const QPointF at = g.at(g.R + 0.01 * g.S * wave(0.3 * i + 3 * g.t), tau * (i / 3.0 + g.t) - M_PI / 2);
        const double x = at.x(), y = at.y();
        QPainterPath body(QPointF(x - s, y + s));
        body.lineTo(x - s, y);
        // From the left over the top to the right: clockwise on screen.
        body.arcTo(QRectF(x - s, y - s, 2 * s, 2 * s), 180, -180);
        body.lineTo(x + s, y + s);
        // The lower edge runs from right to left in three scallops, each 2s/3 wide, bending up,
        // down and up; the last ends at x - s, where the body began.
        for (int j = 0; j <= 2; ++j) {
            const double xj = x + s - (2 * s / 3) * (j + 0.5);
            body.quadTo(xj + s / 6, y + (j % 2 == 0 ? 0.7 : 1.3) * s, xj - s / 3, y + s);
        }
        body.closeSubpath();
        fill(g.p, g.c1, 0.95);
        g.p.drawPath(body);
        fill(g.p, argb(0xFF10152B));
        circle(g.p, at + QPointF(-0.35 * s, -0.1 * s), 0.14 * s);
        circle(g.p, at + QPointF(0.35 * s, -0.1 * s), 0.14 * s);
    }
    fill(g.p, g.c2, 0.9);
    for (int i = 0; i <= 5; ++i)
        circle(g.p, g.at(g.R, tau * i / 6 + M_PI / 6), 0.7 * g.u);
}

void starfall(const Ring &g)
{
    stroke(g.p, g.c2, 0.7 * g.u, 0.65);
    g.ring(g.R);
    for (int i = 0; i <= 8; ++i) {
        const double w = 0.5 + 0.5 * wave(h(i) + g.t);
        fill(g.p, g.colour(i % 2), 0.6 + 0.4 * w);
        g.p.drawPath(star(g.at(g.R, tau * i / 9 + 0.4 * h(i)), g.u * (1 + 1.4 * w)));
    }
    const double f = frac(g.t);
    // The head sweeps from -2.4 to -0.8 rad and then starts over. The trail's opacity is zero at
    // both ends of that run, so the trail does not show the jump.
    const double a = 1.6 * f - 2.4;
    const QPointF head = g.at(1.12 * g.R, a);
    const QPointF tail = g.at(1.12 * g.R, a - 0.5);
    const double opacity = std::sin(M_PI * f);
    QLinearGradient trail(tail, head);
    trail.setColorAt(0, faded(g.c0, 0));
    trail.setColorAt(1, faded(g.c0, opacity));
    g.p.setPen(strokePen(trail, 0.8 * g.u));
    g.p.setBrush(Qt::NoBrush);
    g.p.drawLine(tail, head);
    fill(g.p, g.c0);
    g.p.drawPath(star(head, 1.6 * g.u));
}

void circuit(const Ring &g)
{
    stroke(g.p, g.c2, 2.2 * g.u, 0.9);
    g.ring(g.R);
    stroke(g.p, g.c0, 0.5 * g.u, 0.55);
    g.ring(g.R);
    for (int i = 0; i <= 7; ++i) {
        const double a = tau * i / 8 + 0.2;
        const QPointF end = g.at(g.R + 0.035 * g.S, a + 0.22);
        // Each trace goes straight out from the ring, then bends 0.22 rad sideways to the dot at
        // its end.
        QPainterPath trace(g.at(g.R - g.u, a));
        trace.lineTo(g.at(g.R + 0.035 * g.S, a));
        trace.lineTo(end);
        stroke(g.p, g.c0, 0.4 * g.u, 0.7);
        g.p.drawPath(trace);
        fill(g.p, g.c1);
        circle(g.p, end, 0.55 * g.u);
    }
    for (int i = 0; i <= 1; ++i) {
        const double a = tau * frac(i / 2.0 + g.t) + 0.5;
        glow(g.p, g.at(g.R, a), g.c1, 0.7 * g.u);
        // The tail fades in clockwise over 0.5 rad up to the pulse. The
        // conical gradient runs counter-clockwise from the pulse over a
        // whole turn, so the fade is mirrored, and the rest of the turn holds
        // the clamped ends: clear before the tail, full past the pulse (where
        // the round cap reaches).
        const QColor clear = faded(g.c1, 0);
        const QColor full = faded(g.c1, 0.8);
        QConicalGradient tailFade(g.C, -qRadiansToDegrees(a));
        tailFade.setColorAt(0, full);
        tailFade.setColorAt(0.5 / tau, clear);
        tailFade.setColorAt(0.5, clear);
        // A second colour set at exactly 0.5 would replace the first, so this tiny step is what
        // makes the sharp change from clear to full.
        tailFade.setColorAt(0.5 + 1e-6, full);
        tailFade.setColorAt(1, full);
        g.p.setPen(strokePen(tailFade, 0.6 * g.u));
        g.p.setBrush(Qt::NoBrush);
        g.p.drawPath(arc(g.C, g.R, a - 0.5, 0.5));
    }
}

} // namespace

Recipe animatedFrameRecipe(const QString &style)
{
    static const QHash<QString, Recipe> recipes{
        {u"halo"_s, halo},     {u"fireflies"_s, fireflies}, {u"blaze"_s, blaze},       {u"neon"_s, neon},
        {u"aurora"_s, aurora}, {u"storm"_s, storm},         {u"glitch"_s, glitch},     {u"sakura"_s, sakura},
        {u"snow"_s, snow},     {u"spooky"_s, spooky},       {u"starfall"_s, starfall}, {u"circuit"_s, circuit},
    };
    // An unknown style gives a default-constructed Recipe.
    return recipes.value(style);
}

} // namespace plimor::decor
