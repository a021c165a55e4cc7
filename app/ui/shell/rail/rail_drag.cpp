/*
 * Lets an entry of the rail be picked up with the mouse and dropped elsewhere in the list.
 * RailDragSource filters its child's mouse events and, once a press has moved far enough, runs the
 * drag from begin through follow to end: it moves the floating picture, nudges RailAutoScroll and
 * tells the RailSlot under the pointer. The slot turns the pointer's height into a zone, shows it,
 * and on release hands drag, spot and zone to railDrop, where railDropMove makes a rail edit of
 * them. Slots are looked for inside the enclosing RailAutoScroll, so without one nothing can be
 * dropped.
 */
#include "ui/shell/rail/rail_drag.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/shell/rail/rail_item.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal railDragOnFrom = 0.28;
constexpr qreal railDragOnTo = 0.72;
constexpr qreal railDragScale = 1.12;
constexpr qreal railDragLiftedOpacity = 0.28;
// Room around the tile for its shadow. The widest ring reaches 9 pixels past the tile and the
// shadow is shifted down by 8, so 17 of the 28 are needed below.
constexpr int railDragShadowRoom = 28;
constexpr QRgb railDragShadow = 0x33070D22;

const RailFolder *railDragFolder(const Rail &rail, const QString &folderId)
{
    for (const RailNodePtr &node : rail)
        if (const RailFolder *folder = node->asFolder(); folder && folder->id() == folderId)
            return folder;
    return nullptr;
}

// The picture that follows the pointer: a still copy of the entry's picture
// on a raised tile, so the overlay holds no live view.
class RailFeedbackTile : public QWidget {
public:
    RailFeedbackTile(PlimorContext &context, QPixmap picture) : _context(context), _picture(std::move(picture))
    {
        // The tile stays under the pointer for the whole drag, so it must let mouse events
        // through.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Rounded up so the enlarged icon fits whole: an icon of 48 becomes 53.76, and the widget
        // 54 + 56 = 110 pixels.
        const int size = int(std::ceil(railIconSize(context) * railDragScale)) + 2 * railDragShadowRoom;
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal side = railIconSize(_context) * railDragScale;
        const QRectF tile((width() - side) / 2, (height() - side) / 2, side, side);
        const qreal radius = 16 * railDragScale;
        // One soft shadow, offset downwards: a few widening rings.
        const QColor shadow = QColor::fromRgba(railDragShadow);
        painter.setPen(Qt::NoPen);
        // The rings shrink from 18 pixels larger than the tile to 3 larger, with a sixth of the
        // shadow's opacity in each. They overlap, so the shadow is densest next to the tile and
        // fades outwards.
        for (int ring = 6; ring >= 1; --ring) {
            const qreal grow = 18.0 * ring / 6;
            QColor layer = shadow;
            layer.setAlphaF(shadow.alphaF() / 6);
            painter.setBrush(layer);
            painter.drawRoundedRect(tile.translated(0, 8).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                    radius + grow / 2, radius + grow / 2);
        }
        // The clip is set after the shadow, which has to spill past the tile, and rounds the
        // corners of background and picture alike.
        QPainterPath clip;
        clip.addRoundedRect(tile, radius, radius);
        painter.setClipPath(clip);
        painter.fillRect(tile, _context.surfaces().low);
        painter.drawPixmap(tile, _picture, QRectF(_picture.rect()));
    }

private:
    PlimorContext &_context;
    QPixmap _picture;
};

// The insertion line, or the ring around an entry that a drop would group.
class RailDropMark : public QWidget {
public:
    RailDropMark(PlimorContext &context, bool ring, QWidget *parent) : QWidget(parent), _context(context), _ring(ring)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (_ring) {
            painter.setPen(QPen(_context.colors().primary, 2));
            painter.setBrush(Qt::NoBrush);
            // The 2 pixel pen is centred on its path, so the path lies 1 pixel inside and the
            // widget's edge cuts nothing off.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 18, 18);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().primary);
        painter.drawRoundedRect(box, 2, 2);
    }

private:
    PlimorContext &_context;
    bool _ring;
};

} // namespace

// A guild may go to any spot, a folder only to one outside a folder, so a drop cannot put one
// folder inside another.
bool railAccepts(const RailSpot &spot, const RailDrag &drag)
{
    return drag.guildId || !spot.inFolder;
}

