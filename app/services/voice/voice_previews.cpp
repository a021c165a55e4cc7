#include "services/voice/live_kit_voice.h"

namespace plimor {

void LiveKitVoice::syncScreenPreviews() {}
QCoro::Task<> LiveKitVoice::sendScreenPreviews()
{
    co_return;
}
void LiveKitVoice::receiveScreenPreview(const RoomPtr &, const SfuDataEvent &) {}
QCoro::Task<std::optional<QByteArray>> LiveKitVoice::thumbnail(QString)
{
    co_return std::nullopt;
}

} // namespace plimor
