#include "services/desktop_shutdown.h"

#include "core/async/async.h"

#include <exception>

namespace plimor {

namespace {

// Runs one step, waiting at most `limit`; its failure is swallowed.
QCoro::Task<> bounded(DesktopShutdown::Step step, Milliseconds limit, Clock &clock)
{
    try {
        co_await withTimeout(step(), limit, clock);
    } catch (...) {}
}

} // namespace

DesktopShutdown::DesktopShutdown(Steps steps, Clock &clock) : _state(std::make_shared<State>())
{
    _state->steps = std::move(steps);
    _state->clock = &clock;
}

QCoro::Task<> DesktopShutdown::close(bool toTray)
{
    if (_state->closing)
        return []() -> QCoro::Task<> { co_return; }();
    if (toTray)
        return _state->steps.hideToTray();
    _state->closing = true;
    return shutDown(_state);
}

QCoro::Task<> DesktopShutdown::shutDown(std::shared_ptr<State> state)
{
    Clock &clock = *state->clock;
    std::exception_ptr refused;
    try {
        // The program may never answer; the window goes regardless.
        co_await withTimeout(state->steps.sendBeginShutdown(), beginShutdownLimit, clock);
    } catch (...) {
        refused = std::current_exception();
    }
    if (!refused) {
        co_await bounded(state->steps.notifyExit, exitNoticeLimit, clock);
        try {
            state->steps.disposeState();
        } catch (...) {}
        co_await bounded(state->steps.unregisterHotkeys, releaseLimit, clock);
    }
    co_await state->steps.destroyWindow();
    if (refused)
        std::rethrow_exception(refused);
}

} // namespace plimor
