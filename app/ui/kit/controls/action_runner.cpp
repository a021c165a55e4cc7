#include "ui/kit/controls/action_runner.h"

#include "data/http/api_error.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/voice/media_transfer_required.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

namespace plimor {

namespace {

bool attached(const QPointer<QWidget> &context)
{
    return !context.isNull();
}

// The toast action for a failure that asks an adult to verify their age;
// a teen or a signed-out session gets the toast without it.
bool offersAgeVerification(PlimorContext &plimor, const ApiError &error)
{
    if (error.code != u"adult_verification_required" || !plimor.app())
        return false;
    const auto &user = plimor.app()->session().user();
    return user && !user->teen();
}

// Asks whether the call's media may move to this device.
QCoro::Task<bool> confirmTransfer(QPointer<QWidget> context, PlimorContext *plimor)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const DialogBuilder builder = [plimor](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        auto *cancel = new PButton(
            *plimor, QStringLiteral("cancel"), [target] { target ? target->close(false) : void(); }, std::nullopt,
            true);
        cancel->setObjectName(QStringLiteral("plimor-dialog-cancel"));
        auto *transfer =
            new PButton(*plimor, QStringLiteral("transferCall"), [target] { target ? target->close(true) : void(); });
        transfer->setObjectName(QStringLiteral("plimor-dialog-confirm"));
        const PTextStyle &style = plimor->theme().text.bodyMedium;
        QLabel *hint = plainLabel(*plimor, plimor->t(QStringLiteral("transferCallHint")), style, style.color);
        hint->setObjectName(QStringLiteral("plimor-dialog-content"));
        return alertDialog(*plimor, plimor->t(QStringLiteral("transferCall")), hint, {cancel, transfer});
    };
    const QVariant result = co_await plimorDialog(context, plimor, builder);
    co_return result.isValid() && result.toBool();
}

} // namespace

void verifyAge(PlimorContext &plimor)
{
    if (plimor.app())
        plimor.app()->verifyAge();
}

QCoro::Task<> perform(QPointer<QWidget> context, PlimorContext *plimor, ActionFactory action, bool success)
{
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen may have closed while the action ran.
    if (!attached(context))
        co_return;
    if (!failure) {
        if (success)
            showPToast(context, *plimor, plimor->t(QStringLiteral("saved")));
        co_return;
    }
    // Media held by another device: asked about, never a toast; a cancelled
    // transfer shows nothing.
    std::function<QCoro::Task<>()> transfer;
    try {
        std::rethrow_exception(failure);
    } catch (const MediaTransferRequired &required) {
        transfer = required.retry;
    } catch (...) {}
    if (transfer) {
        const bool confirmed = co_await confirmTransfer(context, plimor);
        if (confirmed && attached(context))
            co_await perform(context, plimor, transfer, success);
        co_return;
    }
    QString message = plimor->t(QStringLiteral("error"));
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiErrorDisplay &display) {
        message = display.message;
    } catch (const ApiError &error) {
        if (plimor->app())
            message = plimor->app()->errors().errorMessage(error);
        if (offersAgeVerification(*plimor, error)) {
            actionLabel = plimor->t(QStringLiteral("ageVerifyNow"));
            onAction = [plimor] { verifyAge(*plimor); };
        }
    } catch (...) {}
    showPToast(context, *plimor, message, actionLabel, true, onAction);
}

} // namespace plimor
