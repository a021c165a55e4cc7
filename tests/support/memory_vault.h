#pragma once

// The refresh token's secret store in memory, with the normal and the QA
// slot apart, and failures a test can switch on.

#include "core/platform_error.h"
#include "services/vault.h"

#include <memory>

namespace plimor::test {

class MemoryVault final : public Vault {
public:
    struct Slots {
        std::optional<QString> normal;
        std::optional<QString> qa;
    };

    // Vaults over the same slots see each other's writes, as two runs of
    // the program see the same keychain.
    explicit MemoryVault(bool qa = false, std::shared_ptr<Slots> slots = std::make_shared<Slots>())
        : _qa(qa),
          _slots(std::move(slots))
    {}

    QCoro::Task<std::optional<QString>> read() override
    {
        ++reads;
        if (failReads)
            throw PlatformError(QStringLiteral("vault_read"), QStringLiteral("The secret store could not be read."));
        std::optional<QString> token = slot();
        co_return token;
    }

    QCoro::Task<> write(std::optional<QString> token) override
    {
        ++writes;
        if (failWrites)
            throw PlatformError(QStringLiteral("vault_write"), QStringLiteral("The secret store refused the write."));
        slot() = std::move(token);
        co_return;
    }

    const std::optional<QString> &stored() const { return _qa ? _slots->qa : _slots->normal; }
    void store(std::optional<QString> token) { slot() = std::move(token); }
    const std::shared_ptr<Slots> &slots() const { return _slots; }

    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;

private:
    std::optional<QString> &slot() { return _qa ? _slots->qa : _slots->normal; }

    bool _qa;
    std::shared_ptr<Slots> _slots;
};

} // namespace plimor::test
