// Who speaks in a mesh call: every 400 ms the call reads the statistics of
// each far end's voice track and, through the first peer's connection, of
// its own microphone, and moves the flags and levels the voice screens
// read. The program is a fake that answers statistics per track.

#include "core/json/readers.h"
#include "front_test_support.h"
#include "speech_test_support.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The tests move the manual clock by exactly this step, so one advance makes one tick due and the
// test decides when a pass may start.
const Milliseconds speechTick{400};

} // namespace

// Drives a P2PCallEngine against the scripted program. QtTest runs init() and cleanup() around
// every test and every data row, so each one gets a new program and a new call, while the clock
// lives on and keeps its time.
class CallSpeechTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    // Declared ahead of the call that is built on it: members are destroyed in reverse order, so
    // the call goes first.
    std::unique_ptr<SpeechProgram> _program;
    std::unique_ptr<SpeechCall> _call;
    int _notified = 0;

    P2PCallEngine &call() { return *_call->call; }

    // Three peers; the first and the second send their voice.
    bool threePeers(bool muted = false, JsonMap settings = JsonMap())
    {
        // Connections follow the order of the users, so pc-1 belongs to 1002 and pc-2 to 1003.
        // 1004 sends no track and serves as the peer without a voice.
        if (!_call->begin({u"1002"_s, u"1003"_s, u"1004"_s}, muted, settings))
            return false;
        _program->sendTrack(u"pc-1"_s, u"voice-2"_s);
        _program->sendTrack(u"pc-2"_s, u"voice-3"_s);
        // Tracks arrive asynchronously. A tick before voice-3 is registered would find nothing to
        // ask for on that peer.
        if (!spinUntil([&] { return call().peer(u"1003"_s)->audioTracks.contains(u"voice-3"_s); }))
            return false;
        // Registered last, so that the peers' joining and the awaited track do not count in
        // _notified.
        call().addListener([this] { ++_notified; });
        return true;
    }

    std::optional<MeshPeerState> meshPeer(const QString &userId)
    {
        // The state returned is a copy, so a test has to ask again after each tick. Tests
        // dereference the result directly and may therefore pass only ids they gave to begin().
        for (const MeshPeerState &state : call().meshPeers())
            if (state.userId == userId)
                return state;
        return std::nullopt;
    }

    // Runs the next tick and lets its pass finish.
    bool tick()
    {
        _clock.advance(speechTick);
        // The answers come in through the event loop, so flags and levels may be compared only
        // once sensing() is over.
        return spinUntil([&] { return !call().sensing(); });
    }

