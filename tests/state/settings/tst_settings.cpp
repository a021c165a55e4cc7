/*
 * Runs the settings state against doubles for the service, preferences, clock, alerts and engines,
 * and checks what is sent, kept in memory and stored on the device. Most tests start an operation
 * with share(), which lets several overlap, then control the service's replies and wait for the
 * completions. A held reply keeps an operation open, so a test can look at the state in between or
 * sign in another account. The fixture signs in account 7 before each test, and that id appears in
 * the keys of the preferences kept per account.
 */
#include "core/argument_error.h"
#include "data/http/api_error.h"
#include "state/settings/settings_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

const QString settingsPath = u"/users/@me/settings"_s;

// Wraps a shared completion in a task that await() can run. A failure of the operation is thrown
// again here, which is why the tests for refusals put this call inside the exception check.
void wait(Completion<void> completion)
{
    await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(completion));
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Bodies of the settings patches that reached the route of acceptPatches(), in order of
    // arrival. A request answered by an enqueued reply does not appear here. One test object
    // serves all tests, so init() has to clear the list.
    QList<Json> patches;

    SettingsState &settings() { return fixture.state->settings(); }
    FakeService &service() { return *fixture.service; }

    // The service takes every settings patch; the first one's reply waits
    // for a release when `holdFirst` is set.
    void acceptPatches(bool holdFirst = false)
    {
        service().route("PATCH", settingsPath, [this, holdFirst](const FakeRequest &request) {
            patches.append(request.json());
            FakeReply reply = FakeReply::json(JsonMap());
            // The body was appended just above, so a size of 1 means this is the first patch. Its
            // reply waits for releaseHeld(); later ones are answered at once.
            if (holdFirst && patches.size() == 1)
                reply.held();
            return reply;
        });
    }

