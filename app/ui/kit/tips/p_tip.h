#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <functional>
#include <optional>

class QWidget;

namespace plimor {

class PlimorContext;

enum class PTipSide { up, down, right };

// The desktop hover tip: a painted bubble that shows after the pointer rests
// on `control` for 350 ms, unless a menu is open, and hides when the pointer
// leaves or presses. It lives in the window's overlay and never takes the
// pointer. Owned by the control.
class PTip : public QObject {
    Q_OBJECT

public:
    static constexpr int showDelayMs = 350;

    // `adaptive`: below the desktop breakpoint the control gets the platform
    // tooltip instead, decided each time the pointer arrives.
    PTip(PlimorContext &context, QWidget *control, QString message, std::optional<PTipSide> side = {},
         bool adaptive = false);
    // A tip whose bubble holds a view: `content` builds it each time the tip
    // shows, and it is destroyed when the tip hides, so a live view (one that
    // samples or animates) works only while it is seen.
    PTip(PlimorContext &context, QWidget *control, std::function<QWidget *()> content,
         std::optional<PTipSide> side = {});
    ~PTip() override;

    void setMessage(QString message);
    const QString &message() const { return _message; }

    // The bubble while it shows, else null (for tests and the gallery).
    QWidget *bubble() const { return _bubble; }
    // Shows the tip at once (a long press on the phone layout, where no
    // pointer rests on the control); the next press or leaving hides it.
    void showNow();
    void hide();
    bool pending() const { return _timer.isActive(); }

    // Pure placement in the overlay's coordinates.
    static PTipSide automaticSide(const QRectF &anchor);
    static QPointF place(const QRectF &anchor, PTipSide side, QSizeF bubble, QSizeF overlay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleShow();

    PlimorContext &_context;
    QWidget *_control;
    QString _message;
    std::optional<PTipSide> _side;
    bool _adaptive;
    std::function<QWidget *()> _content;
    QTimer _timer;
    QPointer<QWidget> _bubble;
};

// A PTip on the desktop layout, the platform tooltip below the breakpoint,
// chosen each time the pointer arrives.
void adaptiveTip(PlimorContext &context, QWidget *control, const QString &message);

// Gives the platform tooltip (one for the whole application) the theme's
// tooltip colours and font; called just before one may show, since the
// theme may have changed since the last.
void themePlatformTooltips(const PlimorContext &context);

} // namespace plimor
