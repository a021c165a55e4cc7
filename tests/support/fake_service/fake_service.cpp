#include "support/fake_service/fake_service.h"

#include "support/async_test.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

const QString apiPrefix = u"/api/v1"_s;

} // namespace

FakeService::FakeService(Clock &clock, QObject *parent)
    : QObject(parent),
      _clock(clock),
      _gateway(std::make_unique<FakeGateway>())
{
    _gateway->setTokenCheck([this](const QString &token) { return _records.accessTokens.contains(token); });
    installAuthRoutes();
    installSignInRoutes();
    installUserRoutes();
    installPublicRoutes();
}

FakeService::~FakeService() = default;

bool FakeService::start()
{
    _server = std::make_unique<FakeHttpServer>([this](const FakeRequest &request) { return answer(request); }, false);
    connect(_server.get(), &FakeHttpServer::requestReceived, this,
            [this](const FakeRequest &request) { _requests.append(request); });
    return _server->start() && _gateway->listen();
}

QString FakeService::origin() const
{
    return u"http://127.0.0.1:%1"_s.arg(_server ? _server->serverPort() : 0);
}

QString FakeService::baseUrl() const
{
    return origin() + apiPrefix;
}

QString FakeService::secureOrigin()
{
    if (!_secureServer) {
        _secureServer =
            std::make_unique<FakeHttpServer>([this](const FakeRequest &request) { return answer(request); }, true);
        connect(_secureServer.get(), &FakeHttpServer::requestReceived, this,
                [this](const FakeRequest &request) { _requests.append(request); });
        if (!_secureServer->start())
            return {};
    }
    return u"https://localhost:%1"_s.arg(_secureServer->serverPort());
}

void FakeService::acceptTestCertificates()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QString FakeService::apiPathOf(const QString &apiPath)
{
    return apiPrefix + apiPath;
}

void FakeService::route(const QByteArray &method, const QString &apiPath, FakeHandler handler)
{
    routeRaw(method, apiPathOf(apiPath), std::move(handler));
}

void FakeService::routeRaw(const QByteArray &method, const QString &path, FakeHandler handler)
{
    _routes.insert(RouteKey{method, path}, std::move(handler));
}

void FakeService::seed(const QByteArray &method, const QString &apiPath, FakeReply reply)
{
    route(method, apiPath, [reply](const FakeRequest &) { return reply; });
}

void FakeService::enqueue(const QByteArray &method, const QString &apiPath, FakeReply reply)
{
    enqueueRaw(method, apiPathOf(apiPath), std::move(reply));
}

void FakeService::enqueueRaw(const QByteArray &method, const QString &path, FakeReply reply)
{
    _queued[RouteKey{method, path}].enqueue(std::move(reply));
}

FakeHandler FakeService::routeHandler(const QByteArray &method, const QString &apiPath) const
{
    return _routes.value(RouteKey{method, apiPathOf(apiPath)});
}

FakeReply FakeService::answer(const FakeRequest &request)
{
    const RouteKey key{request.method, request.path};
    auto queued = _queued.find(key);
    if (queued != _queued.end() && !queued->isEmpty())
        return queued->dequeue();
    if (const auto handler = _routes.constFind(key); handler != _routes.constEnd())
        return (*handler)(request);
    return FakeReply::error(404, u"not_found"_s, u"Unknown route"_s);
}

QList<FakeRequest> FakeService::requestsTo(const QByteArray &method, const QString &apiPath) const
{
    QList<FakeRequest> matching;
    for (const FakeRequest &request : _requests) {
        if (request.method == method && request.apiPath() == apiPath)
            matching.append(request);
    }
    return matching;
}

int FakeService::count(const QByteArray &method, const QString &apiPath) const
{
    return int(requestsTo(method, apiPath).size());
}

bool FakeService::waitForRequests(int total, int realTimeLimitMs)
{
    return spinUntil([&] { return _requests.size() >= total; }, realTimeLimitMs);
}

void FakeService::releaseHeld()
{
    if (_server)
        _server->releaseHeld();
    if (_secureServer)
        _secureServer->releaseHeld();
}

int FakeService::heldCount() const
{
    return (_server ? _server->heldCount() : 0) + (_secureServer ? _secureServer->heldCount() : 0);
}

int FakeService::stalledCount() const
{
    return (_server ? _server->stalledCount() : 0) + (_secureServer ? _secureServer->stalledCount() : 0);
}

} // namespace plimor::test
