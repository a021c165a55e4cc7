// What each peer connection's senders send: written after every local
// description, when the peer's screen demand changes and at every quality
// sample, from the call's limits, the peer's adaptation and what it
// watches.

#include "services/p2p_call_engine.h"

#include "services/audio_quality.h"
#include "services/error_type_name.h"
#include "services/sender_tuning.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int screenAudioBitrate = 96000;

void logTuningFailure(const QString &prefix, std::exception_ptr error)
{
    qDebug().noquote() << prefix + errorTypeName(error);
}

} // namespace

QCoro::Task<> P2PCallEngine::tuneSenders(PeerPtr peer, std::optional<double> available)
{
    if (!isCurrent(peer))
        co_return;
    QPointer<P2PCallEngine> self(this);
    QList<RtpSenderInfo> senders;
    try {
        senders = co_await _binding.senders(peer->connection);
    } catch (...) {
        logTuningFailure(u"tune-error "_s, std::current_exception());
        co_return;
    }
    if (!self || !isCurrent(peer))
        co_return;

    int videoCount = 0;
    for (const RtpSenderInfo &sender : std::as_const(senders))
        if (sender.trackId && sender.kind == u"video")
            ++videoCount;
    for (const RtpSenderInfo &sender : std::as_const(senders)) {
        if (!sender.trackId)
            continue;
        if (sender.kind == u"audio") {
            co_await tuneAudioSender(peer, sender);
            if (!self || !isCurrent(peer))
                co_return;
            continue;
        }
        if (sender.kind != u"video")
            continue;
        VideoSenderTuning tuning;
        tuning.limits = _limits;
        tuning.voiceRoom = _apiPrefix == u"/voice/p2p";
        tuning.peers = int(_peers.size());
        tuning.screenQuality = _screenQuality;
        tuning.available = available;
        tuning.videoCount = videoCount;
        tuning.screen = _screenStream && _screenStream->videoTrackIds.contains(*sender.trackId);
        tuning.trackId = sender.trackId;
        if (tuning.screen) {
            tuning.sourceScale = co_await screenSourceScale(peer, sender);
            if (!self || !isCurrent(peer))
                co_return;
            // webrtcbin shows the far end a track only once its first
            // packets arrive: a screen paused before it sent any would stay
            // unknown there, and so could never be asked for. The sample
            // after its first packets pauses it.
            if (!peer->screenDemand.sends(sender.trackId)) {
                tuning.unsent = co_await senderUnsent(peer, *sender.trackId);
                if (!self || !isCurrent(peer))
                    co_return;
            }
        }
        tuning.adaptation = peer->adaptation;
        tuning.demand = peer->screenDemand;
        // A limit of the wrong kind fails the whole tuning: the sample
        // that asked reports it.
        const QVariantMap parameters = tunedVideoParameters(sender.parameters, tuning);
        try {
            co_await _binding.setSenderParameters(peer->connection, sender.senderId, parameters);
        } catch (...) {
            logTuningFailure(u"tune-error "_s, std::current_exception());
        }
        if (!self || !isCurrent(peer))
            co_return;
    }
}

QCoro::Task<bool> P2PCallEngine::senderUnsent(PeerPtr peer, QString trackId)
{
    QVariantList reports;
    try {
        reports = co_await _binding.getStats(peer->connection, trackId);
    } catch (...) {
        co_return false;
    }
    for (const QVariant &item : std::as_const(reports)) {
        const QVariantMap report = item.toMap();
        if (report.value(u"type"_s) == u"outbound-rtp"_s &&
            report.value(u"values"_s).toMap().value(u"packetsSent"_s).toLongLong() > 0)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> P2PCallEngine::tuneAudioSender(PeerPtr peer, RtpSenderInfo sender)
{
    const bool screenAudio = _screenStream && sender.trackId && _screenStream->audioTrackIds.contains(*sender.trackId);
    const int bitrate = screenAudio ? screenAudioBitrate : voiceAudioBitrate(_limits);
    bool active = true;
    if (screenAudio) {
        // The screen's sound goes where its picture goes.
        const QStringList &screens = _screenStream->videoTrackIds;
        active = peer->screenDemand.sends(screens.isEmpty() ? std::nullopt : std::optional<QString>(screens.first()));
    }
    try {
        const std::optional<QVariantMap> parameters = tunedAudioParameters(sender.parameters, bitrate, active);
        if (parameters)
            co_await _binding.setSenderParameters(peer->connection, sender.senderId, *parameters);
    } catch (...) {
        logTuningFailure(u"tune-audio-error "_s, std::current_exception());
    }
}

} // namespace plimor
