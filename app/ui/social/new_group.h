#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Starts a group conversation with chosen friends. The social screens
// bring the dialog; until then it opens its place. Ends when closed.
QCoro::Task<> newGroup(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
