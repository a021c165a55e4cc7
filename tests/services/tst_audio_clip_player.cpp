#include "core/async/clock.h"
#include "services/audio_clip_player.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A mono 16-bit PCM WAV of a quiet tone, header written field by field.
QByteArray clipWav(int milliseconds, int rate = 8000)
{
    const int samples = rate * milliseconds / 1000;
    const quint32 dataSize = quint32(samples) * 2;
    QByteArray wav;
    auto put32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    auto put16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF");
    put32(36 + dataSize);
    wav.append("WAVE");
    wav.append("fmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // one channel
    put32(quint32(rate));
    put32(quint32(rate) * 2); // bytes a second
    put16(2);                 // bytes a frame
    put16(16);                // bits a sample
    wav.append("data");
    put32(dataSize);
    for (int i = 0; i < samples; ++i)
        put16(quint16(qint16(2000 * std::sin(2 * M_PI * 440 * i / rate))));
    return wav;
}

} // namespace

class AudioClipPlayerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWavPlaysToItsEnd()
    {
        MediaClipPlayer player;
        QSignalSpy completed(&player, &AudioClipPlayer::completed);
        QSignalSpy failed(&player, &AudioClipPlayer::failed);
        test::await(player.play(clipWav(500), u"audio/wav"_s));
        QVERIFY2(qAbs(player.durationMs() - 500) <= 20, qPrintable(QString::number(player.durationMs())));
        QVERIFY(completed.wait(5000));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    void bytesThatAreNoAudioFail()
    {
        MediaClipPlayer player;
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
        test::await(player.play(clipWav(300), u"audio/wav"_s));
        test::await(player.stop());
        QCOMPARE(player.durationMs(), 0);
        QVERIFY(!completed.wait(800));
    }

    void aStopDuringTheLoadEndsItQuietly()
    {
        MediaClipPlayer player;
        QSignalSpy completed(&player, &AudioClipPlayer::completed);
        bool finished = false;
        std::exception_ptr failure;
        [](MediaClipPlayer *clip, bool *done, std::exception_ptr *error) -> QCoro::Task<> {
            try {
                co_await clip->play(clipWav(300), u"audio/wav"_s);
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
