/*
 * Runs the state's whole start-up against fakes for the service, the preferences, the updater and
 * the notifications. Each test first prepares what the start-up will find, such as a stored
 * language or a key prefix, then awaits initialize and looks at what the state, the API client and
 * the fakes hold afterwards. Where the order of steps matters, a listener on changed records it
 * while the state runs.
 */
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class StartUpTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        // Every test here starts with a reply for this path in place; the body is an empty object.
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
    }
    void cleanup() { fixture.stop(); }

    // Nothing stored: no session request at all, and the stage goes from
    // the session straight on to the notifications.
    void withoutAStoredTokenNoSessionIsAskedFor()
    {
        QStringList stages;
        // changed is also emitted for other reasons than a new stage, so a stage is added only
        // when it differs from the last one. The listener has to be connected before initialize,
        // or the first stages are lost.
        connect(&state(), &PlimorState::changed, this, [&] {
            if (stages.isEmpty() || stages.last() != state().startupStage())
                stages.append(state().startupStage());
        });
        await(state().initialize());
        QVERIFY(state().initialized());
        QVERIFY(!state().session().signedIn());
        QCOMPARE(service().count("POST", u"/auth/refresh"_s), 0);
        QCOMPARE(stages, (QStringList{u"learnLoadingPreferences"_s, u"learnLoadingLanguage"_s, u"learnLoadingSession"_s,
                                      u"learnLoadingNotifications"_s}));
    }

    void theChosenLanguageIsRestored()
    {
        // Stored before initialize, since the start-up reads the choice.
        fixture.preferences->seed(I18nCentral::chaveIdioma(), u"pt"_s);
        await(state().initialize());
        QCOMPARE(state().texts().chosenLanguage(), std::optional<QString>(u"pt"_s));
        QCOMPARE(state().texts().language(), u"pt"_s);
        QCOMPARE(state().services().api->language(), u"pt"_s);
        // Country names come in the chosen language too.
        QCOMPARE(state().countries()[u"BR"], Json(u"Brasil"_s));
        // The translation packs report later changes to the state.
        const qint64 revision = state().texts().languageRevision();
        QVERIFY(await(state().texts().languagePacks()->mudar(u"ja"_s)));
        // The revision was read after the start-up, so the difference is this one switch.
        QCOMPARE(state().texts().languageRevision(), revision + 1);
        QCOMPARE(state().services().api->language(), u"ja"_s);
    }

    // The packs announce another language once the choice is stored: a view
    // made again on that announcement (the language row among them) names
    // the choice, not the device's language.
    void theChoiceIsKnownWhenTheLanguageIsAnnounced()
    {
        await(state().initialize());
        QStringList chosenAtSwitch;
        qint64 revision = state().texts().languageRevision();
        const QMetaObject::Connection listening = connect(&state(), &PlimorState::changed, this, [&] {
            if (state().texts().languageRevision() == revision)
                return;
            // Moved on here so that further notifications under the same revision add nothing.
            revision = state().texts().languageRevision();
            // A choice not yet stored at this moment would show up as auto.
            chosenAtSwitch.append(state().texts().chosenLanguage().value_or(u"auto"_s));
        });
        await(state().chooseLanguage(u"pt"_s));
        await(state().chooseLanguage(u"ja"_s));
        disconnect(listening);
        QCOMPARE(chosenAtSwitch, (QStringList{u"pt"_s, u"ja"_s}));
    }

    void theUpdaterStartsOutsideTheQaProfile_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("starts");
        QTest::newRow("user's profile") << QString() << 1;
        QTest::newRow("QA profile") << qaPreferencePrefix << 0;
    }
    void theUpdaterStartsOutsideTheQaProfile()
    {
        QFETCH(QString, prefix);
        QFETCH(int, starts);
        // Set before initialize, because the start-up is where the updater is started or left
        // alone.
        fixture.preferences->setKeyPrefix(prefix);
        await(state().initialize());
        QCOMPARE(fixture.updater->starts, starts);
    }

    void notificationsGetTheirCallbacksBeforeTheyStart()
    {
        await(state().initialize());
        DesktopAlerts &alerts = *fixture.alerts;
        QVERIFY(alerts.route);
        QVERIFY(alerts.downloadImage);
        QCOMPARE(alerts.translate(u"offline"_s), state().t(u"offline"));
    }

    // A step that fails on its own never keeps the client on the start-up
    // view.
    void failingPreferencesStillFinishTheStartUp()
    {
        // The invite is stored first, so that the last check shows a start-up that finished
        // without it, not one that had nothing to read.
        fixture.preferences->seed(u"settings.local"_s, u"{\"pending_invite\": \"abc\"}"_s);
        fixture.preferences->failingKeys = QStringList{QString()};
        await(state().initialize());
        QVERIFY(state().initialized());
        QVERIFY(!state().settings().settings().contains(u"pending_invite"));
    }
};

PLIMOR_TEST_GUILESS_MAIN(StartUpTest)
#include "tst_start_up.moc"
