// The figures of an update download: the fraction, percentage and time
// left, and the texts the update panel shows of them.
#include "services/update/update_progress.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <limits>

using namespace plimor;
using namespace Qt::StringLiterals;

using Seconds = std::chrono::seconds;

// Covers two layers: AtualizacaoProgresso derives optional figures from bytes received, total and
// rate, and MedicaoAtualizacao turns them into the list of texts. A figure that cannot be known is
// absent, and its text is then left out of the list.
class UpdateProgressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void derivedFigures_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("fraction"); // -1: none
        QTest::addColumn<int>("percent");     // -1: none
        QTest::addColumn<qint64>("left");     // -1: none
        // Without a total there is nothing to divide by, so even the known rate of 100 gives no
        // time left.
        QTest::newRow("no total") << qint64(500) << qint64(0) << 100.0 << -1.0 << -1 << qint64(-1);
        // 500 bytes remain at 100 per second, which makes 5 seconds.
        QTest::newRow("halfway") << qint64(500) << qint64(1000) << 100.0 << 0.5 << 50 << qint64(5);
        // 99.9 percent is shown as 99, so 100 appears only when everything has arrived. A rate of
        // zero gives no time left.
        QTest::newRow("rounded down") << qint64(999) << qint64(1000) << 0.0 << 0.999 << 99 << qint64(-1);
        // The fraction is capped at 1. With nothing left to fetch the time is absent, not zero,
        // here and in the next row.
        QTest::newRow("beyond the total") << qint64(1500) << qint64(1000) << 10.0 << 1.0 << 100 << qint64(-1);
        QTest::newRow("done") << qint64(1000) << qint64(1000) << 10.0 << 1.0 << 100 << qint64(-1);
        // 1001 bytes at 1000 per second take 1.001 seconds, which becomes 2.
        QTest::newRow("left rounded up") << qint64(0) << qint64(1001) << 1000.0 << 0.0 << 0 << qint64(2);
        QTest::newRow("at least a second") << qint64(999) << qint64(1000) << 1e9 << 0.999 << 99 << qint64(1);
        // One byte at this rate would take about 1e9 seconds. The result is capped at 86400, the
        // number of seconds in a day.
        QTest::newRow("at most a day") << qint64(0) << qint64(1) << 1e-9 << 0.0 << 0 << qint64(86400);
        // Dividing by an infinite rate would give zero seconds, so the rate has to be checked
        // before the division.
        QTest::newRow("rate not finite") << qint64(0) << qint64(1000) << std::numeric_limits<double>::infinity() << 0.0
                                         << 0 << qint64(-1);
        QTest::newRow("rate not a number")
            << qint64(0) << qint64(1000) << std::numeric_limits<double>::quiet_NaN() << 0.0 << 0 << qint64(-1);
        // The fraction is about 1e-19, which the tolerance below accepts as zero.
        QTest::newRow("huge sizes") << qint64(1) << std::numeric_limits<qint64>::max() << 0.0 << 0.0 << 0 << qint64(-1);
    }
    void derivedFigures()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, rate);
        QFETCH(double, fraction);
        QFETCH(int, percent);
        QFETCH(qint64, left);
        const AtualizacaoProgresso progress(received, total, rate);
        QCOMPARE(progress.fracao().has_value(), fraction >= 0);
        if (fraction >= 0)
            QVERIFY(qAbs(*progress.fracao() - fraction) < 1e-9);
        // An absent figure becomes -1 here, which is how the rows write it. The figures themselves
        // do not use that value when present.
        QCOMPARE(progress.percentual().value_or(-1), percent);
        QCOMPARE(progress.restante().value_or(Seconds(-1)).count(), left);
    }

    void bytes_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << u"0 B"_s;
        // Bytes are shown as whole numbers, larger units with one decimal. The step to the next
        // unit comes at 1024, so 1023.4 is still in bytes.
        QTest::newRow("rounded") << 1023.4 << u"1023 B"_s;
        QTest::newRow("a kilobyte") << 1024.0 << u"1.0 KB"_s;
        QTest::newRow("kilobytes") << 1536.0 << u"1.5 KB"_s;
        QTest::newRow("a megabyte") << 1048576.0 << u"1.0 MB"_s;
        QTest::newRow("a gigabyte") << 1073741824.0 << u"1.0 GB"_s;
        QTest::newRow("many gigabytes") << 5.0 * 1073741824.0 << u"5.0 GB"_s;
        // A negative or infinite number has no sensible size and is shown as "0 B".
        QTest::newRow("negative") << -5.0 << u"0 B"_s;
        QTest::newRow("not finite") << std::numeric_limits<double>::infinity() << u"0 B"_s;
    }
    void bytes()
    {
        QFETCH(double, number);
        QFETCH(QString, text);
        QCOMPARE(AtualizacaoProgresso::formatarBytes(number), text);
    }

    // The point stays a point in a language that writes a comma.
    void bytesIgnoreTheLocale()
    {
        // The default locale is shared by the whole process. It is put back before the comparison,
        // because a failing QCOMPARE returns at once and would leave the other tests in pt_BR.
        const QLocale before;
        QLocale::setDefault(QLocale(u"pt_BR"_s));
        const QString text = AtualizacaoProgresso::formatarBytes(1536);
        QLocale::setDefault(before);
        QCOMPARE(text, u"1.5 KB"_s);
    }

    void times_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Two units at most are shown: 185 seconds are 3 minutes and 5 seconds, and from an hour
        // on the seconds are dropped. Hours are not turned into days, so the longest time left,
        // 86400, reads "24 h 0 min".
        QTest::newRow("seconds") << qint64(42) << u"42 s"_s;
        QTest::newRow("a minute") << qint64(60) << u"1 min 0 s"_s;
        QTest::newRow("minutes") << qint64(185) << u"3 min 5 s"_s;
        QTest::newRow("an hour") << qint64(3600) << u"1 h 0 min"_s;
        QTest::newRow("a day") << qint64(86400) << u"24 h 0 min"_s;
    }
    void times()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(AtualizacaoProgresso::formatarTempo(Seconds(seconds)), text);
    }

    void measurement_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QStringList>("texts");
        // The texts come in a fixed order: percentage, amounts, rate, time left. Half of the
        // megabyte, 524288 bytes, remains, and at 65536 per second that takes 8 seconds.
        QTest::newRow("everything") << qint64(524288) << qint64(1048576) << 65536.0
                                    << QStringList{u"50%"_s, u"512.0 KB / 1.0 MB"_s, u"64.0 KB/s"_s,
                                                   u"Time left: 8 s"_s};
        // Without a total the percentage and the time go, and the amount shows just what was
        // received.
        QTest::newRow("no total") << qint64(2048) << qint64(0) << 1024.0 << QStringList{u"2.0 KB"_s, u"1.0 KB/s"_s};
        // A rate of zero removes both the rate and the time left, while the percentage and the
        // amounts stay.
        QTest::newRow("paused") << qint64(512) << qint64(1024) << 0.0 << QStringList{u"50%"_s, u"512 B / 1.0 KB"_s};
    }
    void measurement()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, rate);
        QFETCH(QStringList, texts);
        // The label is given without the placeholder, as rotuloDe returns it. The time is appended
        // after a space.
        QCOMPARE(MedicaoAtualizacao(AtualizacaoProgresso(received, total, rate), u"Time left:"_s).textos(), texts);
    }

    void remainingLabel_data()
    {
        QTest::addColumn<QString>("translated");
        QTest::addColumn<QString>("label");
        // The placeholder is cut out wherever it stands and the spaces around the rest are
        // trimmed. A translation without one is just trimmed.
        QTest::newRow("placeholder last") << u"Time left: {time}"_s << u"Time left:"_s;
        QTest::newRow("placeholder first") << u"{time} left "_s << u"left"_s;
        QTest::newRow("no placeholder") << u" Remaining "_s << u"Remaining"_s;
    }
    void remainingLabel()
    {
        QFETCH(QString, translated);
        QFETCH(QString, label);
        QCOMPARE(MedicaoAtualizacao::rotuloDe(translated), label);
    }
};

PLIMOR_TEST_GUILESS_MAIN(UpdateProgressTest)
#include "tst_update_progress.moc"
