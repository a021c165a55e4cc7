#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace plimor {

class DialogRoute;
class PButton;
class PlimorContext;

// The teen's answer to a guardian-link request: who asks to be the guardian,
// and the two answers. It is the content of a dialog that neither Escape nor
// a press beside it closes: only an answer the service took does, so a teen
// cannot slip past the question.
class GuardianConfirmation : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 420;

    GuardianConfirmation(PlimorContext &context, DialogRoute &route, QWidget *parent = nullptr);

    // The dialog's two buttons, made with the content and handed to the
    // dialog's action row.
    PButton *notMine() const { return _notMine; }
    PButton *confirm() const { return _confirm; }
    bool busy() const { return _busy; }

    // Who asks: the request's own name, else its guardian's, else `fallback`.
    static QString guardianName(const JsonMap &request, const QString &fallback);
    // The guardian's e-mail, masked; empty when the request carries none.
    static QString guardianEmail(const JsonMap &request);

private:
    void refresh();
    void answer(bool approve);
    void setBusy(bool busy);

    PlimorContext &_context;
    QPointer<DialogRoute> _route;
    QLabel *_hint;
    QLabel *_name;
    QLabel *_email;
    PButton *_notMine;
    PButton *_confirm;
    bool _busy = false;
};

// Opens the confirmation over the window of `context`; completes when it
// closes, which only an accepted answer (or the request going away) does.
QCoro::Task<> guardianConfirmationDialog(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
