#pragma once

#include "core/models/channel.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Asks for a new name and sends it, without outer spaces; a blank name is
// refused in the dialog, and cancelling or keeping the name sends nothing.
// With `whileMounted` the request goes only while `view` still stands. The
// reply is applied as the channel's update event would be; a failure shows
// over `view`'s window, which stays when a rebuild replaces the row.
QCoro::Task<> renameChannel(QPointer<QWidget> view, PlimorContext *plimor, Channel channel, bool whileMounted);

} // namespace plimor
