/*
 * Runs a cascading menu as a stack of levels laid over the parent widget, with the root at index 0
 * and each open submenu one index above the level it came from. Hovering and arrow keys both go
 * through openSubmenu, which cuts the stack back to the row's level and pushes the new one;
 * relayout then sizes and places the levels within the host. The focused row is not stored but
 * searched for whenever a key arrives. Closing the menu as a whole is left to the callback given
 * at construction.
 */
#include "ui/kit/menus/p_menu_host.h"

#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

namespace plimor {

namespace {

QRectF globalRectOf(const QWidget *widget)
{
    return QRectF(widget->mapToGlobal(QPointF(0, 0)), QSizeF(widget->size()));
}

// Focuses a row and scrolls its panel to it.
void focusRow(PMenuItem *row, Qt::FocusReason reason)
{
    row->setFocus(reason);
    // Scrolls the nearest scroll area around the row, and just far enough to show it.
    for (QWidget *at = row->parentWidget(); at; at = at->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(at)) {
            scroll->ensureWidgetVisible(row, 0, 0);
            break;
        }
    }
}

} // namespace

namespace detail {

// The level's description stays with its widget, because relayout reads the anchor and the
// placement from it each time.
LevelScope::LevelScope(PMenuLevelRef level, QWidget *parent) : QWidget(parent), _level(std::move(level))
{
    setObjectName(QStringLiteral("plimor-menu-level"));
}

// Takes the content over as a child. It has to be shown explicitly, since changing a widget's
// parent hides it. Null is accepted and leaves the level empty.
void LevelScope::setContent(QWidget *content)
{
    _content = content;
    if (!content)
        return;
    content->setParent(this);
    content->move(0, 0);
    content->show();
}

void LevelScope::mousePressEvent(QMouseEvent *event)
{
    // Stops a press that no row took from travelling up to the host and the layer around it, where
    // it could pass for a press outside the menu.
    event->accept();
}

} // namespace detail

PMenuHost::PMenuHost(PMenuLevel root, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent),
      _onDismiss(std::move(onDismiss)),
      _rootPlacement(root.placement)
{
    setObjectName(QStringLiteral("plimor-menu-host"));
    setAttribute(Qt::WA_NoSystemBackground);
    // The host itself holds the focus when no row does, so that the first
    // arrow key reaches it.
    setFocusPolicy(Qt::StrongFocus);
    setCurrentMenuHost(this);
    // The size has to be set before the root level is pushed, because pushLevel places the level
    // within the host's current size.
    if (parent)
        setGeometry(parent->rect());
    // Announces the root level from inside the constructor, before the caller has a host to
    // connect to.
    pushLevel(std::make_shared<const PMenuLevel>(std::move(root)));
}

PMenuHost::~PMenuHost()
{
    _hoverTimer.cancel();
    clearCurrentMenuHost(this);
}

// Gives the nearest host, which may be `widget` itself.
PMenuHost *PMenuHost::of(const QWidget *widget)
{
    for (const QWidget *at = widget; at; at = at->parentWidget())
        if (auto *host = qobject_cast<const PMenuHost *>(at))
            return const_cast<PMenuHost *>(host);
    return nullptr;
}

// Stops a pending hover from opening or closing a level while the menu goes. The callback may
// dispose of the host, so it comes last.
void PMenuHost::dismiss()
{
    _hoverTimer.cancel();
    if (_onDismiss)
        _onDismiss();
}

// Tests the rectangles of the levels, not the host, which fills its parent. The gap between a
// panel and its submenu therefore counts as outside.
bool PMenuHost::contains(QPointF globalPosition) const
{
    for (const auto &scope : _levels) {
        if (!scope)
            continue;
        const QRectF rect = globalRectOf(scope);
        if (globalPosition.x() >= rect.left() && globalPosition.y() >= rect.top() &&
            globalPosition.x() < rect.right() && globalPosition.y() < rect.bottom())
            return true;
    }
    return false;
}

