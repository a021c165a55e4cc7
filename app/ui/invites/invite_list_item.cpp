/*
 * Shows one invite as a card of text lines and lets the user revoke it. The constructor lays the
 * row out once from the invite's JSON, and "revoked_at" decides whether it ends in tools and a
 * revoke button or in an error line. Pressing revoke starts a coroutine that asks first, deletes
 * the invite over HTTP and then calls the owner's callback. The row never updates its own content,
 * so showing the new state is up to the owner.
 */
#include "ui/invites/invite_list_item.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/invites/invite_tools.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool streamerShown(const PlimorContext &context)
{
    return context.app() && context.app()->settings().streamer();
}

// A missing count reads as 0, so a record without "uses" still gives a full "0 / limit" line.
QString readUses(const Json &value)
{
    return value.isMissing() ? u"0"_s : string(value);
}

} // namespace

InviteListItem::InviteListItem(PlimorContext &context, JsonMap invite, std::function<void()> changed, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _invite(std::move(invite)),
      _changed(std::move(changed))
{
    setObjectName(u"invite-row-"_s + string(_invite[u"code"]));
    const TextTheme &text = _context.theme().text;
    const QColor main = _context.colors().onSurface;
    const QColor quiet = _context.colors().onSurfaceVariant;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Each call appends below the one before, so the order of the calls is the order of the rows.
    const auto line = [&](const QString &name, const QString &value, const PTextStyle &style, QColor colour) {
        QLabel *label = plainLabel(_context, value, style, colour);
        label->setObjectName(name);
        label->setWordWrap(true);
        column->addWidget(label);
        return label;
    };
    line(u"invite-row-code"_s, streamerShown(_context) ? hiddenInviteText : string(_invite[u"code"]), text.titleMedium,
         main);
    line(u"invite-row-creator"_s, _context.t(u"createdBy"_s) + u": "_s + User(object(_invite[u"creator"])).name(),
         text.bodySmall, quiet);
    // A limit that is missing or 0 means no limit: uses 3 with max_uses 10 ends in "3 / 10", with
    // max_uses 0 in "3 / " and the "unlimited" text.
    const Json limit = _invite[u"max_uses"];
    const QString limitText = limit.isMissing() || string(limit) == u"0" ? _context.t(u"unlimited"_s) : string(limit);
    line(u"invite-row-uses"_s, _context.t(u"maxUses"_s) + u": "_s + readUses(_invite[u"uses"]) + u" / "_s + limitText,
         text.bodySmall, quiet);
    line(u"invite-row-expiry"_s, _context.t(u"expiry"_s) + u": "_s + inviteExpiry(_context, _invite[u"expires_at"]),
         text.bodySmall, quiet);
    const QString label = string(_invite[u"label"]);
    if (!label.isEmpty())
        line(u"invite-row-label"_s, label, text.bodyMedium, main);
    // A null "revoked_at" counts like a missing one. Expiry and use counts play no part in this
    // choice.
    const Json revoked = _invite[u"revoked_at"];
    if (revoked.isMissing() || revoked.isNull()) {
        column->addWidget(new InviteTools(_context, _invite));
        auto *revoke = new PButton(_context, u"revokeInvite"_s, {}, {}, true);
        revoke->setObjectName(u"invite-revoke"_s);
        QPointer<InviteListItem> self(this);
        revoke->setOnPressed([self] {
            if (self)
                runInBackground(self->revoke(), u"revoke invite"_s);
        });
        column->addWidget(revoke, 0, Qt::AlignLeft);
    } else {
        line(u"invite-row-invalid"_s, _context.t(u"invalidInvite"_s), text.bodySmall, _context.colors().error);
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(_context, body, 18));
}

QCoro::Task<> InviteListItem::revoke()
{
    // `action` below stays a local of this coroutine while perform is awaited, so the lambda's
    // captures outlive the waits inside it. Context and code are taken out first, because the row
    // may be deleted during a wait.
    QPointer<InviteListItem> self(this);
    PlimorContext *plimor = &_context;
    const QString code = string(_invite[u"code"]);
    const ActionFactory action = [self, plimor, code]() -> QCoro::Task<> {
        const bool confirmed = co_await confirmAction(self.data(), plimor, u"revokeInvite"_s);
        PlimorState *state = plimor->app();
        // The dialog can stay open for long, so the row and the state are tested again before
        // anything is sent.
        if (!confirmed || !self || !state)
            co_return;
        // An invite already gone counts as revoked.
        co_await IdempotentApi::deleteIfExists(state->services().rest(), apiPathOf(u"invites"_s, code));
        // Reached when the delete did not throw, so a failed revoke does not make the owner
        // reload.
        if (self && self->_changed)
            self->_changed();
    };
    co_await perform(self.data(), plimor, action);
}

} // namespace plimor

#include "moc_invite_list_item.cpp"
