/*
 * Draws one rail entry and lays out the widgets on it by hand. The look and the hover flag are the
 * inputs: syncChildren makes or removes the badges, movePill sends `_pill` and `_raise` towards
 * their new targets, and placeChildren sets positions and the picture's rounded mask. Painting
 * uses the two animated values as they stand, so each animation step repaints. From bottom to top
 * the layers are the entry's own painting, the picture, the marks and the badges, an order that
 * setIcon and placeChildren restore.
 */
#include "ui/shell/rail/rail_item.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int railItemIconSize = 48;
constexpr QRgb railItemMentionFill = 0xFFB32635;
constexpr QRgb railItemUnreadFill = 0xFFEFFF91;
constexpr QRgb railItemUnreadText = 0xFF10152B;
constexpr int railItemBadgeHeight = 18;
constexpr int railItemLiveWidth = 30;
constexpr int railItemLiveHeight = 12;
constexpr std::chrono::milliseconds railItemPillMotion{160};
constexpr char32_t railItemPinGlyph = 59709;

// The marks drawn over the picture: the official seal, the pin and the
// activity glyph. A child always covers its parent's painting, so they are
// a layer of their own above the picture.
class RailItemMarks : public QWidget {
public:
    explicit RailItemMarks(RailItem *item) : QWidget(item), _item(item)
    {
        // The layer covers the whole entry, so without this it would take the presses and hover
        // meant for the RailItem.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const RailItemLook &look = _item->look();
        if (!look.official && !look.pinned && !look.activityIcon)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        PlimorContext &context = _item->context();
        const ColorScheme &colors = context.colors();
        const QRectF tile = QRectF(_item->tileRect());
        // The tile's left edge is also the margin on either side: (68 - 48) / 2 = 10.
        const qreal side = tile.left();
        if (look.official) {
            painter.save();
            painter.translate(side - 3, tile.bottom() + 2 - OfficialAvatarBadge::sealSize);
            detail::SealPainter::paint(painter, QSizeF(OfficialAvatarBadge::sealSize, OfficialAvatarBadge::sealSize));
            painter.restore();
        }
        if (look.pinned) {
            const QRectF circle(side - 4, tile.top() - 3, 16, 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(context.surfaces().lowest);
            painter.drawEllipse(circle);
            const QColor variant = colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
            paintGlyph(painter, circle, PGlyph::fill(railItemPinGlyph), 10, variant);
        }
        if (look.activityIcon) {
            // Mirrors the pin on the right: 68 - (10 - 4) - 18 = 44, so the circle ends at 62, 4
            // past the tile's right edge at 58.
            const QRectF circle(railWidth - (side - 4) - 18, tile.top() - 3, 18, 18);
            painter.setPen(Qt::NoPen);
            const QColor back =
                colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface;
            painter.setBrush(back);
            painter.drawEllipse(circle);
            paintGlyph(painter, circle, *look.activityIcon, 11, colors.onSurface);
        }
    }

private:
    RailItem *_item;
};

} // namespace

int railIconSize(const PlimorContext &)
{
    return railItemIconSize;
}

QString railBadgeText(qint64 count)
{
    return count > 99 ? u"99+"_s : QString::number(count);
}

