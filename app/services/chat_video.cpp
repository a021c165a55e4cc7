/*
 * Decides whether a chat video is worth compressing, and runs the compression under time limits
 * and a user's cancel. The main coroutine probes the input, starts the compression as a separate
 * coroutine, then waits for its result, the cancel or the timeout. An unusable result falls back
 * to the original bytes, while errors, cancels and timeouts are thrown. `VideoCompressionRun` is
 * shared between the two coroutines, so that a compression ending after its caller gave up still
 * has its output removed.
 */
#include "services/chat_video.h"

#include "core/async/async.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr Milliseconds videoProbeLimit = 10s;
constexpr Milliseconds videoCompressionLimit = 75s;
constexpr Milliseconds videoCancelLimit = 2s;
// Exactly 8 MiB is not yet above it, as the comparison is strict.
constexpr qint64 videoSizeWorthCompressing = 8 * 1024 * 1024;

using VideoResult = ChatVideoCompressor::Result;

CompressedMedia unchangedVideo(const QString &path, const QString &filename)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(u"Cannot read %1: %2"_s.arg(path, file.errorString()).toStdString());
    return CompressedMedia{file.readAll(), filename};
}

// By path and by file-system identity: a link or another spelling of the
// input's path is still the input.
bool sameVideoFile(const QString &one, const QString &other)
{
    if (one == other)
        return true;
    // The canonical path is empty for a missing file, so the check for empty keeps two missing
    // files from counting as one.
    const QString canonical = QFileInfo(one).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath())
        return true;
    // Device and inode also catch hard links, whose canonical paths differ.
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(one).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(other).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Deletes the compressor's output, never the input.
void cleanVideoOutput(const QString &output, const QString &input)
{
    if (output.isEmpty() || !QFileInfo::exists(output) || sameVideoFile(output, input))
        return;
    QFile::remove(output);
}

// Comparing the longer and the shorter side treats portrait like landscape: without `hd`,
// 1080x1920 still gets 1280x720, while 3840x2160 drops to 960x540.
ChatVideoCompressor::Preset videoPreset(bool hd, int width, int height)
{
    if (hd)
        return ChatVideoCompressor::Preset::Size1280x720;
    if (std::max(width, height) > 1920 || std::min(width, height) > 1080)
        return ChatVideoCompressor::Preset::Size960x540;
    return ChatVideoCompressor::Preset::Size1280x720;
}

// What outlives the operation: a compression it gave up on still ends
// some time, and its output must not stay behind.
struct VideoCompressionRun {
    QString input;
    // Set once the caller has given up; from then on progress is dropped and a late output is
    // deleted.
    bool abandoned = false;
    Completion<std::optional<VideoResult>> finished;
};

// The caller does not await this, so the job and the run are taken by value to live in the
// coroutine's frame. The compressor is only referenced and must outlast the compression.
QCoro::Task<> runVideoCompression(ChatVideoCompressor &compressor, ChatVideoCompressor::Job job,
                                  std::shared_ptr<VideoCompressionRun> run)
{
    try {
        std::optional<VideoResult> result = co_await compressor.compress(std::move(job));
        if (run->abandoned && result)
            cleanVideoOutput(result->output, run->input);
        run->finished.setValue(std::move(result));
    } catch (...) {
        // With nobody awaiting the task, `finished` is the only way for an error to reach the
        // caller.
        run->finished.setError(std::current_exception());
    }
}

// Ends when the object does, so that a callback never outlives the
// operation that installed it.
struct VideoConnection {
    QMetaObject::Connection connection;
    ~VideoConnection() { QObject::disconnect(connection); }
};

// A result worth sending only when it is smaller in bytes and no
// larger in either dimension. The output is deleted whatever comes of it.
CompressedMedia usableOutput(const VideoResult &result, const ChatVideoCompressor::Probe &input, const QString &path,
                             const QString &filename)
{
    if (sameVideoFile(result.output, path))
        return unchangedVideo(path, filename);
    // Declared before the output's `QFile`, so it is destroyed after it: the bytes are read and
    // the file closed before the deletion, on early returns and exceptions too.
    struct Clean {
        const QString &output;
        const QString &input;
        ~Clean() { cleanVideoOutput(output, input); }
    } clean{result.output, path};

    if (result.width < 1 || result.height < 1)
        return unchangedVideo(path, filename);
    // Long side is compared with long and short with short, so a 720x1280 output of a 1920x1080
    // input is accepted.
    if (std::max(result.width, result.height) > std::max(input.width, input.height) ||
        std::min(result.width, result.height) > std::min(input.width, input.height))
        return unchangedVideo(path, filename);
    const qint64 outputLength = QFileInfo(result.output).size();
    const qint64 inputLength = QFileInfo(path).size();
    // A missing output has size 0 and lands here as well.
    if (outputLength < 1 || outputLength >= inputLength)
        return unchangedVideo(path, filename);
    QFile output(result.output);
    if (!output.open(QIODevice::ReadOnly))
        throw std::runtime_error(u"Cannot read %1: %2"_s.arg(result.output, output.errorString()).toStdString());
    // Only the last extension goes: "clip.final.mov" becomes "clip.final.mp4", and a bare "clip"
    // becomes "clip.mp4".
    static const QRegularExpression lastExtension(u"\\.[^.]+$"_s);
    QString name = filename;
    name.replace(lastExtension, QString());
    return CompressedMedia{output.readAll(), name + u".mp4"_s};
}

} // namespace

