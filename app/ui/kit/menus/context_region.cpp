/*
 * Opens the context menu of the widget area under a right-click or a long press. Two event filters
 * on the application watch mouse events: one looks up the innermost region for a right-click, the
 * other feeds the trackers that time long presses. Both ways end in openAt, which asks the region
 * for its entries and then opens either an anchored desktop panel or a plain list layered over the
 * window. The plain list lives in one shared slot, so a new one replaces the last, and a region
 * that is destroyed, hidden or reparented has to clear the slot if it owns it.
 */
#include "ui/kit/menus/context_region.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

namespace {

constexpr char32_t dividerGlyph = 59701;
// Used both to size the rows and by narrowMenuRect, which works out the menu's height before any
// row exists. The two must agree, or the list scrolls or leaves a gap.
constexpr int rowHeight = 38;
// A press that moves this far is a drag, not a long press.
constexpr int longPressSlop = 8;
// Room around the narrow menu's panel for its shadow.
constexpr int menuShadowRoom = 14;
constexpr qreal menuRadius = 8;

// Holds the regions alive at the moment, in the order they were built. The constructor appends and
// the destructor removes; pointer() searches the list for right-clicks.
QList<QPointer<ContextRegion>> &regions()
{
    static QList<QPointer<ContextRegion>> list;
    return list;
}

class NarrowMenu;
// The one open narrow menu. The layer is a child of the window and may be deleted with it, hence
// the guarded pointers. `rect` is the panel in global coordinates without its shadow room, so a
// press on the shadow counts as outside.
struct OpenNarrowMenu {
    QPointer<NarrowMenu> layer;
    QPointer<ContextRegion> owner;
    QRectF rect;
};
OpenNarrowMenu &openNarrow()
{
    static OpenNarrowMenu menu;
    return menu;
}

// The narrow window's menu: a list of plain rows, drawn in the window, with
// Up and Down moving between rows and Escape closing it.
class NarrowMenu : public QWidget {
public:
    // Builds one button per entry and expects the dividers to be filtered out already, as openAt
    // does. The widget is larger than the visible panel by the shadow room on each side; the outer
    // layout's margins keep the list inside the panel.
    NarrowMenu(PlimorContext &context, QWidget *window, const QList<MenuAction> &entries)
        : QWidget(window),
          _context(context)
    {
        setObjectName(QStringLiteral("plimor-narrow-menu"));
        // The rows and the scrolling list draw on the panel's own surface.
        QPalette palette = this->palette();
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            palette.setColor(role, Qt::transparent);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, context.colors().onSurface);
        setPalette(palette);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(menuShadowRoom, menuShadowRoom, menuShadowRoom, menuShadowRoom);
        // The panel's height is capped by the window, so a long list has to scroll.
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        themeScrollBars(scroll, context);
        auto *list = new QWidget;
        list->setAutoFillBackground(false);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(5, 5, 5, 5);
        column->setSpacing(0);
        for (const MenuAction &entry : entries) {
            auto *row = new QPushButton(list);
            row->setObjectName(QStringLiteral("menu-") + entry.id);
            row->setFlat(true);
            row->setFixedHeight(rowHeight);
            // A disabled entry keeps its place in the list, but focusFirst and the arrow keys pass
            // over it.
            row->setEnabled(entry.enabled);
            row->setAccessibleName(context.t(entry.id));
            auto *content = new QHBoxLayout(row);
            content->setContentsMargins(10, 8, 10, 8);
            content->setSpacing(10);
            auto *icon = new PAdaptiveIcon(context, entry.icon, 16, std::nullopt, {}, row);
            // The icon and the label cover the button, so both let the mouse through; otherwise a
            // click on the text would not land on the button itself.
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(icon);
            auto *label = new QLabel(context.t(entry.id), row);
            // Plain text, so that a label containing markup characters shows as written.
            label->setTextFormat(Qt::PlainText);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(label, 1);
            // The menu closes before the entry's action runs.
            connect(row, &QPushButton::clicked, row, [run = entry.onSelected] {
                // close() hides the layer and leaves its deletion to the event loop, so the row
                // and the captured copy of the action still exist while this handler runs.
                ContextRegion::close();
                if (run)
                    run();
            });
            // The focus sits on the rows, so the keys are caught there, before the button's own
            // arrow key handling sees them.
            row->installEventFilter(this);
            _rows.append(row);
            column->addWidget(row);
        }
        // Takes up spare height, so the rows stay together at the top.
        column->addStretch(1);
        scroll->setWidget(list);
        outer->addWidget(scroll);
    }

