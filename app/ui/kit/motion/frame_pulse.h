#pragma once

#include "core/async/clock.h"

#include <functional>
#include <utility>
#include <vector>

namespace plimor {

// One display-frame timer for every animation of a clock that moves for as
// long as it runs: any number of them cost one tick a frame, and their
// repaints land in one pass instead of one each.
class FramePulse {
public:
    static constexpr Milliseconds interval{16};

    // The pulse of `clock`, made when first asked for.
    static FramePulse &of(Clock &clock);

    // `tick` runs once a frame from the next one on, until `leave(member)`.
    void join(const void *member, std::function<void()> tick);
    void leave(const void *member);
    bool holds(const void *member) const;
    // How many animations it ticks now.
    std::size_t memberCount() const { return _members.size(); }

private:
    explicit FramePulse(Clock &clock) : _clock(clock) {}
    void schedule();
    void fire();

    Clock &_clock;
    std::vector<std::pair<const void *, std::function<void()>>> _members;
    TimerHandle _timer;
};

} // namespace plimor
