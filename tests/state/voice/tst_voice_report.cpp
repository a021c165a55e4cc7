// The own voice state at the service: reports queued behind a leave are
// dropped, a connection the service forgot is rejoined once and then left,
// and the first report after a join gives up or retries by the kind of
// failure.

#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "state/plimor_state.h"
#include "support/test_main/test_main.h"
#include "voice_room_fixture.h"

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Drives the voice room against a fake service and a scripted engine, and judges it by the
// requests that arrive. A test joins a room, then upsets one thing (the service's record of the
// holder, a list of failing statuses, a held reply) and works a control such as the mute. Requests
// travel asynchronously, so a test awaits the call or polls with spinUntil, and lets the room
// settle before checking a count that must not grow further. Ownership ids count the joins: own-1
// is the test's own join, own-2 the rejoin.
class VoiceReportTest : public QObject {
    Q_OBJECT

    VoiceRoomFixture room;

    // Lets a test start several calls without waiting for each. A failure is swallowed, so the
    // flag says only that the call ended, not that it succeeded. The flag is written through a
    // pointer and must outlive the task.
    static QCoro::Task<> track(QCoro::Task<> task, bool *done)
    {
        try {
            co_await std::move(task);
        } catch (...) {}
        *done = true;
    }

private Q_SLOTS:
    void init() { QVERIFY(room.start()); }
    void cleanup() { room.stop(); }