// Works on the fraction of the height. In a slot 60 high that allows grouping, a guild at y 10
// (0.17) is before, at 30 (0.5) on, and at 50 (0.83) after. Without grouping, or for a folder, the
// slot splits in halves and 30 is already after.
RailZone railZoneAt(const RailDrag &drag, bool allowOn, qreal y, qreal height)
{
    // The divisor is at least 1, so a slot with no height yet does not divide by zero.
    const qreal r = y / std::max<qreal>(1, height);
    if (allowOn && drag.guildId) {
        if (r < railDragOnFrom)
            return RailZone::before;
        return r <= railDragOnTo ? RailZone::on : RailZone::after;
    }
    return r < 0.5 ? RailZone::before : RailZone::after;
}

std::optional<RailMove> railDropMove(const Rail &rail, const RailDrag &drag, const RailSpot &spot, RailZone zone)
{
    const qsizetype i = spot.index;
    if (drag.guildId) {
        const QString &g = *drag.guildId;
        if (spot.guildId == g)
            return std::nullopt;
        RailDrop drop;
        if (spot.inFolder) {
            // The folder is looked up in the rail given here. If it or the neighbouring guild is
            // no longer there, the drop has no place to refer to and makes no move.
            const RailFolder *folder = spot.folderId ? railDragFolder(rail, *spot.folderId) : nullptr;
            if (!folder || !spot.guildId)
                return std::nullopt;
            // The place is counted among the folder's other guilds. In A, B, C with A dropped
            // after B, the others are B, C; B stands at 0, so the place is 1 and the order becomes
            // B, A, C.
            QList<QString> others = folder->guilds();
            others.removeAll(g);
            const qsizetype k = others.indexOf(*spot.guildId);
            if (k < 0)
                return std::nullopt;
            drop = DropInFolder{folder->id(), zone == RailZone::before ? k : k + 1};
        } else if (spot.guildId) {
            if (zone == RailZone::before)
                drop = DropAt{i};
            else if (zone == RailZone::on)
                drop = DropOnGuild{*spot.guildId};
            else
                drop = DropAt{i + 1};
        } else if (spot.folderId) {
            // A drop on the header joins the folder without naming a place. Below the header of an
            // open folder come its own guilds, so "after" means the folder's first place there,
            // and the next top-level place when it is closed.
            if (zone == RailZone::before)
                drop = DropAt{i};
            else if (zone == RailZone::on)
                drop = DropInFolder{*spot.folderId, std::nullopt};
            else if (spot.open)
                drop = DropInFolder{*spot.folderId, 0};
            else
                drop = DropAt{i + 1};
        } else {
            // A spot with neither id takes the guild at its own index, whatever the zone.
            drop = DropAt{i};
        }
        return RailMove{RailMove::GuildMove{g, drop}};
    }
    if (!drag.folderId || spot.inFolder)
        return std::nullopt;
    if (spot.folderId == drag.folderId && !spot.guildId)
        return std::nullopt;
    // railZoneAt gives a folder no "on" zone, so the choice is above or below: over the entry at 3
    // the index is 3 or 4.
    return RailMove{RailMove::FolderMove{*drag.folderId, zone == RailZone::after ? i + 1 : i}};
}

// The drag and the spot come by value, so they live in the coroutine's frame across the awaits,
// even when the slot they came from is gone.
QCoro::Task<> railDrop(PlimorState &state, RailDrag drag, RailSpot spot, RailZone zone)
{
    ServerRail &rail = state.rail();
    const Rail shown = rail.guildRail();
    const std::optional<RailMove> move = railDropMove(shown, drag, spot, zone);
    if (!move)
        co_return;
    if (const auto *guildMove = std::get_if<RailMove::GuildMove>(&move->move)) {
        // A move the rules turn down (a new folder past the limit, a folder
        // gone meanwhile) has nothing to save.
        if (moveGuild(shown, guildMove->guildId, guildMove->drop).isSameAs(shown))
            co_return;
        co_await rail.dragGuildInRail(guildMove->guildId, guildMove->drop);
    } else {
        const auto &folderMove = std::get<RailMove::FolderMove>(move->move);
        if (moveFolder(shown, folderMove.folderId, folderMove.index).isSameAs(shown))
            co_return;
        co_await rail.dragFolderInRail(folderMove.folderId, folderMove.index);
    }
}

