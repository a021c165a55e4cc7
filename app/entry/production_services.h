#pragma once

#include "entry/entry_options.h"
#include "state/state_services.h"

namespace plimor {

class Messenger;

// The refresh token of a service other than the release one, kept for this
// run only: the desktop's secret store holds the release account's token,
// which must never be offered to another service.
class SessionOnlyVault final : public Vault {
public:
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(std::optional<QString> token) override;

private:
    std::optional<QString> _token;
};

// The services of the running program: the REST client and the gateway for
// the chosen service, the vault and the tray through the program's desktop
// channel, the preferences on disk, the translation packs, the browser and
// the system's languages. Everything else gets its stand-in.
StateServices productionServices(const EntryOptions &options, Messenger &libraryMessenger, bool qaProfile);

} // namespace plimor
