/*
 * Drives one update check as a chain of coroutines: check() decides whether a check may run,
 * _run() owns the busy flag and turns the outcome into a stage, and _steps() fetches, verifies and
 * downloads. _steps() reports every failure by throwing, and the step name it last wrote says
 * where it stopped. cancel() and dispose() only set a flag and abort what is in flight; the
 * suspended coroutine notices when it resumes. Two stored preferences carry a pause and an opened
 * installer over to later checks. install() works only from the ready stage, which _steps()
 * reaches once a file's digest has held.
 */
#include "services/update/package_updater.h"

#include "core/format_error.h"
#include "core/version/client_version.h"
#include "data/http/http_errors.h"
#include "data/http/network_reply.h"
#include "data/preferences/preference_store.h"
#include "services/desktop_opener.h"
#include "services/update/update_manifest.h"
#include "services/update/update_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Both keys hold a release label such as "0.3.88+101", so a mark left for one release has no hold
// on the next.
const QString pausedKey = u"update.paused"_s;
const QString attemptKey = u"update.attempt"_s;

// The cache folder, a file in it or the failure log could not be used as
// it must be.
class UpdateDiskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An installer of the offered release was opened before and this release
// is still running.
class FailedUpdateAttempt : public std::runtime_error {
public:
    FailedUpdateAttempt() : std::runtime_error("Previous update did not replace this version") {}
};

[[noreturn]] void diskFailure(const QString &what, const QString &path)
{
    throw UpdateDiskError(u"%1: %2"_s.arg(what, path).toStdString());
}

// The folder, made when missing, the user's alone: a link, or a folder of
// another user, is refused rather than followed.
void ensurePrivateFolder(const QString &path)
{
    // Only the parents are made here, with ordinary permissions. The folder itself is left to
    // mkdir below, which gives it mode 0700 from the moment it exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        diskFailure(u"Cannot create"_s, QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is no failure yet: the lstat below decides whether what is already there will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        diskFailure(u"Cannot create"_s, path);
    struct stat status {};
    // lstat looks at the link itself, so a link to a folder fails S_ISDIR even when its target
    // would pass.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        diskFailure(u"Not a folder of this user"_s, path);
    // A folder that already existed keeps its old mode through mkdir, so one with 0755 is narrowed
    // to 0700 here.
    if ((status.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        diskFailure(u"Cannot make private"_s, path);
}

// True when the file exists as a plain file of this user, made private; a
// link or another user's file is refused.
bool checkPrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) {
        // Only a missing file answers false. Any other error throws, so that an unreadable file is
        // not mistaken for one still to be downloaded.
        if (errno == ENOENT)
            return false;
        diskFailure(u"Cannot read"_s, path);
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid())
        diskFailure(u"Not a file of this user"_s, path);
    if ((status.st_mode & 0777) != 0600 && ::chmod(native.constData(), 0600) != 0)
        diskFailure(u"Cannot make private"_s, path);
    return true;
}

void createPrivateFile(const QString &path)
{
    // Without O_TRUNC a file that is already there keeps its content, and the mode counts only
    // when the file is made. O_NOFOLLOW makes the call fail on a link.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        diskFailure(u"Cannot create"_s, path);
    ::close(descriptor);
}

// Empties the file but leaves it in place. The next check then finds length 0, has nothing to
// verify and downloads from the first byte.
void emptyPackage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        diskFailure(u"Cannot empty"_s, path);
}

void moveInto(const QString &from, const QString &to)
{
    // One step, replacing an installer that failed its check.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        diskFailure(u"Cannot rename"_s, from);
}

// Only the files of the release a check settled on stay: each installer is
// some hundred megabytes, and one the running build outgrew, or a download
// another release replaced, is never opened again. Links are removed, never
// followed.
void keepOnly(const QString &folder, const QStringList &kept)
{
    // isDir() follows links, hence the separate link test. A folder not made yet is simply nothing
    // to tidy.
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return;
    const QDir dir(folder);
    // System and Hidden bring in broken links and dot files, which a plain listing leaves out.
    // Subfolders stay, and a file that cannot be removed is passed over.
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (!kept.contains(name))
            QFile::remove(dir.filePath(name));
}

