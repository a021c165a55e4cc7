#include "services/voice/live_kit_voice.h"

namespace plimor {

VoiceDevices::VoiceDevices(Messenger &media) : _media(media) {}
QCoro::Task<QList<MediaDevice>> VoiceDevices::read()
{
    throw VoiceStateError("Not available yet");
    co_return {};
}
void VoiceDevices::deviceChanged(QList<MediaDevice>) {}
VoiceDevices &LiveKitVoice::deviceCache(Messenger &media)
{
    static VoiceDevices cache(media);
    return cache;
}
QCoro::Task<QList<MediaDevice>> LiveKitVoice::devices()
{
    co_return co_await deviceCache(_media).read();
}
QCoro::Task<QList<DesktopSource>> LiveKitVoice::sources()
{
    throw VoiceStateError("Not available yet");
    co_return {};
}

} // namespace plimor
