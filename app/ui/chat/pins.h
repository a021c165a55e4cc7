#pragma once

#include "core/models/channel.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The pinned messages of a channel, anchored at `anchor`. Until the
// conversation screens arrive it opens its slot in the standard dialog.
QCoro::Task<> showPins(QPointer<QWidget> anchor, PlimorContext *context, Channel channel);

} // namespace plimor
