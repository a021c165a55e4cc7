#pragma once

// The REST client's last look at every file it sends.

#include "data/http/http_api.h"

#include <QCoro/QCoroTask>

namespace plimor {

// The file as `cleanForUpload` lets it leave, cleaned on a worker. Fails
// with ApiError "picture_not_cleaned" for a picture that could not be
// cleaned, so that nothing of it is sent.
QCoro::Task<HttpApi::UploadFile> cleanUpload(HttpApi::UploadFile file, QString purpose);

} // namespace plimor
