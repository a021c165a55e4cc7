#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace plimor {

class PreferenceStore;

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
};

} // namespace plimor
