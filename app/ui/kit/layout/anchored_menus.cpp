/*
 * Works out where a menu opens: which rectangle it hangs from and where it then fits. An
 * application-wide event filter records presses in one shared tracker state. anchorRectOf reads
 * that state together with the focused widget and lets refineAnchor choose the anchor, or goes to
 * fallbackAnchor when the widget cannot be measured. anchoredMenuPosition is pure arithmetic on
 * the result. Presses made before PointerTracker::install are unknown here, so the functions that
 * open menus call it first.
 */
#include "ui/kit/layout/anchored_menus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace plimor {

namespace {

constexpr qreal smallWidth = 360;
constexpr qreal smallHeight = 160;

struct TrackerState {
    bool installed = false;
    std::optional<QPointF> lastPress;
    // Starting at the epoch makes the age of a press that never happened far longer than the limit
    // in refineAnchor.
    QDateTime lastPressAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A guarded pointer, because the pressed widget may be deleted before the button comes up.
    QPointer<QWidget> held;
    // The press the held widget took, told apart from the same press going
    // on to the parents by its time and place.
    quint64 heldTimestamp = 0;
    QPointF heldAt;
};

TrackerState &tracker()
{
    static TrackerState state;
    return state;
}

EmptyAnchorHook &emptyAnchorHook()
{
    static EmptyAnchorHook hook = nullptr;
    return hook;
}

QPointer<QObject> &menuHost()
{
    static QPointer<QObject> host;
    return host;
}

// Sees every press of the application before the widget under it does, and
// never takes one.
class PressListener : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A press reaches the window and then each widget it propagates to,
        // all with the same global position: recording each is harmless.
        if (event->type() == QEvent::MouseButtonPress && (watched->isWidgetType() || watched->isWindowType())) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            TrackerState &state = tracker();
            state.lastPress = mouse->globalPosition();
            state.lastPressAt = QDateTime::currentDateTimeUtc();
            // The first widget a press reaches is the one under the pointer.
            const bool samePress =
                state.held && state.heldTimestamp == mouse->timestamp() && state.heldAt == mouse->globalPosition();
            // A window object also gets the press but is no widget, so it updates the position and
            // time without becoming the held one.
            if (watched->isWidgetType() && !samePress) {
                state.held = static_cast<QWidget *>(watched);
                state.heldTimestamp = mouse->timestamp();
                state.heldAt = mouse->globalPosition();
            }
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton) {
            // Cleared only when the last button goes up; releasing one of two keeps the widget
            // held.
            tracker().held.clear();
        }
        // Returning true here would swallow the event for the whole application.
        return false;
    }
};

bool isSmall(const QRectF &rect)
{
    return rect.width() <= smallWidth && rect.height() <= smallHeight;
}

} // namespace

void PointerTracker::install()
{
    // Repeated calls add no second filter. Without an application object the flag stays false, so
    // a later call can still install it.
    if (tracker().installed || !qApp)
        return;
    tracker().installed = true;
    qApp->installEventFilter(new PressListener(qApp));
}

bool PointerTracker::installed()
{
    return tracker().installed;
}

std::optional<QPointF> PointerTracker::lastPress()
{
    return tracker().lastPress;
}

QDateTime PointerTracker::lastPressAt()
{
    return tracker().lastPressAt;
}

QWidget *PointerTracker::heldPress()
{
    // The live button state is checked as well, so a release the filter did not see leaves no
    // stale widget behind.
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        return nullptr;
    return tracker().held.data();
}