qint64 fileLength(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// What a failure comes to: `key` is what failureKey() gives the interface, while `kind` and
// `status` go into the log line.
struct FailureReading {
    QString key;
    QString kind;
    std::optional<int> status;
};

// Rethrows the stored error so that the catch clauses can sort it by type; the first that matches
// wins, so their order matters. The step settles what the type alone cannot: a FormatError in
// "installer_verify" is a wrong digest, in "manifest_decode" a bad package.
FailureReading readFailure(std::exception_ptr error, const QString &step, std::optional<int> manifestStatus)
{
    FailureReading reading;
    reading.status = manifestStatus;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        reading.key = u"updateFailureTimeout"_s;
        reading.kind = u"timeout"_s;
    } catch (const UpdateDiskError &) {
        reading.key = u"updateFailureDisk"_s;
        reading.kind = u"filesystem"_s;
    } catch (const FormatError &) {
        reading.key = step == u"installer_verify" ? u"updateFailureHash"_s : u"updateFailurePackage"_s;
        reading.kind = u"invalid_data"_s;
    } catch (const FailedUpdateAttempt &) {
        reading.key = u"updateFailureInstall"_s;
        reading.kind = u"failed_update_attempt"_s;
    } catch (const TransportError &) {
        reading.key = u"updateFailureNetwork"_s;
        reading.kind = u"network"_s;
    } catch (const UpdateTransferFailure &failure) {
        const bool network = failure.kind() == u"network" || failure.kind() == u"incomplete";
        reading.key = network ? u"updateFailureNetwork"_s : u"updateFailurePackage"_s;
        reading.kind = u"platform"_s;
        // The manifest's own status is 200 by the time a download runs, so the transfer's status
        // takes its place.
        reading.status = failure.status();
    } catch (...) {
        reading.key = u"updateFailurePackage"_s;
        reading.kind = u"platform"_s;
    }
    return reading;
}

// Built outside the coroutines: g++ 12 miscompiles brace lists in them.
UpdateCheck automaticCheck()
{
    UpdateCheck flags;
    flags.automatic = true;
    return flags;
}

JsonMap failureRecord(const QDateTime &at, const QString &step, const FailureReading &reading)
{
    JsonMap record{{u"event"_s, u"updater_check"_s},
                   {u"at"_s, at.toUTC().toString(Qt::ISODateWithMs)},
                   {u"platform"_s, updatePlatform()},
                   {u"step"_s, step},
                   {u"kind"_s, reading.kind}};
    // Left out when no response head arrived, rather than written as 0.
    if (reading.status)
        record.insert(u"http_status"_s, *reading.status);
    return record;
}

// Version "0.3.88" and build 101 give "0.3.88+101". _steps() compares the stored marks with
// release.label(), so both must spell a release the same way.
QString labelOf(const JsonMap &manifest)
{
    return manifest.value(u"version").toText() + u'+' + QString::number(manifest.value(u"build").toInteger());
}

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateTransferCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The clock is read from _settings because the parameter has been moved from by then. This relies
// on _settings being declared before _clock, since members are initialised in declaration order.
PackageUpdater::PackageUpdater(PackageUpdaterSettings settings)
    : _settings(std::move(settings)),
      _clock(_settings.clock ? *_settings.clock : Clock::instance()),
      _client(std::make_unique<QNetworkAccessManager>())
{
    if (!_settings.open)
        _settings.open = [](QString target) { return openOnDesktop(std::move(target)); };
}

PackageUpdater::~PackageUpdater()
{
    dispose();
}

QString PackageUpdater::_updatesFolder() const
{
    return QDir(_settings.supportFolder).filePath(u"updates"_s);
}

void PackageUpdater::_notify()
{
    if (!_disposed)
        notifyListeners();
}

// Called after a suspension, during which cancel() or dispose() may have run. It throws the same
// type a cancelled transfer is caught by, so _run() handles both alike.
void PackageUpdater::_ensureActive() const
{
    if (_disposed || _cancelRequested)
        throw UpdateTransferCancelled();
}

