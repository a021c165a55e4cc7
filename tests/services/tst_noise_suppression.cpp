// The noise service over a scripted engine on the manual clock: what each
// mode sends, what the status makes of the flags, the order of the pushes,
// the throttled status reads and the policy that the voice engines read.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/platform_error.h"
#include "services/noise_suppression.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The engine as the tests script it: pushes and reads are recorded, and each
// may be answered at once, with a failure, or held until the test answers.
struct ScriptedNoiseEngine {
    // Both hooks answer with this map. While it stays empty, the service sees an engine that is
    // not there yet, as in the start-up test below.
    QVariantMap status;
    QList<QVariantMap> pushed;
    int reads = 0;
    bool failPush = false;
    bool holdReads = false;
    // Holds one read only: a further held read replaces it. A test therefore answers the first
    // read before it needs the handle of the second.
    std::optional<Completion<QVariantMap>> heldRead;

    // The closures keep a pointer to this engine, so it must outlive the service that gets them.
    // The tests declare the engine before the service, which destroys it after.
    NoiseSuppression::Hooks hooks()
    {
        NoiseSuppression::Hooks hooks;
        hooks.configure = [this](QVariantMap configuration) -> QCoro::Task<QVariantMap> {
            // Recorded before the refusal is decided, so a push that fails still counts in
            // `pushed`.
            pushed.append(configuration);
            if (failPush)
                throw std::runtime_error("engine refused");
            // A named copy: g++ moves a member named in `co_return`.
            QVariantMap answer = status;
            co_return answer;
        };
        hooks.readStatus = [this]() -> QCoro::Task<QVariantMap> {
            ++reads;
            if (holdReads) {
                // The copy in `heldRead` and the one awaited here share one state, so a value the
                // test sets on the former resumes this read.
                Completion<QVariantMap> held;
                heldRead = held;
                co_return co_await held;
            }
            // A named copy: g++ moves a member named in `co_return`.
            QVariantMap answer = status;
            co_return answer;
        };
        return hooks;
    }
};

// Only the applied mode varies between callers. It is the engine's own word, which need not be the
// mode that was asked for.
QVariantMap workingNoiseStatus(const QString &effective)
{
    return QVariantMap{{u"available"_s, true}, {u"effectiveMode"_s, effective}, {u"previewSupported"_s, true}};
}

} // namespace

