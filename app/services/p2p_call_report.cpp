// What the call tells the service of its connections: after each heartbeat
// one statistics body per peer (or one for the relay room), with the bytes
// each connection carried since the call began. The totals survive the
// engine's counters starting again.

#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "services/connection_stats.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

qint64 byteCounter(const QVariantMap &values, const QString &name)
{
    return wholeCounter(usableNumber(values.value(name)));
}

} // namespace

QCoro::Task<> P2PCallEngine::report()
{
    if (_inactive)
        co_return;
    QPointer<P2PCallEngine> self(this);
    const QString path = endpoint(u"stats"_s);
    const QList<JsonMap> bodies = co_await reportBodies();
    // A failed post ends this report; the next one sends fresh bodies.
    for (const JsonMap &body : bodies) {
        if (!self)
            co_return;
        co_await postStats(path, body);
    }
}

QCoro::Task<QList<JsonMap>> P2PCallEngine::reportBodies()
{
    if (mode() == u"sfu") {
        const std::shared_ptr<VoiceEngine> engine = sfu();
        if (engine && engine->connected()) {
            QString quality = normalizeVoiceQuality(engine->quality());
            // The service knows no "unknown" room.
            if (quality == u"unknown")
                quality = u"medium"_s;
            const JsonMap totals = co_await sfuStats();
            JsonMap body;
            body.insert(u"peer_id"_s, nullptr);
            body.insert(u"path"_s, u"sfu"_s);
            for (const QString &key : {u"bytes_sent"_s, u"bytes_received"_s})
                if (totals.contains(key))
                    body.insert(key, totals[key]);
            body.insert(u"local_candidate"_s, u"unknown"_s);
            body.insert(u"remote_candidate"_s, u"unknown"_s);
            body.insert(u"quality"_s, quality);
            QList<JsonMap> bodies{body};
            co_return bodies;
        }
    }
    QList<JsonMap> bodies;
    for (const PeerPtr &peer : orderedPeers()) {
        const Json &path = peer->lastStats[u"path"];
        if (!path.isMissing())
            bodies.append(peer->lastStats.copy());
    }
    co_return bodies;
}

QCoro::Task<JsonMap> P2PCallEngine::sfuStats()
{
    const std::shared_ptr<VoiceEngine> engine = sfu();
    if (!engine)
        co_return JsonMap();
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const std::optional<QVariantList> reports = co_await engine->mediaStats();
    if (!self || _generation != generation || !reports)
        co_return JsonMap();
    co_return mediaTotals(u"sfu"_s, *reports);
}

JsonMap P2PCallEngine::mediaTotals(const QString &scope, const QVariantList &reports)
{
    auto found = _mediaSamples.find(scope);
    if (found == _mediaSamples.end())
        found = _mediaSamples.insert(scope, JsonMap{{u"bytes_sent"_s, 0}, {u"bytes_received"_s, 0}});
    JsonMap &totals = *found;
    for (const QVariant &item : reports) {
        const QVariantMap report = item.toMap();
        const QString type = report.value(u"type"_s).toString();
        const bool outbound = type == u"outbound-rtp";
        if (!outbound && type != u"inbound-rtp")
            continue;
        const QString total = outbound ? u"bytes_sent"_s : u"bytes_received"_s;
        const qint64 value =
            byteCounter(report.value(u"values"_s).toMap(), outbound ? u"bytesSent"_s : u"bytesReceived"_s);
        const QString key = scope + u':' + type + u':' + report.value(u"id"_s).toString();
        const qint64 previous = _mediaCounters.value(key, 0);
        // A counter that went down belongs to a sender that started again.
        const qint64 growth = value < previous ? value : value - previous;
        totals.insert(total, totals[total].toInteger() + growth);
        _mediaCounters.insert(key, value);
    }
    return totals.copy();
}

} // namespace plimor
