/*
 * Passes an outgoing file's bytes, name and purpose through `cleanInBackground` and hands back the
 * result under the name the cleaning gives it.
 */
#include "services/upload_cleaning.h"

#include "data/http/api_error.h"
#include "services/media_compression.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<HttpApi::UploadFile> cleanUpload(HttpApi::UploadFile file, QString purpose)
{
    // The bytes move out of `file`, so nothing after this line may read them.
    CompressionRequest request{std::move(file.bytes), file.fileName, std::move(purpose)};
    std::optional<CompressedMedia> cleaned = co_await cleanInBackground(std::move(request));
    if (!cleaned)
        throw ApiError(u"picture_not_cleaned"_s, u"The picture could not be cleaned of its hidden details"_s);
    co_return HttpApi::UploadFile{std::move(cleaned->bytes), std::move(cleaned->filename)};
}

} // namespace plimor
