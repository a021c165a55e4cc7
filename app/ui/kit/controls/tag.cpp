/*
 * Paints a small rounded chip in which one tint decides everything: the tint gives the background,
 * and both together give the ink. These colours are worked out again on each paint, so a theme
 * change only has to ask for a new layout and a repaint.
 */
#include "ui/kit/controls/tag.h"

#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>

namespace plimor {

namespace {

constexpr qreal padX = 7;
constexpr qreal padY = 2;

} // namespace

Tag::Tag(PlimorContext &context, QString text, std::optional<QColor> colour, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _colour(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_text);
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        updateGeometry();
        update();
    });
}

QColor Tag::tint() const
{
    return _colour.value_or(_context.colors().primary);
}

QColor Tag::background() const
{
    // Blended over the surface first, so that the ink is chosen against the colour really painted.
    return alphaBlend(withOpacity(tint(), 0.12), _context.colors().surface);
}

QColor Tag::ink() const
{
    return readableLabelInk(tint(), background());
}

QFont Tag::font() const
{
    PTextStyle style = _context.theme().text.labelSmall;
    style.size = 11;
    style.weight = 700;
    style.letterSpacing = 0.5;
    return _context.font(style);
}

QSize Tag::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The last 2 leaves a pixel on each side for the outline: text 30 wide gives 30 + 14 + 2 = 46.
    return {qCeil(metrics.horizontalAdvance(_text) + 2 * padX + 2), qCeil(metrics.height() + 2 * padY + 2)};
}

void Tag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(tint(), 0.35), 1));
    painter.setBrush(background());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setFont(font());
    painter.setPen(ink());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, _text);
}

} // namespace plimor

#include "moc_tag.cpp"
