#include "services/voice/live_kit_voice.h"

namespace plimor {

LiveKitVoice::LiveKitVoice(Messenger &media, FrameYield yieldFrame, Options options)
    : _media(media),
      _yieldFrame(std::move(yieldFrame)),
      _options(std::move(options)),
      _clock(_options.clock ? *_options.clock : Clock::instance()),
      _previewCache(_clock)
{}
LiveKitVoice::~LiveKitVoice()
{
    *_alive = false;
}
std::shared_ptr<LiveKitVoice> LiveKitVoice::newSession() const
{
    return std::make_shared<LiveKitVoice>(_media, _yieldFrame, _options);
}
QCoro::Task<> LiveKitVoice::prepareConnection()
{
    co_return;
}
void LiveKitVoice::dispose()
{
    clearListeners();
}
QCoro::Task<> LiveKitVoice::join(JsonMap, bool)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::leave()
{
    co_return;
}
SfuRoomOptions LiveKitVoice::roomOptions(const JsonMap &, const SfuAudioCaptureOptions &)
{
    return {};
}
SfuConnectOptions LiveKitVoice::connectOptions(const JsonMap &)
{
    return {};
}
LiveKitVoice::RoomPtr LiveKitVoice::makeRoom(SfuRoomOptions) const
{
    return {};
}
void LiveKitVoice::attachRoom(const RoomPtr &) {}
void LiveKitVoice::detachRoom(const RoomPtr &) {}
FrameYield windowFrameYield()
{
    return []() -> QCoro::Task<> { co_return; };
}

} // namespace plimor