private Q_SLOTS:
    void init()
    {
        _notified = 0;
        _program = std::make_unique<SpeechProgram>();
        _call = std::make_unique<SpeechCall>(*_program, _clock);
    }

    void cleanup()
    {
        // The call ends while the program that answers it still exists; the pointers are then
        // released in the same order.
        if (_call)
            _call->end();
        _call.reset();
        _program.reset();
    }

    void aPassReadsEveryVoiceAndTheMicrophone()
    {
        QVERIFY(threePeers());
        // The far end's screen audio and a track it did not announce as its
        // microphone are no voice.
        _program->sendTrack(u"pc-1"_s, u"screen-sound-2"_s);
        _program->sendTrack(u"pc-2"_s, u"other-3"_s);
        // Both extra tracks must have arrived before the lines below label them, and before the
        // tick, or their absence from the requests would prove nothing.
        QVERIFY(spinUntil([&] { return call().peer(u"1003"_s)->audioTracks.size() == 2; }));
        QVERIFY(spinUntil([&] { return call().peer(u"1002"_s)->audioTracks.size() == 2; }));
        call().peer(u"1002"_s)->mediaSources.insert(u"screen-sound-2"_s, u"screen_audio"_s);
        call().peer(u"1003"_s)->microphoneTracks = QSet<QString>{u"voice-3"_s};

        _program->reports.insert(u"voice-2"_s, speechInbound(u"in-2"_s, 0.4));
        // 0.01 is too quiet to set the flag but is still shown as the level, so the two are
        // checked apart. The 0.9 of the screen sound is the loudest reading of all and must leave
        // no trace.
        _program->reports.insert(u"voice-3"_s, speechInbound(u"in-3"_s, 0.01));
        _program->reports.insert(u"screen-sound-2"_s, speechInbound(u"in-s"_s, 0.9));
        _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.3));
        QVERIFY(call().localLevel() == 0);
        // The extra tracks may have notified listeners; from here on only the pass counts.
        _notified = 0;
        QVERIFY(tick());

        // The order is part of the check: peer by peer, with the microphone asked on pc-1 right
        // after that peer's voice. Neither 1004 nor the two tracks that are no voice cause a
        // request.
        QCOMPARE(_program->statsAsked, QStringList({u"pc-1/voice-2"_s, u"pc-1/microphone-1"_s, u"pc-2/voice-3"_s}));
        QVERIFY(meshPeer(u"1002"_s)->speaking);
        QCOMPARE(meshPeer(u"1002"_s)->level, 0.4);
        QVERIFY(!meshPeer(u"1003"_s)->speaking);
        QCOMPARE(meshPeer(u"1003"_s)->level, 0.01);
        QVERIFY(!meshPeer(u"1004"_s)->speaking);
        QVERIFY(call().localSpeaking());
        QCOMPARE(call().localLevel(), 0.3);
        // A peer and the microphone began to speak in the same pass, yet listeners hear of it
        // once.
        QCOMPARE(_notified, 1);

        // Quiet from now on: the flags hold 600 ms past the last loud
        // reading, and go together in one notification.
        _program->reports.insert(u"voice-2"_s, speechInbound(u"in-2"_s, 0.0));
        _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.0));
        // This quiet reading comes 400 ms after the loud one, within the 600 ms hold, so the flag
        // stays and nobody is notified. The next comes at 800 ms and drops it.
        QVERIFY(tick());
        QVERIFY(meshPeer(u"1002"_s)->speaking);
        QCOMPARE(_notified, 1);
        QVERIFY(tick());
        QVERIFY(!meshPeer(u"1002"_s)->speaking);
        QVERIFY(!call().localSpeaking());
        QCOMPARE(_notified, 2);
    }

    void aSilencedMicrophoneNeverSpeaks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("speaking");
        QTest::newRow("live") << u"live"_s << true;
        QTest::newRow("muted") << u"muted"_s << false;
        QTest::newRow("deafened") << u"deafened"_s << false;
        QTest::newRow("no gain") << u"gain"_s << false;
    }

    void aSilencedMicrophoneNeverSpeaks()
    {
        QFETCH(QString, how);
        QFETCH(bool, speaking);
        JsonMap settings;
        if (how == u"gain")
            settings.insert(u"microphone_gain"_s, 0);
        QVERIFY(threePeers(how == u"muted", settings));
        if (how == u"deafened")
            call().setDeafened(true);
        // Every row reports the same loud 0.8, so a flag that stays off can only come from the way
        // the microphone was silenced.
        _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.8));
        QVERIFY(tick());
        QCOMPARE(call().localSpeaking(), speaking);
        QCOMPARE(call().localLevel(), speaking ? 0.8 : 0.0);
    }

    void silencingTheCallClearsTheMicrophoneAtOnce()
    {
        QVERIFY(threePeers());
        _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.8));
        QVERIFY(tick());
        QVERIFY(call().localSpeaking());
        call().silence();
        // Checked without a tick in between: silence() clears flag and level itself and does not
        // wait for the hold time. The report stays at 0.8, so the tick below shows that a later
        // pass does not bring the flag back.
        QVERIFY(!call().localSpeaking());
        QCOMPARE(call().localLevel(), 0.0);
        QVERIFY(tick());
        QVERIFY(!call().localSpeaking());
    }

    void aTrackWhoseStatisticsFailIsLeftOut()
    {
        QVERIFY(threePeers());
        // The failing track is the first one asked and shares pc-1 with the microphone, so the
        // pass has to go on both within that connection and to the next peer.
        _program->failingTracks.insert(u"voice-2"_s);
        _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.5));
        _program->reports.insert(u"voice-3"_s, speechInbound(u"in-3"_s, 0.5));
        QVERIFY(tick());
        QVERIFY(call().localSpeaking());
        QVERIFY(meshPeer(u"1003"_s)->speaking);
        QVERIFY(!call().lastError());
    }

    void aTickWhileTheStatisticsAreBusyAsksNothing_data()
    {
        QTest::addColumn<bool>("sample");
        QTest::newRow("a pass waits") << false;
        QTest::newRow("a quality sample waits") << true;
    }

    void aTickWhileTheStatisticsAreBusyAsksNothing()
    {
        QFETCH(bool, sample);
        QVERIFY(threePeers());
        _program->reports.insert(u"voice-2"_s, speechInbound(u"in-2"_s, 0.5));
        // Declared outside the branch because the sample stays suspended there and is awaited only
        // after the release further down.
        std::optional<QCoro::Task<>> sampling;
        if (sample) {
            _program->holdSamples = true;
            sampling.emplace(call().sample());
            QVERIFY(spinUntil([&] { return _program->heldSamples() == 1; }));
            QVERIFY(call().sampling());
        } else {
            _program->holdStats = true;
            _clock.advance(speechTick);
            QVERIFY(spinUntil([&] { return _program->heldStats() == 1; }));
            QVERIFY(call().sensing());
        }
        const qsizetype asked = _program->statsAsked.size();
        _clock.advance(speechTick);
        // Lets pending events run, so that a pass wrongly started by the second tick would show in
        // statsAsked.
        QTest::qWait(0);
        QCOMPARE(_program->statsAsked.size(), asked);
        QVERIFY(!meshPeer(u"1002"_s)->speaking);

        if (sample) {
            _program->holdSamples = false;
            _program->releaseSamples();
            test::await(std::move(*sampling));
            // The skipped tick is not made up for, so this branch needs a new one. In the other
            // branch the held pass itself carries on.
            QVERIFY(tick());
        } else {
            _program->holdStats = false;
            _program->releaseStats();
            QVERIFY(spinUntil([&] { return !call().sensing(); }));
        }
        // Three in both rows: a full pass after the sample, or the one held request plus the
        // remaining two. Requests of the quality sample are not counted here.
        QCOMPARE(_program->statsAsked.size(), 3);
        QVERIFY(meshPeer(u"1002"_s)->speaking);
    }

    void aPassThatOutlivesItsCallChangesNothing()
    {
        QVERIFY(threePeers());
        _program->holdStats = true;
        _program->reports.insert(u"voice-2"_s, speechInbound(u"in-2"_s, 0.5));
        _clock.advance(speechTick);
        QVERIFY(spinUntil([&] { return _program->heldStats() == 1; }));
        test::await(call().close());
        // Taken after close(), which may notify on its own account.
        const int notified = _notified;
        _program->releaseStats();
        // holdStats is still on, so a pass that went on to a second track would be held again and
        // sensing() would not end.
        QVERIFY(spinUntil([&] { return !call().sensing(); }));
        QCOMPARE(_program->statsAsked.size(), 1);
        QCOMPARE(_notified, notified);
        QVERIFY(!call().localSpeaking());
        // The closed call listens no more.
        QVERIFY(!call().listeningForSpeech());
    }

    void theMoveToTheRelayServerStopsTheDetector()
    {
        ServiceFixture service;
        QVERIFY(service.start());
        FakeRecords &records = service.service().records();
        records.addUser(u"1001"_s, u"ada"_s);
        const JsonMap guild = records.addGuild(u"Lounge"_s, u"1001"_s);
        const QString room = string(records.addChannel(string(guild[u"id"]), u"Talk"_s, u"voice"_s)[u"id"]);
        service.useSession(service.service().signIn(u"1001"_s));
        fakeVoiceRooms(service.service()).mode = u"p2p"_s;
        test::await(service.call(u"POST"_s, u"/voice/join"_s, JsonMap{{u"channel_id"_s, room}}));
        auto world = std::make_shared<FrontWorld>();
        auto relay = std::make_shared<FrontRecordingVoice>(_program->messenger(), world, 0);
        world->engines.append(relay);
        {
            // The inner scope destroys the call before the service it talks to is stopped. The
            // factory hands out the prepared relay when the call moves.
            SpeechCall speech(*_program, service.clock(), service.api(), room,
                              [relay]() -> std::shared_ptr<VoiceEngine> { return relay; });
            P2PCallEngine &engine = *speech.call;
            QVERIFY(speech.begin({u"1002"_s}));
            _program->sendTrack(u"pc-1"_s, u"voice-2"_s);
            QVERIFY(spinUntil([&] { return !engine.peer(u"1002"_s)->audioTracks.isEmpty(); }));
            _program->reports.insert(u"microphone-1"_s, speechSource(u"mic"_s, 0.8));
            service.clock().advance(speechTick);
            QVERIFY(spinUntil([&] { return engine.localSpeaking() && !engine.sensing(); }));

            int notified = 0;
            engine.addListener([&] { ++notified; });
            JsonMap moved;
            moved.insert(u"id"_s, room);
            moved.insert(u"mode"_s, u"sfu"_s);
            engine.update(moved);
            QVERIFY(spinUntil([&] { return engine.pathLabel() == u"sfu"_s; }));
            // The move alone leaves the detector listening; it is the next tick that notices the
            // new path.
            QVERIFY(engine.listeningForSpeech());
            notified = 0;
            const qsizetype asked = _program->statsAsked.size();

            service.clock().advance(speechTick);
            // No spinning here: the tick clears flag and level within advance(), with one
            // notification and without asking for statistics.
            QVERIFY(!engine.localSpeaking());
            QCOMPARE(engine.localLevel(), 0.0);
            QCOMPARE(notified, 1);
            QVERIFY(!engine.listeningForSpeech());
            QCOMPARE(_program->statsAsked.size(), asked);
            test::await(engine.close());
        }
        world->engines.clear();
        service.stop();
    }
};

// The class has Q_OBJECT in a source file, so the moc output has to be included below it for the
// test to link.
PLIMOR_TEST_GUILESS_MAIN(CallSpeechTest)
#include "tst_call_speech.moc"
