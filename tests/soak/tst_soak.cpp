// Clients against a failing double: the short run of the normal suite (two
// accounts, a device each), a row per seed (the later rows are seeds that
// once found a fault in the client), and the long run that `scripts/soak`
// starts, with two devices of one account, a third account, sign-outs and
// restarts.

#include "soak/soak_run.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cstdio>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class SoakTest : public QObject {
    Q_OBJECT

    static void verifyClean(const SoakFigures &figures)
    {
        if (!figures.problems.isEmpty())
            QFAIL(qPrintable(figures.report()));
        for (qsizetype index = 0; index < figures.seen.size(); ++index) {
            QCOMPARE(figures.lost.at(index), 0);
            QCOMPARE(figures.doubled.at(index), 0);
        }
        QCOMPARE(figures.acceptedTwice, 0);
    }

private Q_SLOTS:
    void shortRun_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<int>("faults");
        // How long the last message's events wait on the wire once the
        // faults stop.
        QTest::addColumn<int>("heldMs");
        QTest::newRow("seed 1") << quint64(1) << 200 << 0;
        // Seeds that found a fault in the client, kept at the size that
        // found it.
        QTest::newRow("messages of one millisecond out of order") << quint64(1) << 30 << 0;
        QTest::newRow("a refused resume left a gap") << quint64(2) << 30 << 0;
        QTest::newRow("a page older than an edit undid it") << quint64(14) << 200 << 0;
        QTest::newRow("a rate-limited catch-up gave up") << quint64(35) << 200 << 0;
        QTest::newRow("a merge dropped a message of the page's millisecond") << quint64(66) << 200 << 0;
        // The clients looked quiet while the last events were still on their
        // way, and the run called them lost.
        QTest::newRow("an event still on the wire when the clients looked quiet") << quint64(1) << 30 << 8000;
    }

    void shortRun()
    {
        QFETCH(quint64, seed);
        QFETCH(int, faults);
        QFETCH(int, heldMs);
        SoakOptions options;
        options.seed = seed;
        options.faults = faults;
        options.heldLastEvent = Milliseconds(heldMs);
        // SOAK_DEVICES gives the short rows the long run's shape, to repeat
        // them many times over while a fault of two devices is sought.
        options.devices = qEnvironmentVariableIsSet("SOAK_DEVICES");
        const SoakFigures figures = runSoak(options);
        QVERIFY(figures.faultTotal >= options.faults);
        QVERIFY(figures.accepted > 0);
        verifyClean(figures);
    }

    // Started by scripts/soak, which names the size and the seed; skipped in
    // the normal suite.
    void longRun()
    {
        const QByteArray faults = qgetenv("PLIMOR_SOAK_FAULTS");
        if (faults.isEmpty())
            QSKIP("the long run is started by scripts/soak");
        SoakOptions options;
        options.devices = true;
        options.faults = faults.toInt();
        options.seed = qEnvironmentVariableIsSet("PLIMOR_SOAK_SEED") ? qgetenv("PLIMOR_SOAK_SEED").toULongLong() : 1;
        const SoakFigures figures = runSoak(options);
        std::fprintf(stdout, "%s\n", qPrintable(figures.report()));
        std::fflush(stdout);
        verifyClean(figures);
    }
};

PLIMOR_TEST_GUILESS_MAIN(SoakTest)
#include "tst_soak.moc"
