/*
 * Picks the drawing of an icon afresh at each paint and stores nothing of the choice. The widget's
 * paintEvent fills a missing size or colour from the theme, then calls the static paint, which
 * other controls can use directly with a painter of their own.
 */
#include "ui/kit/controls/p_adaptive_icon.h"

#include "ui/kit/controls/call_glyph.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

PAdaptiveIcon::PAdaptiveIcon(PlimorContext &context, std::optional<PGlyph> icon, std::optional<qreal> size,
                             std::optional<QColor> colour, QString semanticLabel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _icon(std::move(icon)),
      _size(size),
      _colour(colour)
{
    setAccessibleName(semanticLabel);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void PAdaptiveIcon::setIcon(std::optional<PGlyph> icon)
{
    _icon = std::move(icon);
    update();
}

void PAdaptiveIcon::setColour(std::optional<QColor> colour)
{
    _colour = colour;
    update();
}

qreal PAdaptiveIcon::iconSize() const
{
    return _size.value_or(_context.theme().iconSize);
}

QSize PAdaptiveIcon::sizeHint() const
{
    const int side = qCeil(iconSize());
    return {side, side};
}

PGlyph PAdaptiveIcon::resolve(const PGlyph &icon, bool mobile, bool wide)
{
    // A glyph of another font, one not marked adaptive or one without a twin comes back unchanged.
    if ((mobile || wide) && icon.font == PGlyph::Font::line && icon.adaptive) {
        if (auto twin = fillTwinOf(icon.codePoint))
            return PGlyph::fill(*twin);
    }
    return icon;
}

void PAdaptiveIcon::paint(QPainter &painter, const QRectF &box, const PGlyph &icon, qreal size, const QColor &colour,
                          const PlimorContext &context, const QWidget *within)
{
    // Call icons are tried first and so skip the twin lookup. Their square is centred: size 16 in
    // a 24-pixel box starts 4 pixels in from each edge.
    if (auto call = CallGlyph::forIcon(icon)) {
        const QRectF square(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
        CallGlyph::paint(painter, square, *call, colour);
        return;
    }
    const PGlyph drawn = resolve(icon, context.mobile(), desktopPopovers(within));
    paintGlyph(painter, box, drawn, size, colour);
}

void PAdaptiveIcon::paintEvent(QPaintEvent *)
{
    // An absent icon draws nothing, but the widget keeps its size, so neighbours do not move.
    if (!_icon)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = _colour.value_or(_context.theme().iconColor);
    paint(painter, QRectF(rect()), *_icon, iconSize(), colour, _context, this);
}

} // namespace plimor

#include "moc_p_adaptive_icon.cpp"
