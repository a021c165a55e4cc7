#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace plimor {

// The refresh token's place in the system's secret store.
class Vault {
public:
    virtual ~Vault() = default;

    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // None deletes the stored token.
    virtual QCoro::Task<> write(std::optional<QString> token) = 0;
};

} // namespace plimor
