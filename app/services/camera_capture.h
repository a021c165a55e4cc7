#pragma once

// The owner of a call's raw camera stream: it prepares the stream with its
// native processing session, reconfigures it one request at a time and
// releases tracks, stream and native configuration exactly once.

#include "core/async/async.h"
#include "services/camera_effects.h"
#include "services/camera_processing_session.h"
#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class CameraCapture : public std::enable_shared_from_this<CameraCapture> {
public:
    // Whether the request that started this camera is still wanted.
    using IsCurrent = std::function<bool()>;
    // A new processing session for the capture (`CameraEffects::createSession`).
    using CreateSession = std::function<std::shared_ptr<CameraProcessingSession>()>;

    // A capture of `source`, which it owns from now on: the stream must hold
    // exactly one video track (ArgumentError "One raw camera video track is
    // required"), and the preparation gives up with "Camera capture has
    // ended" once `isCurrent` says no. On failure the source's tracks are
    // stopped and the stream released.
    static QCoro::Task<std::shared_ptr<CameraCapture>> prepare(WebRtcBinding binding, LocalMediaStream source,
                                                               CameraEffectOptions options, bool planAllowed,
                                                               IsCurrent isCurrent, CreateSession createSession);

    // The stream to send once the new options are in force; requests apply
    // in the order of the calls. Invalid options fail at once; any later
    // failure loses the camera: the capture is disposed.
    QCoro::Task<LocalMediaStream> configure(CameraEffectOptions options, bool planAllowed);
    // Ends the processing, stops the tracks and releases the stream, each
    // exactly once however often and however concurrently it is asked.
    QCoro::Task<> dispose();

    // The raw camera stream the capture was made from.
    const LocalMediaStream &source() const { return _source; }
    // The stream to send.
    const LocalMediaStream &stream() const { return _output; }
    bool disposed() const { return _disposed; }

private:
    CameraCapture(WebRtcBinding binding, LocalMediaStream source, std::shared_ptr<CameraProcessingSession> session);

    static QCoro::Task<LocalMediaStream> configureStep(std::shared_ptr<CameraCapture> capture,
                                                       CameraEffectOptions options);
    void checkCurrent(const IsCurrent &isCurrent = {}) const;
    void rememberSource();
    void selectOutput();

    WebRtcBinding _binding;
    LocalMediaStream _source;
    LocalMediaStream _output;
    std::shared_ptr<CameraProcessingSession> _session;
    // Every track of the source, in the order it listed them.
    QList<QString> _rememberedTracks;
    QSet<QString> _stoppedTracks;
    QList<QString> _ownedStreams;
    QSet<QString> _disposedStreams;
    bool _disposed = false;
    // The one native clean-up every disposal waits for.
    std::optional<Completion<void>> _disposal;
    SerialQueue _configurations;
};

} // namespace plimor
