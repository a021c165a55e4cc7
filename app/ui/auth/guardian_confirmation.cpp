/*
 * Asks the user to confirm or reject the guardian named in the session's pending request. The
 * widget reads the request from the state again on each watched change, and closes its dialog when
 * the request disappears while no answer is being sent. An answer runs as a background coroutine
 * that closes the dialog itself once it has gone through. guardianConfirmationDialog() wraps the
 * widget in an alert dialog and lends it the widget's two buttons.
 */
#include "ui/auth/guardian_confirmation.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/family_code.h"
#include "state/plimor_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Returns a copy, and an empty map both when there is no state and when there is no request; the
// watcher takes an empty map as nothing left to ask.
JsonMap pendingRequest(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->session().guardianRequest())
        return JsonMap();
    return *state->session().guardianRequest();
}

// The request names its guardian either at the top or inside its payload.
JsonMap guardianOf(const JsonMap &request)
{
    // The presence of the key decides, not its content: a top-level guardian lacking a name isn't
    // completed from the payload's guardian.
    if (request.contains(u"guardian"_s))
        return object(request[u"guardian"]);
    return object(object(request[u"payload"])[u"guardian"]);
}

// The order of the candidates is their priority, and an empty text counts as missing: "", "Ann",
// "Bo" gives "Ann".
QString firstText(std::initializer_list<Json> candidates)
{
    for (const Json &candidate : candidates)
        if (const QString text = string(candidate); !text.isEmpty())
            return text;
    return QString();
}

// The dialog closes only when the service took the answer; a refusal
// reaches `perform`, which shows it, and the dialog stays for another try.
QCoro::Task<> answerRequest(PlimorState *state, bool approve, QPointer<DialogRoute> route)
{
    co_await state->guardian().confirmGuardian(approve);
    if (route)
        route->close(approve);
}

} // namespace

GuardianConfirmation::GuardianConfirmation(PlimorContext &context, DialogRoute &route, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _route(&route)
{
    setObjectName(u"guardian-confirmation"_s);
    const PlimorTheme &theme = context.theme();
    _hint = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    _name = plainLabel(context, QString(), theme.text.titleLarge, theme.colors.onSurface);
    _name->setObjectName(u"guardian-confirmation-name"_s);
    _email = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    _email->setObjectName(u"guardian-confirmation-email"_s);
    _notMine = new PButton(
        context, u"notMyGuardian"_s, [this] { answer(false); }, std::nullopt, true);
    _notMine->setObjectName(u"guardian-not-mine"_s);
    _confirm = new PButton(context, u"confirm"_s, [this] { answer(true); });
    _confirm->setObjectName(u"guardian-confirm"_s);
    using namespace layout;
    // The two buttons are left out of this column because guardianConfirmationDialog() passes them
    // to the dialog as its actions.
    Column{_hint, Space{18}, _name, _email}.attachTo(this);
    setFixedWidth(contentWidth);
    refresh();
    context.watch(
        this,
        [&context] {
            PlimorState *state = context.app();
            const JsonMap request = pendingRequest(context);
            // The name is read with an empty fallback, so a request without name and email yields
            // the same two texts as no request at all. The last element tells these cases apart,
            // and the language revision brings a refresh when only the language changed.
            return std::tuple(guardianName(request, QString()), guardianEmail(request),
                              state ? state->texts().languageRevision() : qint64(0), request.isEmpty());
        },
        [this] {
            // Answered elsewhere, or the user signed out: nothing is left
            // to ask. An answer of this dialog closes it itself.
            if (pendingRequest(_context).isEmpty() && !_busy && _route) {
                // Closes without an answer. The _busy check above matters because the request may
                // vanish from the state while an answer is still being sent, and closing then
                // would lose the approve value that answerRequest() passes to the route.
                _route->close();
                return;
            }
            refresh();
        });
}

QString GuardianConfirmation::guardianName(const JsonMap &request, const QString &fallback)
{
    // A display_name directly in the payload wins over the one in the guardian object.
    const QString name =
        firstText({object(request[u"payload"])[u"display_name"], guardianOf(request)[u"display_name"]});
    return name.isEmpty() ? fallback : name;
}

QString GuardianConfirmation::guardianEmail(const JsonMap &request)
{
    // The address is looked up in the payload, then at the top of the request, then in the
    // guardian object. It is masked before it is returned, so the label and the watched value hold
    // only the masked form.
    return maskGuardianEmail(firstText(
        {object(request[u"payload"])[u"guardian_email"], request[u"guardian_email"], guardianOf(request)[u"email"]}));
}

void GuardianConfirmation::refresh()
{
    const JsonMap request = pendingRequest(_context);
    _hint->setText(_context.t(u"confirmGuardianHint"_s));
    _name->setText(guardianName(request, _context.t(u"guardian"_s)));
    const QString email = guardianEmail(request);
    _email->setText(email);
    // Without an address the label is hidden, so it leaves no blank row under the name.
    _email->setVisible(!email.isEmpty());
}

void GuardianConfirmation::answer(bool approve)
{
    PlimorState *state = _context.app();
    if (!state || _busy)
        return;
    // Set before the task starts, because the coroutine runs at once up to its first suspension.
    // Setting it afterwards could overwrite the reset of a task that had already finished and
    // leave both buttons disabled.
    setBusy(true);
    auto task = [](QPointer<GuardianConfirmation> self, PlimorContext *plimor, PlimorState *hub, bool yes,
                   QPointer<DialogRoute> route) -> QCoro::Task<> {
        // Named first: g++ 12 copies a closure built inside a co_await
        // bitwise and destroys it twice, which breaks the captured pointer.
        const ActionFactory action = [hub, yes, route] { return answerRequest(hub, yes, route); };
        co_await perform(self.get(), plimor, action);
        // A successful answer closes the route, which may take this widget with it. After a
        // refusal the widget is still here and its buttons are enabled again.
        if (self)
            self->setBusy(false);
    };
    runInBackground(task(this, &_context, state, approve, _route), u"guardian confirmation"_s);
}

void GuardianConfirmation::setBusy(bool busy)
{
    _busy = busy;
    _notMine->setEnabled(!busy);
    _confirm->setEnabled(!busy);
}

QCoro::Task<> guardianConfirmationDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    // The widget the dialog belongs to may already be gone when this runs; then no dialog opens.
    if (!context)
        co_return;
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        auto *content = new GuardianConfirmation(*plimor, route);
        return alertDialog(*plimor, plimor->t(u"pendingConfirmation"_s), content,
                           {content->notMine(), content->confirm()});
    };
    // As a named local the builder lives in the coroutine frame until the dialog has ended.
    co_await plimorDialog(context, plimor, builder, false);
}

} // namespace plimor

#include "moc_guardian_confirmation.cpp"
