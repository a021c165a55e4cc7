#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace plimor {

class PlimorContext;

// The call screens' secondary panel, opened from the bottom of the window:
// a title, a body that fills the sheet and an optional footer of buttons.
struct CallSheet {
    QString title;
    // Built with the scroll area that holds it; scrolling past its top drags
    // the sheet.
    std::function<QWidget *(PlimorContext &context, QScrollArea *controller)> body;
    // Kept under the body, inset 16.
    std::function<QWidget *(PlimorContext &context)> footer;
    // The share of the window's height the sheet takes.
    qreal heightFactor = 0.85;
    // At the end of the title row (a menu button, for example).
    std::function<QWidget *(PlimorContext &context)> headerControl;
    // A close control in the title row, outside the phone layout (the phone
    // sheet's handle closes it there).
    bool closeControl = false;
};

// Opens `sheet` as a modal bottom sheet over the window of `context` and
// completes with the value it is closed with (an invalid value when it is
// dismissed or `context` is gone).
QCoro::Task<QVariant> showCallSheet(QPointer<QWidget> context, PlimorContext *plimor, CallSheet sheet);

// Closes the sheet or dialog that holds `widget`, if any, with `result`.
// True when one was found.
bool closeCallPresentation(QWidget *widget, QVariant result = {});

// Content written as an alert dialog: an optional title, the content and the
// action buttons. `close` closes whichever form the dialog was shown in.
struct CallDialog {
    QString title;
    QWidget *content = nullptr;
    QList<QWidget *> actions;
};
using CallDialogBuilder = std::function<CallDialog(PlimorContext &context, std::function<void()> close)>;

// Shows the dialog in the form that suits the window: a popover under
// `context` on wide windows, a call sheet on the phone layout, the standard
// dialog otherwise. The builder runs each time the form is built. Completes
// when it closes.
QCoro::Task<> adaptiveCallDialog(QPointer<QWidget> context, PlimorContext *plimor, CallDialogBuilder builder);

} // namespace plimor
