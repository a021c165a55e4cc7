/*
 * Drives AuthFlow against a fake HTTP service to check how the sign-in steps end, above all how a
 * registration with an unknown outcome is settled. While a registration is in doubt or waits for
 * verification, the flow remembers it and can turn a repeat into a login. Tests prepare accounts,
 * queued replies or wrapped routes on the service, submit steps, then compare the reply, the
 * request counts and the flow's flags. The later tables check reply shapes and error keys, and the
 * last tests check the order of stages in finishAuthSession.
 */
#include "core/json/json.h"
#include "data/auth/auth_flow.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"

#include <QFile>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString email = u"ana@example.com"_s;
const QString password = u"correct horse"_s;

// Builds the whole registration form. The address and password go in exactly as given, so a test
// can add capitals or spaces to them while the other fields stay fixed.
JsonMap registration(const QString &address, const QString &secret)
{
    return JsonMap{
        {u"email"_s, address},     {u"password"_s, secret},           {u"display_name"_s, u"Ana"_s},
        {u"username"_s, u"ana"_s}, {u"birthdate"_s, u"2001-04-09"_s}, {u"country"_s, u"BR"_s},
        {u"accept_terms"_s, true},
    };
}

JsonMap credentials(const QString &address, const QString &secret)
{
    return JsonMap{{u"email"_s, address}, {u"password"_s, secret}};
}

// Reads session.user.id, which the tests compare with the id the service holds to tell that the
// right account was signed in.
QString sessionUserId(const JsonMap &reply)
{
    return string(reply[u"session"].toMap()[u"user"].toMap()[u"id"]);
}

JsonMap session(JsonMap fields)
{
    return JsonMap{{u"session"_s, fields}};
}

JsonMap user(const QString &id)
{
    return JsonMap{{u"id"_s, id}};
}

// Takes a value of any type, not just exception classes, which lets the error table hold a thrown
// int as well.
template <typename E>
std::exception_ptr failure(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// The log entry is written when the coroutine body runs, so the list shows which stages ran and in
// what order. The step is taken by value and lives in the coroutine's frame; the log is a plain
// pointer and must outlive the task.
QCoro::Task<> succeed(QStringList *log, QString step)
{
    log->append(step);
    co_return;
}

QCoro::Task<> fail(QStringList *log, QString step)
{
    log->append(step);
    throw std::runtime_error(step.toStdString() + " unavailable");
    // Never reached, but this keyword is what makes the function a coroutine. Without it the
    // exception would leave the call itself and not come out of the awaited task.
    co_return;
}

} // namespace

class AuthFlowTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // Made anew in init() and dropped in cleanup(), so no remembered registration passes from one
    // test to the next.
    std::unique_ptr<AuthFlow> _flow;

    RecordingClock &clock() { return _fixture.clock(); }
    FakeService &service() { return _fixture.service(); }
    AuthFlow &flow() { return *_flow; }

    // The double's next registration runs (the account is created), but its
    // reply goes out as `shape` makes it; later ones are the double's own.
    void shapeRegistrationReply(std::function<void(FakeReply &)> shape)
    {
        // Fetched before the route is replaced; fetched afterwards, the wrapper would end up
        // calling itself.
        const FakeHandler create = service().routeHandler("POST", u"/auth/register"_s);
        // The lambda holds this pointer by value, so copies of the handler share one flag, and the
        // flag can be set although the lambda is not mutable.
        auto shaped = std::make_shared<bool>(false);
        service().route("POST", u"/auth/register"_s, [create, shape, shaped](const FakeRequest &request) {
            FakeReply reply = create(request);
            // exchange() sets the flag and gives back its former value: false for the first
            // registration, which is shaped, and true for later ones, which are left alone.
            if (!std::exchange(*shaped, true))
                shape(reply);
            return reply;
        });
    }

    QString remembered() const { return _flow->rememberedEmail().value_or(u"(none)"_s); }

    // Runs a step whose request may hit the 20 s limit: time moves on once
    // the request is in, then the flow finishes over the wire.
    Completion<JsonMap> submitPastTimeout(const QString &step, JsonMap body)
    {
        // Both counts are taken before the step is submitted, so requests and 20 s timers of
        // earlier steps are not mistaken for this one. After two earlier requests, for example,
        // the wait below is for the third.
        const int before = int(service().requests().size());
        const int timers = clock().scheduledCount(20s);
        Completion<JsonMap> pending = share(flow().submit(step, std::move(body), u"pt"_s));
        // The timer must be set before the clock moves, or it would start after the jump with its
        // full 20 s still to run. If either wait gives up, the unfinished result is returned and
        // the caller's own checks decide.
        if (!service().waitForRequests(before + 1) || !clock().waitForScheduled(20s, timers + 1))
            return pending;
        clock().advance(20s);
        // The time-out need not be the end of the step: the flow may still send a recovery login,
        // and this wait covers that exchange too.
        spinUntil([&] { return pending.isDone(); });
        return pending;
    }

    // A registration whose reply never came, after the account was created,
    // and whose recovery login then failed too.
    bool registrationTimesOutAndRecoveryFails()
    {
        shapeRegistrationReply([](FakeReply &reply) { reply.held(); });
        // Meant for the recovery login. It is used up by that one request, so a later login
        // reaches the service's normal handler.
        service().enqueue("POST", u"/auth/login"_s, FakeReply::error(503, u"unavailable"_s, u"Try later"_s));
        const std::optional<ApiError> error =
            failureOf<ApiError>(submitPastTimeout(u"register"_s, registration(email, password)));
        // The error shown is the registration's own "offline", not the 503 of the login that
        // followed. Tests that start from here find the account created, the outcome in doubt and
        // one login already counted.
        return error && error->code == u"offline" && service().records().accounts.contains(email) &&
               flow().outcomeUncertain();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // Built once the fixture has started, because the flow sends its requests through the
        // fixture's api.
        _flow = std::make_unique<AuthFlow>(authRequestThrough(_fixture.api()));
    }

    void cleanup()
    {
        // The reverse order of init(): the flow goes before the fixture that its requests run
        // through.
        _flow.reset();
        _fixture.stop();
    }

    // ---- the outcomes of a sign-in

    void loginGivesSession()
    {
        const QString userId = service().addAccount(email, password);

        const JsonMap reply = await(flow().submit(u"login"_s, credentials(email, password), u"en"_s));

        QCOMPARE(sessionUserId(reply), userId);
        QVERIFY(!string(reply[u"session"].toMap()[u"refresh"]).isEmpty());
        const FakeRequest sent = service().requests().constLast();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.apiPath(), u"/auth/login"_s);
        // Only a registration carries the locale.
        QVERIFY(!sent.json().toMap().contains(u"locale"));
    }

    void twoFactorChallengeThenSession()
    {
        const QString userId = service().addAccount(email, password);
        // With this flag on, the right password brings a challenge and a ticket where a session
        // would otherwise come.
        service().records().accounts[email].mfa = true;

        const JsonMap challenge = await(flow().submit(u"login"_s, credentials(email, password), u"en"_s));
        QVERIFY(challenge[u"mfa_required"].isTrue());
        const QString ticket = string(challenge[u"mfa_ticket"]);
        QVERIFY(!ticket.isEmpty());

        // One wrong code does not use up the ticket: the right code is sent with the same one
        // afterwards and still opens the session.
        const JsonMap wrongCode{{u"mfa_ticket"_s, ticket}, {u"code"_s, u"000000"_s}};
        const std::optional<ApiError> wrong = failureOf<ApiError>(flow().submit(u"mfa"_s, wrongCode, u"en"_s));
        QVERIFY(wrong);
        QCOMPARE(authErrorKey(*wrong, u"mfa"_s), u"authInvalidCode"_s);

        const JsonMap rightCode{{u"mfa_ticket"_s, ticket}, {u"code"_s, service().records().mfaCode}};
        QCOMPARE(sessionUserId(await(flow().submit(u"mfa"_s, rightCode, u"en"_s))), userId);
    }

    void twoFactorLockCarriesItsRetryTime()
    {
        service().addAccount(email, password);
        service().records().accounts[email].mfa = true;
        // With a limit of two, the first wrong code is answered as a plain invalid_code and the
        // second brings the lock with its 900 s.
        service().records().mfaAttemptLimit = 2;
        const QString ticket =
            string(await(flow().submit(u"login"_s, credentials(email, password), u"en"_s))[u"mfa_ticket"]);
        // Gives the error of an attempt, or an empty optional if the code was accepted. That is
        // why the success at the end is checked with a negation.
        auto tryCode = [&](const QString &code) {
            return failureOf<ApiError>(
                flow().submit(u"mfa"_s, JsonMap{{u"mfa_ticket"_s, ticket}, {u"code"_s, code}}, u"en"_s));
        };

        const std::optional<ApiError> wrong = tryCode(u"000000"_s);
        QVERIFY(wrong);
        QCOMPARE(wrong->code, u"invalid_code"_s);
        const std::optional<ApiError> locked = tryCode(u"000001"_s);
        QVERIFY(locked);
        QCOMPARE(locked->code, u"mfa_locked"_s);
        QCOMPARE(locked->body[u"retry_after"].toInteger(), 900);

        // The right code does not help while the lock lasts.
        clock().advance(100s);
        const std::optional<ApiError> stillLocked = tryCode(service().records().mfaCode);
        QVERIFY(stillLocked);
        QCOMPARE(stillLocked->code, u"mfa_locked"_s);
        // 900 - 100 leaves 800: an attempt during the lock reports the time that remains and does
        // not start the lock again.
        QCOMPARE(stillLocked->body[u"retry_after"].toInteger(), 800);

        // 100 + 800 makes 900 s, exactly the length of the lock, so the code must be accepted at
        // the very moment it ends.
        clock().advance(800s);
        QVERIFY(!tryCode(service().records().mfaCode));
    }

    void suspendedAccountIsRefused()
    {
        service().addAccount(email, password);
        const QDateTime until = clock().now().addDays(2);
        service().records().accounts[email].suspendedUntil = until;

        const std::optional<ApiError> refused =
            failureOf<ApiError>(flow().submit(u"login"_s, credentials(email, password), u"en"_s));

        QVERIFY(refused);
        QCOMPARE(refused->status, 403);
        QCOMPARE(refused->code, u"account_suspended"_s);
        // Compared in whole seconds, so a fraction of a second lost in the reply's date does not
        // matter.
        QCOMPARE(date(refused->body[u"until"]).value_or(QDateTime()).toSecsSinceEpoch(), until.toSecsSinceEpoch());
        QCOMPARE(authErrorKey(*refused, u"login"_s), u"accountRestricted"_s);
        // A 403 is a definite answer, so the step is not treated as one that may have gone
        // through.
        QVERIFY(!authOutcomeUncertain(*refused));
    }

    void pendingVerificationThenCodeGivesSession()
    {
        // New accounts now have to confirm their e-mail, so a registration is answered with a
        // ticket and no session.
        service().records().verifyNewAccounts = true;

        const JsonMap pending = await(flow().submit(u"register"_s, registration(email, password), u"pt"_s));

        QVERIFY(pending[u"pending_verification"].isTrue());
        QVERIFY(flow().pendingVerification());
        QCOMPARE(remembered(), email);
        const JsonMap sent = service().requestsTo("POST", u"/auth/register"_s).constFirst().json().toMap();
        // The locale comes from the last argument of submit(), since registration() puts a country
        // in the body but no locale.
        QCOMPARE(string(sent[u"locale"]), u"pt"_s);
        QCOMPARE(string(sent[u"country"]), u"BR"_s);

        const JsonMap verification{
            {u"ticket"_s, pending[u"ticket"]},
            {u"code"_s, service().records().emailCode},
        };
        const JsonMap reply = await(flow().submit(u"verify-email"_s, verification, u"pt"_s));

        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        // The session ends the attempt, so the pending flag and the remembered address go
        // together. The code alone was enough for it, hence no login in the count below.
        QVERIFY(!flow().pendingVerification());
        QVERIFY(!flow().rememberedEmail());
        QCOMPARE(service().count("POST", u"/auth/login"_s), 0);
    }

    void conflictOnFirstAttemptIsShownWithoutLogin()
    {
        service().addAccount(email, password);

        const std::optional<ApiError> conflict =
            failureOf<ApiError>(flow().submit(u"register"_s, registration(email, password), u"en"_s));

        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(authErrorKey(*conflict, u"register"_s), u"authAccountExists"_s);
        // Nothing was in doubt before this attempt, so the 409 cannot stem from an earlier try by
        // the same form. Logging in with the typed password would hide from the user that the
        // account already existed.
        QCOMPARE(service().count("POST", u"/auth/login"_s), 0);
        QVERIFY(!flow().outcomeUncertain());
    }

    void passwordResetLetsTheNewPasswordIn()
    {
        service().addAccount(email, password);
        const QString newPassword = u"battery staple"_s;

        // The leading space and the capitals must not matter: the code issued for this request is
        // used below with the plain address.
        await(flow().submit(u"password/forgot"_s, JsonMap{{u"email"_s, u" ANA@example.com"_s}}, u"en"_s));
        const JsonMap reset{
            {u"email"_s, email},
            {u"code"_s, service().records().resetCode},
            {u"password"_s, newPassword},
        };
        await(flow().submit(u"password/reset"_s, reset, u"en"_s));

        const std::optional<ApiError> old =
            failureOf<ApiError>(flow().submit(u"login"_s, credentials(email, password), u"en"_s));
        QVERIFY(old);
        QCOMPARE(authErrorKey(*old, u"login"_s), u"authInvalidCredentials"_s);
        const JsonMap reply = await(flow().submit(u"login"_s, credentials(email, newPassword), u"en"_s));
        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        // A reset code works once.
        QVERIFY(failureOf<ApiError>(flow().submit(u"password/reset"_s, reset, u"en"_s)));
    }

    // ---- a registration that may have happened

    void uncertainRegistrationBecomesLogin_data()
    {
        // Names the reply that hides a registration which did succeed. Each of the four must end
        // in the same login and the same session.
        QTest::addColumn<QString>("outcome");
        QTest::newRow("timed out") << u"held"_s;
        QTest::newRow("server error") << u"500"_s;
        QTest::newRow("malformed reply") << u"malformed"_s;
        QTest::newRow("unreadable reply") << u"unreadable"_s;
    }

    void uncertainRegistrationBecomesLogin()
    {
        QFETCH(QString, outcome);
        // The account exists before any of these branches runs, so the recovery login has
        // something to find. The malformed reply is valid JSON without a session, while the
        // unreadable one is not JSON at all.
        shapeRegistrationReply([outcome](FakeReply &reply) {
            if (outcome == u"held")
                reply.held();
            else if (outcome == u"500")
                reply = FakeReply::error(500, u"internal"_s, u"Database hiccup"_s);
            else if (outcome == u"malformed")
                reply = FakeReply::json(JsonMap{{u"ok"_s, true}});
            else
                reply = FakeReply::text(200, "<html>Bad gateway</html>");
        });
        // Typed with capitals and spaces around it; the password is kept as
        // typed, spaces and all.
        const QString typedPassword = u" pass with spaces "_s;
        JsonMap body = registration(u"  Ana@Example.COM "_s, typedPassword);

        // Only the held reply needs the clock moved on. The others arrive by themselves, so for
        // them the step is simply shared and waited for.
        Completion<JsonMap> pending = outcome == u"held" ? submitPastTimeout(u"register"_s, body)
                                                         : share(flow().submit(u"register"_s, body, u"pt"_s));
        QVERIFY(spinUntil([&] { return pending.isDone(); }));

        const JsonMap reply = test::result(pending);
        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        // Sending the registration again would only meet the account it has already created, so
        // the flow has to settle the doubt by logging in.
        QCOMPARE(service().count("POST", u"/auth/register"_s), 1);
        const QList<FakeRequest> logins = service().requestsTo("POST", u"/auth/login"_s);
        QCOMPARE(logins.size(), 1);
        const JsonMap login = logins.constFirst().json().toMap();
        QCOMPARE(string(login[u"email"]), email);
        QCOMPARE(string(login[u"password"]), typedPassword);
        QVERIFY(!flow().outcomeUncertain());
        QVERIFY(!flow().rememberedEmail());
        // The caller's form keeps what the user typed.
        QCOMPARE(string(body[u"password"]), typedPassword);
        QCOMPARE(string(body[u"email"]), u"  Ana@Example.COM "_s);
    }

    void failedRecoveryKeepsTheFlagAndRetriesFirstNextTime()
    {
        QVERIFY(registrationTimesOutAndRecoveryFails());
        QCOMPARE(remembered(), email);
        // This is the recovery login that met the 503, so the count of 2 further down stands for
        // one more login.
        QCOMPARE(service().count("POST", u"/auth/login"_s), 1);

        const JsonMap reply = await(flow().submit(u"register"_s, registration(email, password), u"pt"_s));

        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        // The login came first and sufficed: no second registration.
        QCOMPARE(service().count("POST", u"/auth/register"_s), 1);
        QCOMPARE(service().count("POST", u"/auth/login"_s), 2);
        QVERIFY(!flow().outcomeUncertain());
    }

    void anotherPasswordStartsAfresh()
    {
        QVERIFY(registrationTimesOutAndRecoveryFails());

        // The address differs from the remembered one only in case, so it is the changed password
        // that makes this a new attempt.
        const std::optional<ApiError> conflict = failureOf<ApiError>(
            flow().submit(u"register"_s, registration(u"ANA@example.com"_s, u"another secret"_s), u"pt"_s));

        // Sent at once, and its 409 is shown: the earlier attempt was
        // another one.
        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(service().count("POST", u"/auth/register"_s), 2);
        // Still the login of the timed-out attempt: none was sent ahead of this registration, and
        // none after its 409.
        QCOMPARE(service().count("POST", u"/auth/login"_s), 1);
        // The definite 409 ends the doubt, but the address stays remembered, in lower case.
        QVERIFY(!flow().outcomeUncertain());
        QCOMPARE(remembered(), email);
    }

    void conflictAfterPendingVerificationBecomesLogin()
    {
        service().records().verifyNewAccounts = true;
        await(flow().submit(u"register"_s, registration(email, password), u"pt"_s));
        // Confirmed from the link in the e-mail, outside this form; the login
        // tried first meets a passing failure.
        service().records().accounts[email].verified = true;
        // A 502 says nothing about the account, so the flow goes on to register. That meets a 409,
        // which after a pending verification leads to a second login, and this one succeeds. Hence
        // two registrations, counting the first, and two logins.
        service().enqueue("POST", u"/auth/login"_s, FakeReply::error(502, u"bad_gateway"_s, u"Upstream"_s));

        const JsonMap reply = await(flow().submit(u"register"_s, registration(email, password), u"pt"_s));

        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        QCOMPARE(service().count("POST", u"/auth/register"_s), 2);
        QCOMPARE(service().count("POST", u"/auth/login"_s), 2);
        QVERIFY(!flow().pendingVerification());
    }

    void verificationThatTimedOutBecomesLogin()
    {
        service().records().verifyNewAccounts = true;
        const JsonMap pending = await(flow().submit(u"register"_s, registration(email, password), u"pt"_s));
        const FakeHandler verify = service().routeHandler("POST", u"/auth/verify-email"_s);
        // The code is checked and the account confirmed before the reply is held back, so the step
        // has worked but the flow cannot know it.
        service().route("POST", u"/auth/verify-email"_s, [verify](const FakeRequest &request) {
            FakeReply reply = verify(request);
            reply.held();
            return reply;
        });

        const JsonMap code{{u"ticket"_s, pending[u"ticket"]}, {u"code"_s, service().records().emailCode}};
        // This body carries neither address nor password, so the login that follows has to use
        // those remembered from the registration.
        const JsonMap reply = test::result(submitPastTimeout(u"verify-email"_s, code));

        QCOMPARE(sessionUserId(reply), service().records().accounts[email].userId);
        QCOMPARE(service().count("POST", u"/auth/login"_s), 1);
        QVERIFY(!flow().rememberedEmail());
    }

    void clearingForgetsTheRegistration_data()
    {
        QTest::addColumn<bool>("byAnotherStep");
        QTest::newRow("clear") << false;
        QTest::newRow("another step") << true;
    }

    void clearingForgetsTheRegistration()
    {
        QFETCH(bool, byAnotherStep);
        QVERIFY(registrationTimesOutAndRecoveryFails());

        // A step outside the registration must drop its memory just as clear() does. It is
        // awaited, so the checks below see the state after it has finished.
        if (byAnotherStep)
            await(flow().submit(u"password/forgot"_s, JsonMap{{u"email"_s, email}}, u"pt"_s));
        else
            flow().clear();

        QVERIFY(!flow().outcomeUncertain());
        QVERIFY(!flow().pendingVerification());
        QVERIFY(!flow().rememberedEmail());
        // The next registration is sent as a first attempt: no login before
        // it, and its 409 is not turned into one.
        QVERIFY(failureOf<ApiError>(flow().submit(u"register"_s, registration(email, password), u"pt"_s)));
        // The single login is the failed recovery from the set-up. A flow that still remembered
        // the attempt would have logged in first and made it two.
        QCOMPARE(service().count("POST", u"/auth/login"_s), 1);
    }

    // A reply that arrives after the form was cleared belongs to an attempt
    // that is over: it must not touch the memory of the next one, nor log in
    // with the next attempt's credentials.
    void replyAfterClearLeavesTheNextAttemptAlone()
    {
        // For a live attempt a 503 leaves the outcome in doubt and sets off a login, so this reply
        // would show at once if the cleared attempt still had any effect.
        service().enqueue("POST", u"/auth/register"_s, FakeReply::error(503, u"unavailable"_s, u"Try later"_s).held());
        Completion<JsonMap> first = share(flow().submit(u"register"_s, registration(email, password), u"pt"_s));
        // Waiting here fixes who gets which reply: the first request takes the held 503, and the
        // second takes the one queued below.
        QVERIFY(service().waitForRequests(1));
        flow().clear();

        const QString other = u"bia@example.com"_s;
        service().enqueue("POST", u"/auth/register"_s,
                          FakeReply::json(JsonMap{{u"pending_verification"_s, true}, {u"ticket"_s, u"t1"_s}}));
        Completion<JsonMap> second = share(flow().submit(u"register"_s, registration(other, password), u"pt"_s));
        QVERIFY(spinUntil([&] { return second.isDone(); }));
        QVERIFY(flow().pendingVerification());

        // The old 503 arrives only now, when the second registration already waits for its
        // verification and has a memory that could be spoilt.
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return first.isDone(); }));
        // Whoever waits for the old attempt still gets its error; it is only the flow's memory
        // that stays out of it.
        QVERIFY(failureOf<ApiError>(first));
        QCOMPARE(service().count("POST", u"/auth/login"_s), 0);
        QVERIFY(!flow().outcomeUncertain());
        QVERIFY(flow().pendingVerification());
        QCOMPARE(remembered(), other);
    }

    void rememberedPasswordIsOverwritten()
    {
        QString typed = u"hunter2 and more"_s;
        SecretText secret(typed);
        // Kept so that the same memory can be read after the wipe. This works only while the
        // buffer stays allocated, which the comparison after wipe() confirms before any character
        // is read.
        const QChar *held = secret.constData();
        const qsizetype length = typed.size();
        // The secret needs a buffer of its own. QString shares its data between copies, so with a
        // shared buffer a wipe would either reach the caller's text or detach and clear nothing
        // but a fresh copy.
        QVERIFY(held != typed.constData());
        // The revealed text is a separate copy as well, so strings handed out do not share the
        // buffer that is to be overwritten.
        QVERIFY(secret.reveal().constData() != held);
        QVERIFY(secret.matches(typed));

        secret.wipe();

        // The same address shows that the wipe worked in place; moving to a new buffer would leave
        // the old characters behind in memory.
        QCOMPARE(secret.constData(), held);
        // Uses the length taken from the typed text, since the secret reports itself as empty by
        // now.
        for (qsizetype i = 0; i < length; ++i)
            QCOMPARE(held[i], QChar(0));
        QVERIFY(secret.isEmpty());
        QCOMPARE(typed, u"hunter2 and more"_s);
    }

    // ---- reply shapes

    void replyShapes_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<Json>("reply");
        QTest::addColumn<bool>("accepted");

        // A complete session. The rows below take away or change one field at a time, so a refusal
        // can be put down to that field.
        const JsonMap full{{u"access"_s, u"a.b.c"_s}, {u"refresh"_s, u"r1"_s}, {u"user"_s, user(u"42"_s)}};
        auto without = [&](const QString &key) {
            // Works on a copy, so that `full` is still complete for the rows that come later.
            JsonMap fields = full.copy();
            fields.remove(key);
            return fields;
        };
        auto with = [&](const QString &key, Json value) {
            JsonMap fields = full.copy();
            fields.insert(key, std::move(value));
            return fields;
        };
        const JsonMap challenge{{u"mfa_required"_s, true}, {u"mfa_ticket"_s, u"t1"_s}};
        const JsonMap pending{{u"pending_verification"_s, true}, {u"ticket"_s, u"v1"_s}};

        QTest::newRow("session") << u"login"_s << Json(session(full)) << true;
        QTest::newRow("session lacking refresh") << u"login"_s << Json(session(without(u"refresh"_s))) << false;
        QTest::newRow("session with empty access") << u"login"_s << Json(session(with(u"access"_s, u""_s))) << false;
        QTest::newRow("user without id") << u"login"_s << Json(session(with(u"user"_s, JsonMap()))) << false;
        QTest::newRow("user not an object") << u"login"_s << Json(session(with(u"user"_s, u"42"_s))) << false;
        QTest::newRow("session fields at the top") << u"login"_s << Json(full) << false;
        QTest::newRow("two-factor challenge") << u"login"_s << Json(challenge) << true;
        // The flag has to be the boolean true; the text "true" does not count, even with a ticket
        // beside it.
        QTest::newRow("challenge flag as text")
            << u"login"_s << Json(JsonMap{{u"mfa_required"_s, u"true"_s}, {u"mfa_ticket"_s, u"t1"_s}}) << false;
        QTest::newRow("challenge without ticket")
            << u"login"_s << Json(JsonMap{{u"mfa_required"_s, true}, {u"mfa_ticket"_s, u""_s}}) << false;
        // The same reply is accepted for a registration further down: which shapes are valid
        // depends on the step.
        QTest::newRow("pending verification on login") << u"login"_s << Json(pending) << false;
        QTest::newRow("new challenge after a code") << u"mfa"_s << Json(challenge) << true;
        QTest::newRow("empty verification reply") << u"verify-email"_s << Json(JsonMap()) << false;
        QTest::newRow("pending verification on register") << u"register"_s << Json(pending) << true;
        QTest::newRow("two-factor on register") << u"register"_s << Json(challenge) << true;
        QTest::newRow("pending verification without ticket")
            << u"register"_s << Json(JsonMap{{u"pending_verification"_s, true}}) << false;
        // The password steps ask for no particular shape. A list is no object, so the result is
        // compared with what object() makes of it.
        QTest::newRow("forgot password, a list") << u"password/forgot"_s << Json(JsonList{1, 2}) << true;
        QTest::newRow("reset password, anything") << u"password/reset"_s << Json(JsonMap{{u"x"_s, 1}}) << true;
    }

    void replyShapes()
    {
        QFETCH(QString, step);
        QFETCH(Json, reply);
        QFETCH(bool, accepted);
        service().enqueue("POST", u"/auth/"_s + step, FakeReply::json(reply));
        // The queued reply does not depend on the body, so credentials serve for every step but
        // the registration, whose form the flow may need for a recovery login.
        const JsonMap body = step == u"register"_s ? registration(email, password) : credentials(email, password);

        if (accepted) {
            QCOMPARE(await(flow().submit(step, body, u"en"_s)), object(reply));
        } else {
            // On the register step a malformed reply also sets off a recovery login, yet the error
            // that comes out must still be the one about the registration's reply.
            const std::optional<FormatError> error = failureOf<FormatError>(flow().submit(step, body, u"en"_s));
            QVERIFY(error);
            QCOMPARE(error->message(), u"auth response"_s);
            QCOMPARE(authErrorKey(*error, step), u"authResponseError"_s);
        }
    }

    // ---- failure keys

    void errorKeys_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("uncertain");

        // The message is the same for all rows, because the key is meant to follow from code,
        // status and step alone.
        auto api = [](const char *code, int status) {
            return failure(ApiError(QString::fromUtf8(code), u"message"_s, status));
        };
        // The service may have carried out a request whose answer never came, so both kinds of
        // time-out leave the outcome in doubt.
        QTest::newRow("request time-out") << failure(RequestTimeout()) << u"login"_s << u"authNetworkError"_s << true;
        QTest::newRow("bounded wait") << failure(TimeoutError()) << u"login"_s << u"authNetworkError"_s << true;
        QTest::newRow("malformed reply") << failure(FormatError("auth response")) << u"register"_s
                                         << u"authResponseError"_s << true;
        QTest::newRow("unreadable reply")
            << failure(JsonDecodeError("bad", 0)) << u"register"_s << u"authResponseError"_s << true;
        // A bare TransportError gets the general key and no doubt about the outcome, unlike the
        // "offline" ApiError further down.
        QTest::newRow("lost connection") << failure(TransportError(u"reset"_s)) << u"login"_s
                                         << u"authUnexpectedError"_s << false;
        QTest::newRow("other failure") << failure(std::runtime_error("boom")) << u"login"_s << u"authUnexpectedError"_s
                                       << false;
        // An int is not a std::exception and has no message, so this row and the null pointer
        // after it must fall through to the general key.
        QTest::newRow("not an exception") << failure(42) << u"login"_s << u"authUnexpectedError"_s << false;
        QTest::newRow("no failure") << std::exception_ptr() << u"login"_s << u"authUnexpectedError"_s << false;
        QTest::newRow("suspended") << api("account_suspended", 403) << u"login"_s << u"accountRestricted"_s << false;
        // Code rows come before status rows.
        QTest::newRow("suspended by a failing server")
            << api("account_suspended", 500) << u"login"_s << u"accountRestricted"_s << true;
        QTest::newRow("underage") << api("underage", 403) << u"register"_s << u"underage"_s << false;
        QTest::newRow("guardian") << api("guardian_link_required", 403) << u"login"_s << u"guardianRequired"_s << false;
        // The doubt comes from the code here, since a status of 0 is nowhere near the server
        // errors.
        QTest::newRow("offline") << api("offline", 0) << u"login"_s << u"authNetworkError"_s << true;
        QTest::newRow("server error") << api("http_error", 500) << u"login"_s << u"authServerError"_s << true;
        // The status wins this time: at 503 the server error hides account_exists, whereas
        // account_suspended above kept its own key at 500.
        QTest::newRow("conflict on register with 503")
            << api("account_exists", 503) << u"register"_s << u"authServerError"_s << true;
        QTest::newRow("conflict on register")
            << api("account_exists", 409) << u"register"_s << u"authAccountExists"_s << false;
        // The conflict key belongs to the register step, so the same code and status get the
        // general key during verification.
        QTest::newRow("conflict elsewhere")
            << api("account_exists", 409) << u"verify-email"_s << u"authUnexpectedError"_s << false;
        // Either sign is enough: this row has the 429 with an unrelated code, and the next has the
        // code with a status of 400.
        QTest::newRow("too many requests") << api("slow_down", 429) << u"login"_s << u"actionRateLimited"_s << false;
        QTest::newRow("rate limited code") << api("rate_limited", 400) << u"login"_s << u"actionRateLimited"_s << false;
        QTest::newRow("invalid code") << api("invalid_code", 400) << u"mfa"_s << u"authInvalidCode"_s << false;
        QTest::newRow("name not allowed")
            << api("name_not_allowed", 400) << u"register"_s << u"authNameNotAllowed"_s << false;
        QTest::newRow("bad credentials") << api("invalid_credentials", 401) << u"login"_s << u"authInvalidCredentials"_s
                                         << false;
        QTest::newRow("401 on another step")
            << api("invalid_ticket", 401) << u"mfa"_s << u"authUnexpectedError"_s << false;
        // A plain 400 is a validation error, but codes with a key of their own come first, as
        // invalid_code and name_not_allowed show at the same status.
        QTest::newRow("validation") << api("http_error", 400) << u"register"_s << u"authValidationError"_s << false;
        QTest::newRow("bad request code")
            << api("bad_request", 422) << u"register"_s << u"authValidationError"_s << false;
        QTest::newRow("not found") << api("not_found", 404) << u"login"_s << u"authUnexpectedError"_s << false;
        // Marks the boundary: 499 is a definite failure with the general key, while 500 with the
        // same code is a server error whose outcome is in doubt.
        QTest::newRow("just below server errors")
            << api("http_error", 499) << u"login"_s << u"authUnexpectedError"_s << false;
    }

    void errorKeys()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, step);
        QFETCH(QString, key);
        QFETCH(bool, uncertain);

        QCOMPARE(authErrorKey(error, step), key);
        QCOMPARE(authOutcomeUncertain(error), uncertain);
        // A caller holding the caught exception gets the same answers.
        try {
            // rethrow_exception() must not be given a null pointer, so the row without a failure
            // skips this part.
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception &caught) {
            // These calls take the exception itself, not the pointer. The int row never gets here
            // but ends in the empty handler below, as there is no std::exception to pass on.
            QCOMPARE(authErrorKey(caught, step), key);
            QCOMPARE(authOutcomeUncertain(caught), uncertain);
        } catch (...) {}
    }

    void everyFailureKeyHasItsTexts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("English") << u"app_en.arb"_s;
        QTest::newRow("Portuguese") << u"app_pt.arb"_s;
        QTest::newRow("Japanese") << u"app_ja.arb"_s;
    }

    void everyFailureKeyHasItsTexts()
    {
        QFETCH(QString, file);
        QFile texts(QFINDTESTDATA(u"../../../app/assets/l10n/"_s + file));
        QVERIFY2(texts.open(QIODevice::ReadOnly), qPrintable(file));
        const JsonMap table = decodeJson(texts.readAll()).toMap();
        // Holds the same keys that the errorKeys table expects. The list is not derived from that
        // table, so a new key has to be added in both places.
        const QStringList keys{u"authNetworkError"_s,   u"authResponseError"_s,  u"authUnexpectedError"_s,
                               u"accountRestricted"_s,  u"underage"_s,           u"guardianRequired"_s,
                               u"authServerError"_s,    u"authAccountExists"_s,  u"actionRateLimited"_s,
                               u"authInvalidCode"_s,    u"authNameNotAllowed"_s, u"authInvalidCredentials"_s,
                               u"authValidationError"_s};
        for (const QString &key : keys)
            QVERIFY2(!string(table[key]).isEmpty(), qPrintable(key));
    }

    // ---- the tail of a sign-in

    void finishRecordsFailedStagesAndStaysSignedIn_data()
    {
        QTest::addColumn<bool>("vaultFails");
        QTest::addColumn<bool>("bootstrapFails");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("all well") << false << false << QStringList();
        QTest::newRow("vault fails") << true << false << QStringList{u"vault"_s};
        QTest::newRow("bootstrap fails") << false << true << QStringList{u"bootstrap"_s};
        // The vault comes first in the record because that stage runs first, and its failure does
        // not keep the bootstrap from being tried.
        QTest::newRow("both fail") << true << true << QStringList{u"vault"_s, u"bootstrap"_s};
    }

    void finishRecordsFailedStagesAndStaysSignedIn()
    {
        QFETCH(bool, vaultFails);
        QFETCH(bool, bootstrapFails);
        QFETCH(QStringList, recorded);
        QStringList ran;
        QStringList stages;
        QStringList messages;

        // The arguments are passed as bootstrap, accept, recorder and vault, which is not the
        // order in which they run.
        const AuthSessionFinish finish = await(finishAuthSession(
            [&] { return bootstrapFails ? fail(&ran, u"bootstrap"_s) : succeed(&ran, u"bootstrap"_s); },
            [&] { return succeed(&ran, u"accept"_s); },
            [&](QString stage, std::exception_ptr error) {
                stages.append(stage);
                messages.append(describeException(error));
            },
            [&] { return vaultFails ? fail(&ran, u"vault"_s) : succeed(&ran, u"vault"_s); }));

        // The same in every row: accept, then vault, then bootstrap, whichever of the last two
        // fails.
        QCOMPARE(ran, (QStringList{u"accept"_s, u"vault"_s, u"bootstrap"_s}));
        QCOMPARE(stages, recorded);
        // Stages and messages are filled together, so one index links a stage to its error. For
        // "vault" the message must contain "vault unavailable".
        for (qsizetype i = 0; i < stages.size(); ++i)
            QVERIFY2(messages[i].contains(stages[i] + u" unavailable"_s), qPrintable(messages[i]));
        // Each flag follows its own stage, so the caller can tell which work is still to be done
        // without losing the sign-in.
        QCOMPARE(finish.persistencePending, vaultFails);
        QCOMPARE(finish.bootstrapPending, bootstrapFails);
    }

    void finishPassesOnAFailedAccept()
    {
        QStringList ran;
        int recorded = 0;

        // Accept is the one stage whose failure ends the sign-in: its exception goes to the caller
        // and is not turned into a pending flag.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 await(finishAuthSession([&] { return succeed(&ran, u"bootstrap"_s); },
                                                         [&] { return fail(&ran, u"accept"_s); },
                                                         [&](QString, std::exception_ptr) { ++recorded; },
                                                         [&] { return succeed(&ran, u"vault"_s); })));

        // Neither vault nor bootstrap may run for a session that was not accepted, and nothing is
        // recorded, as the caller already has the exception.
        QCOMPARE(ran, QStringList{u"accept"_s});
        QCOMPARE(recorded, 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(AuthFlowTest)
#include "tst_auth_flow.moc"
