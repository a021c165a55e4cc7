/*
 * Sends the user's noise mode, gate and threshold to the engine as one configuration map and
 * derives the public flags from the map that comes back. Pushes go through enqueue, which lines
 * them up on _tail, and carry the state as it is when their turn comes. refreshStatus replaces the
 * same _status outside that line and can queue a push of its own. initialize has to run before a
 * chosen mode or gate can be stored, since it supplies the preference store.
 */
#include "services/noise_suppression.h"

#include "data/preferences/preference_store.h"
#include "services/noise_platform_native.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Reads closer together than this are answered by the status in hand.
constexpr qint64 statusReadIntervalMs = 3000;

Completion<void> completed()
{
    Completion<void> done;
    done.setDone();
    return done;
}

} // namespace

NoiseSuppression::NoiseSuppression(Hooks hooks, Clock &clock) : _hooks(std::move(hooks)), _clock(clock) {}

NoiseSuppression::~NoiseSuppression()
{
    *_alive = false;
}

NoiseSuppression::Hooks NoiseSuppression::nativeHooks(Messenger &media)
{
    Hooks hooks;
    hooks.configure = [media = &media](QVariantMap configuration) {
        return configureNoisePlatform(*media, std::move(configuration));
    };
    hooks.readStatus = [media = &media] { return noisePlatformStatus(*media); };
    hooks.subscribeErrors = subscribeNoisePlatformErrors;
    return hooks;
}

QCoro::Task<> NoiseSuppression::initialize(PreferenceStore &preferences)
{
    if (_disposed)
        co_return;
    // A repeated call drops the earlier subscription first; otherwise one engine error would be
    // handled twice.
    if (_cancelErrors)
        std::exchange(_cancelErrors, {})();
    ++_generation;
    if (_hooks.subscribeErrors) {
        // An engine that reports a failure is read again at once, so the
        // views show what it does now.
        const std::weak_ptr<bool> alive = _alive;
        // Both tests matter: the lock fails once nobody holds the flag, but a coroutine that still
        // waits keeps it alive, and then only its value tells that the object is destroyed.
        _cancelErrors = _hooks.subscribeErrors([this, alive](QString) {
            if (const std::shared_ptr<bool> living = alive.lock(); living && *living)
                runInBackground(refreshStatus(true), u"noise status after an engine error"_s);
        });
    }
    _preferences = &preferences;
    _mode = noiseModeFrom(preferences.text(modePreference).value_or(QString()));
    _automaticGate = preferences.boolean(gatePreference).value_or(true);
    co_await apply();
}

QCoro::Task<> NoiseSuppression::select(NoiseMode mode)
{
    return enqueue([this, mode] { return selectStep(mode); });
}

QCoro::Task<> NoiseSuppression::selectStep(NoiseMode mode)
{
    const std::shared_ptr<bool> alive = _alive;
    // Set before the push, because engineConfiguration reads it. As this step runs in the queue,
    // mode() keeps the old mode until the turn comes.
    _mode = mode;
    co_await push();
    // A refused push leaves the choice in memory only.
    if (*alive && !_disposed && _preferences)
        co_await _preferences->setText(modePreference, noiseModeName(mode));
}

QCoro::Task<> NoiseSuppression::setAutomaticGate(bool enabled)
{
    return enqueue([this, enabled] { return gateStep(enabled); });
}

QCoro::Task<> NoiseSuppression::gateStep(bool enabled)
{
    const std::shared_ptr<bool> alive = _alive;
    _automaticGate = enabled;
    co_await push();
    if (*alive && !_disposed && _preferences)
        co_await _preferences->setBoolean(gatePreference, enabled);
}

QCoro::Task<> NoiseSuppression::apply(std::optional<double> sensitivity)
{
    // Takes effect outside the queue, so a push already waiting its turn carries the new threshold
    // too. A value out of range moves to the nearest end: -90 becomes -70 and 0 becomes -20.
    if (sensitivity)
        _threshold = std::clamp(*sensitivity, -70.0, -20.0);
    return enqueue([this] { return push(); });
}

// Runs only inside a queued step, so replies are stored in call order. If configure throws, the
// former status stays.
QCoro::Task<> NoiseSuppression::push()
{
    const std::shared_ptr<bool> alive = _alive;
    QVariantMap reply;
    if (_hooks.configure)
        reply = co_await _hooks.configure(engineConfiguration());
    // Even an empty reply: a program that lost its engine reads unavailable.
    if (*alive && !_disposed) {
        _status = reply;
        _configurationUnanswered = reply.isEmpty();
    }
}

