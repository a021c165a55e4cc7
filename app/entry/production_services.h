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
    explicit SessionOnlyVault(std::optional<QString> token = std::nullopt) : _token(std::move(token)) {}

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(std::optional<QString> token) override;

private:
    std::optional<QString> _token;
};

// The refresh token that a QA run (a benchmark signing in without a person)
// hands to a client of another service: the text of the file at `path`,
// which only this user may read, taken once (the file is removed) and then
// renewed as any stored session is. Nothing outside the QA profile, for the
// release service, or from a file that others could read or that another
// user owns.
std::optional<QString> takeHandedSession(const EntryOptions &options, bool qaProfile, const QString &path);

// The services of the running program: the REST client and the gateway for
// the chosen service, the vault and the tray through the program's desktop
// channel, the preferences on disk, the translation packs, the browser and
// the system's languages. Everything else gets its stand-in.
// `handedSessionFile`: see `takeHandedSession`.
StateServices productionServices(const EntryOptions &options, Messenger &libraryMessenger, bool qaProfile,
                                 const QString &handedSessionFile = {});

} // namespace plimor
