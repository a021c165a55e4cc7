#include "ui/kit/layout/layout_context.h"

#include "ui/kit/layout/anchored_menus.h"

#include <QEvent>
#include <QWidget>

namespace plimor {

LayoutContext::LayoutContext(QWidget *window)
    : QObject(window),
      _window(window->window()),
      _wide(isWide(window->window()->width()))
{
    _window->installEventFilter(this);
}

bool LayoutContext::isWide(int windowWidth)
{
    return windowWidth >= desktopBreakpoint;
}

bool LayoutContext::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize) {
        const bool wide = isWide(_window->width());
        if (wide != _wide) {
            _wide = wide;
            Q_EMIT wideChanged(wide);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_layout_context.cpp"