    void reportQueuedBeforeALeaveIsNotSent()
    {
        room.join(room.lounge);
        // Counted after the join, so the join's own report does not blur the sum.
        const int before = room.count(u"/voice/state"_s);
        bool muted = false;
        bool deafened = false;
        // The mute's report goes out; the deafen's waits behind it and finds
        // the room left when its turn comes.
        track(room.voice().toggleMute(), &muted);
        track(room.voice().toggleDeaf(), &deafened);
        bool left = false;
        track(room.voice().leaveVoice(), &left);
        QVERIFY(spinUntil([&] { return muted && deafened && left; }));
        room.settle();
        // Two toggles but one report: the mute's. The last body still has self_deaf false, which
        // shows that it was not the deafen's report that got through.
        QCOMPARE(room.count(u"/voice/state"_s), before + 1);
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_mute"_s], Json(true));
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"self_deaf"_s], Json(false));
    }

    void forgottenConnectionIsRejoinedOnce()
    {
        room.join(room.lounge);
        // The service lost the connection: the next report is refused.
        room.rooms().holders.remove(room.userId());
        // Taken after the room was joined, so the single extra join below can only be the rejoin.
        const int joins = room.count(u"/voice/join"_s);

        await(room.voice().toggleMute());

        QCOMPARE(room.count(u"/voice/join"_s), joins + 1);
        // The whole body is compared: the rejoin names the channel and carries nothing else, not
        // even the ownership it lost.
        QCOMPARE(room.lastBody(u"/voice/join"_s), (JsonMap{{u"channel_id"_s, string(room.lounge[u"id"_s])}}));
        QCOMPARE(room.state().media().mediaOwnershipId(), std::optional(u"own-2"_s));
        // The refused report is sent again under the new ownership, and the engine is told of the
        // same id, so service, state and engine agree on own-2.
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"media_ownership_id"_s], Json(u"own-2"_s));
        QCOMPARE(room.engine().ownerships, QStringList{u"own-2"_s});
        QVERIFY(room.voice().voiceChannel());
    }

    void secondNotFoundLeavesAndFails()
    {
        room.join(room.lounge);
        // The first 404 answers the mute's report and triggers the rejoin; the second answers the
        // repeated report, and no second rejoin follows.
        room.rooms().stateFailures = {404, 404};
        const int joins = room.count(u"/voice/join"_s);

        QString code;
        try {
            await(room.voice().toggleMute());
        } catch (const ApiError &error) {
            code = error.code;
        }
        QCOMPARE(code, u"voice_unavailable"_s);
        QCOMPARE(room.count(u"/voice/join"_s), joins + 1);
        QVERIFY(!room.voice().voiceChannel());
        // The leave may still be under way when the toggle's failure arrives, so it is polled for.
        // It names own-2, the ownership the rejoin had just obtained.
        QVERIFY(spinUntil([&] { return room.count(u"/voice/leave"_s) == 1; }));
        QCOMPARE(room.lastBody(u"/voice/leave"_s)[u"media_ownership_id"_s], Json(u"own-2"_s));
    }

    void rejoinAfterSwitchingRoomsReleasesItsOwnership()
    {
        room.join(room.lounge);
        FakeService &service = room.service();
        // The original handler is kept and called from the replacement, so joins still get their
        // ownership ids and only the delivery of the reply changes.
        const FakeHandler join = service.routeHandler("POST", u"/voice/join"_s);
        bool hold = true;
        service.route("POST", u"/voice/join"_s, [join, &hold](const FakeRequest &request) {
            FakeReply reply = join(request);
            // Only the first join to arrive, the rejoin, is held. The flag drops at once, so the
            // later join of the podium is answered without delay.
            reply.holdHead = hold;
            hold = false;
            return reply;
        });
        room.rooms().holders.remove(room.userId());
        bool reported = false;
        bool moved = false;
        track(room.voice().toggleMute(), &reported);
        QVERIFY(spinUntil([&] { return service.heldCount() == 1; }));
        // Moved on while the rejoin's answer is on its way.
        track(room.voice().joinVoice(room.channel(room.podium)), &moved);
        service.releaseHeld();
        QVERIFY(spinUntil([&] { return reported && moved; }));
        QVERIFY(spinUntil([&] {
            // Moving rooms can send other leaves too, so the requests are searched for own-2
            // rather than reading only the newest one.
            for (const FakeRequest &request : service.requestsTo("POST", u"/voice/leave"_s)) {
                if (request.json().toMap()[u"media_ownership_id"_s] == Json(u"own-2"_s))
                    return true;
            }
            return false;
        }));
        room.settle();
        QCOMPARE(room.voice().voiceChannel()->id(), string(room.podium[u"id"_s]));
        // The lounge took own-1, the late rejoin own-2 and the podium own-3. Releasing own-2 must
        // not disturb the podium, so both the state and the service still hold own-3.
        QCOMPARE(room.state().media().mediaOwnershipId(), std::optional(u"own-3"_s));
        QCOMPARE(room.rooms().holders.value(room.userId()).ownershipId, u"own-3"_s);
    }

    void firstReportGivesUpOnRefusalAndRetriesAnOutage_data()
    {
        QTest::addColumn<QList<int>>("failures");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("notice");
        // A refusal is final: one 403 gives one attempt and a notice. An outage earns one retry: a
        // single 500 passes on the second attempt without a notice, two of them use up both
        // attempts and show it.
        QTest::newRow("refused") << QList<int>{403} << 1 << true;
        QTest::newRow("outage once") << QList<int>{500} << 2 << false;
        QTest::newRow("outage twice") << QList<int>{500, 500} << 2 << true;
    }
    void firstReportGivesUpOnRefusalAndRetriesAnOutage()
    {
        QFETCH(QList<int>, failures);
        QFETCH(int, attempts);
        QFETCH(bool, notice);
        // Set before the join, because the report under test is the one that the join itself sets
        // off.
        room.rooms().stateFailures = failures;
        room.join(room.lounge);
        // Waiting for at least the expected number and then settling lets a surplus attempt show
        // up in the exact comparison.
        QVERIFY(spinUntil([&] { return room.count(u"/voice/state"_s) >= attempts; }));
        room.settle();
        QCOMPARE(room.count(u"/voice/state"_s), attempts);
        QCOMPARE(room.state().errorText().has_value(), notice);
    }

    // The engine cannot switch the microphone while its room is away; the
    // person's choice stands on the screen and reaches the service all the
    // same, and the toggle still says it failed.
    void aToggleTheEngineFailsStillReachesTheService_data()
    {
        QTest::addColumn<bool>("deafen");
        QTest::newRow("mute") << false;
        QTest::newRow("deafen") << true;
    }
    void aToggleTheEngineFailsStillReachesTheService()
    {
        QFETCH(bool, deafen);
        room.join(room.lounge);
        const int reports = room.count(u"/voice/state"_s);
        // Set only after the join, so that the join succeeds and the toggle is what fails.
        room.engine().engineFailure = u"voice_unavailable"_s;
        const int microphones = room.engine().microphones.size();

        QVERIFY_THROWS_EXCEPTION(PlatformError, await(deafen ? room.voice().toggleDeaf() : room.voice().toggleMute()));

        const JsonMap report = room.lastBody(u"/voice/state"_s);
        QCOMPARE(room.count(u"/voice/state"_s), reports + 1);
        // In the mute row deafen is false, so selfMute is true and selfDeaf false; the deafen row
        // is the reverse. The report must carry the same pair.
        QCOMPARE(room.voice().selfMute(), !deafen);
        QCOMPARE(room.voice().selfDeaf(), deafen);
        QCOMPARE(report[u"self_mute"_s], Json(!deafen));
        QCOMPARE(report[u"self_deaf"_s], Json(deafen));
        // A deafen whose playback failed still closes the microphone.
        QCOMPARE(room.engine().microphones.size(), microphones + 1);
        QCOMPARE(room.engine().microphones.last(), false);
    }

    void engineEndingTheShareClearsItAndReportsOnce()
    {
        room.join(room.lounge);
        await(room.voice().share(u"screen:1"_s));
        QVERIFY(room.voice().screenSharing());
        const int reports = room.count(u"/voice/state"_s);
        // The share ends from the engine's side, with no call to the voice room. The flag is
        // already down when the call returns; the report follows later.
        room.engine().stopScreen();
        QVERIFY(!room.voice().screenSharing());
        QVERIFY(spinUntil([&] { return room.count(u"/voice/state"_s) == reports + 1; }));
        QCOMPARE(room.lastBody(u"/voice/state"_s)[u"screen"_s], Json(false));
        // A second ending finds no share running and must not produce another report.
        room.engine().stopScreen();
        room.settle();
        QCOMPARE(room.count(u"/voice/state"_s), reports + 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceReportTest)
#include "tst_voice_report.moc"
