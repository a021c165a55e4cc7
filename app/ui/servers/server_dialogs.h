#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The server screens' dialogs that other views open. They arrive with those
// screens; until then each opens its place in the standard dialog.

// The invite panel of a server, for `channelId` when given; `anchor` is the
// desktop menu row it was chosen from.
QCoro::Task<> inviteDialog(QPointer<QWidget> from, PlimorContext *context, QString guildId,
                           std::optional<QString> channelId = std::nullopt,
                           std::optional<QRectF> anchor = std::nullopt);

// The onboarding questionnaire of a server.
QCoro::Task<> showGuildOnboarding(QPointer<QWidget> from, PlimorContext *context, QString guildId);

} // namespace plimor
