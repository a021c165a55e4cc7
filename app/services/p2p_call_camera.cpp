/*
 * Turns the local camera on and off, applies effects to it, moves it to another device, and looks
 * up or withdraws video. A request gets a number in requestCamera, waits in _cameraChain and is
 * carried out by cameraStep, which hands it to the relay engine in "sfu" mode and otherwise opens
 * a capture and swaps it in through replaceStream. _cameraStream is the stream being sent, and
 * _cameraCaptures finds the capture behind it by stream id. Waits can outlast the call or the
 * engine, so code that resumes checks a QPointer, and often the generation, before it touches
 * members.
 */
#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "services/camera_capture.h"
#include "services/voice/voice_engine.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Two absent streams count as the same, and an absent one differs from a present one. Equal
// has_value results are established first, so b is dereferenced only when both hold a stream.
bool sameCameraStream(const std::optional<LocalMediaStream> &a, const std::optional<LocalMediaStream> &b)
{
    return a.has_value() == b.has_value() && (!a || a->streamId == b->streamId);
}

} // namespace

// A given frontCamera overrides the stored device: true yields facingMode "user" and no deviceId,
// even if the settings name a camera. Without it, a video_device of "cam2" becomes deviceId
// "cam2", while a missing or "default" one adds no key.
QVariantMap P2PCallEngine::cameraConstraints(const JsonMap &settings, std::optional<bool> frontCamera)
{
    QVariantMap video{{u"width"_s, 1280}, {u"height"_s, 720}, {u"frameRate"_s, 30}};
    if (frontCamera) {
        video.insert(u"facingMode"_s, *frontCamera ? u"user"_s : u"environment"_s);
    } else {
        // An empty choice names no camera, as "default" does: the program
        // would look for a device without a name and fail.
        const Json &device = settings[u"video_device"];
        if (!device.isMissing() && !string(device).isEmpty() && string(device) != u"default")
            video.insert(u"deviceId"_s, string(device));
    }
    return QVariantMap{{u"audio"_s, false}, {u"video"_s, video}};
}

QCoro::Task<> P2PCallEngine::camera(bool on, std::optional<bool> frontCamera)
{
    // Renegotiation is asked for here because peers may already be connected; begin passes false
    // for a video call's first camera, which createPeer then adds for newcomers.
    co_await requestCamera(on, frontCamera, true);
}

QCoro::Task<> P2PCallEngine::requestCamera(bool on, std::optional<bool> frontCamera, bool negotiate)
{
    if (_inactive)
        co_return;
    const qint64 generation = _generation;
    // Numbered before it is queued, so requests already waiting or running learn of it. With on
    // (1), off (2) and on (3) asked in quick succession, step 1 gives up at its next check, step 2
    // returns when its turn comes, and step 3 sets the camera.
    const qint64 request = ++_cameraRequest;
    // The queue goes on after a failed step; only this caller hears of it.
    std::function<QCoro::Task<>()> step =
        whileAlive([on, frontCamera, negotiate, generation, request](P2PCallEngine &engine) {
            return engine.cameraStep(on, frontCamera, negotiate, generation, request);
        });
    co_await _cameraChain.run(std::move(step));
}