void PackageUpdater::_abortManifest()
{
    if (QNetworkReply *reply = _manifestRequest.data())
        reply->abort();
    _manifestRequest.clear();
}

void PackageUpdater::start()
{
    // The pointers are passed as parameters because a coroutine copies those into its frame,
    // whereas captures would live in the lambda object, gone after this statement. `self` keeps
    // the updater alive until the first check ends.
    runInBackground(
        [](std::shared_ptr<PackageUpdater> self, PackageUpdater *updater) -> QCoro::Task<> {
            co_await updater->check(automaticCheck());
            // dispose() may have run during the check; a timer set now would come after its
            // cancel.
            if (!updater->_disposed)
                updater->_scheduleNext();
            Q_UNUSED(self);
        }(weak_from_this().lock(), this),
        u"update check"_s);
}

// Sets the next timer without waiting for the check it has just started. If that check is still
// running an hour later, the new one returns at once on _busy.
void PackageUpdater::_scheduleNext()
{
    _timer = _clock.schedule(checkInterval, [this] {
        runInBackground(check(automaticCheck()), u"update check"_s);
        _scheduleNext();
    });
}

void PackageUpdater::cancel()
{
    // Verifying and installing cannot be cancelled, and neither can an idle updater.
    if (_stage != UpdateStage::downloading && _stage != UpdateStage::checking)
        return;
    // Set before the aborts, since they may resume the check at once and it reads this flag to
    // tell a cancel from a network failure.
    _cancelRequested = true;
    // Either abort may end the check before it returns, which drops the
    // transfer: a copy keeps it for the call.
    _abortManifest();
    if (const std::shared_ptr<UpdateTransfer> transfer = _transfer)
        transfer->cancel();
    _bytesPerSecond = 0;
    _stage = UpdateStage::paused;
    _notify();
}

void PackageUpdater::dispose()
{
    if (_disposed)
        return;
    // Set first for the same reason as in cancel(): a check resumed by the aborts must already see
    // it.
    _disposed = true;
    _abortManifest();
    if (const std::shared_ptr<UpdateTransfer> transfer = _transfer)
        transfer->cancel();
    _timer.cancel();
    clearListeners();
}

QCoro::Task<> PackageUpdater::check(UpdateCheck flags)
{
    // A ready installer is kept rather than checked again. A pause holds back automatic checks
    // only, so a person's own check resumes the download.
    if (_busy || _disposed || _stage == UpdateStage::ready || _stage == UpdateStage::installing ||
        (flags.automatic && _stage == UpdateStage::paused))
        co_return;
    // Held for the whole check: the state may let its updater go while a
    // check still runs down.
    const std::shared_ptr<PackageUpdater> self = weak_from_this().lock();
    co_await _run(flags);
}

QCoro::Task<> PackageUpdater::_run(UpdateCheck flags)
{
    _busy = true;
    _cancelRequested = false;
    _stage = UpdateStage::checking;
    _failureKey.reset();
    _notify();

    // These live here and are filled through references, so they still tell where _steps() stopped
    // after it has thrown.
    QString step;
    std::optional<int> status;
    std::exception_ptr failure;
    try {
        co_await _steps(flags, step, status);
    } catch (...) {
        // co_await is not allowed inside a catch handler, and a pause has to be stored with one,
        // so the error is kept and dealt with below.
        failure = std::current_exception();
    }
    _abortManifest();
    _busy = false;
    _transfer.reset();
    if (failure) {
        // An aborted request can also surface as a transport error, so the flags count as much as
        // the exception's type.
        if (isCancellation(failure) || _cancelRequested || _disposed) {
            _stage = UpdateStage::paused;
            _bytesPerSecond = 0;
            // Without a manifest there is no label to store the pause under, and it then lasts
            // only for this run.
            if (!_disposed && _manifest) {
                try {
                    co_await _settings.preferences->setText(pausedKey, labelOf(*_manifest));
                } catch (...) {
                    // The pause holds for this run even when it cannot be kept.
                }
            }
        } else {
            const FailureReading reading = readFailure(failure, step, status);
            _stage = UpdateStage::error;
            _failureKey = reading.key;
            _recordLocalFailure(failureRecord(_clock.now(), step, reading));
        }
    }
    _notify();
}

