#include "services/voice/live_kit_voice.h"

namespace plimor {

QCoro::Task<> LiveKitVoice::volume(QString, double)
{
    co_return;
}
QCoro::Task<> LiveKitVoice::streamVolume(QString, double)
{
    co_return;
}
QCoro::Task<> LiveKitVoice::screenPublicationVolume(QString, QString, double)
{
    throw VoiceStateError("Not available yet");
    co_return;
}
std::optional<double> LiveKitVoice::screenPublicationVolumeFor(QString, QString) const
{
    return {};
}
QCoro::Task<> LiveKitVoice::deafen(bool on)
{
    _deafened = on;
    co_return;
}
void LiveKitVoice::silence()
{
    _microphoneWanted = _microphoneEnabled = false;
    ++_microphoneGeneration;
}
QCoro::Task<> LiveKitVoice::applyVolumes()
{
    co_return;
}
QCoro::Task<> LiveKitVoice::applyVolumesOnce()
{
    co_return;
}

} // namespace plimor
