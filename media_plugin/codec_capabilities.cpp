/*
 * Every answer here comes from one fixed table, filtered by which GStreamer elements are
 * installed. The table gives each codec its RTP description and its send and receive elements; the
 * capability lists, the receive chain and the channel's map are all read from it. Table order is
 * preference order, so the first installed entry of a kind is the one that gets sent. The table is
 * built once and not changed afterwards, while installation is asked through hasElement on each
 * query.
 */
#include "media_plugin/codec_capabilities.h"

#include "media_plugin/gst_support.h"

namespace plimor {

namespace {

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// One codec and the elements that send or receive it; an element named
// "a|b" is found when either is installed. A codec without send elements
// has no send branch.
struct CodecEntry {
    CodecCapability capability;
    QStringList sendElements;
    // The depayloader and the decoder.
    QStringList receiveElements;
    // Put before the decoder where installed.
    QString receiveParser = {};
};

// The send branches encode Opus and VP8 (peer_connection.cpp, whose
// payload types these are), and their format parameters are those the
// payloaders put into an offer (the VP8 payloader is the plugin's own); the
// far end's chain decodes whatever it sends that a depayloader and a
// decoder are installed for.
const QList<CodecEntry> &codecTable()
{
    // Built on the first call, which C++ guards against concurrent callers; the reference handed
    // out stays valid until the program ends.
    static const QList<CodecEntry> table = [] {
        const auto codec = [](MediaKind kind, const char *name, const char *encodingName, int clockRate, int channels,
                              const char *parameters, int payloadType) {
            // Empty text must skip stringToParameters: splitting "" still yields one piece, which
            // would be stored as an unnamed entry. findCodecCapability would then demand that
            // entry of every VP8 request.
            return CodecCapability{
                kind,       latin(name), latin(encodingName),
                clockRate,  channels,    *parameters ? stringToParameters(latin(parameters)) : CodecParameters{},
                payloadType};
        };
        // A receive list is exactly depayloader, then decoder: receiveChain reads them by position
        // and passes over a list of any other size. Leaving the send list empty, as for VP9 and
        // H264, makes a codec receive-only.
        return QList<CodecEntry>{
            {codec(MediaKind::Audio, "opus", "OPUS", 48000, 2, "sprop-maxcapturerate=48000;sprop-stereo=0", 111),
             {latin("opusenc"), latin("rtpopuspay")},
             {latin("rtpopusdepay"), latin("opusdec")}},
            {codec(MediaKind::Video, "VP8", "VP8", 90000, 0, "", 96),
             {latin("vp8enc"), latin("plimorvp8pay")},
             {latin("rtpvp8depay"), latin("vp8dec")}},
            {codec(MediaKind::Video, "VP9", "VP9", 90000, 0, "", 98), {}, {latin("rtpvp9depay"), latin("vp9dec")}},
            {codec(MediaKind::Video, "H264", "H264", 90000, 0,
                   "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", 102),
             {},
             {latin("rtph264depay"), latin("avdec_h264|openh264dec")},
             latin("h264parse")},
        };
    }();
    return table;
}

bool installed(const QString &alternatives)
{
    // A name without "|" splits into itself, so single elements and alternatives take the same
    // path.
    for (const QString &name : alternatives.split(QLatin1Char('|')))
        if (hasElement(name.toUtf8().constData()))
            return true;
    return false;
}

bool available(const QStringList &elements)
{
    // Without this test the loop below would find nothing missing in an empty list, and VP9 would
    // be offered for sending.
    if (elements.isEmpty())
        return false;
    for (const QString &element : elements)
        if (!installed(element))
            return false;
    return true;
}

// The order in the text decides: "avdec_h264|openh264dec" gives avdec_h264 when both are
// installed. The result is empty when none is.
QByteArray firstInstalled(const QString &alternatives)
{
    for (const QString &name : alternatives.split(QLatin1Char('|')))
        if (hasElement(name.toUtf8().constData()))
            return name.toUtf8();
    return {};
}

QVariantMap codecMap(const CodecCapability &codec)
{
    QVariantMap map{{latin("clockRate"), codec.clockRate},
                    {latin("mimeType"), codec.mimeType()},
                    {latin("sdpFmtpLine"), parametersToString(codec.parameters)}};
    if (codec.kind == MediaKind::Audio)
        map.insert(latin("channels"), codec.channels);
    return map;
}

} // namespace

QString parametersToString(const CodecParameters &parameters)
{
    QStringList pieces;
    // The unnamed entry sorts first and is written without "=", so the entries {"": "0-15", "a":
    // "1"} become "0-15;a=1".
    for (auto entry = parameters.begin(); entry != parameters.end(); ++entry)
        pieces.append(entry.key().isEmpty() ? entry.value() : entry.key() + QLatin1Char('=') + entry.value());
    return pieces.join(QLatin1Char(';'));
}

CodecParameters stringToParameters(const QString &text)
{
    CodecParameters parameters;
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        const QStringList parts = piece.split(QLatin1Char('='));
        // "a=1" is a named entry, "a=" has an empty value, and "0-15" goes under the empty name,
        // where a second bare piece would replace it. "a=b=c" splits into three parts and matches
        // neither branch.
        if (parts.size() == 2)
            parameters.insert(parts.at(0), parts.at(1));
        else if (parts.size() == 1)
            parameters.insert(QString(), piece);
    }
    return parameters;
}