RailAutoScroll::RailAutoScroll(PlimorContext &context, QWidget *content, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _area(new QScrollArea(this))
{
    setObjectName(u"RailAutoScroll"_s);
    _area->setFrameShape(QFrame::NoFrame);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden, yet themed like every other list's, should a policy change.
    themeScrollBars(_area, context);
    _area->setWidgetResizable(true);
    _area->viewport()->setAutoFillBackground(false);
    _area->setWidget(content);
    // Must follow setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_area);
}

RailAutoScroll::~RailAutoScroll()
{
    // The pending step holds a bare `this`, so it must not outlive the list.
    stop();
}

RailAutoScroll *RailAutoScroll::maybeOf(const QWidget *widget)
{
    for (QWidget *at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget())
        if (auto *scroll = qobject_cast<RailAutoScroll *>(at))
            return scroll;
    return nullptr;
}

qreal RailAutoScroll::offset() const
{
    // The bar holds whole pixels, so the fraction is kept in _offset: 10.4 against a bar at 10
    // gives 10.4. If the list was scrolled some other way, say to 40, the bar's value wins and the
    // next step goes on from there.
    const int value = _area->verticalScrollBar()->value();
    return std::abs(_offset - value) < 1 ? _offset : value;
}

// The closer to the edge, the faster, and faster still beyond it. In a box 400 high, y 16 gives
// (16 - 56) / 5 = -8 pixels a tick, y 384 gives 8, and y -44 gives -20.
qreal RailAutoScroll::speedAt(qreal y, qreal height)
{
    if (y < edge)
        return (y - edge) / 5;
    if (y > height - edge)
        return (y - (height - edge)) / 5;
    return 0;
}

void RailAutoScroll::nudge(QPoint globalPosition)
{
    QWidget *box = _area->viewport();
    if (!box->isVisible() || box->height() <= 0)
        return;
    _speed = speedAt(box->mapFromGlobal(globalPosition).y(), box->height());
    if (_speed == 0) {
        stop();
        return;
    }
    // One chain of steps at a time: a further pointer move just changes _speed. Scheduling on each
    // move would add steps and run the list too fast.
    if (!_timer.isActive())
        _timer = clock().schedule(tick, [this] { step(); });
}

void RailAutoScroll::stop()
{
    _timer.cancel();
}

void RailAutoScroll::step()
{
    QScrollBar *bar = _area->verticalScrollBar();
    // Clamped to the bar's range, so _offset does not run on past an end and the way back starts
    // at once.
    const qreal next = std::clamp(offset() + _speed, 0.0, qreal(bar->maximum()));
    _offset = next;
    bar->setValue(int(std::lround(next)));
    // Sent after the bar has moved, so the drag looks for its slot at the new positions.
    Q_EMIT scrolled();
    // The speed is read on every step, so later nudges change it in place.
    if (_speed != 0)
        _timer = clock().schedule(tick, [this] { step(); });
}

Clock &RailAutoScroll::clock() const
{
    PlimorState *state = _context.app();
    return state && state->services().clock ? *state->services().clock : Clock::instance();
}

RailSlot::RailSlot(PlimorContext &context, RailSpot spot, bool allowOn, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _spot(std::move(spot)),
      _allowOn(allowOn),
      _child(child)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(child);
    // Both marks stay out of the layout: placeMarks sets their geometry by hand, so showing one
    // does not push the entry aside.
    _line = new RailDropMark(context, false, this);
    _line->setObjectName(u"rail-drop-line"_s);
    _line->hide();
    _ring = new RailDropMark(context, true, this);
    _ring->setObjectName(u"rail-drop-on"_s);
    _ring->hide();
}

RailZone RailSlot::zoneAt(const RailDrag &drag, QPoint globalPosition) const
{
    return railZoneAt(drag, _allowOn, mapFromGlobal(globalPosition).y(), height());
}

void RailSlot::hover(const RailDrag &drag, QPoint globalPosition)
{
    if (!accepts(drag)) {
        setZone(std::nullopt);
        return;
    }
    const RailZone zone = zoneAt(drag, globalPosition);
    if (zone != _zone)
        setZone(zone);
}

void RailSlot::clearZone()
{
    setZone(std::nullopt);
}

void RailSlot::drop(const RailDrag &drag, QPoint globalPosition)
{
    if (!accepts(drag)) {
        clearZone();
        return;
    }
    // The zone on show wins, so the entry lands where the mark was. It is read before clearZone,
    // which empties it.
    const RailZone zone = _zone.value_or(zoneAt(drag, globalPosition));
    clearZone();
    PlimorState *state = _context.app();
    if (!state)
        return;
    const RailSpot spot = _spot;
    const ActionFactory action = [state, drag, spot, zone]() -> QCoro::Task<> {
        co_await railDrop(*state, drag, spot, zone);
    };
    // The slot itself may go with the move (its entry joins a folder), so a
    // refusal is shown by the window.
    runInBackground(perform(window(), &_context, action), u"rail drop"_s);
}

void RailSlot::setZone(std::optional<RailZone> zone)
{
    if (zone == _zone)
        return;
    // Set before the gaps change, because placeMarks reads it to choose the mark.
    _zone = zone;
    const qreal above = _zone == RailZone::before ? gap : 0;
    const qreal below = _zone == RailZone::after ? gap : 0;
    if (_gapTween)
        _gapTween->stop();
    if (_context.animationsDisabled() || !isVisible()) {
        setGaps(above, below);
        return;
    }
    // The gap opens (and closes) over a short time; the rail relays out
    // around it on every frame.
    const qreal fromAbove = _gapAbove;
    // A new run starts from the gaps as far as they have opened. Going from before to after with 6
    // pixels open above, it takes the upper gap from 6 to 0 and the lower from 0 to 12; at t 0.5
    // they are 3 and 6.
    const qreal fromBelow = _gapBelow;
    delete _gapTween;
    _gapTween = new ClockTween(
        gapMotion, QEasingCurve(QEasingCurve::OutCubic),
        [this, fromAbove, fromBelow, above, below](qreal t) {
            setGaps(fromAbove + (above - fromAbove) * t, fromBelow + (below - fromBelow) * t);
        },
        {}, this);
    if (PlimorState *state = _context.app(); state && state->services().clock)
        _gapTween->setClock(*state->services().clock);
    _gapTween->followTickers(_context);
    _gapTween->start();
}

void RailSlot::setGaps(qreal above, qreal below)
{
    // The fraction is kept for the next tween, while the layout takes whole pixels. Activating the
    // layout at once keeps the entry and its marks in step within the same frame.
    _gapAbove = above;
    _gapBelow = below;
    layout()->setContentsMargins(0, int(std::lround(above)), 0, int(std::lround(below)));
    layout()->activate();
    placeMarks();
}

void RailSlot::placeMarks()
{
    _line->setVisible(_zone == RailZone::before || _zone == RailZone::after);
    _ring->setVisible(_zone == RailZone::on);
    const int size = railIconSize(_context);
    // The entry's tile sits below the room kept for its overhanging marks.
    const int tileTop = int(std::lround(_gapAbove)) + railItemOverhang;
    // The line is 3 high. Its top edge lies 8 pixels above the tile for "before", its bottom edge
    // 8 pixels below it for "after".
    if (_zone == RailZone::before)
        _line->setGeometry(14, tileTop - 8, width() - 28, 3);
    else if (_zone == RailZone::after)
        _line->setGeometry(14, tileTop + size + 8 - 3, width() - 28, 3);
    if (_zone == RailZone::on)
        _ring->setGeometry((width() - (size + 6)) / 2, tileTop - 3, size + 6, size + 6);
    _line->raise();
    _ring->raise();
}

// Takes over `picture`: it is painted into a pixmap and deleted here, so the caller must not use
// it afterwards. Null gives a tile without a picture.
QWidget *railFeedback(PlimorContext &context, QWidget *picture)
{
    QPixmap still;
    if (picture) {
        const int size = railIconSize(context);
        if (picture->size() != QSize(size, size) && picture->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed)
            picture->resize(size, size);
        still = picture->grab();
        delete picture;
    }
    auto *tile = new RailFeedbackTile(context, still);
    tile->setObjectName(u"rail-drag-feedback"_s);
    return tile;
}

RailDragSource::RailDragSource(PlimorContext &context, RailDrag drag, Feedback feedback, QWidget *child,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _drag(std::move(drag)),
      _feedback(std::move(feedback)),
      _child(child)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(child);
    child->installEventFilter(this);
}

RailDragSource::~RailDragSource()
{
    // The picture was handed to the overlay rather than made a child of this source, so it has to
    // be removed by hand.
    delete _floating;
    if (_over)
        _over->clearZone();
}

bool RailDragSource::eventFilter(QObject *watched, QEvent *event)
{
    // Escape anywhere puts the entry back where it was; the application
    // filter is there only while a drag runs.
    if (_dragging && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // The button may still be held. Without a press point, further moves do not pick the entry
        // up again.
        _pressAt.reset();
        end({}, false);
        return true;
    }
    if (watched != _child)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The press is noted and passed on, so a plain click still reaches the entry.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            _pressAt = mouse->globalPosition().toPoint();
        break;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->globalPosition().toPoint();
        // The distance is counted across plus down: with a start distance of 10, moving 6 across
        // and 4 down begins the drag.
        if (!_dragging && _pressAt && (mouse->buttons() & Qt::LeftButton) &&
            (at - *_pressAt).manhattanLength() >= QApplication::startDragDistance())
            begin(at);
        if (_dragging) {
            follow(at);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        _pressAt.reset();
        // The release that ends a drag is kept from the entry, which would otherwise take it as a
        // click.
        if (_dragging) {
            end(static_cast<QMouseEvent *>(event)->globalPosition().toPoint(), true);
            return true;
        }
        break;
    }
    case QEvent::Hide:
        if (_dragging)
            end({}, false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void RailDragSource::begin(QPoint globalPosition)
{
    _dragging = true;
    qApp->installEventFilter(this);
    // The entry saw the press but will not see the release, so its pressed state is taken back
    // here.
    if (auto *button = qobject_cast<QAbstractButton *>(_child))
        button->setDown(false);
    // The list scrolling under a still pointer moves other slots under it.
    if (RailAutoScroll *scroll = RailAutoScroll::maybeOf(this))
        connect(scroll, &RailAutoScroll::scrolled, this, [this] {
            if (_dragging)
                hoverAt(_pointer);
        });
    // The widget owns its effect; setting a null one in end deletes it and brings back full
    // opacity.
    auto *faded = new QGraphicsOpacityEffect(_child);
    faded->setOpacity(railDragLiftedOpacity);
    _child->setGraphicsEffect(faded);
    // Without an overlay host there is no picture, yet slots are still marked and the drop still
    // works.
    if (OverlayHost *host = OverlayHost::of(this)) {
        _floating = railFeedback(_context, _feedback ? _feedback() : nullptr);
        host->addLayer(_floating);
        _floating->show();
        _floating->raise();
    }
    follow(globalPosition);
}

void RailDragSource::follow(QPoint globalPosition)
{
    _pointer = globalPosition;
    if (_floating) {
        // Held at its centre, so the picture's centre is the pointer.
        const QPoint local = _floating->parentWidget()->mapFromGlobal(globalPosition);
        _floating->move(local - QPoint(_floating->width() / 2, _floating->height() / 2));
    }
    if (RailAutoScroll *scroll = RailAutoScroll::maybeOf(this))
        scroll->nudge(globalPosition);
    hoverAt(globalPosition);
}

void RailDragSource::hoverAt(QPoint globalPosition)
{
    RailSlot *slot = slotAt(globalPosition);
    // The old slot is cleared before the new one is told, so the drag marks one slot at a time.
    // The same slot is told again, since its zone may have changed.
    if (slot != _over) {
        if (_over)
            _over->clearZone();
        _over = slot;
    }
    if (_over)
        _over->hover(_drag, globalPosition);
}

void RailDragSource::end(QPoint globalPosition, bool dropped)
{
    _dragging = false;
    qApp->removeEventFilter(this);
    if (RailAutoScroll *scroll = RailAutoScroll::maybeOf(this)) {
        scroll->stop();
        // begin connects anew for each drag, so the connection ends with the drag; otherwise they
        // would pile up.
        disconnect(scroll, &RailAutoScroll::scrolled, this, nullptr);
    }
    delete _floating;
    _child->setGraphicsEffect(nullptr);
    QPointer<RailSlot> target = _over;
    // Emptied before the slot acts, so the finished drag no longer refers to a slot.
    _over = nullptr;
    if (!target)
        return;
    if (dropped)
        target->drop(_drag, globalPosition);
    else
        target->clearZone();
}

RailSlot *RailDragSource::slotAt(QPoint globalPosition) const
{
    RailAutoScroll *scroll = RailAutoScroll::maybeOf(this);
    if (!scroll)
        return nullptr;
    QWidget *viewport = scroll->scrollArea()->viewport();
    // Slots scrolled out of view still count as visible and keep their geometry, so the pointer
    // has to be inside the viewport first.
    if (!viewport->rect().contains(viewport->mapFromGlobal(globalPosition)))
        return nullptr;
    // The search covers the whole tree below the list, so slots inside an open folder are found
    // too. Hidden ones, such as those awaiting deletion, are passed over.
    const QList<RailSlot *> candidates = scroll->findChildren<RailSlot *>();
    for (RailSlot *slot : candidates)
        if (slot->isVisible() && slot->rect().contains(slot->mapFromGlobal(globalPosition)))
            return slot;
    return nullptr;
}

} // namespace plimor

#include "moc_rail_drag.cpp"
