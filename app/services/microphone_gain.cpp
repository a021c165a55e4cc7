/*
 * Checks gain values and drives the capture gain of one track through calls on the WebRTC binding.
 * A session asks whether gain is supported, binds a track, and accepts changes once it is ready;
 * clearing it sends a reset if a supported track was bound. Initialising and disposing raise a
 * generation number, by which an operation resuming from a wait learns that it was overtaken. The
 * processor wraps one session for a relay room's audio track and remembers the gain for attaching.
 */
#include "services/microphone_gain.h"

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "services/voice/voice_engine.h"

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

const QString sessionChanged = u"Microphone session changed"_s;
const QString gainUnavailable = u"Microphone capture gain is unavailable"_s;

bool validGain(double gain)
{
    // Both ends count: 0 and 2 pass, while 2.1, NaN and infinity do not.
    return std::isfinite(gain) && gain >= 0 && gain <= 2;
}

// Built outside the coroutines: g++ 12 mishandles braced lists inside them.
QVariantMap trackArguments(const QString &trackId)
{
    QVariantMap arguments;
    arguments.insert(u"trackId"_s, trackId);
    return arguments;
}

QVariantMap gainArguments(const QString &trackId, double gain)
{
    QVariantMap arguments = trackArguments(trackId);
    arguments.insert(u"gain"_s, gain);
    return arguments;
}

} // namespace

double checkedMicrophoneGain(double gain)
{
    if (!validGain(gain))
        throw ArgumentError(u"gain"_s, u"Expected a finite value from 0 to 2"_s);
    return gain;
}

MicrophoneGainSession::MicrophoneGainSession(Messenger &media) : _media(&media), _binding(media) {}

QCoro::Task<bool> MicrophoneGainSession::supported(Messenger &media)
{
    co_return co_await askSupported(WebRtcBinding(media));
}

QCoro::Task<bool> MicrophoneGainSession::askSupported(WebRtcBinding binding)
{
    try {
        const QVariant reply = co_await binding.call(u"plimorMicrophoneGainCapabilities"_s);
        const QVariant supported = reply.toMap().value(u"supported"_s);
        // The type is checked too, since a number such as 1 would also convert to true; a missing
        // value counts as unsupported.
        co_return supported.typeId() == QMetaType::Bool &&supported.toBool();
    } catch (const PlatformError &) {
        // A program without the gain stage (not implemented) or one that
        // failed to say: no gain but 1.
        co_return false;
    }
}

QCoro::Task<> MicrophoneGainSession::clear()
{
    // The fields are emptied before the wait, so a second clear meanwhile finds no track and sends
    // no second reset.
    const std::optional<QString> trackId = std::exchange(_trackId, std::nullopt);
    const bool supported = std::exchange(_supported, false);
    _ready = false;
    if (trackId && supported)
        co_await _binding.call(u"plimorMicrophoneGainReset"_s, trackArguments(*trackId));
}

QCoro::Task<> MicrophoneGainSession::initialize(QString trackId, double gain)
{
    if (!validGain(gain))
        throw ArgumentError(u"gain"_s, QString());
    // If this call takes number 5 and a dispose during a wait makes it 6, the check after that
    // wait throws instead of binding.
    const quint64 generation = ++_generation;
    co_await clear();
    if (_generation != generation)
        throw VoiceStateError(sessionChanged.toStdString());
    const bool supported = co_await askSupported(_binding);
    if (_generation != generation)
        throw VoiceStateError(sessionChanged.toStdString());
    // Gain 1 changes nothing, so it is accepted without support and no configure call is sent.
    if (!supported && gain != 1)
        throw UnsupportedOperationError(gainUnavailable.toStdString());
    // Noted before the configure call, so that a clear during or after it knows which track to
    // reset.
    _trackId = trackId;
    _supported = supported;
    if (supported) {
        std::exception_ptr failure;
        try {
            co_await _binding.call(u"plimorMicrophoneGainConfigure"_s, gainArguments(trackId, gain));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Once overtaken, the fields may belong to a newer initialisation, and clearing them
            // would undo its binding.
            if (_generation == generation)
                co_await clear();
            std::rethrow_exception(failure);
        }
    }
    if (_generation != generation)
        throw VoiceStateError(sessionChanged.toStdString());
    // Last of all: until here `configure` refuses, so it cannot run between the steps of a
    // binding.
    _ready = true;
}

QCoro::Task<> MicrophoneGainSession::configure(double gain)
{
    if (!validGain(gain))
        throw ArgumentError(u"gain"_s, QString());
    // Read, not raised: a gain change does not overtake an initialisation or another change.
    const quint64 generation = _generation;
    const std::optional<QString> trackId = _trackId;
    if (!trackId || !_ready)
        throw VoiceStateError("Microphone session has no track");
    if (!_supported && gain != 1)
        throw UnsupportedOperationError(gainUnavailable.toStdString());
    if (_supported)
        co_await _binding.call(u"plimorMicrophoneGainConfigure"_s, gainArguments(*trackId, gain));
    // The call has already gone out by now; the error tells the caller that the session it was
    // meant for has since changed.
    if (_generation != generation || _trackId != trackId)
        throw VoiceStateError(sessionChanged.toStdString());
}

QCoro::Task<> MicrophoneGainSession::dispose()
{
    ++_generation;
    co_await clear();
}

MicrophoneGainProcessor::MicrophoneGainProcessor(Messenger &media, double gain)
    : _session(std::make_shared<MicrophoneGainSession>(media)),
      _gain(checkedMicrophoneGain(gain))
{}

QString MicrophoneGainProcessor::name() const
{
    return u"plimor-microphone-gain"_s;
}

QCoro::Task<> MicrophoneGainProcessor::attach(SfuProcessorTarget target)
{
    if (target.kind != SfuTrackKind::Audio)
        throw ArgumentError(u"track"_s, u"A local microphone audio track is required"_s);
    // Held: the room may drop the processor while the session waits.
    const std::shared_ptr<MicrophoneGainSession> session = _session;
    co_await session->initialize(target.trackId, _gain);
}

QCoro::Task<> MicrophoneGainProcessor::detach()
{
    const std::shared_ptr<MicrophoneGainSession> session = _session;
    co_await session->dispose();
}

QCoro::Task<> MicrophoneGainProcessor::configure(double gain)
{
    checkedMicrophoneGain(gain);
    const std::shared_ptr<MicrophoneGainSession> session = _session;
    co_await session->configure(gain);
    // Kept for `attach`, which starts the next track at the gain last applied.
    _gain = gain;
}

} // namespace plimor
