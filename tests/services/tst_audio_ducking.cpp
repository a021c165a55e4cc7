// Ducking on this platform: the preference as the voice settings give it,
// the fragment a chosen mode writes, and a service that asks the audio
// session once per preference and never lowers anything itself.

#include "core/json/json.h"
#include "services/audio_ducking.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <stdexcept>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class AudioDuckingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the stored voice settings as JSON and then the preference expected from them.
    // The first row shows the defaults that the other rows fall back to: amount 0.5, triggered by
    // others speaking and not by the user.
    void preferenceFromVoice_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("always");
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("whenISpeak");
        QTest::addColumn<bool>("whenOthersSpeak");
        QTest::addColumn<OtherAppsMode>("mode");
        QTest::newRow("empty") << u"{}"_s << false << false << 0.5 << false << true << OtherAppsMode::level;
        // Both keys are present and disagree; duck_mode decides, so duck_others being true does
        // not enable anything.
        QTest::newRow("level overrides the older switch")
            << u"{\"duck_mode\": \"level\", \"duck_others\": true}"_s << false << false << 0.5 << false << true
            << OtherAppsMode::level;
        QTest::newRow("the older switch alone")
            << u"{\"duck_others\": true}"_s << true << false << 0.5 << false << true << OtherAppsMode::speech;
        QTest::newRow("always") << u"{\"duck_mode\": \"always\"}"_s << true << true << 0.5 << false << true
                                << OtherAppsMode::always;
        // Numbers outside 0 to 1 are clamped to the nearer end: 1.7 becomes 1.0 and, in the next
        // row, -1 becomes 0.0.
        QTest::newRow("amount above one")
            << u"{\"duck_amount\": 1.7}"_s << false << false << 1.0 << false << true << OtherAppsMode::level;
        QTest::newRow("amount below zero")
            << u"{\"duck_amount\": -1}"_s << false << false << 0.0 << false << true << OtherAppsMode::level;
        // Text is not converted to a number, so "0.3" leaves the default 0.5 in place.
        QTest::newRow("amount as text") << u"{\"duck_amount\": \"0.3\"}"_s << false << false << 0.5 << false << true
                                        << OtherAppsMode::level;
        // Values that are not booleans leave both triggers at their defaults: "yes" does not turn
        // the first on, and 0 does not turn the second off.
        QTest::newRow("my voice only when exactly true")
            << u"{\"duck_when_i_speak\": \"yes\", \"duck_when_others_speak\": 0}"_s << false << false << 0.5 << false
            << true << OtherAppsMode::level;
        QTest::newRow("both triggers set")
            << u"{\"duck_mode\": \"speech\", \"duck_when_i_speak\": true, \"duck_when_others_speak\": false}"_s << true
            << false << 0.5 << true << false << OtherAppsMode::speech;
    }
    void preferenceFromVoice()
    {
        QFETCH(QString, voice);
        // The settings take the same route as stored ones, from JSON text to a map, so value types
        // such as text against number are kept apart.
        const DuckingPreference preference = DuckingPreference::fromVoice(decodeJson(voice.toUtf8()).toMap());
        QTEST(preference.enabled, "enabled");
        QTEST(preference.always, "always");
        QTEST(preference.amount, "amount");
        QTEST(preference.whenISpeak, "whenISpeak");
        QTEST(preference.whenOthersSpeak, "whenOthersSpeak");
        QTEST(preference.mode(), "mode");
    }

    void patchWritesTheModeAndBothTriggers_data()
    {
        QTest::addColumn<OtherAppsMode>("mode");
        QTest::addColumn<QString>("fragment");
        // Both triggers are written as true even for level, where duck_others is false.
        QTest::newRow("level") << OtherAppsMode::level
                               << u"{\"duck_mode\":\"level\",\"duck_others\":false,\"duck_when_i_speak\":true,"
                                  "\"duck_when_others_speak\":true}"_s;
        QTest::newRow("always") << OtherAppsMode::always
                                << u"{\"duck_mode\":\"always\",\"duck_others\":true,\"duck_when_i_speak\":true,"
                                   "\"duck_when_others_speak\":true}"_s;
    }
    void patchWritesTheModeAndBothTriggers()
    {
        QFETCH(OtherAppsMode, mode);
        QFETCH(QString, fragment);
        // Both sides are compared as JSON values, not as text, so the fragment's layout is of no
        // importance.
        QCOMPARE(Json(DuckingPreference::patch(mode)), decodeJson(fragment.toUtf8()));
        // Read back, the fragment selects the mode it was written for.
        QCOMPARE(DuckingPreference::fromVoice(DuckingPreference::patch(mode)).mode(), mode);
    }

    // Equal values must have equal hashes for use as a hash key. The reverse is not checked,
    // because different values may share a hash.
    void equalPreferencesHashAlike()
    {
        DuckingPreference a;
        DuckingPreference b;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        b.amount = 0.25;
        QVERIFY(!(a == b));
    }

    void anEqualPreferenceAsksTheSessionOnceAndAgainAfterAFailure()
    {
        // Declared before the service, as is the fail flag, because the callback holds references
        // to both and they must outlive it.
        QList<bool> asked;
        bool fail = false;
        AudioDucking ducking([&](bool duck) -> QCoro::Task<> {
            // Recorded before the throw, so a refused request is counted as well.
            asked.append(duck);
            if (fail)
                throw std::runtime_error("audio session refused");
            co_return;
        });
        QVERIFY(AudioDucking::supports());
        QVERIFY(!AudioDucking::canAttenuate());
        DuckingPreference speech = DuckingPreference::fromVoice(JsonMap{{u"duck_mode"_s, u"speech"_s}});

        await(ducking.configure(speech));
        await(ducking.configure(speech));
        // Two calls with equal preferences lead to one request. Its argument is false although the
        // speech mode is enabled: the session is not asked to duck.
        QCOMPARE(asked, QList<bool>{false});
        QVERIFY(ducking.configured());

        DuckingPreference always = DuckingPreference::fromVoice(JsonMap{{u"duck_mode"_s, u"always"_s}});
        fail = true;
        // The failure stays here; the preference is kept all the same.
        await(ducking.configure(always));
        // The refused request leaves the service unconfigured. That is what lets the next call
        // with the same preference ask again instead of being skipped as a repeat.
        QVERIFY(!ducking.configured());
        QCOMPARE(ducking.preference(), always);
        fail = false;
        await(ducking.configure(always));
        // One request for speech, one refused for always and one repeated for always; none of them
        // asks for ducking.
        QCOMPARE(asked, (QList<bool>{false, false, false}));
        QVERIFY(ducking.configured());
        // Nothing here lowers other programs' sound.
        QCOMPARE(ducking.level(), 0.0);
    }

    void stopOnAFreshServiceChangesNothing()
    {
        // Built without a session callback, so stop has to cope with a service that was never
        // configured.
        AudioDucking ducking;
        ducking.stop();
        QCOMPARE(ducking.level(), 0.0);
        QVERIFY(!ducking.gate().lastActivity());
        QCOMPARE(ducking.preference(), DuckingPreference());
        QCOMPARE(DuckingGate::holdMs, 900);
    }
};

PLIMOR_TEST_GUILESS_MAIN(AudioDuckingTest)
#include "tst_audio_ducking.moc"
