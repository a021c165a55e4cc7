/*
 * When a channel is selected, decides whether its voice room appears as a preview and starts
 * preparing the voice connection in the background, so that a join that may follow has less left
 * to do.
 */
#include "state/voice/voice_preview.h"

#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/media_sessions.h"
#include "state/voice/voice_states_state.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

VoicePreview::VoicePreview(PlimorState &hub) : _hub(hub) {}

VoicePreview::~VoicePreview()
{
    *_alive = false;
}

void VoicePreview::channelSelected(const Channel &channel, bool previewVoice)
{
    const bool voice = channel.voice();
    const std::optional<QString> connected = _hub.voiceStates().hooks.voiceChannelId();
    // With no connected room the comparison is against nullopt and holds, so the preview shows. A
    // selection that does not qualify clears an earlier preview.
    _voicePreviewChannelId =
        previewVoice && voice && connected != channel.id() ? std::optional(channel.id()) : std::nullopt;
    if (previewVoice && voice)
        runInBackground(warmVoiceConnection(), u"voice warmup"_s);
}

QCoro::Task<> VoicePreview::warmVoiceConnection()
{
    try {
        co_await _hub.services().voice->prepareConnection();
    } catch (...) {
        qDebug().noquote() << u"Plimor voice warmup unavailable: "_s + failureTypeName(std::current_exception());
    }
}

} // namespace plimor
