/*
 * Small phone marks that paint themselves: a pill, a count badge, a presence dot, a colour tag and
 * a radio mark, with the colour helpers they share. Sizes come from the theme's fonts or fixed
 * measures, and colours are mostly looked up while painting, so each widget registers with
 * refreshOnAppearance to be measured and drawn again when the appearance changes. Tag ink is
 * always derived from the very background it will stand on; changing one without the other would
 * break the contrast.
 */
#include "ui/kit/phone/mobile_marks.h"

#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

namespace plimor {

namespace {

// Deep enough that the white count keeps 4.5:1 on it.
constexpr QColor badgeRed(0xD5, 0x37, 0x3B);
constexpr qreal tagHeight = 18;
constexpr qreal tagPadX = 6;
constexpr qreal tagMarkSize = 11;
constexpr qreal tagDotSize = 5;
constexpr qreal tagGap = 4;

// The geometry update makes layouts ask for the size hint again, as theme fonts may have changed;
// the plain update repaints with the new colours. With the widget as the receiver, Qt drops the
// connection when the widget is destroyed.
void refreshOnAppearance(QWidget *widget, PlimorContext &context)
{
    QObject::connect(&context, &PlimorContext::appearanceChanged, widget, [widget] {
        widget->updateGeometry();
        widget->update();
    });
}

} // namespace

QColor mobileColorInk(const PlimorContext &context, const QColor &color)
{
    return readableLabelInk(color, context.surfaces().card);
}

QColor tagBackground(const PlimorContext &context, const QColor &color)
{
    // Blended to a solid colour because tagInk measures contrast against it. A channel of 200 over
    // a card channel of 40 gives 200 * 0.16 + 40 * 0.84, about 66.
    return alphaBlend(withOpacity(color, 0.16), context.surfaces().card);
}

QColor tagInk(const PlimorContext &context, const QColor &color)
{
    return readableLabelInk(color, tagBackground(context, color));
}

MobilePill::MobilePill(PlimorContext &context, QWidget *child, QWidget *parent) : QWidget(parent), _context(context)
{
    // The fixed policy keeps a surrounding layout from stretching the pill beyond its child plus
    // the margins.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    // The layout reparents the child, so the pill owns it from here on.
    row->addWidget(child);
    refreshOnAppearance(this, context);
}

void MobilePill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.surfaces().highest);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

MobileBadge::MobileBadge(PlimorContext &context, int count, std::optional<QColor> borderColor, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _count(count),
      _borderColor(borderColor)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    refreshOnAppearance(this, context);
}

// 99 still reads "99" and 100 is the first to read "99+". Zero is written as "0"; the badge does
// not hide itself.
QString MobileBadge::countText(int count)
{
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

// Resolved on every call, so the default border follows the theme while a colour given by the
// caller stays fixed.
QColor MobileBadge::borderColor() const
{
    return _borderColor.value_or(_context.surfaces().base);
}

// Used for both measuring and painting; the two must agree or the count would not fit its pill.
QFont MobileBadge::font() const
{
    PTextStyle style = _context.theme().text.labelLarge;
    style.size = 14;
    style.weight = 700;
    style.letterSpacing = 0;
    return _context.font(style);
}

QSize MobileBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Border 2 and padding 5 by 1 around the text; never narrower than tall.
    const qreal height = metrics.height() + 2 * (1 + 2);
    // With a text height of 17 the badge is 23 high. A digit 8 wide needs only 22, so the width is
    // raised to 23 and the badge is round; a text 26 wide gives 40.
    const qreal width = std::max(height, metrics.horizontalAdvance(text()) + 2 * (5 + 2));
    return {qCeil(width), qCeil(height)};
}

void MobileBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 2 wide pen is centred on the outline, so an inset of 1 puts the stroke's outer edge
    // exactly on the widget's edge instead of clipping it.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height gives fully round ends until the box is taller than 24; beyond that the
    // radius stays at 12.
    const qreal radius = std::min<qreal>(12, box.height() / 2);
    painter.setPen(QPen(borderColor(), 2));
    painter.setBrush(badgeRed);
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}