private Q_SLOTS:
    void init()
    {
        patches.clear();
        QVERIFY(fixture.start());
        fixture.signIn(u"7"_s);
    }
    void cleanup() { fixture.stop(); }

    void twoQuickPatchesGoOutInCallOrder()
    {
        acceptPatches(true);
        const Completion<void> first = share(settings().updateSettings(JsonMap{{u"theme"_s, u"light"_s}}));
        const Completion<void> second = share(settings().updateSettings(JsonMap{{u"compact"_s, true}}));
        // Shown at once; the second waits for the first.
        QCOMPARE(settings().settings()[u"theme"], Json(u"light"));
        // The waiting patch is not even in memory yet: a patch is applied when its turn comes, not
        // when it is called.
        QVERIFY(!settings().settings().contains(u"compact"));
        QVERIFY(service().waitForRequests(1));
        // This is meant to time out. It gives a second request 200 ms to appear while the first
        // reply is held, and passes if none does.
        QVERIFY(!spinUntil([&] { return service().count("PATCH", settingsPath) > 1; }, 200));
        service().releaseHeld();
        wait(first);
        wait(second);
        QCOMPARE(patches, (QList<Json>{JsonMap{{u"theme"_s, u"light"_s}}, JsonMap{{u"compact"_s, true}}}));
        QVERIFY(settings().updatesIdle());
        const JsonMap stored =
            decodeJson(fixture.preferences->text(u"settings.local"_s).value_or(QString()).toUtf8()).toMap();
        QCOMPARE(stored[u"compact"], Json(true));
    }

    void aRefusedPatchRollsBackAndTheNextOneStillRuns()
    {
        settings().setSettings(JsonMap{{u"theme"_s, u"dark"_s}});
        // The enqueued error answers the first patch, and the route set up next takes the second.
        // That is why only one body is recorded at the end.
        service().enqueue("PATCH", settingsPath, FakeReply::error(400, u"bad_request"_s, u"No"_s));
        acceptPatches();
        const qint64 revision = settings().settingsRevision();
        const Completion<void> refused =
            share(settings().updateSettings(JsonMap{{u"theme"_s, u"light"_s}, {u"streamer_mode"_s, true}}));
        const Completion<void> next = share(settings().updateSettings(JsonMap{{u"compact"_s, false}}));
        QVERIFY_THROWS_EXCEPTION(ApiError, wait(refused));
        wait(next);
        QCOMPARE(settings().settings()[u"theme"], Json(u"dark"));
        // The key did not exist before the patch, so rolling back has to remove it and not leave a
        // null or false behind.
        QVERIFY(!settings().settings().contains(u"streamer_mode"));
        QCOMPARE(settings().settings()[u"compact"], Json(false));
        // The record changes at least three times: the first patch is shown, it is rolled back,
        // and the second patch is applied. Each change needs a new revision, or a view comparing
        // revisions would miss the rollback.
        QVERIFY(settings().settingsRevision() > revision + 2);
        QCOMPARE(patches.size(), 1);
    }

    // Whatever the refusal, the pins and the sort go back to what they were
    // and the caller hears of it: a view that rebuilds from the settings
    // never keeps a change the service did not save.
    void everyRefusalRollsBackAndReachesTheCaller_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("rejected") << 400;
        QTest::newRow("forbidden") << 403;
        QTest::newRow("broken") << 500;
    }
    void everyRefusalRollsBackAndReachesTheCaller()
    {
        QFETCH(int, status);
        settings().setSettings(JsonMap{{u"pinned_guilds"_s, JsonList{Json(u"1"_s)}}, {u"guild_sort"_s, u"recent"_s}});
        service().enqueue("PATCH", settingsPath, FakeReply::error(status, u"refused"_s, u"No"_s));
        const JsonMap patch{{u"pinned_guilds"_s, JsonList{Json(u"1"_s), Json(u"2"_s)}},
                            {u"guild_sort"_s, u"alphabetical"_s}};
        // Stays empty if nothing is thrown. The comparison then sees 0, which matches none of the
        // statuses, so a refusal that was swallowed fails the test.
        std::optional<qint64> raised;
        try {
            await(settings().updateSettings(patch));
        } catch (const ApiError &error) {
            raised = error.status;
        }
        QCOMPARE(raised.value_or(0), qint64(status));
        QCOMPARE(encodeJson(settings().settings()[u"pinned_guilds"]), QByteArray(R"(["1"])"));
        QCOMPARE(settings().settings()[u"guild_sort"], Json(u"recent"));
        QVERIFY(settings().updatesIdle());
    }

    void aServerRecordKeepsWhatThisDeviceHolds()
    {
        settings().setSettings(JsonMap{
            {u"linkPreviews"_s, false},
            {u"voice_sounds"_s, false},
            {u"voice"_s, JsonMap{{u"app_volume"_s, 0.3}, {u"input_device"_s, u"a"_s}}},
        });
        // Every value here differs from the one on the device, so each comparison shows which side
        // won. The device keeps linkPreviews, voice_sounds and the app_volume inside voice; the
        // rest comes from the service.
        settings()._mergeSettingsFromServer(JsonMap{
            {u"linkPreviews"_s, true},
            {u"voice_sounds"_s, true},
            {u"theme"_s, u"light"_s},
            {u"learning"_s, JsonMap{{u"active"_s, u"basics"_s}}},
            {u"voice"_s, JsonMap{{u"app_volume"_s, 1}, {u"input_device"_s, u"b"_s}}},
        });
        const JsonMap merged = settings().settings();
        QCOMPARE(merged[u"linkPreviews"], Json(false));
        QCOMPARE(merged[u"voice_sounds"], Json(false));
        QCOMPARE(merged[u"theme"], Json(u"light"));
        // The voice map is merged by sub-key and not replaced as a whole: the volume stays 0.3
        // from the device while the input device becomes "b" from the service.
        QCOMPARE(merged[u"voice"].toMap()[u"app_volume"], Json(0.3));
        QCOMPARE(merged[u"voice"].toMap()[u"input_device"], Json(u"b"));
        QVERIFY(merged.contains(u"learning"));

        // Another account's record drops the previous one's learning.
        fixture.signIn(u"8"_s);
        // The new record has no learning entry. For the same account that could mean keeping the
        // old one, but after a change of account it must go.
        settings()._mergeSettingsFromServer(JsonMap{{u"theme"_s, u"dark"_s}});
        QVERIFY(!settings().settings().contains(u"learning"));
    }

    void aPreferenceWriteThatFailsAfterTheServiceAcceptedIsLoggedNotFatal()
    {
        acceptPatches();
        // Only the local write fails. The service has already accepted the patch by then, so an
        // exception would wrongly tell the caller that the change was lost.
        fixture.preferences->failingKeys = {u"settings.local"_s};
        const JsonMap voice{{u"input_device"_s, u"usb"_s}, {u"app_volume"_s, 0.5}};
        wait(share(settings().updateSettings(JsonMap{{u"voice"_s, voice}, {u"streamer_mode"_s, true}})));
        // Kept, and every service follows the change.
        QCOMPARE(settings().settings()[u"streamer_mode"], Json(true));
        QVERIFY(fixture.alerts->privateMode);
        // One patch leads to one configuration per service, even though it changes both voice and
        // streamer_mode.
        QCOMPARE(fixture.voice->configured.size(), 1);
        QCOMPARE(fixture.voice->configured.first()[u"input_device"], Json(u"usb"));
        QCOMPARE(fixture.ducking->configureCount, 1);
        QCOMPARE(fixture.noise->applied.size(), 1);
        // The device sub-key never travels.
        QCOMPARE(patches.size(), 1);
        // The app_volume of 0.5 was part of the patch but is taken out of the body, leaving only
        // input_device in voice.
        QCOMPARE(patches.first().toMap()[u"voice"], Json(JsonMap{{u"input_device"_s, u"usb"_s}}));
    }

    void aStaleInviteThatCannotBeRewrittenStillLoadsTheRest()
    {
        fixture.preferences->seed(u"settings.local"_s, u"{\"pending_invite\":\"abc\"}"_s);
        fixture.preferences->seed(u"close-to-tray"_s, false);
        // Loading drops the old invite and tries to write settings.local back without it. That
        // write now fails, and the steps after it, the tray choice and the ducking setup, must
        // still run.
        fixture.preferences->failingKeys = {u"settings.local"_s};
        const int before = fixture.ducking->configureCount;
        await(settings().loadLocal());
        QVERIFY(!settings().settings().contains(u"pending_invite"));
        QCOMPARE(settings().settings()[u"close_to_tray"], Json(false));
        QCOMPARE(fixture.ducking->configureCount, before + 1);
    }

    void aDeviceOnlyPatchThatCannotBeStoredFails()
    {
        // Names only the start of the key; the one written for this account is device-settings:7.
        // With no service copy of such a setting, a failed write means nothing was saved, so here
        // the error does reach the caller.
        fixture.preferences->failingKeys = {u"device-settings:"_s};
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 wait(share(settings().updateSettings(JsonMap{{u"linkPreviews"_s, false}}))));
        QCOMPARE(service().count("PATCH", settingsPath), 0);
        // The next patch is not held back by it.
        fixture.preferences->failingKeys.clear();
        // manual_games is also kept under the account's device key. Its arrival there shows that
        // the failed patch did not block the queue.
        wait(share(settings().updateSettings(JsonMap{{u"manual_games"_s, JsonList()}})));
        QVERIFY(fixture.preferences->contains(u"device-settings:7"_s));
    }

    void soundsAreSplitBetweenTheServiceAndThisDevice()
    {
        acceptPatches();
        // One patch with three fates: join goes to the service, mute stays here under
        // device_sounds, and x is dropped from both. The alerts follow the two that are kept.
        wait(share(settings().updateSettings(
            JsonMap{{u"sounds"_s, JsonMap{{u"join"_s, false}, {u"mute"_s, false}, {u"x"_s, 1}}}})));
        QCOMPARE(patches.size(), 1);
        QCOMPARE(patches.first().toMap()[u"sounds"], Json(JsonMap{{u"join"_s, false}}));
        QCOMPARE(settings().settings()[u"device_sounds"], Json(JsonMap{{u"mute"_s, false}}));
        QVERIFY(!fixture.alerts->sounds.value(u"join"_s));
        QVERIFY(!fixture.alerts->sounds.value(u"mute"_s));
        QVERIFY(!fixture.alerts->sounds.contains(u"x"_s));
    }

    void aTeensPatchIsMadeSafeBeforeItIsSent()
    {
        // The limits depend on the age group of the signed-in user, so this sign-in replaces the
        // one from init(). For a teen, "everyone" becomes "friends" and "off" becomes "blur_all",
        // both before the patch leaves and in the record.
        fixture.signIn(u"9"_s, JsonMap{{u"age_group"_s, u"teen"_s}});
        acceptPatches();
        wait(share(
            settings().updateSettings(JsonMap{{u"dm_policy"_s, u"everyone"_s}, {u"sensitive_filter"_s, u"off"_s}})));
        QCOMPARE(patches.first().toMap()[u"dm_policy"], Json(u"friends"));
        QCOMPARE(settings().settings()[u"sensitive_filter"], Json(u"blur_all"));
    }

    void aSecondLearningSaveWhileOneRunsIsDropped()
    {
        acceptPatches(true);
        settings()._mergeSettingsFromServer(JsonMap());
        const LearningProgress progress = LearningProgress::fromJson(Json());
        const Completion<void> first = share(settings().saveLearning(progress));
        const Completion<void> second = share(settings().saveLearning(progress));
        // The second save finishes at once, without an error and without queueing, because the
        // held reply keeps the first one running. Settings patches, by contrast, wait their turn.
        QVERIFY(second.isDone());
        QVERIFY(settings().learningSaving());
        QVERIFY(service().waitForRequests(1));
        service().releaseHeld();
        wait(first);
        QVERIFY(!settings().learningSaving());
        QCOMPARE(patches.size(), 1);
        QVERIFY(patches.first().toMap()[u"learning"].isMap());
    }

    void microphoneGainIsCheckedAndOnlyTheLastOneIsKept()
    {
        // A NaN is neither below nor above any limit, so range comparisons alone do not catch it.
        // All four values must be refused before the engine is given a gain.
        for (const double wrong : {2.5, -0.1, std::nan(""), double(INFINITY)})
            QVERIFY_THROWS_EXCEPTION(ArgumentError, await(settings().setMicrophoneGain(wrong)));
        QVERIFY(fixture.voice->gains.isEmpty());
        const Completion<void> a = share(settings().setMicrophoneGain(0.5));
        const Completion<void> b = share(settings().setMicrophoneGain(1.5));
        const Completion<void> c = share(settings().setMicrophoneGain(0.75));
        // The three calls overlap, and every one of them has to complete, including those
        // overtaken. Memory and the account's stored key must both end at 0.75, the last value
        // asked for.
        wait(a);
        wait(b);
        wait(c);
        QCOMPARE(settings().microphoneGain(), 0.75);
        QCOMPARE(fixture.preferences->number(u"microphone-gain:7"_s), 0.75);
    }

    void aTimedStatusReturnsToOnline()
    {
        QList<Json> bodies;
        service().route("PATCH", u"/users/@me/presence"_s, [&](const FakeRequest &request) {
            bodies.append(request.json());
            // Tells the two requests apart: the timed status carries a duration and gets an expiry
            // in the reply, while the return to online has none.
            const bool timed = !request.json().toMap()[u"duration_seconds"].isNull();
            JsonMap reply;
            // The expiry is worked out from the fixture's clock, the same one the test moves on
            // later, so the timer runs out without any real waiting.
            if (timed)
                reply.insert(u"presence_expires_at"_s,
                             fixture.clock->now().addSecs(3600).toUTC().toString(Qt::ISODate));
            return FakeReply::json(reply);
        });
        await(settings().setStatus(u"dnd"_s, 3600));
        QCOMPARE(bodies.first().toMap()[u"duration_seconds"], Json(3600));
        QVERIFY(fixture.alerts->doNotDisturb);
        // Sixty minutes are exactly the 3600 seconds asked for, so the status has to end at its
        // expiry and not some time after it.
        fixture.clock->advance(std::chrono::minutes(60));
        QVERIFY(spinUntil([&] { return bodies.size() == 2; }));
        QCOMPARE(bodies.last().toMap()[u"status"], Json(u"online"));
        QVERIFY(bodies.last().toMap()[u"duration_seconds"].isNull());
        // The flag follows only after the second reply is handled, which can be later than the
        // arrival of the request, hence another wait.
        QVERIFY(spinUntil([&] { return !fixture.alerts->doNotDisturb; }));
    }

    void aStatusAnsweredAfterAnotherAccountSignedInIsNotTaken()
    {
        service().route("PATCH", u"/users/@me/presence"_s, [](const FakeRequest &) {
            FakeReply reply = FakeReply::json(JsonMap{{u"presence_expires_at"_s, u"2030-01-01T00:00:00Z"_s}});
            reply.held();
            return reply;
        });
        const Completion<void> sent = share(settings().setStatus(u"dnd"_s, 3600));
        QVERIFY(service().waitForRequests(1));
        // The sign-in has to come after the request has arrived and before its reply is released.
        // The answer then belongs to account 7 while account 8 is active, and must touch neither
        // the record nor the alerts.
        fixture.signIn(u"8"_s);
        service().releaseHeld();
        wait(sent);
        QVERIFY(!settings().settings().contains(u"presence_status"));
        QVERIFY(!fixture.alerts->doNotDisturb);
    }

    void mutingAChannelKeepsWhenItEnds()
    {
        service().route("PATCH", u"/channels/30/notification-settings"_s,
                        [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
        // A 404 here means there was no mute to remove. The operation treats that as done, since
        // the await below would otherwise throw.
        service().route("DELETE", u"/channels/30/mute"_s,
                        [](const FakeRequest &) { return FakeReply::error(404, u"not_found"_s, u"none"_s); });
        await(settings().setNotificationScope(u"30"_s, JsonMap{{u"mute_for"_s, u"8h"_s}}));
        JsonMap scope = fixture.alerts->policy().scopes[u"30"].toMap();
        QCOMPARE(scope[u"muted_forever"], Json(false));
        // The reply to the patch is empty, so the end is worked out on the device: "8h" gives the
        // clock's time plus 8 * 3600 = 28800 seconds.
        QCOMPARE(*date(scope[u"muted_until"]), fixture.clock->now().addSecs(8 * 3600));

        // Puts the channel in the separate set of muted channels, so that turning the mute off has
        // something to clear besides the end time in the scope.
        fixture.alerts->mutedChannels.insert(u"30"_s);
        await(settings().setNotificationScope(u"30"_s, JsonMap{{u"mute_for"_s, u"off"_s}}));
        QCOMPARE(service().count("DELETE", u"/channels/30/mute"_s), 1);
        QVERIFY(!fixture.alerts->mutedChannels.contains(u"30"_s));
        scope = fixture.alerts->policy().scopes[u"30"].toMap();
        QVERIFY(scope[u"muted_until"].isNull());
        QVERIFY(fixture.preferences->contains(u"notification-scopes:7"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
