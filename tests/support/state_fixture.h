#pragma once

// A state over the service double, virtual time, preferences in memory and
// the service doubles, made anew for each test and torn down state first.

#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/recording_clock.h"
#include "support/scripted_video_surfaces.h"
#include "support/state_doubles.h"
#include "support/test_network_interfaces.h"

#include <QTest>

#include <functional>
#include <memory>

namespace plimor::test {

class StateFixture {
public:
    // `withService` false: no double, no REST client (pure local tests).
    // `withGateway`: a realtime client for the double's gateway too.
    bool start(bool withService = true, bool withGateway = false)
    {
        trayMenus.clear();
        journal.clear();
        readyEvents = 0;
        clock = std::make_unique<RecordingClock>();
        preferences = std::make_shared<MemoryPreferenceStore>();
        await(preferences->load());
        StateServices services;
        services.clock = clock.get();
        services.preferences = preferences;
        services.vault = vault = std::make_shared<MemoryVault>();
        if (withService) {
            service = std::make_unique<FakeService>(*clock);
            if (!service->start())
                return false;
            services.api = std::make_shared<HttpApi>(*clock);
            services.api->setBaseUrl(service->baseUrl());
            // The double publishes the product's public files too.
            services.publicOrigin = service->origin();
            if (withGateway) {
                SocketGatewayConfig config;
                config.url = service->gatewayUrl();
                config.networkInterfaces = &networkInterfaces;
                config.random = [](quint32) { return 0u; };
                services.gateway = gateway = std::make_shared<SocketGateway>(config, *clock);
            }
        }
        services.voice = voice = std::make_shared<RecordingVoice>();
        callEngine.reset();
        if (makeCallEngine && services.api)
            services.callEngine = makeCallEngine(*services.api, *clock);
        else
            services.callEngine = callEngine = std::make_shared<RecordingCallEngine>();
        services.alerts = alerts = std::make_shared<RecordingDesktopAlerts>();
        services.soundboardPlayer = soundboard = std::make_shared<RecordingSoundboard>();
        librarySoundboard = std::make_shared<RecordingSoundboard>();
        services.makeSoundboardPlayer = [sounds = librarySoundboard] { return sounds; };
        services.audioDucking = ducking = std::make_shared<RecordingDucking>();
        services.noiseSuppression = noise = std::make_shared<RecordingNoise>();
        if (makeUpdater && service)
            services.updater = makeUpdater(*service);
        else if (scriptedUpdater)
            services.updater = scriptedUpdater;
        else
            services.updater = updater = std::make_shared<ManifestUpdater>();
        services.videoSurfaces = videoSurfaces = std::make_shared<ScriptedVideoSurfaces>();
        services.cameraEffects = cameraEffects;
        services.systemLanguages = [this] { return systemLanguages; };
        services.traySender = [this](JsonMap menu) -> QCoro::Task<> {
            trayMenus.append(menu);
            journal.append(QStringLiteral("tray"));
            co_return;
        };
        soundboard->journal = &journal;
        state = std::make_unique<PlimorState>(std::move(services));
        state->texts().setBuiltIn(StateTexts::loadBuiltIn());
        // Connected after the state, so a READY counted here is one the
        // state has been handed.
        if (gateway)
            QObject::connect(gateway.get(), &SocketGateway::events, gateway.get(), [this](const JsonMap &event) {
                if (event[QStringLiteral("t")] == Json(QStringLiteral("READY")))
                    ++readyEvents;
            });
        return true;
    }

    // READY renews message access, so a selection made before it lands is
    // rightly dropped as stale: tests that select start after it.
    bool waitForReady()
    {
        if (!spinUntil([this] { return readyEvents > 0; }))
            return false;
        clock->advance(Milliseconds(0));
        return true;
    }

    // What a page began (the home's feed and pulse, say) is answered before
    // the double and the clock go: a retry must not wake on a clock that is
    // gone.
    void settle()
    {
        int seen = -1;
        while (service && seen != int(service->requests().size())) {
            seen = int(service->requests().size());
            QTest::qWait(60);
        }
    }

    void stop()
    {
        state.reset();
        gateway.reset();
        service.reset();
        clock.reset();
    }

