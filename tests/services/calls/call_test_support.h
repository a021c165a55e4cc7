#pragma once

// Clients of one test process that call each other: each has its own REST
// client, realtime connection and call engine, all on one virtual clock, and
// the engines share the media plugin of the process, on the loopback
// interface with a generated tone for a microphone.

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "media_test_support.h"
#include "services/p2p_call_engine.h"
#include "support/async_test.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/service_fixture.h"
#include "support/test_network_interfaces.h"

#include <functional>
#include <memory>

namespace plimor::test {

// Real media needs real time: negotiation on a loaded machine is given long.
constexpr int mediaTimeoutMs = 60000;

struct CallClient {
    QString userId;
    FakeSession session;
    std::unique_ptr<HttpApi> api;
    std::unique_ptr<SocketGateway> gateway;
    std::unique_ptr<P2PCallEngine> call;
    QList<JsonMap> signals;
    bool online = false;
    // How a received signal reaches the engine; by default at once.
    std::function<void(const JsonMap &)> deliver;

    void handOver(const JsonMap &signal) { runInBackground(call->handleSignal(signal), QStringLiteral("test signal")); }

    std::shared_ptr<PeerLink> peer(const QString &id) const { return call->peer(id); }
    bool connectedTo(const QString &id) const
    {
        const auto found = call->peer(id);
        return found && found->connected;
    }
};

class CallHarness {
public:
    // The plugin's options may bring test cameras.
    bool start(MediaPluginOptions options = offlineMediaOptions())
    {
        if (!_fixture.start())
            return false;
        _media = std::make_unique<MediaHost>(options);
        return true;
    }

    void stop()
    {
        for (auto &client : _clients) {
            if (client->call && client->call->active())
                test::await(client->call->close(), mediaTimeoutMs);
            client->call.reset();
            client->gateway.reset();
            client->api.reset();
        }
        _clients.clear();
        _media.reset();
        _fixture.stop();
    }

    ServiceFixture &fixture() { return _fixture; }
    FakeService &service() { return _fixture.service(); }
    MediaHost &media() { return *_media; }

    CallClient &addClient(const QString &userId)
    {
        auto client = std::make_unique<CallClient>();
        CallClient *raw = client.get();
        raw->userId = userId;
        raw->session = service().signIn(userId);
        raw->api = std::make_unique<HttpApi>(_fixture.clock());
        raw->api->setBaseUrl(service().baseUrl());
        raw->api->setAccessToken(raw->session.access);
        raw->call = std::make_unique<P2PCallEngine>(*raw->api, _media->engine.libraryMessenger(),
                                                    QStringLiteral("/calls"), _fixture.clock());
        raw->deliver = [raw](const JsonMap &signal) { raw->handOver(signal); };
        raw->gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        QObject::connect(raw->gateway.get(), &SocketGateway::online, [raw](bool online) { raw->online = online; });
        QObject::connect(raw->gateway.get(), &SocketGateway::events, [raw](const JsonMap &event) {
            const QString type = string(event[u"t"]);
            const JsonMap data = object(event[u"d"]);
            if (type == u"CALL_SIGNAL") {
                raw->signals.append(data);
                raw->deliver(data);
            } else if (type == u"CALL_UPDATE") {
                raw->call->update(data);
            }
        });
        raw->gateway->connect(raw->session.access);
        _clients.push_back(std::move(client));
        return *raw;
    }

    bool online(const CallClient &client)
    {
        return spinUntil([&] { return client.online; }, 10000);
    }

    // Starts the call on the client, the microphone open.
    void begin(CallClient &client, const JsonMap &record)
    {
        JsonMap ice;
        ice.insert(QStringLiteral("ice_servers"), JsonList());
        test::await(client.call->begin(record, ice, false, JsonMap(), client.userId, false), mediaTimeoutMs);
    }

    // Inbound audio packets of one connection, as the plugin counts them.
    qint64 inboundAudioPackets(const QString &connectionId)
    {
        const auto reply =
            _media->call(QStringLiteral("getStats"), QVariantMap{{QStringLiteral("peerConnectionId"), connectionId}});
        if (!reply || !reply->isSuccess())
            return -1;
        qint64 packets = 0;
        for (const QVariant &item : reply->value().toMap().value(QStringLiteral("stats")).toList()) {
            const QVariantMap stat = item.toMap();
            if (stat.value(QStringLiteral("type")) == QLatin1String("inbound-rtp"))
                packets +=
                    stat.value(QStringLiteral("values")).toMap().value(QStringLiteral("packetsReceived")).toLongLong();
        }
        return packets;
    }

private:
    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    std::unique_ptr<MediaHost> _media;
    std::vector<std::unique_ptr<CallClient>> _clients;
};

inline QSet<QString> trackSet(const QStringList &ids)
{
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace plimor::test
