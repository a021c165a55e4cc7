#pragma once

namespace plimor {

// The playback volume of one remote audio track in a voice room or call:
// nothing when `silenced`; otherwise the stream volume (for screen-share
// audio) or the participant volume, each at most a double boost, times the
// output volume, which never boosts.
double voiceTrackVolume(bool silenced, bool screenAudio, double outputVolume, double participantVolume,
                        double streamVolume);

} // namespace plimor
