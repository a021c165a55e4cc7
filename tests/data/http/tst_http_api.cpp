/*
 * Drives a real HttpApi against a fake service and a clock that the tests move by hand, then
 * checks what was sent, what came back and how long the client waited. A test first seeds or
 * queues replies, then starts a call: await runs it to its end, while share leaves it pending so
 * the test can advance time or release a held reply in between. Calls that must fail go through
 * failureOf, which hands back the typed error for comparison. Data functions supply the rows for
 * the slot of the same name, and the fixture is started and stopped around every row, so seeds,
 * tokens and counts do not carry over.
 */
#include "data/http/http_api.h"
#include "support/test_main/test_main.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

Json refreshBody(const QString &refreshToken)
{
    return JsonMap{{u"refresh"_s, refreshToken}};
}

// What the state's renewal does, reduced to the REST exchange: it may wait
// for a gate first, so a test can hold the renewal open.
QCoro::Task<bool> renewThroughService(HttpApi *api, Json body, Completion<void> gate)
{
    // Suspends until the test marks the gate done, so the renewal counts as started but unfinished
    // while further calls join it.
    co_await gate;
    const Json reply = co_await api->request(HttpMethod::Post, u"/auth/refresh"_s, body);
    // The new token has to be in place before true is returned, because the repeated call takes
    // its Authorization header from the client.
    api->setAccessToken(string(reply.toMap()[u"session"].toMap()[u"access"]));
    co_return true;
}

// Wraps a ready answer in a task, for renewal hooks that have nothing to wait for.
QCoro::Task<bool> answer(bool renewed)
{
    co_return renewed;
}

QCoro::Task<bool> failRenewal()
{
    // The co_return after the throw is unreachable but makes this function a coroutine. Without it
    // the exception would leave the call itself instead of being delivered to whoever awaits the
    // task.
    throw std::runtime_error("vault locked");
    co_return false;
}

// The method of a table row, written as on the request line.
HttpMethod methodNamed(const QByteArray &name)
{
    // Compares names instead of keeping a second table, so the mapping follows httpMethodName.
    // "PATCH", for example, is tried against Get, Post and Put before it matches.
    for (const HttpMethod method :
         {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete}) {
        if (httpMethodName(method).toLatin1() == name)
            return method;
    }
    // Ends the whole run, so a mistyped method in a table cannot pass as some other method. As
    // qFatal does not return, no value is needed after it.
    qFatal("unknown method %s", name.constData());
}

// Builds the error shape the client decodes: an "error" object holding "code" and "message".
JsonMap errorEnvelope(const QString &code, const QString &message)
{
    return JsonMap{{u"error"_s, JsonMap{{u"code"_s, code}, {u"message"_s, message}}}};
}

// The order is the expected sending order. The names are in lower case because they are compared
// with the received names byte for byte, and "authorization" must stay last because the signed-out
// row removes the last entry.
const QList<QByteArray> commonHeaderNames = {"accept-language", "x-plimor-version", "x-plimor-platform",
                                             "x-plimor-channel", "authorization"};

} // namespace

// Holds one fixture for the whole run. The accessors fetch the clock, service and client from it
// at each use, so a test never holds on to objects from an earlier start.
class HttpApiTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

    RecordingClock &clock() { return _fixture.clock(); }
    FakeService &service() { return _fixture.service(); }
    HttpApi &api() { return _fixture.api(); }

