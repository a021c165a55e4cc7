// The installer download against the double's download area: resume with a
// Range, the replies that restart, refuse or cut it, retries and their
// waits, slow sources, cancellation, and the digest check.
#include "services/update/update_transfer.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/recording_clock.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString mainPath = u"/download/linux/Plimor-0.3.90+104.deb"_s;
const QString mirrorPath = u"/download/linux/mirror/Plimor-0.3.90+104.deb"_s;

// Not a repeating pattern, so a byte in the wrong place shows.
QByteArray packageBytes(int size)
{
    // The bytes depend on nothing but the index and fixed start values, so two calls with the same
    // size agree and a shorter result is a prefix of a longer one. The digest rows rely on this:
    // they hash one call's bytes and write another's to disk. The unsigned product wraps, which is
    // well defined.
    QByteArray bytes(size, '\0');
    quint32 value = 2166136261u;
    for (int i = 0; i < size; ++i) {
        value = (value ^ quint32(i)) * 16777619u;
        bytes[i] = char(value >> 24);
    }
    return bytes;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
// Comparing with a non-empty package fails in both cases.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The check macros return from this helper only. After a failed write the test is already marked
// as failed, but its body goes on running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The kind of an UpdateTransferFailure, the name of any other failure, ""
// for none.
QString failureName(std::exception_ptr error)
{
    // std::rethrow_exception must not be given a null pointer, so the no-error case has to leave
    // before the try block.
    if (!error)
        return {};
    // Handlers are tried in order, so std::exception has to stay last: placed higher, it would
    // take any of the other types that derive from it and return what() instead of the short name.
    try {
        std::rethrow_exception(error);
    } catch (const UpdateTransferFailure &failure) {
        return failure.kind();
    } catch (const UpdateTransferCancelled &) {
        return u"cancelled"_s;
    } catch (const TimeoutError &) {
        return u"timeout"_s;
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
}

} // namespace

// A case sets up the service double and perhaps a partial file, calls startDownload(), moves the
// recorded clock by hand through the waits it expects, and reads the end with outcome(). Since
// time stands still otherwise, a wait the case did not expect keeps the download from ending.
class UpdateTransferTest : public QObject {
    Q_OBJECT

    struct Run {
        // Empty until startDownload() has run. outcome() dereferences it unchecked, so the start
        // must come first.
        std::optional<Completion<void>> done;
        // Holds what the attempt callback was given. The first attempt is not announced: a
        // download that needs three tries leaves {2, 3}, and one that succeeds at once leaves the
        // list empty.
        QList<int> attempts;
        QList<UpdateTransferProgress> reports;
    };

    // The service double and the transfer are both built on this one clock, so advancing it moves
    // time for both. It must exist before them and outlive them.
    std::unique_ptr<RecordingClock> _clock;
    std::unique_ptr<FakeService> _service;
    std::unique_ptr<QNetworkAccessManager> _client;
    std::unique_ptr<UpdateTransfer> _transfer;
    std::unique_ptr<QTemporaryDir> _dir;
    Run _run;

    // Only names a place in the temporary directory. No file is there until a test writes a prefix
    // or the download creates one.
    QString partialPath() const { return _dir->filePath(u"Plimor.deb.partial"_s); }
    QUrl urlOf(const QString &path) const { return QUrl(_service->origin() + path); }

    void startDownload(std::optional<qint64> size, QList<QUrl> sources)
    {
        // The callbacks write to the member _run and not to a local, because they go on being
        // called after this function has returned.
        _run.done = share(_transfer->download(
            size, [this](const UpdateTransferProgress &report) { _run.reports.append(report); },
            [this](int attempt) { _run.attempts.append(attempt); }, partialPath(), std::move(sources)));
    }

    // The download's end, once it came: "" when it succeeded.
    std::optional<QString> outcome()
    {
        // An absent value means the download never ended within the limit, while an empty string
        // means success. Comparing with either an expected failure or QString() therefore fails on
        // a hang.
        if (!spinUntil([this] { return _run.done->isDone(); }, 10000))
            return std::nullopt;
        try {
            // Reading the result rethrows the download's failure, which the handler below turns
            // into its short name.
            result(*_run.done);
            return QString();
        } catch (...) {
            return failureName(std::current_exception());
        }
    }

    // Lets the retry wait of `delay` begin, then moves the clock past it.
    bool passRetryWait(Milliseconds delay, int count = 1)
    {
        // The wait must be on the clock before time moves. Advancing earlier would spend the delay
        // before the retry timer exists, and the timer would then still need its full delay.
        if (!_clock->waitForScheduled(delay, count))
            return false;
        _clock->advance(delay);
        return true;
    }

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test, so no file, cue or
    // recorded request carries over from one row to the next.
    void init()
    {
        _clock = std::make_unique<RecordingClock>();
        _service = std::make_unique<FakeService>(*_clock);
        QVERIFY(_service->start());
        _client = std::make_unique<QNetworkAccessManager>();
        _transfer = std::make_unique<UpdateTransfer>(*_client, *_clock);
        _dir = std::make_unique<QTemporaryDir>();
        // Clears the attempts and reports of the previous row, which the callbacks would otherwise
        // append to.
        _run = Run();
    }

    // Takes things down in the order of their dependence: the transfer uses the client and the
    // clock, so it goes first, and the clock goes only after the service built on it. The
    // directory is removed once nothing can write to it.
    void cleanup()
    {
        _transfer.reset();
        _client.reset();
        _service.reset();
        _clock.reset();
        _dir.reset();
    }

    // One reply shapes the download; the file, the Range headers sent and
    // the outcome show whether it resumed, restarted or stopped.
    void oneReply_data()
    {
        // With a prefix the first request asks for the rest, so 1000 bytes on disk give
        // "bytes=1000-". An empty entry in the ranges column is a request sent without a Range.
        // The length of that list also fixes how many requests are made.
        QTest::addColumn<int>("prefix"); // bytes already in the partial file
        QTest::addColumn<FakePackageCue>("cue");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<QByteArray>>("ranges");
        QTest::newRow("206 appends") << 1000 << FakePackageCue::honourRange << QString()
                                     << QList<QByteArray>{"bytes=1000-"};
        QTest::newRow("fresh download") << 0 << FakePackageCue::honourRange << QString() << QList<QByteArray>{""};
        QTest::newRow("200 restarts from byte 0")
            << 1000 << FakePackageCue::ignoreRange << QString() << QList<QByteArray>{"bytes=1000-"};
        QTest::newRow("wrong first byte is not retried")
            << 1000 << FakePackageCue::wrongStart << u"invalid_range"_s << QList<QByteArray>{"bytes=1000-"};
        QTest::newRow("early close resumes by Range")
            << 0 << FakePackageCue::cutHalfway << QString() << QList<QByteArray>{"", "bytes=20000-"};
    }
    void oneReply()
    {
        // For the cut row the package of 40000 bytes breaks off after 20000. The second request
        // then asks for "bytes=20000-", and the file must come out whole from the two halves.
        QFETCH(int, prefix);
        QFETCH(FakePackageCue, cue);
        QFETCH(QString, failure);
        QFETCH(QList<QByteArray>, ranges);
        const QByteArray package = packageBytes(40000);
        addFakePackage(*_service, mainPath, package);
        cueFakePackage(*_service, mainPath, cue);
        // A prefix that differs from the package shows a restart.
        if (prefix > 0)
            writeFile(partialPath(),
                      cue == FakePackageCue::ignoreRange ? QByteArray(prefix, 'x') : package.left(prefix));

        startDownload(package.size(), {urlOf(mainPath)});
        // Only the cut row has a retry to wait for. In the others the clock stays still, so an
        // unexpected retry would never start and outcome() would give up without a value.
        if (cue == FakePackageCue::cutHalfway)
            QVERIFY(passRetryWait(1s));
        QCOMPARE(outcome(), failure);
        QCOMPARE(fakePackageRanges(*_service, mainPath), ranges);
        if (failure.isEmpty()) {
            QVERIFY(readFile(partialPath()) == package);
            // The count includes what was on disk before: a prefix of 1000 and a 206 body of 39000
            // end at 40000, which makes the fraction exactly 1.
            QCOMPARE(_run.reports.last().received, package.size());
            QCOMPARE(_run.reports.last().fraction(), std::optional(1.0));
        }
    }

    void refusedRangeEmptiesAndMovesOn()
    {
        // The main source refuses to continue at byte 5000. The partial file is emptied, and after
        // the first retry wait the second attempt goes to the mirror.
        const QByteArray package = packageBytes(30000);
        addFakePackage(*_service, mainPath, package);
        addFakePackage(*_service, mirrorPath, package);
        cueFakePackage(*_service, mainPath, FakePackageCue::refuseRange);
        writeFile(partialPath(), package.left(5000));

        startDownload(package.size(), {urlOf(mainPath), urlOf(mirrorPath)});
        QVERIFY(passRetryWait(1s));
        QCOMPARE(outcome(), QString());
        QCOMPARE(fakePackageRanges(*_service, mainPath), QList<QByteArray>{"bytes=5000-"});
        // The mirror is asked without a Range, which shows that the 5000 old bytes were dropped
        // before the second attempt and not offered to the next source.
        QCOMPARE(fakePackageRanges(*_service, mirrorPath), QList<QByteArray>{""});
        QCOMPARE(_run.attempts, QList<int>{2});
        QVERIFY(readFile(partialPath()) == package);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        QTest::newRow("503") << 503 << true;
        QTest::newRow("408") << 408 << true;
        QTest::newRow("429") << 429 << true;
        QTest::newRow("404") << 404 << false;
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(bool, retried);
        const QByteArray package = packageBytes(10000);
        addFakePackage(*_service, mainPath, package);
        // Two failures, then the real reply: a retried status needs three requests, after waits of
        // one and two seconds.
        failFakePackage(*_service, mainPath, status, 2);

        startDownload(std::nullopt, {urlOf(mainPath)});
        if (!retried) {
            // The clock has not moved, so ending here with a single request shows that a 404 is
            // final and starts no wait.
            QCOMPARE(outcome(), u"http"_s);
            QCOMPARE(fakePackageRanges(*_service, mainPath).size(), 1);
            return;
        }
        // The first wait is one second, the second two; neither is cut short.
        QVERIFY(_clock->waitForScheduled(1s));
        QVERIFY(!_run.done->isDone());
        _clock->advance(1s);
        QVERIFY(passRetryWait(2s));
        QCOMPARE(outcome(), QString());
        QCOMPARE(_run.attempts, (QList<int>{2, 3}));
        QCOMPARE(fakePackageRanges(*_service, mainPath).size(), 3);
        QVERIFY(readFile(partialPath()) == package);
        // Without a size the total came from the reply.
        QCOMPARE(_run.reports.last().total, std::optional<qint64>(package.size()));
    }

    void threeFailuresEndIt()
    {
        addFakePackage(*_service, mainPath, packageBytes(1000));
        failFakePackage(*_service, mainPath, 502, 3);
        startDownload(std::nullopt, {urlOf(mainPath)});
        QVERIFY(passRetryWait(1s));
        QVERIFY(passRetryWait(2s));
        // After the third failure there is no further wait: the clock has moved by 1 s and 2 s
        // only, and the download must already end. A lasting 502 is reported as "network", unlike
        // the 404 above, which gives "http".
        QCOMPARE(outcome(), u"network"_s);
        QCOMPARE(fakePackageRanges(*_service, mainPath).size(), 3);
    }

    void silenceTimesOutAndResumes()
    {
        const QByteArray package = packageBytes(40000);
        addFakePackage(*_service, mainPath, package);
        cueFakePackage(*_service, mainPath, FakePackageCue::stallHalfway);
        startDownload(package.size(), {urlOf(mainPath)});
        // Time may move only once the first half is on disk and the reply has stalled. Otherwise
        // the 30 s of silence could be counted from a point before the last bytes came.
        QVERIFY(spinUntil([this] { return _service->stalledCount() == 1 && QFile(partialPath()).size() == 20000; }));
        _clock->advance(29s);
        QVERIFY(!_run.done->isDone());
        _clock->advance(1s);
        // The 29 s and 1 s add up to the 30 s limit. The timeout does not end the download but
        // leads to the ordinary first retry wait, after which the request continues at byte 20000.
        QVERIFY(passRetryWait(1s));
        QCOMPARE(outcome(), QString());
        QCOMPARE(fakePackageRanges(*_service, mainPath), (QList<QByteArray>{"", "bytes=20000-"}));
        QVERIFY(readFile(partialPath()) == package);
    }

    // Two slow sources: the first two attempts leave theirs after 15 s, the
    // third runs to its end however slow it is.
    void slowSourcesRotate()
    {
        // Large enough to come in several chunks once the stall ends, so
        // that the first of them finds the source slow with the file still
        // incomplete.
        const QByteArray package = packageBytes(4 * 1024 * 1024);
        addFakePackage(*_service, mainPath, package);
        addFakePackage(*_service, mirrorPath, package);
        // The attempts go main, mirror, main, and each must stall. The main path is therefore cued
        // twice, one cue for each of its two requests.
        for (const QString &path : {mainPath, mirrorPath, mainPath})
            cueFakePackage(*_service, path, FakePackageCue::stallHalfway);
        startDownload(package.size(), {urlOf(mainPath), urlOf(mirrorPath)});

        // Bytes already on disk when the current attempt began, from which the position of its
        // stall is worked out.
        qint64 reached = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QVERIFY(spinUntil([this] { return _service->stalledCount() == 1; }));
            // Everything before the stall is on disk.
            QVERIFY(spinUntil([&] {
                const qint64 now = QFile(partialPath()).size();
                // The stall comes halfway through what was left: reached + (size - reached) / 2,
                // the same as (size + reached) / 2. From nothing, 4194304 bytes stall at 2097152;
                // from 3000000 they stall at 3597152.
                return now > reached && now == (package.size() + reached) / 2;
            }));
            // Fifteen seconds is below the 30 s of silence that would time the reply out, so it is
            // the slow-source rule that acts once the released bytes arrive.
            _clock->advance(15s);
            _service->releaseHeld();
            if (attempt < 3) {
                // The waits grow with the attempt: 1000 ms after the first and 2000 ms after the
                // second. The third has none, as it runs to its end.
                QVERIFY(passRetryWait(Milliseconds(1000 * attempt)));
                reached = QFile(partialPath()).size();
                QVERIFY(reached < package.size());
            }
        }
        QCOMPARE(outcome(), QString());
        QCOMPARE(_run.attempts, (QList<int>{2, 3}));
        QCOMPARE(fakePackageRanges(*_service, mainPath).size(), 2);
        QCOMPARE(fakePackageRanges(*_service, mirrorPath).size(), 1);
        // Only the start of the header is compared, because the exact offset depends on how many
        // chunks arrived before the slow source was left.
        QCOMPARE(fakePackageRanges(*_service, mirrorPath).first().left(6), QByteArray("bytes="));
        QVERIFY(readFile(partialPath()) == package);
    }

    void sizeRules_data()
    {
        // The requests column tells the two kinds of refusal apart: 0 means the size was rejected
        // before anything was sent, 1 means the reply gave it away. The number 1073741825 is 2^30
        // + 1, one byte over the limit.
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::addColumn<FakePackageCue>("cue");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");
        QTest::newRow("no size") << std::optional<qint64>() << FakePackageCue::honourRange << QString() << 1;
        QTest::newRow("size 0") << std::optional<qint64>(0) << FakePackageCue::honourRange << u"size"_s << 0;
        QTest::newRow("over 1 GiB") << std::optional<qint64>(1073741825) << FakePackageCue::honourRange << u"size"_s
                                    << 0;
        QTest::newRow("200 longer than the size")
            << std::optional<qint64>(4000) << FakePackageCue::ignoreRange << u"size"_s << 1;
    }
    void sizeRules()
    {
        QFETCH(std::optional<qint64>, size);
        QFETCH(FakePackageCue, cue);
        QFETCH(QString, failure);
        QFETCH(int, requests);
        // The package has 5000 bytes, so in the row with size 4000 a full 200 reply exceeds the
        // announced size and must fail instead of being stored.
        addFakePackage(*_service, mainPath, packageBytes(5000));
        cueFakePackage(*_service, mainPath, cue);
        startDownload(size, {urlOf(mainPath)});
        QCOMPARE(outcome(), failure);
        QCOMPARE(fakePackageRanges(*_service, mainPath).size(), requests);
    }

    void oversizedPartialStartsAgain()
    {
        const QByteArray package = packageBytes(3000);
        addFakePackage(*_service, mainPath, package);
        // With 4000 bytes on disk for a package of 3000 there is nothing left to ask for. The file
        // must be started over, so the request carries no Range and none of the filler remains.
        writeFile(partialPath(), QByteArray(4000, 'x'));
        startDownload(package.size(), {urlOf(mainPath)});
        QCOMPARE(outcome(), QString());
        QCOMPARE(fakePackageRanges(*_service, mainPath), QList<QByteArray>{""});
        QVERIFY(readFile(partialPath()) == package);
    }

    void cancelEndsRetryWait()
    {
        addFakePackage(*_service, mainPath, packageBytes(1000));
        failFakePackage(*_service, mainPath, 503);
        startDownload(std::nullopt, {urlOf(mainPath)});
        QVERIFY(_clock->waitForScheduled(1s));
        // No event loop runs between this call and the check below, so cancel() itself has to
        // complete the download while the retry timer is still pending.
        _transfer->cancel();
        // At once, with no time passing.
        QVERIFY(_run.done->isDone());
        QCOMPARE(outcome(), u"cancelled"_s);
        QCOMPARE(fakePackageRanges(*_service, mainPath).size(), 1);
    }

    void cancelMidBodyKeepsThePartial()
    {
        const QByteArray package = packageBytes(40000);
        addFakePackage(*_service, mainPath, package);
        cueFakePackage(*_service, mainPath, FakePackageCue::stallHalfway);
        startDownload(package.size(), {urlOf(mainPath)});
        QVERIFY(spinUntil([this] { return QFile(partialPath()).size() == 20000; }));
        _transfer->cancel();
        QCOMPARE(outcome(), u"cancelled"_s);
        // The half that arrived stays on disk, where a later download can continue from it.
        QCOMPARE(readFile(partialPath()), package.left(20000));
    }

    void emptySourcesRefused()
    {
        startDownload(std::nullopt, {});
        // The refusal comes through the completion like any other failure. Thrown straight from
        // download(), it would escape startDownload() and never reach this line.
        QCOMPARE(outcome(), u"sources"_s);
    }

    void verifyDownload_data()
    {
        // SHA-256 gives 32 bytes, so 64 hexadecimal digits. The "not hexadecimal" row keeps that
        // length and changes only the last digit, so that the length alone cannot be what refuses
        // it.
        const QByteArray digest = QCryptographicHash::hash(packageBytes(7000), QCryptographicHash::Sha256).toHex();
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("holds");
        QTest::newRow("lower case") << QString::fromLatin1(digest) << true << true;
        QTest::newRow("upper case") << QString::fromLatin1(digest.toUpper()) << true << true;
        QTest::newRow("63 digits") << QString::fromLatin1(digest.left(63)) << true << false;
        QTest::newRow("65 digits") << QString::fromLatin1(digest + '0') << true << false;
        QTest::newRow("not hexadecimal") << QString::fromLatin1(digest.left(63) + 'g') << true << false;
        QTest::newRow("another file's") << QString(64, u'0') << true << false;
        QTest::newRow("no file") << QString::fromLatin1(digest) << false << false;
    }
    void verifyDownload()
    {
        QFETCH(QString, digest);
        QFETCH(bool, present);
        QFETCH(bool, holds);
        const QString path = _dir->filePath(u"Plimor.deb"_s);
        if (present)
            writeFile(path, packageBytes(7000));
        // The qualifier is needed: inside the class the name verifyDownload finds this test slot
        // first and hides the function under test. A missing file must answer false, not throw.
        QCOMPARE(await(plimor::verifyDownload(path, digest)), holds);
    }

    void contentRange_data()
    {
        // The grammar is strict on purpose in these rows: signs and stray spaces, which
        // QByteArray::toLongLong would take, must be refused. The two long numbers lie on either
        // side of the largest qint64, 9223372036854775807, which must still be read exactly.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QList<qint64>>("read"); // empty: refused
        QTest::newRow("whole") << QByteArray("bytes 0-99/100") << QList<qint64>{0, 99, 100};
        QTest::newRow("tail") << QByteArray("bytes 40-99/100") << QList<qint64>{40, 99, 100};
        QTest::newRow("unknown length") << QByteArray("bytes 0-99/*") << QList<qint64>{};
        QTest::newRow("unsatisfied") << QByteArray("bytes */100") << QList<qint64>{};
        QTest::newRow("other unit") << QByteArray("items 0-99/100") << QList<qint64>{};
        QTest::newRow("sign") << QByteArray("bytes +0-99/100") << QList<qint64>{};
        QTest::newRow("inner space") << QByteArray("bytes 0 -99/100") << QList<qint64>{};
        QTest::newRow("trailing space") << QByteArray("bytes 0-99/100 ") << QList<qint64>{};
        QTest::newRow("missing last") << QByteArray("bytes 0-/100") << QList<qint64>{};
        QTest::newRow("past qint64") << QByteArray("bytes 0-99/99999999999999999999") << QList<qint64>{};
        QTest::newRow("largest qint64") << QByteArray("bytes 0-1/9223372036854775807")
                                        << QList<qint64>{0, 1, std::numeric_limits<qint64>::max()};
        QTest::newRow("empty") << QByteArray() << QList<qint64>{};
    }
    void contentRange()
    {
        QFETCH(QByteArray, header);
        QFETCH(QList<qint64>, read);
        const std::optional<ContentRange> range = readContentRange(header);
        // An empty expected list stands for no value, so each refused row is settled here and the
        // fields are compared only when there is a range.
        QCOMPARE(range.has_value(), !read.isEmpty());
        if (range)
            QCOMPARE((QList<qint64>{range->first, range->last, range->complete}), read);
    }
};

PLIMOR_TEST_GUILESS_MAIN(UpdateTransferTest)
#include "tst_update_transfer.moc"
