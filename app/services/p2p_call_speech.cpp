// Who speaks in a mesh call: every few hundred milliseconds the call reads
// the statistics of each far end's voice track and of its own microphone,
// one track at a time, and turns them into speaking flags and levels. On
// the relay server the relay engine reports speakers itself.

#include "core/json/readers.h"
#include "services/p2p_call_engine.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

void P2PCallEngine::listenForSpeech()
{
    if (_inactive || _disposed || mode() == u"sfu" || _speechTimer.isActive())
        return;
    QPointer<P2PCallEngine> self(this);
    _speechTimer = _clock.schedule(_delays.speech, [self] {
        if (!self)
            return;
        // The next tick is set before this one's pass, so that a pass that
        // stops the timer (the call moved to the relay server) stops it for
        // good.
        self->listenForSpeech();
        self->background(self->senseSpeech());
    });
}

void P2PCallEngine::clearSpeech(bool notify)
{
    bool was = _speaking;
    _speechMeter.reset();
    _speaking = false;
    _level = 0;
    for (const PeerPtr &peer : std::as_const(_peers)) {
        was = was || peer->speaking;
        peer->speechMeter.reset();
        peer->speaking = false;
        peer->level = 0;
    }
    if (notify && was)
        changed();
}

QCoro::Task<> P2PCallEngine::senseSpeech()
{
    if (!_inactive && mode() == u"sfu") {
        _speechTimer.cancel();
        clearSpeech(true);
    }
    // A quality sample reads whole connections meanwhile: a pass would
    // double the statistics the program gathers in that time.
    if (_inactive || _sensing || _sampling || mode() == u"sfu")
        co_return;

    QPointer<P2PCallEngine> self(this);
    _sensing = true;
    const qint64 generation = _generation;
    bool changedAny = false;
    try {
        if (_peers.isEmpty() && _speaking) {
            _speechMeter.reset();
            _speaking = false;
            _level = 0;
            changedAny = true;
        }
        const QStringList microphone = _microphoneStream ? _microphoneStream->audioTrackIds : QStringList();
        const QList<PeerPtr> peers = orderedPeers();
        for (qsizetype i = 0; i < peers.size(); ++i) {
            const PeerPtr &peer = peers[i];
            QStringList tracks;
            for (auto it = peer->audioTracks.cbegin(); it != peer->audioTracks.cend(); ++it) {
                if (string(peer->mediaSources[it.key()]) == u"screen_audio")
                    continue;
                if (peer->microphoneTracks && !peer->microphoneTracks->contains(it.key()))
                    continue;
                tracks.append(it.key());
            }
            // One order for the same tracks from pass to pass.
            std::sort(tracks.begin(), tracks.end());
            // The microphone's level is read through the first peer's
            // connection, where it is sent.
            if (i == 0)
                tracks.append(microphone);
            QVariantList reports;
            for (const QString &track : std::as_const(tracks)) {
                try {
                    QVariantMap arguments;
                    arguments.insert(u"peerConnectionId"_s, peer->connection);
                    arguments.insert(u"trackId"_s, track);
                    QCoro::Task<QVariant> request = _binding.call(u"getStats"_s, arguments);
                    const QVariant reply = co_await std::move(request);
                    reports.append(reply.toMap().value(u"stats"_s).toList());
                } catch (...) {
                    // A track that went between the listing and its request.
                }
                if (!self)
                    co_return;
                if (_inactive || _generation != generation) {
                    _sensing = false;
                    co_return;
                }
            }
            if (isCurrent(peer))
                changedAny = hear(peer, reports, _clock.nowMs() * 1000) || changedAny;
        }
    } catch (...) {
        if (self)
            _sensing = false;
        throw;
    }
    if (changedAny)
        changed();
    _sensing = false;
}

bool P2PCallEngine::hear(const PeerPtr &peer, const QVariantList &reports, qint64 now)
{
    bool changedAny = peer->speechMeter.read(reports, u"inbound-rtp"_s, now);
    peer->speaking = peer->speechMeter.speaking;
    peer->level = peer->speechMeter.level;
    const QList<PeerPtr> peers = orderedPeers();
    if (peers.isEmpty() || peers.first() != peer)
        return changedAny;
    const Json &gain = _settings[u"microphone_gain"];
    const bool silent = _muted || _deafened || (gain.isNumber() && gain.toNumber() == 0);
    changedAny = _speechMeter.read(reports, u"media-source"_s, now, silent) || changedAny;
    _speaking = _speechMeter.speaking;
    _level = _speechMeter.level;
    return changedAny;
}

} // namespace plimor
