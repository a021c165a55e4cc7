#pragma once

// Runs a coroutine to its end from a plain test function: the event loop
// spins until the task finishes, and a failure comes back as an exception.

#include "core/async/async.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace plimor::test {

// How often a waiting test looks again when nothing else woke it. The wait
// is the event loop's own: the timed form of QCoreApplication::processEvents
// never waits (it drops WaitForMoreEvents), so a loop over it kept a core
// busy for as long as a test waited on another thread or process, and a
// suite run in parallel paid for each.
constexpr int spinWakeMs = 5;

// Spins the event loop until `done` holds; false when `realTimeLimitMs` of
// real time passed first. Only for letting real I/O happen: time-outs under
// test run on a virtual clock.
inline bool spinUntil(const std::function<bool()> &done, int realTimeLimitMs = 5000)
{
    QDeadlineTimer deadline(realTimeLimitMs);
    QTimer wake;
    wake.start(spinWakeMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template <typename T>
T await(QCoro::Task<T> task, int realTimeLimitMs = 20000)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool finished = false;
    [](QCoro::Task<T> running, auto *out, std::exception_ptr *failure, bool *done) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                out->emplace(true);
            } else {
                out->emplace(co_await std::move(running));
            }
        } catch (...) {
            *failure = std::current_exception();
        }
        *done = true;
    }(std::move(task), &value, &error, &finished);
    QDeadlineTimer deadline(realTimeLimitMs);
    QTimer wake;
    wake.start(spinWakeMs);
    while (!finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!finished)
        throw std::runtime_error("the task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// The outcome of a completion that is expected to be done already.
template <typename T>
T result(Completion<T> completion)
{
    if (!completion.isDone())
        throw std::runtime_error("the completion is still pending");
    return await([](Completion<T> done) -> QCoro::Task<T> { co_return co_await done; }(completion));
}

} // namespace plimor::test
