/*
 * Gives painted buttons their shared behaviour on top of QAbstractButton: a click from the
 * pointer, Space or Enter ends in the stored action. The focus ring's state lives in the dynamic
 * property plimorKeyboardFocus, which the focus, key and mouse handlers keep up to date.
 */
#include "ui/kit/controls/p_control.h"

#include "ui/kit/theme/plimor_context.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace plimor {

PControl::PControl(PlimorContext &context, Action action, QWidget *parent) : QAbstractButton(parent), _context(context)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onPressed)
            _onPressed();
    });
    // The lambda calls the virtual method, so a subclass's override runs. Nothing here calls it
    // during construction: a subclass that needs it does so in its own constructor.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { appearanceChanged(); });
    setOnPressed(std::move(action));
}

void PControl::setOnPressed(Action action)
{
    _onPressed = std::move(action);
    setEnabled(bool(_onPressed));
}

void PControl::appearanceChanged()
{
    updateGeometry();
    update();
}

void PControl::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeat is left out so that holding Enter presses once. Setting the property first gives
    // the ring to a control that got its focus from the mouse.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        setProperty("plimorKeyboardFocus", true);
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PControl::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    setProperty("plimorKeyboardFocus",
                reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
    QAbstractButton::focusInEvent(event);
}

void PControl::mousePressEvent(QMouseEvent *event)
{
    // A control that already held keyboard focus gets no new focus event
    // from a click: the ring goes with the pointer's arrival all the same.
    if (property("plimorKeyboardFocus").toBool()) {
        setProperty("plimorKeyboardFocus", false);
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void PControl::focusOutEvent(QFocusEvent *event)
{
    setProperty("plimorKeyboardFocus", false);
    QAbstractButton::focusOutEvent(event);
}

} // namespace plimor

#include "moc_p_control.cpp"
