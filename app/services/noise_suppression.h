#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace plimor {

class PreferenceStore;

// The order is part of the contract: the modes from `strong` on need the
// program's own engine.
enum class NoiseMode { off, standard, strong, automatic, isolation };

inline const QList<NoiseMode> &allNoiseModes()
{
    static const QList<NoiseMode> modes{NoiseMode::off, NoiseMode::standard, NoiseMode::strong, NoiseMode::automatic,
                                        NoiseMode::isolation};
    return modes;
}

// The stored and wire form of a mode.
inline QString noiseModeName(NoiseMode mode)
{
    switch (mode) {
    case NoiseMode::off:
        return QStringLiteral("off");
    case NoiseMode::standard:
        return QStringLiteral("standard");
    case NoiseMode::strong:
        return QStringLiteral("strong");
    case NoiseMode::automatic:
        return QStringLiteral("automatic");
    case NoiseMode::isolation:
        return QStringLiteral("isolation");
    }
    return QStringLiteral("standard");
}

// Noise suppression of the microphone. Listeners hear when the effective
// mode, its availability or the neural model's state changed.
class NoiseSuppression : public ChangeNotifier {
public:
    virtual ~NoiseSuppression() = default;

    // Restores the mode and the gate from the service's own preferences.
    virtual QCoro::Task<> initialize(PreferenceStore &preferences) = 0;
    // Stores the gate threshold clamped to -70..-20 dB when given, then
    // pushes the configuration to the native processor.
    virtual QCoro::Task<> apply(std::optional<double> sensitivity = std::nullopt) = 0;
    // Mode names as the voice options carry them ("noise_mode").
    virtual QCoro::Task<> select(QString mode) = 0;
    virtual QCoro::Task<> refreshStatus(bool force = false) = 0;
    virtual double sensitivity() const = 0;
    virtual bool neuralActive() const = 0;
    // {"noise_mode": the mode's name, "noise_neural": neural suppression on}.
    virtual JsonMap voiceOptions() const = 0;
    virtual void dispose() = 0;

    // What the controls show. Until the engine's controller answers them,
    // they read as an engine that is not there and never busy.
    virtual NoiseMode mode() const { return NoiseMode::standard; }
    virtual bool automaticGate() const { return true; }
    virtual bool busy() const { return false; }
    // The engine's last status map ("available", "effectiveMode",
    // "previewSupported" …).
    virtual JsonMap status() const { return {}; }
    virtual bool available() const { return false; }
    virtual NoiseMode effectiveMode() const { return mode() == NoiseMode::off ? NoiseMode::off : NoiseMode::standard; }
    virtual bool pausedAfterError() const { return false; }
    virtual bool retrySupported() const { return false; }
    virtual bool canSelectAi() const { return available() || retrySupported(); }
    virtual bool enabled() const { return !pausedAfterError() && effectiveMode() != NoiseMode::off; }
    // Queued change of the automatic gate; fails until an engine takes it.
    virtual QCoro::Task<> setAutomaticGate(bool enabled);
};

inline QCoro::Task<> NoiseSuppression::setAutomaticGate(bool)
{
    throw std::runtime_error("The automatic gate needs the noise engine");
    co_return;
}

} // namespace plimor
