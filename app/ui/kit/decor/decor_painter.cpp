/*
 * Draws one frame of a decoration at phase t. Themes go to paintTheme; for other kinds the sizes
 * and palette colours are worked out once into a Ring, and the recipe found for the style draws
 * from it. The painter is saved and restored around the recipe, which is free to change pen and
 * brush.
 */
#include "ui/kit/decor/decor_painter.h"

#include "ui/kit/decor/decor_kit.h"

namespace plimor {

void paintDecor(QPainter &painter, QSizeF size, const DecorSpec &spec, double t)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    if (spec.kind == DecorKind::theme) {
        decor::paintTheme(painter, QRectF(QPointF(0, 0), size), spec, t);
        return;
    }
    const double S = std::min(size.width(), size.height());
    const decor::Ring ring{
        .p = painter,
        .spec = spec,
        .t = t,
        .S = S,
        .C = QPointF(size.width() / 2, size.height() / 2),
        .u = std::max(1.4, 0.035 * S),
        .R = 0.445 * S,
        .c0 = decor::argb(spec.palette.value(0)),
        .c1 = decor::argb(spec.palette.value(1)),
        .c2 = decor::argb(spec.palette.value(2)),
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Animated frames are looked up first; a style that neither lookup knows gets a plain ring.
    decor::Recipe recipe = decor::animatedFrameRecipe(spec.style);
    if (!recipe)
        recipe = decor::stillFrameOrEffectRecipe(spec.style);
    if (recipe) {
        recipe(ring);
    } else {
        decor::stroke(painter, ring.c0, ring.u);
        ring.ring(ring.R);
    }
    painter.restore();
}

void DecorPainter::paint(QPainter &painter, QSizeF size) const
{
    paintDecor(painter, size, *_spec, _animation->value());
}

} // namespace plimor