void MediaCompressionCancel::cancel()
{
    if (_cancelled)
        return;
    // Set before the signal, so that slots already see the cancelled state; the check above keeps
    // the signal from being sent twice.
    _cancelled = true;
    Q_EMIT cancelRequested();
}

bool chatVideoNeedsCompression(const QString &filename, qint64 size, qint64 maxBytes)
{
    // For a name without a dot, `lastIndexOf` gives −1 and the whole name is taken as the
    // extension.
    const QString extension = filename.mid(filename.lastIndexOf(u'.') + 1).toLower();
    if (extension != u"mp4" && extension != u"webm" && extension != u"mov" && extension != u"m4v")
        return false;
    // A 5 MiB video is compressed when `maxBytes` is 4 MiB but not when it is 20 MiB.
    return size > videoSizeWorthCompressing || size > maxBytes;
}

// Without a compressor only the cancel is honoured; quality and progress have no effect.
QCoro::Task<CompressedMedia> compressChatVideo(QString path, QString filename, bool,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)>)
{
    if (cancel && cancel->cancelled())
        throw MediaCompressionCancelled();
    static_assert(!canCompressChatVideo, "a platform with a compressor passes it to the overload below");
    co_return unchangedVideo(path, filename);
}

QCoro::Task<CompressedMedia> compressChatVideo(ChatVideoCompressor &compressor, Clock &clock, QString path,
                                               QString filename, bool hd,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)> onProgress)
{
    if (!cancel)
        cancel = std::make_shared<MediaCompressionCancel>();
    if (cancel->cancelled())
        throw MediaCompressionCancelled();
    // One compression at a time in the process; a second video goes as it is
    // rather than wait behind the first.
    if (compressor.busy())
        co_return unchangedVideo(path, filename);

    QCoro::Task<ChatVideoCompressor::Probe> probing = compressor.probe(path);
    // A failed or late probe goes straight to the caller: nothing has been started yet that would
    // need stopping.
    const ChatVideoCompressor::Probe probe = co_await withTimeout(std::move(probing), videoProbeLimit, clock);
    // The cancel signal is not connected yet, so a cancel made during the probe shows only in the
    // flag.
    if (cancel->cancelled())
        throw MediaCompressionCancelled();

    auto run = std::make_shared<VideoCompressionRun>();
    run->input = path;
    VideoConnection progress{QObject::connect(&compressor, &ChatVideoCompressor::progress, &compressor,
                                              [run, cancel, onProgress](double percent) {
                                                  if (run->abandoned || cancel->cancelled() || !onProgress)
                                                      return;
                                                  // The compressor reports percent and the caller gets
                                                  // a fraction: 42 becomes 0.42, and 130 is held at 1.
                                                  onProgress(std::clamp(percent / 100.0, 0.0, 1.0));
                                              })};

    ChatVideoCompressor::Job job;
    job.input = path;
    job.preset = videoPreset(hd, probe.width, probe.height);
    // Runs on its own after the returned task is dropped; its outcome arrives through
    // `run->finished`.
    runVideoCompression(compressor, std::move(job), run);

    // C++ forbids `co_await` inside a catch handler, so the error is kept here and the stopping is
    // done after it.
    std::exception_ptr failure;
    try {
        // Whichever comes first: the result, the user's cancel or the bound.
        Completion<std::optional<VideoResult>> first;
        VideoConnection cancelled{
            QObject::connect(cancel.get(), &MediaCompressionCancel::cancelRequested, cancel.get(), [first]() mutable {
                first.setError(std::make_exception_ptr(MediaCompressionCancelled()));
            })};
        TimerHandle bound = clock.schedule(
            videoCompressionLimit, [first]() mutable { first.setError(std::make_exception_ptr(TimeoutError())); });
        // The completions are parameters, not captures: the lambda object dies at the end of this
        // statement, while parameters live on in the coroutine's frame.
        [](Completion<std::optional<VideoResult>> source,
           Completion<std::optional<VideoResult>> target) -> QCoro::Task<> {
            try {
                target.setValue(co_await source);
            } catch (...) {
                target.setError(std::current_exception());
            }
        }(run->finished, first);
        const std::optional<VideoResult> result = co_await first;

        // A result can arrive although the user has cancelled; its output is deleted, and the
        // throw goes through the handler below like any other failure.
        if (cancel->cancelled()) {
            if (result)
                cleanVideoOutput(result->output, path);
            throw MediaCompressionCancelled();
        }
        if (!result || result->output.isEmpty() || result->cancelled) {
            // Whatever a cancelled compression left behind goes too.
            if (result)
                cleanVideoOutput(result->output, path);
            co_return unchangedVideo(path, filename);
        }
        co_return usableOutput(*result, probe, path, filename);
    } catch (...) {
        failure = std::current_exception();
    }

    // Must precede the wait below, during which the compression may end and has to find the flag
    // set to delete its output.
    run->abandoned = true;
    try {
        QCoro::Task<> stopping = compressor.cancel();
        // An error or timeout while stopping is swallowed, so that the caller gets the original
        // failure, at most about two seconds later.
        co_await withTimeout(std::move(stopping), videoCancelLimit, clock);
    } catch (...) {}
    std::rethrow_exception(failure);
}

} // namespace plimor

#include "moc_chat_video.cpp"
