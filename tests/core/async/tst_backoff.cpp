/*
 * Checks that the wait after repeated failures doubles up to a cap and that a success starts it
 * over. The manual clock stops one millisecond before each wait ends and then crosses it, so
 * readiness is tested at its exact edge.
 */
#include "core/async/backoff.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;

class BackoffTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void delaysDoubleUpToTheCapAndASuccessResets()
    {
        ManualClock clock;
        Backoff backoff(clock);
        QVERIFY(backoff.ready());
        QList<qint64> delays;
        for (int failure = 0; failure < 7; ++failure) {
            backoff.failed();
            delays.append(backoff.delay().count());
            QVERIFY(!backoff.ready());
            clock.advance(backoff.delay() - Milliseconds(1));
            QVERIFY(!backoff.ready());
            QCOMPARE(backoff.remaining(), Milliseconds(1));
            clock.advance(Milliseconds(1));
            QVERIFY(backoff.ready());
        }
        // The sixth doubling step would give 64000, which the cap cuts to 60000.
        QCOMPARE(delays, (QList<qint64>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
        backoff.succeeded();
        QVERIFY(backoff.ready());
        backoff.failed();
        QCOMPARE(backoff.delay(), Milliseconds(2000));
    }
};

PLIMOR_TEST_GUILESS_MAIN(BackoffTest)
#include "tst_backoff.moc"