private Q_SLOTS:
    // Qt Test calls this before every row, and a failed check here skips the row instead of
    // running it without a service.
    void init() { QVERIFY(_fixture.start()); }

    void cleanup() { _fixture.stop(); }

    // ---- headers, bodies and addresses

    void commonHeadersGoInOrder_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("language");
        QTest::newRow("signed out") << QString() << u"en"_s;
        QTest::newRow("signed in") << u"abc.def.ghi"_s << u"pt"_s;
    }

    void commonHeadersGoInOrder()
    {
        QFETCH(QString, token);
        QFETCH(QString, language);
        api().setLanguage(language);
        // The signed-out row leaves the token unset instead of setting an empty one, which is the
        // state in which no Authorization header is due.
        if (!token.isEmpty())
            api().setAccessToken(token);
        service().seed("GET", u"/ping"_s, FakeReply::json(JsonMap()));

        await(api().request(HttpMethod::Get, u"/ping"_s));

        QCOMPARE(service().requests().size(), 1);
        const FakeRequest request = service().requests().first();
        // Keeps the arrival order but drops other names, since the network layer adds headers of
        // its own that are not under test.
        QList<QByteArray> sent;
        for (const QByteArray &name : request.headerNames()) {
            if (commonHeaderNames.contains(name))
                sent.append(name);
        }
        QList<QByteArray> expected = commonHeaderNames;
        if (token.isEmpty())
            expected.removeLast();
        QCOMPARE(sent, expected);
        QCOMPARE(request.header("Accept-Language"), language.toUtf8());
        QCOMPARE(request.header("X-Plimor-Version"), QByteArray("0.3.88+101"));
        QCOMPARE(request.header("X-Plimor-Platform"), build::platform.toUtf8());
        QCOMPARE(request.header("X-Plimor-Channel"), QByteArray("site"));
        if (!token.isEmpty())
            QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
        // A request without a body must not announce a content type.
        QVERIFY(!request.hasHeader("Content-Type"));
        // The map a caller reads holds the same headers in the same order.
        QCOMPARE(api().headers().size(), expected.size());
        QCOMPARE(api().headers().first().first, u"Accept-Language"_s);
    }

    void jsonBodyKeepsItsKeyOrder()
    {
        // Status 201 shows that success is not tied to 200.
        service().seed("POST", u"/things"_s, FakeReply::json(JsonMap{{u"id"_s, 9}}, 201));
        // "zeta" comes first on purpose: a map that sorts its keys would send "alpha" first and
        // fail the startsWith check below.
        const Json body = JsonMap{{u"zeta"_s, 1}, {u"alpha"_s, JsonList{true, 2.5}}};

        const Json reply = await(api().request(HttpMethod::Post, u"/things"_s, body));

        QCOMPARE(reply.toMap()[u"id"].toInteger(), 9);
        const FakeRequest request = service().requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, encodeJson(body));
        QVERIFY(request.body.startsWith("{\"zeta\""));
    }

    void queryMapReplacesThePathQuery()
    {
        service().seed("GET", u"/search"_s, FakeReply::json(JsonList()));
        // The text holds characters with a meaning of their own in a query: an unescaped "&" or
        // "=" could split or cut the value. The other entries show how a whole number, a boolean
        // and a fraction are written as text.
        const JsonMap query{{u"q"_s, u"a b&c+d=é"_s}, {u"limit"_s, 3}, {u"exact"_s, true}, {u"ratio"_s, 2.5}};

        // With a map given, "stale=1" from the path is dropped, not merged. The second call passes
        // no map, so the path's own "kept=1" goes through.
        await(api().request(HttpMethod::Get, u"/search?stale=1"_s, Json(), query));
        await(api().request(HttpMethod::Get, u"/search?kept=1"_s));

        const FakeRequest replaced = service().requests().at(0);
        QVERIFY(!replaced.query.hasQueryItem(u"stale"_s));
        QCOMPARE(replaced.query.queryItemValue(u"q"_s, QUrl::FullyDecoded), u"a b&c+d=é"_s);
        QCOMPARE(replaced.query.queryItemValue(u"limit"_s), u"3"_s);
        QCOMPARE(replaced.query.queryItemValue(u"exact"_s), u"true"_s);
        QCOMPARE(replaced.query.queryItemValue(u"ratio"_s), u"2.5"_s);
        QCOMPARE(service().requests().at(1).query.queryItemValue(u"kept"_s), u"1"_s);
    }

    // ---- the decode rule

    void repliesAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The encoded value of a success; empty when an ApiError is due.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("keepsBody");

        const QByteArray envelope = encodeJson(errorEnvelope(u"name_taken"_s, u"Taken"_s));
        const QByteArray goneEnvelope = encodeJson(errorEnvelope(u"unknown_channel"_s, u"No such channel"_s));
        // An empty body with a success status decodes to JSON null. The expected text is therefore
        // "null", not empty, which keeps this row on the success side of the test.
        QTest::newRow("empty success") << QByteArray("GET") << 200 << QByteArray() << QByteArray("null") << QString()
                                       << QString() << false;
        QTest::newRow("empty list") << QByteArray("GET") << 200 << QByteArray("[]") << QByteArray("[]") << QString()
                                    << QString() << false;
        QTest::newRow("service envelope")
            << QByteArray("POST") << 409 << envelope << QByteArray() << u"name_taken"_s << u"Taken"_s << true;
        // A body that does not parse leaves nothing to read a code or message from, so both are
        // made up from the status and the error carries no body.
        QTest::newRow("error body not JSON") << QByteArray("GET") << 502 << QByteArray("<html>bad gateway</html>")
                                             << QByteArray() << u"http_error"_s << u"HTTP 502"_s << false;
        // A 404 always reads as "not_found", even though the service sent "unknown_channel". The
        // service's message is still used, and its own code stays readable in the kept body.
        QTest::newRow("404 with its own code") << QByteArray("GET") << 404 << goneEnvelope << QByteArray()
                                               << u"not_found"_s << u"No such channel"_s << true;
        QTest::newRow("404 without a body")
            << QByteArray("GET") << 404 << QByteArray() << QByteArray() << u"not_found"_s << u"HTTP 404"_s << false;
        // The two parts fall back separately: the missing code becomes "http_error" while the
        // message that is present is kept.
        QTest::newRow("error without code")
            << QByteArray("PATCH") << 500 << QByteArray("{\"error\":{\"message\":\"Boom\"}}") << QByteArray()
            << u"http_error"_s << u"Boom"_s << true;
        // The body is valid JSON and is kept, but a text under "error" yields neither code nor
        // message, so both fall back.
        QTest::newRow("error member not an object") << QByteArray("PUT") << 400 << QByteArray("{\"error\":\"bad\"}")
                                                    << QByteArray() << u"http_error"_s << u"HTTP 400"_s << true;
        // A plain DELETE gets no special treatment here; taking "already gone" as success is left
        // to IdempotentApi::deleteIfExists.
        QTest::newRow("DELETE answered 404 is not found like any method")
            << QByteArray("DELETE") << 404 << goneEnvelope << QByteArray() << u"not_found"_s << u"No such channel"_s
            << true;
        QTest::newRow("DELETE answered 404 without a body")
            << QByteArray("DELETE") << 404 << QByteArray() << QByteArray() << u"not_found"_s << u"HTTP 404"_s << false;
    }

    void repliesAreDecoded()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, value);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, keepsBody);
        // Every row is labelled application/json, even the HTML page, so the results depend on the
        // status and the bytes and not on a differing content type.
        service().seed(method, u"/thing"_s, FakeReply::bytes(body, "application/json", status));

        auto call = [&] { return api().request(methodNamed(method), u"/thing"_s); };
        if (!value.isEmpty()) {
            QCOMPARE(encodeJson(await(call())), value);
            return;
        }
        const std::optional<ApiError> error = failureOf<ApiError>(call());
        QVERIFY(error);
        QCOMPARE(error->code, code);
        QCOMPARE(error->message, message);
        QCOMPARE(error->status, status);
        // An error without a usable body must leave it empty, so emptiness is the opposite of
        // keepsBody.
        QCOMPARE(error->body.isEmpty(), !keepsBody);
        // Encoding the kept body again gives the exact bytes sent, because key order is preserved
        // and the rows contain no extra spaces.
        if (keepsBody)
            QCOMPARE(encodeJson(error->body), body);
    }

    // A success status with an unreadable body surfaces as JsonDecodeError and not as ApiError, so
    // a caller that handles ApiError alone will not catch it.
    void brokenSuccessBodyIsTheCallersProblem()
    {
        service().seed("GET", u"/thing"_s, FakeReply::text(200, "not json"));
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, await(api().request(HttpMethod::Get, u"/thing"_s)));
    }

    void outdatedClientIsReported()
    {
        int reports = 0;
        JsonMap reported;
        // The hook throws after recording its argument. The call must still fail with the
        // service's ApiError, so an exception from the hook may not replace it.
        api().setOnOutdated([&](JsonMap error) {
            ++reports;
            reported = error;
            throw std::runtime_error("the hook itself failed");
        });
        service().seed("GET", u"/client/check"_s, FakeReply::error(426, u"client_outdated"_s, u"Update"_s));
        // The same status with another code: 426 alone does not trigger the hook, so the count
        // stays at 1 after this call.
        service().seed("GET", u"/other"_s, FakeReply::error(426, u"upgrade_required"_s, u"Upgrade"_s));

        const std::optional<ApiError> error = failureOf<ApiError>(api().request(HttpMethod::Get, u"/client/check"_s));
        QVERIFY(error);
        QCOMPARE(error->code, u"client_outdated"_s);
        QCOMPARE(error->status, 426);
        QCOMPARE(reports, 1);
        // The hook receives the inner object with code and message, without the surrounding
        // "error" member.
        QCOMPARE(encodeJson(reported),
                 encodeJson(JsonMap{{u"code"_s, u"client_outdated"_s}, {u"message"_s, u"Update"_s}}));

        QVERIFY(failureOf<ApiError>(api().request(HttpMethod::Get, u"/other"_s)));
        QCOMPARE(reports, 1);
    }

    // ---- renewal after 401

    void concurrentUnauthorizedCallsShareOneRenewal()
    {
        const FakeSession session = service().signIn(u"7"_s);
        api().setAccessToken(session.access);
        // Expiry comes after sign-in and after the token is set, so both calls go out with a token
        // that was valid and is now answered with 401.
        service().expireAccessTokens();
        int renewals = 0;
        Completion<void> gate;
        // The gate is captured by value, yet the test's later setDone reaches the waiting renewal,
        // so copies of a Completion share one state. The counter and session are captured by
        // reference and must outlive the calls.
        api().setOnUnauthorized([&, gate] {
            ++renewals;
            return renewThroughService(&api(), refreshBody(session.refresh), gate);
        });

        // The session check runs before the call, before its send and, after
        // a 401, right before the call joins the renewal: three checks each
        // mean both calls are waiting for the one renewal.
        int sessionChecks = 0;
        const auto sessionActive = [&] {
            ++sessionChecks;
            return true;
        };
        Completion<Json> first =
            share(api().requestForSession(HttpMethod::Get, u"/users/@me"_s, Json(), sessionActive));
        Completion<Json> second =
            share(api().requestForSession(HttpMethod::Get, u"/users/@me"_s, Json(), sessionActive));
        // Two calls with three checks each give 6. Waiting for that number keeps the gate closed
        // until both have met their 401; opened earlier, the second call could pick up the new
        // token and never join the renewal.
        QVERIFY(spinUntil([&] { return sessionChecks == 6; }));
        QCOMPARE(renewals, 1);
        QVERIFY(!first.isDone() && !second.isDone());

        gate.setDone();
        QVERIFY(spinUntil([&] { return first.isDone() && second.isDone(); }));
        QCOMPARE(string(test::result(first).toMap()[u"id"]), u"7"_s);
        QCOMPARE(string(test::result(second).toMap()[u"id"]), u"7"_s);
        QCOMPARE(renewals, 1);
        QCOMPARE(service().count("POST", u"/auth/refresh"_s), 1);
        const QList<FakeRequest> reads = service().requestsTo("GET", u"/users/@me"_s);
        // Two refused sends plus two repeats. Both refusals happened before the gate opened, so
        // indexes 2 and 3 are surely the repeats and must carry the new token.
        QCOMPARE(reads.size(), 4);
        const QByteArray renewed = "Bearer " + api().accessToken()->toUtf8();
        QVERIFY(renewed != "Bearer " + session.access.toUtf8());
        QCOMPARE(reads.at(2).header("Authorization"), renewed);
        QCOMPARE(reads.at(3).header("Authorization"), renewed);
        // The renewed token reads as the service's: its payload names the
        // user and the expiry.
        const QList<QString> parts = api().accessToken()->split(u'.');
        QCOMPARE(parts.size(), 3);
        // The middle part of the token is base64url text holding JSON, so the URL variant of the
        // decoder is required.
        const JsonMap payload =
            decodeJson(QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding)).toMap();
        QCOMPARE(string(payload[u"sub"]), u"7"_s);
        // The expiry is in seconds while the clock counts milliseconds. At 5,000,000 ms, for
        // example, the expected value is 5000 + 900 = 5900.
        QCOMPARE(payload[u"exp"].toInteger(), clock().nowMs() / 1000 + 900);

        // The finished renewal is not kept: the next 401 starts another.
        api().setOnUnauthorized([&] {
            ++renewals;
            return answer(false);
        });
        // The token just renewed must be expired too, or the next read would succeed without a
        // renewal.
        service().expireAccessTokens();
        QVERIFY(failureOf<ApiError>(api().request(HttpMethod::Get, u"/users/@me"_s)));
        QCOMPARE(renewals, 2);
    }

    // Paths under "/auth/" do not renew, with two exceptions in these rows: the session list, and
    // DELETE of a single session. The last two rows fix the edges: GET on the same path and a
    // DELETE one level deeper do not renew.
    void renewalOnlyOutsideSignIn_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("renews");
        QTest::newRow("ordinary read") << QByteArray("GET") << u"/users/@me"_s << true;
        QTest::newRow("sign-in") << QByteArray("POST") << u"/auth/login"_s << false;
        QTest::newRow("renewal itself") << QByteArray("POST") << u"/auth/refresh"_s << false;
        QTest::newRow("session list") << QByteArray("GET") << u"/auth/sessions"_s << true;
        QTest::newRow("ending one session") << QByteArray("DELETE") << u"/auth/sessions/s1"_s << true;
        QTest::newRow("reading one session") << QByteArray("GET") << u"/auth/sessions/s1"_s << false;
        QTest::newRow("below one session") << QByteArray("DELETE") << u"/auth/sessions/s1/x"_s << false;
    }

    void renewalOnlyOutsideSignIn()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, renews);
        int renewals = 0;
        // The state signs the session out and answers false.
        api().setOnUnauthorized([&] {
            ++renewals;
            return answer(false);
        });
        service().seed(method, path, FakeReply::error(401, u"token_expired"_s, u"Expired"_s));

        // When the renewal answers false, or is not tried at all, the caller gets the service's
        // original 401 with its own code and message.
        const std::optional<ApiError> error = failureOf<ApiError>(api().request(methodNamed(method), path));

        QVERIFY(error);
        QCOMPARE(error->code, u"token_expired"_s);
        QCOMPARE(error->message, u"Expired"_s);
        QCOMPARE(error->status, 401);
        QCOMPARE(renewals, renews ? 1 : 0);
        // Never sent again after a refused renewal.
        QCOMPARE(service().requests().size(), 1);
    }

    // An exception from the renewal hook reaches the caller in place of the 401's ApiError. The
    // second call must run the hook again, giving 2; a remembered failed renewal would leave the
    // count at 1.
    void failedRenewalFailsTheCallAndIsNotKept()
    {
        int renewals = 0;
        api().setOnUnauthorized([&] {
            ++renewals;
            return failRenewal();
        });
        service().seed("GET", u"/users/@me"_s, FakeReply::error(401, u"token_expired"_s, u"Expired"_s));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(api().request(HttpMethod::Get, u"/users/@me"_s)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(api().request(HttpMethod::Get, u"/users/@me"_s)));
        QCOMPARE(renewals, 2);
    }

    void sessionCheckRefusesAndDropsReplies()
    {
        bool active = false;
        // The reply is held so that the session can change while the request is on its way.
        service().seed("GET", u"/typing-styles"_s, FakeReply::json(JsonMap{{u"styles"_s, JsonList()}}).held());
        const auto sessionActive = [&] { return active; };

        // With the check false from the start, the call fails before sending. Status 0 marks an
        // error that did not come from an HTTP answer.
        const std::optional<ApiError> refused =
            failureOf<ApiError>(api().requestForSession(HttpMethod::Get, u"/typing-styles"_s, Json(), sessionActive));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"session_changed"_s);
        QCOMPARE(refused->message, u"The active account changed."_s);
        QCOMPARE(refused->status, 0);
        QVERIFY(service().requests().isEmpty());

        active = true;
        Completion<Json> pending =
            share(api().requestForSession(HttpMethod::Get, u"/typing-styles"_s, Json(), sessionActive));
        // The request must have reached the service before the flag changes; otherwise the check
        // before sending would refuse it and the dropping of a late reply would go untested.
        QVERIFY(service().waitForRequests(1));
        // The caller passed no query, so the client itself adds this item for the path.
        QCOMPARE(service().requests().first().query.queryItemValue(u"produto"_s), u"plimor"_s);
        // The reply is released after the session has ended, so a successful answer arrives and is
        // turned into the same error instead of being delivered.
        active = false;
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        const std::optional<ApiError> dropped = failureOf<ApiError>(pending);
        QVERIFY(dropped);
        QCOMPARE(dropped->code, u"session_changed"_s);
    }

    // ---- transport failures and time-outs

    // The client may go away with calls in flight: they fail, and nothing
    // touches the client afterwards (the sanitizer build checks the latter).
    void destroyingTheClientEndsItsCalls_data()
    {
        QTest::addColumn<bool>("waitingForRetry");
        QTest::newRow("waiting for the reply") << false;
        QTest::newRow("waiting to retry") << true;
    }

    void destroyingTheClientEndsItsCalls()
    {
        QFETCH(bool, waitingForRetry);
        service().enqueue("GET", u"/guilds"_s,
                          waitingForRetry ? FakeReply::dropped() : FakeReply::json(JsonList()).held());
        // The test owns this client, apart from the fixture's, so it can destroy it in mid-call.
        auto client = std::make_unique<HttpApi>(clock());
        client->setBaseUrl(service().baseUrl());
        Completion<Json> pending = share(client->request(HttpMethod::Get, u"/guilds"_s));
        // Each row waits until the call has really reached its state, either the 200 ms pause
        // before a retry or a request held at the service, before the client goes away.
        if (waitingForRetry)
            QVERIFY(clock().waitForScheduled(200ms));
        else
            QVERIFY(service().waitForRequests(1));
        client.reset();
        // Lets a retry pause that is still scheduled come due after the destruction, which is when
        // a leftover callback would touch the dead client.
        clock().advance(200ms);
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QVERIFY(failureOf<TransportError>(pending));
    }

    void readIsRetriedOnceAfterADroppedConnection()
    {
        // A queued reply is used up first and the seeded one answers from then on, so the first
        // send is dropped and the second succeeds.
        service().enqueue("GET", u"/guilds"_s, FakeReply::dropped());
        service().seed("GET", u"/guilds"_s, FakeReply::json(JsonList{u"g"_s}));

        Completion<Json> pending = share(api().request(HttpMethod::Get, u"/guilds"_s));
        QVERIFY(clock().waitForScheduled(200ms));
        QCOMPARE(service().count("GET", u"/guilds"_s), 1);
        // Stops 1 ms short of the 200 ms pause to show that the retry does not start early; the
        // next step completes it.
        clock().advance(199ms);
        QVERIFY(!pending.isDone());
        clock().advance(1ms);

        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QCOMPARE(encodeJson(test::result(pending)), QByteArray("[\"g\"]"));
        QCOMPARE(service().count("GET", u"/guilds"_s), 2);
    }

    void secondTransportFailureSurfaces()
    {
        service().enqueue("GET", u"/guilds"_s, FakeReply::dropped());
        service().enqueue("GET", u"/guilds"_s, FakeReply::dropped());
        // A third send would succeed. The test therefore tells a client that gives up after two
        // sends from one that keeps trying.
        service().seed("GET", u"/guilds"_s, FakeReply::json(JsonList()));

        Completion<Json> pending = share(api().request(HttpMethod::Get, u"/guilds"_s));
        QVERIFY(clock().waitForScheduled(200ms));
        clock().advance(200ms);
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QVERIFY_THROWS_EXCEPTION(TransportError, test::result(pending));
        QCOMPARE(service().count("GET", u"/guilds"_s), 2);
        QCOMPARE(clock().scheduledCount(200ms), 1);
    }

    void writesAreNeverRetried_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("PATCH") << QByteArray("PATCH");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }

    // After a dropped connection the client cannot know whether the service already carried out
    // the write, so a repeat could do it twice. The seeded success would hide such a repeat, hence
    // the checks for one send and no 200 ms pause.
    void writesAreNeverRetried()
    {
        QFETCH(QByteArray, method);
        service().enqueue(method, u"/messages"_s, FakeReply::dropped());
        service().seed(method, u"/messages"_s, FakeReply::json(JsonMap()));

        QVERIFY_THROWS_EXCEPTION(TransportError, await(api().request(methodNamed(method), u"/messages"_s,
                                                                     JsonMap{{u"content"_s, u"hi"_s}})));
        QCOMPARE(service().count(method, u"/messages"_s), 1);
        QCOMPARE(clock().scheduledCount(200ms), 0);
    }

    void oneRetryPerCallEvenAcrossARenewal()
    {
        int renewals = 0;
        api().setOnUnauthorized([&] {
            ++renewals;
            api().setAccessToken(u"renewed"_s);
            return answer(true);
        });
        // The sends run in this order: dropped, pause of 200 ms, 401, renewal, repeat with the new
        // token, dropped again. The renewal does not grant a fresh retry, so the call fails after
        // 3 sends and a single pause, although the seeded reply would have answered a fourth.
        service().enqueue("GET", u"/guilds"_s, FakeReply::dropped());
        service().enqueue("GET", u"/guilds"_s, FakeReply::error(401, u"token_expired"_s, u"Expired"_s));
        service().enqueue("GET", u"/guilds"_s, FakeReply::dropped());
        service().seed("GET", u"/guilds"_s, FakeReply::json(JsonList()));

        Completion<Json> pending = share(api().request(HttpMethod::Get, u"/guilds"_s));
        QVERIFY(clock().waitForScheduled(200ms));
        clock().advance(200ms);
        QVERIFY(spinUntil([&] { return pending.isDone(); }));

        QVERIFY_THROWS_EXCEPTION(TransportError, test::result(pending));
        QCOMPARE(renewals, 1);
        QCOMPARE(service().count("GET", u"/guilds"_s), 3);
        QCOMPARE(service().requests().last().header("Authorization"), QByteArray("Bearer renewed"));
        QCOMPARE(clock().scheduledCount(200ms), 1);
    }

    void headMustArriveWithinTwentySeconds()
    {
        service().seed("GET", u"/slow"_s, FakeReply::json(JsonMap()).held());

        Completion<Json> pending = share(api().request(HttpMethod::Get, u"/slow"_s));
        // Time may move only once the request is out; advanced earlier, the steps below would not
        // measure the wait for the head.
        QVERIFY(service().waitForRequests(1));
        // One millisecond short of 20 s, so the pair of steps pins the limit exactly: 19,999 ms is
        // still waiting and 20,000 ms fails.
        clock().advance(19'999ms);
        QVERIFY(!pending.isDone());
        clock().advance(1ms);

        // No spinning is needed: advancing the clock runs the due time-out before it returns.
        QVERIFY(pending.isDone());
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
        // A time-out is final: no second send, not even of a read.
        QCOMPARE(clock().scheduledCount(200ms), 0);
        QCOMPARE(service().requests().size(), 1);
    }

    void bodyHasItsOwnTwentySeconds()
    {
        // The reply is held first and then stalls partway through its body, so both waits can be
        // exercised in one call.
        service().seed("GET", u"/slow"_s, FakeReply::json(JsonMap{{u"a"_s, u"b"_s}}).held().stalledAfter(3));

        Completion<Json> pending = share(api().request(HttpMethod::Get, u"/slow"_s));
        QVERIFY(service().waitForRequests(1));
        clock().advance(15s);
        service().releaseHeld();
        // The head is in and the body's own wait has begun.
        QVERIFY(clock().waitForScheduled(20s, 2));
        clock().advance(19s);
        QVERIFY(!pending.isDone());
        clock().advance(1s);

        QVERIFY(pending.isDone());
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
    }

    // These POST paths have a limit of their own in place of the usual 20 s.
    void longServiceWorkHasOneWholeLimit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("seconds");
        QTest::newRow("link list refresh") << u"/admin/link-lists/42/refresh"_s << 120;
        QTest::newRow("help intake") << u"/help/uvo/intake"_s << 120;
        QTest::newRow("help reports") << u"/help/uvo/relatos"_s << 60;
    }

    void longServiceWorkHasOneWholeLimit()
    {
        QFETCH(QString, path);
        QFETCH(int, seconds);
        service().seed("POST", path, FakeReply::json(JsonMap()).held());

        Completion<Json> pending = share(api().request(HttpMethod::Post, path, JsonMap()));
        QVERIFY(service().waitForRequests(1));
        // For the 120 s rows this is 119,999 ms with no head received, far past the ordinary
        // limit, and the call must still be pending.
        clock().advance(std::chrono::seconds(seconds) - 1ms);
        QVERIFY(!pending.isDone());
        clock().advance(1ms);

        QVERIFY(pending.isDone());
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
    }

    // Sign-in code can handle one error type: a time-out and a lost connection both become an
    // ApiError with code "offline", told apart by the message.
    void signInFailuresReadAsOffline()
    {
        service().seed("POST", u"/auth/login"_s, FakeReply::json(JsonMap()).held());
        service().seed("POST", u"/auth/register"_s, FakeReply::dropped());
        service().seed("GET", u"/auth/sessions"_s, FakeReply::json(JsonList()).held());

        Completion<Json> login = share(api().request(HttpMethod::Post, u"/auth/login"_s, JsonMap()));
        Completion<Json> sessions = share(api().request(HttpMethod::Get, u"/auth/sessions"_s));
        // Both requests must be out before the clock moves, so that the same 20 s ends both and
        // their errors can be compared.
        QVERIFY(service().waitForRequests(2));
        clock().advance(20s);
        const std::optional<ApiError> timedOut = failureOf<ApiError>(login);
        QVERIFY(timedOut);
        QCOMPARE(timedOut->code, u"offline"_s);
        QCOMPARE(timedOut->message, u"Request timed out"_s);
        QCOMPARE(timedOut->status, 0);
        // Only a POST under "/auth/" is mapped.
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(sessions));

        // No clock step is needed here, because a POST is not retried and the drop surfaces at
        // once.
        const std::optional<ApiError> lost =
            failureOf<ApiError>(api().request(HttpMethod::Post, u"/auth/register"_s, JsonMap()));
        QVERIFY(lost);
        QCOMPARE(lost->code, u"offline"_s);
        QCOMPARE(lost->message, u"Connection unavailable"_s);
    }

    // ---- the standing-only gate

    void standingOnlyGate_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sent");
        QTest::newRow("own standing") << QByteArray("GET") << u"/users/@me/standing"_s << true;
        QTest::newRow("version rules") << QByteArray("GET") << u"/client/version"_s << true;
        QTest::newRow("appeal") << QByteArray("POST") << u"/appeals"_s << true;
        QTest::newRow("renewal") << QByteArray("POST") << u"/auth/refresh"_s << true;
        QTest::newRow("sign-out") << QByteArray("POST") << u"/auth/logout"_s << true;
        QTest::newRow("reading appeals") << QByteArray("GET") << u"/appeals"_s << false;
        QTest::newRow("any write") << QByteArray("PUT") << u"/users/@me/settings"_s << false;
        QTest::newRow("near an allowed path") << QByteArray("POST") << u"/appeals/1"_s << false;
        QTest::newRow("guild list") << QByteArray("GET") << u"/guilds"_s << false;
    }

    void standingOnlyGate()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, sent);
        api().setStandingOnly(true);
        // The refused rows get a working reply as well, so their failure can come from the
        // client's gate alone.
        service().seed(method, path, FakeReply::json(JsonMap()));

        const std::optional<ApiError> error = failureOf<ApiError>(api().request(methodNamed(method), path));

        if (sent) {
            QVERIFY(!error);
            QCOMPARE(service().requests().size(), 1);
            return;
        }
        QVERIFY(error);
        QCOMPARE(error->code, u"standing_only"_s);
        QCOMPARE(error->message, u"This session only allows account standing and appeals."_s);
        // The 403 is produced by the client itself, as the empty request list shows.
        QCOMPARE(error->status, 403);
        QVERIFY(service().requests().isEmpty());
    }

    // ---- deletes and shut-down

    void deletingSomethingGoneSucceeds()
    {
        service().seed("DELETE", u"/pins/1"_s, FakeReply::error(404, u"unknown_pin"_s, u"Gone"_s));
        service().seed("DELETE", u"/pins/2"_s, FakeReply::error(410, u"not_found"_s, u"Gone"_s));
        service().seed("DELETE", u"/pins/3"_s, FakeReply::error(403, u"forbidden"_s, u"No"_s));

        await(IdempotentApi::deleteIfExists(api(), u"/pins/1"_s));
        await(IdempotentApi::deleteIfExists(api(), u"/pins/2"_s, JsonMap{{u"reason"_s, u"tidy"_s}}));
        QCOMPARE(service().requests().last().json().toMap()[u"reason"].toText(), u"tidy"_s);
        const std::optional<ApiError> refused = failureOf<ApiError>(IdempotentApi::deleteIfExists(api(), u"/pins/3"_s));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"forbidden"_s);
    }

    // `QUrl` undoes the escape of a dot and the network layer then drops the
    // segment, so "/probe/../messages" would reach "/messages": an id "." or
    // ".." is refused before anything is sent.
    void dotIdsNeverLeave_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sent");
        QTest::newRow("two dots") << u".."_s << false;
        QTest::newRow("one dot") << u"."_s << false;
        QTest::newRow("three dots are a name") << u"..."_s << true;
        QTest::newRow("dots inside a name") << u"a..b"_s << true;
        // The percent sign has to be escaped itself, as "%252E", or the id would be decoded to a
        // single dot.
        QTest::newRow("an escape as a name") << u"%2E"_s << true;
    }

    void dotIdsNeverLeave()
    {
        QFETCH(QString, id);
        QFETCH(bool, sent);
        // The route answers with the id it received, so an accepted id is shown to arrive
        // unchanged and in its own segment.
        service().route("GET", u"/probe/{id}/messages"_s,
                        [](const FakeRequest &request) { return FakeReply::json(Json(request.param(u"id"_s))); });
        // Gives the upload below a route that would answer, so its failure must come from the
        // client.
        service().route("POST", u"/probe/{id}/messages"_s,
                        [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
        const QString path = apiPathOf(u"probe"_s, id, u"messages"_s);
        const JsonMap query{{u"limit"_s, 50}};
        if (sent) {
            QCOMPARE(await(api().request(HttpMethod::Get, path, Json(), query)).toText(), id);
            return;
        }
        const std::optional<ApiError> refused =
            failureOf<ApiError>(api().request(HttpMethod::Get, path, Json(), query));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"invalid_path"_s);
        // Uploads are started through a different method, so the refusal is checked there too.
        QVERIFY(failureOf<ApiError>(api().upload(path, u"a.txt"_s, "a")));
        QVERIFY(service().requests().isEmpty());
    }

    // After dispose a call fails with TransportError, the same type as a lost connection, and not
    // with an ApiError.
    void disposedClientSendsNothing()
    {
        api().dispose();
        QVERIFY_THROWS_EXCEPTION(TransportError, await(api().request(HttpMethod::Post, u"/messages"_s, JsonMap())));
        QVERIFY(service().requests().isEmpty());
    }
};

// The class is declared in a source file, so its generated meta-object code has to be included
// after it; without that include the program does not link.
PLIMOR_TEST_GUILESS_MAIN(HttpApiTest)
#include "tst_http_api.moc"
