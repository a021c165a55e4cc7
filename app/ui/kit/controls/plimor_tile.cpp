/*
 * Draws a list row and works out its size from its texts and two optional slot widgets. Measuring,
 * slot placement and painting share the same helpers for slot size, text width and subtitle
 * height, so the height a layout is told matches what is painted. Hover, press and selection
 * changes all lead to one fade, which writes the current fill colour and asks for a repaint. The
 * slots are child widgets placed on resize, while the texts and the fill are painted by the tile
 * itself.
 */
#include "ui/kit/controls/plimor_tile.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

namespace plimor {

namespace {

constexpr int slotGap = 16;

// The size a slot takes: its hint within the bounds it was given, as a
// layout would size it, so that the text starts where the slot ends (a
// fixed-width box whose content hints narrower still takes its width).
QSize slotSize(const QWidget *slot)
{
    // The maximum is applied last and wins over the minimum. A slot hinting 20 by 20 with its
    // width fixed at 56 comes out 56 by 20.
    return slot->sizeHint().expandedTo(slot->minimumSize()).boundedTo(slot->maximumSize());
}

} // namespace

// The base class reads `options.onTap` before the members are initialised, so the later move of
// `options` does not empty it first.
PlimorTile::PlimorTile(PlimorContext &context, QString title, Options options, QWidget *parent)
    : PControl(context, options.onTap, parent),
      _title(std::move(title)),
      _options(std::move(options)),
      _fillAnimation(new QVariantAnimation(this))
{
    // With a fixed vertical policy that depends on width, a layout gives the row the height from
    // heightForWidth instead of stretching it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A tile without an action is a plain row: shown normally, not focusable.
    if (!_options.onTap) {
        setEnabled(true);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    setText(_title);
    setAccessibleName(_options.subtitle.isEmpty() ? _title : _title + QStringLiteral(", ") + _options.subtitle);
    // Parenting hands the slots to the tile, which destroys them along with itself.
    for (QWidget *slot : {_options.leading, _options.trailing}) {
        if (slot)
            slot->setParent(this);
    }
    context.followTickers(_fillAnimation);
    connect(_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fill = value.value<QColor>();
        update();
    });
    // Set directly, so a tile created selected shows its fill at once instead of fading in.
    _fill = _options.selected ? context.theme().listTile.selectedTileColor : QColor(Qt::transparent);
}

PlimorTile::PlimorTile(PlimorContext &context, QString title, QWidget *parent)
    : PlimorTile(context, std::move(title), Options(), parent)
{}

void PlimorTile::setSelected(bool selected)
{
    if (_options.selected == selected)
        return;
    _options.selected = selected;
    animateFill();
}

bool PlimorTile::event(QEvent *event)
{
    // The base class goes first, so the fill is chosen from the state the event leaves behind.
    const bool result = PControl::event(event);
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        animateFill();
        break;
    default:
        break;
    }
    return result;
}

void PlimorTile::animateFill()
{
    const PlimorTheme &theme = context().theme();
    QColor target = Qt::transparent;
    // Selection wins over hover, so a selected tile keeps its fill under the pointer. Without an
    // action, or while disabled, hovering gives no fill.
    if (_options.selected)
        target = theme.listTile.selectedTileColor;
    else if (_options.onTap && isEnabled() && underMouse())
        target = theme.hoverColor;
    _fillAnimation->stop();
    const int duration = PMotion::msOf(context(), 200);
    if (duration == 0) {
        _fill = target;
        update();
        return;
    }
    _fillAnimation->setDuration(duration);
    // Starting from the colour now shown lets a fade interrupted halfway turn back without a jump.
    _fillAnimation->setStartValue(_fill.isValid() ? _fill : QColor(Qt::transparent));
    _fillAnimation->setEndValue(target);
    _fillAnimation->start();
}

QMargins PlimorTile::padding() const
{
    return _options.contentPadding.value_or(QMargins(16, 0, 16, 0));
}

qreal PlimorTile::textWidth(int width) const
{
    // For example, a 300 wide tile with the default padding and a 24 wide leading slot leaves 300
    // - 32 - 40 = 228. The floor of 1 keeps the width positive when the slots take all the room.
    const QMargins p = padding();
    qreal w = width - p.left() - p.right();
    if (_options.leading)
        w -= slotSize(_options.leading).width() + slotGap;
    if (_options.trailing)
        w -= slotSize(_options.trailing).width() + slotGap;
    return std::max(1.0, w);
}

QRectF PlimorTile::subtitleBox(const QRectF &area) const
{
    const QFontMetricsF metrics(context().font(context().theme().listTile.subtitle));
    // On one line the height comes from the font alone, however long the text is, since painting
    // cuts it to the width.
    if (_options.subtitleOneLine)
        return QRectF(0, 0, area.width(), metrics.height());
    return metrics.boundingRect(area, Qt::TextWordWrap, _options.subtitle);
}

