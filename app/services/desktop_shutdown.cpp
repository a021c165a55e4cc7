#include "services/desktop_shutdown.h"

#include "core/async/async.h"

#include <exception>
#include <vector>

namespace plimor {

namespace {

QCoro::Task<> swallowed(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The shut-down goes on whatever a step reports.
    }
}

QCoro::Task<> bounded(QCoro::Task<> task, Milliseconds limit, Clock &clock)
{
    try {
        co_await withTimeout(swallowed(std::move(task)), limit, clock);
    } catch (const TimeoutError &) {
        // The step runs on; the window does not wait for it.
    }
}

} // namespace

DesktopShutdown::DesktopShutdown(Callbacks callbacks, Clock &clock) : _callbacks(std::move(callbacks)), _clock(clock) {}

QCoro::Task<> DesktopShutdown::close(bool toTray)
{
    if (_closing)
        co_return;
    if (toTray) {
        _callbacks.hide();
        co_return;
    }
    // Set before the first wait: a second close during the sequence is
    // ignored.
    _closing = true;
    std::exception_ptr failure;
    try {
        co_await withTimeout(_callbacks.begin(), beginShutdownLimit, _clock);
        co_await bounded(_callbacks.exitNotice(), exitNoticeLimit, _clock);
        std::vector<QCoro::Task<>> last;
        last.push_back(swallowed(_callbacks.dispose()));
        last.push_back(swallowed(_callbacks.releaseHotKeys()));
        co_await bounded(whenAll(std::move(last)), disposeLimit, _clock);
    } catch (...) {
        failure = std::current_exception();
    }
    // A copy: destroying the window may destroy this object with it.
    const std::function<void()> destroy = _callbacks.destroy;
    destroy();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace plimor
