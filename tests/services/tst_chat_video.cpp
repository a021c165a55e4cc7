/*
 * Drives compressChatVideo with a compressor whose answers the test supplies and a clock that
 * moves when told, so no video is encoded and no real waiting is needed for the timeouts. A test
 * starts a compression, settles the open answers in the order it wants and checks what comes back:
 * the compressed file, the input as it was, or an exception. init() renews the input file, cancel
 * token and progress list before a test; folder and clock are shared, and the clock is never set
 * back, so only the steps it is advanced by matter.
 */
#include "core/async/async.h"
#include "core/async/clock.h"
#include "services/chat_video.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Preset = ChatVideoCompressor::Preset;

// A compressor whose every answer the test gives, when it likes.
class ScriptedCompressor final : public ChatVideoCompressor {
public:
    bool isBusy = false;
    // An unsettled answer holds its coroutine at the co_await, and settling it lets the coroutine
    // go on. A test may also settle one before the start, and the call then does not wait.
    Completion<Probe> probed;
    Completion<std::optional<Result>> compressed;
    Completion<void> stopped;
    int probes = 0;
    std::optional<Job> job;
    int cancels = 0;

    // Stop requests are answered at once by default. A test that wants silence puts in a new
    // Completion before cancel() is called.
    ScriptedCompressor() { stopped.setDone(); }

    bool busy() const override { return isBusy; }

    QCoro::Task<Probe> probe(QString) override
    {
        // Counted before the wait, so a probe that is never answered shows up too.
        ++probes;
        co_return co_await probed;
    }

    QCoro::Task<std::optional<Result>> compress(Job started) override
    {
        // Stored before the wait, so a test can inspect the settings while the compression is
        // open, and an empty job proves that compress() was not entered.
        job = std::move(started);
        co_return co_await compressed;
    }

    QCoro::Task<> cancel() override
    {
        ++cancels;
        co_await stopped;
    }
};

