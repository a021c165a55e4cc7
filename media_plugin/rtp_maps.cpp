/*
 * Translates RTP settings between channel maps and the structs and numbers used by the engine
 * side. Outward, rtpParametersToMap builds the whole description and calls encodingToMap for its
 * encodings. Inward, mapToEncoding fills a new encoding and updateRtpParameters changes existing
 * ones; both go through applyEncodingKeys, which writes only the fields it finds usable keys for.
 * The small text converters serve both directions, and most answer unknown input with a default
 * instead of an error.
 */
#include "media_plugin/rtp_maps.h"

#include "media_plugin/method_arguments.h"

namespace plimor {

// Everything but the two names tested gives 0, "audio" and misspelt text alike.
int stringToRtpMediaType(const QString &text)
{
    if (text == QLatin1String("video"))
        return 1;
    if (text == QLatin1String("data"))
        return 2;
    return 0;
}

// Unknown text becomes Inactive. That includes "stopped", which transceiverDirectionString can
// produce but which is not accepted here.
int stringToTransceiverDirection(const QString &text)
{
    if (text == QLatin1String("sendrecv"))
        return SendRecv;
    if (text == QLatin1String("sendonly"))
        return SendOnly;
    if (text == QLatin1String("recvonly"))
        return RecvOnly;
    return Inactive;
}

std::optional<QString> transceiverDirectionString(int direction)
{
    // The direction is the index, so the order of the names must follow the numbers: 0 is
    // "sendrecv", 4 is "stopped".
    static const char *const names[] = {"sendrecv", "sendonly", "recvonly", "inactive", "stopped"};
    if (direction < 0 || direction > 4)
        return std::nullopt;
    return QString::fromLatin1(names[direction]);
}

// 1 stands for "low" and also for any text not recognised; rtcPriorityToString likewise turns
// numbers it does not know into "low".
int stringToRtcPriority(const QString &text)
{
    if (text == QLatin1String("very-low"))
        return 0;
    if (text == QLatin1String("medium"))
        return 2;
    if (text == QLatin1String("high"))
        return 3;
    return 1;
}

QString rtcPriorityToString(int priority)
{
    switch (priority) {
    case 0:
        return QStringLiteral("very-low");
    case 2:
        return QStringLiteral("medium");
    case 3:
        return QStringLiteral("high");
    default:
        return QStringLiteral("low");
    }
}

// The same four names as stringToRtcPriority but on another scale: "high" is 4.0 here and 3 there,
// so the two results must not be exchanged.
double stringToBitratePriority(const QString &text)
{
    if (text == QLatin1String("very-low"))
        return 0.5;
    if (text == QLatin1String("medium"))
        return 2.0;
    if (text == QLatin1String("high"))
        return 4.0;
    return 1.0;
}

// Each test is an upper bound, so they have to run in ascending order. A value between two names
// takes the higher one: 1.5 reads "medium", and turning that back into a number gives 2.0.
QString bitratePriorityToString(double priority)
{
    if (priority <= 0.5)
        return QStringLiteral("very-low");
    if (priority <= 1.0)
        return QStringLiteral("low");
    if (priority <= 2.0)
        return QStringLiteral("medium");
    return QStringLiteral("high");
}

// Numbers other than 0 and 1 give a null string.
QString streamTrackStateToString(int state)
{
    if (state == 0)
        return QStringLiteral("live");
    if (state == 1)
        return QStringLiteral("ended");
    return {};
}

// The result is the position in the table, which must keep the same order as the one in
// degradationPreferenceToString. None lets a caller keep its present value.
std::optional<int> stringToDegradationPreference(const QString &text)
{
    static const char *const names[] = {"maintain-framerate-and-resolution", "maintain-framerate",
                                        "maintain-resolution", "balanced"};
    for (int i = 0; i < 4; ++i)
        if (text == QLatin1String(names[i]))
            return i;
    return std::nullopt;
}

QString degradationPreferenceToString(std::optional<int> preference)
{
    static const char *const names[] = {"maintain-framerate-and-resolution", "maintain-framerate",
                                        "maintain-resolution", "balanced"};
    // An unset or out-of-range preference reads "balanced", the same as a stored 3, so the text
    // alone does not show whether one was set.
    if (!preference || *preference < 0 || *preference > 3)
        return QStringLiteral("balanced");
    return QString::fromLatin1(names[*preference]);
}

// Unset optionals leave their key out instead of sending null; "active", "priority" and
// "networkPriority" are present in every map.
QVariantMap encodingToMap(const RtpEncoding &encoding)
{
    QVariantMap map{{QStringLiteral("active"), encoding.active}};
    if (encoding.rid)
        map.insert(QStringLiteral("rid"), *encoding.rid);
    if (encoding.minBitrate)
        map.insert(QStringLiteral("minBitrate"), *encoding.minBitrate);
    if (encoding.maxBitrate)
        map.insert(QStringLiteral("maxBitrate"), *encoding.maxBitrate);
    if (encoding.maxFramerate)
        map.insert(QStringLiteral("maxFramerate"), *encoding.maxFramerate);
    if (encoding.numTemporalLayers)
        map.insert(QStringLiteral("numTemporalLayers"), *encoding.numTemporalLayers);
    if (encoding.scaleResolutionDownBy)
        map.insert(QStringLiteral("scaleResolutionDownBy"), *encoding.scaleResolutionDownBy);
    // An SSRC is an unsigned 32-bit number; qint64 holds its whole range, including values such as
    // 4,000,000,000 that would not fit an int.
    if (encoding.ssrc)
        map.insert(QStringLiteral("ssrc"), qint64(*encoding.ssrc));
    if (encoding.scalabilityMode)
        map.insert(QStringLiteral("scalabilityMode"), *encoding.scalabilityMode);
    map.insert(QStringLiteral("priority"), bitratePriorityToString(encoding.bitratePriority));
    map.insert(QStringLiteral("networkPriority"), rtcPriorityToString(encoding.networkPriority));
    return map;
}

QVariantMap rtpParametersToMap(const RtpParameters &parameters)
{
    QVariantList extensions;
    for (const RtpHeaderExtension &extension : parameters.headerExtensions)
        extensions.append(QVariantMap{{QStringLiteral("uri"), extension.uri},
                                      {QStringLiteral("encrypted"), extension.encrypted},
                                      {QStringLiteral("id"), extension.id}});
    QVariantList encodings;
    for (const RtpEncoding &encoding : parameters.encodings)
        encodings.append(encodingToMap(encoding));
    // A codec without a channel count is reported with 1.
    QVariantList codecs;
    for (const RtpCodec &codec : parameters.codecs)
        codecs.append(QVariantMap{{QStringLiteral("name"), codec.name},
                                  {QStringLiteral("payloadType"), codec.payloadType},
                                  {QStringLiteral("clockRate"), codec.clockRate},
                                  {QStringLiteral("numChannels"), codec.numChannels.value_or(1)},
                                  {QStringLiteral("parameters"), codec.parameters},
                                  {QStringLiteral("kind"), codec.kind}});
    return QVariantMap{
        {QStringLiteral("transactionId"), parameters.transactionId},
        {QStringLiteral("rtcp"), QVariantMap{{QStringLiteral("cname"), parameters.cname},
                                             {QStringLiteral("reducedSize"), parameters.reducedSize}}},
        {QStringLiteral("headerExtensions"), extensions},
        {QStringLiteral("encodings"), encodings},
        {QStringLiteral("codecs"), codecs},
        {QStringLiteral("degradationPreference"), degradationPreferenceToString(parameters.degradationPreference)},
    };
}

// Takes milliseconds and gives seconds: a gap of 50 becomes 0.05 and a duration of 100 becomes
// 0.1.
QVariantMap dtmfSenderToMap(const QString &id, double interToneGapMs, double durationMs)
{
    return QVariantMap{{QStringLiteral("dtmfSenderId"), id},
                       {QStringLiteral("interToneGap"), interToneGapMs / 1000.0},
                       {QStringLiteral("duration"), durationMs / 1000.0}};
}

namespace {

// Applies the keys an encoding shares between a new encoding and an update.
void applyEncodingKeys(RtpEncoding &encoding, const QVariantMap &map)
{
    // Gives none for a missing key or a value that is not a number, so an update can change a
    // field but not clear it. Bitrates pass through a double, which is exact for whole numbers up
    // to 2^53.
    auto number = [&map](const char *key) -> std::optional<double> {
        const QVariant value = map.value(QLatin1String(key));
        if (!isChannelNumber(value))
            return std::nullopt;
        return value.toDouble();
    };
    if (const auto active = channelTruth(map.value(QStringLiteral("active"))))
        encoding.active = *active;
    if (const auto value = number("minBitrate"))
        encoding.minBitrate = qint64(*value);
    if (const auto value = number("maxBitrate"))
        encoding.maxBitrate = qint64(*value);
    if (const auto value = number("maxFramerate"))
        encoding.maxFramerate = *value;
    if (const auto value = number("numTemporalLayers"))
        encoding.numTemporalLayers = int(*value);
    if (const auto value = number("scaleResolutionDownBy"))
        encoding.scaleResolutionDownBy = *value;
    if (map.value(QStringLiteral("scalabilityMode")).typeId() == QMetaType::QString)
        encoding.scalabilityMode = map.value(QStringLiteral("scalabilityMode")).toString();
    // Only the presence of the key is tested here, unlike the fields above: null or unknown text
    // resets the priority to 1.0 instead of leaving it alone. The network priority below falls
    // back to 1 in the same way.
    if (map.contains(QStringLiteral("priority")))
        encoding.bitratePriority = stringToBitratePriority(map.value(QStringLiteral("priority")).toString());
    if (map.contains(QStringLiteral("networkPriority")))
        encoding.networkPriority = stringToRtcPriority(map.value(QStringLiteral("networkPriority")).toString());
}

} // namespace

RtpEncoding mapToEncoding(const QVariantMap &map)
{
    RtpEncoding encoding;
    // Set before the keys are applied, so that values in the map win over them.
    encoding.scaleResolutionDownBy = 1.0;
    encoding.numTemporalLayers = 1;
    // rid is read only for a new encoding. applyEncodingKeys leaves it out, so an update can use
    // it to find an encoding but cannot rename one.
    if (map.value(QStringLiteral("rid")).typeId() == QMetaType::QString)
        encoding.rid = map.value(QStringLiteral("rid")).toString();
    applyEncodingKeys(encoding, map);
    return encoding;
}

TransceiverInit mapToTransceiverInit(const QVariantMap &map)
{
    TransceiverInit init;
    // Without the key the init keeps its own default direction, but an unknown text under it gives
    // Inactive.
    if (map.contains(QStringLiteral("direction")))
        init.direction = stringToTransceiverDirection(map.value(QStringLiteral("direction")).toString());
    // A key with an empty list still sets streamIds, to an empty list, which differs from leaving
    // it unset.
    if (map.contains(QStringLiteral("streamIds"))) {
        QStringList ids;
        for (const QVariant &id : map.value(QStringLiteral("streamIds")).toList())
            ids.append(id.toString());
        init.streamIds = ids;
    }
    if (map.contains(QStringLiteral("sendEncodings"))) {
        std::vector<RtpEncoding> encodings;
        for (const QVariant &item : map.value(QStringLiteral("sendEncodings")).toList())
            encodings.push_back(mapToEncoding(toChannelMap(item)));
        init.sendEncodings = std::move(encodings);
    }
    return init;
}

void updateRtpParameters(RtpParameters &parameters, const QVariantMap &map)
{
    // An unknown preference is ignored and the current one stays.
    if (map.contains(QStringLiteral("degradationPreference")))
        if (const auto preference =
                stringToDegradationPreference(map.value(QStringLiteral("degradationPreference")).toString()))
            parameters.degradationPreference = preference;
    const QVariantList updates = map.value(QStringLiteral("encodings")).toList();
    // An update finds its encoding by rid first, then by its own place in the list. With encodings
    // h, m and l, the updates {rid: l} and {no rid} change l and then m, the one at index 1.
    for (qsizetype position = 0; position < updates.size(); ++position) {
        const QVariantMap update = toChannelMap(updates.at(position));
        // Points into the vector, which is sound because nothing in this loop adds or removes
        // encodings.
        RtpEncoding *target = nullptr;
        const QVariant rid = update.value(QStringLiteral("rid"));
        if (rid.typeId() == QMetaType::QString && !rid.toString().isEmpty())
            for (RtpEncoding &encoding : parameters.encodings)
                if (encoding.rid == rid.toString()) {
                    target = &encoding;
                    break;
                }
        // Also reached when a rid was given but matched nothing. An update past the last encoding
        // finds no target and is dropped, so the number of encodings does not change.
        if (!target && position < qsizetype(parameters.encodings.size()))
            target = &parameters.encodings[size_t(position)];
        if (target)
            applyEncodingKeys(*target, update);
    }
}

} // namespace plimor
