/*
 * Tests the account side of PlimorState against a fake service: teen limits, guardian requests,
 * profile reload, age verification, country names and language choice. Tests that need an account
 * seed the fake's records, sign user "7" in through the session, await one state call, then
 * compare the resulting state and often the number of requests the fake received. The fixture is
 * started and stopped around each test function and each data row. Records and prepared replies
 * have to be in place before the call that reads them, so the order of the setup lines matters.
 */
#include "data/http/api_error.h"
#include "state/navigation/navigation_state.h"
#include "state/session/guardian_state.h"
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

namespace {

const QString teenId = u"7"_s;
const QString controlsPath = u"/family/7/controls"_s;
const QString familyPath = u"/family"_s;

} // namespace

// Q_OBJECT inside a .cpp file needs the moc output included at the end; without it the class's
// meta-object code would be missing at link time.
class AccountTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    // These accessors dereference the fixture on every call, so they are usable only between
    // init() and cleanup().
    PlimorState &state() { return *fixture.state; }
    SessionState &session() { return fixture.state->session(); }
    GuardianState &guardian() { return fixture.state->guardian(); }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return fixture.service->records(); }

    // Signs "7" in at the double with these account fields.
    void signInAs(const JsonMap &fields)
    {
        // The given fields are added to an id and a username. An empty map therefore signs in an
        // account without any age group.
        JsonMap user{{u"id"_s, teenId}, {u"username"_s, u"river"_s}};
        for (const JsonEntry &entry : fields)
            user.insert(entry.key, entry.value);
        // The record is stored under the same id before signIn, so the fake already knows the
        // account when the session is built from it.
        records().users.insert(teenId, user);
        const FakeSession current = service().signIn(teenId);
        await(session().acceptSession(service().sessionRecord(current)));
    }

    // Describes one waiting link in two places that have to agree: request "r1" in the request
    // list, and the family status seen from the teen's side. The request is appended, so entries
    // added earlier stay in front of it.
    void addPendingRequest()
    {
        records().familyRequests[teenId].append(
            JsonMap{{u"id"_s, u"r1"_s}, {u"kind"_s, u"guardian_link"_s}, {u"status"_s, u"pending"_s}});
        records().families.insert(teenId, JsonMap{{u"as_teen"_s, JsonMap{{u"status"_s, u"pending_confirmation"_s}}}});
    }