// A submenu is recognised by the row it was opened from: for a row of level 0 this looks at the
// parent of level 1.
bool PMenuHost::isOpen(int level, const PMenuItem *item) const
{
    return level + 1 < _levels.size() && _levels[level + 1] && _levels[level + 1]->level()->parent.data() == item;
}

QWidget *PMenuHost::levelContent(int level) const
{
    if (level < 0 || level >= _levels.size() || !_levels[level])
        return nullptr;
    return _levels[level]->content();
}

// Gives -1 for a widget outside the stack. Levels that were cut back stay children of the host
// until they are deleted, so having a LevelScope above it is not enough.
int PMenuHost::levelOf(const QWidget *widget) const
{
    for (const QWidget *at = widget; at && at != this; at = at->parentWidget()) {
        if (auto *scope = qobject_cast<const detail::LevelScope *>(at)) {
            for (qsizetype i = 0; i < _levels.size(); ++i)
                if (_levels[i] == scope)
                    return int(i);
            // A level already cut back.
            return -1;
        }
    }
    return -1;
}

// Appends at the end, so a caller opening a submenu has to truncate to the parent level first. The
// level joins the list before relayout, which walks that list, and is shown after it, so that it
// appears in its final place.
void PMenuHost::pushLevel(PMenuLevelRef level)
{
    auto *scope = new detail::LevelScope(level, this);
    QWidget *content = level->builder ? level->builder() : nullptr;
    scope->setContent(content);
    scope->installEventFilter(this);
    _levels.append(scope);
    relayout();
    scope->show();
    update();
    Q_EMIT levelsChanged();
}

void PMenuHost::relayout()
{
    const QSizeF overlay(size());
    const int maxWidth = std::max(0, width() - 16);
    const int maxHeight = std::max(0, height() - 16);
    for (const auto &scope : _levels) {
        if (!scope)
            continue;
        QWidget *content = scope->content();
        const PMenuLevel &level = *scope->level();
        QSize size;
        if (content) {
            // The content's wish is cut to the host less 16 pixels each way: a 300 by 900 panel in
            // a 280 by 600 host becomes 264 by 584. The height is asked for the reduced width,
            // because wrapped content grows taller as it narrows.
            const QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint());
            const int width = std::min(hint.width(), maxWidth);
            const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : hint.height();
            size = QSize(width, std::min(height, maxHeight));
        }
        // Anchors are kept in global coordinates and mapped to the host at each pass.
        const QRectF anchor(mapFromGlobal(level.anchor.topLeft()), level.anchor.size());
        const QPointF position = anchoredMenuPosition(level.alignEnd, anchor, QSizeF(size), level.placement, overlay,
                                                      level.gap, level.verticalOffset);
        scope->setGeometry(QRect(QPoint(qRound(position.x()), qRound(position.y())), size));
        if (content)
            content->setGeometry(QRect(QPoint(0, 0), size));
    }
    update();
}

// Keeps levels 0 to `level` and closes the deeper ones, so truncate(0) leaves the root alone. When
// nothing is deeper it returns without emitting levelsChanged.
void PMenuHost::truncate(int level)
{
    if (level + 1 >= _levels.size())
        return;
    // Read before the levels are hidden, because hiding a widget takes the focus away from it.
    QWidget *focus = QApplication::focusWidget();
    bool focusLost = false;
    while (_levels.size() > level + 1) {
        QPointer<detail::LevelScope> scope = _levels.takeLast();
        if (!scope)
            continue;
        if (focus && scope->isAncestorOf(focus))
            focusLost = true;
        // A row of this level may be handling the very key or hover that
        // closes it: it goes once that event is over.
        scope->removeEventFilter(this);
        scope->hide();
        scope->deleteLater();
    }
    // The host takes the focus over, so the arrow keys keep working after the focused row has
    // gone.
    if (focusLost)
        setFocus(Qt::OtherFocusReason);
    // A row may be drawn differently while its submenu is open, so the rows are repainted once
    // that has changed.
    for (PMenuItem *row : findChildren<PMenuItem *>())
        row->update();
    update();
    Q_EMIT levelsChanged();
}

