#pragma once

#include "core/json/json.h"
#include "core/version/client_version.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class ChangeBatcher;
struct StateServices;

// What the service and the updater say about this client's release.
class ClientVersionState {
public:
    // What the update actions need to know of the call and voice areas.
    struct Hooks {
        std::function<bool()> inCallOrVoice = [] { return false; };
    };

    ClientVersionState(StateServices &services, ChangeBatcher &batcher);

    Hooks hooks;

    const ClientVersionInfo &clientVersion() const { return _clientVersion; }
    qint64 clientVersionRevision() const { return _revision; }
    bool clientVersionBusy() const { return _busy; }

    // Asks the service about this release; one check at a time, never fails.
    QCoro::Task<> checkClientVersion();
    // The REST client's "outdated" callback, with the reply's error object.
    void _clientOutdated(const JsonMap &error);
    // Folds a newer release known to the updater into the status.
    void _useUpdaterVersion();
    // The updater's listener.
    void _updaterVersionChanged();

    // How this build is updated; none when it offers no in-app update.
    std::optional<ClientUpdateRoute> updateRoute() const;
    // The distribution channel the route follows: the build's own, or
    // another one a double stands in for.
    void setDistributionChannel(QString channel) { _distributionChannel = std::move(channel); }
    bool updateNoticeDismissed() const { return _noticeDismissed; }
    bool updateActionRunning() const { return _actionRunning; }
    // The update notice's button: installs a ready update, else checks
    // again; one run at a time. A failure reaches the caller.
    QCoro::Task<> runClientUpdate();
    // Installs a ready update, never in the middle of a call or voice room.
    QCoro::Task<> restartForUpdate();
    // Hides the update notice for the rest of the run.
    void dismissClientUpdate();

private:
    StateServices &_services;
    ChangeBatcher &_batcher;
    ClientVersionInfo _clientVersion;
    QString _distributionChannel;
    qint64 _revision = 0;
    qint64 _generation = 0;
    bool _busy = false;
    bool _noticeDismissed = false;
    bool _actionRunning = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~ClientVersionState() { *_alive = false; }
};

} // namespace plimor
