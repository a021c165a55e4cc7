// The noise preview against scripted capture, engine and player: what is
// processed, when a recording ends, what counts as a failure, which play
// reaches the player, and that every buffer it held ends as zeros.

#include "core/argument_error.h"
#include "core/async/async.h"
#include "core/async/clock.h"
#include "services/noise_preview.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <stdexcept>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A recognisable sound: byte i is i mod 251.
QByteArray previewPattern(qsizetype length)
{
    // Left uninitialised because the loop writes every byte. As 251 does not divide the chunk
    // sizes used here, joined or misplaced pieces show: byte 60000 is 11, not 0.
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// A channel call is answered on a later turn of the event loop.
QCoro::Task<> laterTurn()
{
    // The timer's lambda holds a copy of the completion, and finishing that copy resumes the wait
    // here, because copies share one state. Even at 0 ms the timer fires only from the event loop.
    Completion<void> turn;
    QTimer::singleShot(0, [turn]() mutable { turn.setDone(); });
    co_await turn;
}

// Also true for an empty array, so a test that needs to see a wipe must know that the array had
// content.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// The preview's surroundings as a test scripts them. What the engine and the
// player were handed is kept, sharing its buffer, so that a wipe in place
// shows here.
struct PreviewRig {
    // Time moves only when a test advances it, so the recording limit is reached without waiting.
    ManualClock clock;
    std::shared_ptr<NoisePreviewStream> stream = std::make_shared<NoisePreviewStream>();
    // Read on each start, so a test can refuse one start and allow the next.
    bool refuseCapture = false;
    QList<QByteArray> handed;
    // When set, the process hook waits for this completion and returns its value, and shortBy
    // plays no part.
    std::optional<Completion<QByteArray>> heldProcess;
    // Trims the engine's answer by this many bytes.
    qsizetype shortBy = 0;
    QList<QByteArray> played;
    int captureStops = 0;
    int playbackStops = 0;
    // Declared last and so destroyed first, while the fields its hooks reach through the rig still
    // exist. For the same reason the rig must stay where it was built.
    std::unique_ptr<NoisePreviewSession> session;

    PreviewRig()
    {
        NoisePreviewSession::Hooks hooks;
        hooks.startCapture = [this]() -> QCoro::Task<std::shared_ptr<NoisePreviewStream>> {
            if (refuseCapture)
                throw std::runtime_error("Microphone permission required");
            // A named copy: handing the member itself would move it away.
            std::shared_ptr<NoisePreviewStream> handed = stream;
            co_return handed;
        };
        hooks.process = [this](QByteArray pcm) -> QCoro::Task<QByteArray> {
            // This copy shares the buffer with the argument; appending it does not duplicate the
            // samples.
            handed.append(pcm);
            if (heldProcess) {
                const Completion<QByteArray> held = *heldProcess;
                co_return co_await held;
            }
            // Built from pointer and size, the answer has a buffer of its own, so wiping the input
            // does not zero it.
            co_return QByteArray(pcm.constData(), pcm.size() - shortBy);
        };
        hooks.play = [this](QByteArray wav) -> QCoro::Task<> {
            played.append(wav);
            co_return;
        };
        hooks.stopPlayback = [this]() -> QCoro::Task<> {
            // Counted before the wait, so a test sees the call even while its answer is still
            // outstanding.
            ++playbackStops;
            co_await laterTurn();
        };
        hooks.stopCapture = [this]() -> QCoro::Task<> {
            ++captureStops;
            co_await laterTurn();
        };
        session = std::make_unique<NoisePreviewSession>(hooks, clock);
    }
};

} // namespace

class NoisePreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRecordingIsCutToWholeFramesAndItsChunksWiped()
    {
        PreviewRig rig;
        await(rig.session->start());
        QVERIFY(rig.session->recording());
        // Taken after the start, so the later comparison counts only the stop that finishing
        // causes.
        const int stopsBefore = rig.captureStops;
        const QByteArray sound = previewPattern(100000);
        // left() and mid() copy here, so wiping the two chunks leaves sound intact as the
        // reference.
        const QByteArray first = sound.left(60000);
        const QByteArray second = sound.mid(60000);
        Q_EMIT rig.stream->chunk(first);
        Q_EMIT rig.stream->chunk(second);
        // The channel's buffers are wiped for their own holders too.
        QVERIFY(allZero(first));
        QVERIFY(allZero(second));

        await(rig.session->finish());
        QVERIFY(!rig.session->failed());
        QVERIFY(rig.session->hasResults());
        // A frame is 960 bytes. 100000 holds 104 whole frames, 99840 bytes, and the last 160 bytes
        // are dropped.
        QCOMPARE(rig.session->before().size(), 99840);
        QCOMPARE(rig.session->before(), sound.left(99840));
        QCOMPARE(rig.session->after(), sound.left(99840));
        // Both chunks reach the engine joined, in a single call.
        QCOMPARE(rig.handed.size(), 1);
        QCOMPARE(rig.handed.first().size(), 99840);
        QVERIFY(allZero(rig.handed.first()));
        QCOMPARE(rig.captureStops, stopsBefore + 1);
    }

    void threeSecondsEndTheRecording()
    {
        PreviewRig rig;
        await(rig.session->start());
        Q_EMIT rig.stream->chunk(previewPattern(9600));
        // Nothing calls finish() here: the clock alone ends the recording. The results come on
        // later turns of the event loop, hence the spin.
        rig.clock.advance(NoisePreviewSession::recordingLimit);
        QVERIFY(spinUntil([&] { return rig.session->hasResults(); }));
        QCOMPARE(rig.session->after().size(), 9600);
    }

    void aChunkOverTheLimitEndsTheRecordingAtOnce()
    {
        PreviewRig rig;
        await(rig.session->start());
        Q_EMIT rig.stream->chunk(previewPattern(200000));
        // The two chunks make 300000 bytes against a limit of three seconds, 288000, so only 88000
        // bytes of this one are kept.
        Q_EMIT rig.stream->chunk(previewPattern(100000));
        // Checked before the event loop runs again, so the end must come within the chunk's own
        // signal.
        QVERIFY(!rig.session->recording());
        QVERIFY(spinUntil([&] { return rig.session->hasResults(); }));
        QCOMPARE(rig.session->before().size(), noisePreviewLimitBytes);
        // The second chunk restarts the pattern at 0, whereas an unbroken pattern would have 204
        // at byte 200000, so this finds the seam.
        QCOMPARE(rig.session->before().mid(200000, 10), previewPattern(10));
        // A chunk after the end adds nothing.
        Q_EMIT rig.stream->chunk(previewPattern(960));
        QCOMPARE(rig.handed.size(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("refuseCapture");
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("shortBy");
        QTest::newRow("stopped before any chunk") << false << 0 << 0;
        // Two bytes short of the 960 that make a frame, so nothing is left after the cut.
        QTest::newRow("less than one frame") << false << 958 << 0;
        // The engine is given 9600 bytes and answers 9599; a reply must be as long as its input.
        QTest::newRow("a reply one byte short") << false << 9600 << 1;
        QTest::newRow("the capture refused") << true << 0 << 0;
    }
    void failures()
    {
        QFETCH(bool, refuseCapture);
        QFETCH(int, recorded);
        QFETCH(int, shortBy);
        PreviewRig rig;
        rig.refuseCapture = refuseCapture;
        rig.shortBy = shortBy;
        // A refused capture throws inside the hook, yet the start returns normally and the failure
        // is read from failed().
        await(rig.session->start());
        if (recorded > 0)
            Q_EMIT rig.stream->chunk(previewPattern(recorded));
        await(rig.session->finish());
        QVERIFY(rig.session->failed());
        QVERIFY(!rig.session->hasResults());
        QVERIFY(!rig.session->recording());
        QVERIFY(!rig.session->processing());
        // In the rows where the engine is never called this list is empty and the loop checks
        // nothing.
        for (const QByteArray &handed : std::as_const(rig.handed))
            QVERIFY(allZero(handed));
        // A new start clears the mark.
        rig.refuseCapture = false;
        await(rig.session->start());
        QVERIFY(!rig.session->failed());
    }

    void onlyTheNewestPlayReachesThePlayer()
    {
        PreviewRig rig;
        await(rig.session->start());
        Q_EMIT rig.stream->chunk(previewPattern(1920));
        await(rig.session->finish());
        QVERIFY(rig.session->hasResults());

        std::vector<QCoro::Task<>> plays;
        // A QCoro task starts running when it is created, so both plays are under way, in this
        // order, before whenAll waits for them.
        plays.push_back(rig.session->play(false));
        plays.push_back(rig.session->play(true));
        await(whenAll(std::move(plays)));
        QCOMPARE(rig.played.size(), 1);
        QCOMPARE(rig.played.first(), noisePreviewWav(rig.session->after()));

        // The WAV handed before is wiped when the next one is built.
        const QByteArray first = rig.played.first();
        await(rig.session->play(false));
        QCOMPARE(rig.played.size(), 2);
        QVERIFY(allZero(first));
    }

    void concurrentClearsRunOnce()
    {
        PreviewRig rig;
        await(rig.session->start());
        Q_EMIT rig.stream->chunk(previewPattern(960));
        await(rig.session->finish());
        const QByteArray before = rig.session->before();
        const int stops = rig.captureStops;
        int notified = 0;
        // Added after the recording is done, so only what the clears notify is counted.
        rig.session->addListener([&] { ++notified; });

        // The stop hooks answer on a later turn, so the first clear is still waiting when the
        // second begins.
        Completion<void> one = share(rig.session->clear());
        Completion<void> two = share(rig.session->clear());
        QVERIFY(spinUntil([&] { return one.isDone() && two.isDone(); }));
        result(one);
        result(two);
        QCOMPARE(notified, 1);
        // Each clear stops the capture, though the listeners hear of it once.
        QCOMPARE(rig.captureStops, stops + 2);
        QVERIFY(!rig.session->hasResults());
        QVERIFY(allZero(before));
    }

    void aDisposeWhileProcessingLeavesEveryArrayAtZero()
    {
        PreviewRig rig;
        // Has to be set before finish(), since the process hook looks at it when it is called.
        rig.heldProcess = Completion<QByteArray>();
        await(rig.session->start());
        const QByteArray chunk = previewPattern(4800);
        Q_EMIT rig.stream->chunk(chunk);
        Completion<void> finishing = share(rig.session->finish());
        QVERIFY(rig.session->processing());
        // Waits until the engine holds the samples, so that the dispose falls in the middle of
        // processing.
        QVERIFY(spinUntil([&] { return rig.handed.size() == 1; }));

        rig.session->dispose();
        const QByteArray answer = previewPattern(4800);
        // The answer arrives after the dispose. It must be wiped as well and must not become a
        // result.
        rig.heldProcess->setValue(answer);
        QVERIFY(spinUntil([&] { return finishing.isDone(); }));
        result(finishing);
        QVERIFY(allZero(chunk));
        QVERIFY(allZero(rig.handed.first()));
        QVERIFY(allZero(answer));
        QVERIFY(!rig.session->hasResults());
        QVERIFY(rig.played.isEmpty());
        // The clear the dispose began runs out before the rig goes, as the
        // program's own owner lets it.
        await(rig.session->clear());
    }

    void wavHeaders_data()
    {
        QTest::addColumn<int>("length");
        // At 96000 bytes a second 288000 bytes last three seconds, and a frame of 960 lasts 10 ms.
        // Empty audio is valid and gives a header alone.
        QTest::newRow("three seconds") << 288000;
        QTest::newRow("one frame") << 960;
        QTest::newRow("empty") << 0;
    }
    void wavHeaders()
    {
        QFETCH(int, length);
        const QByteArray samples = previewPattern(length);
        const QByteArray wav = noisePreviewWav(samples);
        QCOMPARE(wav.size(), length + 44);
        QCOMPARE(wav.left(4), "RIFF"_ba);
        // The RIFF size leaves out its own 8 bytes of tag and length: 960 bytes of samples make a
        // file of 1004 and a size of 996.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(length + 36));
        QCOMPARE(wav.mid(8, 8), "WAVEfmt "_ba);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 16), 16u);
        // Format 1 is plain PCM, followed by one channel.
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), 48000u);
        // Bytes a second: 48000 samples of one channel at 2 bytes each.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 28), 96000u);
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), "data"_ba);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(length));
        QCOMPARE(wav.mid(44), samples);
    }

    void wavRefusesOddOrLongAudio_data()
    {
        QTest::addColumn<int>("length");
        // A sample takes two bytes, so an odd length would split one.
        QTest::newRow("odd") << 1001;
        // An even length, so it is refused for being too long and for nothing else.
        QTest::newRow("past three seconds") << 288002;
    }
    void wavRefusesOddOrLongAudio()
    {
        QFETCH(int, length);
        try {
            noisePreviewWav(QByteArray(length, '\1'));
            QFAIL("accepted");
        } catch (const ArgumentError &error) {
            // The message is compared because both refusals share the type and the text.
            QCOMPARE(error.message, u"Invalid preview audio"_s);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(NoisePreviewTest)
#include "tst_noise_preview.moc"
