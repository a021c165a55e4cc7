#include "services/voice/live_kit_voice.h"

namespace plimor {

QCoro::Task<> LiveKitVoice::watchScreen(QString, bool)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
bool LiveKitVoice::wantsPublication(const SfuRemoteParticipant &, const SfuRemotePublication &) const
{
    return false;
}
QCoro::Task<> LiveKitVoice::syncSubscriptions()
{
    co_return;
}
QCoro::Task<> LiveKitVoice::subscriptionPass()
{
    co_return;
}
void LiveKitVoice::restoreWatched(const RoomPtr &) {}
bool LiveKitVoice::isWatched(const QString &sid) const
{
    for (const auto &entry : _watchedScreens)
        if (entry.first == sid)
            return true;
    return false;
}

} // namespace plimor
