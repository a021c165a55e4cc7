// The alert sounds' mix and the reading of their files, without a sound
// server.
#include "services/alerts/alert_mix.h"
#include "support/test_main/test_main.h"
#include "support/tone_wav.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;

namespace {

// Moves a literal list into the shared, read-only form that AlertMix::add takes.
AlertSamples samplesOf(QList<qint16> values)
{
    return std::make_shared<const QList<qint16>>(std::move(values));
}

} // namespace

class AlertMixTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mixes_data()
    {
        QTest::addColumn<QList<qint16>>("first");
        QTest::addColumn<double>("firstVolume");
        QTest::addColumn<bool>("firstLoops");
        QTest::addColumn<QList<qint16>>("second");
        QTest::addColumn<QList<qint16>>("heard");
        QTest::addColumn<int>("ended");

        QTest::newRow("one sound at half, then silence")
            << QList<qint16>{1000, -2000} << 0.5 << false << QList<qint16>{} << QList<qint16>{500, -1000, 0, 0} << 1;
        // 30000 + 30000 is 60000, held to 32767, and the negative pair is held to -32768. The
        // third sample comes from the first sound alone. Both end within the block of four, so two
        // ends are reported.
        QTest::newRow("two sounds add up, held to the sample's range")
            << QList<qint16>{30000, -30000, 100} << 1.0 << false << QList<qint16>{30000, -30000}
            << QList<qint16>{32767, -32768, 100, 0} << 2;
        // Three samples fill a block of four, so the fourth is the first again, and no end is
        // counted.
        QTest::newRow("a loop starts again and never ends")
            << QList<qint16>{1, 2, 3} << 1.0 << true << QList<qint16>{} << QList<qint16>{1, 2, 3, 1} << 0;
        // Unlimited, 1000 at 4.0 would come out as 4000.
        QTest::newRow("a volume over one is held to one")
            << QList<qint16>{1000} << 4.0 << false << QList<qint16>{} << QList<qint16>{1000, 0, 0, 0} << 1;
    }
    void mixes()
    {
        QFETCH(QList<qint16>, first);
        QFETCH(double, firstVolume);
        QFETCH(bool, firstLoops);
        QFETCH(QList<qint16>, second);
        QFETCH(QList<qint16>, heard);
        QFETCH(int, ended);
        AlertMix mix;
        mix.add(samplesOf(first), firstVolume, firstLoops);
        if (!second.isEmpty())
            mix.add(samplesOf(second), 1.0, false);
        // The 7s stand for old data in the buffer: mix has to overwrite the whole block, with
        // zeros where nothing sounds.
        QList<qint16> out(heard.size(), 7);
        QCOMPARE(mix.mix(out.data(), out.size()).size(), ended);
        QCOMPARE(out, heard);
        // The longest row has three samples for a block of four, so a sound still playing
        // afterwards has to be the loop.
        QCOMPARE(mix.playing(), firstLoops);
    }

    // A sound ends once, in the block that holds its last sample, and a
    // removed one is no longer heard.
    void endsOnceAndStopsWhenRemoved()
    {
        AlertMix mix;
        const quint64 once = mix.add(samplesOf({5, 5, 5}), 1.0, false);
        const quint64 ring = mix.add(samplesOf({1}), 1.0, true);
        QList<qint16> out(2);
        // The first block takes two of the three 5s, each with the ring's 1 added: 6 and 6, and no
        // end yet.
        QVERIFY(mix.mix(out.data(), 2).isEmpty());
        QCOMPARE(out, (QList<qint16>{6, 6}));
        // The last 5 falls in this block, so its id is returned here; the second sample is the
        // ring's 1 alone.
        QCOMPARE(mix.mix(out.data(), 2), QList<quint64>{once});
        QCOMPARE(out, (QList<qint16>{6, 1}));
        QVERIFY(mix.mix(out.data(), 2).isEmpty());
        mix.remove(ring);
        QVERIFY(!mix.playing());
        QVERIFY(mix.mix(out.data(), 2).isEmpty());
        QCOMPARE(out, (QList<qint16>{0, 0}));
    }

    void readsOnlyItsOwnFormat_data()
    {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<int>("samples");
        QTest::newRow("16-bit mono at 44.1 kHz") << toneWav(10, alertSampleRate) << 441;
        QTest::newRow("another rate") << toneWav(10, 8000) << -1;
        // 441 samples of 16 bits take 882 bytes, which 60 bytes cannot hold.
        QTest::newRow("cut short") << toneWav(10, alertSampleRate).left(60) << -1;
        QTest::newRow("no sound file") << QByteArray("RIFF....WAVEjunk") << -1;
    }
    void readsOnlyItsOwnFormat()
    {
        QFETCH(QByteArray, wav);
        QFETCH(int, samples);
        const std::optional<AlertSamples> read = readAlertWav(wav);
        // -1 stands for a refused file, so that it differs from one read with no samples in it.
        QCOMPARE(read ? int((*read)->size()) : -1, samples);
    }
};

PLIMOR_TEST_GUILESS_MAIN(AlertMixTest)
#include "tst_alert_mix.moc"
