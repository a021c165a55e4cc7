/*
 * Downloads one file over HTTP into a partial file, resuming from the bytes already there, and
 * checks a file's SHA-256. `download` makes up to three attempts over the sources in turn; each
 * `_attempt` asks for the missing tail, checks the reply's status and figures, then writes the
 * body chunk by chunk. The transfer and its running coroutines share one state, so `cancel` or the
 * destructor can set the flag, abort the request and end a retry wait while the coroutine still
 * has its state. `verifyDownload` stands apart: `download` never calls it.
 */
#include "services/update/update_transfer.h"

#include "data/http/http_errors.h"
#include "data/http/network_reply.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the network layer may hold ahead of the disk: the body streams
// through, never gathered whole.
constexpr qint64 replyBufferSize = 256 * 1024;
// A short error body is read to its end rather than aborted: aborting it
// while Qt still delivers the error makes Qt report a fault of its own.
constexpr Milliseconds errorBodyLimit = 30s;

// Built outside the coroutines: g++ 12 miscompiles brace lists in them.
UpdateTransferProgress progressOf(qint64 received, std::optional<qint64> total, double rate)
{
    UpdateTransferProgress progress;
    progress.received = received;
    progress.total = total;
    progress.bytesPerSecond = rate;
    return progress;
}

// An empty text is refused, since all_of alone would accept it; signs and spaces fail too, which
// toLongLong would let through.
bool digitsOnly(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<qint64> readCount(QByteArrayView text)
{
    // 19 digits may already pass qint64; toLongLong says so.
    if (!digitsOnly(text) || text.size() > 19)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toByteArray().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Decides whether `download` may try again. Timeouts, SlowSourceTimeout among them, transport
// errors and the kinds "network", "incomplete" and "range" may pass on a new attempt; "http",
// "size", "invalid_range" and a failed disk write end the download at once. Rethrowing is how the
// type of a stored exception is read.
bool isRetried(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const TransportError &) {
        return true;
    } catch (const UpdateTransferFailure &failure) {
        return failure.kind() == u"network" || failure.kind() == u"incomplete" || failure.kind() == u"range";
    } catch (...) {
        return false;
    }
}

bool emptyFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

[[noreturn]] void throwFileFailure(const QFile &file)
{
    throw std::runtime_error(u"Cannot write %1: %2"_s.arg(file.fileName(), file.errorString()).toStdString());
}

} // namespace

// The base is built before the members, so the message still reads `kind` before the move takes
// it.
UpdateTransferFailure::UpdateTransferFailure(QString kind, std::optional<int> status)
    : std::runtime_error(
          (status ? u"update transfer %1 (HTTP %2)"_s.arg(kind).arg(*status) : u"update transfer %1"_s.arg(kind))
              .toStdString()),
      _kind(std::move(kind)),
      _status(status)
{}

std::optional<ContentRange> readContentRange(QByteArrayView header)
{
    constexpr QByteArrayView prefix("bytes ");
    if (!header.startsWith(prefix))
        return std::nullopt;
    const QByteArrayView rest = header.sliced(prefix.size());
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const std::optional<qint64> first = readCount(rest.first(dash));
    const std::optional<qint64> last = readCount(rest.sliced(dash + 1, slash - dash - 1));
    const std::optional<qint64> complete = readCount(rest.sliced(slash + 1));
    if (!first || !last || !complete)
        return std::nullopt;
    ContentRange range;
    range.first = *first;
    range.last = *last;
    range.complete = *complete;
    return range;
}

// Shared by the transfer and its coroutines, which take the pointer by value so that their frames
// keep it when the transfer is destroyed in the middle of a wait. `client` and `clock` are
// references and must outlive them.
struct UpdateTransfer::State {
    State(QNetworkAccessManager &client, Clock &clock, Milliseconds reportInterval)
        : client(client),
          clock(clock),
          reportInterval(reportInterval)
    {}

