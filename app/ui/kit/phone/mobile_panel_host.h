#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// What the phone layout's panels offer the views inside them. The frame
// builds the panels; a feature reaches them through this, so that it needs
// nothing of the frame.
class MobilePanelHost : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The panels around `widget`; null in the desktop layout, where every
    // caller does its desktop action instead.
    static MobilePanelHost *maybeOf(const QWidget *widget);

    // Keeps the list panel in view while `action` changes the page or the
    // channel, showing it first. The failure of `action` reaches the caller.
    virtual QCoro::Task<> keepingListWhile(std::function<QCoro::Task<>()> action) = 0;
    // Brings panel 1 (list), 0 (centre) or -1 (members) into view.
    virtual void showPanel(int panel) = 0;

    // The drag as the swipe layers report it.
    virtual void dragStart() = 0;
    virtual void dragUpdate(qreal dx) = 0;
    virtual void dragEnd(qreal velocity) = 0;
    virtual void dragCancel() = 0;
};

// A surface whose horizontal drags move the enclosing panels. Without
// panels around it, it is only its child.
class MobilePanelSwipe : public QWidget {
    Q_OBJECT

public:
    MobilePanelSwipe(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    // Assistive technology's scroll actions: a whole drag of one panel width
    // to the left (negative) or right, let go without speed.
    void replayDrag(qreal dx);

private:
    QWidget *_child;
};

} // namespace plimor
