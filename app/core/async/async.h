#pragma once

// Small coroutine helpers shared by every layer: fire-and-forget work with a
// logged failure, single-flight work, a serial queue, waiting for several
// tasks and waiting with a bound.

#include "core/async/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace plimor {

// Thrown by `withTimeout` when the wait ran out.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("timed out") {}
};

// The text of an exception for a log line.
QString describeException(std::exception_ptr error);
// Writes a background failure as the debug line "Plimor <what> failed: …".
void logBackgroundFailure(const QString &what, std::exception_ptr error);

namespace detail {
QCoro::Task<> runLogged(QCoro::Task<> task, QString what);
}

// Suspends the caller for `delay` on `clock`; destroying the waiting task
// cancels the timer.
QCoro::Task<> sleepFor(Clock &clock, Milliseconds delay);

// Runs `task` without anyone waiting for it; a failure becomes a debug line.
inline void runInBackground(QCoro::Task<> task, QString what)
{
    detail::runLogged(std::move(task), std::move(what));
}

// A result that many coroutines can await: it completes once, with a value
// or an error, and then every waiter (and every later one) sees it.
template <typename T>
class Completion {
    struct State {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
    };

public:
    Completion() : _state(std::make_shared<State>()) {}

    bool isDone() const { return _state->done(); }
    bool isSameAs(const Completion &other) const { return _state == other._state; }

    template <typename U = T>
    requires(!std::is_void_v<U>) void setValue(U value)
    {
        if (isDone())
            return;
        _state->value.emplace(std::move(value));
        wake();
    }
    void setDone() requires std::is_void_v<T>
    {
        if (isDone())
            return;
        _state->value.emplace(true);
        wake();
    }
    void setError(std::exception_ptr error)
    {
        if (isDone())
            return;
        _state->error = std::move(error);
        wake();
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> waiting) { state->waiters.push_back(waiting); }
            T await_resume()
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    void wake()
    {
        // Keep the state alive while waiters run: one of them may drop the
        // last Completion that refers to it.
        auto state = _state;
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    std::shared_ptr<State> _state;
};

namespace detail {

template <typename T>
QCoro::Task<> complete(QCoro::Task<T> task, Completion<T> completion)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completion.setDone();
        } else {
            completion.setValue(co_await std::move(task));
        }
    } catch (...) {
        completion.setError(std::current_exception());
    }
}

} // namespace detail

// Turns a running task into a completion that any number of callers await.
template <typename T>
Completion<T> share(QCoro::Task<T> task)
{
    Completion<T> completion;
    detail::complete<T>(std::move(task), completion);
    return completion;
}

// Single-flight work: while one run is under way, every caller awaits that
// same run instead of starting another. The session renewal relies on it.
template <typename T>
class SingleFlight {
public:
    bool isRunning() const { return _current->has_value(); }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start)
    {
        // Held locally: a run that finishes at once has already cleared
        // the current run by the time `runFlight` returns.
        std::optional<Completion<T>> joined = *_current;
        if (!joined) {
            joined = Completion<T>();
            *_current = joined;
            runFlight(std::move(start), *joined, _current);
        }
        Completion<T> completion = *joined;
        co_return co_await completion;
    }

private:
    using Current = std::shared_ptr<std::optional<Completion<T>>>;

    // Static, with the current run shared: the owner may be gone by the time
    // a run ends.
    static QCoro::Task<> runFlight(std::function<QCoro::Task<T>()> start, Completion<T> completion, Current current)
    {
        // Cleared before waking the waiters, so that one of them may start
        // the next run at once. Only this run's own entry is cleared.
        const auto finish = [&] {
            if (*current && (*current)->isSameAs(completion))
                current->reset();
        };
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                finish();
                completion.setDone();
            } else {
                T value = co_await start();
                finish();
                completion.setValue(std::move(value));
            }
        } catch (...) {
            finish();
            completion.setError(std::current_exception());
        }
    }

    Current _current = std::make_shared<std::optional<Completion<T>>>();
};

// Runs its steps one at a time in the order they were added. A failed step
// fails for its own caller only; the queue goes on with the next.
class SerialQueue {
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> step)
    {
        Completion<void> previous = _tail;
        Completion<void> mine;
        _tail = mine;
        try {
            co_await previous;
        } catch (...) {}
        struct Release {
            Completion<void> done;
            ~Release() { done.setDone(); }
        } release{mine};
        co_return co_await step();
    }

    QCoro::Task<> run(std::function<QCoro::Task<>()> step) { return run<void>(std::move(step)); }

private:
    Completion<void> _tail = [] {
        Completion<void> idle;
        idle.setDone();
        return idle;
    }();
};

// Waits for every task, then rethrows the failure that happened first, if
// any. Results keep the order of the tasks.
template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<Completion<T>> completions;
    completions.reserve(tasks.size());
    auto firstFailure = std::make_shared<std::exception_ptr>();
    for (QCoro::Task<T> &task : tasks) {
        Completion<T> completion;
        [](QCoro::Task<T> running, Completion<T> done, std::shared_ptr<std::exception_ptr> failure) -> QCoro::Task<> {
            try {
                done.setValue(co_await std::move(running));
            } catch (...) {
                if (!*failure)
                    *failure = std::current_exception();
                done.setError(std::current_exception());
            }
        }(std::move(task), completion, firstFailure);
        completions.push_back(completion);
    }
    std::vector<T> results;
    results.reserve(completions.size());
    for (Completion<T> &completion : completions) {
        try {
            results.push_back(co_await completion);
        } catch (...) {}
    }
    if (*firstFailure)
        std::rethrow_exception(*firstFailure);
    co_return results;
}

QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks);

// Stops waiting after `limit` and throws TimeoutError. The task itself runs on
// to its end; only the wait is abandoned.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Milliseconds limit, Clock &clock = Clock::instance())
{
    Completion<T> result = share(std::move(task));
    if (!result.isDone()) {
        Completion<T> race;
        TimerHandle timer =
            clock.schedule(limit, [race]() mutable { race.setError(std::make_exception_ptr(TimeoutError())); });
        // `race` sees whichever comes first; `result` stays the task's own.
        [](Completion<T> source, Completion<T> target) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await source;
                    target.setDone();
                } else {
                    target.setValue(co_await source);
                }
            } catch (...) {
                target.setError(std::current_exception());
            }
        }(result, race);
        co_return co_await race;
    }
    co_return co_await result;
}

} // namespace plimor
