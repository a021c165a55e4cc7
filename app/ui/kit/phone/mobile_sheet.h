#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QEasingCurve>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace plimor {

class ClockTween;
class PlimorContext;

// The sheet's content: built with the scroll area that will hold it, whose
// scrolling past the top drags the sheet instead.
using MobileSheetBuilder = std::function<QWidget *(PlimorContext &context, QScrollArea *controller)>;

// The grab bar at the top of a sheet. With an action it is one button
// ("close") that reacts anywhere in its box; without one it is only drawn.
class MobileSheetHandle : public QAbstractButton {
    Q_OBJECT

public:
    // The phone's bar, or the quieter one of wider layouts: the on-surface
    // variant colour at half strength, fully rounded.
    enum class Look { phone, desktop };

    MobileSheetHandle(PlimorContext &context, std::function<void()> onTap = {}, QWidget *parent = nullptr,
                      Look look = Look::phone);

    Look look() const { return _look; }

    bool tappable() const { return bool(_onTap); }
    // What a reader hears the bar does; "close" unless the sheet says
    // otherwise.
    void setLabelKey(QString key);
    // Another action for a bar that has one.
    void setOnTap(std::function<void()> onTap)
    {
        if (_onTap && onTap)
            _onTap = std::move(onTap);
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    PlimorContext &_context;
    std::function<void()> _onTap;
    QString _labelKey = QStringLiteral("close");
    Look _look;
};

// The handle a sheet shows for the layout it is on: the phone's bar with
// `onTap`, elsewhere the desktop bar, which takes no taps.
class SheetHandle : public MobileSheetHandle {
    Q_OBJECT

public:
    SheetHandle(PlimorContext &context, std::function<void()> onTap = {}, QWidget *parent = nullptr);
};

// How a sheet is drawn and moves: its top corners, its handle and the curve
// of its opening and closing.
struct MobileSheetLook {
    qreal cornerRadius = 24;
    MobileSheetHandle::Look handle = MobileSheetHandle::Look::phone;
    QEasingCurve::Type curve = QEasingCurve::OutCubic;
};

// The body of a phone bottom sheet: the grab bar, the optional title row and
// the content from `builder`, on the raised surface with rounded top corners.
// Another theme, text size or language makes the content again from
// `builder`, scrolled where it was; a builder that hands over one view made
// before the sheet keeps it.
class MobileSheet : public QWidget {
    Q_OBJECT

public:
    MobileSheet(PlimorContext &context, QString title, QScrollArea *controller, const MobileSheetBuilder &builder,
                QWidget *trailing = nullptr, QWidget *parent = nullptr, MobileSheetLook look = {});

    MobileSheetHandle *handle() const { return _handle; }
    const MobileSheetLook &look() const { return _look; }
    QScrollArea *controller() const { return _controller; }
    // Kept under the scrolling content, outside it.
    void setFooter(QWidget *footer);
    // True when the content asked for a sheet no taller than it needs
    // (`fitSheetToContent`).
    bool fitsContent() const { return _fits; }
    // The height that shows the whole content at `width`, with the handle,
    // the title and the footer.
    int neededHeight(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followSwitch();
    void remake();
    // Takes `content` as the sheet's content: whether the sheet fits it.
    void adopt(QWidget *content);
    void styleTitle();

    PlimorContext &_context;
    MobileSheetHandle *_handle;
    QScrollArea *_controller;
    MobileSheetLook _look;
    MobileSheetBuilder _builder;
    QPointer<QLabel> _title;
    // The theme, text size and language the content was made in.
    QString _madeIn;
    bool _switchPending = false;
    bool _fits = false;
};

// Marks `content`, a sheet's content or a view inside it, as short: the
// sheet that holds it is no taller than the content needs, within its share
// of the window, so that a few rows never spread over a tall sheet or leave
// it blank under them.
void fitSheetToContent(QWidget *content);

// The modal layer of one open sheet: the scrim over the window and the
// sheet at its bottom, above the on-screen keyboard. A tap on the scrim, a
// drag down, Escape and the grab bar dismiss it without a value.
class MobileSheetRoute : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal minSize = 0.3;
    static constexpr qreal maxSize = 0.95;
    static constexpr qreal defaultSize = 0.78;
    static constexpr std::chrono::milliseconds transitionDuration{240};