int PlimorTile::heightForWidth(int width) const
{
    const PlimorTheme &theme = context().theme();
    // The height is far beyond any real row, so only the width shapes the wrapping.
    const QRectF area(0, 0, textWidth(width), 100000);
    qreal text =
        QFontMetricsF(context().font(theme.listTile.title)).boundingRect(area, Qt::TextWordWrap, _title).height();
    if (!_options.subtitle.isEmpty())
        text += subtitleBox(area).height();
    qreal slots = 0;
    for (QWidget *slot : {_options.leading, _options.trailing}) {
        if (slot)
            slots = std::max<qreal>(slots, slotSize(slot).height());
    }
    const QMargins p = padding();
    const qreal vertical = theme.listTile.minVerticalPadding * 2 + p.top() + p.bottom();
    // The condition groups as (dense or compact) ? 40 : 48, so a subtitle makes it 56 or 64. The
    // theme's and the tile's own minimum can only raise this.
    qreal minimum = _options.dense || theme.compactDensity ? 40 : 48;
    if (!_options.subtitle.isEmpty())
        minimum += 16;
    minimum = std::max(minimum, theme.listTile.minHeight);
    if (_options.minHeight)
        minimum = std::max<qreal>(minimum, *_options.minHeight);
    // The tallest need wins: with a minimum of 48, text of 38, a slot of 40 and 16 of vertical
    // padding, the row is max(48, 54, 56) = 56. Rounding up keeps a fraction of a pixel from
    // cutting the text.
    return qCeil(std::max({minimum, text + vertical, slots + vertical}));
}

QSize PlimorTile::sizeHint() const
{
    // Only the title sets the preferred width; a long subtitle wraps or is cut instead of widening
    // the row.
    const QFontMetricsF metrics(context().font(context().theme().listTile.title));
    const QMargins p = padding();
    int width = qCeil(metrics.horizontalAdvance(_title)) + p.left() + p.right();
    for (QWidget *slot : {_options.leading, _options.trailing}) {
        if (slot)
            width += slotSize(slot).width() + slotGap;
    }
    return {width, heightForWidth(width)};
}

QSize PlimorTile::minimumSizeHint() const
{
    // A narrower tile may wrap its title, so the height is measured again for the reduced width.
    const int width = std::min(sizeHint().width(), 160);
    return {width, heightForWidth(width)};
}

void PlimorTile::resizeEvent(QResizeEvent *)
{
    const QMargins p = padding();
    if (QWidget *leading = _options.leading) {
        const QSize s = slotSize(leading);
        leading->setGeometry(p.left(), (height() - s.height()) / 2, s.width(), s.height());
    }
    if (QWidget *trailing = _options.trailing) {
        const QSize s = slotSize(trailing);
        trailing->setGeometry(width() - p.right() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
}

qreal PlimorTile::textLeft() const
{
    qreal x = padding().left();
    if (_options.leading)
        x += slotSize(_options.leading).width() + slotGap;
    return x;
}

QRect PlimorTile::textArea() const
{
    const PlimorTheme &theme = context().theme();
    // This repeats the measuring in paintEvent; the two must change together, or the reported area
    // drifts from the drawn text.
    const qreal width = textWidth(this->width());
    const QRectF area(0, 0, width, 100000);
    qreal height =
        QFontMetricsF(context().font(theme.listTile.title)).boundingRect(area, Qt::TextWordWrap, _title).height();
    if (!_options.subtitle.isEmpty())
        height += subtitleBox(area).height();
    return QRectF(textLeft(), this->height() / 2.0 - height / 2, width, height).toAlignedRect();
}

void PlimorTile::paintEvent(QPaintEvent *)
{
    const PlimorTheme &theme = context().theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(rect());
    if (_fill.isValid() && _fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(body, theme.listTile.radius, theme.listTile.radius);
    }
    const qreal x = textLeft();
    const qreal width = textWidth(this->width());
    const QFont titleFont = context().font(theme.listTile.title);
    const QFont subtitleFont = context().font(theme.listTile.subtitle);
    const QRectF area(0, 0, width, 100000);
    const QRectF titleBox = QFontMetricsF(titleFont).boundingRect(area, Qt::TextWordWrap, _title);
    QRectF subtitleBox;
    if (!_options.subtitle.isEmpty())
        subtitleBox = this->subtitleBox(area);
    // Title and subtitle are centred as one block: heights of 20 and 16 in a 64 high tile start at
    // 32 - 18 = 14, with the subtitle at 34. Without a subtitle its box stays null and adds
    // nothing.
    qreal y = body.center().y() - (titleBox.height() + subtitleBox.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(_options.selected ? theme.listTile.selectedColor : theme.listTile.title.color);
    painter.drawText(QRectF(x, y, width, titleBox.height()), Qt::TextWordWrap, _title);
    if (!subtitleBox.isNull()) {
        y += titleBox.height();
        painter.setFont(subtitleFont);
        painter.setPen(theme.listTile.subtitle.color);
        if (_options.subtitleOneLine)
            painter.drawText(QRectF(x, y, width, subtitleBox.height()), Qt::AlignLeft | Qt::AlignTop,
                             QFontMetricsF(subtitleFont).elidedText(_options.subtitle, Qt::ElideRight, width));
        else
            painter.drawText(QRectF(x, y, width, subtitleBox.height()), Qt::TextWordWrap, _options.subtitle);
    }
    // Drawn last so that the fill does not cover it, and inset by 2 because painting is clipped to
    // the widget's edges.
    paintFocusRing(painter, this, body.adjusted(2, 2, -2, -2), theme.listTile.radius, context());
}

} // namespace plimor

#include "moc_plimor_tile.cpp"