// Each hover replaces the pending one. A row whose submenu is already open schedules nothing, so
// that submenu stays. Moving from a plain row of level 0 into level 1 before the delay ends
// cancels the close, and the new one, truncate(1), has nothing to cut unless a deeper level is
// open.
void PMenuHost::hovered(int level, PMenuItem *item)
{
    _hoverTimer.cancel();
    if (level < 0 || !item || !item->isEnabled())
        return;
    // The host or the row may be gone when the timer fires, so the callbacks hold guarded
    // pointers.
    QPointer<PMenuHost> self(this);
    QPointer<PMenuItem> row(item);
    if (!item->hasSubmenu()) {
        _hoverTimer = Clock::instance().schedule(closeDelay, [self, level] {
            if (self)
                self->truncate(level);
        });
    } else if (!isOpen(level, item)) {
        _hoverTimer = Clock::instance().schedule(openDelay, [self, row, level] {
            if (self && row)
                self->openSubmenu(level, row, false);
        });
    }
}

void PMenuHost::openSubmenu(int level, PMenuItem *item, bool focus)
{
    if (!item || !item->hasSubmenu() || level < 0 || level >= _levels.size() || !_levels[level])
        return;
    const QRectF row = globalRectOf(item);
    // The level's own rectangle: a refined anchor of a tall panel would be
    // the point last pressed in it, and the submenu would open over the panel.
    const QRectF panel = globalRectOf(_levels[level]);
    // Closes a sibling's submenu and makes sure that the new level lands at `level + 1`. The
    // item's own level is kept, so `item` stays valid.
    truncate(level);
    PMenuLevel next;
    // Combines the panel's left and right edges with the row's top and bottom: a panel from x 100
    // to 300 and a row from y 240 to 272 give an anchor from (100, 240) to (300, 272), so the
    // submenu opens beside the panel at the height of its row.
    next.anchor = QRectF(QPointF(panel.left(), row.top()), QPointF(panel.right(), row.bottom()));
    next.builder = item->options().submenu;
    next.placement = PMenuPlacement::right;
    next.alignEnd = false;
    next.gap = 6;
    next.verticalOffset = -8;
    next.parent = item;
    pushLevel(std::make_shared<const PMenuLevel>(std::move(next)));
    item->update();
    // Keyboard opening moves the focus to the first enabled row; hovering leaves it where it is.
    if (focus)
        focusAt(level + 1, 0);
}

// The rows that keys can reach in one level: enabled, visible and belonging to that level.
QList<PMenuItem *> PMenuHost::ordered(int level) const
{
    QList<PMenuItem *> rows;
    if (level < 0 || level >= _levels.size() || !_levels[level])
        return rows;
    const detail::LevelScope *scope = _levels[level];
    for (PMenuItem *row : scope->findChildren<PMenuItem *>())
        if (row->isEnabled() && row->isVisibleTo(scope) && levelOf(row) == level)
            rows.append(row);
    // Sorted from top to bottom on screen, because child order need not match the layout. Rows at
    // the same height keep their child order.
    std::stable_sort(rows.begin(), rows.end(), [](const PMenuItem *a, const PMenuItem *b) {
        return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
    });
    return rows;
}

void PMenuHost::focusAt(int level, qsizetype index)
{
    const QList<PMenuItem *> rows = ordered(level);
    if (rows.isEmpty())
        return;
    // An index out of range goes to the nearest end: 9 in a level of four rows focuses row 3.
    PMenuItem *row = rows[std::clamp<qsizetype>(index, 0, rows.size() - 1)];
    focusRow(row, Qt::TabFocusReason);
}

