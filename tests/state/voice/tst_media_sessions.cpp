// What the voice room and the private call share: the service's "another
// device holds the media" answer, the order of media steps and call events,
// the release of an ownership, and the options handed to the engines.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "services/participant_audio.h"
#include "state/settings/settings_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/media_transfer_required.h"
#include "state/voice/voice_room.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Checks the media layer directly, with no engine run: how a refused admission turns into a
// transfer, how steps and events survive a failure, when an ownership is released and what the
// voice options contain. Replies come from routes that the tests add to the service double, and
// small coroutine steps record their own runs in local variables. Steps and events are queued and
// run later, so those tests spin until the last one has finished before they compare.
class MediaSessionsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    MediaSessions &media() { return fixture.state->media(); }

    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const FakeRequest &request : fixture.service->requests())
            count += request.path == u"/api/v1"_s + path ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        fixture.signIn(u"7"_s);
    }
    void cleanup() { fixture.stop(); }

    // `outcome`: "error" (the ApiError itself), "retry" (the caller's own
    // retry), "takeover" (the session the answer names).
    void aRefusalBecomesATransferOnlyWhenItSaysSo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("conflict without the flag")
            << 409 << QByteArray(R"({"error":{"code":"conflict"}})") << u"error"_s;
        QTest::newRow("flag false") << 409 << QByteArray(R"({"transfer_required":false})") << u"error"_s;
        QTest::newRow("flag in the body") << 409 << QByteArray(R"({"transfer_required":true})") << u"retry"_s;
        QTest::newRow("flag in the error object")
            << 409 << QByteArray(R"({"error":{"code":"conflict","transfer_required":true}})") << u"retry"_s;
        // A flag in the error object overrules the one beside it: true in the body and false in
        // the error gives a plain error.
        QTest::newRow("the error object wins")
            << 409 << QByteArray(R"({"transfer_required":true,"error":{"transfer_required":false}})") << u"error"_s;
        // An empty object counts as no session, so the answer falls back to the caller's retry and
        // does not try to take over nothing.
        QTest::newRow("an empty session is no session")
            << 409 << QByteArray(R"({"transfer_required":true,"active_call":{}})") << u"retry"_s;
        QTest::newRow("a named session")
            << 409 << QByteArray(R"({"transfer_required":true,"active_call":{"kind":"voice","channel_id":"99"}})")
            << u"takeover"_s;
        // The flag alone is not enough: with status 500 it is ignored, and the `ApiError` comes
        // through unchanged.
        QTest::newRow("not a conflict") << 500 << QByteArray(R"({"transfer_required":true})") << u"error"_s;
    }
    void aRefusalBecomesATransferOnlyWhenItSaysSo()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        fixture.service->route("POST", u"/media-test/admit"_s,
                               [=](const FakeRequest &) { return FakeReply::json(decodeJson(body), status); });
        int retries = 0;
        const MediaSessions::Step retry = [&retries]() -> QCoro::Task<> {
            ++retries;
            co_return;
        };
        try {
            await(media()._admitMedia(u"/media-test/admit"_s, JsonMap{{u"channel_id"_s, u"5"_s}}, retry));
            QFAIL("the refusal went unnoticed");
        } catch (const ApiError &error) {
            // Reached when the refusal stayed an ordinary error, so a row that expects a transfer
            // fails here on its outcome.
            QCOMPARE(outcome, u"error"_s);
            QCOMPARE(error.status, qint64(status));
        } catch (const MediaTransferRequired &transfer) {
            QVERIFY(outcome != u"error"_s);
            // The takeover of a channel in none of the user's servers ends
            // as "not found", which tells the two actions apart.
            try {
                // Runs the action that the refusal chose. In a "retry" row it is the step passed
                // in, and the counter goes from 0 to 1. In the "takeover" row it goes for channel
                // 99 and throws, and the counter stays 0.
                await(transfer.retry());
                QCOMPARE(outcome, u"retry"_s);
                QCOMPARE(retries, 1);
            } catch (const ApiError &error) {
                QCOMPARE(outcome, u"takeover"_s);
                QCOMPARE(error.status, qint64(404));
                QCOMPARE(retries, 0);
            }
        }
    }

    void aTakeoverNeedsAFullSession()
    {
        // Restricts the session after the sign-in, so the takeover is refused for the session and
        // not for a missing user.
        state().session().setStandingOnly(true);
        try {
            await(media()._transferExistingMedia(JsonMap{{u"kind"_s, u"call"_s}, {u"call_id"_s, u"4"_s}}));
            QFAIL("a restricted session took media over");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"forbidden"_s);
        }
    }

    void aFailedStepDoesNotStopTheNext()
    {
        QStringList order;
        const MediaSessions::Step failing = [&order]() -> QCoro::Task<> {
            order.append(u"first"_s);
            // The exception must come from inside the coroutine. The `co_return` after it is never
            // reached, but without it the lambda would be an ordinary function that throws when
            // called, before there is a task to hold the error.
            throw ApiError(u"boom"_s, QString());
            co_return;
        };
        const MediaSessions::Step next = [&order, this]() -> QCoro::Task<> {
            // Notes how many steps are counted while this one runs. The expected "second:1" means
            // that only this step counts: the failed one was taken off the count before the next
            // began.
            order.append(u"second:"_s + QString::number(media().mediaStepsRunning()));
            co_return;
        };
        Completion<void> first = share(media()._serializeMedia(failing));
        Completion<void> second = share(media()._serializeMedia(next));
        QVERIFY(spinUntil([&] { return second.isDone(); }));
        // The failure is kept for the caller of the first step and thrown again when its result is
        // read; the second step does not see it.
        QVERIFY_THROWS_EXCEPTION(ApiError, result(first));
        result(second);
        QCOMPARE(order, (QStringList{u"first"_s, u"second:1"_s}));
        QCOMPARE(media().mediaStepsRunning(), 0);
    }

    void aFailedEventBecomesTheNoticeAndTheNextOneRuns()
    {
        bool ran = false;
        media()._callEvent([]() -> QCoro::Task<> {
            // Not an `ApiError` on purpose: an event has no caller to catch its failure, so an
            // ordinary exception has to end up in the notice as well.
            throw std::runtime_error("engine gone");
            co_return;
        });
        media()._callEvent([&ran]() -> QCoro::Task<> {
            ran = true;
            co_return;
        });
        QVERIFY(spinUntil([&] { return ran; }));
        QCOMPARE(state().errorText(), std::optional<QString>(state().t(u"callFailed")));
    }

    void anOwnershipIsReleasedWhateverTheGeneration_data()
    {
        QTest::addColumn<bool>("withOwnership");
        QTest::addColumn<qint64>("behind");
        QTest::addColumn<int>("leaves");
        // With an ownership id the leave goes out however old the generation is. Without one it
        // goes out only for the current generation or the one before it, so 0 and 1 behind send
        // one request and 2 behind sends none.
        QTest::newRow("ownership, two behind") << true << qint64(2) << 1;
        QTest::newRow("no ownership, current") << false << qint64(0) << 1;
        QTest::newRow("no ownership, one behind") << false << qint64(1) << 1;
        QTest::newRow("no ownership, two behind") << false << qint64(2) << 0;
    }
    void anOwnershipIsReleasedWhateverTheGeneration()
    {
        QFETCH(bool, withOwnership);
        QFETCH(qint64, behind);
        QFETCH(int, leaves);
        QList<QByteArray> bodies;
        fixture.service->route("POST", u"/voice/leave"_s, [&bodies](const FakeRequest &request) {
            bodies.append(request.body);
            return FakeReply::noContent();
        });
        // The generation is given relative to the current one: "two behind" passes the current
        // value minus 2.
        const qint64 generation = state().voice().voiceGeneration() - behind;
        await(media()._leaveVoiceOwnership(withOwnership ? std::optional(u"own-1"_s) : std::nullopt, generation));
        QCOMPARE(bodies.size(), leaves);
        // Only these rows have an id to compare; in the row without a request, `bodies` is empty
        // and has no first element.
        if (withOwnership)
            QCOMPARE(object(decodeJson(bodies.first()))[u"media_ownership_id"], Json(u"own-1"_s));
    }

    void theOptionsCarryTheVoiceSettingsTheNoiseAndTheVolumes()
    {
        JsonMap settings = state().settings().settings();
        // The stale noise mode is planted so that the check below can tell which source won, while
        // the mode has to pass through from these settings.
        settings.insert(u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}, {u"noise_mode"_s, u"old"_s}});
        state().settings().setSettings(settings);
        state().services().participantAudio->set(u"9"_s, 0.5);
        const JsonMap options = media()._voiceOptions();
        QCOMPARE(options[u"mode"], Json(u"push_to_talk"_s));
        // The noise service's own word beats a stale copy in the settings.
        QCOMPARE(options[u"noise_mode"], Json(u"standard"_s));
        // The volume set for user 9 must arrive under "participant_audio", then "volumes", keyed
        // by the user id.
        QCOMPARE(object(object(options[u"participant_audio"])[u"volumes"])[u"9"], Json(0.5));
    }

    // The fixture only signs in, so neither a room nor a call runs, and the key has to be absent,
    // not an empty string.
    void noSessionKeyOutsideARoomAndACall() { QCOMPARE(media().mobileCallSession(), std::nullopt); }
};

PLIMOR_TEST_MAIN(MediaSessionsTest)
#include "tst_media_sessions.moc"
