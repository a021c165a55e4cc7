#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>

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
    // Checks at once and then every hour.
    virtual void start() = 0;
    virtual QCoro::Task<> check(bool retryFailedInstall = false) = 0;
    // False when no verified installer is ready.
    virtual QCoro::Task<bool> install() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
