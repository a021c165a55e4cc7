#include "ui/kit/phone/mobile_panel_host.h"

#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Assistive technology reaches the swipe through the scroll actions: each
// replays a drag of a whole panel width that is let go without speed.
class PanelSwipeAccessible : public QAccessibleWidget {
public:
    explicit PanelSwipeAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Pane) {}

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << scrollLeftAction() << scrollRightAction();
    }
    void doAction(const QString &name) override
    {
        auto *swipe = static_cast<MobilePanelSwipe *>(widget());
        if (name == scrollLeftAction())
            swipe->replayDrag(-swipe->width());
        else if (name == scrollRightAction())
            swipe->replayDrag(swipe->width());
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *swipeAccessible(const QString &className, QObject *object)
{
    // The name must match the class's full name with its namespace. This check is also what makes
    // the cast in doAction valid. Null for other classes leaves them to Qt's other factories.
    if (className == u"plimor::MobilePanelSwipe" && object && object->isWidgetType())
        return new PanelSwipeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

MobilePanelHost *MobilePanelHost::maybeOf(const QWidget *widget)
{
    // The search starts at the parent, so a host passed in as `widget` does not find itself.
    for (QWidget *at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget())
        if (auto *panels = qobject_cast<MobilePanelHost *>(at))
            return panels;
    return nullptr;
}

MobilePanelSwipe::MobilePanelSwipe(PlimorContext &, QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    static const bool installed = [] {
        QAccessible::installFactory(swipeAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    // The panels slide past the window's edge by design: a side panel
    // pushes the page aside, leaving a sliver of it in view.
    markSliding(this);
    layout::Column{layout::Expanded{child}}.attachTo(this);
}

void MobilePanelSwipe::replayDrag(qreal dx)
{
    MobilePanelHost *panels = MobilePanelHost::maybeOf(this);
    if (!panels)
        return;
    panels->dragStart();
    panels->dragUpdate(dx);
    panels->dragEnd(0);
}

} // namespace plimor

#include "moc_mobile_panel_host.cpp"
