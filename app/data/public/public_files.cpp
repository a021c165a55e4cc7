#include "data/public/public_files.h"

#include "data/http/network_reply.h"

namespace plimor::detail {

PublicFilesClient makePublicFilesClient()
{
    return PublicFilesClient(new QNetworkAccessManager());
}

QCoro::Task<std::optional<JsonMap>> loadPublicObject(QNetworkAccessManager *client, QUrl url, Clock *clock)
{
    QNetworkRequest request = prepareRequest(url);
    // Caches between here and the site must not answer with an old release.
    request.setRawHeader("Cache-Control", "no-cache, no-store");
    request.setRawHeader("Pragma", "no-cache");
    try {
        const WholeReply reply =
            co_await readWholeReply(ReplyHandle(client->get(request)), std::nullopt, publicFileLimit, *clock);
        if (reply.status != 200)
            co_return std::nullopt;
        const Json decoded = decodeJson(reply.body);
        if (const JsonMap *map = decoded.asMap())
            co_return *map;
    } catch (...) {
        // Public files are optional extras: whatever went wrong, the caller
        // shows its fallback.
    }
    co_return std::nullopt;
}

} // namespace plimor::detail
