#pragma once

// The noise modes and the pure rules that read them: a mode from its stored
// name, the name the program's engine is told, and the voice settings'
// capture choices that the voice engines build their microphone from.

#include "core/json/json.h"

#include <QMetaType>
#include <QString>

namespace plimor {

// The order is part of the contract: the neural modes are those from
// `strong` on.
enum class NoiseMode { off, standard, strong, automatic, isolation };

// The lower-case name, the stored and wire form.
QString noiseModeName(NoiseMode mode);
// The mode of that name; `standard` for anything else.
NoiseMode noiseModeFrom(const Json &value);
NoiseMode noiseModeFrom(const QString &name);
// The standard mode runs the engine's strong suppression with the gate
// forced off, so it is sent as "strong".
QString noiseEngineMode(NoiseMode mode);

// Whether the voice settings ask for the platform's noise suppression; the
// program's own engine replaces it when "noise_neural" is on.
bool noiseSuppressionEnabled(const JsonMap &voice);
// Whether the voice settings ask for automatic gain control.
bool voiceAutoGainEnabled(const JsonMap &voice);

} // namespace plimor

Q_DECLARE_METATYPE(plimor::NoiseMode)
