#include "media_plugin/stats_mapping.h"

#include <gst/gst.h>

#include <cstring>
#include <optional>

namespace plimor {

namespace {

// How the engine's value becomes the webrtc-stats value. Every member kept
// has the same meaning and unit on both sides (webrtcbin already gives
// jitter and round-trip times in seconds and loss as a fraction).
enum class Rule {
    same,
    // The engine writes 0 where nothing was measured yet (a round trip
    // needs a sender report the far end has answered).
    absentWhenZero,
    absentWhenEmpty,
};

struct MemberMapping {
    const char *type;
    // A member of the report, or "structure/member" inside one of its
    // structures.
    const char *engineName;
    const char *webrtcName;
    Rule rule;
};

// The one table. A later row for the same webrtc-stats name fills it only
// when an earlier one did not. Members of the engine that are not here are
// dropped: "kind" (wrong under bundle; the plugin's SSRC map gives it),
// "codec-id" (names one pad's codec for every stream of a bundle),
// "remote-timestamp" (NTP seconds, and 0 when nothing was received), the
// "peer-connection" counters (always 0), "codec-type", "sdp-fmtp-line"
// (with the payload type in front) and "gst-*" structures.
constexpr MemberMapping memberMappings[] = {
    {"inbound-rtp", "ssrc", "ssrc", Rule::same},
    {"inbound-rtp", "packets-received", "packetsReceived", Rule::same},
    {"inbound-rtp", "packets-lost", "packetsLost", Rule::same},
    // The jitter buffer's count is missing for all but one stream of a
    // bundle; the source's own count (RFC 3550, may be negative) remains.
    {"inbound-rtp", "gst-rtpsource-stats/packets-lost", "packetsLost", Rule::same},
    {"inbound-rtp", "bytes-received", "bytesReceived", Rule::same},
    {"inbound-rtp", "jitter", "jitter", Rule::same},
    {"inbound-rtp", "packets-discarded", "packetsDiscarded", Rule::same},
    {"inbound-rtp", "fir-count", "firCount", Rule::same},
    {"inbound-rtp", "pli-count", "pliCount", Rule::same},
    {"inbound-rtp", "nack-count", "nackCount", Rule::same},
    {"inbound-rtp", "remote-id", "remoteId", Rule::same},
    {"inbound-rtp", "transport-id", "transportId", Rule::same},

    {"outbound-rtp", "ssrc", "ssrc", Rule::same},
    {"outbound-rtp", "packets-sent", "packetsSent", Rule::same},
    {"outbound-rtp", "bytes-sent", "bytesSent", Rule::same},
    {"outbound-rtp", "fir-count", "firCount", Rule::same},
    {"outbound-rtp", "pli-count", "pliCount", Rule::same},
    {"outbound-rtp", "nack-count", "nackCount", Rule::same},
    {"outbound-rtp", "remote-id", "remoteId", Rule::same},
    {"outbound-rtp", "transport-id", "transportId", Rule::same},

    // Its jitter is worked out below: the engine scales it by the clock
    // rate of whichever pad it was asking for.
    {"remote-inbound-rtp", "ssrc", "ssrc", Rule::same},
    {"remote-inbound-rtp", "packets-lost", "packetsLost", Rule::same},
    {"remote-inbound-rtp", "fraction-lost", "fractionLost", Rule::same},
    {"remote-inbound-rtp", "round-trip-time", "roundTripTime", Rule::absentWhenZero},
    {"remote-inbound-rtp", "local-id", "localId", Rule::same},
    {"remote-inbound-rtp", "transport-id", "transportId", Rule::same},

    {"remote-outbound-rtp", "ssrc", "ssrc", Rule::same},
    {"remote-outbound-rtp", "packets-sent", "packetsSent", Rule::same},
    {"remote-outbound-rtp", "bytes-sent", "bytesSent", Rule::same},
    {"remote-outbound-rtp", "local-id", "localId", Rule::same},
    {"remote-outbound-rtp", "transport-id", "transportId", Rule::same},

    {"candidate-pair", "local-candidate-id", "localCandidateId", Rule::same},
    {"candidate-pair", "remote-candidate-id", "remoteCandidateId", Rule::same},

    {"local-candidate", "address", "address", Rule::same},
    {"local-candidate", "port", "port", Rule::same},
    {"local-candidate", "protocol", "protocol", Rule::same},
    {"local-candidate", "candidate-type", "candidateType", Rule::same},
    {"local-candidate", "priority", "priority", Rule::same},
    {"local-candidate", "url", "url", Rule::absentWhenEmpty},
    {"local-candidate", "transport-id", "transportId", Rule::same},
    {"remote-candidate", "address", "address", Rule::same},
    {"remote-candidate", "port", "port", Rule::same},
    {"remote-candidate", "protocol", "protocol", Rule::same},
    {"remote-candidate", "candidate-type", "candidateType", Rule::same},
    {"remote-candidate", "priority", "priority", Rule::same},
    {"remote-candidate", "transport-id", "transportId", Rule::same},

    {"transport", "selected-candidate-pair-id", "selectedCandidatePairId", Rule::same},

    {"codec", "payload-type", "payloadType", Rule::same},
    {"codec", "clock-rate", "clockRate", Rule::same},
    {"codec", "mime-type", "mimeType", Rule::same},
    {"codec", "channels", "channels", Rule::same},
};

QVariant fromGValue(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
        return bool(g_value_get_boolean(value));
    case G_TYPE_INT:
        return g_value_get_int(value);
    case G_TYPE_UINT:
        return qint64(g_value_get_uint(value));
    case G_TYPE_INT64:
        return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return qint64(g_value_get_uint64(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_FLOAT:
        return double(g_value_get_float(value));
    case G_TYPE_STRING:
        return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: {
        GEnumClass *enumClass = static_cast<GEnumClass *>(g_type_class_ref(type));
        const GEnumValue *found = g_enum_get_value(enumClass, g_value_get_enum(value));
        const QString nick = found ? QString::fromUtf8(found->value_nick) : QString();
        g_type_class_unref(enumClass);
        return nick.isEmpty() ? QVariant() : QVariant(nick);
    }
    default:
        // Structures, lists and boxed values have no webrtc-stats member.
        return {};
    }
}

const GValue *engineValue(const GstStructure *report, const char *path)
{
    const char *slash = std::strchr(path, '/');
    if (!slash)
        return gst_structure_get_value(report, path);
    const QByteArray outer(path, slash - path);
    const GValue *inner = gst_structure_get_value(report, outer.constData());
    if (!inner || G_VALUE_TYPE(inner) != GST_TYPE_STRUCTURE || !gst_value_get_structure(inner))
        return nullptr;
    return gst_structure_get_value(gst_value_get_structure(inner), slash + 1);
}

QVariant mappedValue(const GValue *value, Rule rule)
{
    const QVariant converted = fromGValue(value);
    if (!converted.isValid())
        return {};
    if (rule == Rule::absentWhenZero && converted.toDouble() == 0)
        return {};
    if (rule == Rule::absentWhenEmpty && converted.toString().isEmpty())
        return {};
    return converted;
}

QVariantMap mappedMembers(const GstStructure *report, const QString &type)
{
    QVariantMap values;
    const QByteArray typeName = type.toUtf8();
    for (const MemberMapping &mapping : memberMappings) {
        if (typeName != mapping.type)
            continue;
        const QString name = QString::fromLatin1(mapping.webrtcName);
        if (values.contains(name))
            continue;
        if (const GValue *value = engineValue(report, mapping.engineName)) {
            const QVariant mapped = mappedValue(value, mapping.rule);
            if (mapped.isValid())
                values.insert(name, mapped);
        }
    }
    return values;
}

QString textMember(const GstStructure *report, const char *name)
{
    const char *text = gst_structure_get_string(report, name);
    return text ? QString::fromUtf8(text) : QString();
}

QString reportType(const GstStructure *report)
{
    const GValue *value = gst_structure_get_value(report, "type");
    return value ? fromGValue(value).toString() : QString();
}

std::optional<quint32> reportSsrc(const GstStructure *report)
{
    guint ssrc = 0;
    if (!gst_structure_get_uint(report, "ssrc", &ssrc))
        return std::nullopt;
    return quint32(ssrc);
}

void addAudio(QVariantMap &values, const std::shared_ptr<AudioLevelMeter> &meter)
{
    if (!meter)
        return;
    if (const auto reading = meter->reading()) {
        values.insert(QStringLiteral("audioLevel"), reading->audioLevel);
        values.insert(QStringLiteral("totalAudioEnergy"), reading->totalAudioEnergy);
        values.insert(QStringLiteral("totalSamplesDuration"), reading->totalSamplesDuration);
    }
}

// Inbound and outbound streams name their frames "frameWidth" and
// "frameHeight"; a video source names them "width" and "height".
void addFrames(QVariantMap &values, const std::shared_ptr<FrameMeter> &meter, bool stream)
{
    if (!meter)
        return;
    if (const auto reading = meter->reading()) {
        values.insert(stream ? QStringLiteral("frameWidth") : QStringLiteral("width"), reading->width);
        values.insert(stream ? QStringLiteral("frameHeight") : QStringLiteral("height"), reading->height);
        if (reading->framesPerSecond)
            values.insert(QStringLiteral("framesPerSecond"), *reading->framesPerSecond);
    }
}

struct EngineReport {
    const GstStructure *structure;
    QString id;
    QString type;
    double timestamp;
};

QVariantMap channelReport(const QString &id, const QString &type, double timestampMs, const QVariantMap &values)
{
    // The engine stamps in milliseconds; the channel speaks microseconds.
    return QVariantMap{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("timestamp"), timestampMs * 1000.0},
                       {QStringLiteral("values"), values}};
}

} // namespace

QVariantList webrtcStats(const GstStructure *reply, const StatsContext &context)
{
    QVariantList stats;
    if (!reply)
        return stats;
    double replyTimestamp = 0;
    gst_structure_get_double(reply, "timestamp", &replyTimestamp);

    QList<EngineReport> reports;
    const int count = gst_structure_n_fields(reply);
    for (int i = 0; i < count; ++i) {
        const GValue *value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, guint(i)));
        if (G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE || !gst_value_get_structure(value))
            continue;
        const GstStructure *structure = gst_value_get_structure(value);
        double timestamp = replyTimestamp;
        gst_structure_get_double(structure, "timestamp", &timestamp);
        reports.append({structure, textMember(structure, "id"), reportType(structure), timestamp});
    }

    // What the reports say of each other: the selected pairs and their
    // transports, which candidate each pair takes from which side, and the
    // round trips RTCP measured on each transport.
    QHash<QString, QString> transportOfSelectedPair;
    QHash<QString, QString> candidateSide;
    QHash<QString, double> roundTripOfTransport;
    for (const EngineReport &report : std::as_const(reports)) {
        if (report.type == QLatin1String("transport")) {
            const QString pair = textMember(report.structure, "selected-candidate-pair-id");
            if (!pair.isEmpty())
                transportOfSelectedPair.insert(pair, report.id);
        } else if (report.type == QLatin1String("candidate-pair")) {
            candidateSide.insert(textMember(report.structure, "local-candidate-id"), QStringLiteral("local-candidate"));
            candidateSide.insert(textMember(report.structure, "remote-candidate-id"),
                                 QStringLiteral("remote-candidate"));
        } else if (report.type == QLatin1String("remote-inbound-rtp")) {
            double seconds = 0;
            const QString transport = textMember(report.structure, "transport-id");
            // Every stream of a path measures the same round trip; the
            // first one measured stands for the path.
            if (gst_structure_get_double(report.structure, "round-trip-time", &seconds) && seconds > 0 &&
                !roundTripOfTransport.contains(transport))
                roundTripOfTransport.insert(transport, seconds);
        }
    }

    for (const EngineReport &report : std::as_const(reports)) {
        QString type = report.type;
        // webrtcbin 1.22 gives each candidate the other side's type; the
        // pair that names it says which side it is on.
        if (type == QLatin1String("local-candidate") || type == QLatin1String("remote-candidate"))
            type = candidateSide.value(report.id, type);
        QVariantMap values = mappedMembers(report.structure, type);
        const bool sentStream = type == QLatin1String("outbound-rtp") || type == QLatin1String("remote-inbound-rtp");
        const bool receivedStream =
            type == QLatin1String("inbound-rtp") || type == QLatin1String("remote-outbound-rtp");
        if (sentStream || receivedStream) {
            const auto ssrc = reportSsrc(report.structure);
            const QHash<quint32, StatsStream> &streams = sentStream ? context.sent : context.received;
            const auto found = ssrc ? streams.constFind(*ssrc) : streams.constEnd();
            if (found == streams.constEnd()) {
                if (context.onlyKnownStreams)
                    continue;
            } else {
                const StatsStream &stream = *found;
                values.insert(QStringLiteral("kind"), stream.kind);
                if (!stream.trackIdentifier.isEmpty())
                    values.insert(QStringLiteral("trackIdentifier"), stream.trackIdentifier);
                if (type == QLatin1String("outbound-rtp") && !stream.mediaSourceId.isEmpty())
                    values.insert(QStringLiteral("mediaSourceId"), stream.mediaSourceId);
                if (type == QLatin1String("inbound-rtp"))
                    addAudio(values, stream.audio);
                if (type == QLatin1String("inbound-rtp") || type == QLatin1String("outbound-rtp"))
                    addFrames(values, stream.frames, true);
                guint jitter = 0;
                const GValue *source = gst_structure_get_value(report.structure, "gst-rtpsource-stats");
                if (type == QLatin1String("remote-inbound-rtp") && stream.clockRate > 0 && source &&
                    G_VALUE_TYPE(source) == GST_TYPE_STRUCTURE &&
                    gst_structure_get_uint(gst_value_get_structure(source), "rb-jitter", &jitter))
                    values.insert(QStringLiteral("jitter"), double(jitter) / stream.clockRate);
            }
        } else if (type == QLatin1String("candidate-pair")) {
            const auto transport = transportOfSelectedPair.constFind(report.id);
            if (transport != transportOfSelectedPair.constEnd()) {
                // The pair the transport sends on has succeeded its checks
                // and, as ICE selects only nominated pairs, was nominated.
                values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
                values.insert(QStringLiteral("selected"), true);
                values.insert(QStringLiteral("nominated"), true);
                values.insert(QStringLiteral("transportId"), *transport);
                if (roundTripOfTransport.contains(*transport))
                    values.insert(QStringLiteral("currentRoundTripTime"), roundTripOfTransport.value(*transport));
            }
        }
        stats.append(channelReport(report.id, type, report.timestamp, values));
    }

    for (const StatsMediaSource &source : context.mediaSources) {
        QVariantMap values{{QStringLiteral("kind"), source.kind},
                           {QStringLiteral("trackIdentifier"), source.trackIdentifier}};
        addAudio(values, source.audio);
        addFrames(values, source.frames, false);
        stats.append(channelReport(source.id, QStringLiteral("media-source"), replyTimestamp, values));
    }
    return stats;
}

} // namespace plimor
