/*
 * Implements the coroutine helpers that need no template: sleeping on a clock, logging background
 * failures and waiting for tasks without a result.
 */
#include "core/async/async.h"

#include <QDebug>

#include <coroutine>

namespace plimor {

namespace {

// Built by its constructor, never braced in the co_await: g++ 12 copies a
// braced awaiter bitwise and destroys both copies, releasing the timer twice.
struct SleepAwaiter {
    SleepAwaiter(Clock &sleepClock, Milliseconds sleepDelay) : clock(sleepClock), delay(sleepDelay) {}

    Clock &clock;
    Milliseconds delay;
    TimerHandle timer;

    // Even a zero delay suspends and resumes through the clock.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The handle lives in the awaiter, inside the waiting coroutine's frame. Destroying that
        // frame cancels the timer, so a destroyed coroutine is not resumed.
        timer = clock.schedule(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> sleepFor(Clock &clock, Milliseconds delay)
{
    co_await SleepAwaiter(clock, delay);
}

QString describeException(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {}
    // Reached for a null pointer and for anything thrown that is not a std::exception.
    return QStringLiteral("unknown error");
}

void logBackgroundFailure(const QString &what, std::exception_ptr error)
{
    qDebug().noquote() << QStringLiteral("Plimor %1 failed: %2").arg(what, describeException(error));
}

namespace detail {

QCoro::Task<> runLogged(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logBackgroundFailure(what, std::current_exception());
    }
}

} // namespace detail

QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks)
{
    // The templated whenAll collects values and excludes void, so each task is wrapped to return a
    // dummy `true`.
    std::vector<QCoro::Task<bool>> wrapped;
    wrapped.reserve(tasks.size());
    for (QCoro::Task<> &task : tasks) {
        // The task is a parameter, not a capture: parameters are kept in the coroutine frame,
        // while captures would die with this temporary lambda.
        wrapped.push_back([](QCoro::Task<> running) -> QCoro::Task<bool> {
            co_await std::move(running);
            co_return true;
        }(std::move(task)));
    }
    co_await whenAll<bool>(std::move(wrapped));
}

} // namespace plimor