void PointerTracker::reset()
{
    // The filter and the installed flag stay as they are; only what was recorded about presses is
    // forgotten.
    tracker().held.clear();
    tracker().lastPress.reset();
    tracker().lastPressAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

bool desktopPopovers(const QWidget *widget)
{
    PointerTracker::install();
    return widget && widget->window()->width() >= desktopBreakpoint;
}

// Narrows a large anchor, such as a whole list, to the spot the person used. A small one is
// returned as it is, then a recent press inside wins, then a small focused control that overlaps,
// and last the full rectangle. For a 900 by 600 anchor at 100, 100, a press at 300, 250 one second
// ago gives a 1 by 1 anchor there; after three seconds it no longer counts and the focus is tried.
QRectF refineAnchor(const QRectF &rect, std::optional<QRectF> focused, std::optional<QPointF> lastPress,
                    std::chrono::microseconds age)
{
    if (isSmall(rect))
        return rect;
    // One unit of slack on each side lets a press or a control right on the edge still count as
    // inside.
    const QRectF grown = rect.adjusted(-1, -1, 1, 1);
    if (lastPress && age < std::chrono::seconds(2)) {
        const QPointF p = *lastPress;
        if (p.x() >= grown.left() && p.x() < grown.right() && p.y() >= grown.top() && p.y() < grown.bottom())
            return QRectF(p, QSizeF(1, 1));
    }
    if (!focused || focused->left() >= focused->right() || focused->top() >= focused->bottom() || !isSmall(*focused))
        return rect;
    const QRectF f = *focused;
    if (grown.right() > f.left() && f.right() > grown.left() && grown.bottom() > f.top() && f.bottom() > grown.top())
        return f;
    return rect;
}

QRectF fallbackAnchor(const QWidget *widget)
{
    // A retired control is a window of its own, hidden: the menu belongs in
    // the window the person is working in.
    const QWidget *window = widget ? widget->window() : nullptr;
    if (!window || !window->isVisible())
        window = QApplication::activeWindow();
    if (!window || !window->isVisible())
        return {};
    const QRectF area(window->mapToGlobal(QPointF(0, 0)), QSizeF(window->size()));
    // Unlike in refineAnchor the age of the press does not matter here, only that it lies inside
    // the window; otherwise the window's centre is used.
    if (const std::optional<QPointF> press = tracker().lastPress; press && area.contains(*press))
        return QRectF(*press, QSizeF(1, 1));
    return QRectF(area.center(), QSizeF(1, 1));
}

bool isEmptyAnchor(const QRectF &anchor)
{
    // Matches the default rectangle that fallbackAnchor returns when there is no visible window. A
    // zero-sized anchor elsewhere, say at 5, 5, does not count as empty.
    return anchor.size().isEmpty() && anchor.topLeft().isNull();
}

void setEmptyAnchorHook(EmptyAnchorHook hook)
{
    emptyAnchorHook() = hook;
}

void reportEmptyAnchor(const QWidget *widget, const char *what)
{
    // The hook is optional; while none is set the report goes nowhere.
    if (EmptyAnchorHook hook = emptyAnchorHook())
        hook(widget, what);
}

QRectF anchorRectOf(const QWidget *widget)
{
    PointerTracker::install();
    if (!widget || !widget->isVisible() || widget->size().isEmpty()) {
        reportEmptyAnchor(widget, "anchor read from a hidden widget");
        return fallbackAnchor(widget);
    }
    const QRectF rect(widget->mapToGlobal(QPointF(0, 0)), QSizeF(widget->size()));
    std::optional<QRectF> focused;
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->isVisible())
        focused = QRectF(focus->mapToGlobal(QPointF(0, 0)), QSizeF(focus->size()));
    const auto age = std::chrono::milliseconds(tracker().lastPressAt.msecsTo(QDateTime::currentDateTimeUtc()));
    return refineAnchor(rect, focused, tracker().lastPress, age);
}

QObject *currentMenuHost()
{
    return menuHost().data();
}

void setCurrentMenuHost(QObject *host)
{
    menuHost() = host;
}

void clearCurrentMenuHost(QObject *host)
{
    // A host that was already replaced must not clear its successor, so the call has an effect
    // only for the current one.
    if (menuHost().data() == host)
        menuHost() = nullptr;
}

// The result and the anchor are in the overlay's coordinates, with its top left corner at 0, 0.
// Each placement first picks a side and the clamp at the end corrects what still sticks out.
// alignEnd matters only below and above, verticalOffset only on the right, and the cursor
// placement ignores the gap.
QPointF anchoredMenuPosition(bool alignEnd, const QRectF &anchor, QSizeF child, PMenuPlacement placement,
                             QSizeF overlay, qreal gap, qreal verticalOffset)
{
    constexpr qreal margin = 8;
    const qreal w = child.width();
    const qreal h = child.height();
    const qreal W = overlay.width();
    const qreal H = overlay.height();
    qreal x = 0;
    qreal y = 0;
    switch (placement) {
    case PMenuPlacement::below:
    case PMenuPlacement::above: {
        x = alignEnd ? anchor.right() - w : anchor.left();
        const qreal belowY = anchor.bottom() + gap;
        const qreal aboveY = anchor.top() - gap - h;
        // In an overlay 800 high, an anchor from 660 to 700 with a gap of 4 and a menu 150 high
        // would end at 854, past 792, so it flips to 660 - 4 - 150 = 506.
        const bool belowFits = belowY + h <= H - margin;
        const bool aboveFits = aboveY >= margin;
        // The asked-for side wins also when neither side fits.
        if (placement == PMenuPlacement::below)
            y = !belowFits && aboveFits ? aboveY : belowY;
        else
            y = !aboveFits && belowFits ? belowY : aboveY;
        break;
    }
    case PMenuPlacement::right:
        x = anchor.right() + gap;
        if (x + w > W - margin)
            x = anchor.left() - gap - w;
        y = anchor.top() + verticalOffset;
        break;
    case PMenuPlacement::cursor:
        x = anchor.left();
        y = anchor.top();
        if (x + w > W - margin)
            x = anchor.left() - w;
        if (y + h > H - margin)
            y = anchor.top() - h;
        break;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A menu 320 wide in a 300 wide overlay would give -28; it starts at 8 instead and
    // runs over the far edge.
    x = std::clamp(x, margin, std::max(margin, W - w - margin));
    y = std::clamp(y, margin, std::max(margin, H - h - margin));
    return {x, y};
}

} // namespace plimor
