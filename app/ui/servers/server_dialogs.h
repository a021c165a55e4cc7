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

// The server screens' dialogs that other screens open. Until those screens
// arrive each opens its place in the standard dialog; they end when it is
// closed.

// Invites people to the open server, to `channel` when given. `anchor`
// places the wide window's panel at a menu row.
QCoro::Task<> inviteDialog(QPointer<QWidget> context, PlimorContext *plimor, std::optional<Channel> channel = {},
                           std::optional<QRectF> anchor = {});
// Creates a channel in the open server, inside the category `parent` when
// given.
QCoro::Task<> createChannelDialog(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QString> parent = {});
// The phone's directory sheet of a server: its guide, or with `channels`
// its channel list.
QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> context, PlimorContext *plimor, Guild guild,
                                        bool channels = false);

} // namespace plimor
