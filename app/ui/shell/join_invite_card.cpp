/*
 * Shows an invite code with a cancel button and a join button, and accepts the invite in the
 * background. A click on join locks the button, hides the previous error and starts a coroutine
 * that waits for the invites state. When that ends and the card still exists, the button is
 * unlocked, and a failure is shown as text. The card does not close itself after a success.
 */
#include "ui/shell/join_invite_card.h"

#include "core/async/async.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace plimor {

JoinInviteCard::JoinInviteCard(PlimorContext &context, QString code, std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _code(std::move(code)),
      _close(std::move(close))
{
    setObjectName(u"join-invite-card"_s);
    const PlimorTheme &theme = context.theme();
    auto *title = plainLabel(context, context.t(u"joinInviteTitle"_s), theme.text.titleLarge, theme.colors.onSurface);
    auto *body =
        plainLabel(context, context.t(u"joinInviteBody"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    // The code comes from outside: shown as it is, never as markup.
    auto *codeText = plainLabel(context, _code, theme.text.labelLarge, theme.colors.onSurface);
    codeText->setObjectName(u"join-invite-code"_s);
    _error = plainLabel(context, QString(), theme.text.bodySmall, theme.colors.error);
    _error->setObjectName(u"join-invite-error"_s);
    _error->hide();
    // The callback is called without a check, so whoever creates the card must pass a callable
    // close.
    auto *cancel = new PButton(
        context, u"cancel"_s, [this] { _close(); }, std::nullopt, true);
    cancel->setObjectName(u"join-invite-cancel"_s);
    _join = new PButton(context, u"joinInviteAction"_s, [this] { join(); });
    _join->setObjectName(u"join-invite-join"_s);
    using namespace layout;
    Column{title,    Space{8},  body,
           Space{8}, codeText,  Space{8},
           _error,   Space{16}, Row{Stretch{}, cancel, _join}.spacing(8)}
        .padding(QMargins(24, 24, 24, 24))
        .attachTo(this);
    setMinimumWidth(360);
}

void JoinInviteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, _context.surfaces().raised);
}

void JoinInviteCard::join()
{
    PlimorState *state = _context.app();
    // _joining keeps a second request from starting while one is under way.
    if (!state || _joining)
        return;
    _joining = true;
    _join->setEnabled(false);
    _error->hide();
    const QPointer<JoinInviteCard> self(this);
    // The lambda captures nothing and takes its values as parameters: those are kept in the
    // coroutine frame, while captures would be lost with the closure when join() returns.
    auto task = [](QPointer<JoinInviteCard> card, PlimorState *hub, QString code) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            // Named first: g++ 12 copies a closure built inside a co_await
            // bitwise and destroys it twice, which breaks the captured pointer.
            const std::function<bool()> stillWanted = [card] { return !card.isNull(); };
            co_await hub->invites().acceptInvite(code, stillWanted);
        } catch (...) {
            // The exception is kept instead of handled here, so that success and failure share the
            // code below that checks the card and unlocks the button.
            failure = std::current_exception();
        }
        // A joined server replaces the page, which closes the card; the views
        // go before the state, so a card still here has its state.
        if (!card)
            co_return;
        card->_joining = false;
        card->_join->setEnabled(true);
        if (failure) {
            card->_error->setText(hub->errors().failureMessage(failure));
            card->_error->show();
        }
    };
    runInBackground(task(self, state, _code), u"invite join"_s);
}

} // namespace plimor

#include "moc_join_invite_card.cpp"
