#pragma once

// The self-updater of the Linux build: once an hour it reads the download
// area's signed manifest, downloads a newer release's ".deb" into the
// private "updates" folder (resuming, over mirrors), verifies its digest and
// holds it ready; on request it hashes it again and hands that same file to
// the desktop's opener, whose package installer takes it with its own
// rights. Every failed check leaves one line in "client-errors.jsonl".

#include "core/async/clock.h"
#include "services/desktop_updater.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace plimor {

class PreferenceStore;
class UpdateTransfer;

struct PackageUpdaterSettings {
    // "/download/linux/manifest.json" on the product's web host, or on
    // another service's origin.
    QUrl manifestUrl;
    // Which installer addresses the manifest may name.
    std::function<bool(const QUrl &)> installerAllowed;
    // The Base64 Ed25519 key the manifest is signed with; without one no
    // manifest is accepted.
    QString publicKey;
    // The application's data folder, holding "updates" and the failure log.
    QString supportFolder;
    std::shared_ptr<PreferenceStore> preferences;
    // Hands the verified installer (or its folder) to the desktop's opener;
    // false when nothing took it. None: `openOnDesktop`.
    std::function<QCoro::Task<bool>(QString target)> open;
    // Against another service the opener gets the folder holding the
    // verified package, never the package itself.
    bool openFolderOnly = false;
    // The running release ("0.3.88+101").
    QString runningRelease;
    Clock *clock = nullptr;
    // How often the download reports its progress and rate.
    Milliseconds progressInterval{250};
};

class PackageUpdater final : public DesktopUpdater, public std::enable_shared_from_this<PackageUpdater> {
public:
    static constexpr Milliseconds checkInterval{3'600'000};
    static constexpr Milliseconds manifestTimeout{30'000};
    static constexpr qint64 failureLogLimit = 262144;

    explicit PackageUpdater(PackageUpdaterSettings settings);
    ~PackageUpdater() override;

    std::optional<JsonMap> manifest() const override { return _manifest; }
    UpdateStage stage() const override { return _stage; }
    qint64 received() const override { return _received; }
    std::optional<qint64> total() const override { return _total; }
    double bytesPerSecond() const override { return _bytesPerSecond; }
    int attempt() const override { return _attempt; }
    std::optional<QString> failureKey() const override { return _failureKey; }
    bool busy() const override { return _busy; }
    // The verified package on disk; empty when none is ready.
    QString readyInstaller() const { return _readyInstaller; }

    void cancel() override;
    void start() override;
    QCoro::Task<> check(UpdateCheck flags = {}) override;
    QCoro::Task<bool> install() override;
    void dispose() override;

private:
    QCoro::Task<> _run(UpdateCheck flags);
    QCoro::Task<> _steps(UpdateCheck flags, QString &step, std::optional<int> &status);
    // The body of a GET that follows no redirect, within `deadline` on the
    // clock; a status other than 200 or a body over `limit` is a
    // FormatError.
    QCoro::Task<QByteArray> _fetch(QUrl url, qint64 limit, qint64 deadline, std::optional<int> &status);
    void _ensureActive() const;
    void _notify();
    void _recordLocalFailure(const JsonMap &record);
    void _scheduleNext();
    void _abortManifest();
    QString _updatesFolder() const;

    PackageUpdaterSettings _settings;
    Clock &_clock;
    std::unique_ptr<QNetworkAccessManager> _client;

    UpdateStage _stage = UpdateStage::current;
    std::optional<QString> _failureKey;
    qint64 _received = 0;
    std::optional<qint64> _total;
    double _bytesPerSecond = 0;
    int _attempt = 1;
    bool _busy = false;
    std::optional<JsonMap> _manifest;
    QString _readyInstaller;

    bool _cancelRequested = false;
    bool _disposed = false;
    // The manifest or signature request in flight, aborted by `cancel`.
    QPointer<QNetworkReply> _manifestRequest;
    std::shared_ptr<UpdateTransfer> _transfer;
    TimerHandle _timer;
};

} // namespace plimor
