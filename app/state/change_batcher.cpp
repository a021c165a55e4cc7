#include "state/change_batcher.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace plimor {

ChangeBatcher::ChangeBatcher(Clock &clock, QObject *parent) : QObject(parent), _clock(clock) {}

void ChangeBatcher::notifyListeners()
{
    if (_disposed)
        return;
    if (beforeListeners)
        beforeListeners();
    Q_EMIT changed();
}

void ChangeBatcher::scheduleGateway(std::optional<Signal> signal)
{
    if (_disposed)
        return;
    if (signal)
        _pendingSignals.insert(*signal);
    else
        _notifyPending = true;
    scheduleFlush();
}

void ChangeBatcher::scheduleFlush()
{
    // A widget application has no callback before the next frame: a
    // zero-delay timer runs the flush once the current burst of events has
    // been handled.
    if (!_flushTimer.isActive() && !_disposed)
        _flushTimer = _clock.schedule(Milliseconds(0), [this] { flush(); });
}

void ChangeBatcher::flush()
{
    _flushTimer = TimerHandle();
    if (_disposed)
        return;
    const QSet<Signal> signals = std::exchange(_pendingSignals, {});
    const bool notify = std::exchange(_notifyPending, false);
    for (Signal signal : {Signal::presence, Signal::typing, Signal::unread})
        if (signals.contains(signal))
            raise(signal);
    if (notify)
        notifyListeners();
    if (_retired.empty())
        return;
    // The listeners only asked for a repaint; the next turn of the event
    // loop paints, and the turn after it releases.
    std::move(_retired.begin(), _retired.end(), std::back_inserter(_releasing));
    _retired.clear();
    if (!_releaseTimer.isActive())
        _releaseTimer = _clock.schedule(Milliseconds(0), [this] {
            _releaseTimer = TimerHandle();
            _releasing.clear();
        });
}

void ChangeBatcher::raise(Signal signal)
{
    QProperty<qint64> &value = counter(signal);
    value = value.value() + 1;
}

QProperty<qint64> &ChangeBatcher::counter(Signal signal)
{
    switch (signal) {
    case Signal::presence:
        return _presenceSignal;
    case Signal::typing:
        return _typingSignal;
    case Signal::unread:
        break;
    }
    return _unreadSignal;
}

void ChangeBatcher::dispose()
{
    _disposed = true;
    _flushTimer.cancel();
    _pendingSignals.clear();
    _notifyPending = false;
    _releaseTimer.cancel();
    _retired.clear();
    _releasing.clear();
}

} // namespace plimor

#include "moc_change_batcher.cpp"
