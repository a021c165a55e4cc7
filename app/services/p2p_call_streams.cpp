#include "services/p2p_call_engine.h"

#include "data/http/http_api.h"
#include "services/camera_capture.h"
#include "services/microphone_capture.h"

using namespace Qt::StringLiterals;

namespace plimor {

std::optional<QString> P2PCallEngine::localCameraStream() const
{
    if (!_cameraStream)
        return std::nullopt;
    return _cameraStream->streamId;
}

std::optional<QString> P2PCallEngine::localScreenStream() const
{
    if (!_screenStream)
        return std::nullopt;
    return _screenStream->streamId;
}

QCoro::Task<> P2PCallEngine::stopStream(std::optional<LocalMediaStream> stream)
{
    if (!stream)
        co_return;
    // A capture owns its stream: it resets its native stages before the
    // tracks stop.
    if (const std::shared_ptr<MicrophoneCapture> capture = _microphoneCaptures.take(stream->streamId)) {
        co_await capture->dispose();
        co_return;
    }
    if (const std::shared_ptr<CameraCapture> capture = _cameraCaptures.take(stream->streamId)) {
        co_await capture->dispose();
        co_return;
    }
    // Disposing a local stream stops its tracks in the program.
    co_await _binding.disposeStream(stream->streamId);
}

QCoro::Task<> P2PCallEngine::replaceStream(std::optional<LocalMediaStream> old, std::optional<LocalMediaStream> next,
                                           bool stopOld)
{
    QPointer<P2PCallEngine> self(this);
    QSet<QString> oldTracks;
    if (old) {
        for (const QString &track : old->audioTrackIds)
            oldTracks.insert(track);
        for (const QString &track : old->videoTrackIds)
            oldTracks.insert(track);
    }
    if (stopOld) {
        co_await stopStream(old);
        if (!self)
            co_return;
    }
    // An ended share stops its previews at once; a new one sends its first
    // after the peers heard of the screen, since a preview that overtook
    // the announcement is dropped there and the next pass is far away.
    if (!_screenStream)
        syncScreenPreviews();
    // Always a renegotiation: senders of the old tracks go and the new
    // tracks come on senders of their own, never swapped in place.
    for (const PeerPtr &peer : orderedPeers()) {
        std::function<QCoro::Task<>()> job = whileAlive(
            [peer, oldTracks, next](P2PCallEngine &engine) { return engine.swapSenders(peer, oldTracks, next); });
        co_await peer->serial(std::move(job));
        if (!self)
            co_return;
    }
    syncScreenPreviews();
}

QCoro::Task<> P2PCallEngine::swapSenders(PeerPtr peer, QSet<QString> oldTracks, std::optional<LocalMediaStream> next)
{
    if (_inactive || !isCurrent(peer))
        co_return;
    QPointer<P2PCallEngine> self(this);
    WebRtcBinding binding = _binding;
    const auto gone = [&] { return !self || _inactive || !isCurrent(peer); };
    if (!oldTracks.isEmpty()) {
        const QList<RtpSenderInfo> senders = co_await binding.senders(peer->connection);
        if (gone())
            co_return;
        for (const RtpSenderInfo &sender : senders) {
            if (!sender.trackId || !oldTracks.contains(*sender.trackId))
                continue;
            co_await binding.removeTrack(peer->connection, sender.senderId);
            if (gone())
                co_return;
        }
    }
    if (next) {
        const QStringList streamIds{next->streamId};
        for (const QStringList *tracks : {&next->audioTrackIds, &next->videoTrackIds})
            for (const QString &track : *tracks) {
                co_await binding.addTrack(peer->connection, track, streamIds);
                if (gone())
                    co_return;
            }
    }
    co_await offer(peer);
    if (gone())
        co_return;
    co_await sendMediaSources(peer);
}

void P2PCallEngine::startSampling()
{
    QPointer<P2PCallEngine> self(this);
    _sampleTimer = _clock.schedule(_delays.sample, [self] {
        if (!self || self->_inactive)
            return;
        self->background(self->sample());
        self->startSampling();
    });
}

QCoro::Task<> P2PCallEngine::postStats(QString path, JsonMap body)
{
    co_await _api.request(HttpMethod::Post, path, body);
}

} // namespace plimor
