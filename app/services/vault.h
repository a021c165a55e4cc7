#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace plimor {

// The refresh token's place in the system's secret store. A vault serves one
// slot, the normal one or the QA profile's, chosen when it is made; the two
// never see each other's token. Failures of the store (PlatformError
// "vault_read" or "vault_write") reach the caller.
class Vault {
public:
    virtual ~Vault() = default;

    // The stored token; none when nothing is stored.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // None deletes the stored token; deleting nothing succeeds.
    virtual QCoro::Task<> write(std::optional<QString> token) = 0;
};

} // namespace plimor
