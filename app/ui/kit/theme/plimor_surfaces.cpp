/*
 * Supplies the two constant surface sets, picks the one a theme uses and does the colour
 * arithmetic for the theme code. of() goes through ofTheme(), which prefers the theme's own set
 * over the constant one. The helpers at the end work on plain QColor values and keep no state.
 */
#include "ui/kit/theme/plimor_surfaces.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <cmath>

namespace plimor {

namespace {

// Keeps the top byte as alpha, which QColor's own constructor from a QRgb drops; the shadow colour
// 0x33070D22 relies on it for its alpha of 51 in 255.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

} // namespace

const PlimorSurfaces &PlimorSurfaces::dark()
{
    // Filled by position: the values must follow the order of the members, from base to success,
    // here and in light().
    static const PlimorSurfaces set{
        argb(0xFF10152B), argb(0xFF10152B), argb(0xFF151C33), argb(0xFF1A2241), argb(0xFF202A48), argb(0xFF26314F),
        argb(0xFF12192F), argb(0xFF2D3856), argb(0xFF354260), argb(0xFF4B5875), argb(0xFF91E3AC),
    };
    return set;
}

const PlimorSurfaces &PlimorSurfaces::light()
{
    static const PlimorSurfaces set{
        argb(0xFFE4E9F4), argb(0xFFE9EDF7), argb(0xFFF0F3FA), argb(0xFFF7F8FC), argb(0xFFFFFFFF), argb(0xFFFFFFFF),
        argb(0xFFE8EDF7), argb(0xFFE3E8F4), argb(0xFFD8E0F1), argb(0xFFBCC7DC), argb(0xFF20623C),
    };
    return set;
}

const PlimorSurfaces &PlimorSurfaces::of(const PlimorContext &context)
{
    return ofTheme(context.theme());
}

const PlimorSurfaces &PlimorSurfaces::ofTheme(const PlimorTheme &theme)
{
    if (theme.surfaces)
        return *theme.surfaces;
    return theme.colors.brightness == Brightness::dark ? dark() : light();
}

const QList<PlimorSurfaces::Shadow> &PlimorSurfaces::elevation()
{
    static const QList<Shadow> shadows{{argb(0x33070D22), QPointF(0, 8), 24, 0}};
    return shadows;
}

PlimorSurfaces PlimorSurfaces::lerp(const PlimorSurfaces *other, qreal t) const
{
    if (!other)
        return *this;
    const PlimorSurfaces &o = *other;
    return PlimorSurfaces{
        lerpColor(base, o.base, t),
        lerpColor(lowest, o.lowest, t),
        lerpColor(low, o.low, t),
        lerpColor(surface, o.surface, t),
        lerpColor(card, o.card, t),
        lerpColor(raised, o.raised, t),
        lerpColor(input, o.input, t),
        lerpColor(highest, o.highest, t),
        lerpColor(accentContainer, o.accentContainer, t),
        lerpColor(outlineVariant, o.outlineVariant, t),
        lerpColor(success, o.success, t),
    };
}

// Channels are not premultiplied, so each is weighted by its alpha and divided by the resulting
// one. Red 200 at alpha 0.5 over opaque red 100 gives a = 0.5, b = 0.5, out = 1 and red 150.
QColor alphaBlend(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    const qreal b = bottom.alphaF() * (1 - a);
    const qreal out = a + b;
    // Both colours are fully transparent; the division below would be by zero.
    if (out <= 0)
        return QColor::fromRgba(0);
    auto channel = [&](int f, int g) { return int(std::round((f * a + g * b) / out)); };
    return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                  channel(top.blue(), bottom.blue()), int(std::round(out * 255)));
}

QColor lerpColor(const QColor &a, const QColor &b, qreal t)
{
    // A t outside 0 to 1 extrapolates and is then clamped: from 100 to 200, t = 0.5 gives 150 and
    // t = 2 gives 255, not 300.
    auto channel = [t](int x, int y) { return std::clamp(int(std::round(x + (y - x) * t)), 0, 255); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

QColor withOpacity(QColor colour, qreal opacity)
{
    // Replaces the colour's alpha rather than multiplying it, so a translucent colour can come out
    // more opaque.
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return colour;
}

} // namespace plimor