    // Moves the focus into the menu when it opens. With no enabled row to take it, the layer
    // itself does.
    void focusFirst()
    {
        for (QPushButton *row : _rows) {
            if (row->isEnabled()) {
                row->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        setFocus(Qt::OtherFocusReason);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Undoes the enlargement that openAt applies to the layer, which gives back the panel's
        // own rectangle.
        const QRectF panel = QRectF(rect()).adjusted(menuShadowRoom, menuShadowRoom, -menuShadowRoom, -menuShadowRoom);
        paintElevation(painter, panel, menuRadius);
        QPainterPath path;
        path.addRoundedRect(panel, menuRadius, menuRadius);
        painter.fillPath(path, _context.surfaces().highest);
    }
    // Returning true keeps a handled key from reaching the button as well; other keys go through
    // untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Escape) {
                ContextRegion::close();
                return true;
            }
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                move(qobject_cast<QPushButton *>(watched), key == Qt::Key_Down ? 1 : -1);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Hides QWidget::move within this class, so the layer is positioned with setGeometry instead.
    void move(QPushButton *from, int step)
    {
        const qsizetype count = _rows.size();
        qsizetype index = _rows.indexOf(from);
        for (qsizetype tried = 0; tried < count; ++tried) {
            // Adding `count` before the second remainder keeps the index from going negative: with
            // three rows, Up from row 0 gives ((0 - 1) % 3 + 3) % 3 = 2. The loop tries at most
            // `count` rows, so it ends even when all are disabled, and an empty list never reaches
            // the division.
            index = ((index + step) % count + count) % count;
            if (_rows[index]->isEnabled()) {
                _rows[index]->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }

    PlimorContext &_context;
    QList<QPushButton *> _rows;
};

// Passes every press in the application to the regions once: a press is
// seen by the filter again as it travels to parent widgets.
class RegionPointerFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application filter also sees the press on its way to the native window object;
        // deliveries to widgets are the ones that count here.
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // The copies of one press that reach parent widgets carry the same time stamp,
            // position and buttons, so an equal triple is taken for the same press.
            const auto key = std::make_tuple(mouse->timestamp(), mouse->globalPosition(), mouse->buttons().toInt());
            if (key != _last) {
                _last = key;
                ContextRegion::pointer(mouse->globalPosition(), mouse->buttons());
            }
        }
        // The base class does not consume the event, so the widget under the pointer still gets
        // its press.
        return QObject::eventFilter(watched, event);
    }

private:
    std::tuple<quint64, QPointF, int> _last{0, QPointF(-1, -1), 0};
};

