#pragma once

#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The dialogs of the server screens. Until those screens arrive each opens
// its slot in the standard dialog and changes nothing.

// Creates a channel in the open server, under a category when one is given;
// completes when the dialog closes, saved or not.
QCoro::Task<> createChannelDialog(QPointer<QWidget> anchor, PlimorContext *context,
                                  std::optional<QString> parentId = std::nullopt,
                                  QString type = QStringLiteral("text"));
// The event editor for a new event of the open server.
QCoro::Task<> createEventDialog(QPointer<QWidget> anchor, PlimorContext *context);
// The phone's directory sheet of a server: its guide, or with `channels`
// its channel list.
QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> anchor, PlimorContext *context, Guild guild,
                                        bool channels = false);
// The server's onboarding questions (the onboarding window's; declared here
// too, beside the other server dialogs the menus open).
QCoro::Task<> showGuildOnboarding(QPointer<QWidget> anchor, PlimorContext *context, Guild guild);

} // namespace plimor
