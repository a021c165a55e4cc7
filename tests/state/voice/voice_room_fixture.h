#pragma once

// A signed-in user in the double's world with a voice and a stage channel
// in the server they own and have open, for driving the voice room.

#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/voice_room.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/state_fixture.h"

#include <QTest>

namespace plimor::test {

class VoiceRoomFixture {
public:
    bool start()
    {
        if (!fixture.start())
            return false;
        account = service().seedAccount();
        guildId = account.guildIds.first();
        lounge = service().records().addChannel(guildId, QStringLiteral("lounge"), QStringLiteral("voice"));
        podium = service().records().addChannel(guildId, QStringLiteral("podium"), QStringLiteral("stage"));
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        return true;
    }
    void stop() { fixture.stop(); }

    PlimorState &state() { return *fixture.state; }
    VoiceRoom &voice() { return fixture.state->voice(); }
    FakeService &service() { return *fixture.service; }
    RecordingVoice &engine() { return *fixture.voice; }
    FakeVoiceRooms &rooms() { return fakeVoiceRooms(*fixture.service); }
    QString userId() const { return account.userId; }

    Channel channel(const JsonMap &record) { return Channel(service().records().channelFor(account.userId, record)); }
    // The open server becomes someone else's, whose members hold exactly
    // `permissions`.
    void restrictTo(qint64 permissions)
    {
        JsonMap guild = state().guilds().guild(guildId)->record().copy();
        guild.insert(QStringLiteral("owner_id"), account.friendId);
        const JsonList roles{JsonMap{{QStringLiteral("id"), QStringLiteral("everyone")},
                                     {QStringLiteral("name"), QStringLiteral("@everyone")},
                                     {QStringLiteral("permissions"), permissions}}};
        guild.insert(QStringLiteral("roles"), roles);
        state().guilds().setGuilds({Guild(guild)});
        state().navigation().setGuild(Guild(guild));
    }
    // Joins and lets the steps after the join (the first report among them)
    // reach the double.
    void join(const JsonMap &record)
    {
        const int reports = service().count("POST", QStringLiteral("/voice/state"));
        await(voice().joinVoice(channel(record)));
        QVERIFY(spinUntil([&] { return service().count("POST", QStringLiteral("/voice/state")) > reports; }));
        settle();
    }
    // Lets replies already on their way arrive.
    void settle() { QTest::qWait(30); }
    int count(const QString &path) { return service().count("POST", path); }
    JsonMap lastBody(const QString &path)
    {
        const QList<FakeRequest> requests = service().requestsTo("POST", path);
        return requests.isEmpty() ? JsonMap() : requests.last().json().toMap();
    }

    StateFixture fixture;
    FakeSeededAccount account;
    QString guildId;
    JsonMap lounge;
    JsonMap podium;
};

} // namespace plimor::test