    QNetworkAccessManager &client;
    Clock &clock;
    const Milliseconds reportInterval;
    bool cancelled = false;
    // The retry wait under way, which `cancel` ends at once.
    std::optional<Completion<void>> cancelSignal;
    // The request in flight, made anew for every attempt.
    QPointer<QNetworkReply> request;

    void _ensureActive() const
    {
        if (cancelled)
            throw UpdateTransferCancelled();
    }
    void _abortRequest()
    {
        if (QNetworkReply *reply = request.data())
            reply->abort();
        request.clear();
    }

    static QCoro::Task<> _attempt(std::shared_ptr<State> self, std::optional<qint64> size,
                                  std::function<void(const UpdateTransferProgress &)> onProgress, QString partialPath,
                                  QUrl source, bool leaveSlowSource);
    static QCoro::Task<> drain(std::shared_ptr<State> self, detail::ReplyHandle reply);
    static QCoro::Task<> retryWait(std::shared_ptr<State> self, Milliseconds delay);
};

// Lets an unwanted reply go without leaving its connection open.
QCoro::Task<> UpdateTransfer::State::drain(std::shared_ptr<State> self, detail::ReplyHandle reply)
{
    if (reply && detail::replyStatus(*reply.get()) >= 400)
        co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Finished, errorBodyLimit, self->clock);
    reply.reset();
}

QCoro::Task<> UpdateTransfer::State::retryWait(std::shared_ptr<State> self, Milliseconds delay)
{
    Completion<void> woken;
    // The timer and `cancel` settle the same completion, so whichever comes first ends the wait.
    // It does not tell which one it was: the loop in `download` checks the flag next.
    TimerHandle timer = self->clock.schedule(delay, [woken]() mutable { woken.setDone(); });
    self->cancelSignal = woken;
    co_await woken;
    self->cancelSignal.reset();
}