QCoro::Task<> P2PCallEngine::cameraStep(bool on, std::optional<bool> frontCamera, bool negotiate, qint64 generation,
                                        qint64 request)
{
    // Its turn came too late: a close or a newer request overtook it.
    if (_inactive || _generation != generation || _cameraRequest != request)
        co_return;
    QPointer<P2PCallEngine> self(this);
    // Both checks test self before any member, so they can be called after a wait that the engine
    // did not survive. They hold copies rather than references into this frame, since current is
    // also handed to CameraCapture::prepare.
    const auto ours = [self, generation, request] {
        return self && !self->_inactive && self->_generation == generation && self->_cameraRequest == request;
    };
    // Stricter than ours: a mesh capture has also lost its purpose once the call moves to the
    // relay or video is forbidden.
    const auto current = [self, ours] {
        return ours() && self->mode() != u"sfu" && !self->_switchingToSfu && self->videoAllowed();
    };
    // Placed after the staleness check, so an overtaken request ends quietly instead of throwing.
    // Turning the camera off needs no permission.
    if (on && !videoAllowed())
        throw CallStateError("Video not permitted");

    if (mode() == u"sfu") {
        const std::shared_ptr<VoiceEngine> engine = relay();
        if (!engine)
            co_return;
        co_await engine->camera(on, frontCamera);
    } else {
        std::optional<LocalMediaStream> next;
        if (on) {
            // This copy belongs to the coroutine: if the engine is destroyed while the device
            // opens, the raw stream can still be disposed of through it.
            WebRtcBinding binding = _binding;
            const LocalMediaStream raw = co_await binding.getUserMedia(cameraConstraints(_settings, frontCamera));
            if (!current()) {
                if (self)
                    co_await stopQuietly(raw);
                else
                    co_await binding.disposeStream(raw.streamId);
                co_return;
            }
            std::shared_ptr<CameraCapture> capture;
            try {
                const CameraEffects effects(_media);
                const CameraCapture::CreateSession createSession = [effects] { return effects.createSession(); };
                capture = co_await CameraCapture::prepare(
                    binding, raw, _cameraEffectOptions.value_or(CameraEffectOptions::noEffect()), _cameraEffectsPlan,
                    current, createSession);
            } catch (...) {
                // Overtaken by a newer request of the same call: that one
                // speaks for the camera now.
                if (self && !_inactive && _generation == generation && _cameraRequest != request)
                    co_return;
                throw;
            }
            if (!self) {
                co_await capture->dispose();
                co_return;
            }
            // Filed under the id of the stream that is sent, which is how setCameraEffects and
            // switchCamera get from _cameraStream to its capture.
            _cameraCaptures.insert(capture->stream().streamId, capture);
            next = capture->stream();
            if (!current()) {
                co_await stopQuietly(*next);
                co_return;
            }
        }
        // Swapped before the wait below, so a peer created meanwhile is given the new stream by
        // createPeer. Turning on from off leaves old empty, reopening fills both, and turning off
        // leaves next empty.
        const std::optional<LocalMediaStream> old = std::exchange(_cameraStream, next);
        // Off and staying off needs no renegotiation.
        if (negotiate && (old || next)) {
            // C++ forbids co_await inside a catch handler, so the exception is kept here and the
            // cleanup runs after the handler.
            std::exception_ptr failure;
            try {
                co_await replaceStream(old, next);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (self && next)
                    co_await stopQuietly(*next);
                // State is reset only if _cameraStream is still what this step put there. After a
                // failed turn-off next is empty, two empty streams match, and the camera is
                // reported as off.
                if (self && _generation == generation && sameCameraStream(_cameraStream, next)) {
                    _cameraStream.reset();
                    _cameraOn = false;
                    changed();
                }
                std::rethrow_exception(failure);
            }
        } else if (old) {
            // The camera a call opens before any peer exists has no sender
            // to take it off.
            co_await stopQuietly(*old);
        }
    }
    // Tests ours and not current, because current is false throughout "sfu" mode and the relay
    // branch ends here too.
    if (ours()) {
        _cameraOn = on;
        changed();
    }
}

