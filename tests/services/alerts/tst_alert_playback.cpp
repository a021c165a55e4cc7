// One real playback of a built-in alert sound through Qt Multimedia into the
// sound server's null sink that scripts/test starts: a stream appears, and
// the player reports the end.
#include "services/alerts/alert_audio.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QProcess>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The streams playing on the sound server; none when it does not answer.
std::optional<int> playingStreams()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"short"_s, u"sink-inputs"_s});
    if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return std::nullopt;
    return int(pactl.readAllStandardOutput().count('\n'));
}

} // namespace

class AlertPlaybackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSoundPlaysToItsEnd()
    {
        const std::optional<int> before = playingStreams();
        if (!before)
            QSKIP("no sound server answers pactl (scripts/test starts one)");
        MixedAlertAudio audio;
        std::unique_ptr<AlertPlayer> player = audio.player();
        QVERIFY(await(player->load(u"sounds/mention.wav"_s)));
        bool ended = false;
        player->finished = [&ended] { ended = true; };
        player->play(0.5, false);
        QVERIFY(QTest::qWaitFor([&] { return playingStreams().value_or(0) > *before; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 10000));
    }

    void anUnknownSoundDoesNotLoad()
    {
        MixedAlertAudio audio;
        std::unique_ptr<AlertPlayer> player = audio.player();
        QVERIFY(!await(player->load(u"sounds/none.wav"_s)));
    }
};

PLIMOR_TEST_MAIN(AlertPlaybackTest)
#include "tst_alert_playback.moc"
