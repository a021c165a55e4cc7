#pragma once

#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The channel an invite opened without one is for: the open channel when it
// belongs to the open server, else that server's first text channel, else
// none.
std::optional<Channel> inviteDialogChannel(PlimorContext &plimor, std::optional<Channel> channel);

// The channel an invite to `guild` itself is made on, whichever server is
// open: its first text channel, named as the server's; none without one.
std::optional<Channel> guildInviteChannel(const Guild &guild);

// Opens the invite sheet for `channel` (see inviteDialogChannel): the phone
// sheet in the narrow phone layout, otherwise a panel anchored at `anchor`
// or at `context`. Completes when it closes.
QCoro::Task<> inviteDialog(QPointer<QWidget> context, PlimorContext *plimor,
                           std::optional<QRectF> anchor = std::nullopt, std::optional<Channel> channel = std::nullopt);

// Opens the invite sheet for `guild` on its own channel (guildInviteChannel).
// A server without a text channel gets a notice instead: an invite is made
// on a channel, and the open server's would lead elsewhere.
QCoro::Task<> guildInviteDialog(QPointer<QWidget> context, PlimorContext *plimor, Guild guild);

} // namespace plimor