MediaKind mediaTypeFromString(const QString &kind)
{
    return kind == QLatin1String("video") ? MediaKind::Video : MediaKind::Audio;
}

QString mediaKindName(MediaKind kind)
{
    return kind == MediaKind::Video ? latin("video") : latin("audio");
}

QString CodecCapability::rtpCaps() const
{
    // The two-argument arg() fills %1 and %2 in one pass, then each later call takes the lowest
    // number left, so the order of calls matters. Opus comes out as media=audio,
    // encoding-name=OPUS, payload=111, clock-rate=48000, then encoding-params "2" and the two
    // sprop fields. An unnamed parameter is left out, since a caps field needs a name.
    QString caps = latin("application/x-rtp,media=%1,encoding-name=%2,payload=%3,clock-rate=%4")
                       .arg(mediaKindName(kind), encodingName)
                       .arg(payloadType)
                       .arg(clockRate);
    if (kind == MediaKind::Audio && channels > 1)
        caps += latin(",encoding-params=(string)%1").arg(channels);
    // Format parameters are string fields, the way the payloaders give
    // them and webrtcbin writes them into the offer's "a=fmtp".
    for (auto entry = parameters.begin(); entry != parameters.end(); ++entry)
        if (!entry.key().isEmpty())
            caps += latin(",%1=(string)\"%2\"").arg(entry.key(), entry.value());
    return caps;
}

QList<CodecCapability> codecCapabilities(MediaKind kind, CodecDirection direction)
{
    QList<CodecCapability> codecs;
    for (const CodecEntry &entry : codecTable())
        if (entry.capability.kind == kind &&
            available(direction == CodecDirection::Send ? entry.sendElements : entry.receiveElements))
            codecs.append(entry.capability);
    return codecs;
}

std::optional<CodecCapability> findCodecCapability(const QString &kind, const QString &name,
                                                   const CodecParameters &parameters)
{
    const QList<CodecCapability> codecs = codecCapabilities(mediaTypeFromString(kind), CodecDirection::Send);
    for (const CodecCapability &codec : codecs) {
        // An unknown kind such as "text" was looked up among the audio codecs; comparing the
        // kind's name refuses it here.
        if (codec.name != name || mediaKindName(codec.kind) != kind)
            continue;
        bool matches = true;
        // Only the codec's own parameters are demanded, and extra ones in the request are ignored.
        // VP8 has none and so matches on name alone, while Opus needs both sprop entries with
        // equal values.
        for (auto entry = codec.parameters.begin(); matches && entry != codec.parameters.end(); ++entry)
            matches = parameters.contains(entry.key()) && parameters.value(entry.key()) == entry.value();
        if (matches)
            return codec;
    }
    return std::nullopt;
}

std::optional<ReceiveChain> receiveChain(const QString &encodingName)
{
    for (const CodecEntry &entry : codecTable()) {
        if (entry.capability.encodingName.compare(encodingName, Qt::CaseInsensitive) != 0 ||
            entry.receiveElements.size() != 2 || !available(entry.receiveElements))
            continue;
        // The parser is not part of the availability test above: without h264parse the H264 chain
        // is still returned, with an empty parser.
        const QByteArray parser = entry.receiveParser.isEmpty() ? QByteArray() : firstInstalled(entry.receiveParser);
        return ReceiveChain{entry.capability, firstInstalled(entry.receiveElements.at(0)), parser,
                            firstInstalled(entry.receiveElements.at(1))};
    }
    return std::nullopt;
}

std::optional<CodecCapability> sentCodec(MediaKind kind)
{
    // Opus is the only audio entry, so audio has no sent codec when opusenc or rtpopuspay is
    // missing.
    const QList<CodecCapability> codecs = codecCapabilities(kind, CodecDirection::Send);
    if (codecs.isEmpty())
        return std::nullopt;
    return codecs.first();
}

QVariantMap capabilitiesMap(const QString &kind, CodecDirection direction)
{
    QVariantList codecs;
    // The kind is tested before it is converted, because mediaTypeFromString would turn an unknown
    // one into audio and list Opus for it. All three keys are present in the answer either way.
    if (kind == QLatin1String("audio") || kind == QLatin1String("video"))
        for (const CodecCapability &codec : codecCapabilities(mediaTypeFromString(kind), direction))
            codecs.append(codecMap(codec));
    return QVariantMap{{latin("codecs"), codecs},
                       {latin("headerExtensions"), QVariantList{}},
                       {latin("fecMechanisms"), QVariantList{}}};
}

} // namespace plimor
