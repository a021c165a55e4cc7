#pragma once

#include "data/http/http_api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// A picture the person picked for a server (its icon, banner or an emoji),
// cleaned as every upload is: its kind is read from the bytes, whatever the
// name says, and everything but what draws it is dropped. Nothing when the
// choice was cancelled or `from` went; throws ApiErrorDisplay for a file too
// large (`serverPictureLimit`, checked before it is read) or one that
// cannot be cleaned.
QCoro::Task<std::optional<HttpApi::UploadFile>> pickServerPicture(QPointer<QWidget> from, PlimorContext *plimor,
                                                                  QString pickerName, QStringList extensions);

// The same for a file already chosen, on a worker.
QCoro::Task<HttpApi::UploadFile> readServerPicture(PlimorContext *plimor, QString path);

} // namespace plimor
