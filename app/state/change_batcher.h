#pragma once

#include "core/async/clock.h"

#include <QObject>
#include <QProperty>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// The state's publication. `notifyListeners` tells every view at once;
// realtime events instead ask for one coalesced flush per frame, which raises
// each pending counter once and notifies once. The counters that change often
// are bindable on their own, so a presence mark or a typing line rebuilds
// without the whole screen.
class ChangeBatcher : public QObject {
    Q_OBJECT
public:
    enum class Signal { presence, typing, unread };

    explicit ChangeBatcher(Clock &clock, QObject *parent = nullptr);

    // Runs before the listeners on every notification (the soundboard
    // policy, then the tray menu).
    std::function<void()> beforeListeners;

    void notifyListeners();
    // Asks for the flush of this frame: with a signal, that counter is raised
    // then; without one, the listeners are notified then.
    void scheduleGateway(std::optional<Signal> signal = std::nullopt);
    // Raises one counter now (outside the flush).
    void raise(Signal signal);
    // What a large replacement lets go of (the last start-up payload's
    // servers, conversations and presences) is megabytes of small blocks.
    // Freed while their successors are being built, they cost more than the
    // building; kept until this frame's flush has published the successors
    // and dropped once the frame is painted, they cost what freeing costs.
    template <typename T>
    void releaseAfterFrame(T value)
    {
        _retired.push_back(std::make_shared<T>(std::move(value)));
        scheduleFlush();
    }

    qint64 presenceSignal() const { return _presenceSignal.value(); }
    qint64 typingSignal() const { return _typingSignal.value(); }
    qint64 unreadSignal() const { return _unreadSignal.value(); }
    QBindable<qint64> bindablePresenceSignal() { return &_presenceSignal; }
    QBindable<qint64> bindableTypingSignal() { return &_typingSignal; }
    QBindable<qint64> bindableUnreadSignal() { return &_unreadSignal; }

    // Whether the window is shown; false while hidden or minimised.
    bool appVisible() const { return _appVisible.value(); }
    void setAppVisible(bool visible) { _appVisible = visible; }
    QBindable<bool> bindableAppVisible() { return &_appVisible; }

    bool isDisposed() const { return _disposed; }
    bool flushPending() const { return _flushTimer.isActive(); }
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void flush();
    void scheduleFlush();
    QProperty<qint64> &counter(Signal signal);

    Clock &_clock;
    QProperty<qint64> _presenceSignal{0};
    QProperty<qint64> _typingSignal{0};
    QProperty<qint64> _unreadSignal{0};
    QProperty<bool> _appVisible{true};
    QSet<Signal> _pendingSignals;
    bool _notifyPending = false;
    TimerHandle _flushTimer;
    std::vector<std::shared_ptr<void>> _retired;
    std::vector<std::shared_ptr<void>> _releasing;
    TimerHandle _releaseTimer;
    bool _disposed = false;
};

} // namespace plimor
