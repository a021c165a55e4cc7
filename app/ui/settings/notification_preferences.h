#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

enum class NotificationScope { channel, guild };

// The notification level and mute of one channel or server, saved through
// the settings' notification scopes. The settings screens bring the panel;
// until then it opens its place in the standard dialog. Ends when closed.
QCoro::Task<> notificationPreferences(QPointer<QWidget> context, PlimorContext *plimor, QString id,
                                      NotificationScope scope, std::optional<QRectF> anchor = {});

} // namespace plimor
