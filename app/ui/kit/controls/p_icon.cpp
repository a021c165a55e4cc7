/*
 * Paints an icon-only button: a rounded wash for hover and press, the glyph over it, then the
 * focus ring. The theme's iconButton style is read anew at each paint, while appearanceChanged()
 * translates the tooltip key for both the tip and the accessible name.
 */
#include "ui/kit/controls/p_icon.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/motion/micro_motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"

#include <QPainter>

namespace plimor {

namespace {

constexpr int m = MicroMotion::margin;

} // namespace

PIcon::PIcon(PlimorContext &context, PGlyph icon, QString tooltip, Action onPressed, bool accent,
             std::optional<QColor> colour, qreal size, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _icon(std::move(icon)),
      _tooltip(std::move(tooltip)),
      _accent(accent),
      _colour(colour),
      _size(size),
      _motion(new MicroMotion(context, this)),
      _tip(new PTip(context, this, QString(), std::nullopt, true))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tip was made with an empty message; this call gives it its first text.
    appearanceChanged();
}

void PIcon::setIcon(PGlyph icon)
{
    // The button's size does not depend on which glyph it shows, so a repaint is enough.
    _icon = std::move(icon);
    update();
}

qreal PIcon::glyphSize() const
{
    return context().mobile() && _size == defaultSize ? 24 : _size;
}

QColor PIcon::glyphColour() const
{
    const IconButtonStyle &s = context().theme().iconButton;
    // Disabled wins over an explicit colour, which wins over the accent.
    if (!isEnabled())
        return s.disabledForeground;
    if (_colour)
        return *_colour;
    return _accent ? context().colors().primary : s.foreground;
}

void PIcon::appearanceChanged()
{
    const QString text = context().t(_tooltip);
    setAccessibleName(text);
    _tip->setMessage(text);
    PControl::appearanceChanged();
}

int PIcon::side(const PlimorContext &context, qreal glyphSize)
{
    const IconButtonStyle &s = context.theme().iconButton;
    // The padding counts on both sides: a 24-pixel glyph with a padding of 8 asks for 40, which
    // beats a minSize of 36. The motion margin then goes around that.
    return qCeil(std::max(s.minSize, glyphSize + 2 * s.padding)) + 2 * m;
}

QSize PIcon::sizeHint() const
{
    const int extent = side(context(), glyphSize());
    return {extent, extent};
}

void PIcon::paintEvent(QPaintEvent *)
{
    const IconButtonStyle &s = context().theme().iconButton;
    const QRectF body = QRectF(rect()).adjusted(m, m, -m, -m);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    _motion->apply(painter, body);
    if (isEnabled()) {
        painter.setPen(Qt::NoPen);
        QColor wash = context().theme().hoverColor;
        // Pressed beats hovered; at rest the alpha of 0 leaves the wash invisible.
        wash.setAlphaF(isDown() ? 1.0f : _motion->hovered() ? 0.8f : 0.0f);
        painter.setBrush(wash);
        painter.drawRoundedRect(body, s.radius, s.radius);
    }
    PAdaptiveIcon::paint(painter, body, _icon, glyphSize(), glyphColour(), context(), this);
    paintFocusRing(painter, this, body, s.radius, context());
}

} // namespace plimor

#include "moc_p_icon.cpp"
