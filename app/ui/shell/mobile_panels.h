#pragma once

#include "core/async/clock.h"
#include "ui/kit/phone/mobile_panel_host.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace plimor {

class ClockTween;

class MobileCenter;
class PlimorContext;
class PlimorState;

// The narrow layout: the list panel (rail and channels), the centre (header
// and routed page) and the members panel side by side, one in view at a
// time. The position runs from 1 (list) through 0 (centre) to -1 (members);
// drags move it directly, everything else through `showPanel`.
class MobilePanels : public MobilePanelHost {
    Q_OBJECT

public:
    static constexpr int membersGap = 24;
    static constexpr Milliseconds duration{220};
    // Faster than this (pixels per second) a release follows the fling.
    static constexpr qreal flingVelocity = 450;

    explicit MobilePanels(PlimorContext &context, QWidget *parent = nullptr);
    ~MobilePanels() override;

    // The panels around `widget`; null in the desktop layout, where every
    // caller does its desktop action instead.
    static MobilePanels *maybeOf(const QWidget *widget);

    qreal position() const { return _position; }
    int index() const { return _index; }
    qreal listWidth() const { return _listWidth; }
    qreal membersWidth() const { return _membersWidth; }
    bool keepList() const { return _keepList; }
    bool animating() const;
    bool dragging() const { return _dragging; }

    // The panels as placed now; the list and the members panel are null (or
    // hidden) while out of view.
    QWidget *listPanel() const { return _list; }
    QWidget *centerPanel() const { return _centerSwipe; }
    QWidget *membersPanel() const { return _right; }
    MobileCenter *center() const { return _center; }
    QWidget *scrim() const { return _scrim; }

    // Brings panel 1, 0 or -1 into view; animated unless motion is reduced.
    void showPanel(int panel) override;
    // The narrow layout's back step.
    void back();
    // Whether a platform back request may leave the layout.
    bool exits() const;
    // Keeps the list panel in view while `action` changes the page or the
    // channel, showing it first. The failure of `action` reaches the caller.
    QCoro::Task<> keepingListWhile(std::function<QCoro::Task<>()> action) override;
    // The same for an action that does not wait, without showing the list.
    void keepingList(const std::function<void()> &action);

    // Where a release settles: by speed past the fling limit, else by the
    // one-third rule; never on the members panel without a channel.
    static int settleTarget(qreal position, qreal velocity, bool channelOpen);

    // The drag as the swipe layers report it.
    void dragStart() override;
    void dragUpdate(qreal dx) override;
    void dragEnd(qreal velocity) override;
    void dragCancel() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Sample {
        qint64 timestamp;
        qreal x;
    };

    PlimorState *state() const;
    Clock &clock() const;
    bool channelOpen() const;
    QString page() const;
    void setPosition(qreal position);
    void animateTo(qreal target);
    void stopSlide();
    void place();
    void rebuild();
    void navigation();
    void ensureCenter();
    QWidget *buildList();
    bool handlePointer(QObject *watched, QEvent *event);
    bool handleBack(QObject *watched, QEvent *event);
    void forgetPointer();
    qreal velocity() const;

    PlimorContext &_context;
    QWidget *_body;
    qreal _position = 0;
    int _index = 0;
    qreal _listWidth = 0;
    qreal _membersWidth = 0;
    std::optional<QString> _lastChannelId;
    QString _lastPage;
    bool _keepList = false;
    bool _leaveAllowed = false;

    QPointer<MobilePanelSwipe> _centerSwipe;
    QPointer<MobileCenter> _center;
    QPointer<QWidget> _scrim;
    QPointer<QWidget> _right;
    QPointer<QWidget> _list;

    // The slide to a panel; it holds still while the window is hidden.
    ClockTween *_slide = nullptr;

    // The pointer on a swipe layer: where it went down, and whether it is
    // ours (a horizontal drag) or left to the child (a vertical one).
    QPointer<QWidget> _pointerTarget;
    std::optional<QPointF> _pointerDown;
    // The last press looked at (where and when), taken or left to a child
    // that keeps its drag, so that its copies passed up to the parents are
    // not taken for a press of their own.
    std::optional<std::pair<QPointF, quint64>> _pressSeen;
    bool _dragging = false;
    bool _leftToChild = false;
    bool _releasing = false;
    qreal _dragReported = 0;
    std::deque<Sample> _samples;
};

// The centre panel: the header its page asks for, the update strip, the
// offline line and the routed page over the on-screen keyboard's room.
class MobileCenter : public QWidget {
    Q_OBJECT

public:
    MobileCenter(PlimorContext &context, std::function<void()> onBack, QWidget *parent = nullptr);

    // The header shown now, or null.
    QWidget *header() const { return _header; }
    QWidget *page() const { return _page; }
    // How many times the centre was put together, for checks.
    int builds() const { return _builds; }

private:
    void rebuild();
    bool ownView() const;
    QWidget *secondaryHeader(const QString &key);

    PlimorContext &_context;
    std::function<void()> _onBack;
    QPointer<QWidget> _header;
    QPointer<QWidget> _page;
    int _builds = 0;
};

// Pads the routed page at the bottom by what the on-screen keyboard covers.
class KeyboardCenter : public QWidget {
    Q_OBJECT

public:
    KeyboardCenter(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }

private:
    void follow();

    QWidget *_child;
};

// One muted line while the realtime connection is away.
class MobileConnectionBanner : public QWidget {
    Q_OBJECT

public:
    explicit MobileConnectionBanner(PlimorContext &context, QWidget *parent = nullptr);

private:
    void rebuild();

    PlimorContext &_context;
};

} // namespace plimor
