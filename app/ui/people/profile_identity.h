#pragma once

#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Puts `text` on the clipboard and says so.
QCoro::Task<> copyProfileText(QPointer<QWidget> context, PlimorContext *plimor, QString text);

// The user's identity card (code, link, handle, sharing). It arrives with the
// profile screens; its place opens in the standard dialog until then.
QCoro::Task<> showProfileIdentity(QPointer<QWidget> context, PlimorContext *plimor, User user, QRectF anchor);

} // namespace plimor
