#pragma once

#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Opens the thread of `message`: beside the conversation on the desktop, as a
// full page of its own in the narrow layout, which closes the thread when it
// is closed.
QCoro::Task<> openMessageThread(QPointer<QWidget> from, PlimorContext *context, Message message);

} // namespace plimor
