#pragma once

#include <QDateTime>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace plimor {

// At this window width and wider, menus, pickers and tips open as anchored
// popovers; below it the narrow forms (sheets, dialogs) are used.
inline constexpr int desktopBreakpoint = 900;

// True when the window holding `widget` is at least 900 logical pixels wide.
// Installs the pointer tracker on first use.
bool desktopPopovers(const QWidget *widget);

// The global rectangle of `widget`, refined for large regions to the point
// last pressed or the focused control. A widget that is hidden or not laid
// out (a control that an action retired while it ran) has no place of its
// own: it answers the fallback anchor of its window, and is reported as an
// anchor read too late. Take the rectangle at the press, before the action
// can rebuild the control, and hand the rectangle on.
QRectF anchorRectOf(const QWidget *widget);

// Where a menu opens that has no anchor: the last press inside `widget`'s
// window (or the active window when `widget` is gone from its own), else
// that window's centre; the empty rectangle only when there is no window.
QRectF fallbackAnchor(const QWidget *widget);

// The rectangle that says "no anchor": empty and at the origin. A menu
// placed there opens in the window's corner.
bool isEmptyAnchor(const QRectF &anchor);

// Told when an anchor was read from a hidden widget or a menu was asked to
// open from an empty anchor, with the widget asked about (or the menu's
// context) and what happened. None in the program, which falls back
// quietly; test builds install one so that a journey or a gallery row
// fails on it.
using EmptyAnchorHook = void (*)(const QWidget *widget, const char *what);
void setEmptyAnchorHook(EmptyAnchorHook hook);
void reportEmptyAnchor(const QWidget *widget, const char *what);

// Pure: see anchorRectOf. Small anchors (≤ 360 × 160) stay as they are.
QRectF refineAnchor(const QRectF &rect, std::optional<QRectF> focused, std::optional<QPointF> lastPress,
                    std::chrono::microseconds age);

// The process-wide pointer tracker: the last press anywhere in the
// application, for anchoring menus at the point that was clicked.
struct PointerTracker {
    static void install();
    static bool installed();
    static std::optional<QPointF> lastPress();
    static QDateTime lastPressAt();
    // The widget that took the press while a button is still held (the one
    // under the pointer, before the press went up to its parents); none once
    // every button is up. A list that would replace it asks first.
    static QWidget *heldPress();
    // For tests: forget the last press (the age then reads from the epoch).
    static void reset();
};

// The menu that was opened last and is still open, or none. The menu host
// sets and clears it; tips and context regions read it.
QObject *currentMenuHost();
void setCurrentMenuHost(QObject *host);
// Clears the reference only when `host` is still the current one.
void clearCurrentMenuHost(QObject *host);

// Where a menu level opens against its anchor.
enum class PMenuPlacement { below, above, right, cursor };

// Builds the content of one menu level, as a rule a PMenuPanel.
using MenuBuilder = std::function<QWidget *()>;

// One menu level to be placed. Levels are shared immutably and told apart by
// identity. The anchor is a rectangle in global logical pixels, never the
// widget it came from, so a menu outlives a rebuild of its anchor.
struct PMenuLevel {
    QRectF anchor;
    MenuBuilder builder;
    PMenuPlacement placement = PMenuPlacement::below;
    // For below and above: right edge on the anchor's right edge.
    bool alignEnd = false;
    qreal gap = 8;
    // Added to the top for placement right: -8 for submenus.
    qreal verticalOffset = 0;
    // The row that opened this level; none for a root level.
    QPointer<QWidget> parent;
};
using PMenuLevelRef = std::shared_ptr<const PMenuLevel>;

// Pure: the top-left corner of a `child`-sized level in an overlay of
// `overlay` size, flipped to the other side of the anchor when it does not
// fit, then kept 8 pixels inside the overlay's edges.
QPointF anchoredMenuPosition(bool alignEnd, const QRectF &anchor, QSizeF child, PMenuPlacement placement,
                             QSizeF overlay, qreal gap, qreal verticalOffset);

} // namespace plimor
