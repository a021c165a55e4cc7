/*
 * Owns a raw camera stream together with the processing session that applies effects to it.
 * prepare takes over the source, starts the session and hands out a capture only when every step
 * succeeded; configure queues later effect changes, and a change that fails once started disposes
 * the whole capture. Currency is checked again after session calls, because the capture may be
 * disposed while a coroutine is suspended. dispose ends the session first, then releases the
 * tracks and lastly the streams.
 */
#include "services/camera_capture.h"

#include "core/argument_error.h"
#include "services/voice/voice_engine.h"

#include <exception>

namespace plimor {

CameraCapture::CameraCapture(WebRtcBinding binding, LocalMediaStream source,
                             std::shared_ptr<CameraProcessingSession> session)
    : _binding(std::move(binding)),
      _source(source),
      _output(source),
      _session(std::move(session)),
      _ownedStreams{source.streamId}
{}

QCoro::Task<std::shared_ptr<CameraCapture>> CameraCapture::prepare(WebRtcBinding binding, LocalMediaStream source,
                                                                   CameraEffectOptions options, bool planAllowed,
                                                                   IsCurrent isCurrent, CreateSession createSession)
{
    std::shared_ptr<CameraProcessingSession> session;
    // Errors are kept here and rethrown later because C++ does not allow co_await inside a catch
    // handler.
    std::exception_ptr failure;
    try {
        // An empty factory and one that returns null end in the same error.
        session = createSession ? createSession() : nullptr;
        if (!session)
            throw VoiceStateError("Camera capture has ended");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No capture owns the source yet: release it here.
        for (const QStringList *tracks : {&source.audioTrackIds, &source.videoTrackIds})
            for (const QString &trackId : *tracks)
                try {
                    // Each release has its own try, so one failure does not keep the remaining
                    // tracks or the stream from being released.
                    co_await binding.disposeTrack(trackId);
                } catch (...) {}
        try {
            co_await binding.disposeStream(source.streamId);
        } catch (...) {}
        std::rethrow_exception(failure);
    }
    std::shared_ptr<CameraCapture> capture(new CameraCapture(binding, source, std::move(session)));
    // Must come before anything that can throw: dispose releases only the tracks remembered here.
    capture->rememberSource();
    try {
        options.validate(planAllowed);
        capture->checkCurrent(isCurrent);
        if (capture->_source.videoTrackIds.size() != 1)
            throw ArgumentError(QStringLiteral("source"), QStringLiteral("One raw camera video track is required"));
        co_await capture->_session->initialize(capture->_source.videoTrackIds.first(), QStringLiteral("video"),
                                               options.toJson());
        capture->checkCurrent(isCurrent);
        capture->selectOutput();
        capture->checkCurrent(isCurrent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return capture;
    // Releases the session, tracks and stream before the caller sees the original error.
    co_await capture->dispose();
    std::rethrow_exception(failure);
}

QCoro::Task<LocalMediaStream> CameraCapture::configure(CameraEffectOptions options, bool planAllowed)
{
    // Refused before anything is queued: a bad request costs nothing.
    options.validate(planAllowed);
    // The step holds a shared pointer and its own copy of the options, so both stay valid until it
    // runs, even if the caller has dropped the capture.
    std::function<QCoro::Task<LocalMediaStream>()> step = [capture = shared_from_this(), options] {
        return configureStep(capture, options);
    };
    co_return co_await _configurations.run<LocalMediaStream>(std::move(step));
}

QCoro::Task<LocalMediaStream> CameraCapture::configureStep(std::shared_ptr<CameraCapture> capture,
                                                           CameraEffectOptions options)
{
    std::exception_ptr failure;
    try {
        // The capture may have been disposed between queueing and this point.
        capture->checkCurrent();
        co_await capture->_session->configure(options.toJson());
        capture->checkCurrent();
        capture->selectOutput();
        capture->checkCurrent();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return capture->_output;
    // The camera is lost: half-applied processing is never left running.
    co_await capture->dispose();
    std::rethrow_exception(failure);
}

QCoro::Task<> CameraCapture::dispose()
{
    // Keeps the object, and the lists walked below, alive across the waits.
    const std::shared_ptr<CameraCapture> self = shared_from_this();
    if (!_disposed) {
        // Raised before the first wait, so a configure step resuming meanwhile fails its check.
        // Later calls await the same shared disposal instead of ending the session twice.
        _disposed = true;
        // The capture is passed as a parameter, which the coroutine's frame keeps; a lambda
        // capture would die with the temporary closure.
        _disposal = share([](std::shared_ptr<CameraCapture> capture) -> QCoro::Task<> {
            try {
                co_await capture->_session->dispose();
            } catch (...) {}
        }(self));
    }
    co_await *_disposal;
    for (const QString &trackId : std::as_const(_rememberedTracks)) {
        if (_stoppedTracks.contains(trackId))
            continue;
        // Marked before the wait, so an overlapping dispose does not release the same track again.
        _stoppedTracks.insert(trackId);
        try {
            co_await _binding.disposeTrack(trackId);
        } catch (...) {}
    }
    for (const QString &streamId : std::as_const(_ownedStreams)) {
        if (_disposedStreams.contains(streamId))
            continue;
        _disposedStreams.insert(streamId);
        try {
            co_await _binding.disposeStream(streamId);
        } catch (...) {}
    }
}

void CameraCapture::checkCurrent(const IsCurrent &isCurrent) const
{
    // An empty callback counts as current, leaving only the disposed flag to decide.
    if (_disposed || (isCurrent && !isCurrent()))
        throw VoiceStateError("Camera capture has ended");
}

void CameraCapture::rememberSource()
{
    for (const QStringList *tracks : {&_source.audioTrackIds, &_source.videoTrackIds})
        for (const QString &trackId : *tracks)
            if (!_rememberedTracks.contains(trackId))
                _rememberedTracks.append(trackId);
}

void CameraCapture::selectOutput()
{
    // Effects run in place on the raw track: what is sent is the source.
    _output = _source;
}

} // namespace plimor
