/*
 * Drives the age check's client code against a fake HTTP service and compares its results, the
 * requests the service saw and the state of the image bytes afterwards. The controller tests load
 * a consent first, since the store and document calls that follow work with the nonce or version
 * it brought. The upload tests call the sending function directly, over TLS to the fake listener,
 * with a target that names that listener's host and the fixture's clock. Expected failures are
 * reduced to short texts, so one comparison covers success, a refusal and a timeout.
 */
#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/http/http_errors.h"
#include "services/age_verification.h"
#include "support/async_test.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// True for an empty array as well, because all_of finds no byte that breaks the rule. A caller
// that must know there was something to wipe has to check the size too, as documentOutcomes() does
// for the envelope.
bool ageWiped(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte == 0; });
}

JsonMap ageReplyJson(const QString &text)
{
    return object(decodeJson(text.toUtf8()));
}

// Runs the call to its end and turns the two expected exceptions into text: a FormatError gives
// its message, a RequestTimeout gives "timeout". A null string means nothing was thrown, which is
// why success rows carry QString() as their expected failure. Other exceptions pass through, so an
// unexpected one is not mistaken for a refusal.
QString ageUploadFailure(const std::function<void()> &run)
{
    try {
        run();
    } catch (const FormatError &error) {
        return error.message();
    } catch (const RequestTimeout &) {
        return u"timeout"_s;
    }
    return {};
}

} // namespace

class AgeVerificationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init() and cleanup() around each data row as well as each plain test. The
    // request counts below rely on this: a row expecting one request would fail if the service
    // still held those of the row before.
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    void envelopeLayout()
    {
        const QByteArray document("abc");
        const QByteArray selfie("de");
        // The layout is the four bytes "ZUI2", then for each image a four-byte length, high byte
        // first, and its bytes: 4 + 4 + 3 + 4 + 2 = 17. The size is given because the text would
        // otherwise end at the first zero byte. The literal is split after \x03 because "a", "b"
        // and "c" are hex digits and would be read as part of the escape.
        QCOMPARE(ageEnvelope(document, selfie), QByteArray("ZUI2\0\0\0\x03"
                                                           "abc\0\0\0\x02"
                                                           "de",
                                                           17));
        // Building the envelope must leave its sources readable; wiping them is a separate step.
        QCOMPARE(document, QByteArray("abc"));
    }

    void erasingReachesEveryHolder()
    {
        QByteArray held("secret bytes");
        // The copy shares its buffer with held. An ordinary write through either would detach
        // first and leave the other's bytes in memory, so the erase has to write to the shared
        // buffer itself. The size stays 12: the bytes are zeroed, not dropped.
        QByteArray shared = held;
        eraseAgeBytes(shared);
        QVERIFY(ageWiped(held));
        QCOMPARE(held.size(), 12);
        // An empty array owns no bytes to overwrite, so the erase has to cope with it without
        // writing.
        QByteArray none;
        eraseAgeBytes(none);
        QVERIFY(none.isEmpty());
    }

    void consentSetsTheAttemptsLeft()
    {
        AgeVerificationController controller(_fixture.api(), [] { return true; });
        const JsonMap consent = test::await(controller.loadConsent());
        QCOMPARE(string(consent.value(u"consent_version")), u"2026-01"_s);
        QCOMPARE(controller.remainingToday(), 3);
        // The consent is asked for with the purpose "store". The document flow posts to the same
        // path with another purpose, which is how documentOutcomes() tells the two calls apart.
        QCOMPARE(object(_fixture.service().requestsTo("POST", u"/age/verify/start"_s).first().json()),
                 (JsonMap{{u"purpose"_s, u"store"_s}}));

        // A count that is text instead of a number fails the load with its own message; it is not
        // read as zero attempts.
        _fixture.service().route("POST", u"/age/verify/start"_s, [](const FakeRequest &) {
            return FakeReply::json(ageReplyJson(u"{\"limits\": {\"remaining_today\": \"many\"}}"_s));
        });
        QCOMPARE(ageUploadFailure([&] { test::await(controller.loadConsent()); }), u"age_limits"_s);
    }

    void storeOnThisPlatformNeedsTheDocument()
    {
        int channelCalls = 0;
        // The false given here is what makes the store path unusable: the same controller calls
        // with true reach the channel in storeWithSignals(). The refusal has to come before the
        // channel is asked and before anything is posted, hence both counts of 0.
        AgeSignals storeSignals(
            [&channelCalls](QString, QVariant) -> QCoro::Task<QVariant> {
                ++channelCalls;
                co_return QVariant();
            },
            false);
        AgeVerificationController controller(
            _fixture.api(), [] { return true; }, storeSignals);
        test::await(controller.loadConsent());
        QCOMPARE(test::await(controller.store(u"user-1"_s)), u"store_needs_document"_s);
        QCOMPARE(channelCalls, 0);
        QCOMPARE(_fixture.service().count("POST", u"/age/verify/store"_s), 0);
    }

    void storeWithSignals()
    {
        QVariant checkArguments;
        int channelCalls = 0;
        AgeSignals storeSignals(
            [&](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                ++channelCalls;
                checkArguments = arguments;
                QVariantMap reply;
                // Only the method "check" gets a usable status. If another method were called,
                // "wrong" would turn up in the posted body and fail the comparison below.
                reply.insert(u"status"_s, method == u"check" ? u"adult"_s : u"wrong"_s);
                co_return QVariant(reply);
            },
            true);
        AgeVerificationController controller(
            _fixture.api(), [] { return true; }, storeSignals);
        test::await(controller.loadConsent());
        QCOMPARE(test::await(controller.store(u"user-1"_s)), u"verified"_s);
        // The nonce handed to the platform is the one from the consent reply, while the user id is
        // the argument of store(). The same nonce must go back to the service with the status, so
        // that the answer belongs to this consent.
        QCOMPARE(checkArguments.toMap().value(u"nonce"_s).toString(), u"nonce-1"_s);
        QCOMPARE(checkArguments.toMap().value(u"user_id"_s).toString(), u"user-1"_s);
        QCOMPARE(object(_fixture.service().requestsTo("POST", u"/age/verify/store"_s).first().json()),
                 (JsonMap{{u"status"_s, u"adult"_s}, {u"platform"_s, u"ios"_s}, {u"nonce"_s, u"nonce-1"_s}}));

        // A consent that is already decided reads no signal.
        _fixture.service().route("POST", u"/age/verify/start"_s, [](const FakeRequest &) {
            return FakeReply::json(ageReplyJson(u"{\"outcome\": \"verified\", \"nonce\": \"n\"}"_s));
        });
        test::await(controller.loadConsent());
        QCOMPARE(test::await(controller.store(u"user-1"_s)), u"verified"_s);
        // Still 1 from the first store() call: the second one took its result from the consent's
        // outcome.
        QCOMPARE(channelCalls, 1);
    }

    void documentOutcomes_data()
    {
        // Columns for one run of the document flow: what the start, the upload and the receipt
        // call answer, then the expected result and how often the last two were reached. The
        // counts show where the flow stopped: 0 and 0 means before the upload, 1 and 0 between the
        // upload and the receipt call.
        QTest::addColumn<QString>("start");        // JSON of the document start; empty: the double's
        QTest::addColumn<QString>("startError");   // error code of the document start
        QTest::addColumn<QString>("upload");       // JSON the upload answers; "fail": it throws
        QTest::addColumn<QString>("receiptError"); // error code of the receipt call
        QTest::addColumn<bool>("leaveMidUpload");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<int>("receipts");

        const QString ticketed =
            u"{\"consent_version\": \"2026-01\", \"ticket\": \"t\", \"service_url\": \"https://plimor.app/idade/x\"}"_s;
        const QString receipt = u"{\"receipt\": \"r-1\"}"_s;
        QTest::newRow("verified") << QString() << QString() << receipt << QString() << false << u"verified"_s << 1 << 1;
        // The outcome wins although a ticket is there too, so nothing is uploaded for a decision
        // already made.
        QTest::newRow("decided at the start") << u"{\"outcome\": \"not_verified\", \"ticket\": \"t\"}"_s << QString()
                                              << receipt << QString() << false << u"not_verified"_s << 0 << 0;
        // loadConsent() brought version 2026-01; a start that names 2026-02 must not send images
        // under a consent the person has not seen.
        QTest::newRow("consent changed") << u"{\"consent_version\": \"2026-02\", \"ticket\": \"t\"}"_s << QString()
                                         << receipt << QString() << false << u"consent_changed"_s << 0 << 0;
        QTest::newRow("no ticket") << u"{\"consent_version\": \"2026-01\"}"_s << QString() << receipt << QString()
                                   << false << u"unavailable"_s << 0 << 0;
        QTest::newRow("no receipt") << ticketed << QString() << u"{}"_s << QString() << false << u"unavailable"_s << 1
                                    << 0;
        QTest::newRow("empty receipt") << ticketed << QString() << u"{\"receipt\": \"\"}"_s << QString() << false
                                       << u"unavailable"_s << 1 << 0;
        QTest::newRow("upload fails") << ticketed << QString() << u"fail"_s << QString() << false << u"unavailable"_s
                                      << 1 << 0;
        QTest::newRow("start rate limited")
            << QString() << u"rate_limited"_s << receipt << QString() << false << u"rate_limited"_s << 0 << 0;
        // The receipt count is 1 because a refused call reached the service all the same.
        QTest::newRow("receipt rate limited")
            << ticketed << QString() << receipt << u"rate_limited"_s << false << u"rate_limited"_s << 1 << 1;
        // This refusal has the same status, 429, as the rate-limited rows. The error code decides:
        // "rate_limited" is passed on, while "server_error" becomes "unavailable".
        QTest::newRow("other refusal") << QString() << u"server_error"_s << receipt << QString() << false
                                       << u"unavailable"_s << 0 << 0;
        // The upload itself succeeds and returns a receipt, but the session ended meanwhile, so
        // the receipt must not be redeemed for whoever is current now.
        QTest::newRow("signed out mid-upload")
            << ticketed << QString() << receipt << QString() << true << u"unavailable"_s << 1 << 0;
    }

    void documentOutcomes()
    {
        QFETCH(QString, start);
        QFETCH(QString, startError);
        QFETCH(QString, upload);
        QFETCH(QString, receiptError);
        QFETCH(bool, leaveMidUpload);
        QFETCH(QString, expected);
        QFETCH(int, uploads);
        QFETCH(int, receipts);

        FakeService &service = _fixture.service();
        // Fetched before the route is replaced, since a later lookup would find the replacement.
        // The new handler falls back on it.
        const FakeHandler doubleStart = service.routeHandler("POST", u"/age/verify/start"_s);
        service.route("POST", u"/age/verify/start"_s, [=](const FakeRequest &request) {
            // The consent call uses this path too and must keep its normal reply, or the flow
            // would fail before it reached the document start.
            if (string(object(request.json()).value(u"purpose")) != u"document_selfie")
                return doubleStart(request);
            if (!startError.isEmpty())
                return FakeReply::error(429, startError, u"No."_s);
            return start.isEmpty() ? doubleStart(request) : FakeReply::json(ageReplyJson(start));
        });
        if (!receiptError.isEmpty())
            service.seed("POST", u"/age/verify/receipt"_s, FakeReply::error(429, receiptError, u"No."_s));

        bool current = true;
        QByteArray sent;
        int uploadCalls = 0;
        AgeImageSender sender = [&](JsonMap, QByteArray envelope) -> QCoro::Task<JsonMap> {
            ++uploadCalls;
            // The copy shares the envelope's buffer instead of duplicating it. That lets the test
            // see, after the call, whether the controller wiped the bytes it had handed to the
            // sender.
            sent = envelope;
            if (leaveMidUpload)
                current = false;
            if (upload == u"fail")
                throw FormatError("age_service");
            co_return ageReplyJson(upload);
        };
        AgeVerificationController controller(
            _fixture.api(), [&current] { return current; }, AgeSignals(), sender);
        test::await(controller.loadConsent());

        const QByteArray document("document jpeg");
        const QByteArray selfie("selfie");
        QCOMPARE(test::await(controller.document(document, selfie)), expected);
        QCOMPARE(uploadCalls, uploads);
        QCOMPARE(service.count("POST", u"/age/verify/receipt"_s), receipts);
        // Both images must be wiped in every row, also where nothing was uploaded or a step
        // failed. Though const here, they are reached through the shared buffer.
        QVERIFY(ageWiped(document));
        QVERIFY(ageWiped(selfie));
        if (uploads > 0) {
            // Twelve bytes of framing, the four of "ZUI2" and two lengths of four, plus the
            // images: 12 + 13 + 6 = 31. Checking the size first keeps an empty array from passing
            // as wiped.
            QCOMPARE(sent.size(), 12 + document.size() + selfie.size());
            QVERIFY(ageWiped(sent));
        }
    }

    void refusedAddressesSendNothing_data()
    {
        // Apart from the last, each row spoils one part of an address whose other parts would do.
        // The host must match whole, not as a prefix, and "/idadex/" shares its first letters with
        // the folder without being in it.
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http") << u"http://plimor.app/idade/x"_s;
        QTest::newRow("user information") << u"https://me@plimor.app/idade/x"_s;
        QTest::newRow("foreign host") << u"https://plimor.app.example/idade/x"_s;
        QTest::newRow("other path") << u"https://plimor.app/api/idade/x"_s;
        QTest::newRow("path prefix only") << u"https://plimor.app/idadex/x"_s;
        QTest::newRow("none") << QString();
    }

    void refusedAddressesSendNothing()
    {
        QFETCH(QString, url);
        JsonMap start{{u"ticket"_s, u"t"_s}};
        // The null url of the row "none" leaves the key out altogether, which tests a missing
        // address and not an empty one.
        if (!url.isNull())
            start.insert(u"service_url"_s, url);
        QCOMPARE(ageUploadFailure([&] { test::await(sendAgeImages(start, QByteArray("ZUI2"))); }), u"age_service"_s);
    }

    void uploadOverTls_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<QString>("failure");
        // A body size of 0 asks for the shortest reply. The cap is inclusive: 16384 bytes pass and
        // 16385 fail. The 201 row sends a well-formed receipt, so its status alone causes the
        // refusal.
        QTest::newRow("accepted") << 200 << 0 << QString();
        QTest::newRow("reply at the cap") << 200 << 16384 << QString();
        QTest::newRow("reply one byte over") << 200 << 16385 << u"age_service"_s;
        QTest::newRow("created is no success") << 201 << 0 << u"age_service"_s;
        QTest::newRow("redirect is not followed") << 302 << 0 << u"age_service"_s;
    }

    void uploadOverTls()
    {
        QFETCH(int, status);
        QFETCH(int, bodyBytes);
        QFETCH(QString, failure);
        FakeService &service = _fixture.service();
        FakeService::acceptTestCertificates();
        const QString origin = service.secureOrigin();
        FakeReply reply;
        if (status == 302) {
            reply = FakeReply::redirect(origin + u"/idade/elsewhere"_s);
        } else {
            // {"receipt": "r", "pad": "...."} padded to the size the row asks.
            const QByteArray head = "{\"receipt\": \"r\", \"pad\": \"";
            const QByteArray tail = "\"}";
            // The head has 25 bytes and the tail 2, so a row asking for 16384 gets 16357 padding
            // characters. For 0 the difference is negative; the lower bound turns it into no
            // padding and a body of 27 bytes.
            reply = FakeReply::bytes(head + QByteArray(std::max<qsizetype>(0, bodyBytes - head.size() - 2), 'x') + tail,
                                     "application/json", status);
        }
        service.enqueueRaw("POST", u"/idade/v1/envelope"_s, reply);

        AgeUploadTarget target;
        // The test listener is at localhost, so the target has to name that host before the
        // address is accepted.
        target.hosts = {u"localhost"_s};
        target.clock = &_fixture.clock();
        const JsonMap start{{u"ticket"_s, u"ticket-1"_s}, {u"service_url"_s, origin + u"/idade/v1/envelope"_s}};
        const QByteArray envelope = ageEnvelope("doc", "me");
        JsonMap answer;
        QCOMPARE(ageUploadFailure([&] { answer = test::await(sendAgeImages(start, envelope, target)); }), failure);
        if (failure.isEmpty())
            QCOMPARE(string(answer.value(u"receipt")), u"r"_s);

        // Checked for the failing rows as well: those are refused for their reply, so the request
        // must have gone out once, complete and with the ticket as bearer token.
        const QList<FakeRequest> sent = service.requestsTo("POST", u"/idade/v1/envelope"_s);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().secure);
        QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer ticket-1"));
        QCOMPARE(sent.first().header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(sent.first().body, envelope);
        QCOMPARE(service.requests().size(), 1); // the redirect was not followed
    }

    // Qt resolves dot segments before it sends: a path that only reads as
    // under "/idade/" must not reach the listener at all.
    void pathsLeavingTheFolderSendNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot segments") << u"/idade/../users/@me/secret"_s;
        // Refused although it would resolve to a path inside the folder: dot segments are turned
        // down as such, not resolved and then judged.
        QTest::newRow("one dot") << u"/idade/./v1/envelope"_s;
        QTest::newRow("encoded dots") << u"/idade/%2e%2e/x"_s;
        QTest::newRow("encoded dots in capitals") << u"/idade/%2E%2E/x"_s;
        QTest::newRow("half encoded") << u"/idade/.%2e/x"_s;
        QTest::newRow("encoded slash") << u"/idade/..%2fusers"_s;
        QTest::newRow("double slash") << u"/idade//x"_s;
        QTest::newRow("backslash") << u"/idade/..\\users"_s;
        QTest::newRow("the folder alone") << u"/idade/"_s;
        // A server that drops a segment's parameters reads "..".
        QTest::newRow("dot segments with a parameter") << u"/idade/..;/users/@me/secret"_s;
        QTest::newRow("a parameter") << u"/idade/v1;jsessionid=1/envelope"_s;
        QTest::newRow("encoded parameter") << u"/idade/..%3b/users"_s;
        QTest::newRow("not UTF-8") << u"/idade/%ff%fe/x"_s;
        // The bytes C0 AE are an overlong form of "." that UTF-8 forbids, but a lenient decoder
        // would read "..".
        QTest::newRow("encoded overlong dot") << u"/idade/%c0%ae%c0%ae/x"_s;
        // Qt sends a non-character as the replacement character, so what
        // leaves is not what was checked.
        QTest::newRow("a character sent as another") << u"/idade/\U0003FFFF/x"_s;
        QTest::newRow("a control character") << u"/idade/a%00b/x"_s;
    }

    void pathsLeavingTheFolderSendNothing()
    {
        QFETCH(QString, path);
        FakeService &service = _fixture.service();
        FakeService::acceptTestCertificates();
        AgeUploadTarget target;
        target.hosts = {u"localhost"_s};
        target.clock = &_fixture.clock();
        const JsonMap start{{u"ticket"_s, u"t"_s}, {u"service_url"_s, service.secureOrigin() + path}};
        QCOMPARE(ageUploadFailure([&] { test::await(sendAgeImages(start, QByteArray("ZUI2"), target)); }),
                 u"age_service"_s);
        // The address is that of a running listener, so a request that slipped out would be
        // recorded here and not merely fail to connect.
        QVERIFY(service.requests().isEmpty());
    }

    void stalledReplyTimesOut()
    {
        FakeService &service = _fixture.service();
        FakeService::acceptTestCertificates();
        const QString origin = service.secureOrigin();
        FakeReply reply = FakeReply::bytes("{\"receipt\": \"r\"}", "application/json");
        // The body breaks off after four bytes, so the client has a good status and part of a
        // reply and is left waiting for the rest.
        reply.stallAfter = 4;
        service.enqueueRaw("POST", u"/idade/v1/envelope"_s, reply);

        AgeUploadTarget target;
        target.hosts = {u"localhost"_s};
        target.clock = &_fixture.clock();
        const JsonMap start{{u"ticket"_s, u"t"_s}, {u"service_url"_s, origin + u"/idade/v1/envelope"_s}};
        bool done = false;
        QString failure;
        // Everything the coroutine needs comes in as parameters, which are copied into its frame.
        // The lambda is a temporary and is gone after this statement, so captures would dangle
        // once the coroutine resumed. The two pointers stay valid because the test waits for done
        // before it returns.
        [](JsonMap startReply, AgeUploadTarget to, bool *finished, QString *error) -> QCoro::Task<> {
            try {
                co_await sendAgeImages(startReply, QByteArray("ZUI2"), to);
            } catch (const RequestTimeout &) {
                *error = u"timeout"_s;
            } catch (const std::exception &other) {
                *error = QString::fromUtf8(other.what());
            }
            *finished = true;
        }(start, target, &done, &failure);
        // The head and the first bytes arrive; then nothing for 31 seconds.
        QVERIFY(_fixture.clock().waitForScheduled(ageUploadChunkLimit));
        QTest::qWait(200); // the first bytes are read and the next wait set
        // The wait for the next piece must still hold at 29 seconds and be over at 31. The clock
        // moves only after that wait has been set, or the advance would not count towards it.
        _fixture.clock().advance(std::chrono::seconds(29));
        QVERIFY(!done);
        _fixture.clock().advance(std::chrono::seconds(2));
        QVERIFY(spinUntil([&] { return done; }));
        QCOMPARE(failure, u"timeout"_s);
    }

private:
    ServiceFixture _fixture;
};

PLIMOR_TEST_MAIN(AgeVerificationTest)
#include "tst_age_verification.moc"
