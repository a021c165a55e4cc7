#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace plimor {

using Milliseconds = std::chrono::milliseconds;

namespace detail {
struct TimerState;
}

// A pending one-shot timer. Destroying or cancelling the handle guarantees the
// callback will not run, so an owner that dies takes its timers with it.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state);
    TimerHandle(TimerHandle &&) noexcept = default;
    TimerHandle &operator=(TimerHandle &&other) noexcept;
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle();

    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> _state;
};

// Every read of the time and every timer goes through a clock, so that tests
// of long waits (a 45-second ring, a reconnect back-off) run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time, for timestamps and dates.
    virtual QDateTime now() const = 0;
    // A monotonic reading in milliseconds, for measuring intervals.
    virtual qint64 elapsed() const = 0;
    // Runs `callback` once on the event loop after `delay`.
    virtual TimerHandle schedule(Milliseconds delay, std::function<void()> callback) = 0;

    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    // The process clock: the system clock unless a test installed another.
    static Clock &instance();
    static void setInstance(Clock *clock);
};

class SystemClock final : public Clock {
public:
    // Qt 6.4 keeps a timer's interval in an int, so a wait of 24.8 days or
    // more would never start, or fire at once; a long wait is armed a step at
    // a time against the monotonic reading instead.
    static constexpr Milliseconds defaultLongestStep = std::chrono::hours(24);

    explicit SystemClock(Milliseconds longestStep = defaultLongestStep);

    QDateTime now() const override;
    qint64 elapsed() const override;
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback) override;

    // How long the next step of a wait with `remaining` left is armed for.
    static Milliseconds stepFor(Milliseconds remaining, Milliseconds longestStep = defaultLongestStep);

private:
    Milliseconds _longestStep;
};

// Virtual time for tests: nothing happens until `advance` moves the time,
// and then every timer due on the way fires in order, at its own time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    qint64 elapsed() const override { return _elapsed; }
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback) override;

    void advance(Milliseconds by);
    void setNow(QDateTime wallTime);
    // Timers still waiting, cancelled ones excluded.
    int pendingTimers() const;

private:
    QDateTime _start;
    qint64 _elapsed = 0;
    std::uint64_t _sequence = 0;
    std::multimap<std::pair<qint64, std::uint64_t>, std::weak_ptr<detail::TimerState>> _timers;
};

// Installs a clock as the process clock for one scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock &clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    Clock *_previous;
};

} // namespace plimor