QCoro::Task<> UpdateTransfer::State::_attempt(std::shared_ptr<State> self, std::optional<qint64> size,
                                              std::function<void(const UpdateTransferProgress &)> onProgress,
                                              QString partialPath, QUrl source, bool leaveSlowSource)
{
    self->_ensureActive();
    const QFileInfo existing(partialPath);
    qint64 offset = existing.exists() ? existing.size() : 0;
    // A partial file longer than the file can be is no prefix of it, so it is emptied: with `size`
    // 5000 and 6000 bytes on disk the request starts at 0. An equal length passes.
    if (offset > maximumFileSize || (size && offset > *size)) {
        if (!emptyFile(partialPath))
            throw std::runtime_error(u"Cannot empty %1"_s.arg(partialPath).toStdString());
        offset = 0;
    }
    onProgress(progressOf(offset, size, 0));
    self->_ensureActive();

    QNetworkRequest request = detail::prepareRequest(source);
    // Redirects are not followed: a 302 comes back as a status here and ends as "http", which is
    // not retried.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Byte counts on the wire and on disk must agree.
    request.setRawHeader("Accept-Encoding", "identity");
    // An open range: 1000 bytes on disk ask for "bytes=1000-", the byte at index 1000 being the
    // first one missing.
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    detail::ReplyHandle reply(self->client.get(request));
    reply->setReadBufferSize(replyBufferSize);
    self->request = reply.get();

    const bool headArrived =
        co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, requestTimeout, self->clock);
    // Cancellation is checked before the timeout and the transport error, since `cancel` aborts
    // the reply and the abort would otherwise read as a network fault.
    self->_ensureActive();
    if (!headArrived)
        throw RequestTimeout();
    if (!reply || detail::replyStatus(*reply.get()) == 0 || detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply ? reply->errorString() : u"The request was abandoned"_s,
                             reply ? int(reply->error()) : 0);

    const int status = detail::replyStatus(*reply.get());
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> contentLength =
        declared.isValid() ? std::optional(declared.toLongLong()) : std::nullopt;
    std::optional<qint64> expected;
    std::optional<qint64> total;
    if (status == 206) {
        const std::optional<ContentRange> range = readContentRange(reply->rawHeader("Content-Range"));
        // With 1000 bytes on disk, "bytes 1000-4999/5000" and a Content-Length of 4000 fit: 4000
        // bytes are expected, 5000 in total. A range that starts elsewhere would leave a gap or an
        // overlap in the file. One that stops early, 1000-1999/5000, passes here, ends as
        // "incomplete" and lets a further attempt go on from 2000.
        const bool fits = range && range->first == offset && range->last >= offset && range->last < range->complete &&
                          range->complete <= maximumFileSize && (!size || range->complete == *size) &&
                          (!contentLength || *contentLength == range->last - offset + 1);
        if (!fits) {
            co_await drain(self, std::move(reply));
            throw UpdateTransferFailure(u"invalid_range"_s);
        }
        expected = range->last - offset + 1;
        total = range->complete;
    } else if (status == 200) {
        // The server ignored the range: the whole file comes again.
        expected = contentLength;
        // Without a Content-Length the release's size stands in, so excess bytes are still caught.
        // Zeroing `offset` makes the open below truncate rather than append.
        total = contentLength ? contentLength : size;
        offset = 0;
    } else {
        co_await drain(self, std::move(reply));
        if (status == 416) {
            // The server has nothing to send from this offset; the emptied file makes the retry
            // ask without a Range.
            emptyFile(partialPath);
            throw UpdateTransferFailure(u"range"_s, 416);
        }
        const bool transient = status >= 500 || status == 408 || status == 429;
        throw UpdateTransferFailure(transient ? u"network"_s : u"http"_s, status);
    }
    if (total && (*total > maximumFileSize || (size && *total != *size))) {
        co_await drain(self, std::move(reply));
        throw UpdateTransferFailure(u"size"_s);
    }

    QFile file(partialPath);
    // Unbuffered: every chunk is on disk before the next is read.
    const QIODevice::OpenMode mode = offset > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode | QIODevice::Unbuffered))
        throwFileFailure(file);
    const qint64 started = self->clock.elapsed();
    qint64 lastReport = started;
    qint64 receivedAtReport = offset;
    qint64 received = offset;
    qint64 replyBytes = 0;
    double rate = 0;
    onProgress(progressOf(offset, total, 0));

    for (;;) {
        QPointer<QNetworkReply> guard(reply.get());
        const bool ready =
            co_await detail::ReplyWait(guard.data(), detail::ReplyStage::Data, requestTimeout, self->clock);
        self->_ensureActive();
        if (!ready)
            throw RequestTimeout();
        if (!guard)
            throw TransportError(u"The request was abandoned"_s);
        const QByteArray chunk = guard->readAll();
        if (chunk.isEmpty()) {
            if (guard->isFinished()) {
                // A body cut short of a known length skips this throw and fails as "incomplete"
                // below; with no known length, or with all bytes in, the transport error itself is
                // thrown.
                if (detail::hasTransportFailure(*guard) && !(expected && replyBytes < *expected))
                    throw TransportError(guard->errorString(), guard->error());
                break;
            }
            continue;
        }
        received += chunk.size();
        replyBytes += chunk.size();
        // Checked before the write, so surplus bytes never reach the file.
        if (received > maximumFileSize || (total && received > *total) || (expected && replyBytes > *expected))
            throw UpdateTransferFailure(u"size"_s);
        if (file.write(chunk) != chunk.size())
            throwFileFailure(file);
        const qint64 now = self->clock.elapsed();
        // 131072 bytes within 250 ms give 131072 * 1e6 / 250000 = 524288 bytes per second. Chunks
        // that arrive between two reports count towards the next one.
        if (now - lastReport >= self->reportInterval.count()) {
            // Bytes per microsecond scaled to the second, as measured on the
            // clock's millisecond readings.
            rate = double(received - receivedAtReport) * 1e6 / double((now - lastReport) * 1000);
            lastReport = now;
            receivedAtReport = received;
            onProgress(progressOf(received, total, rate));
        }
        // A chunk that completes the file is kept, however slowly it came.
        const bool complete = total && received == *total;
        if (leaveSlowSource && !complete && now - started >= slowSourceWindow.count()) {
            // The average runs from the start of this body, without the resumed bytes. After 15 s
            // it needs 7864320 bytes to reach `slowestRate`; with less, the attempt is given up
            // and `download` turns to the next source. Being tested on arriving chunks, it leaves
            // total silence to `requestTimeout`.
            const double average = double(received - offset) / (double(now - started) / 1000.0);
            if (average < slowestRate)
                throw SlowSourceTimeout();
        }
    }
    self->_ensureActive();
    // Each figure that is known must match exactly; a short file is kept, and a further attempt
    // resumes it.
    if ((expected && replyBytes != *expected) || (total && received != *total) || (size && received != *size))
        throw UpdateTransferFailure(u"incomplete"_s);
    onProgress(progressOf(received, total, rate));
}

