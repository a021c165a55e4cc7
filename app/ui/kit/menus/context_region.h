#pragma once

#include "core/async/clock.h"
#include "ui/kit/controls/glyph.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;

namespace plimor {

class PlimorContext;

// One entry of a context menu. `id` is both its identity and the key of its
// label; "-" marks a divider.
struct MenuAction {
    QString id;
    PGlyph icon;
    std::function<void()> onSelected;
    bool enabled = true;
    std::optional<QString> leading;
    std::function<QWidget *(PlimorContext &)> rowBuilder;
    std::function<void(QRectF)> onSelectedAt;
    std::function<QList<MenuAction>()> submenu;

    bool isDivider() const { return id == u"-"; }
    // Entries that remove, leave or refuse something: drawn in the error colour
    // and kept apart at the end of a desktop menu.
    bool destructive() const;
    static MenuAction divider();
};

// The order of a desktop menu's rows: ordinary entries, then the destructive
// ones, then "copyId", each group after a divider; no leading, doubled or
// trailing dividers. With `preserveOrder` only the dividers are tidied.
QList<MenuAction> desktopMenuEntries(const QList<MenuAction> &actions, bool preserveOrder = false);

// The rows of a desktop menu panel for `actions`, in the order of
// desktopMenuEntries: PMenuItem rows named "menu-" + id, PMenuDivider lines
// and the views of entries with a row builder.
QList<QWidget *> desktopMenuRows(PlimorContext &context, const QList<MenuAction> &actions, bool preserveOrder = false);

// Follows one held press for a long press: a left press starts the wait; a
// move past a few pixels or any other mouse event ends it; held long enough,
// `onLongPress` gets where the press began. A press that travels up through
// parents is counted once.
class LongPressTracker {
public:
    explicit LongPressTracker(std::function<void(QPointF)> onLongPress) : _onLongPress(std::move(onLongPress)) {}

    // Press, move and release events of the watched widgets.
    void feed(const QMouseEvent &mouse);

private:
    std::function<void(QPointF)> _onLongPress;
    std::optional<QPointF> _pressAt;
    quint64 _pressStamp = 0;
    TimerHandle _timer;
};

// A part of a screen with a context menu: a secondary click anywhere over
// it, or a long press when the region asks for one, opens the menu at the
// pointer. The innermost region under the pointer wins.
// Offers `owner` the press, move and release events that land on it or on a
// widget inside it, while the widget keeps handling them as usual. One
// application filter serves every watcher: an event is offered along its
// target's ancestors, so its cost follows the depth of the target rather
// than the number of watchers. A watcher marked `region` yields to a nearer
// region watcher inside it. The watch ends with `owner`.
void watchPresses(QWidget *owner, std::function<void(const QMouseEvent &)> feed, bool region = false);

class ContextRegion : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds longPressDelay{500};

    ContextRegion(PlimorContext &context, bool longPress, std::function<QList<MenuAction>()> actions, QWidget *child,
                  QWidget *parent = nullptr);
    ~ContextRegion() override;

    bool longPress() const { return _longPress; }

    // The application-wide pointer-down handler: `buttons` are the buttons
    // held at the press. Installed on the application with the first region.
    static void pointer(QPointF globalPosition, Qt::MouseButtons buttons);
    // Closes the open narrow menu, if any (the anchored desktop menu closes
    // through its own host).
    static void close();
    // Opens the menu of the nearest region holding `widget`, at `globalPosition`.
    static void openFor(QWidget *widget, QPointF globalPosition);
    // The open narrow menu's panel and its global rectangle, for tests and
    // for the root view's key handling.
    static QWidget *openMenu();
    static QRectF openMenuRect();

    // Pure: where the narrow menu of `entries` rows goes in a window of `window` size.
    static QRectF narrowMenuRect(QPointF position, QSizeF window, int entries);

protected:
    bool event(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void openAt(QPointF globalPosition);

    PlimorContext &_context;
    bool _longPress;
    std::function<QList<MenuAction>()> _actions;
    LongPressTracker _press;
};

} // namespace plimor
