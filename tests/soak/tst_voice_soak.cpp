// A client in a voice room of the SFU double while the double cuts its
// signal, drops its media path and refuses its resume: the short runs of the
// normal suite, a row per seed, and the long run that `scripts/soak --voice`
// starts.

#include "soak/voice_soak_run.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cstdio>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class VoiceSoakTest : public QObject {
    Q_OBJECT

    static void verifyClean(const VoiceSoakFigures &figures)
    {
        if (!figures.problems.isEmpty())
            QFAIL(qPrintable(figures.report()));
        QCOMPARE(figures.disagreements, 0);
    }

private Q_SLOTS:
    void shortRun_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<int>("faults");
        QTest::newRow("seed 1") << quint64(1) << 5;
        QTest::newRow("seed 2") << quint64(2) << 5;
    }

    void shortRun()
    {
        QFETCH(quint64, seed);
        QFETCH(int, faults);
        VoiceSoakOptions options;
        options.seed = seed;
        options.faults = faults;
        // The normal suite keeps its drops short; the long run draws them
        // from two to ten seconds.
        options.dropMinMs = 2000;
        options.dropMaxMs = 2500;
        const VoiceSoakFigures figures = runVoiceSoak(options);
        // A run cut short says why among its problems.
        verifyClean(figures);
        QCOMPARE(figures.faultTotal, faults);
    }

    // Started by scripts/soak --voice, which names the size and the seed;
    // skipped in the normal suite.
    void longRun()
    {
        const QByteArray faults = qgetenv("PLIMOR_VOICE_SOAK_FAULTS");
        if (faults.isEmpty())
            QSKIP("the long run is started by scripts/soak --voice");
        VoiceSoakOptions options;
        options.faults = faults.toInt();
        options.seed = qEnvironmentVariableIsSet("PLIMOR_SOAK_SEED") ? qgetenv("PLIMOR_SOAK_SEED").toULongLong() : 1;
        const VoiceSoakFigures figures = runVoiceSoak(options);
        std::fprintf(stdout, "%s\n", qPrintable(figures.report()));
        std::fflush(stdout);
        verifyClean(figures);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceSoakTest)
#include "tst_voice_soak.moc"
