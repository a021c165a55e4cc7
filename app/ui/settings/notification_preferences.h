#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The notification settings of a channel or, with `guildScope`, a server,
// anchored at `anchor` in a wide window (the control's rectangle when none
// is given). Until the settings screens arrive it opens its slot in the
// standard dialog and changes nothing.
QCoro::Task<> notificationPreferences(QPointer<QWidget> control, PlimorContext *context, QString id, bool guildScope,
                                      std::optional<QRectF> anchor = std::nullopt);

} // namespace plimor