MobileStatusDot::MobileStatusDot(PlimorContext &context, QString status, std::optional<QColor> ringColor, qreal size,
                                 QWidget *parent)
    : QWidget(parent),
      _context(context),
      _ringColor(ringColor),
      _size(size)
{
    setFixedSize(QSizeF(size, size).toSize());
    // The symbol is inset by 2 on each side: at size 14 it is 10 wide and the disc behind it shows
    // as a ring of 2. Sizes below 4 give it 0. The parameter hides the method of the same name,
    // hence the explicit this.
    auto *symbol =
        new PresenceSymbol(context, std::move(status), std::max<qreal>(0, size - 4), this->ringColor(), this);
    symbol->setGeometry(2, 2, std::max(0, width() - 4), std::max(0, height() - 4));
    refreshOnAppearance(this, context);
}

QColor MobileStatusDot::ringColor() const
{
    return _ringColor.value_or(_context.surfaces().raised);
}

void MobileStatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ringColor());
    // Fills the whole disc; the symbol is a child, paints afterwards and leaves only the rim
    // visible.
    painter.drawEllipse(QRectF(0, 0, _size, _size));
}

MobileColorTag::MobileColorTag(PlimorContext &context, QString text, QColor color, std::optional<PGlyph> icon,
                               bool onArt, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _color(color),
      _icon(std::move(icon)),
      _onArt(onArt)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_text);
    refreshOnAppearance(this, context);
}

QColor MobileColorTag::background() const
{
    return _onArt ? QColor(Qt::black) : tagBackground(_context, _color);
}

// Must take the same branch as background(), since the ink is chosen for contrast with that
// colour.
QColor MobileColorTag::ink() const
{
    return _onArt ? readableLabelInk(_color, Qt::black) : tagInk(_context, _color);
}

QFont MobileColorTag::font() const
{
    PTextStyle style = _context.theme().text.labelSmall;
    style.size = 10;
    style.weight = 700;
    style.letterSpacing = 0;
    return _context.font(style);
}

QSize MobileColorTag::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal mark = _icon ? tagMarkSize : tagDotSize;
    // The chip is 18 high at the nominal size and grows with larger text.
    const qreal height = std::max(tagHeight, metrics.height() + 4);
    // Adds up the same steps that paintEvent walks. With an icon the fixed part is 12 + 11 + 4 =
    // 27, with a dot 21; a text 30.2 wide beside an icon gives 57.2, rounded up to 58 so that the
    // text is not cut.
    return {qCeil(2 * tagPadX + mark + tagGap + metrics.horizontalAdvance(_text)), qCeil(height)};
}

void MobileColorTag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    const qreal radius = std::min<qreal>(9, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const QColor colour = ink();
    const qreal middle = height() / 2.0;
    // x runs from left to right: an icon covers 6 to 17 and the text starts at 21, while a dot
    // covers 6 to 11 and the text starts at 15.
    qreal x = tagPadX;
    if (_icon) {
        paintGlyph(painter, QRectF(x, middle - tagMarkSize / 2, tagMarkSize, tagMarkSize), *_icon, tagMarkSize, colour);
        x += tagMarkSize;
    } else {
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(x + tagDotSize / 2, middle), tagDotSize / 2, tagDotSize / 2);
        x += tagDotSize;
    }
    x += tagGap;
    painter.setFont(font());
    painter.setPen(colour);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

MobileRadio::MobileRadio(PlimorContext &context, bool selected, QString label, QWidget *parent)
    : QRadioButton(parent),
      _context(context)
{
    // The row around the mark takes the tap and the focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // One of a mutually exclusive set: assistive technology reads an
    // exclusive checkable button as a radio button.
    setAutoExclusive(true);
    setChecked(selected);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshOnAppearance(this, context);
}

// Leaves room around the mark, which is only 24 across and painted in the centre.
QSize MobileRadio::sizeHint() const
{
    return {48, 48};
}

void MobileRadio::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectedFill);
        painter.drawEllipse(centre, 12, 12);
        painter.setBrush(selectedCentre);
        painter.drawEllipse(centre, 5, 5);
        return;
    }
    painter.setPen(QPen(_context.colors().onSurfaceVariant, 2));
    painter.setBrush(Qt::NoBrush);
    // Radius 11 plus half of the 2 wide pen reaches 12, so the mark keeps its outer size when the
    // selection changes.
    painter.drawEllipse(centre, 11, 11);
}

} // namespace plimor

#include "moc_mobile_marks.cpp"