    // Signs a user in locally (the session's own operations come later) and
    // gives the REST client the double's token for that user.
    void signIn(const QString &userId, JsonMap extra = JsonMap())
    {
        JsonMap user{{QStringLiteral("id"), userId}, {QStringLiteral("age_group"), QStringLiteral("adult")}};
        for (const JsonEntry &entry : extra)
            user.insert(entry.key, entry.value);
        state->session().setUser(User(user));
        state->session().setSessionFamily(QStringLiteral("family-") + userId);
        if (service)
            state->services().api->setAccessToken(service->issueAccessToken(userId));
    }

    // Hands the state the servers the double holds for `userId`, as the
    // bootstrap would, without one.
    void loadGuildsOf(const QString &userId)
    {
        QList<Guild> guilds;
        for (const JsonMap &guild : service->records().guildsOf(userId))
            guilds.append(Guild(service->records().guildFor(userId, guild)));
        state->guilds().setGuilds(guilds);
    }

    // Opens a server's channel in the navigation as the user sees it,
    // without loading its history, and returns it.
    Channel showChannel(const QString &userId, const QString &guildId, const QString &channelId)
    {
        FakeRecords &records = service->records();
        state->navigation().setGuild(state->guilds().guild(guildId));
        const Channel channel(records.channelFor(userId, records.channel(channelId)));
        state->navigation().setChannel(channel);
        return channel;
    }

    // Joins the voice channel `channelId` as the room page would, and lets
    // the join's first report reach the double. A channel the double does
    // not know is made, under that id, in a server of the user's own.
    void enterVoiceRoom(const QString &userId, const QString &channelId)
    {
        FakeRecords &records = service->records();
        if (records.channel(channelId).isEmpty()) {
            const QList<JsonMap> owned = records.guildsOf(userId);
            const QString guildId =
                string((owned.isEmpty() ? records.addGuild(QStringLiteral("Voice"), userId) : owned.first())[u"id"]);
            JsonMap channel = records.addChannel(guildId, channelId, QStringLiteral("voice"));
            channel.insert(QStringLiteral("id"), channelId);
        }
        const JsonMap channel = records.channelFor(userId, records.channel(channelId));
        loadGuildsOf(userId);
        state->navigation().setGuild(state->guilds().guild(string(channel[u"guild_id"])));
        const int reports = service->count("POST", QStringLiteral("/voice/state"));
        await(state->voice().joinVoice(Channel(channel)));
        QVERIFY(spinUntil([&] { return service->count("POST", QStringLiteral("/voice/state")) > reports; }));
        QTest::qWait(30);
        service->clearRequests();
    }

    // A call engine of the test's own, over the double's REST client and the
    // fixture's clock; without one, the recording engine (`callEngine`).
    std::function<std::shared_ptr<P2PCall>(HttpApi &, Clock &)> makeCallEngine;
    // The camera processor's channel, when a test scripts the program.
    std::optional<CameraEffects> cameraEffects;

    int readyEvents = 0;
    std::unique_ptr<RecordingClock> clock;
    // What the device says its languages are; a test may switch it.
    QStringList systemLanguages{QStringLiteral("en-US")};
    std::unique_ptr<FakeService> service;
    TestNetworkInterfaces networkInterfaces;
    std::shared_ptr<SocketGateway> gateway;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::shared_ptr<MemoryVault> vault;
    std::shared_ptr<RecordingVoice> voice;
    std::shared_ptr<RecordingCallEngine> callEngine;
    std::shared_ptr<RecordingDesktopAlerts> alerts;
    std::shared_ptr<RecordingSoundboard> soundboard;
    // What every chat view's library-sound player records into.
    std::shared_ptr<RecordingSoundboard> librarySoundboard;
    std::shared_ptr<RecordingDucking> ducking;
    std::shared_ptr<RecordingNoise> noise;
    std::shared_ptr<ManifestUpdater> updater;
    // Set before `start`, the state gets this updater instead.
    std::shared_ptr<ScriptedUpdater> scriptedUpdater;
    // Set before `start`, the state gets the updater this makes over the
    // started double (the real one, reading the double's download area).
    std::function<std::shared_ptr<DesktopUpdater>(FakeService &)> makeUpdater;
    std::shared_ptr<ScriptedVideoSurfaces> videoSurfaces;
    std::unique_ptr<PlimorState> state;
    QList<JsonMap> trayMenus;
    QStringList journal;
};

} // namespace plimor::test
