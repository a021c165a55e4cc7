// Joining a voice room against the double: the gate, the start-muted rule,
// the repeated join, joins that overtake each other, a channel the service
// no longer knows, and the takeover from another device of the account.

#include "core/json/json.h"
#include "data/http/api_error.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/media_transfer_required.h"
#include "state/voice/voice_preview.h"
#include "support/test_main/test_main.h"
#include "voice_room_fixture.h"

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Each test joins through room.voice() and then compares three places: the requests that reached
// the double, the joins the recording engine received, and what the state shows as channel, page
// and media ownership. The last test adds a second state that talks to the same double.
class VoiceJoinTest : public QObject {
    Q_OBJECT

    VoiceRoomFixture room;

    // Awaits the task and gives the code of the ApiError it ends with, or a null string when it
    // succeeds. Exceptions of other types pass through and fail the test.
    QString failureCode(QCoro::Task<> task)
    {
        try {
            await(std::move(task));
        } catch (const ApiError &error) {
            return error.code;
        }
        return QString();
    }

private Q_SLOTS:
    void init() { QVERIFY(room.start()); }
    void cleanup() { room.stop(); }

    void gateRefusesWithoutTouchingAnything_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text channel") << u"text"_s;
        QTest::newRow("voice channel of a conversation") << u"conversation"_s;
        QTest::newRow("guardian-locked user") << u"guardian"_s;
        QTest::newRow("signed out") << u"signed out"_s;
    }
    void gateRefusesWithoutTouchingAnything()
    {
        QFETCH(QString, kind);
        // A copy, because the rows edit the record and the fixture's lounge must stay as it is.
        JsonMap record = room.lounge.copy();
        if (kind == u"text")
            record.insert(u"type"_s, u"text"_s);
        // The type is still voice. The missing guild_id alone marks the channel as a
        // conversation's and gets it refused.
        if (kind == u"conversation")
            record.remove(u"guild_id"_s);
        if (kind == u"guardian")
            room.fixture.signIn(room.userId(),
                                JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"required"_s}});
        if (kind == u"signed out")
            room.state().session().setUser(std::nullopt);
        // A join that goes through switches to the voice page, so a page still at "chat" shows
        // that the refusal came before any change. The join count of 0 shows that it came before
        // any request too.
        room.state().navigation().setPage(u"chat"_s);

        QCOMPARE(failureCode(room.voice().joinVoice(Channel(record))), u"forbidden"_s);
        QCOMPARE(room.state().navigation().page(), u"chat"_s);
        QVERIFY(!room.voice().voiceChannel());
        QCOMPARE(room.count(u"/voice/join"_s), 0);
    }

    void joinStartsMutedByTheRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("muted");
        QTest::newRow("nothing holds") << u"none"_s << false;
        QTest::newRow("muted before") << u"mute"_s << true;
        QTest::newRow("deafened before") << u"deaf"_s << true;
        QTest::newRow("push-to-talk") << u"ptt"_s << true;
        // This row and the speaker row both join the podium. The role stored in the double is the
        // one difference, and it turns a muted start into an open one.
        QTest::newRow("stage without a role") << u"audience"_s << true;
        QTest::newRow("stage speaker") << u"speaker"_s << false;
        QTest::newRow("no speak permission") << u"no speak"_s << true;
    }
    void joinStartsMutedByTheRules()
    {
        QFETCH(QString, rule);
        QFETCH(bool, muted);
        JsonMap target = room.lounge;
        if (rule == u"mute")
            room.voice().setSelfMute(true);
        if (rule == u"deaf")
            room.voice().setSelfDeaf(true);
        if (rule == u"ptt") {
            JsonMap settings = room.state().settings().settings().copy();
            settings.insert(u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}});
            room.state().settings().setSettings(settings);
        }
        if (rule == u"audience" || rule == u"speaker")
            target = room.podium;
        if (rule == u"speaker")
            room.rooms().stageRoles.insert(room.userId(), u"speaker"_s);
        if (rule == u"no speak")
            room.restrictTo(0x1 | 0x40 | 0x100);

        room.join(target);

        QCOMPARE(room.engine().joins.size(), 1);
        // The engine is told to be muted with the join itself. Muting it afterwards would leave
        // the microphone open for a moment.
        QCOMPARE(room.engine().joins.first().muted, muted);
        QCOMPARE(room.engine().joins.first().reply[u"media_ownership_id"_s], room.state().media().mediaOwnershipId());
        QVERIFY(!room.voice().voiceConnecting());
        QCOMPARE(room.state().navigation().page(), u"voice"_s);
    }

    void microphoneErrorMutesAndClosesTheMicrophone()
    {
        room.engine().microphoneFailure = u"permission denied"_s;
        room.join(room.lounge);
        QVERIFY(room.voice().selfMute());
        // The join began unmuted, as no rule asked for muting. The microphone failure came after
        // it, closed the microphone, set selfMute and was reported to the service as self_mute.
        QCOMPARE(room.engine().joins.first().muted, false);
        QVERIFY(!room.engine().microphones.isEmpty());
        QCOMPARE(room.engine().microphones.first(), false);
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_mute"_s], Json(true));
    }

    void repeatedJoinOnlyShowsTheRoomUnlessTransferring()
    {
        room.join(room.lounge);
        room.state().navigation().setPage(u"chat"_s);
        // Joining the room one is already in sends no second request and just brings the voice
        // page back. With the transfer flag, as below, the request is sent again and carries that
        // flag.
        await(room.voice().joinVoice(room.channel(room.lounge)));
        QCOMPARE(room.count(u"/voice/join"_s), 1);
        QCOMPARE(room.state().navigation().page(), u"voice"_s);

        await(room.voice().joinVoice(room.channel(room.lounge), true));
        QCOMPARE(room.count(u"/voice/join"_s), 2);
        QCOMPARE(room.lastBody(u"/voice/join"_s)[u"transfer"_s], Json(true));
    }

    void laterJoinMakesTheEarlierReleaseItsOwnership()
    {
        const Channel lounge = room.channel(room.lounge);
        const Channel podium = room.channel(room.podium);
        std::optional<QString> failure;
        bool firstDone = false;
        // Both start before either reply: the first one's reply is stale.
        [](VoiceRoom &voice, Channel channel, bool *done) -> QCoro::Task<> {
            // Everything the coroutine needs comes in as a parameter, because it goes on after the
            // lambda object is gone and captures would then dangle. The channel is copied into its
            // frame; the voice room and `done` have to outlive it.
            co_await voice.joinVoice(channel);
            *done = true;
        }(room.voice(), lounge, &firstDone);
        await(room.voice().joinVoice(podium));
        QVERIFY(spinUntil([&] { return firstDone; }));
        QVERIFY(spinUntil([&] { return room.count(u"/voice/leave"_s) == 1; }));

        QCOMPARE(room.count(u"/voice/join"_s), 2);
        // The lounge got own-1 and the podium own-2. The overtaken join must give back own-1, its
        // own: leaving with the current ownership would end the podium instead. The engine sees
        // one join, as the stale reply never gets that far.
        QCOMPARE(room.lastBody(u"/voice/leave"_s)[u"media_ownership_id"_s], Json(u"own-1"_s));
        QCOMPARE(room.state().media().mediaOwnershipId(), std::optional(u"own-2"_s));
        QCOMPARE(room.voice().voiceChannel()->id(), podium.id());
        QCOMPARE(room.engine().joins.size(), 1);
    }

    void unknownChannelUndoesTheJoin()
    {
        // The preview and the page are set beforehand, so the checks below can tell that a failed
        // join puts back what was shown before it.
        room.state().voicePreview().setVoicePreviewChannelId(string(room.lounge[u"id"_s]));
        room.state().navigation().setPage(u"chat"_s);
        room.service().enqueue("POST", u"/voice/join"_s, FakeReply::error(404, u"not_found"_s, u"Gone"_s));

        // The service's not_found reaches the caller as voice_unavailable.
        QCOMPARE(failureCode(room.voice().joinVoice(room.channel(room.lounge))), u"voice_unavailable"_s);
        QVERIFY(!room.voice().voiceChannel());
        QCOMPARE(room.state().navigation().page(), u"chat"_s);
        QCOMPARE(room.state().voicePreview().voicePreviewChannelId(), std::optional(string(room.lounge[u"id"_s])));
        // Lets pending requests land before counting. The service granted no ownership, so there
        // is nothing to leave.
        room.settle();
        QCOMPARE(room.count(u"/voice/leave"_s), 0);
    }

    // Two devices of one account on one double: the second is refused until
    // it takes the room over, and the first is told with what it holds.
    void secondDeviceTakesTheRoomOver()
    {
        FakeService &service = room.service();
        // Both devices belong to the same user and differ by session family. The family is set in
        // the state and in the access token alike, and the double later names it as the one the
        // room was taken from.
        room.state().session().setSessionFamily(u"family-desk"_s);
        room.state().services().api->setAccessToken(service.issueAccessToken(room.userId(), 900, u"family-desk"_s));
        room.join(room.lounge);
        const std::optional<QString> firstOwnership = room.state().media().mediaOwnershipId();

        StateServices services;
        // Both devices run on the fixture's clock, which is handed over as a plain pointer, so the
        // laptop's state must not outlive the fixture. Preferences, API client and voice engine
        // are its own.
        services.clock = room.fixture.clock.get();
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        await(services.preferences->load());
        services.api = std::make_shared<HttpApi>(*room.fixture.clock);
        services.api->setBaseUrl(service.baseUrl());
        services.api->setAccessToken(service.issueAccessToken(room.userId(), 900, u"family-laptop"_s));
        auto laptopVoice = std::make_shared<RecordingVoice>();
        services.voice = laptopVoice;
        services.callEngine = std::make_shared<RecordingCallEngine>();
        services.noiseSuppression = std::make_shared<RecordingNoise>();
        PlimorState laptop(std::move(services));
        laptop.texts().setBuiltIn(StateTexts::loadBuiltIn());
        laptop.session().setUser(User(JsonMap{{u"id"_s, room.userId()}, {u"age_group"_s, u"adult"_s}}));
        laptop.session().setSessionFamily(u"family-laptop"_s);
        QList<Guild> guilds;
        // The laptop has not been through the fixture's sign-in, so its servers are filled in by
        // hand, as the double would show them to this user.
        for (const JsonMap &guild : service.records().guildsOf(room.userId()))
            guilds.append(Guild(service.records().guildFor(room.userId(), guild)));
        laptop.guilds().setGuilds(guilds);
        laptop.navigation().setGuild(laptop.guilds().guild(room.guildId));

        std::function<QCoro::Task<>()> takeover;
        try {
            await(laptop.voice().joinVoice(room.channel(room.lounge)));
        } catch (const MediaTransferRequired &required) {
            // The retry is copied out, since the exception ends with its handler. If the join were
            // not refused, takeover would stay empty and the check below would fail.
            takeover = required.retry;
        }
        QVERIFY(takeover);
        QVERIFY(!laptop.voice().voiceChannel());
        QVERIFY(laptopVoice->joins.isEmpty());

        // The retry repeats the join as a transfer. Until then the laptop's engine had no join and
        // its state no channel.
        await(takeover());
        QCOMPARE(laptopVoice->joins.size(), 1);
        QCOMPARE(laptop.voice().voiceChannel()->id(), string(room.lounge[u"id"_s]));
        QCOMPARE(fakeVoiceRooms(service).transfers.size(), 1);
        const JsonMap transfer = fakeVoiceRooms(service).transfers.first();
        QCOMPARE(transfer[u"from_family"_s], Json(u"family-desk"_s));
        QCOMPARE(transfer[u"kind"_s], Json(u"voice"_s));
        QCOMPARE(transfer[u"target"_s], Json(string(room.lounge[u"id"_s])));
        // firstOwnership was read before the takeover, so this shows that the transfer names what
        // the first device held. The laptop must end up with a different ownership.
        QCOMPARE(transfer[u"from_ownership_id"_s], Json(*firstOwnership));
        QVERIFY(laptop.media().mediaOwnershipId() != firstOwnership);
        laptop.dispose();
        room.settle();
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceJoinTest)
#include "tst_voice_join.moc"