RailCountBadge::RailCountBadge(PlimorContext &context, qint64 count, bool mention, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _count(count),
      _mention(mention)
{
    // A count on its icon's corner, over it by design.
    markOverlay(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The entry's label says the count already.
    setAccessibleName(QString());
}

void RailCountBadge::setCount(qint64 count, bool mention)
{
    if (count == _count && mention == _mention)
        return;
    // Compared before `_count` changes, because text() reads it. Going from 9 to 10 asks for a new
    // layout; going from 100 to 250 does not, as both read "99+".
    const bool longer = text().size() != railBadgeText(count).size();
    _count = count;
    _mention = mention;
    if (longer)
        updateGeometry();
    update();
}

QColor RailCountBadge::fill() const
{
    return QColor::fromRgba(_mention ? railItemMentionFill : railItemUnreadFill);
}

QSize RailCountBadge::sizeHint() const
{
    const QFontMetrics metrics(_context.font(_context.theme().text.labelSmall.withWeight(700)));
    // The width never falls below the height, so a single narrow digit sits in a circle. A text 14
    // wide gives 24. The font has to be the one paintEvent uses, or the text would not fit its
    // pill.
    return {std::max(railItemBadgeHeight, metrics.horizontalAdvance(text()) + 10), railItemBadgeHeight};
}

void RailCountBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(_context.font(_context.theme().text.labelSmall.withWeight(700)));
    painter.setPen(_mention ? QColor(Qt::white) : QColor::fromRgba(railItemUnreadText));
    painter.drawText(box, Qt::AlignCenter, text());
}

RailItem::RailItem(PlimorContext &context, RailItemLook look, QWidget *icon, Action onTap, QWidget *parent)
    : PControl(context, std::move(onTap), parent),
      _look(std::move(look))
{
    setMouseTracking(true);
    setFixedSize(sizeHint());
    _tip = new PTip(context, this, _look.label, PTipSide::right, true);
    // The marks layer and the tip have to exist before setIcon and syncChildren run below, as
    // those use them without a test.
    _marks = new RailItemMarks(this);
    _pillMotion = new QVariantAnimation(this);
    connect(_pillMotion, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _pill = value.toReal();
        update();
    });
    // Both values start at their targets, so a new entry for the open server appears raised
    // without an animation.
    _pill = pillTarget();
    _raiseMotion = new QVariantAnimation(this);
    connect(_raiseMotion, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _raise = value.toReal();
        // The corner radius follows `_raise`, so the picture's mask is cut again at every step;
        // the pill's animation needs only a repaint.
        placeChildren();
        update();
    });
    _raise = _look.selected ? 1 : 0;
    // Both stop while the window is hidden, as every animation of the kit.
    context.followTickers(_pillMotion);
    context.followTickers(_raiseMotion);
    setIcon(icon);
    syncChildren();
}

// Selected outranks hovered, which outranks unread. With the 48 tile the heights are 31.68, 20 and
// 8, so hovering the selected entry leaves its pill alone.
qreal RailItem::pillTarget() const
{
    if (_look.selected)
        return 0.66 * railIconSize(context());
    if (_hovered)
        return 20;
    return _look.unread ? 8 : 0;
}

// Call this after `_look` or `_hovered` has changed, since both targets are read from them.
void RailItem::movePill()
{
    // The pill and the tile move together.
    const qreal target = pillTarget();
    const qreal raiseTarget = (_look.selected || _hovered) ? 1 : 0;
    _pillMotion->stop();
    _raiseMotion->stop();
    const int duration = int(PMotion::of(context(), railItemPillMotion).count());
    // With no motion wanted, or while the entry isn't visible, the values jump to their ends. The
    // children are placed here because no animation step will do it.
    if (duration <= 0 || context().animationsDisabled() || !isVisible()) {
        _pill = target;
        _raise = raiseTarget;
        placeChildren();
        update();
        return;
    }
    // Each animation starts from the value reached so far: a pointer that leaves while the pill is
    // at 14 sends it from 14 to its resting height, without a jump.
    for (auto [motion, from, to] :
         {std::tuple(_pillMotion, _pill, target), std::tuple(_raiseMotion, _raise, raiseTarget)}) {
        motion->setDuration(duration);
        motion->setEasingCurve(QEasingCurve::OutCubic);
        motion->setStartValue(from);
        motion->setEndValue(to);
        motion->start();
    }
}

QSize RailItem::sizeHint() const
{
    // With the present sizes this is 68 by 56: the 48 tile and 4 above and below it.
    return {railWidth, railIconSize(context()) + 2 * railItemOverhang};
}

QRect RailItem::tileRect() const
{
    const int size = railIconSize(context());
    return {(railWidth - size) / 2, railItemOverhang, size, size};
}

void RailItem::setLook(RailItemLook look)
{
    // Entries are refreshed often with nothing changed; an equal look returns here, so a running
    // animation isn't stopped and started again.
    if (look == _look)
        return;
    // Stored first, because syncChildren and movePill both work from `_look`.
    _look = std::move(look);
    syncChildren();
    movePill();
    _marks->update();
    update();
}

void RailItem::setIcon(QWidget *icon)
{
    // Without this test, handing back the present picture would delete it and then use it.
    if (icon == _icon)
        return;
    delete _icon;
    _icon = icon;
    if (_icon) {
        // The entry becomes the owner. Changing a widget's parent hides it, hence the show()
        // below. A null icon is allowed and leaves the bare tile.
        _icon->setParent(this);
        _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        _icon->show();
        _icon->lower();
    }
    placeChildren();
    _marks->raise();
    if (_badge)
        _badge->raise();
    if (_liveBadge)
        _liveBadge->raise();
}

