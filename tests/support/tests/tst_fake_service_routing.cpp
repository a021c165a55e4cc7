// The double's routing: path parameters, which route answers, and strict mode
// failing the test that made a request no route answers.

#include "support/failure.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QProcess>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Its presence in the environment decides which suite the program runs. The routing test sets it
// for the child process it starts. Without it the child would run the routing test again and start
// a child of its own, without end.
const char *const probeVariable = "PLIMOR_STRICT_MODE_PROBE";

// The reply names the route that answered, then the decoded parameters in the order listed here.
// Name "part" with id 7 and part 9 gives "part:7|9"; with no parameters the colon still stands, as
// in "special:".
FakeHandler answering(const QString &name, const QStringList &parameters)
{
    // Captured by value, because the handler runs on a later request, when the arguments are gone.
    return [name, parameters](const FakeRequest &request) {
        QStringList values;
        for (const QString &parameter : parameters)
            values.append(request.param(parameter));
        return FakeReply::json(Json(name + u':' + values.join(u'|')));
    };
}

} // namespace

// Run in a child process: its outcome is what the strict-mode test reads.
class StrictModeProbe : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    // The parent process expects this function to be reported as failed, with the request in the
    // output, even though the 501 meets the checks below.
    void unroutedRequest()
    {
        const auto error = failureOf<ApiError>(_fixture.call(u"GET"_s, u"/nowhere/7?x=1"_s));
        // Not the service's 404: a client that forgives a missing record must
        // not hide the missing route.
        QVERIFY(error);
        QCOMPARE(error->status, 501);
    }

    void lenientUnroutedRequest()
    {
        // Has to come before the calls: the same kind of request under strict mode answers 501 and
        // fails the function.
        _fixture.service().setStrict(false);
        for (const QString &method : {u"GET"_s, u"DELETE"_s}) {
            const auto error = failureOf<ApiError>(_fixture.call(method, u"/nowhere"_s));
            QVERIFY(error);
            QCOMPARE(error->status, 404);
            QCOMPARE(error->code, u"not_found"_s);
        }
    }

    void routedRequest()
    {
        // Strict mode stays on here, so the function passes only if a seeded path counts as
        // routed.
        _fixture.service().seed("GET", u"/somewhere"_s, FakeReply::json(JsonMap()));
        await(_fixture.call(u"GET"_s, u"/somewhere"_s));
    }
};

class FakeServiceRoutingTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    void routeChosenAndParametersRead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answer");
        QTest::newRow("one parameter") << u"/things/7"_s << u"one:7"_s;
        // The path is split into segments before decoding, so "a%2Fb" is one segment and reads as
        // "a/b". Decoding first would make three segments, which no route below has.
        QTest::newRow("encoded slash stays inside its parameter") << u"/things/a%2Fb"_s << u"one:a/b"_s;
        QTest::newRow("encoded space and non-ASCII") << u"/things/a%20%C3%A9"_s << u"one:a é"_s;
        QTest::newRow("exact path beats a parameter") << u"/things/special"_s << u"special:"_s;
        QTest::newRow("fixed segment beats a parameter") << u"/things/7/parts/latest"_s << u"latest:7"_s;
        QTest::newRow("two parameters") << u"/things/7/parts/9"_s << u"part:7|9"_s;
        // Two routes fit with three fixed segments each: "/things/{id}/parts/latest" and
        // "/things/special/parts/{part}". They first differ at the second segment, where the fixed
        // "special" wins over {id}.
        QTest::newRow("leftmost fixed segment decides")
            << u"/things/special/parts/latest"_s << u"special part:latest"_s;
        QTest::newRow("query is not part of the path") << u"/things/7?limit=2"_s << u"one:7"_s;
    }

    void routeChosenAndParametersRead()
    {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        FakeService &service = _fixture.service();
        // Registered most general first, so that order cannot be what decides.
        service.route("GET", u"/things/{id}/parts/{part}"_s, answering(u"part"_s, {u"id"_s, u"part"_s}));
        service.route("GET", u"/things/{id}/parts/latest"_s, answering(u"latest"_s, {u"id"_s}));
        service.route("GET", u"/things/special/parts/{part}"_s, answering(u"special part"_s, {u"part"_s}));
        service.route("GET", u"/things/{id}"_s, answering(u"one"_s, {u"id"_s}));
        service.route("GET", u"/things/special"_s, answering(u"special"_s, {}));

        QCOMPARE(await(_fixture.call(u"GET"_s, path)).toText(), answer);
    }

    // Routes match the path as sent, so a client that escapes the service's
    // own names is caught; only parameters are read decoded.
    void pathsMatchAsSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answer");
        QTest::newRow("own name as it is") << u"/people/@me"_s << u"me:"_s;
        QTest::newRow("escaped own name is an id") << u"/people/%40me"_s << u"person:@me"_s;
        QTest::newRow("own name before a parameter") << u"/people/@me/a%2Fb"_s << u"mine:a/b"_s;
        // "%40me" is not the fixed "@me", so the two-part "mine" route does not fit, and
        // "/people/{id}" is a segment too short. Nothing answers, and the expected text is the
        // status.
        QTest::newRow("escaped own name before a parameter") << u"/people/%40me/a"_s << u"404"_s;
        // The route is seeded with the character itself and still matches its percent-encoded
        // UTF-8 form, unlike "%40", which is kept apart from "@".
        QTest::newRow("escaped non-ASCII") << u"/emoji/%F0%9F%91%8D"_s << u"thumb:"_s;
    }

    void pathsMatchAsSent()
    {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        FakeService &service = _fixture.service();
        // One row expects no route to answer; under strict mode that would fail the test instead
        // of giving a 404.
        service.setStrict(false);
        service.route("GET", u"/people/@me"_s, answering(u"me"_s, {}));
        service.route("GET", u"/people/@me/{part}"_s, answering(u"mine"_s, {u"part"_s}));
        service.route("GET", u"/people/{id}"_s, answering(u"person"_s, {u"id"_s}));
        service.seed("GET", u"/emoji/👍"_s, FakeReply::json(Json(u"thumb:"_s)));

        QString answered;
        // await() throws on an error reply, so the status is turned into text and one column can
        // hold both outcomes.
        try {
            answered = await(_fixture.call(u"GET"_s, path)).toText();
        } catch (const ApiError &error) {
            answered = QString::number(error.status);
        }
        QCOMPARE(answered, answer);
        // The request log is looked up by the path as sent, escapes included, and also holds the
        // request that got the 404.
        QCOMPARE(service.requestsTo("GET", path).size(), 1);
    }

    void parameterRouteIsReplacedAndWrapped()
    {
        FakeService &service = _fixture.service();
        service.route("GET", u"/things/{id}"_s, answering(u"first"_s, {u"id"_s}));
        service.route("GET", u"/things/{id}"_s, answering(u"second"_s, {u"id"_s}));
        // Looked up by the pattern, not by a concrete path. It must be fetched before the wrapper
        // is registered: a wrapper that looked the pattern up when called would find itself.
        const FakeHandler own = service.routeHandler("GET", u"/things/{id}"_s);
        QVERIFY(own);
        service.route("GET", u"/things/{id}"_s, [own](const FakeRequest &request) {
            FakeReply reply = own(request);
            reply.status = 202;
            return reply;
        });
        QCOMPARE(await(_fixture.call(u"GET"_s, u"/things/4"_s)).toText(), u"second:4"_s);
        // Queued replies go first, for exactly their path.
        service.enqueue("GET", u"/things/5"_s, FakeReply::json(Json(u"queued"_s)));
        QCOMPARE(await(_fixture.call(u"GET"_s, u"/things/5"_s)).toText(), u"queued"_s);
        // The queued reply was used up by the first call, so the same path falls back to the
        // wrapped route.
        QCOMPARE(await(_fixture.call(u"GET"_s, u"/things/5"_s)).toText(), u"second:5"_s);
    }

    // A strict-mode failure would fail this run too, so it is provoked in a child process and read
    // from that process's exit code and output.
    void unroutedRequestFailsTheTestThatMadeIt()
    {
        QProcess probe;
        // Starts from the parent's environment, so the child keeps settings such as library paths
        // and gains only the probe variable.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(probeVariable), u"1"_s);
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationFilePath(), plimor::testing::selfArguments());
        // The limit is in milliseconds, two minutes.
        QVERIFY(probe.waitForFinished(120000));
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());

        // qExec() returns the number of failed test functions and the entry point passes it on, so
        // 1 means that exactly one function failed. The checks below show which.
        QCOMPARE(probe.exitCode(), 1);
        QVERIFY2(output.contains(u"FAIL!  : StrictModeProbe::unroutedRequest()"_s), qPrintable(output));
        // The request is reported with the service's "/api/v1" prefix and its query, though the
        // probe passed only "/nowhere/7?x=1".
        QVERIFY2(output.contains(u"GET /api/v1/nowhere/7?x=1"_s), qPrintable(output));
        QVERIFY2(output.contains(u"PASS   : StrictModeProbe::lenientUnroutedRequest()"_s), qPrintable(output));
        QVERIFY2(output.contains(u"PASS   : StrictModeProbe::routedRequest()"_s), qPrintable(output));
    }

    void unroutedRequestsAreListedForTheReporter()
    {
        FakeService &service = _fixture.service();
        QStringList reports;
        // With a reporter of its own this test receives the message that would otherwise fail it.
        // The lambda refers to the local list, so the fixture is stopped below while that list
        // still exists.
        service.setUnroutedReporter([&reports](const QString &message) { reports.append(message); });
        QVERIFY(failureOf<ApiError>(_fixture.call(u"POST"_s, u"/first"_s, JsonMap())));
        QVERIFY(failureOf<ApiError>(_fixture.call(u"PUT"_s, u"/second/x"_s, JsonMap())));
        QCOMPARE(service.unrouted().size(), 2);
        _fixture.stop();
        // Two unrouted requests give one message, which names them in the order they were made.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(u"POST /api/v1/first, PUT /api/v1/second/x"_s), qPrintable(reports.first()));
    }
};

// The unary plus turns the captureless lambda into a plain function pointer.
PLIMOR_TEST_ENTRY(+[](int argc, char **argv) {
    QCoreApplication application(argc, argv);
    // Only whether the variable is set counts; its value is not read. The application object is
    // created first because both suites need it for their event loop, and the parent also for its
    // own file path.
    if (qEnvironmentVariableIsSet(probeVariable)) {
        StrictModeProbe probe;
        return QTest::qExec(&probe, argc, argv);
    }
    FakeServiceRoutingTest test;
    return QTest::qExec(&test, argc, argv);
})

#include "tst_fake_service_routing.moc"
