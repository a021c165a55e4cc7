#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace plimor {

// The RTP objects that the channel reports and accepts. GStreamer's
// webrtcbin keeps no such records itself, so the plugin holds them per
// sender and receiver and writes what the engine negotiated into them.
struct RtpEncoding {
    bool active = true;
    std::optional<QString> rid;
    std::optional<qint64> minBitrate;
    std::optional<qint64> maxBitrate;
    std::optional<double> maxFramerate;
    std::optional<int> numTemporalLayers;
    std::optional<double> scaleResolutionDownBy;
    std::optional<quint32> ssrc;
    std::optional<QString> scalabilityMode;
    double bitratePriority = 1.0;
    int networkPriority = 1;
};

struct RtpCodec {
    QString name;
    int payloadType = 0;
    int clockRate = 0;
    std::optional<int> numChannels;
    QVariantMap parameters;
    QString kind;
};

struct RtpHeaderExtension {
    QString uri;
    bool encrypted = false;
    int id = 0;
};

struct RtpParameters {
    QString transactionId;
    QString cname;
    bool reducedSize = false;
    std::vector<RtpHeaderExtension> headerExtensions;
    std::vector<RtpEncoding> encodings;
    std::vector<RtpCodec> codecs;
    std::optional<int> degradationPreference;
};

struct TransceiverInit {
    std::optional<int> direction;
    std::optional<QStringList> streamIds;
    std::optional<std::vector<RtpEncoding>> sendEncodings;
};

enum TransceiverDirection { SendRecv = 0, SendOnly = 1, RecvOnly = 2, Inactive = 3, Stopped = 4 };

int stringToRtpMediaType(const QString &text);
int stringToTransceiverDirection(const QString &text);
// No text for a value beyond "stopped".
std::optional<QString> transceiverDirectionString(int direction);
int stringToRtcPriority(const QString &text);
QString rtcPriorityToString(int priority);
double stringToBitratePriority(const QString &text);
QString bitratePriorityToString(double priority);
QString streamTrackStateToString(int state);
std::optional<int> stringToDegradationPreference(const QString &text);
QString degradationPreferenceToString(std::optional<int> preference);

QVariantMap encodingToMap(const RtpEncoding &encoding);
QVariantMap rtpParametersToMap(const RtpParameters &parameters);
QVariantMap dtmfSenderToMap(const QString &id, double interToneGapMs, double durationMs);
RtpEncoding mapToEncoding(const QVariantMap &map);
TransceiverInit mapToTransceiverInit(const QVariantMap &map);
// Changes only what a sender may change: activity, bitrates, frame rate,
// layers, scaling and priorities of the encodings that are already there.
void updateRtpParameters(RtpParameters &parameters, const QVariantMap &map);

} // namespace plimor
