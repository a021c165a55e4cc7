#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/change_notifier.h"
#include "core/json/json.h"
#include "services/noise_policy.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class Messenger;
class PreferenceStore;

// The program's noise engine as this device's user chose it: the mode and
// the automatic gate (kept in two device preferences, never sent to the
// service), the gate threshold from the voice setting "sensitivity", and the
// engine's last status, from which the flags the state, the voice engines
// and the views read are derived. Every change ends in one push of the
// engine configuration, and the pushes run one at a time in call order.
// Listeners hear when a push starts and ends and when the status changed.
class NoiseSuppression : public ChangeNotifier {
public:
    struct Hooks {
        // Configuration map to status map.
        std::function<QCoro::Task<QVariantMap>(QVariantMap)> configure;
        std::function<QCoro::Task<QVariantMap>()> readStatus;
        // Handler of an engine error to its canceller.
        std::function<std::function<void()>(std::function<void(QString)>)> subscribeErrors;
    };

    static inline const QString modePreference = QStringLiteral("plimor.noise.device.v1");
    static inline const QString gatePreference = QStringLiteral("plimor.noise.device.v1.gate");

    // Hooks left empty answer as a program without the engine: an empty map.
    explicit NoiseSuppression(Hooks hooks = {}, Clock &clock = Clock::instance());
    virtual ~NoiseSuppression();
    NoiseSuppression(const NoiseSuppression &) = delete;
    NoiseSuppression &operator=(const NoiseSuppression &) = delete;

    // The program's engine on the media plugin channel.
    static Hooks nativeHooks(Messenger &media);

    // Restores the mode and the gate from the store and pushes the
    // configuration. The state calls it once at start-up.
    virtual QCoro::Task<> initialize(PreferenceStore &preferences);
    // Queued; the mode is stored once its push succeeded.
    virtual QCoro::Task<> select(NoiseMode mode);
    virtual QCoro::Task<> setAutomaticGate(bool enabled);
    // Sets the gate threshold (clamped to -70..-20 dB) when given, then
    // queues a push.
    virtual QCoro::Task<> apply(std::optional<double> sensitivity = std::nullopt);
    // Reads the engine's status at most every 3 s, unless forced; a forced
    // read asked for during a read is folded into one read after it.
    virtual QCoro::Task<> refreshStatus(bool force = false);
    virtual void dispose();

    NoiseMode mode() const { return _mode; }
    bool automaticGate() const { return _automaticGate; }
    double sensitivity() const { return _threshold; }
    bool busy() const { return _busy; }
    bool disposed() const { return _disposed; }
    quint64 generation() const { return _generation; }
    const QVariantMap &status() const { return _status; }

    QVariantMap engineConfiguration() const;
    // {"noise_mode": the mode's name, "noise_neural": `neuralActive`}.
    JsonMap voiceOptions() const;
    bool available() const { return statusFlag(u"available"); }
    bool pausedAfterError() const { return statusFlag(u"pausedAfterError"); }
    bool retrySupported() const { return statusFlag(u"retrySupported"); }
    bool previewSupported() const { return statusFlag(u"previewSupported"); }
    // The mode the engine really applies; the standard mode reads as itself
    // although the engine is asked for "strong".
    NoiseMode effectiveMode() const;
    virtual bool neuralActive() const;
    bool canSelectAi() const { return available() || retrySupported(); }
    bool enabled() const { return !pausedAfterError() && effectiveMode() != NoiseMode::off; }

private:
    bool statusFlag(QStringView key) const;
    QCoro::Task<> enqueue(std::function<QCoro::Task<>()> task);
    QCoro::Task<> selectStep(NoiseMode mode);
    QCoro::Task<> gateStep(bool enabled);
    QCoro::Task<> push();

    Hooks _hooks;
    Clock &_clock;
    NoiseMode _mode = NoiseMode::standard;
    bool _automaticGate = true;
    double _threshold = -50;
    QVariantMap _status;
    std::optional<qint64> _lastRead;
    bool _reading = false;
    bool _forcedReadPending = false;
    bool _configurationUnanswered = false;
    bool _busy = false;
    bool _disposed = false;
    quint64 _generation = 0;
    std::optional<Completion<void>> _tail;
    PreferenceStore *_preferences = nullptr;
    std::function<void()> _cancelErrors;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
