/*
 * Provides one-shot timers on two clocks, one driven by QTimer and one moved by hand. Both return
 * a handle that owns the timer's state while the clock side keeps only a weak pointer, so dropping
 * the handle cancels the timer. Clock::instance() picks the installed clock or falls back to a
 * shared system clock, and ScopedClock swaps the installed one for its own lifetime.
 */
#include "core/async/clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace plimor {

namespace detail {

// Shared by a handle and its clock. `active` turns false on firing or cancelling, whichever comes
// first, so the callback runs at most once.
struct TimerState {
    std::function<void()> callback;
    bool active = true;
    std::unique_ptr<QTimer> timer; // system clock only
    qint64 due = 0;                // system clock only: on its monotonic reading
    bool chained = false;          // system clock only: armed for less than the wait

    void fire()
    {
        if (!active)
            return;
        active = false;
        // The callback may drop the last handle to this very state.
        auto callbackCopy = std::move(callback);
        callback = nullptr;
        callbackCopy();
    }
};

} // namespace detail

TimerHandle::TimerHandle(std::shared_ptr<detail::TimerState> state) : _state(std::move(state)) {}

TimerHandle &TimerHandle::operator=(TimerHandle &&other) noexcept
{
    // Assigning over a handle cancels the timer it held, which is how callers restart a wait.
    // Without the self-check, a self-assignment would cancel its own timer.
    if (this != &other) {
        cancel();
        _state = std::move(other._state);
    }
    return *this;
}

TimerHandle::~TimerHandle()
{
    cancel();
}

void TimerHandle::cancel()
{
    if (!_state)
        return;
    _state->active = false;
    // Releases the callback's captures at once, even if a clock still holds the state for a
    // moment.
    _state->callback = nullptr;
    if (_state->timer)
        _state->timer->stop();
    _state.reset();
}

bool TimerHandle::isActive() const
{
    return _state && _state->active;
}

namespace {

Clock *installedClock = nullptr;

} // namespace

Clock &Clock::instance()
{
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::setInstance(Clock *clock)
{
    // The clock is not owned, so it must outlive its installation.
    installedClock = clock;
}

// ---- SystemClock

namespace {

qint64 monotonicMs()
{
    // One origin for every SystemClock, set at the first reading, so due times and later readings
    // can be compared.
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

// At least 1 ms, so that a chain of steps keeps moving forward.
SystemClock::SystemClock(Milliseconds longestStep) : _longestStep(std::max<Milliseconds>(longestStep, Milliseconds(1)))
{}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::elapsed() const
{
    return monotonicMs();
}

Milliseconds SystemClock::stepFor(Milliseconds remaining, Milliseconds longestStep)
{
    // With a longest step of 1000, 2500 ms remaining gives 1000, 400 gives 400 and an overdue -5
    // gives 0.
    return std::clamp(remaining, Milliseconds(0), std::max<Milliseconds>(longestStep, Milliseconds(1)));
}

TimerHandle SystemClock::schedule(Milliseconds delay, std::function<void()> callback)
{
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(callback);
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(true);
    state->timer->setTimerType(Qt::PreciseTimer);
    const Milliseconds wait = std::max<Milliseconds>(delay, Milliseconds(0));
    const qint64 started = monotonicMs();
    // Saturated: a wait of "forever" must not wrap into the past.
    state->due = wait.count() > std::numeric_limits<qint64>::max() - started ? std::numeric_limits<qint64>::max()
                                                                             : started + wait.count();
    state->chained = wait > _longestStep;
    // The state owns the timer and the timer's connection owns the lambda, so a strong pointer
    // here would keep all three alive forever.
    std::weak_ptr<detail::TimerState> weak = state;
    QObject::connect(state->timer.get(), &QTimer::timeout, [weak, longest = _longestStep] {
        auto alive = weak.lock();
        if (!alive)
            return;
        // A step shorter than the wait ends before the due time: arm the next
        // against the monotonic reading, so that the steps' own lateness does
        // not add up.
        const Milliseconds remaining(alive->due - monotonicMs());
        if (alive->chained && remaining > Milliseconds(0)) {
            // A wait of 2500 with a longest step of 1000 runs as about 1000, 1000 and 500. The
            // flag drops before the last step, whose timeout then fires without looking at the
            // remaining time.
            alive->chained = remaining > longest;
            alive->timer->start(stepFor(remaining, longest));
            return;
        }
        alive->fire();
    });
    state->timer->start(stepFor(wait, _longestStep));
    return TimerHandle(std::move(state));
}

// ---- ManualClock

ManualClock::ManualClock(QDateTime start) : _start(std::move(start)) {}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    return _start.addMSecs(_elapsed);
}

TimerHandle ManualClock::schedule(Milliseconds delay, std::function<void()> callback)
{
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(callback);
    const qint64 due = _elapsed + std::max<qint64>(delay.count(), 0);
    // The sequence number makes timers with the same due time fire in the order they were
    // scheduled.
    _timers.emplace(std::pair(due, _sequence++), state);
    return TimerHandle(std::move(state));
}

void ManualClock::advance(Milliseconds by)
{
    const qint64 target = _elapsed + std::max<qint64>(by.count(), 0);
    // The earliest entry is looked up anew each round, so a timer added by a callback still fires
    // if it falls due in time. In advance(10), a timer at 3 that schedules another 4 ms ahead sees
    // that one fire at 7.
    while (!_timers.empty() && _timers.begin()->first.first <= target) {
        auto first = _timers.begin();
        // Time moves to the due moment first, so the callback reads that moment and not the
        // target.
        _elapsed = std::max(_elapsed, first->first.first);
        std::shared_ptr<detail::TimerState> state = first->second.lock();
        // Erased before firing, because the callback may change the map. A state that no longer
        // locks belongs to a dropped handle and is skipped.
        _timers.erase(first);
        if (state)
            state->fire();
    }
    _elapsed = target;
}

void ManualClock::setNow(QDateTime wallTime)
{
    // Shifts the start so that now() gives `wallTime` at the present elapsed time; due times count
    // elapsed time and stay as they are.
    _start = wallTime.addMSecs(-_elapsed);
}

int ManualClock::pendingTimers() const
{
    int count = 0;
    for (const auto &[due, weak] : _timers) {
        const auto state = weak.lock();
        // Cancelled timers stay in the map until advance() passes them, so they are filtered out
        // here.
        count += state && state->active ? 1 : 0;
    }
    return count;
}

// ---- ScopedClock

ScopedClock::ScopedClock(Clock &clock) : _previous(installedClock)
{
    installedClock = &clock;
}

ScopedClock::~ScopedClock()
{
    // Each scope restores the clock it found, so nested scopes must end in reverse order.
    installedClock = _previous;
}

} // namespace plimor
