#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Opens the editor of the signed-in user's custom status text, anchored at
// `anchor` where the window is wide enough; completes when it closes.
QCoro::Task<> showStatusEditor(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor);

} // namespace plimor