QCoro::Task<QByteArray> PackageUpdater::_fetch(QUrl url, qint64 limit, qint64 deadline, std::optional<int> &status)
{
    QNetworkRequest request = detail::prepareRequest(url);
    // A redirect is not followed but arrives as its own 3xx status, which the test for 200 below
    // refuses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Setting this by hand keeps Qt from requesting and unpacking compressed replies, so the
    // declared length, the limit and the body count the same bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    detail::ReplyHandle reply(_client->get(request));
    _manifestRequest = reply.get();
    // The deadline is a fixed point on the clock, so each wait gets only what remains: with a
    // deadline of 30000 and 12000 elapsed, 18000 ms. A server that trickles bytes cannot stretch
    // it.
    const auto left = [&] { return Milliseconds(std::max<qint64>(0, deadline - _clock.elapsed())); };

    const bool headArrived = co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, left(), _clock);
    // Comes before the result is judged, so that an abort by cancel() reads as a cancellation and
    // not as a time-out or network error.
    _ensureActive();
    if (!headArrived)
        throw RequestTimeout();
    if (!reply || detail::replyStatus(*reply.get()) == 0 || detail::hasTransportFailure(*reply.get()))
        throw TransportError(reply ? reply->errorString() : u"The request was abandoned"_s);
    // Handed to the caller before it is judged, so that a refusal such as 404 still reaches the
    // failure log.
    status = detail::replyStatus(*reply.get());
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (*status != 200 || (declared.isValid() && declared.toLongLong() > limit)) {
        // A short error body is read out; a long one is cut off unread.
        if (*status >= 400)
            co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Finished, left(), _clock);
        throw FormatError("manifest");
    }
    QByteArray body;
    for (;;) {
        const bool ready = co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, left(), _clock);
        _ensureActive();
        if (!ready)
            throw RequestTimeout();
        if (!reply)
            throw TransportError(u"The request was abandoned"_s);
        const QByteArray chunk = reply->readAll();
        // An empty read on an unfinished reply means waiting again. On a finished one it is the
        // end of the body, unless the connection broke, in which case the body is cut short and
        // refused.
        if (chunk.isEmpty()) {
            if (!reply->isFinished())
                continue;
            if (detail::hasTransportFailure(*reply.get()))
                throw TransportError(reply->errorString(), reply->error());
            break;
        }
        // The declared length may be missing, so the bytes are counted too, before they are added:
        // with a limit of 100 and 90 held, a chunk of 20 is refused.
        if (body.size() + chunk.size() > limit)
            throw FormatError("manifest size");
        body.append(chunk);
    }
    _manifestRequest.clear();
    co_return body;
}

