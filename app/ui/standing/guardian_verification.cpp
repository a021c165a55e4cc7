/*
 * Builds the panel for a guardian's pending verification and keeps a family-code field in shape
 * while it is edited. The formatter listens to the field, passes its text through formatEditUpdate
 * and writes text and caret back; familyCode holds the rule for the code itself. The panel is a
 * column of labels above a button, whose press opens the link through perform in the background.
 */
#include "ui/standing/guardian_verification.h"

#include "core/async/async.h"
#include "core/rules/family_code.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t verificationLinkGlyph = 59694;

} // namespace

FamilyCodeFormatter::FamilyCodeFormatter(QLineEdit *field) : QObject(field)
{
    QPointer<QLineEdit> guarded = field;
    // textEdited fires for the user's own edits and not for setText, so writing the formatted text
    // back below does not call this handler again.
    connect(field, &QLineEdit::textEdited, this, [guarded](const QString &text) {
        if (!guarded)
            return;
        const EditValue formatted = formatEditUpdate(EditValue{}, EditValue{text, guarded->cursorPosition()});
        // Text that is already in shape is not set again, since setText also clears the field's
        // undo history; the caret is moved either way.
        if (formatted.text != text)
            guarded->setText(formatted.text);
        guarded->setCursorPosition(formatted.cursor);
    });
}

FamilyCodeFormatter::EditValue FamilyCodeFormatter::formatEditUpdate(const EditValue &oldValue,
                                                                     const EditValue &newValue)
{
    Q_UNUSED(oldValue);
    const QString code = familyCode(newValue.text);
    return EditValue{code, int(code.size())};
}

QWidget *guardianVerificationPanel(PlimorContext &context, const QString &url, const QString &message,
                                   const QString &reason)
{
    const PlimorTheme &theme = context.theme();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *title =
        plainLabel(context, context.t(u"pendingVerification"_s), theme.text.titleLarge, theme.colors.onSurface);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(8);
    QLabel *hint = plainLabel(context, context.t(u"familyVerificationHint"_s), theme.text.bodyMedium,
                              theme.colors.onSurfaceVariant);
    hint->setWordWrap(true);
    column->addWidget(hint);
    // The note appears for a message or for the reason prepaid_card, and the message wins when
    // both are given. Another reason without a message adds no note.
    if (!message.isEmpty() || reason == u"prepaid_card") {
        column->addSpacing(10);
        QLabel *note = plainLabel(context, message.isEmpty() ? context.t(u"guardianPrepaid"_s) : message,
                                  theme.text.bodyMedium, theme.colors.onSurface);
        note->setObjectName(u"guardian-verification-message"_s);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    column->addSpacing(12);
    PlimorContext *plimor = &context;
    auto *verify = new PButton(context, u"verifyGuardian"_s, {}, PGlyph::line(verificationLinkGlyph));
    QPointer<QWidget> owner = content;
    verify->setOnPressed([plimor, owner, url] {
        // The state is looked up at the press and not when the panel is built; without one the
        // press does nothing.
        PlimorState *state = plimor->app();
        if (!state)
            return;
        const ActionFactory open = [state, url]() -> QCoro::Task<> { co_await state->settings().openExternal(url); };
        runInBackground(perform(owner, plimor, open), u"guardian verification link"_s);
    });
    verify->setObjectName(u"guardian-verify"_s);
    // With an empty link there is nothing to open, so the button is shown but cannot be pressed.
    verify->setEnabled(!url.isEmpty());
    column->addWidget(verify, 0, Qt::AlignLeft);
    auto *panel = new Panel(context, content);
    panel->setObjectName(u"guardian-verification"_s);
    return panel;
}

} // namespace plimor

#include "moc_guardian_verification.cpp"