// On the relay the engine there applies the options; on the mesh the running capture is
// reconfigured. The options are stored only at the end, so a failed attempt leaves the earlier
// ones in force for later cameras.
QCoro::Task<> P2PCallEngine::setCameraEffects(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    QPointer<P2PCallEngine> self(this);
    const std::shared_ptr<VoiceEngine> engine = relay();
    std::shared_ptr<CameraCapture> capture;
    if (!engine && _cameraStream)
        capture = _cameraCaptures.value(_cameraStream->streamId);
    if (engine) {
        co_await engine->setCameraEffects(options, planAllowed);
        if (!self)
            co_return;
    } else if (capture) {
        const qint64 generation = _generation;
        const LocalMediaStream old = *_cameraStream;
        std::optional<LocalMediaStream> next;
        std::exception_ptr failure;
        try {
            next = co_await capture->configure(options, planAllowed);
            if (!self)
                co_return;
            if (_inactive || _generation != generation || !sameCameraStream(_cameraStream, old)) {
                // The camera moved on without these options; nobody sends
                // this capture any more.
                co_await capture->dispose();
                co_return;
            }
            // Only a new stream id needs the map re-keyed and the peers moved over: when "a"
            // becomes "b", the capture is found under "b" alone from then on.
            if (next->streamId != old.streamId) {
                _cameraCaptures.remove(old.streamId);
                _cameraCaptures.insert(next->streamId, capture);
                _cameraStream = next;
                // The capture owns the old stream: it is not stopped here.
                co_await replaceStream(old, next, false);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (self) {
                // The failure may have struck before or after the re-keying. In the first case
                // _cameraStream is still old; in the second it is the new stream, and the map
                // leads from it to this capture. If neither holds, the camera has moved on and is
                // left alone.
                const bool stillSent = sameCameraStream(_cameraStream, old) ||
                                       (_cameraStream && _cameraCaptures.value(_cameraStream->streamId) == capture);
                if (stillSent) {
                    // Members are cleared before the waits that follow, and both possible keys are
                    // dropped, so no lookup finds a capture that is being disposed of. Errors of
                    // the cleanup are swallowed so that the caller gets the original failure.
                    const std::optional<LocalMediaStream> sent = std::exchange(_cameraStream, std::nullopt);
                    _cameraOn = false;
                    _cameraCaptures.remove(old.streamId);
                    if (next)
                        _cameraCaptures.remove(next->streamId);
                    changed();
                    try {
                        co_await capture->dispose();
                    } catch (...) {}
                    if (self) {
                        try {
                            co_await replaceStream(sent, std::nullopt, false);
                        } catch (...) {}
                    }
                }
            }
            std::rethrow_exception(failure);
        }
        if (!self)
            co_return;
    }
    // Every later camera starts with these; with the camera off, this is
    // all that happens. The relay room gets them too should the call move.
    _cameraEffectOptions = std::move(options);
    _cameraEffectsPlan = planAllowed;
}

QCoro::Task<> P2PCallEngine::switchCamera()
{
    if (_inactive || !_cameraOn)
        co_return;
    QPointer<P2PCallEngine> self(this);
    if (mode() == u"sfu") {
        const std::shared_ptr<VoiceEngine> engine = relay();
        if (!engine)
            co_return;
        co_await engine->switchCamera();
    } else {
        if (!_cameraStream)
            co_return;
        const std::shared_ptr<CameraCapture> capture = _cameraCaptures.value(_cameraStream->streamId);
        // With a capture in place the switch goes to a track of its source, because the stream in
        // _cameraStream may be a different one.
        const LocalMediaStream raw = capture ? capture->source() : *_cameraStream;
        if (raw.videoTrackIds.isEmpty())
            co_return;
        // The same track moves to the next camera: no new capture and no
        // renegotiation.
        co_await _binding.switchCamera(raw.videoTrackIds.first());
    }
    if (self)
        changed();
}

std::optional<QString> P2PCallEngine::remoteVideo(QString userId, bool screen) const
{
    const PeerPtr peer = _peers.value(userId);
    if (!peer)
        return std::nullopt;
    if (screen) {
        const std::optional<QString> screenId = remoteScreenId(userId);
        if (!screenId || !_watchedScreens.contains(*screenId))
            return std::nullopt;
    }
    // A track the peer never announced is never shown: it could be anything.
    const QString kind = screen ? u"screen"_s : u"camera"_s;
    // The first match in list order wins. With t1 on s1 announced as "screen" and t2 on s2 as
    // "camera", asking for the camera skips t1 and gives s2.
    for (const auto &[trackId, streamId] : peer->videoStreams)
        if (string(peer->mediaSources[trackId]) == kind)
            return streamId;
    return std::nullopt;
}

QCoro::Task<> P2PCallEngine::revokeVideo()
{
    QPointer<P2PCallEngine> self(this);
    // Flags and streams are cleared before the first wait, so a peer created meanwhile gets no
    // camera or screen track.
    _sharingScreen = false;
    _cameraOn = false;
    const std::optional<LocalMediaStream> camera = std::exchange(_cameraStream, std::nullopt);
    const std::optional<LocalMediaStream> screen = std::exchange(_screenStream, std::nullopt);
    // Each step goes on after a failure of the one before: a renegotiation
    // that fails must not leave a forbidden picture playing.
    QList<LocalMediaStream> sent;
    for (const std::optional<LocalMediaStream> &stream : {camera, screen})
        if (stream)
            sent.append(*stream);
    std::exception_ptr failure;
    for (const LocalMediaStream &stream : std::as_const(sent)) {
        try {
            co_await replaceStream(stream, std::nullopt);
        } catch (...) {
            // The first failure is kept and rethrown at the very end, after the received tracks
            // and the relay have been dealt with.
            if (!failure)
                failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    WebRtcBinding binding = _binding;
    for (const PeerPtr &peer : orderedPeers()) {
        // Taking the list out first makes remoteVideo find nothing at once, and keeps the loop
        // independent of onTrack, which may append to videoStreams during the waits.
        const QList<std::pair<QString, QString>> videos = std::exchange(peer->videoStreams, {});
        peer->screenTrackId.reset();
        for (const std::pair<QString, QString> &entry : videos) {
            try {
                // Disabled before it is disposed of, so a failed disposal need not leave the
                // picture playing. The local binding lets the disposal go ahead even if the engine
                // is destroyed between the two.
                co_await binding.setTrackEnabled(entry.first, false);
            } catch (...) {}
            try {
                co_await binding.disposeTrack(entry.first);
            } catch (...) {}
            if (!self)
                co_return;
        }
    }
    if (mode() == u"sfu") {
        const std::shared_ptr<VoiceEngine> engine = relay();
        if (engine && engine->connected()) {
            try {
                co_await engine->camera(false);
            } catch (...) {}
            if (!self)
                co_return;
            try {
                co_await engine->share(false);
            } catch (...) {}
            if (!self)
                co_return;
        }
    }
    changed();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace plimor
