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

ShownForm::ShownForm(QWidget *view) : QObject(view), _view(view)
{
    view->installEventFilter(this);
    // Made for a view already shown: told on the loop's next turn, once the
    // maker has connected to it.
    if (view->isVisible())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_view->isVisible())
                    bind();
            },
            Qt::QueuedConnection);
}

ShownForm::~ShownForm()
{
    delete _layout.data();
}

bool ShownForm::eventFilter(QObject *watched, QEvent *event)
{
    // Before the view's own show: it is laid out in its form from its first
    // frame.
    if (watched == _view && event->type() == QEvent::Show)
        bind();
    return QObject::eventFilter(watched, event);
}

void ShownForm::bind()
{
    QWidget *shownIn = _view->window();
    if (!_layout || _window != shownIn) {
        delete _layout.data();
        _window = shownIn;
        _layout = new LayoutContext(shownIn);
        connect(_layout, &LayoutContext::wideChanged, this, &ShownForm::settle, Qt::QueuedConnection);
    }
    settle();
    // The view's children were shown before its own show event, where the
    // form is first known: what it built for its form shows with it now, as
    // it would have had it been there, rather than a turn later.
    for (QWidget *child : _view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && !(child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            child->show();
}

void ShownForm::settle()
{
    // A view that left the window meanwhile takes its form where it is shown
    // next.
    if (!_view || !_layout || _view->window() != _window)
        return;
    const bool wide = _layout->wide();
    if (_wide == wide)
        return;
    _wide = wide;
    Q_EMIT formChanged(wide);
}

} // namespace plimor

#include "moc_layout_context.cpp"
