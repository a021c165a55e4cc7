#include "data/http/http_api.h"

#include "core/json/readers.h"
#include "core/version/client_version.h"

#include <QNetworkRequest>
#include <QRegularExpression>

namespace plimor {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr Milliseconds headLimit = 20s;
constexpr Milliseconds bodyLimit = 20s;
constexpr Milliseconds retryDelay = 200ms;

ApiError sessionChanged()
{
    return ApiError(u"session_changed"_s, u"The active account changed."_s, 0);
}

// A standing-only session may read its standing and the version rules,
// appeal, renew and sign out; nothing else.
bool allowedWhileStandingOnly(const QString &method, const QString &path)
{
    if (method == u"GET")
        return path == u"/users/@me/standing" || path == u"/client/version";
    if (method == u"POST")
        return path == u"/appeals" || path == u"/auth/refresh" || path == u"/auth/logout";
    return false;
}

// The session list lives under "/auth/" but still needs a renewed token.
bool isSessionListCall(const QString &method, const QString &path)
{
    static const QRegularExpression oneSession(u"^/auth/sessions/[^/]+\\z"_s);
    if (method == u"GET")
        return path == u"/auth/sessions";
    return method == u"DELETE" && oneSession.match(path).hasMatch();
}

// Long-running service work that must finish, head and body, within its
// own limit instead of the usual two 20-second phases.
std::optional<Milliseconds> wholeExchangeLimit(const QString &method, const QString &path)
{
    static const QRegularExpression linkListRefresh(u"^/admin/link-lists/[^/]+/refresh\\z"_s);
    if (method != u"POST")
        return std::nullopt;
    if (linkListRefresh.match(path).hasMatch() || path == u"/help/uvo/intake")
        return 120s;
    if (path == u"/help/uvo/relatos")
        return 60s;
    return std::nullopt;
}

// Built outside the coroutines: g++ 12 miscompiles brace lists there.
JsonMap productQuery()
{
    return JsonMap{{u"produto"_s, u"plimor"_s}};
}

} // namespace

struct HttpApi::Call {
    QString method;
    QString path;
    Json body;
    std::optional<JsonMap> query;
    std::function<bool()> sessionActive;
    AliveFlag alive;
    // One transport retry per call, shared by the send after a renewal.
    bool retried = false;

    void checkSession() const
    {
        if (sessionActive && !sessionActive())
            throw sessionChanged();
    }
};

HttpApi::HttpApi(Clock &clock) : client(std::make_unique<QNetworkAccessManager>()), _clock(clock) {}

HttpApi::~HttpApi()
{
    *_alive = false;
}

void HttpApi::ensureAlive(const AliveFlag &alive)
{
    if (!*alive)
        throw TransportError(u"The HTTP client is closed"_s);
}

QCoro::Task<Json> HttpApi::request(QString method, QString path, Json body, std::optional<JsonMap> query)
{
    // Sign-in screens show "offline" for these instead of a raw failure.
    const bool authPost = method == u"POST" && path.startsWith(u"/auth/");
    QString offlineMessage;
    try {
        co_return co_await _request(method, path, std::move(body), std::move(query), {});
    } catch (const RequestTimeout &) {
        if (!authPost)
            throw;
        offlineMessage = u"Request timed out"_s;
    } catch (const TransportError &) {
        if (!authPost)
            throw;
        offlineMessage = u"Connection unavailable"_s;
    }
    throw ApiError(u"offline"_s, offlineMessage, 0);
}

QCoro::Task<Json> HttpApi::requestForSession(QString method, QString path, Json body,
                                             std::function<bool()> sessionActive)
{
    co_return co_await _request(std::move(method), std::move(path), std::move(body), productQuery(),
                                std::move(sessionActive));
}

QCoro::Task<Json> HttpApi::_request(QString method, QString path, Json body, std::optional<JsonMap> query,
                                    std::function<bool()> sessionActive)
{
    auto call =
        std::make_shared<Call>(Call{method, path, std::move(body), std::move(query), std::move(sessionActive), _alive});
    call->checkSession();
    if (standingOnly && !allowedWhileStandingOnly(method, path))
        throw ApiError(u"standing_only"_s, u"This session only allows account standing and appeals."_s, 403);
    const bool sessionList = isSessionListCall(method, path);

    std::pair<int, QByteArray> reply = co_await sendWithRetry(call);
    ensureAlive(call->alive);

    if (reply.first == 401 && (!path.startsWith(u"/auth/") || sessionList) && onUnauthorized) {
        call->checkSession();
        const bool renewed = co_await renewSession();
        ensureAlive(call->alive);
        if (renewed) {
            reply = co_await sendWithRetry(call);
            ensureAlive(call->alive);
        }
    }
    call->checkSession();
    if (method == u"DELETE" && reply.first == 404)
        co_return Json(nullptr);
    co_return decode(reply.first, reply.second);
}

