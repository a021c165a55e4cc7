#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// What streamer mode shows in place of an invite's code or link.
inline const QString hiddenInviteText = QStringLiteral("••••••");

// The expiry of a raw "expires_at" value in the UI language: the numeric
// date and the 24-hour time, or "never" when it is missing or no date.
QString inviteExpiry(PlimorContext &context, const Json &value);

// The link as the screen shows it: bullets in streamer mode.
QString shownInviteLink(PlimorContext &context, const JsonMap &invite);

// Offers the link through the system's sharing picker, anchored at
// `source`. Only a picker that answered true counts as shared; otherwise the
// link is copied and, while `source` is shown, "inviteCopied" shows. False
// when it fell back to copying.
QCoro::Task<bool> shareInvite(QPointer<QWidget> source, PlimorContext *plimor, QString link);

// The saved picture of a link's code: 512 square, white, the code in the
// 448 square at (32, 32).
QImage inviteQrPicture(const QString &link);

// Writes the picture of `link` as "Plimor-QR-<milliseconds>.png" into
// `folder` (made when missing), whole or not at all, and answers its path.
// A name already taken moves on to the next millisecond, so two saves in
// one millisecond keep both files. Throws with "Downloads unavailable" when
// `folder` is empty, and when the file cannot be written.
QString saveInviteQr(const QString &link, const QString &folder, qint64 milliseconds);

// The code of the invite's link with "close" and "saveQr"; the link text
// below it except in streamer mode. Completes when it closes.
QCoro::Task<> showInviteQr(QPointer<QWidget> context, PlimorContext *plimor, JsonMap invite);

// Copy, share and QR of one invite, as a wrapping row of secondary buttons.
class InviteTools : public QWidget {
    Q_OBJECT

public:
    InviteTools(PlimorContext &context, JsonMap invite, QWidget *parent = nullptr);

private:
    PlimorContext &_context;
    JsonMap _invite;
};

} // namespace plimor
