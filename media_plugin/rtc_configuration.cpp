/*
 * Turns loosely typed channel maps into typed settings for peer connections, ICE servers, data
 * channels and media constraints. Values are looked up by key and checked for type before they are
 * stored, so a missing key and a value of the wrong type mostly end the same way, as an empty
 * optional. parseRtcConfiguration is the widest path: it reads scalars through integerAt, truthAt
 * and pick, and passes server entries to parseIceServer. The functions keep no state between
 * calls, and bad input costs at most a log line.
 */
#include "media_plugin/rtc_configuration.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/method_arguments.h"

namespace plimor {

namespace {

// Either container counts as a map; callers pass it through toChannelMap before reading keys.
bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// Looks a text up in a small table of names. The comparison is exact and case-sensitive:
// "max-bundle" finds its entry, while "Max-Bundle", a number or a missing key gives none.
template <typename Enum>
std::optional<Enum> pick(const QVariant &value, std::initializer_list<std::pair<const char *, Enum>> table)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    for (const auto &[name, result] : table)
        if (text == QLatin1String(name))
            return result;
    return std::nullopt;
}

// A missing key reads as an invalid QVariant, so it takes the same exit as a value that is not a
// number.
std::optional<int> integerAt(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (!isChannelNumber(value))
        return std::nullopt;
    return int(value.toLongLong());
}

std::optional<bool> truthAt(const QVariantMap &map, const char *key)
{
    return channelTruth(map.value(QLatin1String(key)));
}

} // namespace

// None means the entry itself was unusable. A map without any address still gives a server, with
// an empty urls list.
std::optional<IceServer> parseIceServer(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        qCWarning(mediaLog) << "a valid iceServer value";
        return std::nullopt;
    }
    if (!isMap(value)) {
        qCWarning(mediaLog) << "must be an object";
        return std::nullopt;
    }
    const QVariantMap map = toChannelMap(value);
    IceServer server;
    const QVariant url = map.value(QStringLiteral("url"));
    const QVariant urls = map.value(QStringLiteral("urls"));
    // A text under "url" wins and "urls" is then ignored. Otherwise "urls" may be one text or a
    // list, from which items that are not text are dropped: a list of two texts and a number gives
    // two urls.
    if (url.typeId() == QMetaType::QString)
        server.urls = QStringList{url.toString()};
    else if (urls.typeId() == QMetaType::QString)
        server.urls = QStringList{urls.toString()};
    else
        for (const QVariant &item : urls.toList())
            if (item.typeId() == QMetaType::QString)
                server.urls.append(item.toString());
    const QVariant username = map.value(QStringLiteral("username"));
    const QVariant credential = map.value(QStringLiteral("credential"));
    // Left unset unless it is text, so an absent username stays distinct from an empty one.
    if (username.typeId() == QMetaType::QString)
        server.username = username.toString();
    if (credential.typeId() == QMetaType::QString)
        server.credential = credential.toString();
    return server;
}

