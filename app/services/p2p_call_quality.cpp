// How each connection of a call fares: every two seconds each peer's
// statistics give its link a quality word, move how far this side holds
// back what it sends there, and become the peer's record for the reports.
// A voice room whose link stays bad moves to the relay server.

#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "services/connection_stats.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A voice room that stays bad this long moves to the relay server.
constexpr qint64 badEscalationSeconds = 11;
// Nothing received this long while the far end says it sends: a one-way
// failure.
constexpr qint64 silenceSeconds = 2;
constexpr double badRttMs = 400;
constexpr double badLoss = 0.08;
constexpr double mediumRttMs = 150;
constexpr double mediumLoss = 0.02;

QVariantMap valuesOf(const QVariantMap &report)
{
    return report.value(u"values"_s).toMap();
}

// A counter as a whole number; anything that is no finite number counts 0.
qint64 counter(const QVariantMap &values, const QString &name)
{
    return wholeCounter(finiteNumber(values.value(name)));
}

qint64 counterSum(const QVariantList &reports, const QString &type, const QString &name)
{
    qint64 sum = 0;
    for (const QVariant &item : reports) {
        const QVariantMap report = item.toMap();
        if (report.value(u"type"_s).toString() == type)
            sum += counter(valuesOf(report), name);
    }
    return sum;
}

// The pair a connection's media travels: the one its transport selected,
// else one marked selected, else one nominated; only pairs that succeeded.
std::optional<QVariantMap> chosenPair(const QVariantList &reports)
{
    std::optional<QString> selectedId;
    for (const QVariant &item : reports) {
        const QVariantMap report = item.toMap();
        if (report.value(u"type"_s).toString() == u"transport") {
            selectedId = textMember(valuesOf(report), u"selectedCandidatePairId"_s);
            break;
        }
    }
    QList<QVariantMap> succeeded;
    for (const QVariant &item : reports) {
        const QVariantMap report = item.toMap();
        if (report.value(u"type"_s).toString() == u"candidate-pair" &&
            valuesOf(report).value(u"state"_s).toString() == u"succeeded")
            succeeded.append(report);
    }
    if (selectedId)
        for (const QVariantMap &pair : std::as_const(succeeded))
            if (pair.value(u"id"_s).toString() == *selectedId)
                return pair;
    for (const QString &mark : {u"selected"_s, u"nominated"_s})
        for (const QVariantMap &pair : std::as_const(succeeded))
            if (trueMember(valuesOf(pair), mark))
                return pair;
    return std::nullopt;
}

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

QCoro::Task<std::optional<ConnectionReading>> P2PCallEngine::connectionReading(QString userId)
{
    if (_inactive)
        co_return std::nullopt;
    if (mode() == u"sfu") {
        const std::shared_ptr<VoiceEngine> engine = sfu();
        if (!engine)
            co_return std::nullopt;
        co_return co_await engine->connectionReading(userId);
    }
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    QList<PeerPtr> peers;
    if (userId == _selfId)
        peers = orderedPeers();
    else if (const PeerPtr peer = _peers.value(userId))
        peers.append(peer);
    if (peers.isEmpty())
        co_return std::nullopt;

    ConnectionReading reading;
    reading.route = u"unknown"_s;
    for (const PeerPtr &peer : std::as_const(peers)) {
        const auto stale = [&] {
            return !self || _inactive || _generation != generation || mode() == u"sfu" || !isCurrent(peer);
        };
        QVariantList reports;
        try {
            reports = co_await _binding.getStats(peer->connection);
        } catch (...) {
            // A connection closed meanwhile may take its request with it.
            if (!stale())
                throw;
        }
        // One peer gone makes the whole reading stale.
        if (stale())
            co_return std::nullopt;
        QHash<QString, QVariantMap> byId;
        for (const QVariant &item : reports) {
            const QVariantMap report = item.toMap();
            byId.insert(report.value(u"id"_s).toString(), report);
        }
        // What this side sends, by track; a track in both streams is the
        // screen's.
        QHash<QString, QString> localKinds;
        if (_cameraStream)
            for (const QString &track : std::as_const(_cameraStream->videoTrackIds))
                localKinds.insert(track, u"camera"_s);
        if (_screenStream)
            for (const QString &track : std::as_const(_screenStream->videoTrackIds))
                localKinds.insert(track, u"screen"_s);

        for (const QVariant &item : reports) {
            const QVariantMap report = item.toMap();
            const QVariantMap values = valuesOf(report);
            QVariantMap source;
            if (const std::optional<QString> id = textMember(values, u"mediaSourceId"_s); id && byId.contains(*id))
                source = byId.value(*id);
            else if (const std::optional<QString> track = textMember(values, u"trackId"_s))
                source = byId.value(*track);
            std::optional<QString> track = textMember(values, u"trackIdentifier"_s);
            if (!track)
                track = textMember(valuesOf(source), u"trackIdentifier"_s);
            const QString type = report.value(u"type"_s).toString();
            QString label;
            if (track)
                label = type == u"outbound-rtp" ? localKinds.value(*track) : string(peer->mediaSources[*track]);
            ConnectionStat stat;
            stat.id = report.value(u"id"_s).toString();
            stat.type = type;
            stat.values = values;
            if (label == u"camera" || label == u"screen")
                stat.media = label;
            stat.scope = peer->userId;
            reading.stats.append(stat);
        }
    }
    co_return reading;
}

