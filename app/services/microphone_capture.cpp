/*
 * Ties a captured microphone stream to one gain session per audio track and ends them together.
 * `prepare` hands out a capture only when all sessions are bound; after that gain and track
 * switching go through it until `dispose`. The ended flag is raised before the first wait of
 * `dispose`, and the other operations test it.
 */
#include "services/microphone_capture.h"

#include "services/microphone_gain.h"
#include "services/voice/voice_engine.h"

namespace plimor {

MicrophoneCapture::MicrophoneCapture(Messenger &media, LocalMediaStream stream)
    : _binding(media),
      _source(stream),
      _stream(std::move(stream))
{}

QCoro::Task<std::shared_ptr<MicrophoneCapture>> MicrophoneCapture::prepare(Messenger &media, LocalMediaStream stream,
                                                                           double gain)
{
    std::shared_ptr<MicrophoneCapture> capture(new MicrophoneCapture(media, stream));
    std::exception_ptr failure;
    try {
        // Checked inside the try, so that a bad gain also releases the stream, which the capture
        // already holds.
        checkedMicrophoneGain(gain);
        for (const QString &track : stream.audioTrackIds) {
            auto session = std::make_shared<MicrophoneGainSession>(media);
            // Listed before it is initialised: if that fails, `dispose` resets this session along
            // with the earlier ones.
            capture->_sessions.append(session);
            co_await session->initialize(track, gain);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The sessions made so far are reset and the stream released: the
        // caller never gets hold of a half-made capture.
        co_await capture->dispose();
        std::rethrow_exception(failure);
    }
    co_return capture;
}

QCoro::Task<> MicrophoneCapture::configure(double gain)
{
    const auto self = shared_from_this();
    checkedMicrophoneGain(gain);
    if (_ended)
        throw VoiceStateError("Microphone capture has ended");
    // A copy: a dispose while a session waits empties nothing under the
    // loop, and the sessions say themselves that they changed.
    const QList<std::shared_ptr<MicrophoneGainSession>> sessions = _sessions;
    // The first failure ends the loop: with three tracks and the second failing, the first has the
    // new gain and the third keeps the old.
    for (const std::shared_ptr<MicrophoneGainSession> &session : sessions)
        co_await session->configure(gain);
}

QCoro::Task<> MicrophoneCapture::enabled(bool on)
{
    const auto self = shared_from_this();
    if (_ended)
        co_return;
    QStringList tracks;
    for (const LocalMediaStream &stream : streams())
        for (const QString &track : stream.audioTrackIds)
            if (!tracks.contains(track))
                tracks.append(track);
    WebRtcBinding binding = _binding;
    for (const QString &track : std::as_const(tracks)) {
        // A dispose may have begun during the previous wait; its tracks must not be touched any
        // more.
        if (_ended)
            co_return;
        co_await binding.setTrackEnabled(track, on);
    }
}

QCoro::Task<> MicrophoneCapture::dispose()
{
    const auto self = shared_from_this();
    if (_ended)
        co_return;
    // Before any wait, so a second call returns at once, even while the first is still releasing.
    _ended = true;
    const QList<std::shared_ptr<MicrophoneGainSession>> sessions = std::exchange(_sessions, {});
    for (const std::shared_ptr<MicrophoneGainSession> &session : sessions) {
        // Each failure is swallowed on its own, so one session or track that fails does not keep
        // the rest from being released.
        try {
            co_await session->dispose();
        } catch (...) {}
    }
    WebRtcBinding binding = _binding;
    for (const LocalMediaStream &stream : streams()) {
        const QStringList tracks = stream.audioTrackIds + stream.videoTrackIds;
        for (const QString &track : tracks) {
            try {
                co_await binding.disposeTrack(track);
            } catch (...) {}
        }
        try {
            co_await binding.disposeStream(stream.streamId);
        } catch (...) {}
    }
}

QList<LocalMediaStream> MicrophoneCapture::streams() const
{
    QList<LocalMediaStream> distinct{_source};
    if (_stream.streamId != _source.streamId)
        distinct.append(_stream);
    return distinct;
}

} // namespace plimor
