#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The notification choices of one scope ("guild", "channel") and its id;
// `anchor` is the desktop menu row it was chosen from. The settings screens
// bring the real panel; until then it opens its place in the standard
// dialog.
QCoro::Task<> notificationPreferences(QPointer<QWidget> from, PlimorContext *context, QString scope, QString id,
                                      std::optional<QRectF> anchor = std::nullopt);

} // namespace plimor
