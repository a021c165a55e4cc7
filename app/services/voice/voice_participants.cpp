#include "services/voice/live_kit_voice.h"

namespace plimor {

QList<VoicePerson> LiveKitVoice::participants() const
{
    return {};
}
QList<VoicePublication> LiveKitVoice::localPublications() const
{
    return {};
}
void LiveKitVoice::roomChanged(const RoomPtr &)
{
    changed();
}

} // namespace plimor
