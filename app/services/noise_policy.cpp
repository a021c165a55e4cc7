/*
 * Translates noise modes to and from their names and reads the capture choices out of the voice
 * settings. One name table serves both directions, so a mode survives being written and read back.
 */
#include "services/noise_policy.h"

#include <array>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const std::array<QString, 5> &modeNames()
{
    // Indexed by the enum's value, so the order must match `NoiseMode`: index 2 is `strong` in
    // both.
    static const std::array<QString, 5> names{u"off"_s, u"standard"_s, u"strong"_s, u"automatic"_s, u"isolation"_s};
    return names;
}

} // namespace

QString noiseModeName(NoiseMode mode)
{
    return modeNames()[static_cast<std::size_t>(mode)];
}

NoiseMode noiseModeFrom(const QString &name)
{
    const std::array<QString, 5> &names = modeNames();
    for (std::size_t index = 0; index < names.size(); ++index) {
        // The match is exact and case-sensitive: "Strong" falls through to `standard`.
        if (names[index] == name)
            return static_cast<NoiseMode>(index);
    }
    return NoiseMode::standard;
}

NoiseMode noiseModeFrom(const Json &value)
{
    return value.isText() ? noiseModeFrom(value.toText()) : NoiseMode::standard;
}

QString noiseEngineMode(NoiseMode mode)
{
    return mode == NoiseMode::standard ? u"strong"_s : noiseModeName(mode);
}

bool noiseSuppressionEnabled(const JsonMap &voice)
{
    if (voice[u"noise_neural"].isTrue())
        return false;
    // A present `noise_mode` outranks the `noise_suppression` flag, and only the text "off"
    // disables; a value that is not text counts as on.
    if (voice.contains(u"noise_mode")) {
        const Json &mode = voice[u"noise_mode"];
        return !(mode.isText() && mode.toText() == u"off");
    }
    return !voice[u"noise_suppression"].isFalse();
}

bool voiceAutoGainEnabled(const JsonMap &voice)
{
    return voice[u"auto_gain_control"].isTrue();
}

} // namespace plimor
