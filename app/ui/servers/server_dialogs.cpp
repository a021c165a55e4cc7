#include "ui/servers/server_dialogs.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/shell/shell_slot.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> openServerDialogSlot(QPointer<QWidget> from, PlimorContext *context, QString viewName, QString guildId)
{
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [context, viewName, guildId](DialogRoute &) {
        auto *panel = new ShellSlot(*context, viewName, ShellSlot::Surface::raised);
        panel->setProperty("guildId", guildId);
        panel->setFixedSize(380, 440);
        return panel;
    };
    co_await plimorDialog(from, context, builder);
}

} // namespace

QCoro::Task<> inviteDialog(QPointer<QWidget> from, PlimorContext *context, QString guildId,
                           std::optional<QString> channelId, std::optional<QRectF> anchor)
{
    Q_UNUSED(channelId);
    Q_UNUSED(anchor);
    co_await openServerDialogSlot(from, context, u"inviteDialog"_s, guildId);
}

QCoro::Task<> showGuildOnboarding(QPointer<QWidget> from, PlimorContext *context, QString guildId)
{
    co_await openServerDialogSlot(from, context, u"GuildOnboarding"_s, guildId);
}

} // namespace plimor
