// The voice and device preferences that act on the running voice room or
// call at once: the noise mode, ducking, the stream data saver and the call
// output volume. They stay on this device; the service double is strict, so
// any request one of them made would fail the test.

#include "core/argument_error.h"
#include "state/settings/settings_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// The voice map a device already holds, so that a test sees each operation
// keep what it does not change.
JsonMap startingVoice()
{
    // No sensitivity, duck_amount or app_volume is set here, so rows that leave them out test the
    // defaults. The stored duck_mode of "always" also decides results: a ducking patch that does
    // not name a mode ends up enabled and always on.
    return JsonMap{{u"input_device"_s, u"usb"_s}, {u"microphone_gain"_s, 0.5}, {u"duck_mode"_s, u"always"_s}};
}

} // namespace

// QTest runs each private slot as a test and calls init() and cleanup() around every data row, so
// the rows share no settings. A slot ending in _data fills the table for the slot of the same
// name. Most tests make one change through SettingsState, then look for it in three places: the
// record in memory, the text stored under settings.local, and the maps the engine doubles were
// configured with.
class DevicePreferencesTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Counts the changed signals since the end of init().
    int notifications = 0;

    SettingsState &settings() { return fixture.state->settings(); }
    JsonMap voice() { return settings().settings()[u"voice"].toMap(); }
    // Reads what was written to the device, not what is in memory. With nothing stored under
    // settings.local the result is an empty map, so a missing write shows up as a failed
    // comparison.
    JsonMap storedVoice()
    {
        const std::optional<QString> text = fixture.preferences->text(u"settings.local"_s);
        return text ? decodeJson(text->toUtf8()).toMap()[u"voice"].toMap() : JsonMap();
    }
    // The settings ask this hook whether a private call is running. A test must set it before the
    // operation, since the answer decides which engine is configured.
    void enterCall()
    {
        settings().hooks.activeCallId = [] { return std::optional<QString>(u"call-1"_s); };
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        fixture.signIn(u"7"_s);
        // Setting the record writes nothing to the preferences; the tests that expect no stored
        // text or no writes rely on that. The signal is connected only afterwards, so this call is
        // not counted in notifications.
        settings().setSettings(JsonMap{{u"theme"_s, u"dark"_s}, {u"voice"_s, startingVoice()}});
        notifications = 0;
        QObject::connect(fixture.state.get(), &PlimorState::changed, [this] { ++notifications; });
    }
    void cleanup() { fixture.stop(); }

    void theNoiseModeSetsTheGateAndReachesTheEngineInUse_data()
    {
        QTest::addColumn<Json>("sensitivity");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<double>("gate");
        // The gate is the stored sensitivity held between -70 and -20: -90 becomes -70, -10.5
        // becomes -20, and -35 stays. A missing value and a text such as "loud" both give -50.
        QTest::newRow("no sensitivity stored") << Json() << false << -50.0;
        QTest::newRow("below the range") << Json(-90) << false << -70.0;
        QTest::newRow("above the range") << Json(-10.5) << false << -20.0;
        QTest::newRow("inside the range") << Json(-35) << false << -35.0;
        QTest::newRow("not a number") << Json(u"loud"_s) << false << -50.0;
        QTest::newRow("in a private call") << Json(-90) << true << -70.0;
    }
    void theNoiseModeSetsTheGateAndReachesTheEngineInUse()
    {
        QFETCH(Json, sensitivity);
        QFETCH(bool, inCall);
        QFETCH(double, gate);
        JsonMap voiceMap = startingVoice();
        // A missing value is left out instead of being inserted, so the first row really tests an
        // absent key.
        if (!sensitivity.isMissing())
            voiceMap.insert(u"sensitivity"_s, sensitivity);
        // A separate copy, so that an edit made in place to the map handed over would still show
        // in the comparison at the end.
        const JsonMap unchanged = voiceMap.copy();
        settings().setSettings(JsonMap{{u"voice"_s, voiceMap}});
        if (inCall)
            enterCall();

        await(settings().setNoiseMode(NoiseMode::isolation));

        QCOMPARE(fixture.noise->sensitivity(), gate);
        QCOMPARE(fixture.noise->voiceOptions()[u"noise_mode"], Json(u"isolation"));
        // A private call has its own engine. Exactly one of the two may be configured, and only
        // once; the other must stay untouched.
        const QList<JsonMap> &used = inCall ? fixture.callEngine->configured : fixture.voice->configured;
        const QList<JsonMap> &idle = inCall ? fixture.voice->configured : fixture.callEngine->configured;
        QCOMPARE(used.size(), 1);
        QVERIFY(idle.isEmpty());
        QCOMPARE(used.first()[u"noise_mode"], Json(u"isolation"));
        // The engine gets the whole voice configuration with the mode added to it, not the mode
        // alone, so the chosen input device has to survive.
        QCOMPARE(used.first()[u"input_device"], Json(u"usb"));
        QVERIFY(notifications > 0);
        // The mode belongs to the noise service, not to the settings record.
        QCOMPARE(voice(), unchanged);
        QVERIFY(!fixture.preferences->contains(u"settings.local"_s));
    }

    void duckingIsKeptOnThisDeviceAndConfigured_data()
    {
        QTest::addColumn<JsonMap>("patch");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("always");
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("whenISpeak");
        QTest::newRow("while someone speaks")
            << JsonMap{{u"duck_mode"_s, u"speech"_s}} << true << false << 0.5 << false;
        QTest::newRow("always, lowered by a third, on my voice too")
            << JsonMap{{u"duck_mode"_s, u"always"_s}, {u"duck_amount"_s, 0.3}, {u"duck_when_i_speak"_s, true}} << true
            << true << 0.3 << true;
        QTest::newRow("off") << JsonMap{{u"duck_mode"_s, u"off"_s}} << false << false << 0.5 << false;
        // The mode comes from the starting map, hence enabled and always. The amount of 1.7 is
        // limited to 1.0 only in the preference handed to the ducking service.
        QTest::newRow("an amount past the range")
            << JsonMap{{u"duck_amount"_s, 1.7}, {u"duck_when_i_speak"_s, false}} << true << true << 1.0 << false;
    }
    void duckingIsKeptOnThisDeviceAndConfigured()
    {
        QFETCH(JsonMap, patch);
        QFETCH(bool, enabled);
        QFETCH(bool, always);
        QFETCH(double, amount);
        QFETCH(bool, whenISpeak);
        const JsonMap before = voice();
        const qint64 revision = settings().settingsRevision();
        // Earlier setup may already have configured ducking, so the test measures the difference
        // and not the total.
        const int configured = fixture.ducking->configureCount;

        await(settings().updateDucking(patch));

        // The patch is laid over the starting map key by key with its raw values. In the row past
        // the range the record therefore keeps 1.7, in memory and on the device, while the service
        // sees 1.0.
        JsonMap expected = startingVoice();
        for (const JsonEntry &entry : patch)
            expected.insert(entry.key, entry.value);
        QCOMPARE(voice(), expected);
        QCOMPARE(storedVoice(), expected);
        // A new voice map: whoever held the previous one still sees it.
        QCOMPARE(before, startingVoice());
        QCOMPARE(settings().settingsRevision(), revision + 1);
        QCOMPARE(fixture.ducking->configureCount, configured + 1);
        const DuckingPreference &preference = fixture.ducking->preference();
        QCOMPARE(preference.enabled, enabled);
        QCOMPARE(preference.always, always);
        QCOMPARE(preference.amount, amount);
        QCOMPARE(preference.whenISpeak, whenISpeak);
        QVERIFY(notifications > 0);
    }

    void callOptionsStayOnThisDeviceAndReachTheEngineInUse_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<Json>("stored");
        QTest::newRow("data saver on") << u"stream_data_saver"_s << 1.0 << false << Json(true);
        QTest::newRow("data saver off in a call") << u"stream_data_saver"_s << 0.0 << true << Json(false);
        QTest::newRow("volume") << u"app_volume"_s << 0.4 << false << Json(0.4);
        // Unlike the ducking amount, a volume is limited to 0 to 1 before it is kept: 1.7 is
        // stored as 1.0 and -1.0 as 0.0, and the engine gets the same limited value.
        QTest::newRow("volume above one") << u"app_volume"_s << 1.7 << false << Json(1.0);
        QTest::newRow("volume below zero") << u"app_volume"_s << -1.0 << false << Json(0.0);
        QTest::newRow("volume in a call") << u"app_volume"_s << 0.25 << true << Json(0.25);
    }
    void callOptionsStayOnThisDeviceAndReachTheEngineInUse()
    {
        QFETCH(QString, key);
        QFETCH(double, value);
        QFETCH(bool, inCall);
        QFETCH(Json, stored);
        if (inCall)
            enterCall();
        const JsonMap before = voice();
        const qint64 revision = settings().settingsRevision();

        // The value column is a double for both setters, so the data saver rows use 1.0 for on and
        // 0.0 for off.
        if (key == u"stream_data_saver")
            await(settings().setStreamDataSaver(value != 0));
        else
            await(settings().setCallOutputVolume(value));

        // Compared as JSON, so a whole number stored for a volume shows.
        QCOMPARE(voice()[key], stored);
        QCOMPARE(storedVoice()[key], stored);
        QCOMPARE(voice()[u"microphone_gain"], Json(0.5));
        QCOMPARE(before, startingVoice());
        QVERIFY(settings().settingsRevision() > revision);
        QCOMPARE(settings().settings()[u"theme"], Json(u"dark"));
        const QList<JsonMap> &used = inCall ? fixture.callEngine->configured : fixture.voice->configured;
        const QList<JsonMap> &idle = inCall ? fixture.voice->configured : fixture.callEngine->configured;
        QCOMPARE(used.size(), 1);
        QVERIFY(idle.isEmpty());
        QCOMPARE(used.first()[key], stored);
        QVERIFY(notifications > 0);
    }

    // A drag of the volume slider changes it once per step while the engine
    // is still taking the first: the engine is never configured twice at
    // once, and the last configuration carries the last value.
    void aVolumeDragEndsWithTheLastValueOneReconfigurationAtATime()
    {
        // Until this is completed, the voice double's configure call does not finish, which keeps
        // the first reconfiguration in flight while more steps arrive.
        Completion<void> hold;
        fixture.voice->configureHold = hold;
        QList<Completion<void>> changes;
        // share() gives a completion that can be awaited later, so all four changes are under way
        // together instead of one after another.
        for (double step : {0.2, 0.35, 0.5, 0.65})
            changes.append(share(settings().setCallOutputVolume(step)));
        // The hold may only be released once a configuration is really in progress; otherwise
        // nothing would have overlapped.
        QVERIFY(spinUntil([&] { return fixture.voice->configuring == 1; }));
        hold.setDone();
        // The completion is passed as a parameter and not captured, so the coroutine frame owns
        // its own copy.
        for (const Completion<void> &change : changes)
            await([](Completion<void> done) -> QCoro::Task<> { co_await done; }(change));

        QCOMPARE(fixture.voice->mostConfiguring, 1);
        QCOMPARE(voice()[u"app_volume"], Json(0.65));
        QVERIFY(!fixture.voice->configured.isEmpty());
        QCOMPARE(fixture.voice->configured.last()[u"app_volume"], Json(0.65));
        // The steps overtaken while the first was in flight were left to the last.
        QCOMPARE(fixture.voice->configured.size(), 2);
    }

    void aVolumeThatIsNotFiniteIsRefused_data()
    {
        QTest::addColumn<double>("volume");
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        // An infinity could be limited to an end of the range as 1.7 is, but it is refused like a
        // NaN.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }
    void aVolumeThatIsNotFiniteIsRefused()
    {
        QFETCH(double, volume);
        const qint64 revision = settings().settingsRevision();
        try {
            await(settings().setCallOutputVolume(volume));
            // Reached only if the call returns normally; without it a volume that was accepted
            // would skip the checks in the handler.
            QFAIL("the volume was taken");
        } catch (const ArgumentError &error) {
            QCOMPARE(error.name, u"volume"_s);
            QCOMPARE(error.message, QString::number(volume));
        }
        // The refusal has to come before any effect: the record, its revision, the preferences,
        // the engine and the listeners all stay as they were.
        QCOMPARE(voice(), startingVoice());
        QCOMPARE(settings().settingsRevision(), revision);
        QVERIFY(fixture.preferences->writes.isEmpty());
        QVERIFY(fixture.voice->configured.isEmpty());
        QCOMPARE(notifications, 0);
    }

    // A choice this device cannot keep fails the operation, but stays in
    // memory; a call option then leaves the engine as it was.
    void aChoiceThatCannotBeStoredFailsAndStays_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::newRow("ducking") << u"ducking"_s << u"duck_mode"_s << Json(u"speech"_s);
        QTest::newRow("data saver") << u"data saver"_s << u"stream_data_saver"_s << Json(true);
        QTest::newRow("volume") << u"volume"_s << u"app_volume"_s << Json(0.2);
    }
    void aChoiceThatCannotBeStoredFailsAndStays()
    {
        QFETCH(QString, operation);
        QFETCH(QString, key);
        QFETCH(Json, value);
        fixture.preferences->failingKeys = {u"settings.local"_s};
        // This lambda is not a coroutine itself. It picks the setter for the row and hands back
        // that setter's task, which await() then runs.
        const auto run = [&]() -> QCoro::Task<> {
            if (operation == u"ducking")
                return settings().updateDucking(JsonMap{{key, value}});
            if (operation == u"data saver")
                return settings().setStreamDataSaver(value.isTrue());
            return settings().setCallOutputVolume(value.toNumber());
        };
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(run()));
        QCOMPARE(voice()[key], value);
        QVERIFY(fixture.voice->configured.isEmpty());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included here,
// after the class is complete.
PLIMOR_TEST_GUILESS_MAIN(DevicePreferencesTest)
#include "tst_device_preferences.moc"
