#pragma once

#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <chrono>
#include <optional>

class QObject;
class QWidget;

namespace plimor {

// At this window width and wider, menus, pickers and tips open as anchored
// popovers; below it the narrow forms (sheets, dialogs) are used.
inline constexpr int desktopBreakpoint = 900;

// True when the window holding `widget` is at least 900 logical pixels wide.
// Installs the pointer tracker on first use.
bool desktopPopovers(const QWidget *widget);

// The global rectangle of `widget`, refined for large regions to the point
// last pressed or the focused control; the empty rectangle at the origin for
// a widget that has not been laid out.
QRectF anchorRectOf(const QWidget *widget);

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
    // For tests: forget the last press (the age then reads from the epoch).
    static void reset();
};

// The menu that was opened last and is still open, or none. The menu host
// sets and clears it; tips and context regions read it.
QObject *currentMenuHost();
void setCurrentMenuHost(QObject *host);
// Clears the reference only when `host` is still the current one.
void clearCurrentMenuHost(QObject *host);

} // namespace plimor
