/*
 * Draws a rounded chip with an optional widget in front of its label. One measure of that widget's
 * width feeds both the size hint and the start of the text, so the two stay in step. The chip
 * paints its own body, label and focus ring, while the leading widget is a child placed on resize.
 */
#include "ui/typing_styles/typing_chip.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QPainter>

namespace plimor {

namespace {

constexpr qreal typingChipPadX = 10;
constexpr qreal typingChipPadY = 5;
constexpr qreal typingChipRadius = 8;
constexpr int typingChipLeadingGap = 6;

} // namespace

TypingChip::TypingChip(PlimorContext &context, QString label, Action onPressed, QWidget *leading, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label)),
      _leading(leading)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Read as given: a suggestion or an item name, never a key.
    setAccessibleName(_label);
    setLeading(leading);
}

void TypingChip::setLeading(QWidget *leading)
{
    _leading = leading;
    if (_leading) {
        _leading->setParent(this);
        _leading->show();
    }
    updateGeometry();
}

void TypingChip::setSelected(bool selected)
{
    // Screen readers hear a picked item as checked. A press toggles the
    // check by itself, even when the pick is refused, so it is always set.
    setCheckable(true);
    setChecked(selected);
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

QFont TypingChip::font() const
{
    return context().font(context().theme().text.bodySmall.withSize(12));
}

// A leading widget with no width, such as an art with nothing to draw, also loses its gap, so the
// label starts at the normal padding. A 22-pixel art gives 22 + 6 = 28.
int TypingChip::leadingWidth() const
{
    if (!_leading || _leading->sizeHint().width() <= 0)
        return 0;
    return _leading->sizeHint().width() + typingChipLeadingGap;
}

// For a label 50 wide and 15 high with a 22-pixel art, the width is 50 + 20 + 28 + 2 = 100 and the
// height 22 + 10 + 2 = 34.
QSize TypingChip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int leadingHeight = _leading ? _leading->sizeHint().height() : 0;
    return {qCeil(metrics.horizontalAdvance(_label) + 2 * typingChipPadX + leadingWidth() + 2),
            qCeil(std::max<qreal>(metrics.height(), leadingHeight) + 2 * typingChipPadY + 2)};
}

void TypingChip::resizeEvent(QResizeEvent *event)
{
    PControl::resizeEvent(event);
    if (_leading) {
        const QSize size = _leading->sizeHint();
        // In a chip 34 high, a 22-pixel art sits at x 10 and y 6.
        _leading->setGeometry(int(typingChipPadX), (height() - size.height()) / 2, size.width(), size.height());
    }
}

void TypingChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = context().colors();
    // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
    // widget.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = _selected ? withOpacity(colours.primary, 0.14) : colours.surfaceContainerHigh;
    // The selected fill is mostly transparent, so it is blended with the surface before the hover
    // and press layer goes on top. A disabled chip gets no such layer.
    if (isEnabled())
        fill = alphaBlend(stateLayer(colours.onSurface, underMouse(), isDown()), alphaBlend(fill, colours.surface));
    painter.setPen(QPen(_selected ? withOpacity(colours.primary, 0.55) : colours.outlineVariant, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(body, typingChipRadius, typingChipRadius);
    painter.setFont(font());
    QColor ink = _selected ? colours.primary : colours.onSurfaceVariant;
    if (!isEnabled())
        ink = withOpacity(ink, 0.45);
    painter.setPen(ink);
    const QRectF text = QRectF(rect()).adjusted(typingChipPadX + leadingWidth(), 0, -typingChipPadX, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, _label);
    paintFocusRing(painter, this, body, typingChipRadius, context());
}

} // namespace plimor

#include "moc_typing_chip.cpp"
