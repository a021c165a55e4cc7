#pragma once

// The codecs the plugin's branches encode and decode, in the engine's
// words ("audio/opus", "video/VP8"), and the format-parameter texts the
// channel carries them with. webrtcbin has no capability list of its own:
// what a connection can send is what its send branches encode, and what it
// can receive is what the far end's decoding (decodebin) finds elements
// for.

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace plimor {

// A codec's format parameters by name; the unnamed entry holds a value
// given without "=". Kept sorted by name, so a text made from them is the
// same whatever order they were read in.
using CodecParameters = QMap<QString, QString>;

QString parametersToString(const CodecParameters &parameters);
// Pieces holding more than one "=" are skipped; nothing is trimmed, and a
// later piece replaces an earlier one of the same name.
CodecParameters stringToParameters(const QString &text);

enum class MediaKind { Audio, Video };

// "video" is video; every other text is audio.
MediaKind mediaTypeFromString(const QString &kind);
QString mediaKindName(MediaKind kind);

enum class CodecDirection { Send, Receive };

struct CodecCapability {
    MediaKind kind = MediaKind::Audio;
    // The engine's name, as the "mimeType" after the kind ("opus", "VP8").
    QString name;
    // webrtcbin's encoding-name for it ("OPUS").
    QString encodingName;
    int clockRate = 0;
    // Audio only.
    int channels = 0;
    // The format parameters the plugin's offers carry for it.
    CodecParameters parameters;
    int payloadType = 0;

    QString mimeType() const { return mediaKindName(kind) + QLatin1Char('/') + name; }
    // The RTP caps that put the codec into a transceiver's preferences.
    QString rtpCaps() const;
    bool operator==(const CodecCapability &other) const = default;
};

// The codecs of one kind the plugin can send (or receive) on this machine,
// in the order the plugin prefers them: only those whose elements are
// installed.
QList<CodecCapability> codecCapabilities(MediaKind kind, CodecDirection direction);

// The capability a "setCodecPreferences" entry names: among the send
// capabilities of the kind ("video", else audio), the first whose name is
// `name` exactly and whose kind's name is `kind`, and whose every
// parameter the request carries with the same value.
std::optional<CodecCapability> findCodecCapability(const QString &kind, const QString &name,
                                                   const CodecParameters &parameters);

// How the far end's frames of one codec are decoded: its depayloader, the
// parser the decoder wants in front of it (empty for none) and the
// installed decoder, from the same table as the capabilities.
struct ReceiveChain {
    CodecCapability codec;
    QByteArray depayloader;
    QByteArray parser;
    QByteArray decoder;
};

// The chain for an RTP encoding name ("OPUS", "VP8"), compared without case
// as SDP does; none when the table has none or its elements are missing.
std::optional<ReceiveChain> receiveChain(const QString &encodingName);

// The codec the send branch of a kind encodes, when one is installed.
std::optional<CodecCapability> sentCodec(MediaKind kind);

// The channel's answer to a capability query: {"codecs", "headerExtensions",
// "fecMechanisms"}; a kind that is neither "audio" nor "video" lists no
// codec.
QVariantMap capabilitiesMap(const QString &kind, CodecDirection direction);

} // namespace plimor
