#include "services/voice/live_kit_voice.h"

namespace plimor {

QHash<QString, QString> LiveKitVoice::screenAudioBindings(const QList<std::shared_ptr<SfuRemotePublication>> &)
{
    return {};
}
QHash<QString, QString> LiveKitVoice::screenAudioBindings(const QList<std::shared_ptr<SfuLocalPublication>> &)
{
    return {};
}
QString LiveKitVoice::publicationGroup(const SfuRemotePublication &)
{
    return {};
}
void LiveKitVoice::reconcileScreenAudio() {}
QCoro::Task<> LiveKitVoice::stopScreenAudio(RoomPtr, std::optional<std::optional<QString>>, std::optional<QStringList>)
{
    co_return;
}
bool LiveKitVoice::screenAudioActive() const
{
    return false;
}
QCoro::Task<> requireScreenAudioSource(VoiceEngine &, std::optional<QString>)
{
    throw VoiceStateError("Shared audio requires an explicitly selected source");
    co_return;
}

} // namespace plimor
