#pragma once

// Runs a task or reads a completion that is expected to fail, and hands the
// failure back for inspection: a test then compares its fields instead of
// only its type.

#include "support/async_test.h"

#include <optional>

namespace plimor::test {

// The failure of type E the task ended with; null when it succeeded. Any
// other failure propagates.
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

template <typename E, typename T>
std::optional<E> failureOf(Completion<T> completion)
{
    try {
        result(completion);
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace plimor::test