QCoro::Task<> PackageUpdater::_steps(UpdateCheck flags, QString &step, std::optional<int> &status)
{
    step = u"manifest_request"_s;
    const qint64 deadline = _clock.elapsed() + manifestTimeout.count();
    const QByteArray body = co_await _fetch(_settings.manifestUrl, manifestByteLimit, deadline, status);
    // The signature is fetched as the manifest is, within its own bound; its
    // reply's status is not the manifest's.
    std::optional<QByteArray> signature;
    {
        QUrl signatureUrl = _settings.manifestUrl;
        // Only the path grows, "manifest.json" becoming "manifest.json.sig"; host and query stay
        // as they are.
        signatureUrl.setPath(signatureUrl.path() + u".sig"_s);
        std::optional<int> signatureStatus;
        try {
            signature = co_await _fetch(signatureUrl, manifestSignatureByteLimit,
                                        _clock.elapsed() + manifestTimeout.count(), signatureStatus);
        } catch (const FormatError &) {
            // Missing or oversized: no signature, refused below.
        }
    }
    _abortManifest();
    _ensureActive();

    step = u"manifest_decode"_s;
    // The signature is checked over the bytes as received, before anything in them is parsed.
    if (!signature || !manifestSignatureHolds(body, *signature, _settings.publicKey))
        throw FormatError("manifest signature");
    const ManifestRelease release = readManifestRelease(body, _settings.runningRelease);
    if (!release.newer) {
        // With nothing newer on offer, no cached installer or partial download is of use.
        keepOnly(_updatesFolder(), {});
        _manifest.reset();
        _stage = UpdateStage::current;
        co_return;
    }

    step = u"preferences"_s;
    const QString label = release.label();
    // The running release is still older than the one whose installer was opened, so that install
    // did not take. Only a check with retryFailedInstall clears the mark and goes on.
    if (_settings.preferences->text(attemptKey) == label) {
        if (!flags.retryFailedInstall)
            throw FailedUpdateAttempt();
        co_await _settings.preferences->remove(attemptKey);
    }

    step = u"installer_metadata"_s;
    const InstallerSources installer = readInstallerSources(release.manifest, _settings.installerAllowed);
    // Set only once the installer's sources have been read, so a manifest that throws there does
    // not become the offered one.
    _manifest = release.manifest;

    step = u"installer_cache"_s;
    const QString folder = _updatesFolder();
    ensurePrivateFolder(folder);
    _ensureActive();
    // The digest is part of the name, so a package republished under the same label gets files of
    // its own and never continues a partial download of other bytes.
    const QString installerPath = QDir(folder).filePath(u"Plimor-%1-%2.deb"_s.arg(label, installer.digest));
    const QString partialPath = installerPath + u".partial"_s;
    keepOnly(folder, {QFileInfo(installerPath).fileName(), QFileInfo(partialPath).fileName()});
    const bool installerExists = checkPrivateFile(installerPath);
    const bool partialExists = checkPrivateFile(partialPath);
    const qint64 partialLength = partialExists ? fileLength(partialPath) : 0;

    const std::optional<QString> paused = _settings.preferences->text(pausedKey);
    // Tested only after the partial file was measured, so that a paused download shows how far it
    // had come.
    if (flags.automatic && paused == label) {
        _received = partialLength;
        _total = release.size;
        _bytesPerSecond = 0;
        _stage = UpdateStage::paused;
        co_return;
    }
    // Either a person asked for this check or the pause was for another release; in both cases it
    // no longer applies.
    if (paused)
        co_await _settings.preferences->remove(pausedKey);
    _ensureActive();
    QString candidate;
    // A partial file is worth hashing only if it may be complete. With a size of 1000, one of 400
    // bytes goes straight to the download; with no size given, any that is not empty is tried. A
    // candidate that fails its digest falls through to the download as well.
    if (installerExists)
        candidate = installerPath;
    else if (partialLength >= 1 && (!release.size || *release.size == partialLength))
        candidate = partialPath;
    if (!candidate.isEmpty()) {
        _stage = UpdateStage::verifying;
        _notify();
        const bool holds = co_await verifyDownload(candidate, installer.digest);
        if (holds) {
            _ensureActive();
            // The rename follows the digest check, so a download takes the installer's name only
            // after it has been verified.
            if (candidate == partialPath)
                moveInto(partialPath, installerPath);
            _readyInstaller = installerPath;
            _received = fileLength(installerPath);
            _total = _received;
            _stage = UpdateStage::ready;
            co_return;
        }
    }

    step = u"installer_request"_s;
    _ensureActive();
    _stage = UpdateStage::available;
    _notify();
    _stage = UpdateStage::downloading;
    _bytesPerSecond = 0;
    _attempt = 1;
    _notify();
    // A listener just notified may have called cancel() or dispose().
    _ensureActive();
    if (!partialExists)
        createPrivateFile(partialPath);
    const std::shared_ptr<UpdateTransfer> transfer =
        std::make_shared<UpdateTransfer>(*_client, _clock, _settings.progressInterval);
    // The member lets cancel() and dispose() reach the transfer, while the local copy keeps it
    // alive until the download returns.
    _transfer = transfer;
    const std::function<void(const UpdateTransferProgress &)> onProgress =
        [this](const UpdateTransferProgress &report) {
            // A late report must not overwrite the rate that cancel() set to 0.
            if (_cancelRequested || _disposed)
                return;
            _received = report.received;
            _total = report.total;
            _bytesPerSecond = report.bytesPerSecond;
            _notify();
        };
    const std::function<void(int)> onAttempt = [this](int number) {
        _attempt = number;
        _bytesPerSecond = 0;
        _notify();
    };
    co_await transfer->download(release.size, onProgress, onAttempt, partialPath, installer.sources);

    step = u"installer_verify"_s;
    _ensureActive();
    _stage = UpdateStage::verifying;
    _bytesPerSecond = 0;
    _notify();
    if (!co_await verifyDownload(partialPath, installer.digest)) {
        // Emptied before the throw; otherwise the next check would build on bytes already known to
        // be wrong.
        emptyPackage(partialPath);
        throw FormatError("sha256 mismatch");
    }
    _ensureActive();
    moveInto(partialPath, installerPath);
    _readyInstaller = installerPath;
    // The release may not state its size, so the received count stands in and progress ends at
    // full.
    _total = _received;
    _stage = UpdateStage::ready;
}