QCoro::Task<> NoiseSuppression::enqueue(std::function<QCoro::Task<>()> task)
{
    const std::shared_ptr<bool> alive = _alive;
    // The own completion becomes the tail before the first wait, so a call made meanwhile lines up
    // behind it: with A running, B waits for A and C for B.
    const Completion<void> previous = _tail.value_or(completed());
    Completion<void> done;
    _tail = done;
    try {
        co_await previous;
    } catch (...) {
        // The previous change failed for its own caller only.
    }
    std::exception_ptr failure;
    if (*alive && !_disposed) {
        _busy = true;
        notifyListeners();
        try {
            co_await task();
        } catch (...) {
            failure = std::current_exception();
        }
        if (*alive) {
            _busy = false;
            if (!_disposed)
                notifyListeners();
        }
    }
    // Only the last in line empties the queue; a later call has put its own completion here.
    if (*alive && _tail && _tail->isSameAs(done))
        _tail.reset();
    // Settled even when the step was skipped after dispose, or the next change would wait forever.
    // Awaiting it below hands a failure to this caller.
    if (failure)
        done.setError(failure);
    else
        done.setDone();
    co_await done;
}

QCoro::Task<> NoiseSuppression::refreshStatus(bool force)
{
    if (_disposed)
        co_return;
    if (_reading) {
        if (force)
            _forcedReadPending = true;
        co_return;
    }
    const qint64 now = _clock.elapsed();
    // After a read at 10000 ms, an unforced call at 12000 returns here and one at 13000 reads
    // again.
    if (!force && _lastRead && now - *_lastRead < statusReadIntervalMs)
        co_return;
    _lastRead = now;
    _reading = true;
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    QVariantMap reply;
    try {
        if (_hooks.readStatus)
            reply = co_await _hooks.readStatus();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // An empty reply leaves the last known status standing, while push stores even an empty one.
    if (!failure && !_disposed && !reply.isEmpty()) {
        const NoiseMode effective = effectiveMode();
        const bool wasAvailable = available();
        const bool wasNeural = neuralActive();
        const bool wasPaused = pausedAfterError();
        const bool couldRetry = retrySupported();
        _status = reply;
        // The engine answers now but never took the configuration (it
        // registered after the last push, as at start-up): push it again.
        if (std::exchange(_configurationUnanswered, false))
            runInBackground(apply(), u"noise configuration"_s);
        if (effective != effectiveMode() || wasAvailable != available() || wasNeural != neuralActive() ||
            wasPaused != pausedAfterError() || couldRetry != retrySupported())
            notifyListeners();
    }
    // Cleared before the pending read starts, which would otherwise find a read running and only
    // mark itself pending again.
    _reading = false;
    if (_forcedReadPending && !_disposed) {
        _forcedReadPending = false;
        runInBackground(refreshStatus(true), u"noise status"_s);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void NoiseSuppression::dispose()
{
    _disposed = true;
    ++_generation;
    if (_cancelErrors)
        std::exchange(_cancelErrors, {})();
    clearListeners();
}

QVariantMap NoiseSuppression::engineConfiguration() const
{
    // The standard mode forces the gate off; the off mode still carries the
    // user's gate choice for the engine's automatic reading.
    const bool gate = _mode != NoiseMode::off && _mode != NoiseMode::standard && _automaticGate;
    // With the user's gate on, the off mode gives gate false and automaticGate true, the standard
    // mode false for both, and other modes true for both.
    const bool automaticGate = _mode != NoiseMode::standard && _automaticGate;
    QVariantMap configuration;
    configuration.insert(u"mode"_s, noiseEngineMode(_mode));
    configuration.insert(u"gate"_s, gate);
    configuration.insert(u"gateEnabled"_s, gate);
    configuration.insert(u"automaticGate"_s, automaticGate);
    configuration.insert(u"gateThresholdDb"_s, _threshold);
    return configuration;
}

JsonMap NoiseSuppression::voiceOptions() const
{
    JsonMap options;
    options.insert(u"noise_mode"_s, noiseModeName(_mode));
    options.insert(u"noise_neural"_s, neuralActive());
    return options;
}

// Strict about the type: a missing key, the text "true" or the number 1 reads as false.
bool NoiseSuppression::statusFlag(QStringView key) const
{
    const QVariant value = _status.value(key.toString());
    return value.typeId() == QMetaType::Bool && value.toBool();
}

NoiseMode NoiseSuppression::effectiveMode() const
{
    NoiseMode effective;
    const auto found = _status.constFind(u"effectiveMode"_s);
    if (found == _status.constEnd())
        effective = _mode == NoiseMode::off ? NoiseMode::off : NoiseMode::standard;
    else
        effective = found->typeId() == QMetaType::QString ? noiseModeFrom(found->toString()) : NoiseMode::standard;
    if (_mode == NoiseMode::standard && effective == NoiseMode::strong)
        return NoiseMode::standard;
    return effective;
}

bool NoiseSuppression::neuralActive() const
{
    if (_mode == NoiseMode::off || !available() || pausedAfterError())
        return false;
    // Reads the raw entry, because effectiveMode() turns strong into standard when the user chose
    // standard and would hide that the engine runs strong. The comparison below relies on the
    // order of the NoiseMode values.
    const QVariant raw = _status.value(u"effectiveMode"_s);
    const NoiseMode engine = raw.typeId() == QMetaType::QString ? noiseModeFrom(raw.toString()) : NoiseMode::standard;
    return engine >= NoiseMode::strong;
}

} // namespace plimor
