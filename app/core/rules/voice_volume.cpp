/*
 * Reduces the volume settings of one track to a gain from 0 to 2: 1.5 at output 0.5 gives 0.75.
 */
#include "core/rules/voice_volume.h"

#include <algorithm>

namespace plimor {

double voiceTrackVolume(bool silenced, bool screenAudio, double outputVolume, double participantVolume,
                        double streamVolume)
{
    if (silenced)
        return 0;
    const double base = std::clamp(screenAudio ? streamVolume : participantVolume, 0.0, 2.0);
    return base * std::clamp(outputVolume, 0.0, 1.0);
}

} // namespace plimor
