// The voice-note recorder over the real channel: the WAV it writes, a
// cancelled recording, and the places it refuses to write to.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "services/audio_recorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace plimor;
using namespace plimor::test;

namespace {

// Reads four bytes without a bounds check, so the caller must know that at + 4 lies within the
// array. Little-endian means the low byte comes first: 80 BB 00 00 gives 0xBB80, which is 48000.
quint32 wavWord(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Same as wavWord for the two-byte fields. A four-byte read there would merge neighbours: format 1
// followed by channel count 1 would come out as 0x00010001.
quint16 wavHalf(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// The code a refused call fails with; empty when it did not fail.
QString failureCode(QCoro::Task<> task)
{
    // Only a PlatformError becomes a code. Any other exception passes through to the test, so it
    // is not mistaken for a refusal.
    try {
        settle(std::move(task));
    } catch (const PlatformError &error) {
        return error.code;
    }
    return {};
}

} // namespace

class VoiceRecorderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MediaHost> _host;
    // Declared after the host, so even without cleanup() it is destroyed first.
    std::unique_ptr<AudioRecorder> _recorder;

    // A folder as the conversation makes one: private, below the temp folder.
    static std::unique_ptr<QTemporaryDir> privateFolder()
    {
        // QTemporaryDir replaces the XXXXXX with a unique suffix, so two calls give two folders.
        // It deletes the folder and its contents when destroyed, so a test must hold the pointer
        // for as long as it uses a path below it.
        auto folder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/plimor-recorder-test-XXXXXX"));
        return folder;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a recorder disposed in one
    // test does not reach the next.
    void init()
    {
        _host = std::make_unique<MediaHost>();
        _recorder = std::make_unique<AudioRecorder>(AudioRecorder::channelCall(_host->engine.libraryMessenger()));
    }
    void cleanup()
    {
        // The recorder calls through the messenger of the host's engine, so it goes before the
        // host.
        _recorder.reset();
        _host.reset();
    }

    // The header's sizes agree with the file, so players read it whole.
    void aNoteIsAWavOfMonoSixteenBitAtFortyEightKilohertz()
    {
        const auto folder = privateFolder();
        QVERIFY(folder->isValid());
        const QString path = folder->filePath(QStringLiteral("note.wav"));
        QVERIFY(settle(_recorder->hasPermission()));
        settle(_recorder->start(path));
        QTest::qWait(300);
        const std::optional<QString> written = settle(_recorder->stop());
        QCOMPARE(written, std::optional<QString>(path));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // 44 bytes is 12 for the RIFF header, 24 for a plain fmt chunk and 8 for the data chunk's
        // header. Anything above that has more than headers in it.
        QVERIFY(bytes.size() > 44);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the id and the size field itself: a file of 1000 bytes must say
        // 992.
        QCOMPARE(qsizetype(wavWord(bytes, 4)), bytes.size() - 8);
        QCOMPARE(bytes.mid(8, 4), QByteArray("WAVE"));
        // Every chunk's size is right when the walk ends exactly at the end
        // of the file (wavenc may close with an empty tag list).
        qsizetype at = 12;
        bool format = false;
        // Stays at -1 when there is no data chunk, which then fails the length check below.
        qsizetype dataLength = -1;
        QByteArray chunks;
        // A chunk header takes 8 bytes, so this also keeps the read at at + 4 inside the array. A
        // shorter tail ends the loop and fails the comparison with the file size.
        while (at + 8 <= bytes.size()) {
            const QByteArray id = bytes.mid(at, 4);
            const qsizetype length = wavWord(bytes, at + 4);
            chunks += id + ' ';
            if (id == "fmt ") {
                format = true;
                // Offsets count from the chunk's id, so its fields start at + 8: PCM format, one
                // channel, the sample rate, and the bits per sample at + 22.
                QCOMPARE(wavHalf(bytes, at + 8), quint16(1));
                QCOMPARE(wavHalf(bytes, at + 10), quint16(1));
                QCOMPARE(wavWord(bytes, at + 12), quint32(48000));
                QCOMPARE(wavHalf(bytes, at + 22), quint16(16));
            } else if (id == "data") {
                // A full 300 ms would be 48000 * 2 * 0.3 = 28800 bytes. The check below asks for
                // more than 9600, which is 100 ms, so a slow start may cost up to 200 ms.
                dataLength = length;
            }
            // RIFF pads odd chunks to an even length without counting the pad: a length of 5 moves
            // on by 8 + 5 + 1 = 14.
            at += 8 + length + (length & 1);
        }
        QVERIFY2(at == bytes.size(), chunks.constData());
        QVERIFY(format);
        // About 300 ms of 2-byte samples at 48 kHz, whatever the start cost.
        QVERIFY2(dataLength > 9600, QByteArray::number(dataLength).constData());
        QVERIFY(dataLength % 2 == 0);
    }

    void aCancelledNoteLeavesNoFile()
    {
        const auto folder = privateFolder();
        const QString path = folder->filePath(QStringLiteral("note.wav"));
        settle(_recorder->start(path));
        QTest::qWait(100);
        // The file must exist while recording, or its absence after the cancel would prove
        // nothing.
        QVERIFY(QFile::exists(path));
        settle(_recorder->cancel());
        QVERIFY(!QFile::exists(path));
        // Stopping with nothing under way is no error; it gives no path.
        QCOMPARE(settle(_recorder->stop()), std::nullopt);
        // A released recorder takes no more calls.
        settle(_recorder->dispose());
        // The same path was accepted above, so the refusal comes from the dispose and not from the
        // place.
        QCOMPARE(failureCode(_recorder->start(path)), QStringLiteral("disposed"));
        QVERIFY(!QFile::exists(path));
    }

    // Each value picks a branch in the test. An unmatched value falls to the last branch, the .txt
    // name, so a new row needs its own branch.
    void onlyAPrivateFolderOfTheAppTakesANote_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("relative") << QStringLiteral("relative");
        QTest::newRow("outside the temporary folder") << QStringLiteral("outside");
        QTest::newRow("the temporary folder itself") << QStringLiteral("shared");
        QTest::newRow("climbs out with ..") << QStringLiteral("climb");
        QTest::newRow("a folder others can read") << QStringLiteral("open");
        QTest::newRow("a file already there") << QStringLiteral("existing");
        QTest::newRow("a linked folder") << QStringLiteral("link");
        QTest::newRow("not a wav") << QStringLiteral("extension");
    }
    void onlyAPrivateFolderOfTheAppTakesANote()
    {
        QFETCH(QString, place);
        const auto folder = privateFolder();
        const auto other = privateFolder();
        QString path;
        if (place == QLatin1String("relative")) {
            path = QStringLiteral("note.wav");
        } else if (place == QLatin1String("outside")) {
            path = QDir::homePath() + QStringLiteral("/plimor-note.wav");
        } else if (place == QLatin1String("shared")) {
            path = QDir::tempPath() + QStringLiteral("/plimor-recorder-test-shared.wav");
        } else if (place == QLatin1String("climb")) {
            // The text begins with the private folder, but the path resolves to a file directly in
            // the temporary folder.
            path = folder->path() + QStringLiteral("/../plimor-climb.wav");
        } else if (place == QLatin1String("open")) {
            // The owner keeps full access, so only the rights given to others can be the reason to
            // refuse.
            QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther);
            path = folder->filePath(QStringLiteral("note.wav"));
        } else if (place == QLatin1String("existing")) {
            path = folder->filePath(QStringLiteral("note.wav"));
            // Closed at the end of this branch, so the bytes are on disk before the recorder is
            // asked.
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("kept");
        } else if (place == QLatin1String("link")) {
            const QString link = folder->filePath(QStringLiteral("linked"));
            // The path reads as if below the first folder, while a file made there would land in
            // the other one. That is why the other folder is checked for every row.
            QVERIFY(QFile::link(other->path(), link));
            path = link + QStringLiteral("/note.wav");
        } else {
            path = folder->filePath(QStringLiteral("note.txt"));
        }
        const bool existedBefore = QFile::exists(path);
        QCOMPARE(failureCode(_recorder->start(path)), QStringLiteral("invalidPath"));
        QCOMPARE(QFile::exists(path), existedBefore);
        QVERIFY(!QFile::exists(other->filePath(QStringLiteral("note.wav"))));
        if (place == QLatin1String("existing")) {
            // Existence alone would not show a file that had been emptied, so the contents are
            // compared too.
            QFile kept(path);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("kept"));
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceRecorderTest)
#include "tst_voice_recorder.moc"