void RailItem::syncChildren()
{
    setAccessibleName(_look.label);
    _tip->setMessage(_look.label);
    // Mentions take the badge over from plain unread: 2 mentions and 40 unread show "2" in the
    // mention colour.
    const qint64 count = _look.mentions >= 1 ? _look.mentions : _look.unreadCount;
    if (count > 0) {
        if (!_badge) {
            _badge = new RailCountBadge(context(), count, _look.mentions > 0, this);
            _badge->show();
        }
        _badge->setCount(count, _look.mentions > 0);
    } else if (_badge) {
        delete _badge;
        // Cleared at once, as placeChildren and setIcon take a pointer that isn't null for a
        // living badge.
        _badge = nullptr;
    }
    if (_look.live && !_liveBadge) {
        _liveBadge = new ShellSlot(context(), u"LiveBadge"_s, ShellSlot::Surface::none);
        _liveBadge->setParent(this);
        _liveBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        _liveBadge->show();
    } else if (!_look.live && _liveBadge) {
        delete _liveBadge;
        _liveBadge = nullptr;
    }
    // Needed even when no badge came or went, since a new count can change the badge's width and
    // it is held by its right edge.
    placeChildren();
}

void RailItem::placeChildren()
{
    const QRect tile = tileRect();
    if (_icon) {
        _icon->setGeometry(tile);
        // Cut to the tile's corners, which tighten on hover.
        const qreal radius = tileRadius();
        // The path is in the picture's own coordinates, so it starts at 0, 0 rather than at the
        // tile's corner. The radius is the one paintEvent gives the tile, which keeps picture and
        // tile in line.
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, tile.width(), tile.height()), radius, radius);
        _icon->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    _marks->setGeometry(rect());
    const int side = (railWidth - railIconSize(context())) / 2;
    if (_badge) {
        const QSize size = _badge->sizeHint();
        // QRect::bottom() is the last row inside, 51 here, so 1 is added to reach the edge at 52.
        // The badge then ends 3 below the tile, at 55, and 5 past its right side, at 63; one 18
        // wide starts at x 45, y 37. The QRectF used for the marks needs no such 1.
        _badge->setGeometry(railWidth - (side - 5) - size.width(), tile.bottom() + 1 + 3 - size.height(), size.width(),
                            size.height());
        _badge->raise();
    }
    if (_liveBadge) {
        _liveBadge->setGeometry((railWidth - railItemLiveWidth) / 2, tile.bottom() + 1 + 5 - railItemLiveHeight,
                                railItemLiveWidth, railItemLiveHeight);
        _liveBadge->raise();
    }
}

void RailItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = context().colors();
    const PlimorSurfaces &surfaces = context().surfaces();
    const QRectF tile = QRectF(tileRect());

    // Leaves out the sliver that would show at the very start or end of the motion.
    if (_pill > 0.5) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.onSurface);
        // Grows evenly from the tile's middle at y 28: a height of 20 covers 18 to 38.
        painter.drawRoundedRect(QRectF(0, tile.center().y() - _pill / 2, 4, _pill), 3, 3);
    }

    const qreal radius = tileRadius();
    painter.setPen(Qt::NoPen);
    // The colour follows the same value as the corners: 0 is the resting surface, 1 the accent
    // container, and between them a blend.
    painter.setBrush(lerpColor(surfaces.low, surfaces.accentContainer, _raise));
    painter.drawRoundedRect(tile, radius, radius);
    if (isDown()) {
        painter.setBrush(withOpacity(colors.onSurface, 0.08));
        painter.drawRoundedRect(tile, radius, radius);
    }
    paintFocusRing(painter, this, tile, radius, context());
}

void RailItem::resizeEvent(QResizeEvent *event)
{
    PControl::resizeEvent(event);
    // No layout manages the children, so they have to be placed again here.
    placeChildren();
}

void RailItem::enterEvent(QEnterEvent *event)
{
    // Set before movePill, which reads it for the new targets; leaveEvent keeps the same order. On
    // a selected entry neither target changes.
    _hovered = true;
    placeChildren();
    movePill();
    update();
    PControl::enterEvent(event);
}

void RailItem::leaveEvent(QEvent *event)
{
    _hovered = false;
    placeChildren();
    movePill();
    update();
    PControl::leaveEvent(event);
}

void RailItem::appearanceChanged()
{
    // The size is taken again first, as the children are placed by the same measures.
    setFixedSize(sizeHint());
    placeChildren();
    PControl::appearanceChanged();
}

} // namespace plimor

#include "moc_rail_item.cpp"
