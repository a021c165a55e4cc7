#pragma once

#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Opens the thread of `message` beside the conversation. Until threads
// arrive it opens their slot in the standard dialog.
QCoro::Task<> openMessageThread(QPointer<QWidget> from, PlimorContext *context, Message message);

} // namespace plimor
