#pragma once

// The one REST client of the library: common headers and bearer token, JSON
// bodies, the error record, bounded waits, one retry of reads, one shared
// token renewal, the standing-only gate, and file transfers.
//
// Every request family includes this header, so it stays lean: the network
// machinery lives with the sources.

#include "core/async/clock.h"
#include "core/json/json.h"
#include "data/http/api_error.h"
#include "data/http/http_errors.h"
#include "data/http/http_method.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor {

namespace detail {
struct HttpApiState;
}

// Header names and values in the order they are sent.
using HttpHeaders = QList<std::pair<QString, QString>>;

class HttpApi {
public:
    // A file as an upload sends it.
    struct UploadFile {
        QByteArray bytes;
        QString fileName;
    };

    static constexpr qint64 defaultDownloadLimit = 26'214'400; // 25 MiB
    static constexpr qint64 fileDownloadLimit = 524'288'000;   // 500 MiB
    static inline const QString partialSuffix = QStringLiteral(".plimor-partial");

    explicit HttpApi(Clock &clock = Clock::instance());
    // Calls still under way fail with TransportError.
    ~HttpApi();
    // Ends every call still out, each caller waking with a failure, and
    // takes no call after: for an owner that goes before the api does.
    void endCalls();
    HttpApi(const HttpApi &) = delete;
    HttpApi &operator=(const HttpApi &) = delete;

    // Prefix of every request path, without a trailing slash.
    void setBaseUrl(QString baseUrl);
    QString baseUrl() const;
    // Value of "Accept-Language"; the state sets the interface language here.
    void setLanguage(QString language);
    QString language() const;
    // Sent as the bearer token; set while a session is accepted.
    void setAccessToken(std::optional<QString> accessToken);
    std::optional<QString> accessToken() const;
    // True while the session may only see its standing and appeal.
    void setStandingOnly(bool standingOnly);
    bool standingOnly() const;
    // Renews the session; true means a new token is now set. Every call that
    // meets a 401 while one renewal runs waits for that same renewal.
    void setOnUnauthorized(std::function<QCoro::Task<bool>()> onUnauthorized);
    // Told, with the reply's error object, that the service refuses this
    // client as outdated.
    void setOnOutdated(std::function<void(JsonMap)> onOutdated);
    // Sees every file before it is sent (its purpose, or empty where the
    // upload has none or is sized already) and hands back what may leave;
    // it throws to refuse the upload. Installed by the media layer; without
    // it the bytes are sent as given.
    void setCompressMedia(std::function<QCoro::Task<UploadFile>(UploadFile file, QString purpose)> compressMedia);

    // Completes with the decoded JSON of the reply (null for an empty body).
    // Fails with ApiError, RequestTimeout, TransportError, or JsonDecodeError
    // for a success body that is not JSON. A POST under "/auth/" reports a
    // time-out or lost connection as ApiError "offline". A DELETE answered
    // 404 fails like any other call: only the caller knows whether "already
    // gone" is done (IdempotentApi::deleteIfExists) or a missing route.
    QCoro::Task<Json> request(HttpMethod method, QString path, Json body = Json(),
                              std::optional<JsonMap> query = std::nullopt);
    // A request of the typing styles: its own fixed query, refused or dropped
    // (ApiError "session_changed") once `sessionActive` answers false.
    QCoro::Task<Json> requestForSession(HttpMethod method, QString path, Json body,
                                        std::function<bool()> sessionActive);

    // The common headers, built anew on each call.
    HttpHeaders headers() const;
    // The base URL + path; a query map replaces the path's own query.
    QUrl uri(const QString &path, const std::optional<JsonMap> &query = std::nullopt) const;
    // The decode rule: the value of a success reply, or the ApiError of an
    // error reply (telling the outdated hook about a rejected client first).
    Json decode(int status, const QByteArray &body) const;
    // Closes the client: calls already under way finish, new sends fail.
    void dispose();
    bool isDisposed() const;

    // A multipart POST of one file and text fields; the decoded reply as a
    // map (empty when it is not an object).
    QCoro::Task<JsonMap> upload(QString path, QString fileName, QByteArray bytes, JsonMap fields = JsonMap());
    // The whole body of a vetted file URL, at most `maxBytes`.
    QCoro::Task<QByteArray> download(QString url, qint64 maxBytes = defaultDownloadLimit);
    // Streams the body of a vetted file URL into `targetPath`; the target is
    // replaced only once the whole body arrived, and left as it was on any
    // failure.
    QCoro::Task<> downloadTo(QString url, QString targetPath);
    // The same for a file that a record names (an attachment, a voice note,
    // a picture): only from the service's own media paths
    // (`serviceMediaUrl`), so that no record makes the client connect to a
    // host of its choosing; anything else fails with "unsafe_url" before any
    // connection.
    QCoro::Task<QByteArray> downloadMedia(QString url, qint64 maxBytes = defaultDownloadLimit);
    QCoro::Task<> downloadMediaTo(QString url, QString targetPath);

private:
    // Shared with the calls under way, which may outlive the client.
    std::shared_ptr<detail::HttpApiState> _state;
};

namespace IdempotentApi {
// A DELETE that also succeeds when the thing is already gone.
QCoro::Task<> deleteIfExists(HttpApi &api, QString path, Json body = Json());
} // namespace IdempotentApi

} // namespace plimor
