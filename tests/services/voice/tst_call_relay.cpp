// A voice room's peer-to-peer call that the service moves to the relay
// server: it joins the relay engine it was given with its own state, hands
// its media operations to it from then on, tries a failed move again a few
// times and then ends, and leaves the room when it closes during the move.
// The call's microphone is the fake media channel's; its REST requests go
// to the service double.

#include "core/json/readers.h"
#include "front_test_support.h"
#include "services/p2p_call_engine.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The tests find the retry on the clock by this delay, so it has to match the one the call
// schedules with.
const Milliseconds relayRetry{5000};

} // namespace

class VoiceCallRelayTest : public QObject {
    Q_OBJECT

    FakeMediaChannel _media;
    // Owns the service double and the clock that the call is built on, so cleanup drops the call
    // first.
    std::unique_ptr<ServiceFixture> _service;
    // Holds the engines and the log each of them writes. The first engine in it stays the one the
    // call joined, even when a test offers another later.
    std::shared_ptr<FrontWorld> _world;
    // What the call's provider hands out.
    std::shared_ptr<FrontRecordingVoice> _offered;
    // Made anew for each test by makeCall, since a call that has ended or moved is no starting
    // point for the next one.
    std::unique_ptr<P2PCallEngine> _call;
    QString _channelId;

    FakeService &service() { return _service->service(); }
    RecordingClock &clock() { return _service->clock(); }
    // Goes through the world and not through the offered engine, which one test replaces after the
    // move.
    FrontRecordingVoice &relay() { return *_world->engines.first(); }
    // The log is picked by the number given to the engine when it was made: 0 writes under sfu0, 1
    // under sfu1.
    QStringList relayLog() const { return frontLogOf(*_world, u"sfu0"_s); }
    QString meshPath(const QString &name) const { return u"/voice/p2p/%1/%2"_s.arg(_channelId, name); }

    // Without a relay the provider stays an empty function, which is how the call learns that it
    // has nowhere to move to.
    void makeCall(bool withRelay = true)
    {
        VoiceEngineProvider provider;
        // Reads the member each time it is called and keeps no copy, so a test can change the
        // offer while the call runs.
        if (withRelay)
            provider = [this]() -> std::shared_ptr<VoiceEngine> { return _offered; };
        _call = std::make_unique<P2PCallEngine>(_service->api(), _media.messenger(), u"/voice/p2p"_s, clock(),
                                                std::move(provider));
    }

    // The call runs as a mesh with its microphone open (or not).
    void begin(bool muted = false)
    {
        JsonMap record;
        record.insert(u"id"_s, _channelId);
        record.insert(u"channel_id"_s, _channelId);
        record.insert(u"video_allowed"_s, true);
        // The call runs as user 1001 with an empty list of ICE servers. The await returns once the
        // mesh has begun, so the tests can trigger the move right after.
        test::await(_call->begin(record, JsonMap{{u"ice_servers"_s, JsonList()}}, muted, JsonMap(), u"1001"_s, false));
        QVERIFY(_call->microphoneStream());
    }

    // The move has two triggers: the call asks for it itself, or a room record arrives whose mode
    // already says sfu. Both return before the move is done, so the caller has to wait with
    // moved() or for a step in between.
    void moveBy(const QString &trigger)
    {
        if (trigger == u"escalation") {
            // Run in the background so that a test is free to act while the move is still going
            // on.
            runInBackground(_call->escalate(), u"test escalation"_s);
            return;
        }
        JsonMap moved;
        moved.insert(u"id"_s, _channelId);
        moved.insert(u"mode"_s, u"sfu"_s);
        _call->update(moved);
    }

    // Gives false when the wait runs out, so the result has to be checked. The path label serves
    // as the sign that the move is complete.
    bool moved()
    {
        return spinUntil([&] { return _call->pathLabel() == u"sfu"; });
    }

private Q_SLOTS:
    void init()
    {
        _service = std::make_unique<ServiceFixture>();
        QVERIFY(_service->start());
        // Needs the running service, and makeCall's mesh paths need the id it returns.
        _channelId = joinMeshRoom(*_service);

        _world = std::make_shared<FrontWorld>();
        _offered = std::make_shared<FrontRecordingVoice>(_media.messenger(), _world, 0);
        // relay() takes the first engine of the world, so this has to come before a test uses it.
        _world->engines.append(_offered);
        makeCall();
    }

    void cleanup()
    {
        // A test may have ended the call already, in which case there is nothing left to close.
        if (_call && _call->active())
            test::await(_call->close());
        // The call goes first, while the engine, the service and the clock it works with still
        // exist. The service is stopped last.
        _call.reset();
        _offered.reset();
        // The engines and their world hold each other.
        if (_world)
            _world->engines.clear();
        _world.reset();
        _service->stop();
        _service.reset();
    }

