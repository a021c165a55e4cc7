#pragma once

// The REST client and the service double on one virtual clock, made anew for
// every test function and torn down client first. Tests that only need the
// client to reach the double configure and call it through the helpers
// here, so that a change of the client's surface is adapted in one place.

#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"

#include <memory>

namespace plimor::test {

class ServiceFixture {
public:
    // False when the double found no free port.
    bool start()
    {
        _clock = std::make_unique<RecordingClock>();
        _service = std::make_unique<FakeService>(*_clock);
        if (!_service->start())
            return false;
        _api = std::make_unique<HttpApi>(*_clock);
        _api->setBaseUrl(_service->baseUrl());
        return true;
    }

    void stop()
    {
        _api.reset();
        _service.reset();
        _clock.reset();
    }

    RecordingClock &clock() { return *_clock; }
    FakeService &service() { return *_service; }
    HttpApi &api() { return *_api; }

    // The client sends this session's access token from now on (none for a
    // null session).
    void useToken(const std::optional<QString> &token) { _api->setAccessToken(token); }
    void useSession(const FakeSession &session) { useToken(session.access); }

    // One call of the client, as `HttpApi::request` makes it.
    QCoro::Task<Json> call(const QString &method, const QString &path, Json body = Json(),
                           std::optional<JsonMap> query = std::nullopt)
    {
        return _api->request(methodNamed(method), path, std::move(body), std::move(query));
    }

    // A gateway client configuration that reaches the double's gateway,
    // with no back-off jitter.
    SocketGatewayConfig gatewayConfig(NetworkInterfaces *interfaces) const
    {
        SocketGatewayConfig config;
        config.url = _service->gatewayUrl();
        config.networkInterfaces = interfaces;
        config.random = [](quint32) { return 0u; };
        return config;
    }

    // The method of a name as tests write it in their tables ("GET", ...).
    static HttpMethod methodNamed(const QString &name)
    {
        for (HttpMethod method :
             {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete}) {
            if (httpMethodName(method) == name)
                return method;
        }
        qFatal("no HTTP method is named %s", qPrintable(name));
    }

private:
    std::unique_ptr<RecordingClock> _clock;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<HttpApi> _api;
};

} // namespace plimor::test
