#pragma once

#include "core/models/channel.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Asks for a new name and sends it; cancelling sends nothing. With
// `whileMounted` the request goes only while `view` still stands. The new
// name arrives through the channel's update event; a failure shows over
// `view`'s window, which stays when a rebuild replaces the row.
QCoro::Task<> renameChannel(QPointer<QWidget> view, PlimorContext *plimor, Channel channel, bool whileMounted);

} // namespace plimor