void installPointerFilter()
{
    // The filter is a child of the application and goes with it. The guarded pointer then turns
    // null, and the next region built under a new application installs another.
    static QPointer<RegionPointerFilter> filter;
    if (!filter && qApp) {
        filter = new RegionPointerFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

struct PressWatcher {
    std::function<void(const QMouseEvent &)> feed;
    bool region = false;
};

// Offers each press, move and release to the watchers among the target's ancestors. Since the
// filter runs again for each parent an ignored event travels to, a feed may get the same event
// more than once and has to tolerate that.
class PressDispatch : public QObject {
public:
    using QObject::QObject;

    // Keyed by address, and the key is not dereferenced. An entry must go when its owner is
    // destroyed, or a later widget at the same address would inherit the feed.
    QHash<const QObject *, PressWatcher> watchers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // The type is checked before the cast below, and mouse traffic costs next to nothing while
        // nobody is watching.
        if ((type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) ||
            !watched->isWidgetType() || watchers.isEmpty())
            return QObject::eventFilter(watched, event);
        const auto &mouse = *static_cast<QMouseEvent *>(event);
        // Set once a region watcher has had the event. With region A inside region B, a press in A
        // feeds A and skips B, while a watcher not marked as a region is still fed wherever it
        // stands in the chain.
        bool regionSeen = false;
        // Nearest first; a feed may delete widgets, so the chain is read
        // before anyone is fed.
        QList<QPointer<QObject>> chain;
        for (QWidget *at = static_cast<QWidget *>(watched); at; at = at->parentWidget())
            if (watchers.contains(at))
                chain.append(at);
        for (const QPointer<QObject> &owner : chain) {
            if (!owner)
                continue;
            // Looked up again for each owner, because an earlier feed may have added or removed
            // watchers since the chain was read.
            const auto found = watchers.constFind(owner.data());
            if (found == watchers.constEnd())
                continue;
            if (found->region && regionSeen)
                continue;
            regionSeen = regionSeen || found->region;
            // Called through a copy: a feed that changes the hash would otherwise invalidate the
            // very function being run.
            const std::function<void(const QMouseEvent &)> feed = found->feed;
            feed(mouse);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Creates the shared dispatcher on first use; null while there is no application.
PressDispatch *pressDispatch()
{
    static QPointer<PressDispatch> dispatch;
    if (!dispatch && qApp) {
        dispatch = new PressDispatch(qApp);
        qApp->installEventFilter(dispatch);
    }
    return dispatch;
}

QRectF globalRectOf(const QWidget *widget)
{
    return QRectF(widget->mapToGlobal(QPointF(0, 0)), QSizeF(widget->size()));
}

// Left and top edges inside, right and bottom edges outside.
bool holds(const QRectF &rect, QPointF point)
{
    // Half-open, so a point on the common edge of two neighbours belongs to one of them. With
    // spans 0 to 100 and 100 to 200, x = 100 is in the second; QRectF::contains would accept it in
    // both.
    return point.x() >= rect.left() && point.y() >= rect.top() && point.x() < rect.right() && point.y() < rect.bottom();
}

} // namespace

// Decided by the id alone, by exact match. A new action that removes or refuses something needs
// its id listed here to get its group and colour in the desktop menu.
bool MenuAction::destructive() const
{
    static const QStringList ids{QStringLiteral("delete"),        QStringLiteral("leaveServer"),
                                 QStringLiteral("block"),         QStringLiteral("report"),
                                 QStringLiteral("kick"),          QStringLiteral("ban"),
                                 QStringLiteral("deleteChannel"), QStringLiteral("removeFriend")};
    return ids.contains(id);
}

// The id is what makes an entry a divider; the menus built here read neither its glyph nor its
// callback.
MenuAction MenuAction::divider()
{
    MenuAction entry;
    entry.id = QStringLiteral("-");
    entry.icon = PGlyph::line(dividerGlyph);
    entry.onSelected = [] {};
    return entry;
}

// Sorts the entries into groups, then tidies the dividers in a second pass. For example delete,
// copyId, edit, "-" first becomes edit, "-", "-", delete, "-", copyId, and the second pass drops
// the doubled divider. Within a group the caller's order is kept.
QList<MenuAction> desktopMenuEntries(const QList<MenuAction> &actions, bool preserveOrder)
{
    QList<MenuAction> ordered;
    if (preserveOrder) {
        ordered = actions;
    } else {
        QList<MenuAction> destructive, copyId;
        for (const MenuAction &entry : actions) {
            if (entry.destructive())
                destructive.append(entry);
            else if (entry.id == u"copyId")
                copyId.append(entry);
            else
                ordered.append(entry);
        }
        if (!destructive.isEmpty()) {
            ordered.append(MenuAction::divider());
            ordered.append(destructive);
        }
        if (!copyId.isEmpty()) {
            ordered.append(MenuAction::divider());
            ordered.append(copyId);
        }
    }
    QList<MenuAction> rows;
    for (const MenuAction &entry : ordered) {
        // A divider is dropped at the start or straight after another one. An entry with a row
        // builder shows a view of its own rather than a line, so it is not dropped here.
        if (entry.isDivider() && !entry.rowBuilder && (rows.isEmpty() || rows.last().isDivider()))
            continue;
        rows.append(entry);
    }
    // The loop leaves no two plain dividers in a row, so one removal is enough for a plain divider
    // at the end.
    if (!rows.isEmpty() && rows.last().isDivider())
        rows.removeLast();
    return rows;
}

// Turns the tidied entries into widgets. The rows made here are given no parent, so whoever asks
// for them has to take them over.
QList<QWidget *> desktopMenuRows(PlimorContext &context, const QList<MenuAction> &actions, bool preserveOrder)
{
    QList<QWidget *> rows;
    for (const MenuAction &entry : desktopMenuEntries(actions, preserveOrder)) {
        // Checked before the divider case, so a "-" entry with a builder gets its view. A builder
        // that returns null leaves the entry out.
        if (entry.rowBuilder) {
            if (QWidget *row = entry.rowBuilder(context))
                rows.append(row);
            continue;
        }
        if (entry.isDivider()) {
            rows.append(new PMenuDivider(context));
            continue;
        }
        PMenuItem::Options options;
        // Leading text takes the place of the icon. An entry with a submenu and no leading text
        // gets neither.
        if (entry.leading) {
            auto *leading = new QLabel(*entry.leading);
            leading->setTextFormat(Qt::PlainText);
            leading->setAlignment(Qt::AlignCenter);
            options.leading = leading;
        } else if (!entry.submenu) {
            options.icon = entry.icon;
        }
        options.destructive = entry.destructive();
        options.closeOnTap = true;
        // A disabled entry gets neither a tap action nor a submenu.
        auto row = std::make_shared<QPointer<PMenuItem>>();
        if (entry.enabled && entry.submenu) {
            PlimorContext *plimor = &context;
            // The entries of a submenu are asked for when its panel is built, not when this row
            // is. They go through the default grouping, since `preserveOrder` is not passed down.
            // The context is held by plain pointer and must outlive the menu.
            options.submenu = [plimor, submenu = entry.submenu]() -> QWidget * {
                return new PMenuPanel(*plimor, desktopMenuRows(*plimor, submenu()));
            };
        } else if (entry.enabled) {
            // The item is constructed from these options, so the callback cannot capture it yet.
            // It shares a slot that is filled right after construction, and the guarded pointer in
            // that slot does not keep the row alive.
            options.onTap = [row, onSelected = entry.onSelected, onSelectedAt = entry.onSelectedAt] {
                if (onSelectedAt) {
                    // The menu is already closing: the row is hidden but
                    // still knows where it was.
                    const QPointer<PMenuItem> item = *row;
                    // onSelectedAt wins over onSelected when an entry has both. It gets an empty
                    // rectangle if the row is already gone.
                    onSelectedAt(item ? QRectF(item->mapToGlobal(QPointF(0, 0)), QSizeF(item->size())) : QRectF());
                } else if (onSelected) {
                    onSelected();
                }
            };
        }
        auto *item = new PMenuItem(context, context.t(entry.id), std::move(options));
        *row = item;
        item->setObjectName(QStringLiteral("menu-") + entry.id);
        rows.append(item);
    }
    return rows;
}

void watchPresses(QWidget *owner, std::function<void(const QMouseEvent &)> feed, bool region)
{
    PressDispatch *dispatch = pressDispatch();
    if (!dispatch || !owner)
        return;
    // There is one watcher per owner: a second call for the same widget replaces its feed.
    dispatch->watchers.insert(owner, PressWatcher{std::move(feed), region});
    // By the time `destroyed` is emitted the widget part of the owner is gone, so the pointer
    // serves just as the key to remove.
    QObject::connect(owner, &QObject::destroyed, dispatch,
                     [dispatch](QObject *gone) { dispatch->watchers.remove(gone); });
}

// The layout takes the child over; a null child leaves an empty region. Entries are not asked for
// here but each time the menu opens.
ContextRegion::ContextRegion(PlimorContext &context, bool longPress, std::function<QList<MenuAction>()> actions,
                             QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _longPress(longPress),
      _actions(std::move(actions)),
      _press([this](QPointF at) { openAt(at); })
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // A long press on a button or a field inside the region goes to that
    // descendant, never to the region: the region only watches the presses
    // that land inside it.
    if (_longPress)
        watchPresses(
            this, [this](const QMouseEvent &mouse) { _press.feed(mouse); }, true);
    // Registered whatever `longPress` says, because the right-click reaches regions through this
    // list.
    regions().append(this);
    installPointerFilter();
}

ContextRegion::~ContextRegion()
{
    // Done here because hideEvent of this class no longer applies once the base destructor runs,
    // and the menu would be left without its region.
    if (openNarrow().owner == this)
        close();
    regions().removeAll(this);
    regions().removeAll(nullptr);
}

void ContextRegion::pointer(QPointF globalPosition, Qt::MouseButtons buttons)
{
    // An exact comparison: a right press while the left button is held counts as an ordinary
    // press.
    const bool secondary = buttons == Qt::RightButton;
    // A right-click inside the open desktop menu is the menu's; outside it,
    // that menu makes way for the one under the pointer.
    if (secondary) {
        if (auto *host = qobject_cast<PMenuHost *>(currentMenuHost())) {
            if (host->contains(globalPosition))
                return;
            host->dismiss();
        }
    }
    OpenNarrowMenu &open = openNarrow();
    // The layer may have been deleted together with its window; this clears the owner and the
    // rectangle left behind.
    if (!open.layer)
        open = OpenNarrowMenu();
    // An ordinary press opens nothing. Outside the panel it closes the menu, and it still reaches
    // the widget it landed on.
    if (!secondary) {
        if (open.layer && !holds(open.rect, globalPosition))
            close();
        return;
    }
    if (open.layer && holds(open.rect, globalPosition))
        return;
    // The innermost region under the pointer, whichever was built first: an
    // outer region is often made around an inner one that already exists.
    ContextRegion *target = nullptr;
    const QList<QPointer<ContextRegion>> list = regions();
    for (ContextRegion *region : list) {
        if (!region || !region->isVisible() || region->size().isEmpty() || !holds(globalRectOf(region), globalPosition))
            continue;
        // A dialog's barrier takes every press over the regions beneath it.
        if (DialogRoute *dialog = DialogRoute::current(region->window()); dialog && !dialog->isAncestorOf(region))
            continue;
        // The order of the list does not matter for nested regions. If the inner one comes first,
        // it is no ancestor of the outer and stays the target; if the outer comes first, the inner
        // replaces it. Of overlapping regions that are not nested, the earlier one stays.
        if (!target || target->isAncestorOf(region))
            target = region;
    }
    if (target) {
        target->openAt(globalPosition);
        return;
    }
    close();
}

// Can be called with nothing open. Deletion is deferred because the call often comes from a click
// or key event of a row inside the layer.
void ContextRegion::close()
{
    OpenNarrowMenu &open = openNarrow();
    if (open.layer) {
        open.layer->hide();
        open.layer->deleteLater();
    }
    open = OpenNarrowMenu();
}

// Starts at `widget` itself and walks up; without a region on the way nothing opens.
void ContextRegion::openFor(QWidget *widget, QPointF globalPosition)
{
    for (QWidget *at = widget; at; at = at->parentWidget()) {
        if (auto *region = qobject_cast<ContextRegion *>(at)) {
            region->openAt(globalPosition);
            return;
        }
    }
}

QWidget *ContextRegion::openMenu()
{
    return openNarrow().layer;
}

// Meaningful while openMenu() is not null.
QRectF ContextRegion::openMenuRect()
{
    return openNarrow().rect;
}

// Keeps the panel 8 pixels clear of the window's edges, moving it from the pointer where needed.
// Five entries at (390, 780) in a 400 by 800 window: width 265, height 5 * 38 + 12 = 202, left
// held to 400 - 265 - 8 = 127 and top to 800 - 202 - 8 = 590.
QRectF ContextRegion::narrowMenuRect(QPointF position, QSizeF window, int entries)
{
    const qreal width = std::min(window.width() - 16, 265.0);
    const qreal height = std::min(entries * qreal(rowHeight) + 12, window.height() - 16);
    // std::clamp requires that its lower bound is not above the upper one; the inner max
    // guarantees it.
    const qreal left = std::clamp(position.x(), 8.0, std::max(8.0, window.width() - width - 8));
    const qreal top = std::clamp(position.y(), 8.0, std::max(8.0, window.height() - height - 8));
    return QRectF(left, top, width, height);
}

void ContextRegion::openAt(QPointF globalPosition)
{
    close();
    // Asked for afresh at each opening, so the menu reflects the state of the moment. The desktop
    // panel gets the list with its dividers, the narrow menu without them, and a list of nothing
    // but dividers counts as empty.
    const QList<MenuAction> actions = _actions();
    QList<MenuAction> entries;
    for (const MenuAction &entry : actions)
        if (!entry.isDivider())
            entries.append(entry);
    // Nothing to choose from: no menu at all.
    if (entries.isEmpty())
        return;
    if (desktopPopovers(this)) {
        PlimorContext *plimor = &_context;
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::cursor;
        // The anchor is a point of zero size at the pointer. The builder owns a copy of the
        // actions, so it does not depend on this call's local list.
        openAnchoredMenu(
            _context, this, QRectF(globalPosition, QSizeF(0, 0)),
            [plimor, actions]() -> QWidget * { return new PMenuPanel(*plimor, desktopMenuRows(*plimor, actions)); },
            options);
        return;
    }
    QWidget *window = this->window();
    const QPointF local = window->mapFromGlobal(globalPosition);
    const QRectF rect = narrowMenuRect(local, QSizeF(window->size()), int(entries.size()));
    auto *layer = new NarrowMenu(_context, window, entries);
    // `rect` is the panel alone; the layer needs the extra room to draw the shadow.
    layer->setGeometry(rect.toRect().adjusted(-menuShadowRoom, -menuShadowRoom, menuShadowRoom, menuShadowRoom));
    // Above the page and any page added while it is open.
    OverlayHost::of(window)->addInteractiveLayer(layer);
    layer->focusFirst();
    const Milliseconds fade = PMotion::of(_context, Milliseconds(120));
    // With a duration of zero the layer simply appears at full opacity. Otherwise the effect and
    // the animation belong to the layer, so closing the menu halfway through the fade disposes of
    // both.
    if (fade.count() > 0) {
        auto *effect = new QGraphicsOpacityEffect(layer);
        effect->setOpacity(0);
        layer->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", layer);
        animation->setDuration(int(fade.count()));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        _context.followTickers(animation);
        // Removing the effect also deletes it, and the layer goes back to painting directly
        // instead of through an offscreen image.
        connect(animation, &QPropertyAnimation::finished, layer, [layer] { layer->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    OpenNarrowMenu &open = openNarrow();
    open.layer = layer;
    open.owner = this;
    // Stored in global coordinates, because pointer() compares it with global positions.
    open.rect = QRectF(window->mapToGlobal(rect.topLeft()), rect.size());
}

void ContextRegion::hideEvent(QHideEvent *event)
{
    // Leaving the view tree (a page switched away, a list row dropped) takes
    // the region's open menu with it; a minimised window does not.
    if (!event->spontaneous() && openNarrow().owner == this)
        close();
    QWidget::hideEvent(event);
}

bool ContextRegion::event(QEvent *event)
{
    // The layer is a child of the window it was opened in, not of the region, so a region moved to
    // another parent would leave its menu behind.
    if (event->type() == QEvent::ParentChange && openNarrow().owner == this)
        close();
    return QWidget::event(event);
}

void LongPressTracker::feed(const QMouseEvent &mouse)
{
    switch (mouse.type()) {
    case QEvent::MouseButtonPress: {
        // The same press may be fed again as it travels to parents; while it is being waited on,
        // the equal time stamp keeps it from restarting the wait.
        if (mouse.button() != Qt::LeftButton || (_pressAt && _pressStamp == mouse.timestamp()))
            break;
        _pressAt = mouse.globalPosition();
        _pressStamp = mouse.timestamp();
        // The handle cancels the wait when the tracker goes.
        _timer = Clock::instance().schedule(ContextRegion::longPressDelay, [this] {
            // The stored position is taken out before the callback runs, so one press fires once,
            // and the moves and the release that follow find nothing to end.
            if (_pressAt && _onLongPress)
                _onLongPress(*std::exchange(_pressAt, std::nullopt));
        });
        break;
    }
    case QEvent::MouseMove:
        // Measured from where the press began, not from the last move, as horizontal plus vertical
        // distance: 5 across and 4 down is 9 and ends the wait, while exactly 8 does not.
        if (_pressAt && (mouse.globalPosition() - *_pressAt).manhattanLength() > longPressSlop) {
            _pressAt.reset();
            _timer.cancel();
        }
        break;
    default:
        _pressAt.reset();
        _timer.cancel();
        break;
    }
}

} // namespace plimor

#include "moc_context_region.cpp"
