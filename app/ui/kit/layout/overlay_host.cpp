/*
 * Finds or makes a window's single host and keeps it as large as the window and above its pages.
 * Layers go inside the host or beside it as siblings; the filter on the window and the explicit
 * calls both end in raiseAll(), which restores the stacking order.
 */
#include "ui/kit/layout/overlay_host.h"

#include "ui/kit/layout/geometry_marks.h"

#include <QChildEvent>
#include <QEvent>

namespace plimor {

OverlayHost::OverlayHost(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("plimor-overlay"));
    markOverlay(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
    raise();
}

OverlayHost *OverlayHost::of(QWidget *anyWidgetInWindow)
{
    QWidget *window = anyWidgetInWindow->window();
    if (auto *host = window->findChild<OverlayHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new OverlayHost(window);
}

void OverlayHost::addLayer(QWidget *layer)
{
    layer->setParent(this);
    // setParent() hides a widget, so it has to be shown again.
    layer->show();
    layer->raise();
}

void OverlayHost::addInteractiveLayer(QWidget *layer)
{
    // Entries of destroyed layers have turned null; they are dropped only here, so raiseAll()
    // still checks each one.
    _interactive.removeAll(nullptr);
    _interactive.append(layer);
    layer->setParent(parentWidget());
    markOverlay(layer);
    layer->show();
    raiseAll();
}

void OverlayHost::restack(QWidget *anyWidgetInWindow)
{
    QWidget *window = anyWidgetInWindow->window();
    if (auto *host = window->findChild<OverlayHost *>(QString(), Qt::FindDirectChildrenOnly))
        host->raiseAll();
}

void OverlayHost::raiseAll()
{
    raise();
    // List order decides the stacking: the layer added last is raised last and ends on top.
    for (const QPointer<QWidget> &layer : std::as_const(_interactive))
        if (layer)
            layer->raise();
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // A page added after the host would cover it.
        else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child() != this)
            raiseAll();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_overlay_host.cpp"
