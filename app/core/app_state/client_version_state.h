#pragma once

#include "core/json/json.h"
#include "core/version/client_version.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace plimor {

class ChangeBatcher;
struct StateServices;

// What the service and the updater say about this client's release.
class ClientVersionState {
public:
    ClientVersionState(StateServices &services, ChangeBatcher &batcher);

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

private:
    StateServices &_services;
    ChangeBatcher &_batcher;
    ClientVersionInfo _clientVersion;
    qint64 _revision = 0;
    qint64 _generation = 0;
    bool _busy = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~ClientVersionState() { *_alive = false; }
};

} // namespace plimor