// The tests build their own clock, engine and service as locals, so no status, throttle time or
// preference leaks from one to the next. Qt Test runs a slot with the `_data` suffix first, then
// the slot of the same name once for each of its rows.
class NoiseSuppressionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins the numeric values and not just the names: a mode inserted or moved ahead of one of
    // these shifts its number and fails here.
    void theModeOrderIsFixed()
    {
        QCOMPARE(static_cast<int>(NoiseMode::off), 0);
        QCOMPARE(static_cast<int>(NoiseMode::strong), 2);
        QCOMPARE(static_cast<int>(NoiseMode::isolation), 4);
    }

    // `gate` is what the user sets. `gateSent` is whether the engine is told to gate now, and
    // `automaticGate` is the setting as the engine hears of it. The two results differ for off.
    void engineConfigurationByModeAndGate_data()
    {
        QTest::addColumn<NoiseMode>("mode");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<QString>("engineMode");
        QTest::addColumn<bool>("gateSent");
        QTest::addColumn<bool>("automaticGate");
        // Off sends no gate but still passes the setting on: gate on gives `gateSent` false and
        // `automaticGate` true.
        QTest::newRow("off, gate on") << NoiseMode::off << true << u"off"_s << false << true;
        QTest::newRow("off, gate off") << NoiseMode::off << false << u"off"_s << false << false;
        // Standard has no engine mode of its own: it is sent as "strong" with both gate flags
        // false, even though the gate is set to on.
        QTest::newRow("standard forces the gate off") << NoiseMode::standard << true << u"strong"_s << false << false;
        QTest::newRow("strong, gate on") << NoiseMode::strong << true << u"strong"_s << true << true;
        QTest::newRow("strong, gate off") << NoiseMode::strong << false << u"strong"_s << false << false;
        QTest::newRow("automatic") << NoiseMode::automatic << true << u"automatic"_s << true << true;
        QTest::newRow("isolation, gate off") << NoiseMode::isolation << false << u"isolation"_s << false << false;
    }
    void engineConfigurationByModeAndGate()
    {
        QFETCH(NoiseMode, mode);
        QFETCH(bool, gate);
        QFETCH(QString, engineMode);
        QFETCH(bool, gateSent);
        QFETCH(bool, automaticGate);
        ManualClock clock;
        ScriptedNoiseEngine engine;
        NoiseSuppression noise(engine.hooks(), clock);
        // -100 lies below the range on purpose; the last check of this test expects it to arrive
        // as -70. The mode is selected last, so the last push carries all three settings.
        await(noise.apply(-100));
        await(noise.setAutomaticGate(gate));
        await(noise.select(mode));

        const QVariantMap sent = engine.pushed.last();
        QCOMPARE(sent, noise.engineConfiguration());
        // The exact size catches an added key: the five are `mode`, `gate`, `gateEnabled`,
        // `automaticGate` and `gateThresholdDb`, each read below.
        QCOMPARE(sent.size(), 5);
        QCOMPARE(sent.value(u"mode"_s).toString(), engineMode);
        QCOMPARE(sent.value(u"gate"_s).toBool(), gateSent);
        QCOMPARE(sent.value(u"gateEnabled"_s).toBool(), gateSent);
        QCOMPARE(sent.value(u"automaticGate"_s).toBool(), automaticGate);
        QCOMPARE(sent.value(u"gateThresholdDb"_s).typeId(), QMetaType::Double);
        QCOMPARE(sent.value(u"gateThresholdDb"_s).toDouble(), -70.0);
    }

    // Each row pairs a chosen mode with an engine status and lists what the service derives from
    // both. The columns from `available` on are read by name through QTEST in the test.
    void derivedValuesByStatus_data()
    {
        QTest::addColumn<NoiseMode>("mode");
        QTest::addColumn<QVariantMap>("status");
        QTest::addColumn<bool>("available");
        QTest::addColumn<NoiseMode>("effective");
        QTest::addColumn<bool>("neural");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("canSelectAi");
        QTest::addColumn<bool>("enabled");
        // With an empty status the effective mode falls back to the chosen one. Suppression still
        // counts as enabled for standard, but not for off in the next row.
        QTest::newRow("no engine, standard")
            << NoiseMode::standard << QVariantMap() << false << NoiseMode::standard << false << false << false << true;
        QTest::newRow("no engine, off") << NoiseMode::off << QVariantMap() << false << NoiseMode::off << false << false
                                        << false << false;
        QTest::newRow("strong engine working") << NoiseMode::strong << workingNoiseStatus(u"strong"_s) << true
                                               << NoiseMode::strong << true << false << true << true;
        // The engine reports "strong", yet the effective mode is standard, because standard is
        // what was chosen and it runs on that engine mode. The neural engine still counts as
        // active.
        QTest::newRow("standard runs the strong engine")
            << NoiseMode::standard << workingNoiseStatus(u"strong"_s) << true << NoiseMode::standard << true << false
            << true << true;
        // Here the engine fell back: it reports "standard" for a chosen strong. The effective mode
        // follows the engine, and neural is false although the engine is available.
        QTest::newRow("strong asked, standard applied")
            << NoiseMode::strong << workingNoiseStatus(u"standard"_s) << true << NoiseMode::standard << false << false
            << true << true;
        // Starts from a working status and turns it into a paused one. The AI modes stay
        // selectable although `available` is false, while `enabled` drops to false, unlike with no
        // engine at all.
        QVariantMap paused = workingNoiseStatus(u"strong"_s);
        paused.insert(u"pausedAfterError"_s, true);
        paused.insert(u"retrySupported"_s, true);
        paused.insert(u"available"_s, false);
        QTest::newRow("paused after an error")
            << NoiseMode::strong << paused << false << NoiseMode::strong << false << true << true << false;
        // The text "true" would pass `QVariant::toBool()`, so this row fails if the flag is read
        // by conversion and not by its type.
        QTest::newRow("flags only count when exactly true")
            << NoiseMode::automatic << QVariantMap{{u"available"_s, u"true"_s}, {u"effectiveMode"_s, u"automatic"_s}}
            << false << NoiseMode::automatic << false << false << false << true;
    }
    void derivedValuesByStatus()
    {
        QFETCH(NoiseMode, mode);
        QFETCH(QVariantMap, status);
        ManualClock clock;
        ScriptedNoiseEngine engine;
        engine.status = status;
        NoiseSuppression noise(engine.hooks(), clock);
        // The answer to this one push becomes the status, so no status read is needed before the
        // derived values are checked.
        await(noise.select(mode));

        QTEST(noise.available(), "available");
        QTEST(noise.effectiveMode(), "effective");
        QTEST(noise.neuralActive(), "neural");
        QTEST(noise.pausedAfterError(), "paused");
        QTEST(noise.canSelectAi(), "canSelectAi");
        QTEST(noise.enabled(), "enabled");
        // The voice options carry the chosen mode, not the effective one: in the row where strong
        // was asked and standard applied, `noise_mode` is still "strong". The neural flag beside
        // it follows the engine.
        QCOMPARE(noise.voiceOptions()[u"noise_mode"], Json(noiseModeName(mode)));
        QCOMPARE(noise.voiceOptions()[u"noise_neural"], Json(noise.neuralActive()));
    }

    void preferencesAreRestoredAndWrittenAfterTheirPush()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        MemoryPreferenceStore preferences;
        // "neural" is not a known mode name, so the restored mode is standard and not an error. No
        // gate preference is seeded, and the gate then comes up on.
        preferences.seed(NoiseSuppression::modePreference, u"neural"_s);
        NoiseSuppression noise(engine.hooks(), clock);
        await(noise.initialize(preferences));
        QCOMPARE(noise.mode(), NoiseMode::standard);
        QVERIFY(noise.automaticGate());
        QCOMPARE(engine.pushed.size(), 1);

        await(noise.select(NoiseMode::isolation));
        await(noise.setAutomaticGate(false));
        QCOMPARE(preferences.text(NoiseSuppression::modePreference), std::optional<QString>(u"isolation"_s));
        QCOMPARE(preferences.boolean(NoiseSuppression::gatePreference), std::optional<bool>(false));

        // A second service over the same store plays the next start: it must find what the first
        // one wrote, isolation and the gate off.
        NoiseSuppression restored(engine.hooks(), clock);
        await(restored.initialize(preferences));
        QCOMPARE(restored.mode(), NoiseMode::isolation);
        QVERIFY(!restored.automaticGate());
    }

    void aFailedPushLeavesTheModeUnstoredAndTheQueueGoesOn()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        engine.status = workingNoiseStatus(u"strong"_s);
        MemoryPreferenceStore preferences;
        NoiseSuppression noise(engine.hooks(), clock);
        await(noise.initialize(preferences));
        QList<bool> busySeen;
        noise.addListener([&] { busySeen.append(noise.busy()); });

        engine.failPush = true;
        // `share` starts the selection at once, so its push has met the refusal before the next
        // line lifts it. The push of -30 is then queued behind it and succeeds.
        Completion<void> refused = share(noise.select(NoiseMode::automatic));
        engine.failPush = false;
        Completion<void> next = share(noise.apply(-30));
        QVERIFY(spinUntil([&] { return refused.isDone() && next.isDone(); }));

        bool raised = false;
        try {
            result(refused);
        } catch (const std::runtime_error &) {
            raised = true;
        }
        QVERIFY(raised);
        // Rethrows if the second push had failed as well, so a refused push must not spoil those
        // queued after it.
        result(next);
        // The mode stays in memory, unstored; the next push carries it.
        QCOMPARE(noise.mode(), NoiseMode::automatic);
        QVERIFY(!preferences.contains(NoiseSuppression::modePreference));
        // The three are the push from `initialize`, the refused one and the one from `apply`.
        QCOMPARE(engine.pushed.size(), 3);
        QCOMPARE(engine.pushed.last().value(u"mode"_s).toString(), u"automatic"_s);
        QCOMPARE(engine.pushed.last().value(u"gateThresholdDb"_s).toDouble(), -30.0);
        // Each push raises the flag and drops it again, the refused one too. The listener was
        // added after `initialize`, so the first push is not in the list.
        QCOMPARE(busySeen, (QList<bool>{true, false, true, false}));
        QVERIFY(!noise.busy());
    }

    // The three changes are started without waiting for one another, so only the service's own
    // queue can keep their order. The threshold 0 arrives as -20, the upper end of the range whose
    // lower end is -70.
    void pushesKeepTheirOrder()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        NoiseSuppression noise(engine.hooks(), clock);
        std::vector<QCoro::Task<>> changes;
        changes.push_back(noise.select(NoiseMode::off));
        changes.push_back(noise.apply(0));
        changes.push_back(noise.select(NoiseMode::strong));
        await(whenAll(std::move(changes)));
        QCOMPARE(engine.pushed.size(), 3);
        QCOMPARE(engine.pushed[0].value(u"mode"_s).toString(), u"off"_s);
        QCOMPARE(engine.pushed[1].value(u"gateThresholdDb"_s).toDouble(), -20.0);
        QCOMPARE(engine.pushed[2].value(u"mode"_s).toString(), u"strong"_s);
    }

    void readsAreThrottledAndAForcedReadIsFolded()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        engine.status = workingNoiseStatus(u"strong"_s);
        NoiseSuppression noise(engine.hooks(), clock);
        int notified = 0;
        noise.addListener([&] { ++notified; });

        await(noise.refreshStatus());
        QCOMPARE(engine.reads, 1);
        QCOMPARE(notified, 1);
        // 1000 ms after the first read an unforced one is skipped; at 3000 ms, after the next
        // advance, it goes through. The test thus puts the limit between the two without naming
        // it.
        clock.advance(Milliseconds(1000));
        await(noise.refreshStatus());
        QCOMPARE(engine.reads, 1);
        clock.advance(Milliseconds(2000));

        engine.holdReads = true;
        Completion<void> reading = share(noise.refreshStatus());
        QCOMPARE(engine.reads, 2);
        // Both forced requests return while the read is still held. If they waited for it, this
        // line would never finish, since the answer comes only further down.
        await(noise.refreshStatus(true));
        await(noise.refreshStatus(true));
        QCOMPARE(engine.reads, 2);
        // Answering the first read starts the follow-up, which is held in its turn and replaces
        // `heldRead`. The first request completes without waiting for that follow-up.
        engine.heldRead->setValue(workingNoiseStatus(u"strong"_s));
        result(reading);
        // One follow-up read for both forced requests.
        QCOMPARE(engine.reads, 3);
        // This goes to the follow-up read, so that none is left hanging when the test ends. No
        // fourth read may come of it.
        engine.heldRead->setValue(workingNoiseStatus(u"strong"_s));
        QCOMPARE(engine.reads, 3);
        // Nothing changed, so nobody heard of it.
        QCOMPARE(notified, 1);
    }

    void anEmptyReadChangesNothingButAnEmptyPushEmptiesTheStatus()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        engine.status = workingNoiseStatus(u"strong"_s);
        NoiseSuppression noise(engine.hooks(), clock);
        await(noise.select(NoiseMode::strong));
        QVERIFY(noise.available());
        engine.status = {};
        int notified = 0;
        noise.addListener([&] { ++notified; });
        // Forced, so that the throttle cannot be the reason why the status stays as it was: the
        // engine is asked, answers with an empty map, and the old status is kept.
        await(noise.refreshStatus(true));
        QVERIFY(noise.available());
        QCOMPARE(notified, 0);
        await(noise.apply());
        QVERIFY(!noise.available());
    }

    void anEngineThatAnswersLaterIsConfiguredAgain()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        MemoryPreferenceStore preferences;
        preferences.seed(NoiseSuppression::modePreference, u"strong"_s);
        NoiseSuppression noise(engine.hooks(), clock);
        // The start-up push finds no engine yet.
        await(noise.initialize(preferences));
        QCOMPARE(engine.pushed.size(), 1);
        QVERIFY(!noise.available());

        engine.status = workingNoiseStatus(u"standard"_s);
        // The first non-empty status after an empty one makes the service push its configuration
        // again. The wait below allows for that push still running when the refresh returns.
        await(noise.refreshStatus(true));
        QVERIFY(spinUntil([&] { return engine.pushed.size() == 2 && !noise.busy(); }));
        QCOMPARE(engine.pushed.last().value(u"mode"_s).toString(), u"strong"_s);
        // The engine still reports "standard" while strong is chosen, and yet no third push
        // follows: it is the engine's appearance that triggers a push, not a difference in mode.
        await(noise.refreshStatus(true));
        QCOMPARE(engine.pushed.size(), 2);
    }

    void nothingRunsAfterDispose()
    {
        ManualClock clock;
        ScriptedNoiseEngine engine;
        MemoryPreferenceStore preferences;
        NoiseSuppression noise(engine.hooks(), clock);
        await(noise.initialize(preferences));
        const quint64 generation = noise.generation();
        int notified = 0;
        noise.addListener([&] { ++notified; });
        noise.dispose();
        QVERIFY(noise.generation() > generation);

        // After `dispose` these calls still complete, but reach neither the engine nor the store.
        // The one push counted below is the one from before.
        await(noise.select(NoiseMode::off));
        await(noise.refreshStatus(true));
        await(noise.initialize(preferences));
        QCOMPARE(engine.pushed.size(), 1);
        QCOMPARE(engine.reads, 0);
        QVERIFY(!preferences.contains(NoiseSuppression::modePreference));
        QCOMPARE(notified, 0);
    }

    // The rows are voice options as JSON text. With none given, the platform's suppression is on
    // and its auto gain off; the other rows show what moves each of them.
    void policy_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("suppression");
        QTest::addColumn<bool>("autoGain");
        QTest::newRow("empty") << u"{}"_s << true << false;
        QTest::newRow("neural replaces the platform's")
            << u"{\"noise_neural\": true, \"noise_mode\": \"strong\"}"_s << false << false;
        QTest::newRow("off") << u"{\"noise_mode\": \"off\"}"_s << false << false;
        // A mode that is not text is treated as absent, which gives the default and not off.
        QTest::newRow("a mode that is not text") << u"{\"noise_mode\": 3}"_s << true << false;
        QTest::newRow("the older switch") << u"{\"noise_suppression\": false}"_s << false << false;
        // The older switch counts only where no mode is given: alone it turns suppression off,
        // beside "standard" it has no effect.
        QTest::newRow("the mode decides before the older switch")
            << u"{\"noise_mode\": \"standard\", \"noise_suppression\": false}"_s << true << false;
        QTest::newRow("auto gain exactly true") << u"{\"auto_gain_control\": true}"_s << true << true;
        QTest::newRow("auto gain as text") << u"{\"auto_gain_control\": \"true\"}"_s << true << false;
    }
    void policy()
    {
        QFETCH(QString, voice);
        const JsonMap map = decodeJson(voice.toUtf8()).toMap();
        QTEST(noiseSuppressionEnabled(map), "suppression");
        QTEST(voiceAutoGainEnabled(map), "autoGain");
    }

    // Names are matched exactly, case included, and whatever does not match becomes standard. The
    // number 2 is no exception, though it is the value of strong in the enum.
    void modeNames_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<NoiseMode>("mode");
        QTest::addColumn<QString>("engine");
        QTest::newRow("off") << Json(u"off"_s) << NoiseMode::off << u"off"_s;
        QTest::newRow("standard") << Json(u"standard"_s) << NoiseMode::standard << u"strong"_s;
        QTest::newRow("isolation") << Json(u"isolation"_s) << NoiseMode::isolation << u"isolation"_s;
        QTest::newRow("unknown") << Json(u"neural"_s) << NoiseMode::standard << u"strong"_s;
        QTest::newRow("upper case") << Json(u"Strong"_s) << NoiseMode::standard << u"strong"_s;
        QTest::newRow("a number") << Json(2) << NoiseMode::standard << u"strong"_s;
        QTest::newRow("absent") << Json() << NoiseMode::standard << u"strong"_s;
    }
    void modeNames()
    {
        QFETCH(Json, value);
        QFETCH(NoiseMode, mode);
        QCOMPARE(noiseModeFrom(value), mode);
        QTEST(noiseEngineMode(mode), "engine");
    }
};

// The class with Q_OBJECT stands in a .cpp, so the code moc writes for it has to be included
// below; without it the class would not link.
PLIMOR_TEST_GUILESS_MAIN(NoiseSuppressionTest)
#include "tst_noise_suppression.moc"
