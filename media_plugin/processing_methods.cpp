#include "media_plugin/audio_chain.h"
#include "media_plugin/media_plugin.h"

namespace plimor {

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

void addProcessingMethods(MethodTable &table)
{
    table.add({s("plimorMicrophoneGainCapabilities")}, [](const MethodRequest &request) {
        request.result.success(QVariantMap{{s("supported"), true}});
    });
    table.add({s("plimorMicrophoneGainConfigure")}, [](const MethodRequest &request) {
        const auto trackId = request.arguments.text(s("trackId"));
        const auto local = trackId ? request.plugin.localTracks.value(*trackId) : nullptr;
        if (!local || !dynamic_cast<LocalAudioTrack *>(local.get())) {
            request.result.error(s("microphone_track_missing"), s("A local microphone track is required"));
            return;
        }
        const auto gain = request.arguments.number(s("gain"));
        AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
        if (!gain || request.arguments.value(s("gain")).typeId() == QMetaType::Bool ||
            !adapter.configureMicrophoneGain(*gain, *trackId)) {
            request.result.error(s("microphone_gain_invalid"), s("Expected finite gain from 0 to 2"));
            return;
        }
        request.result.success();
    });
    table.add({s("plimorMicrophoneGainReset")}, [](const MethodRequest &request) {
        if (const auto trackId = request.arguments.text(s("trackId")))
            AudioManager::sharedInstance().capturePostProcessingAdapter().resetMicrophoneGainForOwner(*trackId);
        request.result.success();
    });
    // The noise processor, the camera processor and the frame capture come
    // with their own work; their methods answer not-implemented until then.
}

} // namespace plimor
