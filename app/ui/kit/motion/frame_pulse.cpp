#include "ui/kit/motion/frame_pulse.h"

#include <algorithm>
#include <map>
#include <memory>

namespace plimor {

FramePulse &FramePulse::of(Clock &clock)
{
    // A pulse outlives its clock only idle: its members end with their
    // views, which a clock outlives.
    static std::map<const Clock *, std::unique_ptr<FramePulse>> pulses;
    std::unique_ptr<FramePulse> &pulse = pulses[&clock];
    if (!pulse)
        pulse.reset(new FramePulse(clock));
    return *pulse;
}

void FramePulse::join(const void *member, std::function<void()> tick)
{
    if (holds(member))
        return;
    _members.emplace_back(member, std::move(tick));
    if (_members.size() == 1)
        schedule();
}

void FramePulse::leave(const void *member)
{
    std::erase_if(_members, [member](const auto &entry) { return entry.first == member; });
    if (_members.empty())
        _timer.cancel();
}

bool FramePulse::holds(const void *member) const
{
    return std::ranges::any_of(_members, [member](const auto &entry) { return entry.first == member; });
}

void FramePulse::schedule()
{
    _timer = _clock.schedule(interval, [this] { fire(); });
}

void FramePulse::fire()
{
    schedule();
    // A tick may make members leave or join: each one present when the
    // frame began and still present runs once.
    const auto members = _members;
    for (const auto &[member, tick] : members)
        if (holds(member))
            tick();
    if (_members.empty())
        _timer.cancel();
}

} // namespace plimor