QCoro::Task<std::pair<int, QByteArray>> HttpApi::sendWithRetry(std::shared_ptr<Call> call)
{
    try {
        co_return co_await sendOnce(call);
    } catch (const TransportError &) {
        // Only reads are safe to send twice; a write may have been applied.
        const bool read = call->method == u"GET" || call->method == u"HEAD";
        if (!read || call->retried)
            throw;
        call->retried = true;
    }
    ensureAlive(call->alive);
    co_await _clock.sleep(retryDelay);
    ensureAlive(call->alive);
    co_return co_await sendOnce(call);
}

QCoro::Task<std::pair<int, QByteArray>> HttpApi::sendOnce(std::shared_ptr<Call> call)
{
    call->checkSession();
    ensureOpen();
    // Built anew for every send, so a send after a renewal has the new token.
    QNetworkRequest request = detail::prepareRequest(uri(call->path, call->query));
    for (const auto &[name, value] : headers())
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    const QByteArray verb = call->method.toLatin1();
    detail::ReplyHandle reply;
    if (!call->body.isMissing()) {
        request.setRawHeader("Content-Type", "application/json");
        reply = detail::ReplyHandle(client->sendCustomRequest(request, verb, encodeJson(call->body)));
    } else if (verb == "GET") {
        reply = detail::ReplyHandle(client->get(request));
    } else if (verb == "HEAD") {
        reply = detail::ReplyHandle(client->head(request));
    } else if (verb == "DELETE") {
        reply = detail::ReplyHandle(client->sendCustomRequest(request, verb));
    } else {
        // An empty body still announces its length of 0.
        reply = detail::ReplyHandle(client->sendCustomRequest(request, verb, QByteArray()));
    }

    // Long service work has one limit for the whole exchange; anything else
    // has one for the head and one for the rest.
    const std::optional<Milliseconds> whole = wholeExchangeLimit(call->method, call->path);
    detail::WholeReply result =
        co_await detail::readWholeReply(std::move(reply), whole ? std::nullopt : std::optional<Milliseconds>(headLimit),
                                        whole.value_or(bodyLimit), _clock);
    co_return std::pair(result.status, std::move(result.body));
}

QCoro::Task<bool> HttpApi::renewSession()
{
    std::function<QCoro::Task<bool>()> renew = onUnauthorized;
    co_return co_await refreshInFlight.run(std::move(renew));
}

HttpHeaders HttpApi::headers() const
{
    HttpHeaders result{
        {u"Accept-Language"_s, language},
        {u"X-Plimor-Version"_s, build::clientVersion},
        {u"X-Plimor-Platform"_s, build::platform},
    };
    if (const std::optional<QString> channel = clientVersionChannel(build::distributionChannel))
        result.append({u"X-Plimor-Channel"_s, *channel});
    if (accessToken)
        result.append({u"Authorization"_s, u"Bearer "_s + *accessToken});
    return result;
}

QUrl HttpApi::uri(const QString &path, const std::optional<JsonMap> &query) const
{
    QUrl url(baseUrl + path);
    if (query) {
        // Encoded here rather than by QUrlQuery, which leaves "+" and "&"
        // in values as they are.
        QStringList pairs;
        for (const JsonEntry &entry : *query) {
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(entry.key)) + u'=' +
                         QString::fromLatin1(QUrl::toPercentEncoding(string(entry.value, u"null"_s)));
        }
        url.setQuery(pairs.isEmpty() ? QString() : pairs.join(u'&'), QUrl::StrictMode);
    }
    return url;
}

Json HttpApi::decode(int status, const QByteArray &body) const
{
    Json decoded;
    if (!body.isEmpty()) {
        try {
            decoded = decodeJson(body);
        } catch (const JsonDecodeError &) {
            // A broken success body is the caller's problem; a broken error
            // body still makes an error from its status.
            if (status < 400)
                throw;
        }
    }
    if (status < 400)
        return body.isEmpty() ? Json(nullptr) : decoded;

    const JsonMap *decodedMap = decoded.asMap();
    const JsonMap error =
        decodedMap && decodedMap->value(u"error").isMap() ? decodedMap->value(u"error").toMap() : JsonMap();
    if (status == 426 && string(error[u"code"]) == u"client_outdated" && onOutdated) {
        try {
            onOutdated(error);
        } catch (...) {
            // The report is a courtesy; the call fails the same either way.
        }
    }
    const QString statusText = u"HTTP "_s + QString::number(status);
    const QString code = status == 404 ? u"not_found"_s : string(error[u"code"], u"http_error"_s);
    throw ApiError(code, string(error[u"message"], statusText), status, decodedMap ? *decodedMap : JsonMap());
}

void HttpApi::dispose()
{
    _disposed = true;
    client->clearConnectionCache();
}

void HttpApi::ensureOpen() const
{
    if (_disposed)
        throw TransportError(u"The HTTP client is closed"_s);
}

namespace IdempotentApi {

QCoro::Task<> deleteIfExists(HttpApi &api, QString path, Json body)
{
    try {
        co_await api.request(u"DELETE"_s, std::move(path), std::move(body));
    } catch (const ApiError &error) {
        if (!error.notFound())
            throw;
    }
}

} // namespace IdempotentApi

} // namespace plimor
