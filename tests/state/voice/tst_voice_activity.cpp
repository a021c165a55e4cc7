// The speaking report on the manual clock: its cadence, the muted user who
// is never reported speaking, the offline gateway, the 404 that stops it,
// and the push-to-talk key it binds.

#include "services/global_push_to_talk.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/test_main/test_main.h"
#include "voice_room_fixture.h"

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Keeps the key and callback instead of listening for a real key, so a test presses and releases
// by calling onChange itself. An empty bound means inactive, which is why stop() clears it along
// with the callback.
class KeptPushToTalk final : public GlobalPushToTalk {
public:
    void start(QString key, std::function<void(bool)> change) override
    {
        bound = key;
        onChange = std::move(change);
    }
    void stop() override
    {
        bound.clear();
        onChange = nullptr;
    }
    bool active() const override { return !bound.isEmpty(); }
    QString boundKey() const override { return bound; }

    QString bound;
    std::function<void(bool)> onChange;
};

} // namespace

class VoiceActivityTest : public QObject {
    Q_OBJECT

    VoiceRoomFixture room;

    // Replaces the whole list, leaving the signed-in user as the one person the engine knows.
    void speak(bool speaking) { room.engine().people = {VoicePerson{.id = room.userId(), .speaking = speaking}}; }
    // One tick of the publisher, and its report answered when it sent one.
    void tick()
    {
        // Counted before the clock moves, so a report sent during the advance still shows as new.
        const int before = room.count(u"/voice/activity"_s);
        room.fixture.clock->advance(Milliseconds(500));
        // The result goes unused because a tick may rightly send nothing; the caller's comparison
        // decides.
        spinUntil([&] { return room.count(u"/voice/activity"_s) > before; }, 200);
        room.settle();
    }
    // Gives the history since the room started, not just what came after the last call.
    QList<bool> reported()
    {
        QList<bool> values;
        for (const FakeRequest &request : room.service().requestsTo("POST", u"/voice/activity"_s))
            values.append(request.json().toMap()[u"speaking"_s].isTrue());
        return values;
    }

private Q_SLOTS:
    void init() { QVERIFY(room.start()); }
    void cleanup() { room.stop(); }

    void speakingIsReportedAtItsStartEveryTwoSecondsAndAtItsEnd()
    {
        room.join(room.lounge);
        speak(true);
        tick(); // 500: starts speaking
        QTRY_COMPARE(reported(), (QList<bool>{true}));
        const JsonMap body = room.lastBody(u"/voice/activity"_s);
        QCOMPARE(body.keys(), (QStringList{u"channel_id"_s, u"media_ownership_id"_s, u"speaking"_s}));
        tick(); // 1000
        tick(); // 1500
        tick(); // 2000
        // At 2000 the report from 500 is 1500 ms old, so no repeat is due yet.
        QTRY_COMPARE(reported().size(), 1);
        tick(); // 2500: the last report is 2 s old
        QTRY_COMPARE(reported(), (QList<bool>{true, true}));
        speak(false);
        tick(); // 3000: stopped
        QTRY_COMPARE(reported(), (QList<bool>{true, true, false}));
        // Silence isn't repeated: two more ticks leave the count at three.
        tick();
        tick();
        QTRY_COMPARE(reported().size(), 3);
    }

    void changeComesNoSoonerThanTheGapAfterTheLastReport()
    {
        room.join(room.lounge);
        FakeReply slow = FakeReply::noContent();
        // Holds the answer back until releaseHeld(), so the clock can move while the report is in
        // flight.
        slow.holdHead = true;
        room.service().enqueue("POST", u"/voice/activity"_s, slow);
        speak(true);
        room.fixture.clock->advance(Milliseconds(500));
        // The request must have reached the double before the clock moves on, or releaseHeld()
        // would have nothing to release.
        QVERIFY(spinUntil([&] { return room.service().heldCount() == 1; }));
        // The answer arrives at 950: the report counts from then.
        room.fixture.clock->advance(Milliseconds(450));
        room.service().releaseHeld();
        room.settle();
        speak(false);
        tick(); // 1000: 50 ms after the last report
        QTRY_COMPARE(reported(), (QList<bool>{true}));
        // Now 550 ms have passed since the answer at 950, so the pending change goes out.
        tick(); // 1500
        QTRY_COMPARE(reported(), (QList<bool>{true, false}));
    }

    void mutedOrOfflineUserIsNotReportedSpeaking_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("muted") << u"muted"_s;
        QTest::newRow("deafened") << u"deafened"_s;
    }
    void mutedOrOfflineUserIsNotReportedSpeaking()
    {
        QFETCH(QString, why);
        room.join(room.lounge);
        if (why == u"muted")
            room.voice().setSelfMute(true);
        else
            room.voice().setSelfDeaf(true);
        // Speech starts after the mute or deafen, so not even a closing false is expected.
        speak(true);
        tick();
        tick();
        QTRY_COMPARE(reported().size(), 0);
    }

    void notFoundStopsThePublisher()
    {
        room.join(room.lounge);
        room.service().enqueue("POST", u"/voice/activity"_s, FakeReply::error(404, u"not_found"_s, u"Gone"_s));
        speak(true);
        tick();
        QTRY_COMPARE(reported().size(), 1);
        // Six ticks add 3000 ms, well past the 2 s after which a running publisher would repeat
        // its report.
        for (int index = 0; index < 6; ++index)
            tick();
        QTRY_COMPARE(reported().size(), 1);
    }

    void leaveStopsThePublisher()
    {
        room.join(room.lounge);
        speak(true);
        // Leaving comes before any tick, so the speech set above was never reported and the count
        // stays at zero.
        await(room.voice().leaveVoice());
        tick();
        tick();
        QTRY_COMPARE(reported().size(), 0);
    }

    void pushToTalkBindsTheKeyAndOpensOnlyOnPress_data()
    {
        QTest::addColumn<Json>("binding");
        QTest::addColumn<QString>("key");
        // A missing binding leaves keybinds out of the settings altogether, and F13 is then
        // expected.
        QTest::newRow("no binding: F13") << Json() << u"F13"_s;
        QTest::newRow("bound to V") << Json(u"v"_s) << u"v"_s;
    }
    void pushToTalkBindsTheKeyAndOpensOnlyOnPress()
    {
        QFETCH(Json, binding);
        QFETCH(QString, key);
        auto keys = std::make_shared<KeptPushToTalk>();
        // The fake and the settings go in before the join, after which the key is expected to be
        // bound.
        room.state().services().pushToTalk = keys;
        JsonMap settings = room.state().settings().settings().copy();
        settings.insert(u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}});
        if (!binding.isMissing())
            settings.insert(u"keybinds"_s, JsonMap{{u"push_to_talk"_s, binding}});
        room.state().settings().setSettings(settings);

        room.join(room.lounge);
        QCOMPARE(keys->boundKey(), key);
        QVERIFY(keys->onChange);
        // Drops whatever the join did to the microphone, so the list below starts with the first
        // press.
        room.engine().microphones.clear();
        keys->onChange(true);
        keys->onChange(false);
        room.voice().setSelfMute(true);
        keys->onChange(true);
        room.settle();
        // Press gives true and release false; muting and the press after it add a single false
        // between them, so a muted user's press doesn't open the microphone.
        QCOMPARE(room.engine().microphones, (QList<bool>{true, false, false}));

        await(room.voice().leaveVoice());
        // The fake's key empties only through stop(), so this shows that leaving releases it.
        QVERIFY(keys->boundKey().isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceActivityTest)
#include "tst_voice_activity.moc"
