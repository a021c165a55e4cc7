#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"
#include "services/update/update_progress.h"

#include <QCoro/QCoroTask>
#include <QMetaType>

#include <optional>

namespace plimor {

enum class UpdateStage { current, checking, available, downloading, verifying, ready, installing, paused, error };

// The self-updater. Listeners hear of every change of its manifest or stage.
class DesktopUpdater : public ChangeNotifier {
public:
    virtual ~DesktopUpdater() = default;

    // The last validated update manifest ({"version", "build", ...}).
    virtual std::optional<JsonMap> manifest() const = 0;
    virtual UpdateStage stage() const = 0;

    // The running download's figures: bytes in the partial file, the size
    // the manifest announced (none when it gave none), the current rate.
    virtual qint64 received() const = 0;
    virtual std::optional<qint64> total() const = 0;
    virtual double bytesPerSecond() const = 0;
    // 1 for the first attempt of the running download.
    virtual int attempt() const = 0;
    // The translation key of the last failure; none while nothing failed.
    virtual std::optional<QString> failureKey() const = 0;
    // A check run is under way.
    virtual bool busy() const = 0;
    // The figures as the update panel shows them; a missing total as 0.
    AtualizacaoProgresso medicao() const { return {received(), total().value_or(0), bytesPerSecond()}; }
    // Pauses a download or a check (stage `paused`, rate 0); nothing in the
    // other stages.
    virtual void cancel() = 0;
    // Checks at once and then every hour.
    virtual void start() = 0;
    virtual QCoro::Task<> check(bool retryFailedInstall = false) = 0;
    // False when no verified installer is ready.
    virtual QCoro::Task<bool> install() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::UpdateStage)
