#pragma once

// What the calls tests share: call records as the service sends them, and a
// device (a whole state with its own REST client and realtime connection)
// for tests in which several devices talk through one service double.

#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_sessions.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/state_doubles.h"
#include "support/test_network_interfaces.h"

#include <QList>
#include <QPair>

#include <memory>

namespace plimor::test {

// A call record: participants as (user id, state), each with its user map.
inline JsonMap callRecord(const QString &id, const QList<QPair<QString, QString>> &participants,
                          const QString &channelId = QStringLiteral("dm-1"))
{
    JsonList list;
    for (const auto &[userId, state] : participants) {
        JsonMap participant;
        participant.insert(QStringLiteral("user_id"), userId);
        participant.insert(
            QStringLiteral("user"),
            JsonMap{{QStringLiteral("id"), userId}, {QStringLiteral("display_name"), QStringLiteral("U") + userId}});
        participant.insert(QStringLiteral("state"), state);
        list.append(participant);
    }
    JsonMap call;
    call.insert(QStringLiteral("id"), id);
    call.insert(QStringLiteral("channel_id"), channelId);
    call.insert(QStringLiteral("participants"), list);
    return call;
}

// One signed-in device of a user: a state over the shared double and clock,
// with its own sign-in (session family), REST client and realtime
// connection. The call engine is given; the other services are doubles.
class CallDevice {
public:
    CallDevice(FakeService &service, Clock &clock, const QString &userId, std::shared_ptr<P2PCall> engine)
    {
        preferences = std::make_shared<MemoryPreferenceStore>();
        await(preferences->load());
        session = service.signIn(userId);
        sessionRecord = service.sessionRecord(session);
        StateServices services;
        services.clock = &clock;
        services.preferences = preferences;
        services.vault = std::make_shared<MemoryVault>();
        services.api = api = std::make_shared<HttpApi>(clock);
        api->setBaseUrl(service.baseUrl());
        SocketGatewayConfig config;
        config.url = service.gatewayUrl();
        config.networkInterfaces = &interfaces;
        config.random = [](quint32) { return 0u; };
        services.gateway = gateway = std::make_shared<SocketGateway>(config, clock);
        services.voice = voice = std::make_shared<RecordingVoice>();
        services.callEngine = engine;
        services.alerts = alerts = std::make_shared<RecordingDesktopAlerts>();
        services.soundboardPlayer = std::make_shared<RecordingSoundboard>();
        services.noiseSuppression = std::make_shared<RecordingNoise>();
        services.systemLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        services.traySender = [](JsonMap) -> QCoro::Task<> { co_return; };
        state = std::make_unique<PlimorState>(std::move(services));
        state->texts().setBuiltIn(StateTexts::loadBuiltIn());
        QObject::connect(gateway.get(), &SocketGateway::events, gateway.get(),
                         [this](const JsonMap &event) { received.append(string(event[QStringLiteral("t")])); });
    }

    ~CallDevice()
    {
        state.reset();
        gateway.reset();
    }

    // Accepts the session, runs the bootstrap and waits for READY.
    bool connect()
    {
        await(state->session().acceptSession(sessionRecord));
        await(state->bootstrap());
        return spinUntil([this] { return received.contains(QStringLiteral("READY")); }, 10000);
    }

    CallsState &calls() { return state->calls(); }

    FakeSession session;
    JsonMap sessionRecord;
    TestNetworkInterfaces interfaces;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::shared_ptr<HttpApi> api;
    std::shared_ptr<SocketGateway> gateway;
    std::shared_ptr<RecordingVoice> voice;
    std::shared_ptr<RecordingDesktopAlerts> alerts;
    std::unique_ptr<PlimorState> state;
    QStringList received;
};

} // namespace plimor::test
