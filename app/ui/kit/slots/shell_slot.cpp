/*
 * Holds a named place in a screen, either painted as a surface with an optional glyph or wrapped
 * around a child widget. The surface kind decides when it shows: a page may show at once, the
 * others only after around() has stored a child. The free functions serve widgets near such a
 * place: one raises a toast, one returns the focus after a click, and two take widgets out of a
 * window while their own handlers may still be running.
 */
#include "ui/kit/slots/shell_slot.h"

#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace plimor {

ShellSlot::ShellSlot(PlimorContext &context, QString viewName, Surface surface, std::optional<PGlyph> glyph,
                     QWidget *parent)
    : QWidget(parent),
      _context(context),
      _viewName(std::move(viewName)),
      _surface(surface),
      _glyph(std::move(glyph))
{
    setObjectName(_viewName);
    setAccessibleName(_viewName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden explicitly, so that showing the parent does not bring the slot up with it; a later
    // show() goes through the override below and is refused while there is no child.
    if (_surface != Surface::page)
        QWidget::setVisible(false);
}

void ShellSlot::setVisible(bool visible)
{
    QWidget::setVisible(visible && (_surface == Surface::page || _child));
}

void sayNotAvailableYet(QWidget *from, PlimorContext &context)
{
    showPToast(from, context, context.t(QStringLiteral("notAvailableYet")));
}

namespace {

// The control takes a click's focus itself, so that no parent takes it on
// the way up; the widget that had it gets it back once the change is done.
class FocusKeeper : public QObject {
public:
    explicit FocusKeeper(QWidget *control) : QObject(control), _control(control)
    {
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
        // FocusIn reaches the filter before this signal is emitted, so _clicked already describes
        // the change at hand. The exchange clears it, so one click returns the focus once; with no
        // previous widget, or one in another window, the focus stays on the control.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            if (now != _control || !std::exchange(_clicked, false) || !old || old->window() != _control->window())
                return;
            // Queued, because moving the focus inside the signal would start a second change
            // within the first. The QPointer turns null if the old widget is deleted before the
            // call runs.
            QMetaObject::invokeMethod(
                this, [back = QPointer<QWidget>(old)] { back ? back->setFocus(Qt::OtherFocusReason) : void(); },
                Qt::QueuedConnection);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _control && event->type() == QEvent::FocusIn)
            _clicked = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
        return false;
    }

private:
    QWidget *_control;
    bool _clicked = false;
};

} // namespace

void keepFocusOnClick(QWidget *control)
{
    new FocusKeeper(control);
}

void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    // Out of the window at once, so that nothing finds it any more; freed on
    // the loop's next turn, or with its former owner if that goes first (a
    // window closed before the loop turns again must not leave it behind).
    QObject *owner = widget->parent();
    widget->hide();
    widget->setParent(nullptr);
    // The widget is the connection's context, so once deleteLater has freed it the connection is
    // gone and the owner's end cannot delete it again.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, widget, [widget] { delete widget; });
    widget->deleteLater();
}

void retireChildren(QWidget *parent)
{
    for (QWidget *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        retireWidget(child);
}

ShellSlot *ShellSlot::around(PlimorContext &context, QString viewName, QWidget *child)
{
    auto *slot = new ShellSlot(context, std::move(viewName), Surface::none);
    slot->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto *column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(child);
    // Stored before setVisible(true), which would otherwise keep the slot hidden, as its surface
    // is none.
    slot->_child = child;
    slot->setVisible(true);
    return slot;
}

void ShellSlot::paintEvent(QPaintEvent *)
{
    if (_surface == Surface::none)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorSurfaces &surfaces = _context.surfaces();
    QColor fill;
    switch (_surface) {
    case Surface::page:
        fill = _context.theme().scaffoldBackground;
        break;
    case Surface::lowest:
        fill = surfaces.lowest;
        break;
    case Surface::low:
        fill = surfaces.low;
        break;
    case Surface::raised:
        fill = surfaces.raised;
        break;
    case Surface::none:
        break;
    }
    if (_surface == Surface::raised) {
        painter.setPen(QPen(_context.colors().outlineVariant, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    } else {
        painter.fillRect(rect(), fill);
    }
    if (_glyph) {
        // Half the shorter side, at most 48: a 200 by 60 slot gets a glyph of 30, a 400 by 300 one
        // stops at 48.
        const qreal size = std::min<qreal>(48, std::min(width(), height()) * 0.5);
        QColor ink = _context.colors().onSurfaceVariant;
        ink.setAlphaF(0.35);
        paintGlyph(painter, QRectF(rect()), *_glyph, size, ink);
    }
}

} // namespace plimor

#include "moc_shell_slot.cpp"
