#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace plimor {

// The service refused media (joining a voice room, starting or accepting a
// call) because another device of the account holds it. `retry` moves the
// media here; the screens ask before running it.
class MediaTransferRequired : public std::exception {
public:
    explicit MediaTransferRequired(std::function<QCoro::Task<>()> retry) : retry(std::move(retry)) {}
    const char *what() const noexcept override { return "media transfer required"; }

    std::function<QCoro::Task<>()> retry;
};

} // namespace plimor
