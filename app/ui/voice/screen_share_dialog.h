#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Lets the user pick a screen or window, a quality and, when going live, a
// stream title, and starts the share through the state. Completes when the
// dialog closes, or at once when the user may not share here.
QCoro::Task<> screenShareDialog(QPointer<QWidget> context, PlimorContext *plimor, bool broadcast = false);

} // namespace plimor
