#pragma once

// The voice's send rate from a call's limits, for both media modes: the
// mesh's microphone senders and the relay room's microphone publication.

#include "core/json/json.h"
#include "services/sfu/sfu_participant.h"

#include <QString>

namespace plimor {

// The stream every publication of the relay room sends on, so that
// receivers can group a screen with its sound.
inline constexpr QStringView primaryVoiceStream = u"plimor-primary-";

// The limits' "audio_bitrate" (truncated; 64 000 when it is no number),
// clamped to 32 000 .. 384 000 bits per second.
int voiceAudioBitrate(const JsonMap &limits);
// How the relay room publishes the microphone: the voice rate, DTX and
// redundant audio on, no pre-connect buffer, on the primary stream.
SfuAudioPublishOptions microphonePublishOptions(const JsonMap &limits);

} // namespace plimor
