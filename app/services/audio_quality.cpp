/*
 * Derives the microphone's send rate from a call's limits and builds the relay room's publish
 * options around it.
 */
#include "services/audio_quality.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr double defaultVoiceBitrate = 64000;
constexpr double lowestVoiceBitrate = 32000;
constexpr double highestVoiceBitrate = 384000;

} // namespace

int voiceAudioBitrate(const JsonMap &limits)
{
    const Json &value = limits[u"audio_bitrate"];
    const double wanted =
        value.isNumber() && std::isfinite(value.toNumber()) ? std::trunc(value.toNumber()) : defaultVoiceBitrate;
    // Clamped while still a double, so a huge number cannot overflow the int: 96000.7 gives 96000,
    // 10000 gives 32000 and 1e12 gives 384000.
    return int(std::clamp(wanted, lowestVoiceBitrate, highestVoiceBitrate));
}

SfuAudioPublishOptions microphonePublishOptions(const JsonMap &limits)
{
    SfuAudioPublishOptions options;
    options.audioBitrate = voiceAudioBitrate(limits);
    options.dtx = true;
    options.red = true;
    options.preConnectBuffer = false;
    options.stream = primaryVoiceStream.toString();
    return options;
}

} // namespace plimor
