#include "services/voice/live_kit_voice.h"

namespace plimor {

QCoro::Task<> LiveKitVoice::camera(bool, std::optional<bool>)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::switchCamera()
{
    co_return;
}
QCoro::Task<> LiveKitVoice::setCameraEffects(CameraEffectOptions, bool)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::share(bool, std::optional<QString>, bool, QString)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::addCameraSource(QString)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::addScreenSource(QString)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::removeSource(QString)
{
    co_return;
}
bool LiveKitVoice::videoAllowed() const
{
    return true;
}
QCoro::Task<> LiveKitVoice::publishSource(SourceKind, TrackMaker)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
QCoro::Task<> LiveKitVoice::stopSources(SourceKind)
{
    co_return;
}
QCoro::Task<> LiveKitVoice::requireAdditionalDesktopSource(QString)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
LiveKitVoice::TrackMaker LiveKitVoice::cameraTrackMaker(std::optional<QString>, std::optional<bool>)
{
    return {};
}

} // namespace plimor