UpdateTransfer::UpdateTransfer(QNetworkAccessManager &client, Clock &clock, Milliseconds reportInterval)
    : _state(std::make_shared<State>(client, clock, reportInterval))
{}

UpdateTransfer::~UpdateTransfer()
{
    // A download still running ends at its next step instead of writing on.
    cancel();
}

void UpdateTransfer::cancel()
{
    // Held here: the aborted request resumes the download at once, and its
    // owner may let this transfer go before the abort returns.
    const std::shared_ptr<State> state = _state;
    // The flag goes first: aborting resumes the coroutine, which must find it set to end as
    // cancelled rather than as a failed request to retry.
    state->cancelled = true;
    state->_abortRequest();
    // A copy: the wait it wakes clears the state's own at once.
    if (std::optional<Completion<void>> signal = state->cancelSignal)
        signal->setDone();
}

QCoro::Task<> UpdateTransfer::download(std::optional<qint64> size,
                                       std::function<void(const UpdateTransferProgress &)> onProgress,
                                       std::function<void(int)> onAttempt, QString partialFile, QList<QUrl> sources)
{
    if (sources.isEmpty())
        throw std::invalid_argument("sources");
    if (size && (*size < 1 || *size > maximumFileSize))
        throw UpdateTransferFailure(u"size"_s);
    const std::shared_ptr<State> state = _state;
    for (int i = 0; i < attempts; ++i) {
        state->_ensureActive();
        // Two sources give the order first, second, first; a single one is used three times.
        const QUrl source = sources.at(i % sources.size());
        // The last attempt never leaves a source for slowness.
        const bool leaveSlowSource = sources.size() >= 2 && i < attempts - 1;
        std::exception_ptr failure;
        try {
            co_await State::_attempt(state, size, onProgress, partialFile, source, leaveSlowSource);
            state->request.clear();
            co_return;
        } catch (...) {
            // Kept for after the handler, since co_await is not allowed inside a catch block.
            failure = std::current_exception();
        }
        state->_abortRequest();
        state->_ensureActive();
        if (!isRetried(failure) || i == attempts - 1)
            std::rethrow_exception(failure);
        // After the first failure (`i` = 0) this announces attempt 2 and waits 1 s; after the
        // second, attempt 3 and 2 s.
        onAttempt(i + 2);
        co_await State::retryWait(state, retryBaseDelay * (i + 1));
    }
}

QCoro::Task<bool> verifyDownload(QString path, QString digest)
{
    static const QRegularExpression hex(u"^[0-9a-fA-F]{64}$"_s);
    if (!hex.match(digest).hasMatch())
        co_return false;
    // Reading and hashing block, so they run on a pool thread with their own copies of path and
    // digest. toHex writes lower case, hence the lowered digest. A file that cannot be opened or
    // read counts as a mismatch.
    QFuture<bool> work = QtConcurrent::run([path = std::move(path), expected = digest.toLower()] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            return false;
        return QString::fromLatin1(hash.result().toHex()) == expected;
    });
    co_return co_await work;
}

} // namespace plimor
