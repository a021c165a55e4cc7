#pragma once

#include "core/async/async.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// Work that many events ask for, run one pass at a time: a request while a
// pass runs asks for one more pass after it, and every requester waits for
// the loop that serves it. A failed pass ends the loop with its error; the
// next request starts a new loop. The loop's state outlives its owner, so a
// pass that captures the owner must check that it is still there.
class PassLoop {
public:
    explicit PassLoop(std::function<QCoro::Task<>()> pass);

    QCoro::Task<> request();
    // One more pass after the running one (from inside a pass too).
    void again() { _state->again = true; }
    // No follow-up pass: what was asked for no longer matters.
    void dropAgain() { _state->again = false; }
    // The running loop, to wait for it; none when idle.
    std::optional<Completion<void>> running() const { return _state->running; }

private:
    struct State {
        std::function<QCoro::Task<>()> pass;
        std::optional<Completion<void>> running;
        bool again = false;
    };
    static QCoro::Task<> loop(std::shared_ptr<State> state, Completion<void> done);

    std::shared_ptr<State> _state;
};

} // namespace plimor
