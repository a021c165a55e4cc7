#include "core/async/pass_loop.h"

namespace plimor {

PassLoop::PassLoop(std::function<QCoro::Task<>()> pass) : _state(std::make_shared<State>())
{
    _state->pass = std::move(pass);
}

QCoro::Task<> PassLoop::request()
{
    _state->again = true;
    // Held here: a loop with nothing to wait for has already ended, and
    // cleared the field, by the time it returns.
    std::optional<Completion<void>> running = _state->running;
    if (!running) {
        running = Completion<void>();
        _state->running = running;
        loop(_state, *running);
    }
    const Completion<void> done = *running;
    co_await done;
}

QCoro::Task<> PassLoop::loop(std::shared_ptr<State> state, Completion<void> done)
{
    const auto finish = [&state, &done] {
        if (state->running && state->running->isSameAs(done))
            state->running.reset();
    };
    try {
        do {
            state->again = false;
            co_await state->pass();
        } while (state->again);
    } catch (...) {
        finish();
        done.setError(std::current_exception());
        co_return;
    }
    finish();
    done.setDone();
}

} // namespace plimor
