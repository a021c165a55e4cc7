#pragma once

// The download of an installer into a partial file: resumed with a Range
// request, every status, range and byte count checked, transient failures
// retried over the release's sources, and cancellable at any moment. The
// digest check runs on a worker, off the event loop.

#include "core/async/async.h"
#include "services/update/update_progress.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace plimor {

// The transfer, or the updater's check around it, was cancelled.
class UpdateTransferCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "update transfer cancelled"; }
};

// A reply the transfer cannot use. `kind` is one of "size", "range",
// "network", "http", "invalid_range" and "incomplete".
class UpdateTransferFailure : public std::runtime_error {
public:
    explicit UpdateTransferFailure(QString kind, std::optional<int> status = std::nullopt);
    const QString &kind() const { return _kind; }
    std::optional<int> status() const { return _status; }

private:
    QString _kind;
    std::optional<int> _status;
};

// The download left a source that kept below the slowest rate worth waiting
// for; the next attempt takes the next source.
class SlowSourceTimeout : public TimeoutError {
public:
    const char *what() const noexcept override { return "slow_source"; }
};

// One progress report: bytes in the partial file (any resumed prefix
// included), the file's size when known, and the rate.
struct UpdateTransferProgress {
    qint64 received = 0;
    std::optional<qint64> total;
    double bytesPerSecond = 0;

    AtualizacaoProgresso medicao() const { return {received, total.value_or(0), bytesPerSecond}; }
    std::optional<double> fraction() const { return medicao().fracao(); }
};

// "bytes F-L/T" of a 206 reply, read strictly: digits only, no spaces
// beyond the one after "bytes", no sign, every number within qint64.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 complete = 0;
};
std::optional<ContentRange> readContentRange(QByteArrayView header);

class UpdateTransfer {
public:
    static constexpr Milliseconds requestTimeout{30'000};
    static constexpr Milliseconds retryBaseDelay{1'000};
    static constexpr Milliseconds slowSourceWindow{15'000};
    static constexpr int attempts = 3;
    static constexpr qint64 maximumFileSize = 1'073'741'824;
    static constexpr double slowestRate = 524'288;
    static constexpr Milliseconds defaultReportInterval{250};

    // The client is the caller's and outlives the download; the transfer
    // never closes it. A progress report, with the rate over the bytes since
    // the last, comes at most once every `reportInterval`.
    explicit UpdateTransfer(QNetworkAccessManager &client, Clock &clock = Clock::instance(),
                            Milliseconds reportInterval = defaultReportInterval);
    ~UpdateTransfer();
    UpdateTransfer(const UpdateTransfer &) = delete;
    UpdateTransfer &operator=(const UpdateTransfer &) = delete;

    // Fills `partialFile` with the whole file. `size` is the expected size
    // when the release gives one; `onAttempt` hears of each attempt after a
    // failed one (2, then 3). Fails with UpdateTransferCancelled, an
    // UpdateTransferFailure, a TimeoutError or a TransportError. Never
    // renames nor verifies the file.
    QCoro::Task<> download(std::optional<qint64> size, std::function<void(const UpdateTransferProgress &)> onProgress,
                           std::function<void(int)> onAttempt, QString partialFile, QList<QUrl> sources);
    // Stops the download at its next step: the request in flight is aborted
    // and a retry wait ends at once. A cancelled transfer stays cancelled.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> _state;
};

// True when the file's SHA-256 equals `digest` (64 hexadecimal digits,
// either case). Hashes on a worker that sees only the path and the digest;
// a malformed digest is false without reading the file.
QCoro::Task<bool> verifyDownload(QString path, QString digest);

} // namespace plimor
