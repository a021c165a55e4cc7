#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

namespace plimor {

class PlimorContext;
struct PlimorTheme;

// The product's eleven surface colours, one set per brightness. Screens name
// surfaces by token, never by value, so that both themes stay in step.
struct PlimorSurfaces {
    QColor base;
    QColor lowest;
    QColor low;
    QColor surface;
    QColor card;
    QColor raised;
    QColor input;
    QColor highest;
    QColor accentContainer;
    QColor outlineVariant;
    QColor success;

    struct Shadow {
        QColor color;
        QPointF offset;
        qreal blurRadius = 0;
        qreal spread = 0;
    };

    static const PlimorSurfaces &dark();
    static const PlimorSurfaces &light();

    static const PlimorSurfaces &of(const PlimorContext &context);
    // The theme's own set; a theme built without one gets the constant set of
    // its brightness.
    static const PlimorSurfaces &ofTheme(const PlimorTheme &theme);

    // The shared card shadow, the same for every set.
    static const QList<Shadow> &elevation();

    // Colour interpolation token by token; no other set gives this set back.
    PlimorSurfaces lerp(const PlimorSurfaces *other, qreal t) const;

    friend bool operator==(const PlimorSurfaces &, const PlimorSurfaces &) = default;
};

// Blends `top` over `bottom` with source-over alpha compositing.
QColor alphaBlend(const QColor &top, const QColor &bottom);
// Linear interpolation of all four channels.
QColor lerpColor(const QColor &a, const QColor &b, qreal t);
QColor withOpacity(QColor colour, qreal opacity);

} // namespace plimor
