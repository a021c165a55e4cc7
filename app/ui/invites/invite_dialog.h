#pragma once

#include "core/models/channel.h"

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

// Opens the invite sheet for `channel` (see inviteDialogChannel): the phone
// sheet in the narrow phone layout, otherwise a panel anchored at `anchor`
// or at `context`. Completes when it closes.
QCoro::Task<> inviteDialog(QPointer<QWidget> context, PlimorContext *plimor,
                           std::optional<QRectF> anchor = std::nullopt, std::optional<Channel> channel = std::nullopt);

} // namespace plimor
