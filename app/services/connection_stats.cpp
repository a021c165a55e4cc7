/*
 * Reduces the reports of one connection to a single snapshot, keeping the largest round trip, loss
 * and jitter and the sum of the rates. `sample` drops duplicate reports, works out the route and
 * relay hosts from the candidate pairs in use, then walks the RTP reports and compares their
 * counters with those in `_previous` before replacing them. A first sample therefore has no rates.
 * Its figures pass through `member`, which turns a wrong type or an unusable number into none, so
 * an absent figure stays distinct from zero.
 */
#include "services/connection_stats.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qsizetype maxRelayUrl = 1024;
constexpr qsizetype maxRelayHosts = 3;
// Counters further apart than this say nothing about the present rate.
constexpr double maxElapsedSeconds = 30;

// None yields to a present figure, so folding reports one by one keeps the largest: none, then 40,
// then 25 leaves 40.
std::optional<double> larger(std::optional<double> a, std::optional<double> b)
{
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

std::optional<double> member(const ConnectionStat &stat, const QString &name)
{
    return usableNumber(stat.values.value(name));
}

std::optional<double> milliseconds(std::optional<double> seconds)
{
    if (!seconds)
        return std::nullopt;
    return *seconds * 1000;
}

std::optional<int> truncated(std::optional<double> value)
{
    // The upper bound is checked before the cast, since converting a double that does not fit an
    // int is undefined. The lower bound relies on callers passing figures from `member`, which are
    // never negative. 59.94 becomes 59.
    if (!value || *value > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(std::trunc(*value));
}

// The host of a relay candidate's server URL ("turn:host:port?query"),
// read as a URI with the scheme's "//" put in; none when it does not parse.
std::optional<QString> relayHost(const QVariant &url)
{
    if (url.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString value = url.toString();
    if (value.size() > maxRelayUrl)
        return std::nullopt;
    // The scheme is matched as written: "TURN:" is no relay URL.
    static const QRegularExpression relayUrl(u"\\A(turns?):(.*)\\z"_s);
    const QRegularExpressionMatch match = relayUrl.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    const QString rest = match.captured(2);
    const QString rebuilt = match.captured(1) + u':' + (rest.startsWith(u"//"_s) ? rest : u"//"_s + rest);
    const QUrl parsed(rebuilt, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

QString keyOf(const ConnectionStat &stat)
{
    return stat.scope + u':' + stat.type + u':' + stat.id;
}

// Later reports under one key replace earlier ones in their place.
QList<ConnectionStat> deduplicated(const QList<ConnectionStat> &stats)
{
    QList<ConnectionStat> unique;
    QHash<QString, qsizetype> positions;
    for (const ConnectionStat &stat : stats) {
        const QString key = keyOf(stat);
        const auto found = positions.constFind(key);
        if (found != positions.cend()) {
            // Reports A, B, A come out as the second A, then B.
            unique[*found] = stat;
            continue;
        }
        positions.insert(key, unique.size());
        unique.append(stat);
    }
    return unique;
}

} // namespace

std::optional<double> finiteNumber(const QVariant &value)
{
    // Numbers only: a text that reads as one is not a figure.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        break;
    default:
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<double> usableNumber(const QVariant &value)
{
    const std::optional<double> number = finiteNumber(value);
    if (number && *number < 0)
        return std::nullopt;
    return number;
}

qint64 wholeCounter(std::optional<double> number)
{
    // 9.0e15 lies just below 2^53, up to which a double holds each whole number exactly; the bound
    // also keeps the cast within qint64. Truncation is toward zero, so -2.7 gives -2.
    if (!number || std::abs(*number) > 9.0e15)
        return 0;
    return qint64(std::trunc(*number));
}

std::optional<QString> textMember(const QVariantMap &values, const QString &name)
{
    const QVariant value = values.value(name);
    // The type is checked because toString would also turn a number into text. An empty text still
    // counts as present.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool trueMember(const QVariantMap &values, const QString &name)
{
    const QVariant value = values.value(name);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

ConnectionSnapshot ConnectionStatsSampler::sample(const QList<ConnectionStat> &stats, qint64 now, const QString &route,
                                                  const std::optional<QString> &server)
{
    // `byScopedId` below holds pointers into this list, so it must stay unchanged until the sample
    // is done.
    const QList<ConnectionStat> unique = deduplicated(stats);

    // The transport of a scope names its pair; a scope without one counts
    // the pairs its engine marked as selected or nominated.
    QHash<QString, QString> selectedPairs;
    for (const ConnectionStat &stat : unique) {
        if (stat.type != u"transport")
            continue;
        // A transport whose pair id is absent or not a text adds no entry, which leaves its scope
        // to the selected and nominated flags.
        if (const std::optional<QString> pair = textMember(stat.values, u"selectedCandidatePairId"_s))
            selectedPairs.insert(stat.scope, *pair);
    }
    // Keyed without the type, because a pair refers to its candidates by id alone. The scope keeps
    // equal ids of different remote users apart.
    QHash<QString, const ConnectionStat *> byScopedId;
    for (const ConnectionStat &stat : unique)
        byScopedId.insert(stat.scope + u':' + stat.id, &stat);

    ConnectionSnapshot snapshot;
    snapshot.route = route;
    QSet<QString> relayHosts;
    for (const ConnectionStat &stat : unique) {
        if (stat.type != u"candidate-pair" || stat.values.value(u"state"_s).toString() != u"succeeded")
            continue;
        if (const auto selected = selectedPairs.constFind(stat.scope); selected != selectedPairs.cend()) {
            if (*selected != stat.id)
                continue;
        } else if (!trueMember(stat.values, u"selected"_s) && !trueMember(stat.values, u"nominated"_s)) {
            continue;
        }
        // Read before the route check, so an "sfu" reading still gets its round trip while its
        // route stays as given.
        snapshot.rttMs = larger(snapshot.rttMs, milliseconds(member(stat, u"currentRoundTripTime"_s)));
        if (snapshot.route == u"sfu")
            continue;
        const auto candidate = [&](const QString &idMember) -> const ConnectionStat * {
            const std::optional<QString> id = textMember(stat.values, idMember);
            return id ? byScopedId.value(stat.scope + u':' + *id) : nullptr;
        };
        const ConnectionStat *local = candidate(u"localCandidateId"_s);
        const ConnectionStat *remote = candidate(u"remoteCandidateId"_s);
        const std::optional<QString> localType = local ? textMember(local->values, u"candidateType"_s) : std::nullopt;
        const std::optional<QString> remoteType =
            remote ? textMember(remote->values, u"candidateType"_s) : std::nullopt;
        // One relayed pair decides for the whole snapshot: once the route is "turn", a later
        // direct pair does not turn it back to "p2p". Hosts come from the local candidate only.
        if (localType == u"relay"_s || remoteType == u"relay"_s) {
            snapshot.route = u"turn"_s;
            if (localType == u"relay"_s)
                if (const std::optional<QString> host = relayHost(local->values.value(u"url"_s)))
                    relayHosts.insert(*host);
        } else if (snapshot.route != u"turn" && localType && remoteType) {
            snapshot.route = u"p2p"_s;
        }
    }

    double lostDelta = 0;
    double receivedDelta = 0;
    bool packetDeltas = false;
    // Built afresh for each sample, so streams gone from the reading drop out instead of piling
    // up.
    QHash<QString, Counters> next;
    for (const ConnectionStat &stat : unique) {
        const bool inbound = stat.type == u"inbound-rtp";
        const bool remoteInbound = stat.type == u"remote-inbound-rtp";
        const bool outbound = stat.type == u"outbound-rtp";
        if (remoteInbound) {
            snapshot.rttMs = larger(snapshot.rttMs, milliseconds(member(stat, u"roundTripTime"_s)));
            const std::optional<double> fractionLost = member(stat, u"fractionLost"_s);
            // A fraction above 1 is no valid loss and is ignored, not clamped.
            if (fractionLost && *fractionLost <= 1)
                snapshot.loss = larger(snapshot.loss, fractionLost);
        }
        if (!inbound && !remoteInbound && !outbound)
            continue;

        const QString key = keyOf(stat);
        Counters counters;
        counters.at = now;
        counters.bytes = member(stat, inbound ? u"bytesReceived"_s : u"bytesSent"_s);
        counters.packetsReceived = member(stat, u"packetsReceived"_s);
        counters.packetsLost = member(stat, u"packetsLost"_s);
        if (const auto before = _previous.constFind(key); before != _previous.cend()) {
            // Microseconds to seconds. The check that follows rejects zero, which would divide by
            // zero, and a clock that ran backwards.
            const double elapsed = double(now - before->at) / 1000000.0;
            if (elapsed > 0 && elapsed <= maxElapsedSeconds) {
                // A counter that shrank has started over, so this stream adds no rate now; its new
                // value becomes the base for the next sample.
                if (counters.bytes && before->bytes && *counters.bytes >= *before->bytes) {
                    // Bytes to bits per second: 250000 more bytes over 2 s give 250000 * 8 / 2 =
                    // 1000000.
                    const double rate = (*counters.bytes - *before->bytes) * 8 / elapsed;
                    std::optional<double> &total = inbound ? snapshot.receiveBps : snapshot.sendBps;
                    // The total stays none until some stream has a usable pair of counters; a
                    // measured rate of 0 means an idle stream.
                    total = total.value_or(0) + rate;
                }
                // Loss needs both counters in both samples, none of them shrinking, or the lost
                // and received deltas would cover different packets.
                if ((inbound || remoteInbound) && counters.packetsReceived && counters.packetsLost &&
                    before->packetsReceived && before->packetsLost &&
                    *counters.packetsReceived >= *before->packetsReceived &&
                    *counters.packetsLost >= *before->packetsLost) {
                    lostDelta += *counters.packetsLost - *before->packetsLost;
                    receivedDelta += *counters.packetsReceived - *before->packetsReceived;
                    packetDeltas = true;
                }
            }
        }
        // Streams past the cap still count in this sample but are not remembered, so they have no
        // rate in the next one.
        if (next.size() < maxCounters)
            next.insert(key, counters);

        if (inbound || remoteInbound)
            snapshot.jitterMs = larger(snapshot.jitterMs, milliseconds(member(stat, u"jitter"_s)));
        const std::optional<int> width = truncated(member(stat, u"frameWidth"_s));
        const std::optional<double> framesPerSecond = member(stat, u"framesPerSecond"_s);
        // Reports with neither a width nor a frame rate, as for audio, add no media entry.
        if ((width || framesPerSecond) && snapshot.media.size() < maxMedia)
            snapshot.media.append(ConnectionMedia{stat.media.value_or(u"video"_s), width,
                                                  truncated(member(stat, u"frameHeight"_s)), framesPerSecond});
    }
    // Replaced only after the loop, which still reads the old counters. This happens even when the
    // gap was too long, so the next sample can measure from here.
    _previous = std::move(next);

    if (server) {
        snapshot.server = server;
    } else if (!relayHosts.isEmpty()) {
        QStringList hosts(relayHosts.cbegin(), relayHosts.cend());
        // A QSet has no stable order; sorting before the cut keeps the same hosts in the same
        // order from sample to sample.
        std::sort(hosts.begin(), hosts.end());
        snapshot.server = hosts.mid(0, maxRelayHosts).join(u", "_s);
    }
    // Pooled over the streams: 5 lost and 95 received give 5 / 100 = 0.05, which wins over a
    // reported fraction of 0.02. The sum must be positive, since no traffic would give 0 / 0.
    if (packetDeltas && lostDelta + receivedDelta > 0)
        snapshot.loss = larger(snapshot.loss, lostDelta / (lostDelta + receivedDelta));
    return snapshot;
}

QString normalizeVoiceQuality(const QString &word)
{
    if (word == u"excellent" || word == u"good")
        return u"good"_s;
    if (word == u"poor" || word == u"lost" || word == u"bad")
        return u"bad"_s;
    if (word == u"medium")
        return u"medium"_s;
    // Words are matched exactly, so an empty or differently cased one ends up here.
    return u"unknown"_s;
}

QString candidatePath(const QString &localType, const QString &remoteType)
{
    // Unlike `sample`, which needs both types for "p2p", this answers "p2p" for empty or
    // unfamiliar types too.
    return localType == u"relay" || remoteType == u"relay" ? u"turn"_s : u"p2p"_s;
}

} // namespace plimor
