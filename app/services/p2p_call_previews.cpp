// Previews of the screens a call shares: while this side shares, a small
// still of each screen goes to every peer that speaks the watch protocol
// every 45 s; what the peers send is kept while they announce that screen.

#include "core/json/readers.h"
#include "services/p2p_call_engine.h"

using namespace Qt::StringLiterals;

namespace plimor {

void P2PCallEngine::syncScreenPreviews()
{
    if (_inactive || !_screenStream) {
        _previewTimer.cancel();
        return;
    }
    if (_previewTimer.isActive())
        return;
    QPointer<P2PCallEngine> self(this);
    // Each tick comes back here: it sets the next one and runs a pass, or
    // stops once the share has ended.
    _previewTimer = _clock.schedule(_delays.previews, [self] {
        if (self)
            self->syncScreenPreviews();
    });
    background(sendScreenPreviews());
}

QCoro::Task<> P2PCallEngine::sendScreenPreviews()
{
    if (_inactive || !_screenStream || _sendingPreviews)
        co_return;
    QPointer<P2PCallEngine> self(this);
    _sendingPreviews = true;
    const qint64 generation = _generation;
    const LocalMediaStream stream = *_screenStream;
    const auto stale = [&] {
        return _inactive || _generation != generation || !_screenStream || _screenStream->streamId != stream.streamId;
    };
    std::exception_ptr failure;
    try {
        for (const QString &track : stream.videoTrackIds) {
            const std::optional<QByteArray> image = co_await captureScreenPreview(_binding, track);
            if (!self)
                co_return;
            if (stale())
                break;
            if (!image)
                continue;
            ScreenPreview preview;
            preview.screenId = track;
            preview.image = *image;
            const QByteArray payload = preview.encode();
            // Watchers or not: a preview is what shows that there is a
            // screen to watch.
            for (const PeerPtr &peer : orderedPeers()) {
                if (!isCurrent(peer) || !peer->screenDemand.known || !peer->dataOpen || !peer->dataChannel)
                    continue;
                co_await _binding.sendBinary(*peer->dataChannel, payload);
                if (!self)
                    co_return;
                if (_inactive || _generation != generation)
                    break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _sendingPreviews = false;
    if (failure)
        std::rethrow_exception(failure);
}

void P2PCallEngine::receivePreview(const PeerPtr &peer, const QByteArray &payload)
{
    if (_inactive || !isCurrent(peer))
        return;
    const std::optional<ScreenPreview> preview = ScreenPreview::decode(payload);
    if (!preview)
        return;
    // A screen the peer has not announced yet waits for the next pass.
    const bool announced = string(peer->mediaSources[preview->screenId]) == u"screen";
    if (_previews.accept(peer->userId, *preview, announced))
        changed();
}

std::optional<QByteArray> P2PCallEngine::screenPreview(QString userId, QString screenId) const
{
    return _previews.get(userId, screenId);
}

} // namespace plimor