// A helper that returns a value cannot use QVERIFY, so a failed open ends the whole run. The input
// is filled with 'v' as well, so length is what tells the files apart: 4000 bytes for a good
// output, 10000 for the input.
QString writeFile(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QByteArray(length, 'v'));
    return path;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ChatVideoTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;
    QString _input;
    ManualClock _clock;
    std::shared_ptr<MediaCompressionCancel> _cancel;
    QList<double> _progress;

    QString inFolder(const QString &name) const { return _folder.filePath(name); }

    // share() turns the task into a Completion that can be polled with isDone() before its result
    // is taken. The tests declare the compressor before the outcome, so it is destroyed after it.
    Completion<CompressedMedia> start(ScriptedCompressor &compressor, bool hd = false)
    {
        return share(compressChatVideo(compressor, _clock, _input, u"clip.mov"_s, hd, _cancel,
                                       [this](double fraction) { _progress << fraction; }));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_folder.isValid());
        _input = writeFile(inFolder(u"clip.mov"_s), 10'000);
        _cancel = std::make_shared<MediaCompressionCancel>();
        _progress.clear();
    }

    void cleanup()
    {
        // Every compression left behind must be gone by now; the input stays.
        QVERIFY(QFile::exists(_input));
        QFile::remove(_input);
    }

    void needsCompression_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("needed");

        constexpr qint64 mebibyte = 1024 * 1024;
        // For mov, mp4, m4v and webm the rows fit size > min(8 MiB, limit), whatever the case of
        // the extension: exactly 8 MiB stays as it is, while 5 MiB against a limit of 4 MiB is too
        // much. For mkv and avi size plays no part.
        QTest::newRow("exactly 8 MiB") << u"clip.MOV"_s << 8 * mebibyte << 10 * mebibyte << false;
        QTest::newRow("a byte over 8 MiB") << u"clip.MOV"_s << 8 * mebibyte + 1 << 10 * mebibyte << true;
        QTest::newRow("over a lower limit") << u"clip.mp4"_s << 5 * mebibyte << 4 * mebibyte << true;
        QTest::newRow("webm") << u"a.webm"_s << 9 * mebibyte << 100 * mebibyte << true;
        QTest::newRow("m4v") << u"a.M4V"_s << 9 * mebibyte << 100 * mebibyte << true;
        QTest::newRow("no dot, whole name") << u"mp4"_s << 9 * mebibyte << 100 * mebibyte << true;
        QTest::newRow("mkv never") << u"clip.mkv"_s << 100 * mebibyte << mebibyte << false;
        QTest::newRow("avi never") << u"clip.avi"_s << 100 * mebibyte << mebibyte << false;
        QTest::newRow("small mp4") << u"clip.mp4"_s << mebibyte << 10 * mebibyte << false;
    }

    void needsCompression()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(bool, needed);
        QCOMPARE(chatVideoNeedsCompression(name, size, limit), needed);
    }

    void desktopSendsTheFileAsItIs()
    {
        QVERIFY(!canCompressChatVideo);
        const CompressedMedia sent =
            test::await(compressChatVideo(_input, u"clip.mov"_s, true, _cancel, [](double) {}));
        QCOMPARE(sent.filename, u"clip.mov"_s);
        QCOMPARE(sent.bytes, contentOf(_input));

        // Comes after the successful send because both calls share one token. Even with nothing to
        // compress, a cancelled token must end in the exception.
        _cancel->cancel();
        QVERIFY_THROWS_EXCEPTION(MediaCompressionCancelled,
                                 test::await(compressChatVideo(_input, u"clip.mov"_s, true, _cancel, {})));
    }

    void cancelTwice()
    {
        // The spy counts from its creation on, so it has to exist before the first cancel().
        QSignalSpy requested(_cancel.get(), &MediaCompressionCancel::cancelRequested);
        _cancel->cancel();
        _cancel->cancel();
        QVERIFY(_cancel->cancelled());
        QCOMPARE(requested.count(), 1);
    }

    void presets_data()
    {
        QTest::addColumn<bool>("hd");
        QTest::addColumn<QSize>("video");
        QTest::addColumn<Preset>("preset");

        QTest::newRow("4K") << false << QSize(3840, 2160) << Preset::Size960x540;
        QTest::newRow("full HD") << false << QSize(1920, 1080) << Preset::Size1280x720;
        // The same choice as for 1920 × 1080, so orientation must not matter.
        QTest::newRow("portrait full HD") << false << QSize(1080, 1920) << Preset::Size1280x720;
        // The longer side is below 1920, but the shorter one is above 1080, and that is enough for
        // the smaller preset.
        QTest::newRow("square above 1080") << false << QSize(1440, 1440) << Preset::Size960x540;
        QTest::newRow("4K on the paid plan") << true << QSize(3840, 2160) << Preset::Size1280x720;
    }

    // The main path: preset, fixed settings, progress, and an output that
    // comes back under the .mp4 name and is then deleted.
    void presets()
    {
        QFETCH(bool, hd);
        QFETCH(QSize, video);
        QFETCH(Preset, preset);

        ScriptedCompressor compressor;
        // With the probe answered beforehand, start() gets as far as the open compress() call
        // before it returns, so the job can be checked right away.
        compressor.probed.setValue({video.width(), video.height()});
        const Completion<CompressedMedia> outcome = start(compressor, hd);
        QVERIFY(compressor.job);
        QCOMPARE(compressor.job->preset, preset);
        QCOMPARE(compressor.job->input, _input);
        QCOMPARE(compressor.job->framesPerSecond, 30);
        QVERIFY(compressor.job->keepAudio);
        QVERIFY(!compressor.job->deleteInput);

        // The compressor reports percent, the callback gets fractions held within 0 and 1: -5, 40
        // and 150 become 0.0, 0.4 and 1.0.
        Q_EMIT compressor.progress(-5);
        Q_EMIT compressor.progress(40);
        Q_EMIT compressor.progress(150);
        const QString output = writeFile(inFolder(u"out.mp4"_s), 4'000);
        compressor.compressed.setValue(ChatVideoCompressor::Result{output, video.width(), video.height(), false});
        const CompressedMedia sent = test::result(outcome);
        QCOMPARE(sent.filename, u"clip.mp4"_s);
        QCOMPARE(sent.bytes, QByteArray(4'000, 'v'));
        QCOMPARE(_progress, (QList<double>{0.0, 0.4, 1.0}));
        QVERIFY(!QFile::exists(output));
        // A signal after the end must not reach the callback any more, so the list stays at three
        // entries.
        Q_EMIT compressor.progress(60);
        QCOMPARE(_progress.size(), 3);
    }

    void notAnImprovement_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cancelledFlag");

        // The input is 10000 bytes at 1920 × 1080, and equal length counts as no gain. A length of
        // -1 means that the test writes no output file.
        QTest::newRow("same length") << u"out.mp4"_s << qint64(10'000) << QSize(1280, 720) << false;
        QTest::newRow("longer") << u"out.mp4"_s << qint64(12'000) << QSize(1280, 720) << false;
        QTest::newRow("empty file") << u"out.mp4"_s << qint64(0) << QSize(1280, 720) << false;
        QTest::newRow("no output file") << QString() << qint64(-1) << QSize(1280, 720) << false;
        QTest::newRow("output missing on disk") << u"gone.mp4"_s << qint64(-1) << QSize(1280, 720) << false;
        QTest::newRow("reported cancelled") << u"out.mp4"_s << qint64(4'000) << QSize(1280, 720) << true;
        QTest::newRow("no width") << u"out.mp4"_s << qint64(4'000) << QSize(0, 720) << false;
        // 2560 exceeds the probed 1920 although 720 is below 1080. The next row keeps the longer
        // side at 1920 and raises the shorter from 1080 to 1920. Growth on either side rejects the
        // output.
        QTest::newRow("longer side grew") << u"out.mp4"_s << qint64(4'000) << QSize(2560, 720) << false;
        QTest::newRow("shorter side grew") << u"out.mp4"_s << qint64(4'000) << QSize(1920, 1920) << false;
        // Here the output is the input, so removing a rejected output would destroy the user's
        // file; cleanup() checks that it is still there.
        QTest::newRow("written over the input") << u"clip.mov"_s << qint64(-1) << QSize(1280, 720) << false;
        QTest::newRow("the input by another path") << u"./clip.mov"_s << qint64(-1) << QSize(1280, 720) << false;
        // %1 becomes the folder's own name, so the path goes up and back down to the same file,
        // and comparing path strings would not reveal it. This row takes the cancelled branch,
        // where the input has to survive as well.
        QTest::newRow("cancelled, naming the input by another path")
            << u"../%1/clip.mov"_s << qint64(-1) << QSize(1280, 720) << true;
    }

    // The input comes back under its own name, nothing the compressor made
    // is left behind, and the input itself is never deleted.
    void notAnImprovement()
    {
        QFETCH(QString, output);
        QFETCH(qint64, length);
        QFETCH(QSize, size);
        QFETCH(bool, cancelledFlag);

        const QString outputPath =
            output.isEmpty() ? QString() : inFolder(output.arg(QFileInfo(_folder.path()).fileName()));
        if (length >= 0)
            writeFile(outputPath, length);

        ScriptedCompressor compressor;
        compressor.probed.setValue({1920, 1080});
        const Completion<CompressedMedia> outcome = start(compressor);
        compressor.compressed.setValue(
            ChatVideoCompressor::Result{outputPath, size.width(), size.height(), cancelledFlag});
        const CompressedMedia sent = test::result(outcome);
        QCOMPARE(sent.filename, u"clip.mov"_s);
        QCOMPARE(sent.bytes, QByteArray(10'000, 'v'));
        // The other rows either have no output on disk or name the input, which must still exist.
        if (length >= 0)
            QVERIFY(!QFile::exists(outputPath));
    }

    void noResult()
    {
        ScriptedCompressor compressor;
        compressor.probed.setValue({1920, 1080});
        const Completion<CompressedMedia> outcome = start(compressor);
        compressor.compressed.setValue(std::nullopt);
        QCOMPARE(test::result(outcome).filename, u"clip.mov"_s);
    }

    void busyCompressorSendsAtOnce()
    {
        ScriptedCompressor compressor;
        compressor.isBusy = true;
        const Completion<CompressedMedia> outcome = start(compressor);
        // Done without an answer or a clock step: a busy compressor is passed over, not waited
        // for, and not even probed.
        QVERIFY(outcome.isDone());
        QCOMPARE(test::result(outcome).bytes, QByteArray(10'000, 'v'));
        QCOMPARE(compressor.probes, 0);
    }

    void cancelBeforeCompressing_data()
    {
        QTest::addColumn<bool>("duringProbe");
        QTest::newRow("before the start") << false;
        QTest::newRow("while probing") << true;
    }

    void cancelBeforeCompressing()
    {
        QFETCH(bool, duringProbe);

        ScriptedCompressor compressor;
        if (!duringProbe)
            _cancel->cancel();
        const Completion<CompressedMedia> outcome = start(compressor);
        if (duringProbe) {
            // Cancelling first means the probe's answer arrives at a compression already given up,
            // and it must not lead to a job.
            _cancel->cancel();
            compressor.probed.setValue({1920, 1080});
        }
        QVERIFY_THROWS_EXCEPTION(MediaCompressionCancelled, test::result(outcome));
        QCOMPARE(compressor.probes, duringProbe ? 1 : 0);
        QVERIFY(!compressor.job);
    }

    // Stopped while the compressor works: the compressor is told, progress
    // stops, and the output it writes later is deleted.
    void cancelWhileCompressing()
    {
        ScriptedCompressor compressor;
        compressor.probed.setValue({1920, 1080});
        const Completion<CompressedMedia> outcome = start(compressor);
        Q_EMIT compressor.progress(50);
        _cancel->cancel();
        // `compressed` is still open at this point, so the caller gets the exception without
        // waiting for the compressor to finish.
        QVERIFY_THROWS_EXCEPTION(MediaCompressionCancelled, test::result(outcome));
        QCOMPARE(compressor.cancels, 1);
        Q_EMIT compressor.progress(80);
        QCOMPARE(_progress, (QList<double>{0.5}));

        const QString late = writeFile(inFolder(u"late.mp4"_s), 4'000);
        // No event loop runs between this line and the check, so the late output has to be deleted
        // as soon as the answer arrives.
        compressor.compressed.setValue(ChatVideoCompressor::Result{late, 1280, 720, false});
        QVERIFY(!QFile::exists(late));
    }

    void probeTimesOut()
    {
        ScriptedCompressor compressor;
        const Completion<CompressedMedia> outcome = start(compressor);
        // 9999 ms and then 1 ms more pin the probe limit to exactly 10 s.
        _clock.advance(9999ms);
        QVERIFY(!outcome.isDone());
        _clock.advance(1ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::result(outcome));
        QVERIFY(!compressor.job);
        // Lets the abandoned probe coroutine finish while the compressor still exists.
        compressor.probed.setValue({});
    }

    void compressionTimesOut_data()
    {
        QTest::addColumn<bool>("stopAnswers");
        QTest::newRow("compressor stops") << true;
        QTest::newRow("stop request unanswered") << false;
    }

    // Gives up after 75 s, asks the compressor to stop (waiting at most 2 s
    // for it), and deletes the output that still arrives later.
    void compressionTimesOut()
    {
        QFETCH(bool, stopAnswers);

        ScriptedCompressor compressor;
        if (!stopAnswers)
            compressor.stopped = Completion<void>();
        compressor.probed.setValue({1920, 1080});
        const Completion<CompressedMedia> outcome = start(compressor);
        _clock.advance(74'999ms);
        QVERIFY(!outcome.isDone());
        _clock.advance(1ms);
        QCOMPARE(compressor.cancels, 1);
        // An answered stop request settles the outcome at 75 s. Without an answer it stays open
        // until the 2 s for stopping have passed too, at 77 s.
        QCOMPARE(outcome.isDone(), stopAnswers);
        if (!stopAnswers) {
            _clock.advance(2s);
            QVERIFY(outcome.isDone());
        }
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::result(outcome));

        const QString late = writeFile(inFolder(u"late.mp4"_s), 4'000);
        compressor.compressed.setValue(ChatVideoCompressor::Result{late, 1280, 720, false});
        QVERIFY(!QFile::exists(late));
        // In the unanswered row cancel() is still waiting, and this lets it end before the
        // compressor is destroyed.
        compressor.stopped.setDone();
    }

    void compressorFailureReachesTheCaller()
    {
        ScriptedCompressor compressor;
        compressor.probed.setValue({1920, 1080});
        const Completion<CompressedMedia> outcome = start(compressor);
        // make_exception_ptr keeps the exception's type. Unlike a useless result or none, a
        // failure does not fall back to the input: it reaches the caller, and the compressor is
        // still asked once to stop.
        compressor.compressed.setError(std::make_exception_ptr(std::runtime_error("encoder crashed")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::result(outcome));
        QCOMPARE(compressor.cancels, 1);
    }
};

// The class uses Q_OBJECT inside a .cpp, so its moc output is included below, where the class is
// complete.
PLIMOR_TEST_GUILESS_MAIN(ChatVideoTest)
#include "tst_chat_video.moc"