private Q_SLOTS:
    // Qt Test runs this before each data row and skips the row when the QVERIFY fails, so no test
    // works on a fixture that did not start.
    void init() { QVERIFY(fixture.start()); }
    void cleanup() { fixture.stop(); }

    void allowances_data()
    {
        // A null "controls" value stands for controls that cannot be read; "controlReads" is the
        // number of GET requests expected for them.
        QTest::addColumn<JsonMap>("account");
        QTest::addColumn<Json>("controls");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("controlReads");
        const JsonMap linkedTeen{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"linked"_s}};
        QTest::newRow("adult") << JsonMap{{u"age_group"_s, u"adult"_s}} << Json() << true << true << 0;
        // A missing age group must end on the restricted side: both allowances are off, and the
        // controls are not even requested.
        QTest::newRow("no age group counts as teen") << JsonMap() << Json() << false << false << 0;
        QTest::newRow("teen, link still required")
            << JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"required"_s}} << Json() << false << false
            << 0;
        QTest::newRow("linked teen, both allowed")
            << linkedTeen << Json(JsonMap{{u"live_allowed"_s, true}, {u"notifications_allowed"_s, true}}) << true
            << true << 1;
        // The text "true" and the number 1 are both refused, which guards against a loose
        // conversion to bool. Only a JSON true grants an allowance.
        QTest::newRow("linked teen, only exactly true allows")
            << linkedTeen << Json(JsonMap{{u"live_allowed"_s, u"true"_s}, {u"notifications_allowed"_s, 1}}) << false
            << false << 1;
        // The failed read leaves both allowances off, is not repeated, and does not surface as an
        // exception from the awaited refresh.
        QTest::newRow("linked teen, controls unreadable") << linkedTeen << Json() << false << false << 1;
    }
    void allowances()
    {
        QFETCH(JsonMap, account);
        QFETCH(Json, controls);
        QFETCH(bool, notifications);
        QFETCH(bool, live);
        QFETCH(int, controlReads);
        signInAs(account);
        // Rows without controls get a 500 reply prepared. For the adult and the unlinked teen it
        // must stay unused, which their expected count of 0 checks.
        if (controls.isMap())
            records().guardianControls.insert(teenId, controls.toMap());
        else
            service().seed("GET", controlsPath, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        await(guardian().refreshGuardianControls());
        QCOMPARE(guardian().notificationsAllowed(), notifications);
        QCOMPARE(guardian().liveAllowed(), live);
        QCOMPARE(service().count("GET", controlsPath), controlReads);
    }

    void guardianRequestEvent_data()
    {
        // The request is kept only when the family status is "pending_confirmation" and the event
        // status is "pending"; either one alone is not enough. "link" is the guardian_link
        // expected in the session's user record afterwards.
        QTest::addColumn<QString>("familyStatus");
        QTest::addColumn<QString>("eventStatus");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("link");
        QTest::newRow("waiting for the teen")
            << u"pending_confirmation"_s << u"pending"_s << true << u"pending_confirmation"_s;
        QTest::newRow("approved meanwhile")
            << u"pending_confirmation"_s << u"approved"_s << false << u"pending_confirmation"_s;
        QTest::newRow("denied") << u"pending_confirmation"_s << u"denied"_s << false << u"pending_confirmation"_s;
        QTest::newRow("guardian still verifying")
            << u"pending_verification"_s << u"pending"_s << false << u"pending_verification"_s;
        // The record ends with the "required" it was signed in with, and not with the family's
        // "linked".
        QTest::newRow("already linked") << u"linked"_s << u"pending"_s << false << u"required"_s;
    }
    void guardianRequestEvent()
    {
        QFETCH(QString, familyStatus);
        QFETCH(QString, eventStatus);
        QFETCH(bool, pending);
        QFETCH(QString, link);
        signInAs(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"required"_s}});
        // An older request is in place first. Rows expecting none thus prove that it was cleared,
        // and the waiting row proves that "old" was replaced by "r1".
        session().setGuardianRequest(JsonMap{{u"id"_s, u"old"_s}});
        records().families.insert(teenId, JsonMap{{u"as_teen"_s, JsonMap{{u"status"_s, familyStatus}}}});
        const JsonMap event{{u"id"_s, u"r1"_s}, {u"kind"_s, u"guardian_link"_s}, {u"status"_s, eventStatus}};
        await(guardian().receiveGuardianRequest(event));
        QCOMPARE(session().guardianRequest().has_value(), pending);
        if (pending)
            QCOMPARE(session().guardianRequest()->value(u"id"), Json(u"r1"_s));
        QCOMPARE(session().user()->record()[u"guardian_link"], Json(link));
    }

    // The realtime event reaches the guardian area through the dispatcher.
    void guardianRequestEventFromTheGateway()
    {
        // The stored request is "r1" while the event carries "r2", so the final id shows that the
        // request came from the event and not from the list.
        addPendingRequest();
        signInAs(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending_confirmation"_s}});
        state()._gateway(JsonMap{
            {u"t"_s, u"FAMILY_REQUEST"_s},
            {u"d"_s, JsonMap{{u"id"_s, u"r2"_s}, {u"kind"_s, u"guardian_link"_s}, {u"status"_s, u"pending"_s}}}});
        // There is no task to await here, so the event loop is spun until a request appears. The
        // check also protects the dereference that follows.
        QVERIFY(spinUntil([&] { return session().guardianRequest().has_value(); }));
        QCOMPARE(session().guardianRequest()->value(u"id"), Json(u"r2"_s));
    }

    void guardianRequestEventIsIgnoredWhereItCannotApply_data()
    {
        QTest::addColumn<JsonMap>("account");
        QTest::addColumn<bool>("familyFails");
        QTest::newRow("adult") << JsonMap{{u"age_group"_s, u"adult"_s}} << false;
        QTest::newRow("family unreadable") << JsonMap{{u"age_group"_s, u"teen"_s}} << true;
    }
    void guardianRequestEventIsIgnoredWhereItCannotApply()
    {
        QFETCH(JsonMap, account);
        QFETCH(bool, familyFails);
        signInAs(account);
        session().setGuardianRequest(JsonMap{{u"id"_s, u"old"_s}});
        // The family read fails once. The event must then leave the old request alone, since its
        // status could not be confirmed.
        if (familyFails)
            service().enqueue("GET", familyPath, FakeReply::error(503, u"unavailable"_s, u"Later"_s));
        await(guardian().receiveGuardianRequest(JsonMap{{u"status"_s, u"pending"_s}}));
        QCOMPARE(session().guardianRequest()->value(u"id"), Json(u"old"_s));
        // An adult is ruled out without any request; the teen costs exactly one read, with no
        // retry after the 503.
        QCOMPARE(service().count("GET", familyPath), familyFails ? 1 : 0);
    }

    void bootstrapFindsTheWaitingRequest()
    {
        signInAs(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending_confirmation"_s}});
        // A denied request comes first in the list, so loading has to choose by status; taking the
        // first entry would give "r0".
        records().familyRequests[teenId].append(
            JsonMap{{u"id"_s, u"r0"_s}, {u"kind"_s, u"guardian_link"_s}, {u"status"_s, u"denied"_s}});
        addPendingRequest();
        await(guardian().loadGuardianRequest());
        QCOMPARE(session().guardianRequest()->value(u"id"), Json(u"r1"_s));
    }

    void confirmingLiftsTheLock()
    {
        signInAs(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending_confirmation"_s}});
        addPendingRequest();
        // The two controls differ on purpose: live on and notifications off at the end can only
        // match if the values were really read.
        records().guardianControls.insert(teenId,
                                          JsonMap{{u"live_allowed"_s, true}, {u"notifications_allowed"_s, false}});
        // The request must be loaded before confirming, because its id "r1" becomes part of the
        // path the answer is posted to.
        await(guardian().loadGuardianRequest());
        QVERIFY(session().guardianLocked());
        await(guardian().confirmGuardian(true));
        const QList<FakeRequest> answers = service().requestsTo("POST", u"/family/requests/r1"_s);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().json(), Json(JsonMap{{u"approve"_s, true}}));
        QVERIFY(!session().guardianRequest());
        // The profile reload saw the new link and read the controls.
        QVERIFY(!session().guardianLocked());
        QVERIFY(guardian().liveAllowed());
        QVERIFY(!guardian().notificationsAllowed());
    }

    void refusedAnswerKeepsTheRequest()
    {
        signInAs(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending_confirmation"_s}});
        addPendingRequest();
        await(guardian().loadGuardianRequest());
        // The error must reach the caller, while the request and the lock stay, so the teen can
        // still answer.
        service().enqueue("POST", u"/family/requests/r1"_s, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        QVERIFY_THROWS_EXCEPTION(ApiError, await(guardian().confirmGuardian(false)));
        QCOMPARE(session().guardianRequest()->value(u"id"), Json(u"r1"_s));
        QVERIFY(session().guardianLocked());
    }

    void profileReloadIsOnlyForAFullSession()
    {
        signInAs(JsonMap{{u"age_group"_s, u"adult"_s}});
        // The name changes only at the service; the session still holds "river" until a profile
        // reload succeeds.
        records().users[teenId].insert(u"username"_s, u"renamed"_s);
        // While a sanction is set, refreshProfile sends nothing. Once it is removed, the same call
        // fetches the new name.
        session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        await(state().refreshProfile());
        QCOMPARE(service().count("GET", u"/users/@me"_s), 0);
        session().setSanction(std::nullopt);
        await(state().refreshProfile());
        QCOMPARE(session().user()->username(), u"renamed"_s);
    }

    void verifyAgeOpensItsSettingsSection()
    {
        signInAs(JsonMap{{u"age_group"_s, u"adult"_s}});
        // The revision is read beforehand because only its rise by exactly one matters, not its
        // absolute value.
        const qint64 revision = state().settings().settingsRevision();
        int notifications = 0;
        connect(&state(), &PlimorState::changed, this, [&] { ++notifications; });
        state().verifyAge();
        QCOMPARE(state().navigation().page(), u"settings"_s);
        QCOMPARE(state().navigation().settingsSection(), u"age_verification"_s);
        QCOMPARE(state().settings().settingsRevision(), revision + 1);
        QVERIFY(notifications > 0);
    }

    void countryNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<JsonMap>("expected");
        // Codes without a usable name stay in the map with an empty string: "XX" has text where a
        // map of names belongs, and "YY" has only a Japanese name.
        QTest::newRow("english") << u"en"_s
                                 << JsonMap{{u"BR"_s, u"Brazil"_s}, {u"XX"_s, QString()}, {u"YY"_s, QString()}};
        QTest::newRow("portuguese") << u"pt"_s
                                    << JsonMap{{u"BR"_s, u"Brasil"_s}, {u"XX"_s, QString()}, {u"YY"_s, QString()}};
        // The fallback works per country: "BR" lacks a Japanese name and uses "Brazil", while "YY"
        // uses its own.
        QTest::newRow("japanese falls back to english")
            << u"ja"_s << JsonMap{{u"BR"_s, u"Brazil"_s}, {u"XX"_s, QString()}, {u"YY"_s, u"ワイ"_s}};
    }
    void countryNames()
    {
        QFETCH(QString, language);
        QFETCH(JsonMap, expected);
        state().texts().setCountryTable(JsonMap{{u"BR"_s, JsonMap{{u"en"_s, u"Brazil"_s}, {u"pt"_s, u"Brasil"_s}}},
                                                {u"XX"_s, u"not names"_s},
                                                {u"YY"_s, JsonMap{{u"ja"_s, u"ワイ"_s}}}});
        await(state().chooseLanguage(language));
        const JsonMap countries = state().countries();
        QCOMPARE(countries, expected);
        QCOMPARE(countries.keys(), expected.keys());
        // Every read is a map of its own.
        JsonMap copy = state().countries();
        // Changing one result must not show up in the next, so callers can edit what they receive.
        copy.insert(u"BR"_s, u"changed"_s);
        QCOMPARE(state().countries(), expected);
    }

    void countriesAssetNamesEveryCountryInEveryLanguage()
    {
        const JsonMap table = StateTexts::loadCountryTable();
        // The lower bound keeps an empty table from passing, since the loop below would then check
        // nothing.
        QVERIFY(table.size() > 200);
        for (const JsonEntry &entry : table) {
            QCOMPARE(entry.key.size(), 2);
            // On failure the message gives the country code, which is how to find the entry
            // lacking a name.
            for (const char16_t *language : {u"en", u"pt", u"ja"})
                QVERIFY2(!string(entry.value.toMap()[QStringView(language)]).isEmpty(), qPrintable(entry.key));
        }
    }

    void choosingALanguage()
    {
        // One choice has to reach four places: the chosen language, the language in effect, the
        // API client and the stored preference.
        await(state().chooseLanguage(u"pt"_s));
        QCOMPARE(state().texts().chosenLanguage(), std::optional<QString>(u"pt"_s));
        QCOMPARE(state().texts().language(), u"pt"_s);
        QCOMPARE(state().services().api->language(), u"pt"_s);
        QCOMPARE(fixture.preferences->text(I18nCentral::chaveIdioma()), std::optional<QString>(u"pt"_s));
    }

    void unavailableLanguageChangesNothing()
    {
        // Portuguese is chosen first so that the later checks can tell an untouched choice from a
        // reset to the default.
        await(state().chooseLanguage(u"pt"_s));
        try {
            await(state().chooseLanguage(u"es"_s));
            // Reached only if no exception was thrown. A try block is used because the error's
            // code and status are checked too; status 0 goes with "offline".
            QFAIL("an unavailable pack must fail");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"offline"_s);
            QCOMPARE(error.status, 0);
        }
        QCOMPARE(state().texts().chosenLanguage(), std::optional<QString>(u"pt"_s));
        QCOMPARE(state().services().api->language(), u"pt"_s);
    }

    // A choice that cannot be stored would be lost at the next start; the
    // interface keeps its language instead of switching half-way.
    void choiceThatCannotBeStoredChangesNothing()
    {
        await(state().chooseLanguage(u"pt"_s));
        // Storing is made to fail only after "pt" has been saved, so there is an earlier choice to
        // keep.
        fixture.preferences->failingKeys = QStringList{u"i18n:"_s};
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(state().chooseLanguage(u"ja"_s)));
        QCOMPARE(state().texts().language(), u"pt"_s);
        QCOMPARE(state().texts().chosenLanguage(), std::optional<QString>(u"pt"_s));
        QCOMPARE(state().services().api->language(), u"pt"_s);
    }

    void followingTheDeviceForgetsTheChoice()
    {
        // The device speaks English; the choice was English too.
        await(state().chooseLanguage(u"en"_s));
        // An empty optional removes the stored preference and the explicit choice, yet language()
        // still reports the one in effect.
        await(state().chooseLanguage(std::nullopt));
        QVERIFY(!fixture.preferences->text(I18nCentral::chaveIdioma()));
        QVERIFY(!state().texts().chosenLanguage());
        QCOMPARE(state().texts().language(), u"en"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(AccountTest)
#include "tst_account.moc"
