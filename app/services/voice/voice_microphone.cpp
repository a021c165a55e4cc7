#include "services/voice/live_kit_voice.h"

namespace plimor {

QCoro::Task<> LiveKitVoice::microphone(bool)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::microphoneGain(double)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::configure(JsonMap settings)
{
    _settings = settings;
    co_return;
}
SfuAudioCaptureOptions LiveKitVoice::microphoneCaptureOptions(Messenger &, const JsonMap &)
{
    return {};
}
SfuAudioCaptureOptions LiveKitVoice::currentMicrophoneOptions() const
{
    return {};
}
bool LiveKitVoice::canPublishMicrophone() const
{
    return true;
}
std::shared_ptr<SfuLocalPublication> LiveKitVoice::microphonePublication() const
{
    return {};
}

} // namespace plimor