    void aMovedCallTakesItsStateToTheRelayRoom_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("muted");
        QTest::newRow("record update, open") << u"update"_s << false;
        QTest::newRow("record update, muted") << u"update"_s << true;
        QTest::newRow("own escalation") << u"escalation"_s << false;
    }

    // Sets volumes and effects while the call is still a mesh, then checks that the relay engine
    // is told of them after the join. The log is compared entry by entry, so the order of the
    // hand-over counts as well.
    void aMovedCallTakesItsStateToTheRelayRoom()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, muted);
        begin(muted);
        test::await(_call->volume(u"1002"_s, 0.4));
        test::await(_call->streamVolume(u"1002"_s, 1.5));
        CameraEffectOptions blur;
        blur.effect = CameraEffect::Blur;
        test::await(_call->setCameraEffects(blur, false));
        // Nothing reaches the relay engine while the call is a mesh.
        QVERIFY(relayLog().isEmpty());

        moveBy(trigger);
        QVERIFY(moved());
        // Only the call's own escalation sends this request; a record update means the service has
        // moved the room already.
        QCOMPARE(service().count("POST", meshPath(u"escalate"_s)), trigger == u"escalation" ? 1 : 0);
        QCOMPARE(service().count("POST", meshPath(u"sfu-token"_s)), 1);
        QCOMPARE(_call->mode(), u"sfu"_s);
        QVERIFY(_call->active());
        // The mesh's own microphone stream has to be gone, as the relay engine handles the
        // microphone from here on.
        QVERIFY(!_call->microphoneStream());
        QVERIFY(_call->connectedAt());
        QVERIFY(!_call->lastError());

        // Joined muted with the token reply; then told the microphone, the
        // effects, deafen and the volumes chosen in the mesh.
        const QStringList log = relayLog();
        // Configure and join, then five entries of state: microphone, effects, deafen, volume and
        // stream volume.
        QCOMPARE(log.size(), 7);
        QCOMPARE(log.at(0), u"configure"_s);
        // The join is muted in each row, also in those where the microphone was open. It is opened
        // only by the entry after the join, so the room hears nothing before the call has passed
        // on its real state.
        QVERIFY2(log.at(1).startsWith(u"join ey"_s) && log.at(1).endsWith(u" muted"_s), qPrintable(log.at(1)));
        QCOMPARE(relay().joins.first().first[u"limits"].isMap(), true);
        QCOMPARE(log.mid(2), QStringList({muted ? u"microphone off"_s : u"microphone on"_s, u"effects blur"_s,
                                          u"deafen off"_s, u"volume 1002 0.4"_s, u"stream volume 1002 1.5"_s}));
    }

    // Each row names an operation on the call and the last entry it must leave in the relay
    // engine's log.
    void aMovedCallHandsItsMediaToTheRelayEngine_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("microphone") << u"microphone"_s << u"microphone off"_s;
        QTest::newRow("deafen") << u"deafen"_s << u"deafen on"_s;
        QTest::newRow("gain") << u"microphoneGain"_s << u"gain 1.5"_s;
        QTest::newRow("camera") << u"camera"_s << u"camera on"_s;
        QTest::newRow("switch camera") << u"switchCamera"_s << u"switch camera"_s;
        QTest::newRow("effects") << u"setCameraEffects"_s << u"effects none"_s;
        QTest::newRow("share") << u"share"_s << u"share on"_s;
        QTest::newRow("volume") << u"volume"_s << u"volume 1002 0.5"_s;
        QTest::newRow("stream volume") << u"streamVolume"_s << u"stream volume 1002 1.5"_s;
        QTest::newRow("watch") << u"watchScreen"_s << u"watch track on"_s;
        QTest::newRow("configure") << u"configure"_s << u"microphone on"_s;
        QTest::newRow("silence") << u"silence"_s << u"silence"_s;
        QTest::newRow("reading") << u"connectionReading"_s << u"reading 1002"_s;
    }

    void aMovedCallHandsItsMediaToTheRelayEngine()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        begin();
        moveBy(u"update"_s);
        QVERIFY(moved());
        // A camera switch needs the camera on.
        if (operation == u"switchCamera")
            test::await(_call->camera(true));
        // Taken after the camera was switched on, so that this preparation does not count as a
        // result of the operation.
        const qsizetype before = relayLog().size();

        if (operation == u"microphone")
            test::await(_call->microphone(false));
        else if (operation == u"deafen")
            test::await(_call->deafen(true));
        else if (operation == u"microphoneGain")
            test::await(_call->microphoneGain(1.5));
        else if (operation == u"camera")
            test::await(_call->camera(true));
        else if (operation == u"switchCamera")
            test::await(_call->switchCamera());
        else if (operation == u"setCameraEffects")
            test::await(_call->setCameraEffects(CameraEffectOptions{}, false));
        else if (operation == u"share")
            test::await(_call->share(true));
        else if (operation == u"volume")
            test::await(_call->volume(u"1002"_s, 0.5));
        else if (operation == u"streamVolume")
            test::await(_call->streamVolume(u"1002"_s, 1.5));
        else if (operation == u"watchScreen")
            test::await(_call->watchScreen(u"track"_s, true));
        else if (operation == u"configure")
            test::await(_call->configure(JsonMap()));
        else if (operation == u"silence")
            _call->silence();
        else
            QCOMPARE(test::await(_call->connectionReading(u"1002"_s))->route, u"sfu"_s);

        // Without this check an operation that did nothing could pass on an older entry that
        // happens to read the same.
        QVERIFY(relayLog().size() > before);
        QCOMPARE(relayLog().last(), expected);
        // What the mesh could not do, the relay room does: nothing failed.
        QVERIFY(!_call->lastError());
        // Deafening also shuts the microphone, and does so first.
        if (operation == u"deafen")
            QCOMPARE(relayLog().mid(before), QStringList({u"microphone off"_s, u"deafen on"_s}));
        // The room hears the microphone's state again with the settings.
        if (operation == u"configure")
            QCOMPARE(relayLog().mid(before), QStringList({u"configure"_s, u"microphone on"_s}));
        if (operation == u"camera")
            QVERIFY(_call->cameraOn());
        if (operation == u"share")
            QVERIFY(_call->sharing());
    }

    // The provider is asked for an engine during the move, and the call must hold on to that one.
    // If it asked again for each operation, the microphone change and the leave would go to an
    // engine that is in no room, and the joined room would be left open.
    void aMovedCallKeepsTheEngineItJoined()
    {
        begin();
        moveBy(u"update"_s);
        QVERIFY(moved());
        // A private call's provider hands out the front's newer engine
        // after a leave; that one never joined this call's room.
        auto newer = std::make_shared<FrontRecordingVoice>(_media.messenger(), _world, 1);
        _offered = newer;
        test::await(_call->microphone(false));
        QCOMPARE(relayLog().last(), u"microphone off"_s);
        QVERIFY(frontLogOf(*_world, u"sfu1"_s).isEmpty());
        // The close leaves the joined room, not the newer engine.
        test::await(_call->close());
        QCOMPARE(relayLog().last(), u"leave"_s);
        QVERIFY(frontLogOf(*_world, u"sfu1"_s).isEmpty());
    }

    // With the join held open, the call has a relay engine but no room yet. Muting now must change
    // the call's own state without reaching the engine; the move then passes on the state as it is
    // after the join.
    void aRoomNotJoinedYetHearsOfTheMicrophoneFromTheMove()
    {
        begin();
        // Has to be in place before the move starts, or the join would go straight through.
        relay().joinGate = Completion<void>();
        moveBy(u"update"_s);
        QVERIFY(spinUntil([&] { return relay().joins.size() == 1; }));
        test::await(_call->microphone(false));
        QVERIFY(_call->microphoneMuted());
        QVERIFY(relayLog().filter(u"microphone"_s).isEmpty());
        frontOpen(relay().joinGate);
        QVERIFY(moved());
        // One entry only: the room is not told the old open state first and corrected afterwards.
        QCOMPARE(relayLog().filter(u"microphone"_s), QStringList{u"microphone off"_s});
    }

    void aDeafenTheRoomRefusesIsUndone()
    {
        begin();
        moveBy(u"update"_s);
        QVERIFY(moved());
        const qsizetype before = relayLog().size();
        // Set after the move, so that the failure hits the deafen and not the microphone step of
        // the hand-over.
        relay().microphoneFailures = 1;
        QVERIFY_THROWS_EXCEPTION(VoiceStateError, test::await(_call->deafen(true)));
        QVERIFY(!_call->deafened());
        // The refused call is logged as well. After it the microphone is put back on and deafen is
        // turned off, which leaves the room in the state it had before.
        QCOMPARE(relayLog().mid(before), QStringList({u"microphone off"_s, u"microphone on"_s, u"deafen off"_s}));
    }

    // A move gets one first attempt and three retries, four in all. Three failures are therefore
    // the most it can recover from, and 99 stands for a failure at each attempt.
    void aFailingMoveIsTriedAgainThenEndsTheCall_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("afterJoining");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("ends");
        QTest::newRow("recovers at the first retry") << 1 << false << 2 << false;
        QTest::newRow("recovers at the last retry") << 3 << false << 4 << false;
        QTest::newRow("never recovers") << 99 << false << 4 << true;
        // The room was joined, but the call's state never reached it: the
        // retry does the whole move again.
        QTest::newRow("fails once after joining") << 1 << true << 2 << false;
    }

    void aFailingMoveIsTriedAgainThenEndsTheCall()
    {
        QFETCH(int, failures);
        QFETCH(bool, afterJoining);
        QFETCH(int, attempts);
        QFETCH(bool, ends);
        const QString reason = afterJoining ? u"Microphone unavailable"_s : u"Room unavailable"_s;
        begin();
        (afterJoining ? relay().microphoneFailures : relay().joinFailures) = failures;
        // The stream volume is the last thing handed over, so finding it at the end of the log
        // shows that the successful attempt got all the way through.
        test::await(_call->streamVolume(u"1002"_s, 1.5));
        moveBy(u"update"_s);
        // Runs once for each failed attempt that is followed by a retry, so with four attempts it
        // advances the clock three times.
        for (int attempt = 1; attempt < attempts; ++attempt) {
            // The clock may only be advanced once the retry is scheduled; the wait is for as many
            // schedulings as there have been failed attempts.
            QVERIFY2(clock().waitForScheduled(relayRetry, attempt), qPrintable(u"attempt %1"_s.arg(attempt)));
            QCOMPARE(relay().joins.size(), attempt);
            // Between attempts the call goes on, with the reason shown.
            QVERIFY(_call->active());
            QCOMPARE(_call->lastError(), std::optional<QString>(reason));
            clock().advance(relayRetry);
        }
        if (ends) {
            QVERIFY(spinUntil([&] { return !_call->active(); }));
            QCOMPARE(_call->lastError(), std::optional<QString>(u"Room unavailable"_s));
            // No further attempt, however long one waits.
            clock().advance(relayRetry * 10);
            // Here the wait is meant to run out: 200 ms pass without a fifth join.
            QVERIFY(!spinUntil([&] { return relay().joins.size() > attempts; }, 200));
            // The call leaves the room once when it gives up, not after each failed attempt.
            QCOMPARE(relayLog().count(u"leave"_s), 1);
        } else {
            QVERIFY(moved());
            QVERIFY(_call->active());
            QCOMPARE(relayLog().last(), u"stream volume 1002 1.5"_s);
        }
        QCOMPARE(relay().joins.size(), attempts);
        // Each attempt fetches a new token and does not reuse the one from the attempt before.
        QCOMPARE(service().count("POST", meshPath(u"sfu-token"_s)), attempts);
    }

    // The close comes while the join is still open, so the room is joined by a call that is
    // already ending. It has to be left again, or the user would stay in it without a call.
    void aCloseDuringTheMoveLeavesTheRoom()
    {
        begin();
        relay().joinGate = Completion<void>();
        moveBy(u"update"_s);
        QVERIFY(spinUntil([&] { return relay().joins.size() == 1; }));
        // Started without waiting for its end: the join is opened only on the next line, and the
        // close may depend on it to finish.
        Completion<void> closing = plimor::share(_call->close());
        frontOpen(relay().joinGate);
        test::await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(closing));

        QVERIFY(!_call->active());
        QVERIFY(!_call->lastError());
        // Nothing more is told to the room once it was joined too late.
        const QStringList log = relayLog();
        // Skips configure and join, which were logged before the close began.
        const QStringList afterJoin = log.mid(2);
        QVERIFY2(!afterJoin.isEmpty() && afterJoin.filter(u"microphone"_s).isEmpty(), qPrintable(log.join(u"; ")));
        QCOMPARE(log.last(), u"leave"_s);
        // No retry may be left on the clock, since it would bring a closed call back into the
        // room.
        QCOMPARE(clock().scheduledCount(relayRetry), 0);
    }

    // A missing engine is not a failure that waiting could mend. The call ends with its reason
    // shown, without asking for a token and without planning a retry.
    void aCallWithoutARelayEngineEndsAtOnce()
    {
        // Replaces the call made by init, which has not begun and so needs no close.
        makeCall(false);
        begin();
        moveBy(u"update"_s);
        QVERIFY(spinUntil([&] { return !_call->active(); }));
        QCOMPARE(_call->lastError(), std::optional<QString>(u"Call relay unavailable"_s));
        QCOMPARE(service().count("POST", meshPath(u"sfu-token"_s)), 0);
        QCOMPARE(clock().scheduledCount(relayRetry), 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceCallRelayTest)
#include "tst_call_relay.moc"
