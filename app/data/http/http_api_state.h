#pragma once

// What the two halves of HttpApi (JSON requests and file transfers) share:
// the settings, the network client, the single-flight renewal, and the steps
// both take. Only HttpApi's own sources include this.

#include "core/async/async.h"
#include "data/http/http_api.h"
#include "data/http/network_reply.h"

#include <QNetworkAccessManager>

#include <memory>

namespace plimor::detail {

// Which headers a request carries.
struct HeaderSet {
    // The client's version, platform and channel besides the language.
    bool clientHeaders = true;
    // The bearer token, when there is one.
    bool token = true;
};

// What a renewal that does not bring a new token means for the call.
enum class FailedRenewal {
    // The 401 reply stands; an error of the renewal fails the call as it is.
    KeepReply,
    // ApiError "session_expired", whether the renewal answered false or
    // failed.
    SessionExpired,
};

struct HttpApiState {
    explicit HttpApiState(Clock &clock);

    Clock &clock;
    // Sends every request; gone with the HttpApi, which ends its replies.
    std::unique_ptr<QNetworkAccessManager> client = std::make_unique<QNetworkAccessManager>();
    QString baseUrl;
    QString language;
    std::optional<QString> accessToken;
    bool standingOnly = false;
    std::function<QCoro::Task<bool>()> onUnauthorized;
    std::function<void(JsonMap)> onOutdated;
    std::function<QCoro::Task<HttpApi::UploadFile>(HttpApi::UploadFile, QString)> compressMedia;
    // The one renewal in progress, shared by every call that meets a 401.
    SingleFlight<bool> refreshInFlight;
    bool disposed = false;
    // False once the HttpApi is destroyed. Its calls hold this state, so they
    // read the flag safely after each wait and stop there.
    bool alive = true;

    HttpHeaders headers(HeaderSet set = {}) const;
    QUrl uri(const QString &path, const std::optional<JsonMap> &query) const;
    Json decode(int status, const QByteArray &body) const;
    // A request to `url` with the shared settings and the chosen headers,
    // built anew for every send so that a send after a renewal has the new
    // token.
    QNetworkRequest prepare(const QUrl &url, HeaderSet set = {}) const;

    // Refuses a call of a standing-only session unless `allowed`; the JSON
    // and the file halves word the refusal differently.
    void checkStanding(bool allowed, const QString &message) const;
    // Throws TransportError once the client is closed or destroyed.
    void ensureOpen() const;
    // Throws TransportError once the HttpApi is destroyed.
    void ensureAlive() const;

    // The renewal of a call that met a 401: starts or joins the shared one.
    // True when the call is to be sent again with the new token.
    static QCoro::Task<bool> renewAfterUnauthorized(std::shared_ptr<HttpApiState> state, FailedRenewal onFailure);
};

} // namespace plimor::detail