RtcConfiguration parseRtcConfiguration(const QVariant &value, bool warp)
{
    RtcConfiguration configuration;
    // Set ahead of the early returns, so it holds even when no map was given.
    configuration.enableSctpSnap = warp;
    if (!value.isValid() || value.isNull())
        return configuration;
    if (!isMap(value)) {
        qCWarning(mediaLog) << "must be an object";
        return configuration;
    }
    const QVariantMap map = toChannelMap(value);
    configuration.audioJitterBufferMaxPackets = integerAt(map, "audioJitterBufferMaxPackets");
    // Only a value that reads as a truth overrides warp: with warp on, an explicit false switches
    // it off, while a missing key leaves it on.
    if (const auto snap = truthAt(map, "enableSctpSnap"))
        configuration.enableSctpSnap = *snap;
    configuration.bundlePolicy =
        pick<BundlePolicy>(map.value(QStringLiteral("bundlePolicy")), {{"balanced", BundlePolicy::Balanced},
                                                                       {"max-compat", BundlePolicy::MaxCompat},
                                                                       {"max-bundle", BundlePolicy::MaxBundle}});
    configuration.iceBackupCandidatePairPingInterval = integerAt(map, "iceBackupCandidatePairPingInterval");
    configuration.iceConnectionReceivingTimeout = integerAt(map, "iceConnectionReceivingTimeout");
    const QVariant servers = map.value(QStringLiteral("iceServers"));
    // A list sets iceServers even when it is empty or all its entries are refused; anything else
    // leaves it unset. Three entries with one null give two servers.
    if (servers.typeId() == QMetaType::QVariantList) {
        std::vector<IceServer> parsed;
        for (const QVariant &item : servers.toList())
            if (auto server = parseIceServer(item))
                parsed.push_back(std::move(*server));
        configuration.iceServers = std::move(parsed);
    }
    // Results are named enumerators, so the order of the table does not matter: "all" gives 3
    // although it stands first.
    configuration.iceTransportPolicy = pick<IceTransportPolicy>(map.value(QStringLiteral("iceTransportPolicy")),
                                                                {{"all", IceTransportPolicy::All},
                                                                 {"none", IceTransportPolicy::None},
                                                                 {"nohost", IceTransportPolicy::NoHost},
                                                                 {"relay", IceTransportPolicy::Relay}});
    configuration.enableDscp = truthAt(map, "enableDscp");
    // From here on some choices are stored as plain numbers, so the figures in the tables are the
    // values that readers compare with: "require" is kept as 1.
    configuration.rtcpMuxPolicy =
        pick<int>(map.value(QStringLiteral("rtcpMuxPolicy")), {{"negotiate", 0}, {"require", 1}});
    // unifiedPlan() treats an unset value as 1, so an unknown text counts as unified plan there
    // and only "plan-b" makes it false.
    configuration.sdpSemantics =
        pick<int>(map.value(QStringLiteral("sdpSemantics")), {{"plan-b", 0}, {"unified-plan", 1}});
    configuration.maxIPv6Networks = integerAt(map, "maxIPv6Networks");
    configuration.tcpCandidatePolicy =
        pick<int>(map.value(QStringLiteral("tcpCandidatePolicy")), {{"enabled", 0}, {"disabled", 1}});
    configuration.candidateNetworkPolicy =
        pick<int>(map.value(QStringLiteral("candidateNetworkPolicy")), {{"all", 0}, {"low_cost", 1}});
    configuration.keyType = pick<int>(map.value(QStringLiteral("keyType")), {{"RSA", 0}, {"ECDSA", 1}});
    configuration.continualGatheringPolicy = pick<int>(map.value(QStringLiteral("continualGatheringPolicy")),
                                                       {{"gather_once", 0}, {"gather_continually", 1}});
    configuration.audioJitterBufferFastAccelerate = truthAt(map, "audioJitterBufferFastAccelerate");
    configuration.pruneTurnPorts = truthAt(map, "pruneTurnPorts");
    configuration.presumeWritableWhenFullyRelayed = truthAt(map, "presumeWritableWhenFullyRelayed");
    const QVariant crypto = map.value(QStringLiteral("cryptoOptions"));
    // An empty map still sets cryptoOptions, filled with the fallbacks below; without a map the
    // field stays unset.
    if (isMap(crypto)) {
        const QVariantMap flags = toChannelMap(crypto);
        CryptoOptions options;
        auto flag = [&flags](const char *key, bool fallback) { return truthAt(flags, key).value_or(fallback); };
        options.enableGcmCryptoSuites = flag("enableGcmCryptoSuites", false);
        options.preferGcmCryptoSuites = flag("preferGcmCryptoSuites", false);
        options.enableAes128Sha1_32CryptoCipher = flag("enableAes128Sha1_32CryptoCipher", false);
        // The one flag that falls back to true. These fallbacks repeat the defaults in
        // CryptoOptions, so a change to one belongs in both.
        options.enableAes128Sha1_80CryptoCipher = flag("enableAes128Sha1_80CryptoCipher", true);
        options.enableEncryptedRtpHeaderExtensions = flag("enableEncryptedRtpHeaderExtensions", false);
        options.requireFrameEncryption = flag("requireFrameEncryption", false);
        configuration.cryptoOptions = options;
    }
    return configuration;
}

// None says that no map was given, while an empty map gives an init whose fields are all unset.
std::optional<DataChannelInit> parseDataChannelInit(const QVariant &value)
{
    if (!isMap(value))
        return std::nullopt;
    const QVariantMap map = toChannelMap(value);
    DataChannelInit init;
    // A present key of the wrong type (null, text where a number belongs)
    // keeps the default instead of turning into 0 or false.
    if (isChannelNumber(map.value(QStringLiteral("id"))))
        init.id = int(map.value(QStringLiteral("id")).toLongLong());
    init.ordered = channelTruth(map.value(QStringLiteral("ordered")));
    if (isChannelNumber(map.value(QStringLiteral("maxRetransmits"))))
        init.maxRetransmits = int(map.value(QStringLiteral("maxRetransmits")).toLongLong());
    init.negotiated = channelTruth(map.value(QStringLiteral("negotiated")));
    if (map.value(QStringLiteral("protocol")).typeId() == QMetaType::QString)
        init.protocol = map.value(QStringLiteral("protocol")).toString();
    return init;
}

namespace {

// Adds to the target instead of replacing it, and insert overwrites, so a key seen again takes its
// latest value. Truths are written as "true" or "false", other values as their own text; one with
// no text form, such as a nested map, becomes an empty string.
void addConstraints(const QVariantMap &source, QVariantMap &target)
{
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        if (const auto truth = channelTruth(it.value()))
            target.insert(it.key(), *truth ? QStringLiteral("true") : QStringLiteral("false"));
        else
            target.insert(it.key(), it.value().toString());
    }
}

} // namespace

MediaConstraints parseMediaConstraints(const QVariant &value)
{
    MediaConstraints constraints;
    const QVariantMap map = toChannelMap(value);
    const QVariant mandatory = map.value(QStringLiteral("mandatory"));
    if (isMap(mandatory))
        addConstraints(toChannelMap(mandatory), constraints.mandatory);
    // Unlike "mandatory", this is a list of maps, folded into one. Items {"a": "1"} and {"a": "2"}
    // leave a single "a" holding "2"; items that are not maps are skipped.
    const QVariant optional = map.value(QStringLiteral("optional"));
    if (optional.typeId() == QMetaType::QVariantList)
        for (const QVariant &item : optional.toList())
            if (isMap(item))
                addConstraints(toChannelMap(item), constraints.optional);
    return constraints;
}

} // namespace plimor