// Searches from the deepest level up. If no row has the focus it answers with the deepest level
// and position -1, so keys act on the submenu opened last.
std::pair<int, qsizetype> PMenuHost::focused() const
{
    for (int level = int(_levels.size()) - 1; level >= 0; --level) {
        const QList<PMenuItem *> rows = ordered(level);
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i]->hasFocus())
                return {level, i};
    }
    return {int(_levels.size()) - 1, -1};
}

bool PMenuHost::key(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto [level, position] = focused();
    const QList<PMenuItem *> rows = ordered(level);
    switch (event->key()) {
    case Qt::Key_Down:
        // Wraps around: with three rows, Down from 2 goes to 0, and from no row (-1) also to 0. Up
        // from 0 or from no row goes to the last.
        if (!rows.isEmpty())
            focusRow(rows[position < 0 ? 0 : (position + 1) % rows.size()], Qt::TabFocusReason);
        return true;
    case Qt::Key_Up:
        if (!rows.isEmpty())
            focusRow(rows[position > 0 ? position - 1 : rows.size() - 1], Qt::BacktabFocusReason);
        return true;
    case Qt::Key_Right:
        // Right is consumed even where there is no submenu to open.
        if (position >= 0 && rows[position]->hasSubmenu())
            openSubmenu(level, rows[position], true);
        return true;
    case Qt::Key_Left: {
        if (level == 0)
            return true;
        // The parent row is read before truncate removes the level that refers to it. At the root,
        // Left is consumed and changes nothing.
        QPointer<QWidget> parent = _levels[level] ? _levels[level]->level()->parent : nullptr;
        truncate(level - 1);
        if (parent)
            parent->setFocus(Qt::BacktabFocusReason);
        return true;
    }
    case Qt::Key_Escape:
        dismiss();
        return true;
    default:
        return false;
    }
}

void PMenuHost::keyPressEvent(QKeyEvent *event)
{
    if (key(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool PMenuHost::focusNextPrevChild(bool next)
{
    // Tab walks the rows of the focused level and stays inside the menu.
    const auto [level, position] = focused();
    const QList<PMenuItem *> rows = ordered(level);
    if (rows.isEmpty())
        return true;
    const qsizetype count = rows.size();
    // With four rows, going back from row 0 gives ((0 - 1) % 4 + 4) % 4 = 3. With no focused row,
    // Tab starts at the first and Shift+Tab at the last. An empty level returned true above, so
    // the focus does not leave the menu.
    const qsizetype index =
        position < 0 ? (next ? 0 : count - 1) : ((position + (next ? 1 : -1)) % count + count) % count;
    focusRow(rows[index], next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void PMenuHost::paintEvent(QPaintEvent *)
{
    // The panels' shadow falls outside them, on the host.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const auto &scope : _levels) {
        // Content other than a PMenuPanel gets no shadow from the host.
        if (!scope || !qobject_cast<PMenuPanel *>(scope->content()))
            continue;
        const QRectF panel = QRectF(scope->geometry()).translated(0, 8);
        // Blur 16 as a few widening, fading rings: black at 28 % in all.
        constexpr int steps = 8;
        // Each ring is filled with alpha int(0.28 * 255 / 8) = 8, and the overlap does the fading:
        // 3.5 pixels outside the shifted panel five rings add up (those grown by 4 to 8), at 7.5
        // pixels just the outermost. The levels are children of the host and paint over the
        // middle.
        for (int i = steps; i >= 1; --i) {
            const qreal grow = 8.0 * i / steps;
            QPainterPath path;
            path.addRoundedRect(panel.adjusted(-grow, -grow, grow, grow), 8 + grow, 8 + grow);
            painter.fillPath(path, QColor(0, 0, 0, int(0.28 * 255 / steps)));
        }
    }
}

void PMenuHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool PMenuHost::eventFilter(QObject *watched, QEvent *event)
{
    // A level whose content changes its size hint is placed again.
    if (event->type() == QEvent::LayoutRequest && qobject_cast<detail::LevelScope *>(watched))
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_p_menu_host.cpp"
