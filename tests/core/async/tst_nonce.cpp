#include "core/async/clock.h"
#include "core/async/nonce.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;

class NonceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The clock reads whole milliseconds: on a clock that never moves every
    // nonce is still new, and once it moves on they follow its microseconds.
    void noncesRiseOnAStillClockAndFollowAMovingOne()
    {
        ManualClock clock;
        const qint64 micros = clock.nowMs() * 1000;
        QList<qint64> nonces;
        for (int send = 0; send < 1000; ++send)
            nonces.append(nextNonce(clock).toLongLong());
        for (qsizetype index = 1; index < nonces.size(); ++index)
            QVERIFY(nonces.at(index) > nonces.at(index - 1));
        QVERIFY(nonces.first() >= micros);

        clock.advance(Milliseconds(60'000));
        QCOMPARE(nextNonce(clock).toLongLong(), micros + 60'000'000);
    }
};

PLIMOR_TEST_GUILESS_MAIN(NonceTest)
#include "tst_nonce.moc"
