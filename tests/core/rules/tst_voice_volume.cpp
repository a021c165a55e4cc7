/*
 * Checks the volume that voiceTrackVolume works out for one track. Voice takes output times
 * participant and screen audio takes output times stream, and a silenced track gives 0 whatever
 * the other levels are.
 */
#include "core/rules/voice_volume.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;

class VoiceVolumeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void volume_data()
    {
        QTest::addColumn<bool>("silenced");
        QTest::addColumn<bool>("screenAudio");
        QTest::addColumn<double>("output");
        QTest::addColumn<double>("participant");
        QTest::addColumn<double>("stream");
        QTest::addColumn<double>("volume");

        QTest::newRow("normal") << false << false << 1.0 << 1.0 << 0.3 << 1.0;
        // The participant's 3.0 is cut to 2.0 first, so 0.5 * 2.0 gives 1.0 and not 1.5.
        QTest::newRow("boost capped at two") << false << false << 0.5 << 3.0 << 1.0 << 1.0;
        // The output of 1.5 is cut to 1.0, which leaves the participant's 0.8.
        QTest::newRow("output never boosts") << false << false << 1.5 << 0.8 << 1.0 << 0.8;
        QTest::newRow("negative participant") << false << false << 1.0 << -1.0 << 1.0 << 0.0;
        QTest::newRow("negative output") << false << false << -0.5 << 1.0 << 1.0 << 0.0;
        // 0.5 * 1.5 gives 0.75; the participant's 2.0 would have given 1.0.
        QTest::newRow("screen audio takes the stream volume") << false << true << 0.5 << 2.0 << 1.5 << 0.75;
        QTest::newRow("silenced") << true << false << 1.0 << 2.0 << 2.0 << 0.0;
        QTest::newRow("silenced screen audio") << true << true << 1.0 << 2.0 << 2.0 << 0.0;
    }

    void volume()
    {
        QFETCH(bool, silenced);
        QFETCH(bool, screenAudio);
        QFETCH(double, output);
        QFETCH(double, participant);
        QFETCH(double, stream);
        QFETCH(double, volume);
        QCOMPARE(voiceTrackVolume(silenced, screenAudio, output, participant, stream), volume);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceVolumeTest)
#include "tst_voice_volume.moc"
