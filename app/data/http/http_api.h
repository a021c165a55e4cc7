#pragma once

// The one REST client of the library: common headers and bearer token, JSON
// bodies, the error record, bounded waits, one retry of reads, one shared
// token renewal, the standing-only gate, and file transfers.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/build_constants.h"
#include "core/json/json.h"
#include "data/http/api_error.h"
#include "data/http/http_errors.h"
#include "data/http/network_reply.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor {

// TEMPORARY stand-in for the REST client's new surface; replaced on merge.
enum class HttpMethod { Get, Post, Put, Patch, Delete };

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
    ~HttpApi();
    HttpApi(const HttpApi &) = delete;
    HttpApi &operator=(const HttpApi &) = delete;

    // Sends every request; closed by `dispose`.
    std::unique_ptr<QNetworkAccessManager> client;
    // Prefix of every request path, without a trailing slash.
    QString baseUrl = build::apiBaseUrl;
    // Value of "Accept-Language"; the state sets the interface language here.
    QString language = QStringLiteral("en");
    // Sent as the bearer token; set while a session is accepted.
    std::optional<QString> accessToken;
    // True while the session may only see its standing and appeal.
    bool standingOnly = false;
    // Renews the session; true means a new token is now in `accessToken`.
    std::function<QCoro::Task<bool>()> onUnauthorized;
    // Told, with the reply's error object, that the service refuses this
    // client as outdated.
    std::function<void(JsonMap)> onOutdated;
    // The one renewal in progress, shared by every call that meets a 401.
    SingleFlight<bool> refreshInFlight;
    // Re-encodes an image before an upload for a purpose other than a chat
    // attachment (avatars, banners, icons ...), off the event loop. Installed
    // by the media layer; without it the bytes are sent as given.
    std::function<QCoro::Task<UploadFile>(UploadFile file, QString purpose)> compressMedia;

    // Completes with the decoded JSON of the reply (null for an empty body).
    // Fails with ApiError, RequestTimeout, TransportError, or JsonDecodeError
    // for a success body that is not JSON. A "POST" under "/auth/" reports a
    // time-out or lost connection as ApiError "offline".
    QCoro::Task<Json> request(QString method, QString path, Json body = Json(),
                              std::optional<JsonMap> query = std::nullopt);
    QCoro::Task<Json> request(HttpMethod method, QString path, Json body = Json(),
                              std::optional<JsonMap> query = std::nullopt)
    {
        static const char16_t *const names[] = {u"GET", u"POST", u"PUT", u"PATCH", u"DELETE"};
        return request(QString::fromUtf16(names[static_cast<int>(method)]), std::move(path), std::move(body),
                       std::move(query));
    }
    void setBaseUrl(QString url) { baseUrl = std::move(url); }
    void setLanguage(QString code) { language = std::move(code); }
    void setAccessToken(std::optional<QString> token) { accessToken = std::move(token); }
    void setStandingOnly(bool only) { standingOnly = only; }
    void setOnUnauthorized(std::function<QCoro::Task<bool>()> callback) { onUnauthorized = std::move(callback); }
    void setOnOutdated(std::function<void(JsonMap)> callback) { onOutdated = std::move(callback); }
    // A request of the typing styles: its own fixed query, refused or dropped
    // (ApiError "session_changed") once `sessionActive` answers false.
    QCoro::Task<Json> requestForSession(QString method, QString path, Json body, std::function<bool()> sessionActive);

    // The common headers, built anew on each call.
    HttpHeaders headers() const;
    // `baseUrl` + path; a query map replaces the path's own query.
    QUrl uri(const QString &path, const std::optional<JsonMap> &query = std::nullopt) const;
    // The decode rule: the value of a success reply, or the ApiError of an
    // error reply (telling `onOutdated` about a rejected client first).
    Json decode(int status, const QByteArray &body) const;
    // Closes the client: calls already under way finish, new sends fail.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // A multipart POST of one file and text fields; the decoded reply as a
    // map (empty when it is not an object).
    QCoro::Task<JsonMap> upload(QString path, QString fileName, QByteArray bytes, JsonMap fields = JsonMap());
    // The whole body of a vetted file URL, at most `maxBytes`.
    QCoro::Task<QByteArray> download(QString url, qint64 maxBytes = defaultDownloadLimit);
    // Streams the body of a vetted file URL into `targetPath`; the target is
    // replaced only once the whole body arrived, and left as it was on any
    // failure.
    QCoro::Task<> downloadTo(QString url, QString targetPath);

private:
    struct Call;

    QCoro::Task<Json> _request(QString method, QString path, Json body, std::optional<JsonMap> query,
                               std::function<bool()> sessionActive);
    QCoro::Task<std::pair<int, QByteArray>> sendWithRetry(std::shared_ptr<Call> call);
    QCoro::Task<std::pair<int, QByteArray>> sendOnce(std::shared_ptr<Call> call);
    QCoro::Task<bool> renewSession();

    // The reply of a vetted file request, its body still unread.
    QCoro::Task<detail::ReplyHandle> _fileResponse(QString url, qint64 limit);
    QCoro::Task<detail::ReplyHandle> sendFileRequest(QUrl url, bool underBase);
    // Lets an unwanted reply go, reading a short error body to its end.
    QCoro::Task<> discardBody(detail::ReplyHandle &reply);
    // The next piece of a file body, empty at its end.
    QCoro::Task<QByteArray> nextChunk(QNetworkReply *reply, Milliseconds gap);

    void ensureOpen() const;
    // Every coroutine of the client takes this flag before its first wait
    // and checks it after each one: destroying the client ends its replies,
    // which wakes those coroutines while the object is already going away.
    using AliveFlag = std::shared_ptr<const bool>;
    static void ensureAlive(const AliveFlag &alive);

    Clock &_clock;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

namespace IdempotentApi {
// A DELETE that also succeeds when the thing is already gone.
QCoro::Task<> deleteIfExists(HttpApi &api, QString path, Json body = Json());
} // namespace IdempotentApi

} // namespace plimor
