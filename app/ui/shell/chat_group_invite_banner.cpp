/*
 * Shows a centred question with a cancel and a join button while the app state holds a group
 * invite and the session is a full one. A watch on the context re-evaluates text and visibility,
 * so neither button hides the band itself: cancelling changes the invite state, and the band
 * follows it. Joining runs as a background task, and a busy flag keeps both buttons disabled until
 * that task ends.
 */
#include "ui/shell/chat_group_invite_banner.h"

#include "core/async/async.h"
#include "state/navigation/deep_links.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace plimor {

ChatGroupInviteBanner::ChatGroupInviteBanner(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"ChatGroupInviteBanner"_s);
    const PlimorTheme &theme = context.theme();
    QLabel *text =
        plainLabel(context, context.t(u"chatGroupJoinConfirm"_s), theme.text.bodyMedium, theme.colors.onSurface);
    text->setObjectName(u"group-invite-text"_s);
    text->setAlignment(Qt::AlignCenter);
    _cancel = new PButton(
        context, u"cancel"_s,
        [this] {
            if (PlimorState *state = _context.app())
                state->invites().dismissGroupInvite();
        },
        std::nullopt, true);
    _cancel->setObjectName(u"group-invite-cancel"_s);
    _join = new PButton(context, u"chatGroupJoin"_s, [this] { join(); });
    _join->setObjectName(u"group-invite-join"_s);
    using namespace layout;
    Column{text, Space{8}, Row{Stretch{}, _cancel, _join, Stretch{}}.spacing(8)}
        .padding(QMargins(16, 10, 16, 10))
        .attachTo(this);
    setVisible(wanted());
    // The language revision is watched beside wanted() because a change of language alters the
    // question but not the visibility; without it the label would keep its old text.
    context.watch(
        this,
        [this, &context] {
            PlimorState *state = context.app();
            return std::tuple(wanted(), state ? state->texts().languageRevision() : qint64(0));
        },
        [this, text] {
            text->setText(_context.t(u"chatGroupJoinConfirm"_s));
            setVisible(wanted());
        });
}

bool ChatGroupInviteBanner::wanted() const
{
    PlimorState *state = _context.app();
    // Not over a guardian lock, a standing-only session or a sanction.
    return state && state->links().groupInvite() && state->session().fullSession();
}

void ChatGroupInviteBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().card);
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.surfaces().outlineVariant);
}

// The flag is set before the task starts, so a second call while one is running returns early and
// one invite is not accepted twice in parallel.
void ChatGroupInviteBanner::join()
{
    PlimorState *state = _context.app();
    if (!state || _busy)
        return;
    setBusy(true);
    // The lambda captures nothing and takes its values as parameters: a coroutine copies those
    // into its own frame, while captures would die with this local closure when join() returns.
    auto task = [](QPointer<ChatGroupInviteBanner> banner, PlimorContext *plimor, PlimorState *hub) -> QCoro::Task<> {
        // A refused invite stays, and with it the band, for another try.
        // Named first: g++ 12 copies a closure built inside a co_await
        // bitwise and destroys it twice.
        const ActionFactory action = [hub] { return hub->invites().acceptGroupInvite(); };
        co_await perform(banner.get(), plimor, action);
        // The banner can be destroyed while the action is awaited; the QPointer is then null and
        // the buttons are left alone.
        if (banner)
            banner->setBusy(false);
    };
    runInBackground(task(this, &_context, state), u"group invite"_s);
}

void ChatGroupInviteBanner::setBusy(bool busy)
{
    _busy = busy;
    _cancel->setEnabled(!busy);
    _join->setEnabled(!busy);
}

} // namespace plimor

#include "moc_chat_group_invite_banner.cpp"
