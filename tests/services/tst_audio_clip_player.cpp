/*
 * Plays short generated clips through a MediaClipPlayer and checks how playback ends: with a
 * completion, with a thrown error, or without any signal after a stop. The spies are connected
 * before play is called, so a signal sent during loading is still counted. Where no completion may
 * come, the test waits longer than the clip lasts.
 */
#include "core/async/clock.h"
#include "services/audio_clip_player.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"
#include "support/tone_wav.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace plimor;
using plimor::test::toneWav;
using namespace Qt::StringLiterals;

class AudioClipPlayerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWavPlaysToItsEnd()
    {
        MediaClipPlayer player;
        QSignalSpy completed(&player, &AudioClipPlayer::completed);
        QSignalSpy failed(&player, &AudioClipPlayer::failed);
        test::await(player.play(toneWav(500), u"audio/wav"_s));
        QVERIFY2(qAbs(player.durationMs() - 500) <= 20, qPrintable(QString::number(player.durationMs())));
        QVERIFY(completed.wait(5000));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    void bytesThatAreNoAudioFail()
    {
        MediaClipPlayer player;
        // Byte i becomes i * 7919 modulo 256, so the data starts 0, 239, 222 and is the same on
        // every run.
        QByteArray noise(4096, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919) & 0xff);
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(player.play(noise, u"audio/ogg"_s)));
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(player.play(QByteArray(), u"audio/ogg"_s)));
    }

    void aStoppedClipNeverCompletes()
    {
        MediaClipPlayer player;
        QSignalSpy completed(&player, &AudioClipPlayer::completed);
        test::await(player.play(toneWav(300), u"audio/wav"_s));
        test::await(player.stop());
        QCOMPARE(player.durationMs(), 0);
        // The clip lasts 300 ms, so 800 ms leaves time for a late completion to show up.
        QVERIFY(!completed.wait(800));
    }

    void aStopDuringTheLoadEndsItQuietly()
    {
        MediaClipPlayer player;
        QSignalSpy completed(&player, &AudioClipPlayer::completed);
        bool finished = false;
        std::exception_ptr failure;
        // The pointers are parameters, not captures: a coroutine copies its parameters into its
        // own frame, while captures would die with this temporary lambda.
        [](MediaClipPlayer *clip, bool *done, std::exception_ptr *error) -> QCoro::Task<> {
            try {
                co_await clip->play(toneWav(300), u"audio/wav"_s);
            } catch (...) {
                *error = std::current_exception();
            }
            *done = true;
        }(&player, &finished, &failure);
        test::await(player.stop());
        QVERIFY(test::spinUntil([&finished] { return finished; }));
        QVERIFY(!failure);
        QVERIFY(!completed.wait(800));
    }
};

PLIMOR_TEST_GUILESS_MAIN(AudioClipPlayerTest)
#include "tst_audio_clip_player.moc"
