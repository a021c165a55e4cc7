#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace plimor {

class ClockTween;
class PlimorContext;

// The page transition of the phone layout: a new page slides in from the
// right edge over the one below it, and a drag from the left edge takes it
// back out. With animations off the page shows at once, unwrapped.
class MobilePageTransitionsBuilder {
public:
    static constexpr std::chrono::milliseconds transitionDuration{240};
    // How near the left edge a drag must start to go back.
    static constexpr int edgeWidth = 20;

    // Shows `page` over the pages of `host`, filling it. Returns the view
    // that now holds the page: the page itself when there is no transition,
    // else the sliding frame around it.
    static QWidget *buildTransitions(PlimorContext &context, QWidget *host, QWidget *page);
};

// The frame a page slides in with. Dragging from its left edge moves it
// back; let go past a third of the width it closes (`poppedBack`).
class MobilePageTransition : public QWidget {
    Q_OBJECT

public:
    MobilePageTransition(PlimorContext &context, QWidget *host, QWidget *page);

    QWidget *page() const { return _page; }
    // How far the page stands from its place, 0 (in place) to 1 (off to the
    // right).
    qreal position() const { return _position; }
    bool running() const;

Q_SIGNALS:
    void poppedBack();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPosition(qreal position);
    void animateTo(qreal position, bool popWhenDone);

    PlimorContext &_context;
    QPointer<QWidget> _page;
    qreal _position = 1;
    ClockTween *_tween = nullptr;
    std::optional<qreal> _dragStart;
};

} // namespace plimor
