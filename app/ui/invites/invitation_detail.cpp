/*
 * Shows one social invitation with its sender, origin, expiry and three answer buttons, and sends
 * the chosen answer. A press goes through `respond`, which marks the card busy and starts `answer`
 * in the background; that asks for confirmation before a block, sends the answer through the
 * state's invitations and frees the buttons at the end. The card can be destroyed while an answer
 * is waiting, so the coroutine works from a QPointer and from values copied before its first wait.
 */
#include "ui/invites/invitation_detail.h"

#include "state/plimor_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

QString origin(PlimorContext &context, const SocialInvitation &invitation)
{
    const QString &kind = invitation.originKind;
    // A kind other than the three tested here falls through to the team text, so a new kind needs
    // its own branch to read differently.
    const QString key = kind == u"relationship" ? u"socialInviteContact"_s
                        : kind == u"group_dm"   ? u"socialInviteGroup"_s
                        : kind == u"guild"      ? u"socialInviteServer"_s
                                                : u"socialInviteTeam"_s;
    const QString text = context.t(key);
    const QString name = invitation.originName.trimmed();
    // A contact request leads to the sender, whose name stands above.
    if (invitation.kind == u"contact" || name.isEmpty())
        return text;
    return text + u" · "_s + name;
}

InvitationDetail::InvitationDetail(PlimorContext &context, SocialInvitation invitation, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _invitation(std::move(invitation))
{
    setObjectName(u"social-invitation-detail"_s);
    const PlimorTheme &theme = _context.theme();
    const QColor ink = theme.colors.onSurface;
    const QColor muted = theme.colors.onSurfaceVariant;
    // Read from the member, because the `invitation` parameter has already been moved from.
    const User &sender = _invitation.sender;

    auto *card = new QWidget;
    auto *avatar =
        new Avatar(_context, Avatar::Options{.name = sender.name(), .imageUrl = sender.avatar(), .size = 48});
    avatar->setObjectName(u"social-invitation-detail-avatar"_s);
    QLabel *name = plainLabel(_context, sender.name(), theme.text.titleMedium, ink);
    name->setObjectName(u"social-invitation-detail-name"_s);
    name->setWordWrap(true);
    auto *names = new QWidget;
    auto *namesColumn = new QVBoxLayout(names);
    namesColumn->setContentsMargins(0, 0, 0, 0);
    namesColumn->setSpacing(2);
    namesColumn->addWidget(name);
    // Without a username the line is left out, so no bare "@" appears.
    if (!sender.username().isEmpty()) {
        QLabel *username = plainLabel(_context, u"@"_s + sender.username(), theme.text.bodyMedium, muted);
        username->setObjectName(u"social-invitation-detail-username"_s);
        namesColumn->addWidget(username);
    }

    QLabel *originLine = plainLabel(_context, origin(_context, _invitation), theme.text.bodyMedium, ink);
    originLine->setObjectName(u"social-invitation-detail-origin"_s);
    originLine->setWordWrap(true);

    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    QPointer<InvitationDetail> self(this);
    // The label goes to the button and into its object name, while the action is what `respond`
    // sends, and the two can differ: the "reject" button sends "decline" and is called
    // "social-invitation-reject". `_buttons` keeps the pointers that `setBusy` disables.
    const auto button = [&](const QString &label, const QString &action, bool secondary) {
        auto *pressed = new PButton(
            _context, label, [self, action] { self ? self->respond(action) : void(); }, std::nullopt, secondary);
        pressed->setObjectName(u"social-invitation-"_s + label);
        wrap->addWidget(pressed);
        _buttons.append(pressed);
    };
    button(u"accept"_s, u"accept"_s, false);
    button(u"reject"_s, u"decline"_s, true);
    button(u"block"_s, u"block"_s, true);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(
        layout::Row{layout::Aligned{avatar, Qt::AlignVCenter}, layout::Expanded{names}}.spacing(12).build());
    column->addWidget(originLine);
    // An invitation without an expiry gets no line. The time is turned to local first, then day
    // and time are formatted apart and joined by a dot; without a state the language falls back to
    // "en".
    if (_invitation.expiresAt) {
        PlimorState *state = _context.app();
        const QString language = state ? state->texts().language() : u"en"_s;
        const QDateTime local = _invitation.expiresAt->toLocalTime();
        const QString date = formatDate(local, u"yMMMd", language) + u" · "_s + formatDate(local, u"Hm", language);
        QLabel *expiry = plainLabel(_context, _context.t(u"socialInviteExpiry"_s).replace(u"{date}"_s, date),
                                    theme.text.bodyMedium, muted);
        expiry->setObjectName(u"social-invitation-detail-expiry"_s);
        expiry->setWordWrap(true);
        column->addWidget(expiry);
    }
    column->addWidget(buttons);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(_context, card, 18));
}

InvitationDetail::~InvitationDetail() = default;

void InvitationDetail::respond(const QString &action)
{
    // `answer` uses the state without testing it, so a missing one has to stop here.
    if (_busy || !_context.app())
        return;
    // Set before the task starts, so a second press made while the first waits returns at the
    // check above.
    setBusy(true);
    runInBackground(answer(action), u"social invitation answer"_s);
}

QCoro::Task<> InvitationDetail::answer(QString action)
{
    // Taken from the members now, as `this` may be gone once a wait below ends.
    QPointer<InvitationDetail> self(this);
    PlimorContext *context = &_context;
    PlimorState *state = _context.app();
    const QString id = _invitation.id;
    // The answer takes this card off the page before it completes, so the
    // toast goes to the window it was shown in.
    QPointer<QWidget> window(this->window());
    // Named first: g++ 12 copies a closure built inside a co_await bitwise.
    const ActionFactory respond = [self, window, context, state, id, action]() -> QCoro::Task<> {
        if (action == u"block") {
            // Only a block asks first. On a no the action ends without a request, and the buttons
            // come back through `setBusy(false)` below.
            const bool confirmed =
                co_await confirmAction(QPointer<QWidget>(self.data()), context, u"socialInviteConfirmBlock"_s);
            if (!confirmed)
                co_return;
        }
        // The card may have been destroyed while the confirmation was open, and then nothing is
        // sent.
        if (!self)
            co_return;
        const bool recorded = co_await state->socialInvitations().respondToSocialInvitation(id, action);
        if (recorded && self && window)
            showPToast(window.data(), *context, context->t(u"saved"_s));
    };
    co_await perform(QPointer<QWidget>(this), context, respond);
    // A card that outlives its answer gets its buttons back, whether the answer was recorded or
    // not.
    if (self)
        self->setBusy(false);
}

void InvitationDetail::setBusy(bool busy)
{
    _busy = busy;
    for (PButton *button : std::as_const(_buttons))
        button->setEnabled(!busy);
}

} // namespace plimor

#include "moc_invitation_detail.cpp"
