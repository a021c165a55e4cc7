#pragma once

#include "core/async/clock.h"

#include <functional>
#include <optional>
#include <vector>

namespace plimor {

// One frame timer for every animation of a clock that moves for as long as
// it runs: any number of them cost one wake-up a frame, and their repaints
// land in one pass instead of one each. A member says when its picture next
// changes, so the pulse wakes only when some member has something new to
// show: art cut into a dozen frames a second wakes it a dozen times a
// second, not at the display's rate, and only a motion that follows the
// display (a member without such instants) wakes it every display frame.
class FramePulse {
public:
    static constexpr Milliseconds interval{16};

    // The first reading of the clock's elapsed time after `elapsed` at which
    // a member shows a new frame.
    using NextFrame = std::function<qint64(qint64 elapsed)>;

    // The pulse of `clock`, made when first asked for.
    static FramePulse &of(Clock &clock);

    // `tick` runs at each instant `next` names, from the first one after
    // now, or once every display frame without `next`, until
    // `leave(member)`.
    void join(const void *member, std::function<void()> tick, NextFrame next = {});
    void leave(const void *member);
    bool holds(const void *member) const;
    // How many animations it ticks now.
    std::size_t memberCount() const { return _members.size(); }
    // When the pulse wakes next, in the clock's elapsed time; none while no
    // member is left.
    std::optional<qint64> nextWake() const;

private:
    struct Member {
        const void *id;
        std::function<void()> tick;
        NextFrame next;
        qint64 due;
    };

    explicit FramePulse(Clock &clock) : _clock(clock) {}
    qint64 dueAfter(const Member &member, qint64 elapsed) const;
    void arm();
    void fire();

    Clock &_clock;
    std::vector<Member> _members;
    TimerHandle _timer;
    qint64 _armedFor = 0;
};

} // namespace plimor
