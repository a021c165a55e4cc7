// The speaking flag and level of one voice, from readings of WebRTC
// statistics: the threshold, the hold after the last loud reading, the
// level over an interval from the cumulative energy counters, and a
// silenced microphone.

#include "services/speech_meter.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Times are in microseconds, so this is 400 ms. It is shorter than the 600000 of the hold, which
// lets a reading one step after a loud one fall within it.
constexpr qint64 speechStep = 400000;

// The measured values sit in a nested map, apart from id and type. The timestamp is zero in each
// report, so an interval can come only from the counters, and the hold only from the time passed
// to read.
QVariantMap speechReport(const QString &id, const QVariantMap &values, const QString &type = u"inbound-rtp"_s)
{
    return QVariantMap{{u"id"_s, id}, {u"type"_s, type}, {u"timestamp"_s, 0.0}, {u"values"_s, values}};
}

QVariantMap speechLevel(const QString &id, double level)
{
    return speechReport(id, QVariantMap{{u"kind"_s, u"audio"_s}, {u"audioLevel"_s, level}});
}

// Carries neither a kind nor an audio level, so a level above zero must have been worked out from
// the two counters.
QVariantMap speechEnergy(const QString &id, double energy, double duration)
{
    return speechReport(id, QVariantMap{{u"totalAudioEnergy"_s, energy}, {u"totalSamplesDuration"_s, duration}});
}

} // namespace

class SpeechMeterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFlagHoldsPastTheLastLoudReading_data()
    {
        QTest::addColumn<double>("loud");
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("speakingAtFirst");
        QTest::addColumn<bool>("speakingLater");
        // The hold ends exactly 600000 after the last loud reading. Loud at 1000, the voice still
        // counts as speaking at 600999 and no longer at 601000.
        QTest::newRow("just above the threshold, within the hold") << 0.021 << qint64(599999) << true << true;
        QTest::newRow("just above the threshold, the hold over") << 0.021 << qint64(600000) << true << false;
        // The comparison is strict: 0.02 itself does not set the flag, while 0.021 does.
        QTest::newRow("exactly the threshold is not loud") << 0.02 << qint64(1) << false << false;
    }

    void theFlagHoldsPastTheLastLoudReading()
    {
        QFETCH(double, loud);
        QFETCH(qint64, later);
        QFETCH(bool, speakingAtFirst);
        QFETCH(bool, speakingLater);
        SpeechMeter meter;
        // read returns whether the flag changed, not the flag itself. On a new meter, which starts
        // silent, the two happen to be equal.
        QCOMPARE(meter.read({speechLevel(u"a"_s, loud)}, u"inbound-rtp"_s, 1000), speakingAtFirst);
        QCOMPARE(meter.speaking, speakingAtFirst);
        QCOMPARE(meter.level, loud);
        // The quiet reading reports a change only if it ends the speaking state. Within the hold,
        // or if the voice was not speaking at all, it returns false.
        QCOMPARE(meter.read({speechLevel(u"a"_s, 0.001)}, u"inbound-rtp"_s, 1000 + later),
                 speakingAtFirst != speakingLater);
        QCOMPARE(meter.speaking, speakingLater);
        // The level follows the latest reading at once. Only the flag is held.
        QCOMPARE(meter.level, 0.001);
    }

    // Each row is a series of readings 400 ms apart; the level and flag
    // are those after the last one.
    void theLevelComesFromTheReportsOfTheType_data()
    {
        // The outer list is the series of readings, and each inner list holds the reports of one
        // reading.
        QTest::addColumn<QList<QVariantList>>("readings");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("speaking");
        QTest::newRow("a video report is ignored")
            << QList<QVariantList>{{speechReport(u"v"_s, {{u"kind"_s, u"video"_s}, {u"audioLevel"_s, 0.5}})}} << 0.0
            << false;
        QTest::newRow("a video media type is ignored")
            << QList<QVariantList>{{speechReport(u"v"_s, {{u"mediaType"_s, u"video"_s}, {u"audioLevel"_s, 0.5}})}}
            << 0.0 << false;
        QTest::newRow("a report without a kind counts")
            << QList<QVariantList>{{speechReport(u"a"_s, {{u"audioLevel"_s, 0.3}})}} << 0.3 << true;
        QTest::newRow("another type is ignored")
            << QList<QVariantList>{{speechReport(u"m"_s, {{u"audioLevel"_s, 0.3}}, u"media-source"_s)}} << 0.0 << false;
        // 1.7 is reduced to 1.0. The reports are not added or averaged, and the quieter 0.1 has no
        // effect.
        QTest::newRow("the loudest report wins, clamped")
            << QList<QVariantList>{{speechLevel(u"a"_s, 0.1), speechLevel(u"b"_s, 1.7)}} << 1.0 << true;
        // The level is the root of the energy gained per second of samples: (1.4 - 1.0) / (15 - 5)
        // is 0.04, and its root is 0.2.
        QTest::newRow("energy over an interval")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)}, {speechEnergy(u"a"_s, 1.4, 15.0)}} << 0.2 << true;
        QTest::newRow("the first reading of counters gives no interval")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.4, 15.0)}} << 0.0 << false;
        // A QVariant would turn these texts into numbers if simply asked for a double, and the
        // level would be 0.2 as in the row above. The meter has to look at the type first.
        QTest::newRow("counters that are texts are no counters")
            << QList<QVariantList>{{speechReport(u"a"_s, {{u"totalAudioEnergy"_s, u"1.0"_s},
                                                          {u"totalSamplesDuration"_s, u"5.0"_s}})},
                                   {speechReport(u"a"_s, {{u"totalAudioEnergy"_s, u"1.4"_s},
                                                          {u"totalSamplesDuration"_s, u"15.0"_s}})}}
            << 0.0 << false;
        // The difference of durations is the divisor, so an interval of zero length must be left
        // out.
        QTest::newRow("a duration that did not grow gives no interval")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)}, {speechEnergy(u"a"_s, 1.4, 5.0)}} << 0.0 << false;
        // A fall in energy would put a negative number under the root. It is treated as no
        // interval.
        QTest::newRow("energy that went down gives no interval")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)}, {speechEnergy(u"a"_s, 0.5, 15.0)}} << 0.0 << false;
        // Only the first report of an id is measured: 0.0004 over 10 seconds gives a root of about
        // 0.0063, which is below the threshold. The second would have given 0.2 and set the flag.
        QTest::newRow("a second report under one id adds no interval")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)},
                                   {speechEnergy(u"a"_s, 1.0004, 15.0), speechEnergy(u"a"_s, 1.4, 15.0)}}
            << 0.0063245553203367588 << false;
        // The first report gained no energy and gives 0. The second's counters would give about
        // 0.85 against the earlier reading, so a result of 0.25 shows that just its audio level
        // was used.
        QTest::newRow("a second report under one id still gives its audio level")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)},
                                   {speechEnergy(u"a"_s, 1.0, 15.0),
                                    speechReport(u"a"_s, {{u"audioLevel"_s, 0.25},
                                                          {u"totalAudioEnergy"_s, 9.0},
                                                          {u"totalSamplesDuration"_s, 16.0}})}}
            << 0.25 << true;
        // The empty reading in the middle drops the stored counters, so the last one counts as a
        // first reading again.
        QTest::newRow("a report that went is forgotten")
            << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)}, {}, {speechEnergy(u"a"_s, 1.4, 15.0)}} << 0.0
            << false;
        // The middle reading gives 0 but becomes the new base: 0.4 over the 10 seconds since then
        // is 0.2. Measured from the first reading it would be about 0.16.
        QTest::newRow("a report that stayed is remembered") << QList<QVariantList>{{speechEnergy(u"a"_s, 1.0, 5.0)},
                                                                                   {speechEnergy(u"a"_s, 1.0, 10.0)},
                                                                                   {speechEnergy(u"a"_s, 1.4, 20.0)}}
                                                            << 0.2 << true;
    }

    void theLevelComesFromTheReportsOfTheType()
    {
        QFETCH(QList<QVariantList>, readings);
        QFETCH(double, level);
        QFETCH(bool, speaking);
        SpeechMeter meter;
        // Zero is an ordinary time here. That nothing was heard yet is told by an empty
        // lastVoiceAt, not by a zero.
        qint64 now = 0;
        for (const QVariantList &reports : std::as_const(readings)) {
            meter.read(reports, u"inbound-rtp"_s, now);
            now += speechStep;
        }
        QVERIFY2(qAbs(meter.level - level) < 1e-9, qPrintable(QString::number(meter.level)));
        QCOMPARE(meter.speaking, speaking);
        // One entry per report id still listed.
        QVERIFY(meter.energies.size() <= 1);
    }

    void aSilentReadingIsNeverSpeaking()
    {
        SpeechMeter meter;
        const QVariantList loud{speechLevel(u"a"_s, 0.6), speechEnergy(u"b"_s, 1.0, 1.0)};
        // The last argument marks the microphone as silenced. The flag was false and stays false,
        // so read returns false, and the loud reports leave neither a level nor a time of last
        // voice.
        QVERIFY(!meter.read(loud, u"inbound-rtp"_s, 0, true));
        QVERIFY(!meter.speaking);
        QCOMPARE(meter.level, 0.0);
        QVERIFY(!meter.lastVoiceAt);

        // Live again: the next loud reading speaks at once.
        QVERIFY(meter.read(loud, u"inbound-rtp"_s, speechStep));
        QVERIFY(meter.speaking);
        QCOMPARE(meter.level, 0.6);

        // Muted within the hold: silent at once, and the muted reading's
        // loudness does not extend the hold afterwards.
        QVERIFY(meter.read(loud, u"inbound-rtp"_s, 2 * speechStep, true));
        QVERIFY(!meter.speaking);
        QCOMPARE(*meter.lastVoiceAt, speechStep);
        // The time is 1000000, exactly when the hold from the live reading at 400000 ends. Had the
        // silenced reading at 800000 counted as voice, the flag would come back here and last
        // until 1400000.
        QVERIFY(!meter.read({}, u"inbound-rtp"_s, speechStep + SpeechMeter::defaultHold));
        QVERIFY(!meter.speaking);
    }

    void aResetForgetsEverything()
    {
        SpeechMeter meter;
        meter.read({speechLevel(u"a"_s, 0.5), speechEnergy(u"b"_s, 1.0, 1.0)}, u"inbound-rtp"_s, 0);
        QVERIFY(meter.speaking);
        meter.reset();
        QVERIFY(!meter.speaking);
        QCOMPARE(meter.level, 0.0);
        QVERIFY(meter.energies.isEmpty());
        QVERIFY(!meter.lastVoiceAt);
        // The counters start again: no interval from before the reset.
        meter.read({speechEnergy(u"b"_s, 9.0, 2.0)}, u"inbound-rtp"_s, speechStep);
        QCOMPARE(meter.level, 0.0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(SpeechMeterTest)
#include "tst_speech_meter.moc"
