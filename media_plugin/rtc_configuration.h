#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace plimor {

struct IceServer {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
};

struct CryptoOptions {
    bool enableGcmCryptoSuites = false;
    bool preferGcmCryptoSuites = false;
    bool enableAes128Sha1_32CryptoCipher = false;
    bool enableAes128Sha1_80CryptoCipher = true;
    bool enableEncryptedRtpHeaderExtensions = false;
    bool requireFrameEncryption = false;
};

enum class BundlePolicy { Balanced = 0, MaxCompat = 1, MaxBundle = 2 };
enum class IceTransportPolicy { None = 0, Relay = 1, NoHost = 2, All = 3 };

// A peer connection's configuration as the library describes it. A field
// left empty keeps the engine's default; the parser never fails.
struct RtcConfiguration {
    std::optional<int> audioJitterBufferMaxPackets;
    bool enableSctpSnap = false;
    std::optional<BundlePolicy> bundlePolicy;
    std::optional<int> iceBackupCandidatePairPingInterval;
    std::optional<int> iceConnectionReceivingTimeout;
    std::optional<std::vector<IceServer>> iceServers;
    std::optional<IceTransportPolicy> iceTransportPolicy;
    std::optional<bool> enableDscp;
    std::optional<int> rtcpMuxPolicy;
    std::optional<int> sdpSemantics;
    std::optional<int> maxIPv6Networks;
    std::optional<int> tcpCandidatePolicy;
    std::optional<int> candidateNetworkPolicy;
    std::optional<int> keyType;
    std::optional<int> continualGatheringPolicy;
    std::optional<bool> audioJitterBufferFastAccelerate;
    std::optional<bool> pruneTurnPorts;
    std::optional<bool> presumeWritableWhenFullyRelayed;
    std::optional<CryptoOptions> cryptoOptions;

    bool unifiedPlan() const { return sdpSemantics.value_or(1) == 1; }
};

// `warp` switches SCTP SNAP on before the map is read, as "initialize" asks.
RtcConfiguration parseRtcConfiguration(const QVariant &value, bool warp);
std::optional<IceServer> parseIceServer(const QVariant &value);

struct DataChannelInit {
    std::optional<int> id;
    std::optional<bool> ordered;
    std::optional<int> maxRetransmits;
    std::optional<bool> negotiated;
    std::optional<QString> protocol;
};
std::optional<DataChannelInit> parseDataChannelInit(const QVariant &value);

// Engine media constraints: name to text, mandatory and optional.
struct MediaConstraints {
    QVariantMap mandatory;
    QVariantMap optional;
};
MediaConstraints parseMediaConstraints(const QVariant &value);

} // namespace plimor
