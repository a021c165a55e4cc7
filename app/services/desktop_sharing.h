#pragma once

#include "engine/method_channel.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class HttpApi;

// Offers `text` through the system's sharing picker ("share"). `origin` is
// the asking control's rectangle in the window's logical pixels. True when a
// picker was shown; false when the program has none (the caller then copies
// the text). Text of 1 to 4,096 characters and a title of at most 256 are
// checked here (ArgumentError "Invalid share text"); the program's own
// refusals are passed on.
QCoro::Task<bool> shareLink(MethodChannel channel, QString text, std::optional<QRectF> origin, QString title);

// No picker takes profile links on this desktop: always false, so that the
// caller copies the link.
QCoro::Task<bool> shareProfileUrl(QString url);

// The file name offered in the save dialog and shown on the file card: only
// the last part of whatever the service or the sender called it, never a
// path; without control, line-break or direction-changing characters,
// leading dots, trailing dots and blanks; at most 200 bytes of UTF-8, the
// extension kept. Nothing left is "attachment" with the extension of
// `contentType`, when it has one.
inline constexpr qsizetype largestAttachmentNameBytes = 200;
QString attachmentFileName(const QString &suggestedName, const QString &contentType = QString());

// Asks the user where to save (none when cancelled); lives with the screens.
using SaveLocationChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

// Downloads `url` to where the user chooses; a cancelled choice does
// nothing. Failures reach the caller.
QCoro::Task<> saveAttachment(std::shared_ptr<HttpApi> api, QString url, QString suggestedName,
                             SaveLocationChooser chooseLocation);

} // namespace plimor
