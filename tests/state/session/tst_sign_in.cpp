/*
 * Runs the sign-in steps of a state object against a fake HTTP service, with the vault and clock
 * also supplied by the fixture. A test prepares the service, by editing its records or queueing a
 * canned reply, then awaits a step and reads the outcome from the session, the current auth step
 * and the notice. Browser sign-in adds a second path: the state hands out an address, which is
 * recorded, and polling continues until the service has an answer. Qt Test calls init() and
 * cleanup() around every data row, so each row starts its own fixture.
 */
#include "core/json/readers.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/state_services.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

const QString email = u"ana@example.com"_s;
const QString password = u"correct horse"_s;

} // namespace

class SignInTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by the opener that init() installs. The social tests check that one address was
    // handed out, and the browser test then visits it.
    QList<QUrl> opened;

    PlimorState &state() { return *fixture.state; }
    SignInSteps &steps() { return fixture.state->signIn(); }
    SessionState &session() { return fixture.state->session(); }
    FakeService &service() { return *fixture.service; }

    void startSocial()
    {
        // The queued poll_key "k1" comes back in socialPolling(), which checks that the first
        // finish request carries it.
        service().enqueue("POST", u"/auth/social/start"_s,
                          FakeReply::json(JsonMap{{u"url"_s, u"https://accounts.example.com/o"_s},
                                                  {u"state"_s, u"s1"_s},
                                                  {u"poll_key"_s, u"k1"_s}}));
        QVERIFY(await(steps().beginSocial()).has_value());
        QCOMPARE(steps().authStep(), u"social"_s);
    }

    // Plays the person at the browser: opens `url`'s path on the double's
    // plain origin (the test trusts no certificate) and returns the page.
    QString browse(const QUrl &url)
    {
        QNetworkAccessManager network;
        // Only path and query survive; scheme and host are replaced by the double's origin. Full
        // encoding keeps escapes such as "%40" intact, so the service receives the link as the
        // page wrote it.
        const QUrl local(service().origin() + url.path(QUrl::FullyEncoded) +
                         (url.hasQuery() ? u"?"_s + url.query(QUrl::FullyEncoded) : QString()));
        // Declared after the manager so that it is destroyed first. The manager is the reply's
        // parent and would otherwise delete it before the unique_ptr does.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(local)));
        // If the wait gives up, the empty page makes the caller's content check fail.
        if (!spinUntil([&] { return reply->isFinished(); }))
            return {};
        return QString::fromUtf8(reply->readAll());
    }

