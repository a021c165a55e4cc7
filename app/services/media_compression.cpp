#include "services/media_compression.h"

namespace plimor {

// Stand-in until the re-encoder lands: every picture leaves as it is.
CompressedMedia compressImageBytes(const QByteArray &bytes, const QString &filename, const QString &) noexcept
{
    return CompressedMedia{bytes, filename};
}

CompressedMedia compressMediaRequest(const CompressionRequest &request) noexcept
{
    return compressImageBytes(request.bytes, request.filename, request.purpose);
}

QCoro::Task<CompressedMedia> compressMediaInBackground(CompressionRequest request)
{
    co_return compressMediaRequest(request);
}

} // namespace plimor
