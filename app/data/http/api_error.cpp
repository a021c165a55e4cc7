/*
 * Builds the text of an error once, in the constructor, so that `what()` only returns stored
 * bytes.
 */
#include "data/http/api_error.h"

namespace plimor {

ApiError::ApiError(QString errorCode, QString errorMessage, qint64 httpStatus, JsonMap replyBody)
    : code(std::move(errorCode)),
      message(std::move(errorMessage)),
      status(httpStatus),
      body(std::move(replyBody))
{
    _what = QStringLiteral("%1 (%2): %3").arg(code).arg(status).arg(message).toUtf8();
}

} // namespace plimor