QCoro::Task<> P2PCallEngine::sample(bool finalSample)
{
    if ((_inactive && !finalSample) || _sampling)
        co_return;
    listenForSpeech();
    _sampling = true;
    QPointer<P2PCallEngine> self(this);
    try {
        if (mode() == u"sfu") {
            // The path label turns "sfu" when the call's own switch went
            // through (the switch reads it so); until then the room may
            // not be this call's, and the label stays the switch's.
            if (!_switchingToSfu && _pathLabel == u"sfu") {
                const std::shared_ptr<VoiceEngine> engine = sfu();
                _quality = normalizeVoiceQuality(engine ? engine->quality() : QString());
                // Keeps the room's byte totals current between reports.
                co_await sfuStats();
                if (!self)
                    co_return;
            }
        } else {
            const QList<PeerPtr> peers = orderedPeers();
            for (const PeerPtr &peer : peers) {
                co_await samplePeer(peer);
                if (!self)
                    co_return;
            }
            bool any = false;
            bool bad = false;
            bool medium = false;
            bool relayed = false;
            bool direct = false;
            for (const PeerPtr &peer : orderedPeers()) {
                if (peer->lastStats.isEmpty())
                    continue;
                any = true;
                const QString quality = string(peer->lastStats[u"quality"]);
                bad = bad || quality == u"bad";
                medium = medium || quality == u"medium";
                relayed = relayed || string(peer->lastStats[u"path"]) == u"turn";
                direct = direct || peer->lastStats[u"local_candidate"].isText();
            }
            _quality = bad ? u"bad"_s : medium ? u"medium"_s : any ? u"good"_s : u"unknown"_s;
            _pathLabel = relayed ? u"turn"_s : direct ? u"p2p"_s : u"connecting"_s;
        }
    } catch (...) {
        if (self)
            _sampling = false;
        throw;
    }
    _sampling = false;
    changed();
}

