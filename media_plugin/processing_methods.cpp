/*
 * Fills a method table with the noise suppression and microphone gain calls. The handlers run
 * later, when a call comes in: they check the arguments they need, pass the work to the noise
 * processor or the capture adapter of the shared AudioManager, and answer through the request's
 * result. A handler returns right after it reports an error, so that one call never gets two
 * answers.
 */
#include "media_plugin/audio_chain.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/noise_processor.h"

namespace plimor {

namespace {

// Reads the text as Latin-1, one byte to a character, so keys and messages given here must stay
// within that set.
QString s(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

static void addNoiseMethods(MethodTable &table)
{
    table.add({s("noiseSuppressionPlayPreview")}, [](const MethodRequest &request) {
        PlimorNoiseProcessor &processor = AudioManager::sharedInstance().noiseProcessor();
        const auto wav = request.arguments.bytes(s("samples"));
        if (!wav) {
            request.result.error(s("invalid_preview"), s("Expected PCM WAV bytes"));
            return;
        }
        // Read only after playPreview has returned false; its description becomes the text of the
        // error answer.
        PreviewError error;
        if (!processor.playPreview(*wav, &error)) {
            request.result.error(s("preview_playback"), error.description);
            return;
        }
        request.result.success();
    });
    table.add({s("noiseSuppressionStopPreview")}, [](const MethodRequest &request) {
        AudioManager::sharedInstance().noiseProcessor().stopPreview();
        request.result.success();
    });
    table.add({s("noiseSuppressionConfigure")}, [](const MethodRequest &request) {
        PlimorNoiseProcessor &processor = AudioManager::sharedInstance().noiseProcessor();
        request.result.success(processor.configure(request.arguments.map()).toVariantMap());
    });
    table.add({s("noiseSuppressionStatus")}, [](const MethodRequest &request) {
        request.result.success(AudioManager::sharedInstance().noiseProcessor().status().toVariantMap());
    });
    table.add({s("noiseSuppressionPreviewPcm")}, [](const MethodRequest &request) {
        const auto pcm = request.arguments.bytes(s("samples"));
        if (!pcm) {
            request.result.error(s("invalid_preview"), s("Expected PCM16 bytes"));
            return;
        }
        // Called on the class rather than on the shared processor, with the whole argument map as
        // its settings. The limit in the error text comes to 3 × 48,000 × 2 = 288,000 bytes.
        const auto processed = PlimorNoiseProcessor::preview(*pcm, request.arguments.map());
        if (!processed) {
            request.result.error(s("invalid_preview"), s("Expected at most 3 seconds of 48 kHz mono PCM16"));
            return;
        }
        request.result.success(*processed);
    });
}

void addProcessingMethods(MethodTable &table)
{
    addNoiseMethods(table);
    table.add({s("plimorMicrophoneGainCapabilities")}, [](const MethodRequest &request) {
        request.result.success(QVariantMap{{s("supported"), true}});
    });
    table.add({s("plimorMicrophoneGainConfigure")}, [](const MethodRequest &request) {
        // May be absent. Then no track is looked up and the check below refuses the call, so
        // trackId can be dereferenced without a test after it.
        const auto trackId = request.arguments.text(s("trackId"));
        const auto local = trackId ? request.plugin.localTracks.value(*trackId) : nullptr;
        // A shared screen's sound is a local audio track too, but the gain
        // stage sits on the microphone's chain, which it never passes.
        if (!local || !dynamic_cast<LocalAudioTrack *>(local.get()) || local->track()->audioSource) {
            request.result.error(s("microphone_track_missing"), s("A local microphone track is required"));
            return;
        }
        const auto gain = request.arguments.number(s("gain"));
        AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
        // The order matters: the gain is dereferenced only once it is known to be there, and the
        // adapter is reached last. A Bool is refused by its type, so that true cannot pass for a
        // gain of 1.
        if (!gain || request.arguments.value(s("gain")).typeId() == QMetaType::Bool ||
            !adapter.configureMicrophoneGain(*gain, *trackId)) {
            request.result.error(s("microphone_gain_invalid"), s("Expected finite gain from 0 to 2"));
            return;
        }
        request.result.success();
    });
    table.add({s("plimorMicrophoneGainReset")}, [](const MethodRequest &request) {
        // Without a track id nothing is reset, and the call still succeeds.
        if (const auto trackId = request.arguments.text(s("trackId")))
            AudioManager::sharedInstance().capturePostProcessingAdapter().resetMicrophoneGainForOwner(*trackId);
        request.result.success();
    });
    // The camera effects' methods belong to the camera family.
}

} // namespace plimor
