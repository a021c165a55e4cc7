#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The support assistant's report panel, once at a time, for a signed-in user
// who is not sanctioned. It arrives with the support screens; its place opens
// in the standard dialog until then.
QCoro::Task<> feedbackDialog(QPointer<QWidget> context, PlimorContext *plimor);

// True while the panel is open.
bool feedbackDialogOpen();

} // namespace plimor