QCoro::Task<> P2PCallEngine::samplePeer(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    QVariantList reports;
    try {
        reports = co_await _binding.getStats(peer->connection);
    } catch (...) {
        // A connection replaced or closed meanwhile may take its request
        // with it; such a peer is skipped, whatever its statistics did.
        if (self && isCurrent(peer))
            throw;
        co_return;
    }
    if (!self || !isCurrent(peer))
        co_return;

    const std::optional<QVariantMap> pair = chosenPair(reports);
    std::optional<QString> localType;
    std::optional<QString> remoteType;
    std::optional<double> available;
    double rtt = 0;
    if (pair) {
        const QVariantMap values = valuesOf(*pair);
        const auto candidateType = [&](const QString &idMember) -> std::optional<QString> {
            const std::optional<QString> id = textMember(values, idMember);
            if (!id)
                return std::nullopt;
            for (const QVariant &item : reports) {
                const QVariantMap report = item.toMap();
                if (report.value(u"id"_s).toString() == *id)
                    return textMember(valuesOf(report), u"candidateType"_s);
            }
            return std::nullopt;
        };
        localType = candidateType(u"localCandidateId"_s);
        remoteType = candidateType(u"remoteCandidateId"_s);
        rtt = usableNumber(values.value(u"currentRoundTripTime"_s)).value_or(0) * 1000;
        available = usableNumber(values.value(u"availableOutgoingBitrate"_s));
    }

    const qint64 received = counterSum(reports, u"inbound-rtp"_s, u"packetsReceived"_s);
    const qint64 lost = counterSum(reports, u"inbound-rtp"_s, u"packetsLost"_s);
    const qint64 remoteSent = counterSum(reports, u"remote-outbound-rtp"_s, u"packetsSent"_s);
    const bool remoteSentGrew = peer->remoteSentTotal < remoteSent;
    peer->remoteSentTotal = remoteSent;
    const qint64 now = _clock.elapsed();
    if (received > peer->receivedTotal)
        peer->lastInboundAt = now;
    const qint64 lostDelta = std::max<qint64>(lost - peer->lostTotal, 0);
    const qint64 receivedDelta = std::max<qint64>(received - peer->receivedTotal, 0);
    const double loss = lostDelta + receivedDelta > 0 ? double(lostDelta) / double(lostDelta + receivedDelta) : 0;

    // The far end keeps sending and nothing arrives: the link is broken one
    // way, whatever the figures of the other way say.
    const bool silent = remoteSentGrew && (now - peer->lastInboundAt) / 1000 > silenceSeconds;
    const bool badLink = rtt > badRttMs || loss > badLoss;
    const QString word = silent || badLink                          ? u"bad"_s
                         : rtt >= mediumRttMs || loss >= mediumLoss ? u"medium"_s
                                                                    : u"good"_s;
    peer->receivedTotal = received;
    peer->lostTotal = lost;
    peer->adaptation.sample(word, now);

    co_await tuneSenders(peer, available);
    if (!self || !isCurrent(peer))
        co_return;

    if (_apiPrefix == u"/voice/p2p") {
        if (word == u"bad" && badLink) {
            if (!peer->badSince)
                peer->badSince = now;
            // One escalation per call: later bad samples join the one under
            // way, and none starts once the call ended or already asked.
            if ((now - *peer->badSince) / 1000 > badEscalationSeconds && !_inactive && !_escalation.isRunning() &&
                _escalatedIn != _generation) {
                _escalatedIn = _generation;
                background(_escalation.run(whileAlive([](P2PCallEngine &engine) { return engine.escalate(); })));
            }
        } else {
            peer->badSince.reset();
        }
    }

    const JsonMap totals = mediaTotals(peer->userId, reports);
    JsonMap record;
    record.insert(u"peer_id"_s, peer->userId);
    record.insert(u"path"_s, localType && remoteType ? Json(candidatePath(*localType, *remoteType)) : Json(nullptr));
    record.insert(u"bytes_sent"_s, totals[u"bytes_sent"]);
    record.insert(u"bytes_received"_s, totals[u"bytes_received"]);
    record.insert(u"local_candidate"_s, textOrNull(localType));
    record.insert(u"remote_candidate"_s, textOrNull(remoteType));
    record.insert(u"rtt_ms"_s, rtt);
    record.insert(u"packet_loss"_s, loss);
    record.insert(u"quality"_s, word);
    peer->lastStats = record;

    if (!_inactive && peer->dataOpen && peer->dataChannel) {
        JsonMap message;
        message.insert(u"quality"_s, word);
        co_await notifyPeer(peer, QString::fromUtf8(encodeJson(message)));
    }
}

} // namespace plimor