private Q_SLOTS:
    void init()
    {
        // The test object is shared by all rows, so addresses left from an earlier row would break
        // the size checks.
        opened.clear();
        QVERIFY(fixture.start());
        // Stands in for a real browser: it notes the address and answers true.
        state().services().openUrl = answeringOpener([this](QUrl url) {
            opened.append(url);
            return true;
        });
        service().addAccount(email, password);
    }
    void cleanup() { fixture.stop(); }

    void stepOutcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("step");
        // Sent as the password, whether right, wrong or empty.
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("signedIn");
        // The step expected afterwards. It stays "login" even when the sign-in succeeds.
        QTest::addColumn<QString>("authStep");
        QTest::addColumn<bool>("notice");
        QTest::newRow("login") << u""_s << u"login"_s << password << true << u"login"_s << false;
        QTest::newRow("wrong password") << u""_s << u"login"_s << u"nope"_s << false << u"login"_s << true;
        // Being asked for a second factor is not a failure, so no notice is expected.
        QTest::newRow("second factor asked") << u"mfa"_s << u"login"_s << password << false << u"mfa"_s << false;
        QTest::newRow("suspended") << u"suspended"_s << u"login"_s << password << false << u"login"_s << true;
        // A notice does not imply an error: here it accompanies the move to "reset".
        QTest::newRow("forgotten password") << u""_s << u"password/forgot"_s << u""_s << false << u"reset"_s << true;
        QTest::newRow("register conflict") << u"conflict"_s << u"register"_s << password << false << u"login"_s << true;
    }
    void stepOutcomes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, step);
        QFETCH(QString, secret);
        QFETCH(bool, signedIn);
        QFETCH(QString, authStep);
        QFETCH(bool, notice);
        // Has to be a reference, since the edits below must reach the service's own record.
        FakeAccount &account = service().records().accounts[email];
        // The first two setups change the account and let the service work out its reply; the
        // conflict is a canned 409 for the register request.
        if (setup == u"mfa")
            account.mfa = true;
        else if (setup == u"suspended")
            account.suspendedUntil = fixture.clock->now().addDays(3);
        else if (setup == u"conflict")
            service().enqueue("POST", u"/auth/register"_s, FakeReply::error(409, u"conflict"_s, u"Taken"_s));
        JsonMap fields{{u"email"_s, email}, {u"password"_s, secret}};
        if (step == u"register")
            fields.insert(u"username"_s, u"ana"_s);
        await(steps().auth(step, fields));
        // Must hold after refused attempts too, not just after a successful one.
        QVERIFY(!steps().authBusy());
        QCOMPARE(session().signedIn(), signedIn);
        QCOMPARE(steps().authStep(), authStep);
        QCOMPARE(steps().notice().has_value(), notice);
        if (signedIn)
            QCOMPARE(fixture.vault->stored(), session().refreshToken());
        // The ticket has to be kept, because the following "mfa" step sends one along with the
        // code.
        if (setup == u"mfa")
            QVERIFY(!steps().mfaTicket().isEmpty());
        if (setup == u"suspended")
            QVERIFY(session().sanction().has_value());
        // Checked in every row, so the flag must also stay false when no conflict occurred.
        QCOMPARE(session().registerConflict, setup == u"conflict");
    }

    void secondFactorLock_data()
    {
        // A negative "retry_after": none in the reply.
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("from the reply") << 120 << qint64(120);
        // Without a value in the reply the lock lasts 1800 seconds, half an hour.
        QTest::newRow("missing") << -1 << qint64(1800);
    }
    void secondFactorLock()
    {
        QFETCH(int, retryAfter);
        QFETCH(qint64, seconds);
        JsonMap body{{u"error"_s, JsonMap{{u"code"_s, u"mfa_locked"_s}, {u"message"_s, u"Locked"_s}}}};
        if (retryAfter >= 0)
            body.insert(u"retry_after"_s, retryAfter);
        // retry_after sits at the top level of the body, beside "error" and not inside it.
        service().enqueue("POST", u"/auth/mfa"_s, FakeReply::json(body, 429));
        await(steps().auth(u"mfa"_s, JsonMap{{u"mfa_ticket"_s, u"t"_s}, {u"code"_s, u"1"_s}}));
        // Exact equality works because the expected time comes from the fixture's clock: 120 in
        // the reply means now plus 120 seconds.
        QCOMPARE(session().mfaLockedUntil(), std::optional<QDateTime>(fixture.clock->now().addSecs(seconds)));
        // While locked, a new code is not even sent.
        const int sent = service().count("POST", u"/auth/mfa"_s);
        await(steps().auth(u"mfa"_s, JsonMap{{u"mfa_ticket"_s, u"t"_s}, {u"code"_s, u"2"_s}}));
        QCOMPARE(service().count("POST", u"/auth/mfa"_s), sent);
        QVERIFY(steps().notice().has_value());
    }

    void vaultFailureAfterSignInIsOfferedAgain()
    {
        // Set before the login, because the token is written to the vault as part of signing in.
        fixture.vault->failWrites = true;
        await(steps().auth(u"login"_s, JsonMap{{u"email"_s, email}, {u"password"_s, password}}));
        QVERIFY(session().signedIn());
        QVERIFY(session().persistencePending);
        // Failures are keyed by the setup part that failed, with the error's name as value.
        QCOMPARE(steps().authSetupFailures().value(u"vault"_s), u"PlatformError"_s);
        fixture.vault->failWrites = false;
        // The retry stores the current session's token; no second login is needed.
        await(steps().retrySessionSetup());
        QVERIFY(!session().persistencePending);
        QCOMPARE(fixture.vault->stored(), session().refreshToken());
    }

    void socialPolling_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("success") << u"success"_s;
        QTest::newRow("error") << u"error"_s;
        QTest::newRow("sign-out") << u"signOut"_s;
    }
    void socialPolling()
    {
        QFETCH(QString, ending);
        startSocial();
        QCOMPARE(opened.size(), 1);
        const QString finish = u"/auth/social/finish"_s;
        service().enqueue("POST", finish, FakeReply::error(400, u"authorization_pending"_s, u"Wait"_s));
        // False means "not over yet", so a pending authorization keeps the polling alive.
        QVERIFY(!await(steps().pollSocial()));
        QCOMPARE(service().requestsTo("POST", finish).first().json().toMap()[u"poll_key"], Json(u"k1"));
        if (ending == u"success") {
            // A different account from the one in init(), so the user id check shows that the
            // session came from the reply.
            const QString userId = service().addAccount(u"bo@example.com"_s, u"x"_s);
            service().enqueue(
                "POST", finish,
                FakeReply::json(JsonMap{{u"session"_s, service().sessionRecord(service().signIn(userId))}}));
            QVERIFY(await(steps().pollSocial()));
            QCOMPARE(session().userId(), userId);
        } else if (ending == u"error") {
            // A refused sign-in also returns true: the result says that polling has ended, not
            // that it succeeded. The notice tells the two apart.
            service().enqueue("POST", finish, FakeReply::error(400, u"invalid_state"_s, u"Start again"_s));
            QVERIFY(await(steps().pollSocial()));
            QVERIFY(steps().notice().has_value());
        } else {
            // Signing out must end the pending sign-in by itself, without a finish reply.
            await(state().logout(false));
        }
        QVERIFY(!steps().socialPending());
        // Over: a further tick sends nothing.
        const int sent = service().count("POST", finish);
        QVERIFY(await(steps().pollSocial()));
        QCOMPARE(service().count("POST", finish), sent);
    }

    // The whole browser sign-in against the double, as the demo serves it:
    // start, the provider's page, the polls, and for an identity without an
    // account the profile the client completes.
    void socialSignInThroughTheBrowserPage_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("existing account") << u"ana%40example.com"_s;
        QTest::newRow("new identity") << u"new"_s;
    }
    void socialSignInThroughTheBrowserPage()
    {
        QFETCH(QString, choice);
        // Nothing is queued in this test, so the service answers from its own records.
        const std::optional<JsonMap> started = await(steps().beginSocial());
        QVERIFY(started.has_value());
        QCOMPARE(steps().authStep(), u"social"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().scheme(), u"https"_s);

        // Before the person chose, the poll keeps waiting quietly.
        QVERIFY(!await(steps().pollSocial()));
        QVERIFY(!steps().notice().has_value());

        const QString chooser = browse(opened.first());
        // Picks the link whose address ends in the chosen identity, for example "as=new". Escaping
        // makes the dot in "example.com" match literally.
        const QRegularExpression link(u"href=\"([^\"]*as=%1)\""_s.arg(QRegularExpression::escape(choice)));
        const QRegularExpressionMatch found = link.match(chooser);
        QVERIFY2(found.hasMatch(), qPrintable(chooser));
        // Following the link records the choice at the service, which lets the next poll finish.
        // Resolving against the opened address also copes with a relative link.
        QVERIFY(browse(opened.first().resolved(QUrl(found.captured(1)))).contains(u"Signed in"_s));

        QVERIFY(await(steps().pollSocial()));
        // For a new identity the poll ends without a session; the same method, called with a
        // profile, then creates the account and signs in.
        if (choice == u"new") {
            QVERIFY(session().userId().isEmpty());
            QCOMPARE(steps().authStep(), u"socialProfile"_s);
            const JsonMap profile{{u"username"_s, u"new_player"_s},
                                  {u"birthdate"_s, u"2000-01-01"_s},
                                  {u"country"_s, u"BR"_s},
                                  {u"accept_terms"_s, true}};
            QVERIFY(await(steps().pollSocial(profile)));
            QVERIFY(!session().userId().isEmpty());
            QCOMPARE(string(service().records().user(session().userId())[u"username"_s]), u"new_player"_s);
        } else {
            QCOMPARE(session().userId(), service().records().accounts.value(email).userId);
        }
        QVERIFY(!steps().socialPending());
        QVERIFY(!steps().notice().has_value());
    }
};

// The class is declared in a .cpp file, so the moc output included below is needed for its
// Q_OBJECT code.
PLIMOR_TEST_GUILESS_MAIN(SignInTest)
#include "tst_sign_in.moc"
