// The release fetch of the translation-pack service, over a real local HTTP
// server: a reply is taken whole only within its size and its time.

#include "remote_content/i18n_central.h"
#include "support/async_test.h"
#include "support/fake_service/fake_http.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Each test starts a server on the loopback address and calls the buscar function held by a
// service made with I18nServico::padrao. The table test leaves its manual clock alone, so size and
// connection decide the outcome. The stall test does the reverse: the body is small enough and
// only the clock is moved.
class I18nServicoTest : public QObject {
    Q_OBJECT

    static constexpr Milliseconds limite{8000};
    // The limit is inclusive: a body of 1000 bytes is taken and one of 1001 is refused.
    static constexpr qint64 limiteBytes = 1000;

private Q_SLOTS:
    void aReplyIsTakenOnlyWithinItsBounds_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("taken");
        const QByteArray fits(limiteBytes, 'a');
        const QByteArray over(limiteBytes + 1, 'a');
        // With no announced length the excess can only be found by counting the bytes as they
        // arrive.
        FakeReply withoutLength = FakeReply::bytes(over);
        withoutLength.omitLength = true;
        QTest::newRow("at the limit") << FakeReply::bytes(fits).withHeader("x-i18n-assinatura", "ed25519=x") << true;
        // An error status is still a reply: the caller gets the 404 and its body, not an
        // exception.
        QTest::newRow("error status") << FakeReply::text(404, "missing") << true;
        QTest::newRow("announced over the limit") << FakeReply::bytes(over) << false;
        QTest::newRow("endless body without a length") << withoutLength << false;
        QTest::newRow("cut off") << FakeReply::dropped() << false;
    }
    void aReplyIsTakenOnlyWithinItsBounds()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, taken);
        FakeHttpServer server([reply](const FakeRequest &) { return reply; }, false);
        QVERIFY(server.start());
        ManualClock clock;
        const I18nServico servico = I18nServico::padrao(clock);
        const QString url = u"http://127.0.0.1:%1/i18n/v1/plimor/idiomas"_s.arg(server.serverPort());
        if (!taken) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(servico.buscar(url, limite, limiteBytes)));
            return;
        }
        const I18nServico::Resposta resposta = await(servico.buscar(url, limite, limiteBytes));
        QCOMPARE(resposta.status, reply.status);
        QCOMPARE(resposta.corpo, reply.body);
        QCOMPARE(resposta.assinatura, reply.status == 200 ? QByteArray("ed25519=x") : QByteArray());
    }

    // A service that stops sending halfway ends the fetch at the limit of the
    // whole exchange, counted from the request.
    void aStalledBodyEndsAtTheLimitOfTheWholeExchange()
    {
        // 500 bytes fit the limit of 1000, so only time can end this fetch.
        FakeHttpServer server(
            [](const FakeRequest &) { return FakeReply::bytes(QByteArray(500, 'a')).stalledAfter(10); }, false);
        QVERIFY(server.start());
        ManualClock clock;
        const I18nServico servico = I18nServico::padrao(clock);
        bool ended = false;
        bool failed = false;
        // The values go in as parameters because a coroutine keeps its parameters in its frame,
        // while captures would die with this temporary lambda. It isn't awaited, so the test can
        // move the clock meanwhile.
        [](I18nServico::Buscar buscar, QString url, bool *endedOut, bool *failedOut) -> QCoro::Task<> {
            try {
                co_await buscar(url, limite, limiteBytes);
            } catch (const std::runtime_error &) {
                *failedOut = true;
            }
            *endedOut = true;
        }(servico.buscar, u"http://127.0.0.1:%1/pack.json"_s.arg(server.serverPort()), &ended, &failed);
        QVERIFY(spinUntil([&] { return server.stalledCount() == 1; }));
        // The clock stops at 7999 ms with the fetch still pending; the last millisecond reaches
        // 8000.
        clock.advance(limite - Milliseconds(1));
        QVERIFY(spinUntil([] { return true; }));
        QVERIFY(!ended);
        clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return ended; }));
        QVERIFY(failed);
        server.releaseHeld();
    }
};

PLIMOR_TEST_MAIN(I18nServicoTest)
#include "tst_i18n_servico.moc"