    MobileSheetRoute(PlimorContext &context, QWidget *window, qreal initialSize);
    ~MobileSheetRoute() override;

    // Closes with `result`; an invalid value means "nothing" (dismissed).
    void close(QVariant result = {});
    void setSheet(MobileSheet *sheet);
    MobileSheet *sheet() const { return _sheet; }
    // The share of the available height the sheet takes now.
    qreal size() const { return _size; }
    // How far a drag or a transition has pushed the sheet below its place.
    qreal offset() const { return _offset; }
    bool closing() const { return _closing; }
    // The height left above the keyboard, where the sheet sits.
    int availableHeight() const;
    // True: the size is a share of the whole window, and the keyboard's
    // height is taken off it (the sheet is lifted above the keyboard).
    void setShareOfWindow(bool share)
    {
        _shareOfWindow = share;
        place();
    }
    // The sheet's height at rest: its share of the height, or less when it
    // fits its content.
    int sheetHeight() const;
    // Places the sheet again after its content changed its height.
    void refit() { place(); }
    // Limits of the size other than the defaults, and the sizes a drag
    // settles on (none: it stays where it was let go).
    void setSizeLimits(qreal minimum, qreal maximum, QList<qreal> snaps = {});
    // Moves the sheet to `size` (kept within the limits) over `duration`,
    // eased out; at once when the duration is zero.
    void resizeTo(qreal size, std::chrono::milliseconds duration);

    // The route holding `widget`, or null.
    static MobileSheetRoute *of(QWidget *widget);
    // The sheet open over `window`, or null.
    static MobileSheetRoute *current(QWidget *window);
    // `initialSize` kept inside the sheet's range.
    static qreal clampedSize(qreal initialSize);
    // Where the on-screen keyboard is, in window coordinates: the input
    // method's answer unless a test put another source in place.
    static void setKeyboardRectangleSource(std::function<QRectF()> source);

    // A drag of the sheet by `dy` pixels (down is positive); the sheet grows
    // up to its largest size, shrinks to its smallest and then slides down.
    void dragBy(qreal dy);
    // The end of a drag: far enough down dismisses, else the sheet settles.
    void endDrag();

Q_SIGNALS:
    void finished(QVariant result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void slide(qreal from, qreal to, std::function<void()> done = {});
    QRectF keyboardRectangle() const;

    PlimorContext &_context;
    QPointer<MobileSheet> _sheet;
    qreal _size;
    qreal _minimum = minSize;
    qreal _maximum = maxSize;
    QList<qreal> _snaps;
    qreal _offset = 0;
    bool _closing = false;
    bool _finished = false;
    bool _shareOfWindow = false;
    ClockTween *_tween = nullptr;
    // The content drag in progress: where the pointer was last, and whether
    // the drag has taken the sheet rather than the content.
    std::optional<qreal> _dragY;
    bool _draggingSheet = false;
    bool _dragFromContent = false;
};

// Carries a sheet's result to its waiter, which may outlive the sheet.
class MobileSheetResultRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished(QVariant result);
};

// Opens a modal bottom sheet over the window of `context` and completes with
// the value it is closed with (an invalid value when dismissed).
// `trailing` builds the control at the end of the title row.
QCoro::Task<QVariant> showMobileSheet(QPointer<QWidget> context, PlimorContext *plimor, MobileSheetBuilder builder,
                                      QString title = {}, qreal initialSize = MobileSheetRoute::defaultSize,
                                      std::function<QWidget *(PlimorContext &context)> trailing = {},
                                      bool shareOfWindow = false, MobileSheetLook look = {});

// The same with the value's type: nothing when dismissed or closed with a
// value of another type.
template <typename T>
QCoro::Task<std::optional<T>> showMobileSheetFor(QPointer<QWidget> context, PlimorContext *plimor,
                                                 MobileSheetBuilder builder, QString title = {},
                                                 qreal initialSize = MobileSheetRoute::defaultSize)
{
    const QVariant value = co_await showMobileSheet(context, plimor, std::move(builder), title, initialSize);
    if (!value.isValid() || !value.canConvert<T>())
        co_return std::nullopt;
    std::optional<T> result = value.value<T>();
    co_return result;
}

} // namespace plimor