QCoro::Task<bool> PackageUpdater::install()
{
    if (_readyInstaller.isEmpty() || _stage != UpdateStage::ready || !_manifest)
        co_return false;
    const std::shared_ptr<PackageUpdater> self = weak_from_this().lock();
    // This stage keeps a second install() and any check() out while the file is hashed and opened.
    _stage = UpdateStage::installing;
    _notify();
    const QString path = _readyInstaller;
    const QString label = labelOf(*_manifest);
    bool opened = false;
    try {
        // Hashed again right before it is opened, by the same path: the
        // folder is the user's alone, so nobody else can swap the file
        // between the two.
        if (!checkPrivateFile(path))
            throw UpdateDiskError("The verified installer is gone");
        const bool holds = co_await verifyDownload(path, _manifest->value(u"sha256").toText());
        if (_disposed)
            co_return false;
        if (!holds)
            throw FormatError("sha256 mismatch");
        const QString target = _settings.openFolderOnly ? QFileInfo(path).absolutePath() : path;
        const bool taken = co_await _settings.open(target);
        if (_disposed)
            co_return false;
        // An opener that ended in failure opened nothing: no attempt to
        // report at the next start, and the person hears it now.
        if (!taken)
            throw std::runtime_error("The desktop's opener did not open the installer");
        // Separates the two kinds of failure: one before this point means nothing was opened and
        // is shown, while failing to store the attempt mark afterwards still counts as success.
        opened = true;
        // Read back by the next check: an installer opened for this label
        // that did not replace the running release is not offered again
        // until a person asks.
        co_await _settings.preferences->setText(attemptKey, label);
    } catch (...) {
        if (!opened) {
            if (_disposed)
                co_return false;
            // Leaving the ready stage means install() refuses until another check has verified the
            // file again.
            _stage = UpdateStage::error;
            _failureKey = u"updateFailureInstall"_s;
            _notify();
            co_return false;
        }
    }
    if (_disposed)
        co_return true;
    // Ready again, so the installer can be opened once more if the person closed it.
    _stage = UpdateStage::ready;
    _notify();
    co_return true;
}

// Gives up silently at each obstacle, since it runs while another failure is being handled and
// must not replace it.
void PackageUpdater::_recordLocalFailure(const JsonMap &record)
{
    if (!QDir().mkpath(_settings.supportFolder))
        return;
    const QString path = QDir(_settings.supportFolder).filePath(u"client-errors.jsonl"_s);
    const QFileInfo existing(path);
    // At 262143 bytes the log still grows by a line; from 262144 on it is started afresh.
    const bool append = existing.exists() && existing.size() < failureLogLimit;
    // The user's alone, as the folder it sits in; a log written before it
    // was kept private is made so now.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (descriptor < 0)
        return;
    // Works on the open descriptor, so it changes the very file that was opened, whatever the path
    // names by now.
    if (::fchmod(descriptor, 0600) != 0) {
        ::close(descriptor);
        return;
    }
    QFile log;
    // Once opened, the QFile closes the descriptor itself; if opening fails it is closed by hand
    // below.
    if (!log.open(descriptor, QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::NotOpen),
                  QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return;
    }
    log.write(encodeJson(record) + '\n');
    log.flush();
}

} // namespace plimor
