#include "services/camera_effect_options.h"

#include "core/argument_error.h"
#include "services/voice/voice_engine.h"

#include <algorithm>

namespace plimor {

namespace {

// What the program's camera processor holds in memory for one background.
constexpr qsizetype maximumBackgroundFrames = 24;
constexpr qint64 maximumBackgroundBytes = 16 * 1024 * 1024;
constexpr int shortestFrameMs = 80;
constexpr int longestFrameMs = 5000;

} // namespace

void CameraEffectOptions::validate(bool planAllowed) const
{
    // The plan comes first: a background that breaks both rules is refused
    // for the plan, which is what the user can do something about.
    if ((custom || backgroundFrames.size() > 1) && !planAllowed)
        throw VoiceStateError("Orvane is required");
    qint64 bytes = 0;
    for (const QByteArray &frame : backgroundFrames)
        bytes += frame.size();
    const bool durationsInRange = std::all_of(durationsMs.begin(), durationsMs.end(), [](int duration) {
        return duration >= shortestFrameMs && duration <= longestFrameMs;
    });
    if (backgroundFrames.size() > maximumBackgroundFrames || backgroundFrames.size() != durationsMs.size() ||
        bytes > maximumBackgroundBytes || !durationsInRange ||
        (effect == CameraEffect::Background && backgroundFrames.isEmpty()))
        throw ArgumentError(QStringLiteral("options"), QStringLiteral("Invalid camera background"));
}

} // namespace plimor
