#include "ui/kit/motion/frame_pulse.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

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

void FramePulse::join(const void *member, std::function<void()> tick, NextFrame next)
{
    if (holds(member))
        return;
    Member joining{member, std::move(tick), std::move(next), 0};
    joining.due = dueAfter(joining, _clock.elapsed());
    _members.push_back(std::move(joining));
    if (!_timer.isActive() || _members.back().due < _armedFor)
        arm();
}

void FramePulse::leave(const void *member)
{
    if (std::erase_if(_members, [member](const Member &entry) { return entry.id == member; }) == 0)
        return;
    // The one that left may have been the only one due next.
    arm();
}

bool FramePulse::holds(const void *member) const
{
    return std::ranges::any_of(_members, [member](const Member &entry) { return entry.id == member; });
}

std::optional<qint64> FramePulse::nextWake() const
{
    if (!_timer.isActive())
        return std::nullopt;
    return _armedFor;
}

qint64 FramePulse::dueAfter(const Member &member, qint64 elapsed) const
{
    if (!member.next)
        return elapsed + interval.count();
    return std::max(elapsed + 1, member.next(elapsed));
}

void FramePulse::arm()
{
    if (_members.empty()) {
        _timer.cancel();
        return;
    }
    const qint64 earliest = std::ranges::min_element(_members, {}, &Member::due)->due;
    if (_timer.isActive() && _armedFor == earliest)
        return;
    _armedFor = earliest;
    _timer = _clock.schedule(Milliseconds(std::max<qint64>(0, earliest - _clock.elapsed())), [this] { fire(); });
}

void FramePulse::fire()
{
    const qint64 now = _clock.elapsed();
    // A tick may make members leave or join: each one due when the frame
    // began and still present runs once, and its next instant is taken
    // before it runs, so that one joining again starts afresh.
    std::vector<std::pair<const void *, std::function<void()>>> due;
    for (Member &member : _members) {
        if (member.due > now)
            continue;
        due.emplace_back(member.id, member.tick);
        member.due = dueAfter(member, now);
    }
    for (const auto &[member, tick] : due)
        if (holds(member))
            tick();
    arm();
}

} // namespace plimor
