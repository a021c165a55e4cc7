#include "ui/kit/controls/panel.h"

#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

namespace {

// The card as drawn: filled, and on the desktop outlined with a 1-pixel
// line through the middle of its edge pixels.
void drawCard(QPainter &painter, QRectF box, QColor fill, std::optional<QColor> side, qreal radius)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    if (side) {
        painter.setPen(QPen(*side, 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(box, radius, radius);
    }
}

// How far a corner reaches in from each side, with a straight pixel after it.
int cornerReach(qreal radius)
{
    return int(std::ceil(radius)) + 1;
}

// A small card of the same look whose corners and straight middle pixels a
// card of any size is put together from: a list of cards then strokes no
// rounded outline per card and frame. Kept per look in the pixmap cache.
QPixmap cardTile(QColor fill, std::optional<QColor> side, qreal radius, int ratio)
{
    const int edge = 2 * cornerReach(radius) + 1;
    const QString key = QStringLiteral("plimor-card:%1:%2:%3:%4:%5")
                            .arg(fill.rgba())
                            .arg(side ? side->rgba() : 0)
                            .arg(side.has_value())
                            .arg(radius)
                            .arg(ratio);
    QPixmap tile;
    if (QPixmapCache::find(key, &tile))
        return tile;
    tile = QPixmap(edge * ratio, edge * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        drawCard(painter, QRectF(0, 0, edge, edge), fill, side, radius);
    }
    QPixmapCache::insert(key, tile);
    return tile;
}

} // namespace

Panel::Panel(PlimorContext &context, QWidget *child, int padding, std::optional<qreal> radius, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _radius(radius)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

qreal Panel::radius() const
{
    if (_radius)
        return *_radius;
    return _context.mobile() ? 16 : _context.theme().card.radius;
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const CardStyle &card = _context.theme().card;
    const QColor fill = _context.mobile() ? _context.surfaces().card : card.color;
    const std::optional<QColor> side = _context.mobile() ? std::nullopt : std::optional(card.side);
    const qreal r = radius();
    const int reach = cornerReach(r);
    const qreal ratio = devicePixelRatioF();
    const int w = width();
    const int h = height();
    // Whole device pixels only: at a fractional ratio the pieces would meet
    // between pixels, so such a card is drawn whole.
    if (ratio != std::floor(ratio) || w < 2 * reach + 1 || h < 2 * reach + 1) {
        drawCard(painter, QRectF(rect()), fill, side, r);
        return;
    }
    const int scale = int(ratio);
    const QPixmap tile = cardTile(fill, side, r, scale);
    const auto from = [scale](int x, int y, int across, int down) {
        return QRectF(x * scale, y * scale, across * scale, down * scale);
    };
    const int inner = reach + 1;
    const int midW = w - 2 * reach;
    const int midH = h - 2 * reach;
    // Corners as they are, sides stretched from the tile's straight middle
    // pixel, and the middle a plain fill.
    painter.drawPixmap(QRectF(0, 0, reach, reach), tile, from(0, 0, reach, reach));
    painter.drawPixmap(QRectF(w - reach, 0, reach, reach), tile, from(inner, 0, reach, reach));
    painter.drawPixmap(QRectF(0, h - reach, reach, reach), tile, from(0, inner, reach, reach));
    painter.drawPixmap(QRectF(w - reach, h - reach, reach, reach), tile, from(inner, inner, reach, reach));
    painter.drawPixmap(QRectF(reach, 0, midW, reach), tile, from(reach, 0, 1, reach));
    painter.drawPixmap(QRectF(reach, h - reach, midW, reach), tile, from(reach, inner, 1, reach));
    painter.drawPixmap(QRectF(0, reach, reach, midH), tile, from(0, reach, reach, 1));
    painter.drawPixmap(QRectF(w - reach, reach, reach, midH), tile, from(inner, reach, reach, 1));
    painter.fillRect(QRect(reach, reach, midW, midH), fill);
}

} // namespace plimor

#include "moc_panel.cpp"
