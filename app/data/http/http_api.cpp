#include "data/http/http_api.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/version/client_version.h"
#include "data/http/api_path.h"
#include "data/http/http_api_state.h"

#include <QNetworkRequest>
#include <QRegularExpression>

namespace plimor {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using detail::HttpApiState;
using State = std::shared_ptr<HttpApiState>;

constexpr Milliseconds headLimit = 20s;
constexpr Milliseconds bodyLimit = 20s;
constexpr Milliseconds retryDelay = 200ms;

ApiError sessionChanged()
{
    return ApiError(u"session_changed"_s, u"The active account changed."_s, 0);
}

// A standing-only session may read its standing and the version rules,
// appeal, renew and sign out; nothing else.
bool allowedWhileStandingOnly(HttpMethod method, const QString &path)
{
    if (method == HttpMethod::Get)
        return path == u"/users/@me/standing" || path == u"/client/version";
    if (method == HttpMethod::Post)
        return path == u"/appeals" || path == u"/auth/refresh" || path == u"/auth/logout";
    return false;
}

// The session list lives under "/auth/" but still needs a renewed token.
bool isSessionListCall(HttpMethod method, const QString &path)
{
    static const QRegularExpression oneSession(u"^/auth/sessions/[^/]+\\z"_s);
    if (method == HttpMethod::Get)
        return path == u"/auth/sessions";
    return method == HttpMethod::Delete && oneSession.match(path).hasMatch();
}

// Long-running service work that must finish, head and body, within its
// own limit instead of the usual two 20-second phases.
std::optional<Milliseconds> wholeExchangeLimit(HttpMethod method, const QString &path)
{
    static const QRegularExpression linkListRefresh(u"^/admin/link-lists/[^/]+/refresh\\z"_s);
    if (method != HttpMethod::Post)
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

struct Call {
    HttpMethod method;
    QString path;
    Json body;
    std::optional<JsonMap> query;
    std::function<bool()> sessionActive;
    // One transport retry per call, shared by the send after a renewal.
    bool retried = false;

    void checkSession() const
    {
        if (sessionActive && !sessionActive())
            throw sessionChanged();
    }
};

using Reply = std::pair<int, QByteArray>;

QCoro::Task<Reply> sendOnce(State state, std::shared_ptr<Call> call)
{
    call->checkSession();
    state->ensureOpen();
    QNetworkRequest request = state->prepare(state->uri(call->path, call->query));
    const QByteArray verb = httpMethodName(call->method).toLatin1();
    detail::ReplyHandle reply;
    if (!call->body.isMissing()) {
        request.setRawHeader("Content-Type", "application/json");
        reply = detail::ReplyHandle(state->client->sendCustomRequest(request, verb, encodeJson(call->body)));
    } else if (call->method == HttpMethod::Get) {
        reply = detail::ReplyHandle(state->client->get(request));
    } else if (call->method == HttpMethod::Delete) {
        reply = detail::ReplyHandle(state->client->sendCustomRequest(request, verb));
    } else {
        // An empty body still announces its length of 0.
        reply = detail::ReplyHandle(state->client->sendCustomRequest(request, verb, QByteArray()));
    }

    // Long service work has one limit for the whole exchange; anything else
    // has one for the head and one for the rest.
    const std::optional<Milliseconds> whole = wholeExchangeLimit(call->method, call->path);
    detail::WholeReply result =
        co_await detail::readWholeReply(std::move(reply), whole ? std::nullopt : std::optional<Milliseconds>(headLimit),
                                        whole.value_or(bodyLimit), state->clock);
    co_return Reply(result.status, std::move(result.body));
}

QCoro::Task<Reply> sendWithRetry(State state, std::shared_ptr<Call> call)
{
    try {
        co_return co_await sendOnce(state, call);
    } catch (const TransportError &) {
        // Only reads are safe to send twice; a write may have been applied.
        if (call->method != HttpMethod::Get || call->retried)
            throw;
        call->retried = true;
    }
    // A client put away while the read failed sends nothing again, and does
    // not wait on its clock either: the clock may have gone with its owner,
    // while a caller's coroutine still holds the client.
    state->ensureOpen();
    co_await sleepFor(state->clock, retryDelay);
    state->ensureOpen();
    co_return co_await sendOnce(state, call);
}

QCoro::Task<Json> runCall(State state, std::shared_ptr<Call> call)
{
    ensureStaysOnPath(call->path);
    call->checkSession();
    state->checkStanding(allowedWhileStandingOnly(call->method, call->path),
                         u"This session only allows account standing and appeals."_s);
    const bool sessionList = isSessionListCall(call->method, call->path);

    Reply reply = co_await sendWithRetry(state, call);
    state->ensureAlive();

    if (reply.first == 401 && (!call->path.startsWith(u"/auth/") || sessionList) && state->onUnauthorized) {
        call->checkSession();
        const bool renewed = co_await HttpApiState::renewAfterUnauthorized(state, detail::FailedRenewal::KeepReply);
        if (renewed) {
            reply = co_await sendWithRetry(state, call);
            state->ensureAlive();
        }
    }
    call->checkSession();
    co_return state->decode(reply.first, reply.second);
}

QCoro::Task<Json> requestCall(State state, HttpMethod method, QString path, Json body, std::optional<JsonMap> query)
{
    // Sign-in screens show "offline" for these instead of a raw failure.
    const bool authPost = method == HttpMethod::Post && path.startsWith(u"/auth/");
    auto call = std::make_shared<Call>();
    call->method = method;
    call->path = std::move(path);
    call->body = std::move(body);
    call->query = std::move(query);
    QString offlineMessage;
    try {
        co_return co_await runCall(std::move(state), std::move(call));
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

} // namespace

QString httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return u"GET"_s;
    case HttpMethod::Post:
        return u"POST"_s;
    case HttpMethod::Put:
        return u"PUT"_s;
    case HttpMethod::Patch:
        return u"PATCH"_s;
    case HttpMethod::Delete:
        return u"DELETE"_s;
    }
    return QString();
}

// ---- the shared state

namespace detail {

HttpApiState::HttpApiState(Clock &clock) : clock(clock), baseUrl(build::apiBaseUrl), language(u"en"_s) {}

HttpHeaders HttpApiState::headers(HeaderSet set) const
{
    HttpHeaders result{{u"Accept-Language"_s, language}};
    if (set.clientHeaders) {
        result.append({u"X-Plimor-Version"_s, build::clientVersion});
        result.append({u"X-Plimor-Platform"_s, build::platform});
        if (const std::optional<QString> channel = clientVersionChannel(build::distributionChannel))
            result.append({u"X-Plimor-Channel"_s, *channel});
    }
    if (set.token && accessToken)
        result.append({u"Authorization"_s, u"Bearer "_s + *accessToken});
    return result;
}

QUrl HttpApiState::uri(const QString &path, const std::optional<JsonMap> &query) const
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

QNetworkRequest HttpApiState::prepare(const QUrl &url, HeaderSet set) const
{
    QNetworkRequest request = prepareRequest(url);
    for (const auto &[name, value] : headers(set))
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    return request;
}

Json HttpApiState::decode(int status, const QByteArray &body) const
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

void HttpApiState::checkStanding(bool allowed, const QString &message) const
{
    if (standingOnly && !allowed)
        throw ApiError(u"standing_only"_s, message, 403);
}

void HttpApiState::ensureOpen() const
{
    ensureAlive();
    if (disposed)
        throw TransportError(u"The HTTP client is closed"_s);
}

void HttpApiState::ensureAlive() const
{
    if (!alive)
        throw TransportError(u"The HTTP client is closed"_s);
}

QCoro::Task<bool> HttpApiState::renewAfterUnauthorized(std::shared_ptr<HttpApiState> state, FailedRenewal onFailure)
{
    std::function<QCoro::Task<bool>()> renew = state->onUnauthorized;
    bool renewed = false;
    if (onFailure == FailedRenewal::KeepReply) {
        renewed = co_await state->refreshInFlight.run(std::move(renew));
    } else {
        try {
            renewed = co_await state->refreshInFlight.run(std::move(renew));
        } catch (...) {
            // A renewal that broke renewed nothing: the session is as
            // expired as when it answers false.
            renewed = false;
        }
    }
    state->ensureAlive();
    if (!renewed && onFailure == FailedRenewal::SessionExpired)
        throw ApiError(u"session_expired"_s, u"HTTP 401"_s, 401);
    co_return renewed;
}

} // namespace detail

// ---- the client

HttpApi::HttpApi(Clock &clock) : _state(std::make_shared<detail::HttpApiState>(clock)) {}

HttpApi::~HttpApi()
{
    endCalls();
}

void HttpApi::endCalls()
{
    // Ending the replies wakes the calls waiting on them; they find the flag
    // down and fail instead of going on.
    _state->alive = false;
    _state->client.reset();
}

void HttpApi::setBaseUrl(QString baseUrl)
{
    _state->baseUrl = std::move(baseUrl);
}

QString HttpApi::baseUrl() const
{
    return _state->baseUrl;
}

void HttpApi::setLanguage(QString language)
{
    _state->language = std::move(language);
}

QString HttpApi::language() const
{
    return _state->language;
}

void HttpApi::setAccessToken(std::optional<QString> accessToken)
{
    _state->accessToken = std::move(accessToken);
}

std::optional<QString> HttpApi::accessToken() const
{
    return _state->accessToken;
}

void HttpApi::setStandingOnly(bool standingOnly)
{
    _state->standingOnly = standingOnly;
}

bool HttpApi::standingOnly() const
{
    return _state->standingOnly;
}

void HttpApi::setOnUnauthorized(std::function<QCoro::Task<bool>()> onUnauthorized)
{
    _state->onUnauthorized = std::move(onUnauthorized);
}

void HttpApi::setOnOutdated(std::function<void(JsonMap)> onOutdated)
{
    _state->onOutdated = std::move(onOutdated);
}

void HttpApi::setCompressMedia(std::function<QCoro::Task<UploadFile>(UploadFile, QString)> compressMedia)
{
    _state->compressMedia = std::move(compressMedia);
}

QCoro::Task<Json> HttpApi::request(HttpMethod method, QString path, Json body, std::optional<JsonMap> query)
{
    return requestCall(_state, method, std::move(path), std::move(body), std::move(query));
}

QCoro::Task<Json> HttpApi::requestForSession(HttpMethod method, QString path, Json body,
                                             std::function<bool()> sessionActive)
{
    auto call = std::make_shared<Call>();
    call->method = method;
    call->path = std::move(path);
    call->body = std::move(body);
    call->query = productQuery();
    call->sessionActive = std::move(sessionActive);
    return runCall(_state, std::move(call));
}

HttpHeaders HttpApi::headers() const
{
    return _state->headers();
}

QUrl HttpApi::uri(const QString &path, const std::optional<JsonMap> &query) const
{
    return _state->uri(path, query);
}

Json HttpApi::decode(int status, const QByteArray &body) const
{
    return _state->decode(status, body);
}

void HttpApi::dispose()
{
    _state->disposed = true;
    if (_state->client)
        _state->client->clearConnectionCache();
}

bool HttpApi::isDisposed() const
{
    return _state->disposed;
}

namespace IdempotentApi {

QCoro::Task<> deleteIfExists(HttpApi &api, QString path, Json body)
{
    try {
        co_await api.request(HttpMethod::Delete, std::move(path), std::move(body));
    } catch (const ApiError &error) {
        if (!error.notFound())
            throw;
    }
}

} // namespace IdempotentApi

} // namespace plimor
