/*
 * Draws frames and effects, one function for each style, found by name through
 * stillFrameOrEffectRecipe. The functions take a Ring and size their shapes from its measures, so
 * a drawing follows the area it is given. Frames ignore the phase t and look the same throughout,
 * while effects turn it into positions, opacities or angles. Pen and brush are left changed
 * afterwards, so the caller has to save and restore the painter.
 */
#include "ui/kit/decor/decor_kit.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace plimor::decor {

namespace {

// Halves away from zero, as the pixel art is laid out.
QPointF snapped(QPointF point, double pixel)
{
    // The grid starts at the painter's origin, not at the ring's centre. With a pixel of 3.5, x =
    // 10 gives round(2.857) * 3.5 = 10.5. A pixel of zero would divide by zero.
    return QPointF(std::round(point.x() / pixel) * pixel, std::round(point.y() / pixel) * pixel);
}

void pixelSquare(QPainter &p, QPointF centre, double side)
{
    p.drawRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
}

void leafFrame(const Ring &g)
{
    stroke(g.p, g.c1, 0.7 * g.u);
    g.ring(g.R - 0.2 * g.u);
    for (int k = 0; k <= 13; ++k) {
        const double a = tau * k / 14;
        const bool even = k % 2 == 0;
        rotated(
            g.p, g.at(even ? g.R + g.u : g.R - 0.2 * g.u, a),
            [&] {
                fill(g.p, k % 3 == 0 ? g.c2 : g.c0, 0.95);
                g.p.drawPath(leaf(0.038 * g.S));
            },
            even ? a + 0.7 : a - 0.7);
    }
}

void gold(const Ring &g)
{
    stroke(g.p, g.c0, 0.55 * g.u);
    g.ring(g.R + 0.8 * g.u);
    stroke(g.p, g.c1, 1.2 * g.u);
    g.ring(g.R - 0.6 * g.u);
    for (int i = 0; i <= 3; ++i) {
        const QPointF at = g.at(g.R, tau * i / 4 - M_PI / 2);
        const double x = at.x(), y = at.y();
        QPainterPath diamond(QPointF(x, y - 2.2 * g.u));
        diamond.lineTo(x + 1.6 * g.u, y);
        diamond.lineTo(x, y + 2.2 * g.u);
        diamond.lineTo(x - 1.6 * g.u, y);
        diamond.closeSubpath();
        fill(g.p, i == 0 ? g.c2 : g.c0);
        g.p.drawPath(diamond);
        stroke(g.p, g.c1, 0.35 * g.u);
        g.p.drawPath(diamond);
    }
}

void pixel(const Ring &g)
{
    const double side = std::max(2.0, 0.035 * g.S);
    for (int i = 0; i <= 39; ++i) {
        // Integer division makes runs of five squares, coloured 0, 1, 2, 0, 1, 2, 0, 1. The last
        // run differs from the first, so they don't merge where the circle closes.
        fill(g.p, g.colour((i / 5) % 3));
        pixelSquare(g.p, snapped(g.at(g.R, tau * i / 40), side), side);
    }
}

void arcade(const Ring &g)
{
    // The wide dark ring has to go first, as the thin c1 line has the same radius and would vanish
    // beneath it.
    stroke(g.p, argb(0xFF1A2241), 2.4 * g.u);
    g.ring(g.R);
    stroke(g.p, g.c1, 0.5 * g.u, 0.8);
    g.ring(g.R);
    for (int i = 0; i <= 3; ++i) {
        const QPointF at = g.at(g.R, i * M_PI / 2 - M_PI / 4);
        fill(g.p, g.colour(i % 3));
        circle(g.p, at, 1.5 * g.u);
        fill(g.p, argb(0xFFF9F8F0), 0.6);
        circle(g.p, at + QPointF(-0.4 * g.u, -0.4 * g.u), 0.45 * g.u);
    }
}

void torii(const Ring &g)
{
    const double cx = g.C.x(), cy = g.C.y();
    // y0 is the middle of the upper beam. The lower beam spans y0 + 1.7u to y0 + 2.7u. The posts
    // run from y0 to y0 + 4u and are drawn after both beams, covering them where they cross.
    const double y0 = cy - g.R - 0.4 * g.u;
    stroke(g.p, g.c0, 1.1 * g.u);
    g.ring(g.R);
    fill(g.p, g.c1);
    g.p.drawRoundedRect(QRectF(cx - 0.75 * g.R, y0 - 0.8 * g.u, 1.5 * g.R, 1.6 * g.u), g.u, g.u);
    fill(g.p, g.c0);
    g.p.drawRect(QRectF(cx - 0.6 * g.R, y0 + 2.2 * g.u - 0.5 * g.u, 1.2 * g.R, g.u));
    for (double x : {-0.42 * g.R, 0.42 * g.R})
        g.p.drawRect(QRectF(cx + x - 0.5 * g.u, y0, g.u, 4 * g.u));
    fill(g.p, g.c2);
    circle(g.p, QPointF(cx, cy + g.R), 1.2 * g.u);
}

void waves(const Ring &g)
{
    stroke(g.p, g.c2, 0.8 * g.u);
    g.ring(g.R - 0.8 * g.u);
    const double v = 0.04 * g.S;
    for (int i = 0; i <= 9; ++i) {
        const double a = tau * i / 10;
        rotated(
            g.p, g.at(g.R + 0.3 * g.u, a),
            [&] {
                // In these turned coordinates x runs along the ring and negative y points outward,
                // so the crest rises away from the centre.
                QPainterPath crest(QPointF(-v, 0.3 * v));
                crest.quadTo(-0.2 * v, -1.2 * v, v, -0.2 * v);
                crest.quadTo(0.1 * v, -0.5 * v, 0, 0.3 * v);
                crest.closeSubpath();
                fill(g.p, g.c0);
                g.p.drawPath(crest);
                fill(g.p, g.c1);
                circle(g.p, QPointF(0.8 * v, -0.3 * v), 0.2 * v);
            },
            a + M_PI / 2);
    }
}

void pumpkin(const Ring &g)
{
    // Unit for one pumpkin: the body is 2.2s wide and 1.7s high, and the stem starts on its top
    // edge at -0.85s.
    const double s = 0.045 * g.S;
    stroke(g.p, g.c2, 1.3 * g.u);
    g.ring(g.R);
    for (int i = 0; i <= 4; ++i) {
        const QPointF at = g.at(g.R, tau * i / 5 + M_PI / 2);
        fill(g.p, g.c0);
        g.p.drawEllipse(at, 1.1 * s, 0.85 * s);
        stroke(g.p, g.c1, 0.6 * g.u);
        g.p.drawLine(at + QPointF(0, -0.85 * s), at + QPointF(0.2 * s, -1.25 * s));
        stroke(g.p, g.c2, 0.25 * g.u, 0.5);
        g.p.drawLine(at + QPointF(-0.35 * s, -0.75 * s), at + QPointF(-0.35 * s, 0.75 * s));
    }
}

void web(const Ring &g)
{
    stroke(g.p, g.c0, 0.3 * g.u, 0.85);
    for (int i = 0; i <= 2; ++i) {
        // The threads lie at R - u, R + 0.3u and R + 1.6u; the spokes below run from R - 1.4u to R
        // + 2u and so cross all three.
        const double r = g.R - g.u + 1.3 * g.u * i;
        QPainterPath sag(g.at(r, 0));
        for (int j = 1; j <= 12; ++j) {
            const QPointF from = g.at(r, tau * (j - 1) / 12);
            const QPointF to = g.at(r, tau * j / 12);
            // The control point that makes the span pass through its middle
            // sagged to 0.97r.
            const QPointF control = 2 * g.at(0.97 * r, tau * (j - 0.5) / 12) - (from + to) / 2;
            sag.quadTo(control, to);
        }
        g.p.drawPath(sag);
    }
    for (int i = 0; i <= 11; ++i) {
        const double a = tau * i / 12;
        g.p.drawLine(g.at(g.R - 1.4 * g.u, a), g.at(g.R + 2 * g.u, a));
    }
    fill(g.p, g.c1);
    circle(g.p, g.at(g.R + 1.4 * g.u, -0.6), 1.1 * g.u);
}

void holly(const Ring &g)
{
    stroke(g.p, g.c0, 0.8 * g.u, 0.7);
    g.ring(g.R);
    for (int i = 0; i <= 8; ++i) {
        const double a = tau * i / 9;
        const QPointF at = g.at(g.R, a);
        for (double b : {a - 0.6, a + 0.6})
            rotated(
                g.p, at + g.u * QPointF(std::cos(b), std::sin(b)),
                [&] {
                    fill(g.p, g.c0);
                    g.p.drawPath(leaf(0.036 * g.S));
                },
                b + M_PI / 2);
        // The berries come after the leaves so that they lie on top. Their centres are 1.2u apart
        // with a radius of 0.75u, so the pair overlaps.
        fill(g.p, g.c1);
        for (int j = 0; j <= 1; ++j)
            circle(g.p, at + QPointF(1.2 * g.u * j - 0.6 * g.u, 0), 0.75 * g.u);
    }
}

void candy(const Ring &g)
{
    stroke(g.p, g.c1, 1.8 * g.u);
    g.ring(g.R);
    // Flat caps end each stripe exactly at its arc; round or square ones would add 0.9u at both
    // ends and narrow the gaps.
    g.p.setPen(strokePen(g.c0, 1.8 * g.u, Qt::FlatCap));
    for (int i = 0; i <= 22; i += 2)
        g.p.drawPath(arc(g.C, g.R, tau * i / 24, M_PI / 24));
    const double x = g.C.x(), y = g.C.y() - g.R;
    QPainterPath bow(QPointF(x, y));
    bow.lineTo(x - 3 * g.u, y - 2 * g.u);
    bow.lineTo(x - 3 * g.u, y + 2 * g.u);
    bow.closeSubpath();
    // moveTo starts a second subpath, so both halves of the bow meet at the same point and are
    // painted by one call.
    bow.moveTo(x, y);
    bow.lineTo(x + 3 * g.u, y - 2 * g.u);
    bow.lineTo(x + 3 * g.u, y + 2 * g.u);
    bow.closeSubpath();
    fill(g.p, g.c2);
    g.p.drawPath(bow);
}

void manga(const Ring &g)
{
    // The lines go first because they start at R - 0.4u, the radius of the two rings drawn later,
    // which hide their inner ends.
    for (int i = 0; i <= 35; ++i) {
        const double a = tau * i / 36 + 0.05 * h(i);
        stroke(g.p, i % 2 == 0 ? g.c0 : g.c1, 0.45 * g.u);
        g.p.drawLine(g.at(g.R - 0.4 * g.u, a), g.at(g.R + g.S * (0.03 + 0.03 * h(i + 1)), a));
    }
    stroke(g.p, g.c1, 1.3 * g.u);
    g.ring(g.R - 0.4 * g.u);
    stroke(g.p, g.c0, 0.5 * g.u);
    g.ring(g.R - 0.4 * g.u);
    fill(g.p, g.c2);
    for (int i = 0; i <= 2; ++i)
        g.p.drawPath(star(g.at(g.R, 0.35 * i - 1.1), (1.6 - 0.3 * i) * g.u));
}

void idol(const Ring &g)
{
    stroke(g.p, g.c0, 1.2 * g.u, 0.9);
    g.ring(g.R);
    stroke(g.p, g.c2, 0.4 * g.u, 0.7);
    g.ring(g.R + 1.2 * g.u);
    for (int i = 0; i <= 7; ++i) {
        const QPointF at = g.at(g.R, tau * i / 8 - M_PI / 2);
        if (i % 2 == 0) {
            fill(g.p, g.c1);
            g.p.drawPath(star(at, 2 * g.u, 5, 0.45));
        } else {
            fill(g.p, g.c0);
            g.p.drawPath(heart(at, 1.4 * g.u));
        }
    }
}

// Effects: every particle has its own phase, so they spread over the period.

void hearts(const Ring &g)
{
    for (int i = 0; i <= 8; ++i) {
        // Keeping only the fraction makes t = 0 and t = 1 give the same f, so the period joins up.
        const double f = frac(h(i) + g.t);
        const double s = i % 2 == 0 ? 1 : -1;
        const QPointF at(g.C.x() + 0.95 * g.R * s * (0.75 + 0.25 * h(i)) + 0.02 * g.S * wave(2 * f),
                         g.C.y() + (0.9 - 1.9 * f) * g.R);
        // Opacity is zero at f = 0 and f = 1, which hides the jump from the top back to the
        // bottom. The parity of i picks both side and colour, so each side keeps one colour.
        fill(g.p, g.colour(i % 2), std::sin(M_PI * f));
        g.p.drawPath(heart(at, g.S * (0.034 + 0.02 * h(i + 3))));
    }
}

void bubbles(const Ring &g)
{
    for (int i = 0; i <= 11; ++i) {
        const double f = frac(h(i) + g.t);
        const QPointF at(g.C.x() + 2 * g.R * (h(i + 7) - 0.5) + 0.015 * g.S * wave(3 * f), g.C.y() + (1 - 2 * f) * g.R);
        const double r = g.S * (0.018 + 0.02 * h(i + 1));
        const double o = std::sin(M_PI * f);
        stroke(g.p, g.colour(i % 2), 0.35 * g.u, o);
        circle(g.p, at, r);
        fill(g.p, g.c2, o);
        circle(g.p, at + QPointF(-0.35 * r, -0.35 * r), 0.25 * r);
    }
}

void confetti(const Ring &g)
{
    // An empty palette would otherwise make k % colours a division by zero.
    const int colours = std::max(1, int(g.spec.palette.size()));
    for (int k = 0; k <= 19; ++k) {
        const double f = frac(h(k) + g.t);
        const double s = k % 2 == 0 ? 1 : -1;
        const QPointF at(g.C.x() + s * g.R * (0.62 + 0.45 * h(k + 2)), g.C.y() - 1.05 * g.R + 2.1 * g.R * f);
        // Leaves the middle empty. A piece 0.62R = 0.276S to the side, for example, is skipped
        // while it is level with the centre.
        if (std::hypot(at.x() - g.C.x(), at.y() - g.C.y()) < 0.4 * g.S)
            continue;
        // The angle gains two whole turns during one fall, so a piece starts again at the angle it
        // ended with.
        rotated(
            g.p, at,
            [&] {
                fill(g.p, g.colour(k % colours), std::sin(M_PI * f));
                g.p.drawRect(QRectF(-0.0225 * g.S, -0.012 * g.S, 0.045 * g.S, 0.024 * g.S));
            },
            tau * (2 * f + h(k)));
    }
}

void pixels(const Ring &g)
{
    const double side = std::max(2.0, 0.042 * g.S);
    for (int i = 0; i <= 19; ++i) {
        // Two runs per period; as 2 is whole, f still agrees at t = 0 and t = 1. A square starts
        // opaque and fades out as its radius grows from 0.92R to 1.12R.
        const double f = frac(h(i) + 2 * g.t);
        fill(g.p, g.colour(i % 3), 1 - f);
        pixelSquare(g.p, snapped(g.at(g.R * (0.92 + 0.2 * f), tau * h(i + 40)), side), side);
    }
}

void bats(const Ring &g)
{
    const double s = 0.07 * g.S;
    for (int i = 0; i <= 3; ++i) {
        const QPointF at = g.at(g.R + 0.02 * g.S * wave(2 * g.t + 0.25 * i), tau * (0.25 * i + g.t) + i);
        const double x = at.x(), y = at.y();
        // Only the upper control points of the wings use w, so the tips and the lower edge keep
        // their shape while the bat flaps.
        const double w = (0.2 + 0.6 * (0.5 + 0.5 * wave(0.25 * i + 8 * g.t))) * s;
        QPainterPath bat(at);
        bat.quadTo(x - 0.6 * s, y - w, x - 1.2 * s, y - 0.1 * s);
        bat.quadTo(x - 0.6 * s, y + 0.1 * s, x, y + 0.3 * s);
        bat.quadTo(x + 0.6 * s, y + 0.1 * s, x + 1.2 * s, y - 0.1 * s);
        bat.quadTo(x + 0.6 * s, y - w, x, y);
        bat.closeSubpath();
        fill(g.p, g.c0);
        g.p.drawPath(bat);
        stroke(g.p, g.c1, 0.3 * g.u, 0.8);
        g.p.drawPath(bat);
    }
    // Painted last, so it covers a bat that passes there. Its offset of 0.78R is 0.347S, which
    // with the radius of 0.05S stays inside the half side of 0.5S.
    fill(g.p, g.c2, 0.9);
    circle(g.p, g.C + QPointF(0.78 * g.R, -0.78 * g.R), 0.05 * g.S);
}

void snowfall(const Ring &g)
{
    for (int i = 0; i <= 23; ++i) {
        const double f = frac(h(i) + g.t);
        const double s = i % 2 == 0 ? 1 : -1;
        const QPointF at(g.C.x() + s * g.R * (0.6 + 0.48 * h(i + 2)) + 0.02 * g.S * wave(2 * f),
                         g.C.y() - 1.05 * g.R + 2.1 * g.R * f);
        if (std::hypot(at.x() - g.C.x(), at.y() - g.C.y()) < 0.4 * g.S)
            continue;
        fill(g.p, g.colour(i % 3), 0.4 + 0.6 * std::sin(M_PI * f));
        circle(g.p, at, g.S * (0.012 + 0.012 * h(i + 6)));
    }
}

void petals(const Ring &g)
{
    for (int k = 0; k <= 11; ++k) {
        // a gains one turn per period and the petal's own angle, 2a, gains two, so both end where
        // they began.
        const double a = tau * (h(k) + g.t);
        rotated(
            g.p, g.at(g.R * (0.95 + 0.12 * wave(h(k + 3) + 2 * g.t)), a),
            [&] {
                fill(g.p, g.colour(k % 3), 0.92);
                g.p.drawPath(petal(0.042 * g.S));
            },
            2 * a);
    }
}

void shine(const Ring &g)
{
    for (int i = 0; i <= 7; ++i) {
        // glint drives opacity and size together: a star shrinks to nothing just when its phase
        // wraps.
        const double glint = std::sin(M_PI * frac(h(i + 5) + g.t));
        fill(g.p, g.colour(i % 3), glint);
        g.p.drawPath(star(g.at(g.R * (0.98 + 0.1 * h(i)), tau * i / 8 + 0.6 * h(i)), 2.6 * g.u * glint));
    }
}

} // namespace

Recipe stillFrameOrEffectRecipe(const QString &style)
{
    static const QHash<QString, Recipe> recipes{
        {u"leaf"_s, leafFrame}, {u"gold"_s, gold},         {u"pixel"_s, pixel},       {u"arcade"_s, arcade},
        {u"torii"_s, torii},    {u"waves"_s, waves},       {u"pumpkin"_s, pumpkin},   {u"web"_s, web},
        {u"holly"_s, holly},    {u"candy"_s, candy},       {u"manga"_s, manga},       {u"idol"_s, idol},
        {u"hearts"_s, hearts},  {u"bubbles"_s, bubbles},   {u"confetti"_s, confetti}, {u"pixels"_s, pixels},
        {u"bats"_s, bats},      {u"snowfall"_s, snowfall}, {u"petals"_s, petals},     {u"shine"_s, shine},
    };
    // An unknown style gives an empty Recipe, which the caller must test before calling it.
    return recipes.value(style);
}

} // namespace plimor::decor
