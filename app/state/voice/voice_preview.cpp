#include "state/voice/voice_preview.h"

#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/voice_states_state.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString failureKind(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError &) {
        return u"ApiError"_s;
    } catch (const PlatformError &) {
        return u"PlatformError"_s;
    } catch (const std::exception &) {
        return u"Exception"_s;
    } catch (...) {
        return u"Unknown"_s;
    }
}

} // namespace

VoicePreview::VoicePreview(PlimorState &hub) : _hub(hub) {}

VoicePreview::~VoicePreview()
{
    *_alive = false;
}

void VoicePreview::channelSelected(const Channel &channel, bool previewVoice)
{
    const bool voice = channel.voice();
    const std::optional<QString> connected = _hub.voiceStates().hooks.voiceChannelId();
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
        qDebug().noquote() << u"Plimor voice warmup unavailable: "_s + failureKind(std::current_exception());
    }
}

} // namespace plimor
