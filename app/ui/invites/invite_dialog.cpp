/*
 * Settles which channel an invite is for, then opens the invite sheet on it. guildInviteDialog
 * takes the channel from the given server and hands it to inviteDialog, which would otherwise look
 * at the open server. Without any channel inviteDialog still opens the sheet, while
 * guildInviteDialog stops at a toast.
 */
#include "ui/invites/invite_dialog.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int invitePanelWidth = 456;

} // namespace

std::optional<Channel> inviteDialogChannel(PlimorContext &plimor, std::optional<Channel> channel)
{
    if (channel)
        return channel;
    PlimorState *state = plimor.app();
    if (!state)
        return std::nullopt;
    const std::optional<Guild> &guild = state->navigation().guild();
    if (!guild)
        return std::nullopt;
    const std::optional<Channel> &open = state->navigation().channel();
    // An open channel whose server id differs from the open server's is passed over, and the
    // search goes on through that server's own channels.
    if (open && open->guildId() == guild->id())
        return open;
    for (const Channel &candidate : guild->channels())
        if (candidate.type() == u"text")
            return candidate;
    return std::nullopt;
}

std::optional<Channel> guildInviteChannel(const Guild &guild)
{
    for (const Channel &channel : guild.channels()) {
        if (channel.type() != u"text")
            continue;
        if (!channel.guildId().isEmpty())
            return channel;
        // The sheet takes a channel without its server for none at all.
        JsonMap record = channel.record().copy();
        // The id goes into a copy of the record, so the guild's own channel keeps the record it
        // had.
        record.insert(u"guild_id"_s, guild.id());
        return Channel(record);
    }
    return std::nullopt;
}

QCoro::Task<> inviteDialog(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QRectF> anchor,
                           std::optional<Channel> channel)
{
    if (!context || !plimor)
        co_return;
    const std::optional<Channel> target = inviteDialogChannel(*plimor, std::move(channel));
    if (!desktopPopovers(context) && plimor->mobile()) {
        co_await showMobileInvite(context, plimor, target);
        co_return;
    }
    // Sheet and panel are made only when the menu calls the builder. The target is captured by
    // value, so the builder does not lean on this function's locals.
    const MenuBuilder builder = [plimor, target]() -> QWidget * {
        auto *sheet = new MobileInviteSheet(*plimor, target, std::nullopt);
        auto *panel = new PMenuPanel(*plimor, {sheet}, invitePanelWidth);
        panel->setObjectName(u"invite-panel"_s);
        return panel;
    };
    co_await showAnchoredMenu(anchor ? *anchor : anchorRectOf(context), builder, context, plimor);
}

QCoro::Task<> guildInviteDialog(QPointer<QWidget> context, PlimorContext *plimor, Guild guild)
{
    if (!context || !plimor)
        co_return;
    std::optional<Channel> channel = guildInviteChannel(guild);
    if (!channel) {
        showPToast(context, *plimor, plimor->t(u"inviteNoChannel"_s).replace(u"{server}"_s, guild.name()));
        co_return;
    }
    // With a channel given, inviteDialogChannel returns it at once, so the open server has no say
    // here.
    co_await inviteDialog(context, plimor, std::nullopt, std::move(channel));
}

} // namespace plimor
