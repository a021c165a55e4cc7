/*
 * Runs one WebRTC connection on a webrtcbin inside its own GStreamer pipeline and tells a listener
 * about it over an event channel. webrtcbin calls back on its own threads: the callbacks build the
 * far end's decoding chains there, and post whatever touches the connection object through an
 * EngineRelay to the main thread. Offers, answers and statistics come back the same way, as
 * promise replies read first and answered later. Transceiver records tie the engine's transceivers
 * to this side's tracks, ids, pads and send branches. close() hands the pipeline to a short grace
 * time, while webrtcbin itself stays readable until the destructor.
 */
#include "media_plugin/peer_connection.h"

#include "media_plugin/audio_chain.h"
#include "media_plugin/data_channel.h"
#include "media_plugin/far_source_goodbyes.h"
#include "media_plugin/frame_transform_element.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/log_redaction.h"
#include "media_plugin/remote_audio_output.h"
#include "media_plugin/remote_track_output.h"
#include "media_plugin/stats_mapping.h"
#include "media_plugin/video_send_feed.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

namespace plimor {

namespace {

// The sending branch of a microphone track: the capture chain's float
// audio, encoded as Opus. Each connection encodes on its own. Every encoded
// frame passes the sender's frame transform on its way to the payloader.
const char *const audioSendBranch =
    "appsrc name=source format=time is-live=true do-timestamp=true max-bytes=96000 block=false"
    " caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved"
    " ! audioconvert ! audioresample ! opusenc name=encoder ! plimorframetransform name=transform"
    " ! rtpopuspay name=payloader pt=111"
    " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000"
    " ! valve name=valve drop=false ! queue";
// The sending branch of a video track: its frames, encoded as VP8 for a
// live call (no look-ahead, the fastest real-time setting, a key frame at
// least every two seconds so a far end that lost packets recovers). The
// scaler passes the picture through until the sender asks for a smaller
// one. The payloader is the plugin's own, which never reads the frames the
// transform may have replaced.
const char *const videoSendBranch =
    "appsrc name=source format=time is-live=true do-timestamp=true block=false max-buffers=2 leaky-type=downstream"
    " ! videoconvert ! video/x-raw,format=I420 ! videoscale add-borders=false ! capsfilter name=scale caps=video/x-raw"
    " ! vp8enc name=encoder deadline=1 cpu-used=8 lag-in-frames=0 end-usage=cbr keyframe-max-dist=60"
    " error-resilient=default threads=2 ! plimorframetransform name=transform ! plimorvp8pay name=payloader pt=96"
    " ! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"
    " ! valve name=valve drop=false ! queue";
// Sent when the encoding sets no cap.
constexpr gint defaultVideoBitrate = 1'000'000;
// The payload types (111 for Opus, 96 for VP8) and clock rates must match the ends of the send
// branches above. addTransceiver uses the text as it stands for a section without a track, and
// addTrack appends ",ssrc=(uint)N" to it, so it has to stay plain caps text that can be continued.
const char *const audioRtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000";
const char *const videoRtpCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";

// The time a closing connection keeps running so that the far end hears
// its data channels close before the transport goes.
constexpr int closingGraceMs = 300;

// Takes over the caller's reference. An element has to reach the NULL state before its last
// reference goes; that step also ends its streaming threads.
void stopPipeline(GstElement *pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// Pipelines of closed connections in their grace time (main thread only).
QList<GstElement *> &closingPipelines()
{
    // Built on first use. close() adds a pipeline here, and either the grace timer or
    // stopClosingPipelines takes it out again; whoever takes it out stops it.
    static QList<GstElement *> pipelines;
    return pipelines;
}

// Registered with Qt as a post routine by close(), so it runs while the application object is
// being torn down and the grace timers can no longer fire.
void stopClosingPipelines()
{
    // The list is emptied before the first pipeline is stopped. A pipeline that is no longer
    // listed cannot be stopped, and its reference dropped, a second time.
    for (GstElement *pipeline : std::exchange(closingPipelines(), {}))
        stopPipeline(pipeline);
}

// The SSRC of the stream on one of webrtcbin's pads, and its clock rate,
// from the pad's caps; none before the stream has caps.
std::optional<quint32> padSsrc(GstPad *pad, int *clockRate)
{
    // A pad has no current caps until its first caps event, so a sender or receiver that has not
    // started yet gives no SSRC here.
    GstCaps *caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    if (!caps)
        return std::nullopt;
    std::optional<quint32> ssrc;
    // Caps can be empty or ANY and then hold no structure; asking for structure 0 of those would
    // be an error.
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure *structure = gst_caps_get_structure(caps, 0);
        guint value = 0;
        if (gst_structure_get_uint(structure, "ssrc", &value))
            ssrc = quint32(value);
        gint rate = 0;
        // Written only when the caps name a rate. Otherwise the caller's value stays, which is the
        // 0 that statsContext puts in beforehand.
        if (gst_structure_get_int(structure, "clock-rate", &rate))
            *clockRate = rate;
    }
    gst_caps_unref(caps);
    return ssrc;
}

// An empty text means success, and the callers test for just that. A missing reply therefore
// counts as success too, which is why promiseChanged makes up a reply with an error when none
// came. An error with an empty message becomes "unknown error" so that it cannot pass for success.
QString errorText(const GstStructure *reply)
{
    if (!reply || !gst_structure_has_field(reply, "error"))
        return {};
    GError *error = nullptr;
    // gst_structure_get hands out a copy of the error, which has to be freed here; the reply keeps
    // its own.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// A promise whose reply is read on the engine's thread and handled on the
// main thread.
struct PromiseRequest {
    // Shared, so a reply that arrives after the connection object is gone still finds a relay to
    // post to. The destructor has detached it by then.
    std::shared_ptr<EngineRelay> relay;
    std::function<EngineRelay::Work(const GstStructure *reply)> read;
};

// Called on the thread that settles the promise, whether it was answered, interrupted or expired.
// The wait returns at once because the promise is already settled, and serves here only to read
// the outcome.
void promiseChanged(GstPromise *promise, gpointer data)
{
    auto *request = static_cast<PromiseRequest *>(data);
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        // The reply belongs to the promise. The read function must copy out what it needs before
        // it returns, since the work it hands back runs later on the main thread, when the reply
        // may be gone.
        request->relay->post(request->read(gst_promise_get_reply(promise)));
        return;
    }
    // A promise the engine interrupted or let expire was never answered; a
    // missing reply would otherwise read as a success with nothing in it.
    GError *error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "the engine did not answer");
    // The field is called "error" because errorText looks for that name, so an unanswered promise
    // takes the same failure path as one the engine answered with an error. The structure copies
    // the GError, hence the free right after.
    GstStructure *unanswered = gst_structure_new("plimor/unanswered", "error", G_TYPE_ERROR, error, nullptr);
    g_error_free(error);
    request->relay->post(request->read(unanswered));
    gst_structure_free(unanswered);
}

// The caller owns the returned promise and drops it once it has emitted the signal. The
// PromiseRequest lives as long as the promise and is deleted with its last reference.
GstPromise *newPromise(const std::shared_ptr<EngineRelay> &relay,
                       std::function<EngineRelay::Work(const GstStructure *)> read)
{
    return gst_promise_new_with_change_func(promiseChanged, new PromiseRequest{relay, std::move(read)},
                                            [](gpointer data) { delete static_cast<PromiseRequest *>(data); });
}

// A missing attribute and one without a value both come out as empty text. To tell whether a bare
// flag such as "recvonly" is present, use hasAttribute instead.
QString sdpAttribute(const GstSDPMedia *media, const char *name)
{
    const char *value = gst_sdp_media_get_attribute_val(media, name);
    return value ? QString::fromUtf8(value) : QString();
}

// Both "inactive" and the engine's "none" become Inactive. currentDirection sorts out "none"
// before calling this, because there it means that nothing has been negotiated yet.
int ourDirection(GstWebRTCRTPTransceiverDirection direction)
{
    switch (direction) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
        return SendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
        return SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
        return RecvOnly;
    default:
        return Inactive;
    }
}

// The reverse of ourDirection for the four directions; a number outside them becomes inactive, so
// an odd value cannot open a section for sending.
GstWebRTCRTPTransceiverDirection engineDirection(int direction)
{
    switch (direction) {
    case SendRecv:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case SendOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case RecvOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    default:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
}

// SDP writes Opus as two channels at 48 kHz whatever is really encoded, so 2 stands here although
// the send branch carries mono. The single encoding matters: setSenderParameters refuses a
// parameter set with another number of encodings.
RtpParameters audioParameters()
{
    RtpParameters parameters;
    parameters.encodings.push_back(RtpEncoding{});
    RtpCodec opus;
    opus.name = QStringLiteral("opus");
    opus.payloadType = 111;
    opus.clockRate = 48000;
    opus.numChannels = 2;
    opus.kind = QStringLiteral("audio");
    parameters.codecs.push_back(opus);
    return parameters;
}

// Describes what the video send branch produces: VP8 under payload type 96. addTrack applies the
// first encoding to the new branch, so the list must not be left empty.
RtpParameters videoParameters()
{
    RtpParameters parameters;
    parameters.encodings.push_back(RtpEncoding{});
    RtpCodec vp8;
    vp8.name = QStringLiteral("VP8");
    vp8.payloadType = 96;
    vp8.clockRate = 90000;
    vp8.kind = QStringLiteral("video");
    parameters.codecs.push_back(vp8);
    return parameters;
}

// Called by the constructor and again by setConfiguration. A configuration without a known policy
// or without a server list leaves the engine's present setting alone.
void applyPolicyAndStun(GstElement *webrtc, const RtcConfiguration &configuration)
{
    if (configuration.iceTransportPolicy == IceTransportPolicy::Relay)
        g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    else if (configuration.iceTransportPolicy == IceTransportPolicy::All)
        g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
    if (!configuration.iceServers)
        return;
    for (const IceServer &server : *configuration.iceServers) {
        for (const QString &url : server.urls) {
            const QString scheme = url.section(QLatin1Char(':'), 0, 0).toLower();
            if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
                const QString address =
                    QStringLiteral("stun://") + url.section(QLatin1Char(':'), 1).remove(QStringLiteral("//"));
                g_object_set(webrtc, "stun-server", address.toUtf8().constData(), nullptr);
                // webrtcbin has a single "stun-server" property, so the first STUN address of the
                // list wins and the rest are not looked at.
                return;
            }
        }
    }
}

// The TURN servers a configuration names, as webrtcbin takes them (with
// their credentials); an empty text stands for one that cannot be read.
QStringList turnAddresses(const RtcConfiguration &configuration)
{
    QStringList addresses;
    if (!configuration.iceServers)
        return addresses;
    for (const IceServer &server : *configuration.iceServers)
        for (const QString &url : server.urls) {
            // Text before the first colon, in lower case, so "TURN:host" is recognised as well.
            // STUN addresses are passed over here, as applyPolicyAndStun handles them.
            const QString scheme = url.section(QLatin1Char(':'), 0, 0).toLower();
            if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns"))
                addresses.append(
                    turnServerAddress(url, server.username.value_or(QString()), server.credential.value_or(QString())));
        }
    return addresses;
}

// libnice keeps a path alive with indications, which need no answer, so a
// far end that vanished without a word would leave the connection
// "connected" for ever. Keepalives sent as checks time out instead, and
// the connection fails as it should.
void keepAliveWithChecks(GstElement *webrtc)
{
    // Two steps lead to libnice: webrtcbin's "ice-agent" is GStreamer's wrapper, and the wrapper's
    // "agent" is libnice's own object. Both properties are looked up before use, because setting
    // one that a given library build lacks does nothing but print a warning. The two reads hand
    // out references that are returned below.
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
                g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
            g_object_unref(agent);
        }
    }
    gst_object_unref(ice);
}

// An empty address, the mark turnAddresses leaves for one it could not read, is refused without
// asking the engine. The other answers are webrtcbin's own.
bool addTurnServer(GstElement *webrtc, const QString &address)
{
    gboolean added = FALSE;
    if (!address.isEmpty())
        g_signal_emit_by_name(webrtc, "add-turn-server", address.toUtf8().constData(), &added);
    return added;
}

// Whether the connection was made requiring frame encryption
// ("cryptoOptions" "requireFrameEncryption"): its senders and receivers then
// let no frame go on until a cryptor is bound to them. Kept on webrtcbin,
// where the far end's chains, made on streaming threads, read it.
constexpr const char *cryptorsRequiredKey = "plimor-frame-cryptors-required";

// The stored pointer is a bare marker (1), not an object, so any non-null value means yes and
// there is nothing to free. The constructor sets it before the pipeline starts, so the streaming
// threads find it in place.
bool cryptorsRequired(GstElement *webrtc)
{
    return webrtc && g_object_get_data(G_OBJECT(webrtc), cryptorsRequiredKey) != nullptr;
}

} // namespace

// What webrtcbin reports, on its own threads.
struct PeerConnectionEvents {
    // The one way from an engine thread to the connection. The cast holds because the relay behind
    // these callbacks is the connection's own, attached in the constructor to nothing but a
    // PeerConnection.
    static void report(gpointer data, std::function<void(PeerConnection &)> handle)
    {
        EngineRelay::from(data)->post(
            [handle = std::move(handle)](QObject *target) { handle(*static_cast<PeerConnection *>(target)); });
    }

    static void negotiationNeeded(GstElement *, gpointer data)
    {
        report(data, [](PeerConnection &connection) {
            connection.post(QVariantMap{{QStringLiteral("event"), QStringLiteral("onRenegotiationNeeded")}});
        });
    }

    static void iceCandidate(GstElement *, guint lineIndex, gchar *candidate, gpointer data)
    {
        // The text belongs to the signal's emitter and is valid just for the call, so it is copied
        // before the report goes to the main thread.
        const QString line = QString::fromUtf8(candidate);
        report(data,
               [lineIndex, line](PeerConnection &connection) { connection.iceCandidateFound(int(lineIndex), line); });
    }

    // The state is read when the report runs, not when it changed. Two quick changes can thus be
    // reported as the later state twice, and a listener must not count on seeing each step. The
    // three callbacks that follow work the same way.
    static void signalingChanged(GstElement *, GParamSpec *, gpointer data)
    {
        report(data,
               [](PeerConnection &connection) { connection.postState("signalingState", connection.signalingState()); });
    }

    static void gatheringChanged(GstElement *, GParamSpec *, gpointer data)
    {
        report(data, [](PeerConnection &connection) {
            connection.postState("iceGatheringState", connection.iceGatheringState());
        });
    }

    static void iceConnectionChanged(GstElement *, GParamSpec *, gpointer data)
    {
        report(data, [](PeerConnection &connection) {
            connection.postState("iceConnectionState", connection.iceConnectionState());
        });
    }

    static void connectionChanged(GstElement *, GParamSpec *, gpointer data)
    {
        report(data, [](PeerConnection &connection) {
            connection.postState("peerConnectionState", connection.connectionState());
        });
    }

    static void dataChannelOpened(GstElement *, GstWebRTCDataChannel *channel, gpointer data)
    {
        // Observed here, on the engine's thread, so that no message sent
        // right after the channel opened is lost on the way.
        auto relay = DataChannel::observe(channel);
        // The signal lends the channel for the length of the call. This reference carries it to
        // the main thread, where the report gives it back after DataChannel has been made.
        gst_object_ref(channel);
        report(data, [channel, relay](PeerConnection &connection) {
            connection.remoteDataChannelOpened(channel, relay);
            gst_object_unref(channel);
        });
    }

    static void padRemoved(GstElement *, GstPad *pad, gpointer data)
    {
        // Sink pads are the ones this side requested for sending, and no far-end track hangs on
        // them. Holding the pad also keeps its address from being used again before
        // remotePadRemoved compares it with the records.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // Released with the report, also when the connection went first.
        const std::shared_ptr<GstPad> held(static_cast<GstPad *>(gst_object_ref(pad)),
                                           [](GstPad *removed) { gst_object_unref(removed); });
        report(data, [held](PeerConnection &connection) { connection.remotePadRemoved(held.get()); });
    }

    // Measured on the decoded side for the statistics, kept on the pad the
    // far end's track came on.
    static void measureDecoded(GstPad *receiverPad, GstPad *pad, bool audio)
    {
        // The receiver pad is the one remoteTrackArrived stores in the record as sourcePad, so
        // statsContext can later find these meters through the record. Without it there is nowhere
        // to keep a count, and the stream simply goes unmeasured.
        if (!receiverPad)
            return;
        const ReceivedMeters meters = receivedMeters(receiverPad, true);
        if (audio)
            measureAudio(pad, meters.audio);
        else
            measureFrames(pad, meters.frames);
    }

    // For decodebin, whose signal names only its own new pad. The receiving pad is found
    // backwards, as the peer of the decoder's input; padAdded has made that link by the time data,
    // and with it this signal, comes through.
    static void measureDecoded(GstElement *decoder, GstPad *pad, bool audio)
    {
        GstPad *decoderInput = gst_element_get_static_pad(decoder, "sink");
        GstPad *receiverPad = decoderInput ? gst_pad_get_peer(decoderInput) : nullptr;
        measureDecoded(receiverPad, pad, audio);
        if (receiverPad)
            gst_object_unref(receiverPad);
        if (decoderInput)
            gst_object_unref(decoderInput);
    }

    // Called when decodebin has worked out a stream and opens a pad for it, on a streaming thread.
    // The sink description is a copy owned by the signal connection, made in padAdded, so it stays
    // valid as long as this can be called.
    static void decodedPadAdded(GstElement *decoder, GstPad *pad, gpointer sinkDescription)
    {
        GstCaps *caps = gst_pad_get_current_caps(pad);
        const char *media =
            caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
        const bool audio = g_str_has_prefix(media, "audio");
        const bool video = g_str_has_prefix(media, "video");
        if (caps)
            gst_caps_unref(caps);
        if (audio || video)
            measureDecoded(decoder, pad, audio);
        // Asked first; true means the pad has been taken care of. What is left is audio or
        // something unknown.
        if (RemoteTrackOutput::linkDecodedVideo(decoder, pad))
            return;
        if (audio) {
            RemoteAudioOutput::attachDecoded(decoder, pad,
                                             QString::fromUtf8(static_cast<const char *>(sinkDescription)));
            return;
        }
        // Neither audio nor video: nothing to show or play.
        GError *error = nullptr;
        // An unlinked pad would answer the decoder's data with a "not linked" error, so the stream
        // has to end somewhere. With async=false the sink does not hold up the pipeline's state
        // while it waits for a first buffer. TRUE gives the bin the outer pad that is fetched
        // below as "sink".
        GstElement *sink = gst_parse_bin_from_description("fakesink async=false", TRUE, &error);
        if (!sink) {
            qCWarning(mediaLog) << "far-end media sink:" << (error ? error->message : "unknown");
            if (error)
                g_error_free(error);
            return;
        }
        // The bin that already holds the decoder. Pads can be linked only between elements under a
        // common parent, so the sink has to join it first. The reference returned here is dropped
        // at the end.
        GstElement *bin = GST_ELEMENT(gst_element_get_parent(decoder));
        gst_bin_add(GST_BIN(bin), sink);
        // An element added to a running bin stays stopped until it is told to follow its parent's
        // state.
        gst_element_sync_state_with_parent(sink);
        GstPad *input = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, input);
        gst_object_unref(input);
        gst_object_unref(bin);
    }

    // webrtcbin ends a section that the far end stops sending on with an
    // EOS into its pad. Packets of that section still in flight or held in
    // the jitter buffer then meet a pad at EOS, and the jitter buffer hands
    // that EOS back up the bundle's one receive path: its source stops and
    // nothing more arrives from the far end, not even a later track. The
    // end of a track is learnt from the far end's description instead, so
    // the EOS is kept out of the section's path.
    static GstPadProbeReturn keepSectionOpen(GstPad *, GstPadProbeInfo *info, gpointer)
    {
        // Only EOS is held back. Stream start, caps, segment and the like must pass, or the chain
        // behind the pad could not decode.
        return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }

    // The far end's RTP caps on webrtcbin's pad: its encoding name and
    // SSRC.
    static std::pair<QString, std::uint32_t> farEndStream(GstPad *pad)
    {
        // The caps in force are preferred. A pad whose caps event has not come through yet is
        // asked what it could carry instead, which is less exact. Where a field is missing, the
        // encoding stays empty or the SSRC 0.
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        QString encoding;
        guint ssrc = 0;
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            if (const char *name = gst_structure_get_string(structure, "encoding-name"))
                encoding = QString::fromUtf8(name);
            gst_structure_get_uint(structure, "ssrc", &ssrc);
        }
        if (caps)
            gst_caps_unref(caps);
        return {encoding, ssrc};
    }

    // Any name other than the three video codecs ends up as Opus. A codec added to the receive
    // table therefore needs its own case here, or its frames would be treated as Opus.
    static FrameCodec frameCodecOf(const CodecCapability &codec)
    {
        if (codec.name == QLatin1String("VP8"))
            return FrameCodec::Vp8;
        if (codec.name == QLatin1String("VP9"))
            return FrameCodec::Vp9;
        if (codec.name == QLatin1String("H264"))
            return FrameCodec::H264;
        return FrameCodec::Opus;
    }

    // webrtcbin reads what a receiving pad's peer takes into the codecs it
    // offers on that section again, and the depayloader's fixed caps (the
    // far end's ssrc among them) would leave nothing in common with a track
    // this side later sends there: the chain takes any caps, as decodebin
    // did, and its depayloader takes what comes.
    static gboolean farEndChainQuery(GstPad *pad, GstObject *parent, GstQuery *query)
    {
        if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
            return gst_pad_query_default(pad, parent, query);
        GstCaps *filter = nullptr;
        gst_query_parse_caps(query, &filter);
        // With a filter given, the answer has to stay inside it, and since anything is accepted
        // the filter itself is the widest right answer. The filter is only borrowed from the
        // query, so nothing is released here.
        gst_query_set_caps_result(query, filter ? filter : GST_CAPS_ANY);
        return TRUE;
    }

    // The far end's decoding from the codec table: depayloader, the
    // receiver's frame transform (where a cryptor decrypts), a parser where
    // the decoder needs one, and the decoder, in a bin whose pads stand for
    // the decoder's. Decodebin would put whatever it finds after the
    // depayloader, with no place for the transform. None for a codec the
    // table has no chain for.
    static GstElement *farEndChain(const ReceiveChain &chain, std::uint32_t ssrc,
                                   std::shared_ptr<FrameTransformSlot> slot)
    {
        GstElement *depayloader = gst_element_factory_make(chain.depayloader.constData(), nullptr);
        GstElement *transform = FrameTransformElement::make(frameCodecOf(chain.codec), FrameDirection::Receive);
        GstElement *parser =
            chain.parser.isEmpty() ? nullptr : gst_element_factory_make(chain.parser.constData(), nullptr);
        GstElement *decoder = gst_element_factory_make(chain.decoder.constData(), nullptr);
        // A missing parser is a failure only when the table names one for this codec; otherwise
        // its null pointer is expected.
        if (!depayloader || !transform || !decoder || (!chain.parser.isEmpty() && !parser)) {
            // New elements carry a floating reference that nobody owns yet. Taking it and dropping
            // it again frees those that were made, and the caller falls back to decodebin.
            for (GstElement *made : {depayloader, transform, parser, decoder})
                if (made)
                    gst_object_unref(gst_object_ref_sink(made));
            return nullptr;
        }
        // Set before the chain is linked or started, so the first frame already meets the right
        // codec, slot and SSRC.
        FrameTransformElement::configure(transform, frameCodecOf(chain.codec), FrameDirection::Receive,
                                         std::move(slot));
        FrameTransformElement::setSsrc(transform, ssrc);
        // The bin takes over the elements added to it, so from here on releasing the bin releases
        // them all. Linking comes after adding because elements need a common parent to be linked.
        GstElement *bin = gst_bin_new(nullptr);
        gst_bin_add_many(GST_BIN(bin), depayloader, transform, decoder, nullptr);
        bool linked = gst_element_link(depayloader, transform);
        if (parser) {
            gst_bin_add(GST_BIN(bin), parser);
            linked = linked && gst_element_link_many(transform, parser, decoder, nullptr);
        } else {
            linked = linked && gst_element_link(transform, decoder);
        }
        if (!linked) {
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
        GstPad *input = gst_element_get_static_pad(depayloader, "sink");
        GstPad *chainInput = gst_ghost_pad_new("sink", input);
        // The function goes on the outer pad, where webrtcbin's query arrives. Left to the
        // default, the query would be passed inwards to the depayloader and its narrow caps would
        // come back.
        gst_pad_set_query_function(chainInput, farEndChainQuery);
        gst_element_add_pad(bin, chainInput);
        gst_object_unref(input);
        // Needs a decoder whose "src" pad exists from the start. One that opens its output only
        // once data flows would give nothing to stand behind the bin's own pad.
        GstPad *output = gst_element_get_static_pad(decoder, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", output));
        gst_object_unref(output);
        return bin;
    }

    // Links the chain's decoded pad to the far end's playback or frames,
    // before any frame can come out of it.
    static void linkFarEndOutput(GstElement *chain, GstPad *receiverPad, MediaKind kind, const QString &sinkDescription)
    {
        // The chain must already be in the pipeline's bin: the audio case asks for its parent to
        // put the playback beside it.
        GstPad *decoded = gst_element_get_static_pad(chain, "src");
        measureDecoded(receiverPad, decoded, kind == MediaKind::Audio);
        if (kind == MediaKind::Video) {
            RemoteTrackOutput::linkVideo(chain, decoded);
        } else {
            GstElement *bin = GST_ELEMENT(gst_element_get_parent(chain));
            RemoteAudioOutput::attach(GST_BIN(bin), decoded, receiverPad, sinkDescription);
            gst_object_unref(bin);
        }
        gst_object_unref(decoded);
    }

    // Builds the far end's path on a streaming thread, from the output back to the input: the
    // known chain is added and joined to its playback or frames, started, and linked to
    // webrtcbin's pad last. The connection hears of the track only after that.
    static void padAdded(GstElement *webrtc, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // webrtcbin sends the EOS into the pad inside its ghost pad, where
        // the pad would keep it.
        if (GST_IS_GHOST_PAD(pad)) {
            if (GstProxyPad *inside = gst_proxy_pad_get_internal(GST_PROXY_PAD(pad))) {
                gst_pad_add_probe(GST_PAD(inside), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, keepSectionOpen, nullptr,
                                  nullptr);
                gst_object_unref(inside);
            }
        }
        // Reading the property yields a reference, which travels with the report below and is
        // released there. It can be null, and the report allows for that.
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        GstElement *bin = GST_ELEMENT(gst_element_get_parent(webrtc));
        // Put on webrtcbin by the constructor, because this thread must not reach into the
        // connection object.
        gchar *sinkDescription = static_cast<gchar *>(g_object_get_data(G_OBJECT(webrtc), "plimor-playback-sink"));
        const auto [encoding, ssrc] = farEndStream(pad);
        const std::optional<ReceiveChain> chain = receiveChain(encoding);
        GstElement *decoder =
            chain
                ? farEndChain(*chain, ssrc,
                              FrameTransformElement::receiverSlotOf(GST_OBJECT(transceiver), cryptorsRequired(webrtc)))
                : nullptr;
        if (decoder) {
            RemoteTrackOutput::bind(pad, decoder);
            gst_bin_add(GST_BIN(bin), decoder);
            linkFarEndOutput(decoder, pad, chain->codec.kind, QString::fromUtf8(sinkDescription));
        } else {
            // A codec the table has no chain for is decoded as it comes,
            // without a place for a cryptor.
            decoder = gst_element_factory_make("decodebin", nullptr);
            RemoteTrackOutput::bind(pad, decoder);
            // The handler gets its own copy of the description, freed together with the signal
            // connection, since decodebin may open its pads long after this call has returned.
            g_signal_connect_data(
                decoder, "pad-added", G_CALLBACK(decodedPadAdded), g_strdup(sinkDescription),
                [](gpointer text, GClosure *) { g_free(text); }, GConnectFlags(0));
            gst_bin_add(GST_BIN(bin), decoder);
        }
        // Raised before the pads are linked: a stopped element has inactive pads and would refuse
        // the first packets as flushing.
        gst_element_sync_state_with_parent(decoder);
        GstPad *input = gst_element_get_static_pad(decoder, "sink");
        gst_pad_link(pad, input);
        gst_object_unref(input);
        gst_object_unref(bin);
        // Keeps the pad for the report, which runs later on the main thread and drops it along
        // with the transceiver.
        gst_object_ref(pad);
        report(data, [transceiver, pad](PeerConnection &connection) {
            connection.remoteTrackArrived(transceiver, pad);
            if (transceiver)
                gst_object_unref(transceiver);
            gst_object_unref(pad);
        });
    }
};

// Everything is set on webrtcbin before the pipeline is set to playing: policy, servers, host
// addresses, keepalives and signal handlers. The event channel and the relay's target come last,
// when the members the handlers use are ready.
PeerConnection::PeerConnection(const PeerConnectionContext &context, QString id, const RtcConfiguration &configuration,
                               QObject *parent)
    : QObject(parent),
      _context(context),
      _id(std::move(id)),
      _configuration(configuration),
      _relay(EngineRelay::create())
{
    ensureGStreamer();
    _webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!_webrtc) {
        qCWarning(mediaLog) << "webrtcbin is missing: install gstreamer1.0-plugins-bad and gstreamer1.0-nice";
        // The object stays usable as an empty shell: _webrtc and _pipeline are null, and the
        // methods test for that and report a failure, an empty result or a default state.
        return;
    }
    // The connection's own reference beside the pipeline's. It lets states, descriptions and
    // transceivers still be read after close() has given the pipeline away.
    gst_object_ref_sink(_webrtc);
    _pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(_pipeline), _webrtc);
    // Browsers bundle by default and so do we; webrtcbin's own default
    // ("none") would give every section a transport of its own.
    GstWebRTCBundlePolicy bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE;
    // Without a policy, or with any other than these two, max-bundle stays. Set before
    // negotiation, since the policy shapes the sections' transports.
    if (configuration.bundlePolicy == BundlePolicy::Balanced)
        bundle = GST_WEBRTC_BUNDLE_POLICY_BALANCED;
    else if (configuration.bundlePolicy == BundlePolicy::MaxCompat)
        bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT;
    g_object_set(_webrtc, "bundle-policy", bundle, nullptr);
    g_object_set_data_full(G_OBJECT(_webrtc), "plimor-playback-sink",
                           g_strdup(context.playbackSink.toUtf8().constData()), g_free);
    // Fixed for the connection's life, as the engine fixes its crypto
    // options when the connection is made.
    if (configuration.cryptoOptions && configuration.cryptoOptions->requireFrameEncryption)
        g_object_set_data(G_OBJECT(_webrtc), cryptorsRequiredKey, GINT_TO_POINTER(1));
    applyPolicyAndStun(_webrtc, configuration);
    for (const QString &address : turnAddresses(configuration)) {
        // A refused server is left out of the list, so a later setConfiguration that names it
        // again counts it as new and tries once more.
        if (addTurnServer(_webrtc, address))
            _turnServers.append(address);
        else
            qCWarning(mediaLog) << "TURN server refused";
    }
    // If the ICE agent cannot be had, each address is logged as refused and the connection goes on
    // with the addresses found by itself.
    if (!context.iceHostAddresses.isEmpty()) {
        GstObject *ice = nullptr;
        g_object_get(_webrtc, "ice-agent", &ice, nullptr);
        for (const QString &address : context.iceHostAddresses) {
            gboolean added = FALSE;
            if (ice)
                g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
            if (!added)
                qCWarning(mediaLog) << "ICE host address refused:" << address;
        }
        if (ice)
            gst_object_unref(ice);
    }
    keepAliveWithChecks(_webrtc);
    keepFarSourcesMapped(_webrtc);
    auto connect = [this](const char *signal, GCallback callback) {
        // Each handler holds a reference to the relay, given back when its signal connection is
        // destroyed. A callback running on an engine thread during the destructor therefore still
        // has a valid relay, though never a pointer to this object.
        g_signal_connect_data(_webrtc, signal, callback, EngineRelay::hold(_relay), EngineRelay::releaseClosure,
                              GConnectFlags(0));
    };
    connect("on-negotiation-needed", G_CALLBACK(PeerConnectionEvents::negotiationNeeded));
    connect("on-ice-candidate", G_CALLBACK(PeerConnectionEvents::iceCandidate));
    connect("notify::signaling-state", G_CALLBACK(PeerConnectionEvents::signalingChanged));
    connect("notify::ice-gathering-state", G_CALLBACK(PeerConnectionEvents::gatheringChanged));
    connect("notify::ice-connection-state", G_CALLBACK(PeerConnectionEvents::iceConnectionChanged));
    connect("notify::connection-state", G_CALLBACK(PeerConnectionEvents::connectionChanged));
    connect("on-data-channel", G_CALLBACK(PeerConnectionEvents::dataChannelOpened));
    connect("pad-added", G_CALLBACK(PeerConnectionEvents::padAdded));
    connect("pad-removed", G_CALLBACK(PeerConnectionEvents::padRemoved));

    GstBus *bus = gst_element_get_bus(_pipeline);
    // Called on whichever thread posts the message. The handler does its work right there and
    // drops the message, because nobody reads this bus and messages would otherwise pile up on it.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer pipeline) -> GstBusSyncReply {
            recalculateLatencyOn(message, GST_ELEMENT(pipeline));
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                // Engine errors can quote connection details, so the text goes through
                // redactLogLine before it reaches the log.
                qCWarning(mediaLog).noquote()
                    << "peer connection pipeline:" << redactLogLine(QString::fromUtf8(error ? error->message : ""));
                if (error)
                    g_error_free(error);
            }
            return GST_BUS_DROP;
        },
        _pipeline, nullptr);
    gst_object_unref(bus);
    // Going to playing may well finish later on another thread, which is no error; only an
    // outright failure is logged, and the object is kept even then.
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qCWarning(mediaLog) << "peer connection pipeline did not start";

    _eventChannel.emplace(*context.messenger, context.channelPrefix + QStringLiteral("peerConnectionEvent") + _id);
    // The handler stores the listener's sink in _sink, which post() looks at before sending. Until
    // somebody listens, events are dropped.
    _eventChannel->setStreamHandler(StreamHandler::keepingSinkIn(_sink), this);
    _relay->attach(this);
}

// The order counts. Detaching the relay first keeps late engine reports away from an object being
// taken apart. close() still needs _sink to send the final states, so the event channels go after
// it. The records' references and webrtcbin go last, because releasing senders and reading states
// rely on them.
PeerConnection::~PeerConnection()
{
    _relay->detach();
    close();
    detachEventChannels();
    for (const auto &record : _transceivers) {
        // A sender replaced after the close is still on its track's frames.
        releaseSender(*record);
        if (record->transceiver)
            gst_object_unref(record->transceiver);
        if (record->sinkPad)
            gst_object_unref(record->sinkPad);
        if (record->sourcePad)
            gst_object_unref(record->sourcePad);
    }
    if (_webrtc)
        gst_object_unref(_webrtc);
}

// Events are not stored for later: without an active listener they are lost, so a listener that
// comes late has to ask for the present state.
void PeerConnection::post(const QVariantMap &event)
{
    if (_sink && _sink->isActive())
        _sink->success(event);
}

void PeerConnection::postState(const char *event, const QVariant &state)
{
    post(QVariantMap{{QStringLiteral("event"), QString::fromLatin1(event)}, {QStringLiteral("state"), state}});
}

// Turns the older offer constraints into transceivers. One that exists already for the kind is
// enough, whatever its direction, so repeated offers do not pile up sections.
void PeerConnection::ensureReceiveTransceivers(const MediaConstraints &constraints)
{
    auto wanted = [&constraints](const char *name) {
        const QString key = QString::fromLatin1(name);
        // Compares text, so a boolean true and the string "true" both count, under either group of
        // constraints.
        return constraints.mandatory.value(key).toString() == QLatin1String("true") ||
               constraints.optional.value(key).toString() == QLatin1String("true");
    };
    for (const auto &[name, kind] :
         {std::pair{"OfferToReceiveAudio", "audio"}, std::pair{"OfferToReceiveVideo", "video"}}) {
        if (!wanted(name))
            continue;
        bool present = false;
        for (const auto &record : transceivers())
            present = present || record->kind == QLatin1String(kind);
        if (!present) {
            TransceiverInit init;
            init.direction = RecvOnly;
            addTransceiver(nullptr, QString::fromLatin1(kind), init);
        }
    }
}

void PeerConnection::createOffer(const MediaConstraints &constraints, const MethodResult &result)
{
    ensureReceiveTransceivers(constraints);
    createDescription(false, constraints, result);
}

void PeerConnection::createAnswer(const MediaConstraints &constraints, const MethodResult &result)
{
    createDescription(true, constraints, result);
}

void PeerConnection::createDescription(bool answer, const MediaConstraints &, const MethodResult &result)
{
    const QString failure = answer ? QStringLiteral("CreateAnswerFailed") : QStringLiteral("CreateOfferFailed");
    if (!_webrtc || _closedByPlugin) {
        result.error(failure, QStringLiteral("Error peer connection is closed"));
        return;
    }
    // Two steps on two threads: the outer function reads the reply on the engine's thread, and the
    // function it returns answers on the main thread. Only plain text is carried over, because the
    // reply does not outlive the first step.
    GstPromise *promise = newPromise(_relay, [result, answer, failure](const GstStructure *reply) -> EngineRelay::Work {
        QString error = errorText(reply);
        QString sdp;
        GstWebRTCSessionDescription *description = nullptr;
        // The engine names the field after the request, "offer" or "answer". What comes out is a
        // copy, freed below once it has been written as text.
        if (error.isEmpty() && reply)
            gst_structure_get(reply, answer ? "answer" : "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        if (description) {
            gchar *text = gst_sdp_message_as_text(description->sdp);
            sdp = QString::fromUtf8(text);
            g_free(text);
            gst_webrtc_session_description_free(description);
        } else if (error.isEmpty()) {
            // A reply with neither an error nor a description would otherwise be answered as a
            // success with an empty SDP.
            error = QStringLiteral("no description");
        }
        return [result, answer, failure, error, sdp](QObject *target) {
            if (!error.isEmpty()) {
                result.error(failure, QStringLiteral("Error ") + error);
                return;
            }
            const auto *connection = static_cast<PeerConnection *>(target);
            // withStreamIds is called here rather than in the first step because it walks the
            // transceiver records, which belong to the main thread.
            result.success(
                QVariantMap{{QStringLiteral("sdp"), connection->withStreamIds(sdp)},
                            {QStringLiteral("type"), answer ? QStringLiteral("answer") : QStringLiteral("offer")}});
        };
    });
    g_signal_emit_by_name(_webrtc, answer ? "create-answer" : "create-offer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerConnection::setDescription(bool local, const QString &type, const QString &sdp, const MethodResult &result)
{
    const QString failure =
        local ? QStringLiteral("SetLocalDescriptionFailed") : QStringLiteral("SetRemoteDescriptionFailed");
    if (!_webrtc || _closedByPlugin) {
        result.error(failure, QStringLiteral("Error peer connection is closed"));
        return;
    }
    // Checked before the text is parsed, so an unknown type leaves the engine untouched.
    GstWebRTCSDPType sdpType;
    if (type == QLatin1String("offer"))
        sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (type == QLatin1String("answer"))
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (type == QLatin1String("pranswer"))
        sdpType = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else if (type == QLatin1String("rollback"))
        sdpType = GST_WEBRTC_SDP_TYPE_ROLLBACK;
    else {
        result.error(failure, QStringLiteral("Error unknown description type"));
        return;
    }
    // A text that parses but holds no media section is refused as unreadable as well. The parser
    // may have filled in a message even when it fails, hence the check before freeing it.
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message ||
        gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        result.error(failure, QStringLiteral("Error the description could not be read"));
        return;
    }
    // The description takes over the parsed message, so from here on only the description is
    // freed. The engine works on its own copy, which allows the release right after the signal.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(sdpType, message);
    GstPromise *promise = newPromise(_relay, [result, failure, local](const GstStructure *reply) -> EngineRelay::Work {
        const QString error = errorText(reply);
        return [result, failure, error, local](QObject *target) {
            if (!error.isEmpty()) {
                result.error(failure, QStringLiteral("Error ") + error);
                return;
            }
            // Comes before the answer, so that events about tracks that ended or changed have gone
            // out by the time the caller learns that the description was applied.
            if (!local)
                static_cast<PeerConnection *>(target)->remoteSendingChanged();
            result.success();
        };
    });
    g_signal_emit_by_name(_webrtc, local ? "set-local-description" : "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
}

// Nothing when webrtcbin is missing or no such description has been set. It still works after
// close(). The local text gets this side's track and stream ids, as createDescription's did; the
// far end's is given back without changes to its ids.
std::optional<QVariantMap> PeerConnection::description(bool local) const
{
    if (!_webrtc)
        return std::nullopt;
    GstWebRTCSessionDescription *description = nullptr;
    g_object_get(_webrtc, local ? "local-description" : "remote-description", &description, nullptr);
    if (!description)
        return std::nullopt;
    gchar *text = gst_sdp_message_as_text(description->sdp);
    QVariantMap map{{QStringLiteral("sdp"), QString::fromUtf8(text)},
                    {QStringLiteral("type"), QString::fromUtf8(gst_webrtc_sdp_type_to_string(description->type))}};
    g_free(text);
    gst_webrtc_session_description_free(description);
    if (local)
        map.insert(QStringLiteral("sdp"), withStreamIds(map.value(QStringLiteral("sdp")).toString()));
    return map;
}

void PeerConnection::addCandidate(const QString &candidate, int lineIndex, const QString &, const MethodResult &result)
{
    // The order of the checks shows in the answers: the end-of-candidates mark succeeds even on a
    // closed connection, while a real candidate is refused there.
    QString line = candidate.trimmed();
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    // An empty candidate marks the end of the far end's candidates; there is
    // nothing to add.
    if (line.isEmpty()) {
        result.success();
        return;
    }
    if (!_webrtc || _closedByPlugin) {
        result.error(QStringLiteral("AddIceCandidateFailed"), QStringLiteral("Error peer connection is closed"));
        return;
    }
    // Eight parts are the least a candidate has: foundation, component, transport, priority,
    // address, port, the word "typ" and the type. "candidate:1 1 UDP 1000 host 5000 typ host"
    // splits into exactly eight and passes; without the last word it has seven and is refused.
    if (!line.startsWith(QLatin1String("candidate:")) || line.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 8) {
        result.error(QStringLiteral("AddIceCandidateFailed"), QStringLiteral("Error the candidate could not be read"));
        return;
    }
    if (lineIndex < 0) {
        result.error(QStringLiteral("AddIceCandidateFailed"), QStringLiteral("Error invalid media line index"));
        return;
    }
    // With a far end's description of two sections, indexes 0 and 1 pass and 2 is refused. Before
    // there is a description nothing can be compared, so the index goes to webrtcbin as it is.
    if (const auto remote = description(false)) {
        GstSDPMessage *message = nullptr;
        if (gst_sdp_message_new_from_text(remote->value(QStringLiteral("sdp")).toString().toUtf8().constData(),
                                          &message) == GST_SDP_OK) {
            const bool inRange = guint(lineIndex) < gst_sdp_message_medias_len(message);
            gst_sdp_message_free(message);
            if (!inRange) {
                result.error(QStringLiteral("AddIceCandidateFailed"), QStringLiteral("Error invalid media line index"));
                return;
            }
        }
    }
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(lineIndex), line.toUtf8().constData());
    // Says that the candidate was handed over, not that it leads anywhere: the signal gives no
    // answer.
    result.success();
}

// A null pad asks for the whole connection; a sender's or receiver's pad narrows the report to its
// stream.
void PeerConnection::getStats(GstPad *pad, const MethodResult &result)
{
    if (!_webrtc) {
        result.error(QStringLiteral("GetStatsFailed"), QStringLiteral("Error "));
        return;
    }
    // Collected here, on the main thread, and moved into the promise, because the reply is read on
    // an engine thread where the records must not be touched.
    StatsContext context = statsContext(pad);
    GstPromise *promise =
        newPromise(_relay, [result, context = std::move(context)](const GstStructure *reply) -> EngineRelay::Work {
            const QString error = errorText(reply);
            const QVariantList stats = error.isEmpty() ? webrtcStats(reply, context) : QVariantList();
            return [result, stats, error](QObject *) {
                if (error.isEmpty())
                    result.success(QVariantMap{{QStringLiteral("stats"), stats}});
                else
                    result.error(QStringLiteral("GetStatsFailed"), QStringLiteral("Error ") + error);
            };
        });
    g_signal_emit_by_name(_webrtc, "get-stats", pad, promise);
    gst_promise_unref(promise);
}

// Gathers what the engine's report does not know: which track, meters and media source belong to
// each SSRC. webrtcStats joins the two by that number.
StatsContext PeerConnection::statsContext(GstPad *pad)
{
    StatsContext context;
    context.onlyKnownStreams = pad != nullptr;
    for (const auto &record : transceivers()) {
        // Without a pad both sides of each record take part. With one, just the side whose pad it
        // is, so a sender's report does not list what the same transceiver receives.
        const bool sender = record->sinkPad && (!pad || pad == record->sinkPad);
        const bool receiver = record->sourcePad && (!pad || pad == record->sourcePad);
        if (sender && record->senderTrack) {
            const QString sourceId = QStringLiteral("media-source_") + record->senderId;
            const bool video = record->kind == QLatin1String("video");
            StatsStream stream{
                record->kind, record->senderTrack->id, sourceId, 0, nullptr, video ? record->encodedFrames : nullptr};
            // padSsrc also fills in the stream's clock rate, through the pointer, before the
            // stream is copied into the table. A sender that has no caps yet is left out here but
            // still listed as a media source below.
            if (const auto ssrc = padSsrc(record->sinkPad, &stream.clockRate))
                context.sent.insert(*ssrc, stream);
            context.mediaSources.append(StatsMediaSource{sourceId, record->kind, record->senderTrack->id,
                                                         video || record->audioSource ? nullptr : record->sentAudio,
                                                         video ? record->sourceFrames : nullptr});
        }
        if (receiver) {
            const ReceivedMeters meters = receivedMeters(record->sourcePad, false);
            const bool video = record->kind == QLatin1String("video");
            StatsStream stream{record->kind,
                               record->receiverTrack ? record->receiverTrack->id : QString(),
                               {},
                               0,
                               video ? nullptr : meters.audio,
                               video ? meters.frames : nullptr};
            if (const auto ssrc = padSsrc(record->sourcePad, &stream.clockRate))
                context.received.insert(*ssrc, stream);
        }
    }
    return context;
}

// Returns the reason for a refusal, or nothing when the configuration was taken. All comparisons
// come before the first change.
std::optional<QString> PeerConnection::setConfiguration(const RtcConfiguration &configuration)
{
    if (!_webrtc) {
        _configuration = configuration;
        return std::nullopt;
    }
    // webrtcbin only ever adds TURN servers, and only before it gathers:
    // a configuration that needs more than that is refused as a whole
    // rather than half applied.
    const QStringList wanted = turnAddresses(configuration);
    // The empty text is turnAddresses' mark for an address it could not make sense of.
    if (wanted.contains(QString()))
        return QStringLiteral("a TURN server address cannot be read");
    // Addresses are compared whole, credentials included, so a server with a new password counts
    // as the old one removed. With A applied, a wish for A and B goes on to the next check, while
    // a wish for B alone is refused here.
    for (const QString &applied : std::as_const(_turnServers))
        if (!wanted.contains(applied))
            return QStringLiteral("TURN servers cannot be removed or renewed on this connection");
    QStringList added;
    for (const QString &address : wanted)
        if (!_turnServers.contains(address) && !added.contains(address))
            added.append(address);
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(_webrtc, "ice-gathering-state", &gathering, nullptr);
    // Changes that need no new server are still allowed after gathering began.
    if (!added.isEmpty() && gathering != GST_WEBRTC_ICE_GATHERING_STATE_NEW)
        return QStringLiteral("TURN servers cannot be added once gathering began");
    _configuration = configuration;
    applyPolicyAndStun(_webrtc, configuration);
    for (const QString &address : std::as_const(added)) {
        if (!addTurnServer(_webrtc, address))
            return QStringLiteral("the TURN server was refused");
        // Noted at once, so that the next call sees the server as applied and does not add it
        // twice.
        _turnServers.append(address);
    }
    return std::nullopt;
}

namespace {

// GObject hands out an enum property as an int. Without an element the answer is 0, the first name
// in each of the tables below, so a connection without an engine reads as "stable" or "new".
int enumProperty(GstElement *element, const char *name)
{
    gint value = 0;
    if (element)
        g_object_get(element, name, &value, nullptr);
    return value;
}

} // namespace

// The names stand in the order of the engine's enum, where "closed" is 1. After close() that value
// is put in by hand, because the engine keeps running for the grace time and would still report
// its old state. A number outside the table gives an invalid value rather than a wrong name.
QVariant PeerConnection::signalingState() const
{
    static const char *const names[] = {
        "stable", "closed", "have-local-offer", "have-remote-offer", "have-local-pranswer", "have-remote-pranswer"};
    const int state = _closedByPlugin ? 1 : enumProperty(_webrtc, "signaling-state");
    return state >= 0 && state < 6 ? QVariant(QString::fromLatin1(names[state])) : QVariant();
}

// Gathering has no closed state, so this one is read from the engine even after close().
QVariant PeerConnection::iceGatheringState() const
{
    static const char *const names[] = {"new", "gathering", "complete"};
    const int state = enumProperty(_webrtc, "ice-gathering-state");
    return state >= 0 && state < 3 ? QVariant(QString::fromLatin1(names[state])) : QVariant();
}

// Here "failed" (4) comes before "disconnected" (5), the other way round than in connectionState
// below. Each table follows its own engine enum, so they must not be merged or sorted alike.
QVariant PeerConnection::iceConnectionState() const
{
    static const char *const names[] = {"new",    "checking",     "connected", "completed",
                                        "failed", "disconnected", "closed"};
    const int state = _closedByPlugin ? 6 : enumProperty(_webrtc, "ice-connection-state");
    return state >= 0 && state < 7 ? QVariant(QString::fromLatin1(names[state])) : QVariant();
}

// "disconnected" is 3 and "failed" 4 here; "closed" is 5, the value forced after close().
QVariant PeerConnection::connectionState() const
{
    static const char *const names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    const int state = _closedByPlugin ? 5 : enumProperty(_webrtc, "connection-state");
    return state >= 0 && state < 6 ? QVariant(QString::fromLatin1(names[state])) : QVariant();
}

void PeerConnection::iceCandidateFound(int lineIndex, const QString &candidate)
{
    // Stays empty when there is no local description yet or the index lies beyond its sections.
    // The event then still carries the line index, by which the far end can place the candidate.
    QString mid;
    if (const auto local = description(true)) {
        GstSDPMessage *message = nullptr;
        if (gst_sdp_message_new_from_text(local->value(QStringLiteral("sdp")).toString().toUtf8().constData(),
                                          &message) == GST_SDP_OK) {
            if (guint(lineIndex) < gst_sdp_message_medias_len(message))
                mid = sdpAttribute(gst_sdp_message_get_media(message, guint(lineIndex)), "mid");
            gst_sdp_message_free(message);
        }
    }
    QString line = candidate;
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    post(QVariantMap{{QStringLiteral("event"), QStringLiteral("onCandidate")},
                     {QStringLiteral("candidate"), QVariantMap{{QStringLiteral("candidate"), line},
                                                               {QStringLiteral("sdpMLineIndex"), lineIndex},
                                                               {QStringLiteral("sdpMid"), mid}}}});
}

// Finds the record by the engine's object, or makes one. The record's own reference keeps that
// object alive, so its address cannot come to mean another transceiver. Main thread only, like the
// record list itself.
TransceiverRecord &PeerConnection::recordFor(GstWebRTCRTPTransceiver *transceiver)
{
    for (const auto &record : _transceivers)
        if (record->transceiver == transceiver)
            return *record;
    auto record = std::make_unique<TransceiverRecord>();
    record->transceiver = static_cast<GstWebRTCRTPTransceiver *>(gst_object_ref(transceiver));
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    // A kind the engine does not know yet counts as audio; addTrack corrects it when a video track
    // is sent. Video starts with empty parameters until then.
    record->kind = kind == GST_WEBRTC_KIND_VIDEO ? QStringLiteral("video") : QStringLiteral("audio");
    record->senderId = newMediaId();
    record->receiverId = newMediaId();
    record->senderParameters = record->kind == QLatin1String("audio") ? audioParameters() : RtpParameters{};
    record->receiverParameters = record->senderParameters;
    // The far end's chain may have been made already, on its streaming
    // thread, with this very slot.
    record->receiverTransform =
        FrameTransformElement::receiverSlotOf(GST_OBJECT(transceiver), cryptorsRequired(_webrtc));
    record->senderTransform->requireCryptor(cryptorsRequired(_webrtc));
    // The list holds pointers, so the reference returned here, and those handed out before, stay
    // valid when the list grows.
    _transceivers.push_back(std::move(record));
    return *_transceivers.back();
}

const std::vector<std::unique_ptr<TransceiverRecord>> &PeerConnection::transceivers()
{
    // Transceivers that a far end's offer created are known to the engine
    // only; take them in, in the engine's order.
    if (_webrtc) {
        // The array comes with its own references and is released whole. Transceivers already
        // known are merely found again, so calling this often adds nothing twice; records are not
        // taken out before the connection goes.
        GArray *all = nullptr;
        g_signal_emit_by_name(_webrtc, "get-transceivers", &all);
        if (all) {
            for (guint i = 0; i < all->len; ++i)
                recordFor(g_array_index(all, GstWebRTCRTPTransceiver *, i));
            g_array_unref(all);
        }
    }
    return _transceivers;
}

// Goes by the mid, which a transceiver gets through negotiation. Before that its mid reads as
// empty text, so a new transceiver cannot be told apart from another by this id.
TransceiverRecord *PeerConnection::transceiverById(const QString &id)
{
    for (const auto &record : transceivers())
        if (mid(*record) == id)
            return record.get();
    return nullptr;
}

// Sender and receiver ids are made once, in recordFor, and do not change with the track or with
// negotiation, unlike the mid.
TransceiverRecord *PeerConnection::senderById(const QString &id)
{
    for (const auto &record : transceivers())
        if (record->senderId == id)
            return record.get();
    return nullptr;
}

TransceiverRecord *PeerConnection::receiverById(const QString &id)
{
    for (const auto &record : transceivers())
        if (record->receiverId == id)
            return record.get();
    return nullptr;
}

QString PeerConnection::mid(const TransceiverRecord &record) const
{
    // Null until the engine has given the section a mid, and then turned into empty text. The
    // string is a copy, to be freed here.
    gchar *value = nullptr;
    g_object_get(record.transceiver, "mid", &value, nullptr);
    const QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

// The direction asked for, which the next offer or answer puts forward. What both ends agreed on
// is currentDirection.
int PeerConnection::direction(const TransceiverRecord &record) const
{
    GstWebRTCRTPTransceiverDirection value = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(record.transceiver, "direction", &value, nullptr);
    return ourDirection(value);
}

std::optional<int> PeerConnection::currentDirection(const TransceiverRecord &record) const
{
    GstWebRTCRTPTransceiverDirection value = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(record.transceiver, "current-direction", &value, nullptr);
    // Nothing has been agreed yet, which callers must be able to tell from an agreed "inactive".
    if (value == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE)
        return std::nullopt;
    return ourDirection(value);
}

void PeerConnection::setDirection(TransceiverRecord &record, int value)
{
    g_object_set(record.transceiver, "direction", engineDirection(value), nullptr);
}

void PeerConnection::stopTransceiver(TransceiverRecord &record)
{
    // webrtcbin cannot stop a transceiver; an inactive one with nothing to
    // send is what the far end sees of a stopped one.
    replaceTrack(record, nullptr);
    // Set after the track has been let go, and before the far track's end is announced. The record
    // and its pads stay, since webrtcbin keeps the transceiver.
    setDirection(record, Inactive);
    remoteTrackEnded(record);
}

QVariantMap PeerConnection::senderMap(const TransceiverRecord &record) const
{
    return QVariantMap{{QStringLiteral("senderId"), record.senderId},
                       {QStringLiteral("ownsTrack"), true},
                       {QStringLiteral("rtpParameters"), rtpParametersToMap(record.senderParameters)},
                       {QStringLiteral("track"), mediaTrackToMap(record.senderTrack.get())},
                       {QStringLiteral("dtmfSender"), dtmfSenderToMap(record.senderId, 0, 0)}};
}

QVariantMap PeerConnection::receiverMap(const TransceiverRecord &record) const
{
    return QVariantMap{{QStringLiteral("receiverId"), record.receiverId},
                       {QStringLiteral("rtpParameters"), rtpParametersToMap(record.receiverParameters)},
                       {QStringLiteral("track"), mediaTrackToMap(record.receiverTrack.get())}};
}

// Id and mid are the same value here, so a transceiver described before negotiation carries an
// empty id.
QVariantMap PeerConnection::transceiverMap(const TransceiverRecord &record) const
{
    const QString id = mid(record);
    return QVariantMap{{QStringLiteral("transceiverId"), id},
                       {QStringLiteral("mid"), id},
                       {QStringLiteral("direction"), transceiverDirectionString(direction(record)).value_or(QString())},
                       {QStringLiteral("sender"), senderMap(record)},
                       {QStringLiteral("receiver"), receiverMap(record)}};
}

namespace {

// Carries one encoding's activity and bitrate cap out on a send branch,
// and a video branch's frame-rate cap; false, changing nothing, when the
// encoder cannot keep under a cap.
bool applySendEncoding(GstElement *branch, VideoSendFeed *videoFeed, double trackFrameRate, const RtpEncoding &encoding)
{
    // The names are the ones written into the send branch texts at the top; renaming an element
    // there makes this fail. Each lookup returns a reference or null, and both are given back at
    // the end.
    GstElement *encoder = gst_bin_get_by_name(GST_BIN(branch), "encoder");
    GstElement *valve = gst_bin_get_by_name(GST_BIN(branch), "valve");
    bool applied = encoder && valve;
    const char *property = videoFeed ? "target-bitrate" : "bitrate";
    gint bitrate = 0;
    if (applied) {
        // The limits are read from the encoder itself. Without a cap, video falls back to
        // 1,000,000 bit/s and audio to the encoder's own default, so lifting a cap really restores
        // the uncapped rate.
        const auto *range = G_PARAM_SPEC_INT(g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), property));
        bitrate = videoFeed ? defaultVideoBitrate : range->default_value;
        if (encoding.maxBitrate) {
            // The video encoder reads a target of 0 as "choose for me",
            // which is no cap at all.
            applied = *encoding.maxBitrate >= std::max(range->minimum, videoFeed ? 1 : 0);
            // A cap above what the encoder can do is lowered to its maximum, which still keeps
            // under the cap; one below its minimum cannot be kept and was refused above. The
            // maximum fits an int, so the cast loses nothing.
            bitrate = gint(std::min<qint64>(*encoding.maxBitrate, range->maximum));
        }
    }
    if (applied && videoFeed && encoding.maxFramerate)
        applied = *encoding.maxFramerate > 0;
    // A picture cannot be sent larger than it is captured.
    if (applied && videoFeed && encoding.scaleResolutionDownBy)
        applied = *encoding.scaleResolutionDownBy >= 1;
    // All checks are done by now, so a refusal leaves encoder, valve and feed as they were.
    if (applied) {
        g_object_set(encoder, property, bitrate, nullptr);
        // An inactive encoding closes the valve, which drops the packets before webrtcbin. For
        // video the feed is told as well.
        g_object_set(valve, "drop", gboolean(!encoding.active), nullptr);
        if (videoFeed) {
            videoFeed->setMaxFramerate(encoding.maxFramerate ? *encoding.maxFramerate : trackFrameRate);
            videoFeed->setScaleDown(encoding.scaleResolutionDownBy.value_or(1.0));
            videoFeed->setActive(encoding.active);
        }
    }
    if (encoder)
        gst_object_unref(encoder);
    if (valve)
        gst_object_unref(valve);
    return applied;
}

// Reads 0 without a track or when the track states no rate. It stands in where the encoding sets
// no cap.
double trackFrameRate(const TransceiverRecord &record)
{
    return record.senderTrack ? record.senderTrack->settings.value(QStringLiteral("frameRate")).toDouble() : 0;
}

// Needs a record with a send branch; callers check that first.
bool applySendEncoding(const TransceiverRecord &record, const RtpEncoding &encoding)
{
    return applySendEncoding(record.sendBranch, record.videoFeed.get(), trackFrameRate(record), encoding);
}

} // namespace

// Builds a send branch for the track, links it to a new webrtcbin pad and ties both to the
// transceiver's record. The order is: settle the SSRC, start the branch, set up the transform, and
// let the track feed it last. On failure it returns null with the branch taken out again.
TransceiverRecord *PeerConnection::addTrack(const std::shared_ptr<MediaTrack> &track, const QStringList &streamIds)
{
    if (!_webrtc || _closedByPlugin || !track)
        return nullptr;
    const bool video = track->kind == QLatin1String("video");
    // Video needs a frame source and audio a capture; other kinds are refused before anything is
    // built.
    if (video ? !track->frames : (track->kind != QLatin1String("audio") || !track->capture))
        return nullptr;
    GError *error = nullptr;
    GstElement *branch = gst_parse_bin_from_description(video ? videoSendBranch : audioSendBranch, TRUE, &error);
    if (!branch) {
        qCWarning(mediaLog) << "send branch:" << (error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        return nullptr;
    }
    gst_bin_add(GST_BIN(_pipeline), branch);
    // Without caps on the request the engine takes the transceiver for
    // audio until the first buffer arrives, and an offer made before then
    // would not offer VP8. The caps name the payloader's ssrc, so that the
    // offer does too even when it is made before the first buffer: a far
    // end's webrtcbin places a stream of no announced source on the
    // bundle's first section (a data channel, or a call's microphone), and
    // where that section carries no media it crashes.
    GstElement *payloader = gst_bin_get_by_name(GST_BIN(branch), "payloader");
    // The upper bound is left out, so the number runs from 1 to 0xfffffffe. 0 is avoided because
    // farEndStream, for one, uses it for "no source known".
    const guint ssrc = QRandomGenerator::global()->bounded(1u, 0xffffffffu);
    guint sentSsrc = ssrc;
    g_object_set(payloader, "ssrc", ssrc, nullptr);
    gst_object_unref(payloader);
    // Gives for example "...,clock-rate=48000,ssrc=(uint)1234". The type has to be spelled out:
    // caps text reads a bare number as a signed int, and the lookups by unsigned int would then
    // not find it.
    const QByteArray sendCaps =
        QByteArray(video ? videoRtpCaps : audioRtpCaps) + ",ssrc=(uint)" + QByteArray::number(ssrc);
    GstCaps *requestCaps = gst_caps_from_string(sendCaps.constData());
    // Asking for a sink pad makes webrtcbin supply a transceiver, either a new one or one it
    // already has that fits. That is why the preferences are examined below before the SSRC is
    // final.
    GstPad *sinkPad = gst_element_request_pad(
        _webrtc, gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(_webrtc), "sink_%u"), nullptr, requestCaps);
    gst_caps_unref(requestCaps);
    GstPad *output = gst_element_get_static_pad(branch, "src");
    const bool linked = sinkPad && gst_pad_link(output, sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(output);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    if (linked)
        g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    if (!transceiver) {
        if (sinkPad) {
            gst_element_release_request_pad(_webrtc, sinkPad);
            gst_object_unref(sinkPad);
        }
        // Stopped before it is removed: the pipeline holds the only reference, so removal destroys
        // the branch, and that must not happen to a running element.
        gst_element_set_state(branch, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(_pipeline), branch);
        return nullptr;
    }
    GstCaps *preferences = nullptr;
    g_object_get(transceiver, "codec-preferences", &preferences, nullptr);
    if (preferences) {
        // A transceiver sent on before keeps the source its offers name:
        // the new track goes out under it.
        guint announced = 0;
        if (!gst_caps_is_empty(preferences) &&
            gst_structure_get_uint(gst_caps_get_structure(preferences, 0), "ssrc", &announced)) {
            // For example, offers already name source 1234 and this branch drew 5678: the
            // payloader is set back to 1234 and the transform is told the same further down. The
            // branch has not started yet, so no packet has gone out under 5678.
            payloader = gst_bin_get_by_name(GST_BIN(branch), "payloader");
            g_object_set(payloader, "ssrc", announced, nullptr);
            gst_object_unref(payloader);
            sentSsrc = announced;
        }
        gst_caps_unref(preferences);
    } else {
        GstCaps *caps = gst_caps_from_string(sendCaps.constData());
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
    // Started only now that the SSRC is settled. No media flows yet, because nothing feeds the
    // source before replaceTrack.
    gst_element_sync_state_with_parent(branch);
    TransceiverRecord &record = recordFor(transceiver);
    gst_object_unref(transceiver);
    // The pipeline owns the branch and the record just points to it. The pad's reference, on the
    // other hand, passes to the record and is released in the destructor.
    record.sendBranch = branch;
    record.sinkPad = sinkPad;
    record.streamIds = streamIds;
    // Before the track feeds the branch: no cryptor can bind to the sender
    // before its record exists, and from here on every frame meets it.
    GstElement *transform = gst_bin_get_by_name(GST_BIN(branch), "transform");
    FrameTransformElement::configure(transform, video ? FrameCodec::Vp8 : FrameCodec::Opus, FrameDirection::Send,
                                     record.senderTransform);
    FrameTransformElement::setSsrc(transform, sentSsrc);
    gst_object_unref(transform);
    if (video) {
        // The record was made as audio because the engine had not known the kind, so its receiver
        // parameters describe Opus and are cleared.
        if (record.kind != QLatin1String("video"))
            record.receiverParameters = RtpParameters{};
        record.kind = QStringLiteral("video");
        record.senderParameters = videoParameters();
        GstElement *encoder = gst_bin_get_by_name(GST_BIN(branch), "encoder");
        GstPad *encoderInput = gst_element_get_static_pad(encoder, "sink");
        // Counts at the encoder's input, after rate limiting and scaling. The frames as captured
        // are counted separately in replaceTrack, so the statistics can show both.
        measureFrames(encoderInput, record.encodedFrames);
        gst_object_unref(encoderInput);
        gst_object_unref(encoder);
        GstElement *source = gst_bin_get_by_name(GST_BIN(branch), "source");
        GstElement *scale = gst_bin_get_by_name(GST_BIN(branch), "scale");
        const double rate = track->settings.value(QStringLiteral("frameRate")).toDouble();
        record.videoFeed = std::make_shared<VideoSendFeed>(source, int(rate), scale);
        gst_object_unref(source);
        gst_object_unref(scale);
    }
    // From here frames or samples reach the branch. It must come after the transform and the video
    // feed are in place, as replaceTrack picks the video path by the feed.
    replaceTrack(record, track);
    // Brings the encoder to the stated defaults: active, 1,000,000 bit/s, the track's own frame
    // rate, full size. The front element exists because videoParameters puts one in.
    if (video)
        applySendEncoding(record, record.senderParameters.encodings.front());
    return &record;
}

TransceiverRecord *PeerConnection::addTransceiver(const std::shared_ptr<MediaTrack> &track, const QString &kind,
                                                  const std::optional<TransceiverInit> &init)
{
    if (!_webrtc || _closedByPlugin)
        return nullptr;
    TransceiverRecord *record = nullptr;
    // With a track the transceiver comes out of addTrack, branch and all; without one the engine
    // is asked for it directly, and the caps tell it the kind and codec.
    if (track) {
        record = addTrack(track, init && init->streamIds ? *init->streamIds : QStringList{});
    } else {
        GstCaps *caps = gst_caps_from_string(kind == QLatin1String("video") ? videoRtpCaps : audioRtpCaps);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // Both ways unless told otherwise, also for a transceiver that has nothing to send yet.
        const int wanted = init && init->direction ? *init->direction : SendRecv;
        g_signal_emit_by_name(_webrtc, "add-transceiver", engineDirection(wanted), caps, &transceiver);
        gst_caps_unref(caps);
        if (transceiver) {
            record = &recordFor(transceiver);
            gst_object_unref(transceiver);
        }
    }
    if (!record)
        return nullptr;
    // A pad request cannot state a direction, so the track case sets it afterwards. The stream ids
    // likewise have to be stored for the trackless case.
    if (init && init->direction)
        setDirection(*record, *init->direction);
    if (init && init->streamIds)
        record->streamIds = *init->streamIds;
    if (init && init->sendEncodings && !init->sendEncodings->empty()) {
        // The list may hold several encodings, but the branch encodes one stream, so only the
        // first is carried out there; the rest of the parameters describe the sender.
        RtpParameters wanted = record->senderParameters;
        wanted.encodings = *init->sendEncodings;
        if (record->sendBranch && !applySendEncoding(*record, wanted.encodings.front()))
            qCWarning(mediaLog) << "the first send encoding cannot be applied";
        record->senderParameters = wanted;
    }
    return record;
}

// Returns the reason for a refusal, or nothing on success. Refusals come before anything is stored
// or changed. An empty list asks for the preferences the transceiver had before the first call.
std::optional<QString> PeerConnection::setCodecPreferences(TransceiverRecord &record,
                                                           const QList<CodecCapability> &codecs)
{
    QList<CodecCapability> wanted;
    for (const CodecCapability &codec : codecs) {
        // webrtcbin would write a codec of the other kind into the section
        // as it is, and the far end could not read the description.
        if (mediaKindName(codec.kind) != record.kind)
            return QStringLiteral("the transceiver carries %1, not %2").arg(record.kind, codec.mimeType());
        if (!wanted.contains(codec))
            wanted.append(codec);
    }
    // The send branch encodes one codec, and webrtcbin offers only what
    // the branch gives of the preferences: leaving it out leaves nothing
    // to offer.
    const std::optional<CodecCapability> sent =
        record.sendBranch ? sentCodec(mediaTypeFromString(record.kind)) : std::nullopt;
    if (!wanted.isEmpty() && sent && !wanted.contains(*sent))
        return QStringLiteral("the preferences leave out %1, which the transceiver sends").arg(sent->mimeType());

    GstCaps *current = nullptr;
    g_object_get(record.transceiver, "codec-preferences", &current, nullptr);
    // Saved once, on the first call. Even an empty text is saved, which marks the step as done;
    // otherwise a second call would take this method's own caps for the original ones.
    if (!record.ownCodecPreferences) {
        gchar *text = current ? gst_caps_to_string(current) : nullptr;
        record.ownCodecPreferences = QByteArray(text ? text : "");
        g_free(text);
    }
    if (current)
        gst_caps_unref(current);

    // A branch's offers must name the source its payloader sends under
    // (see addTrack).
    std::optional<guint> ssrc;
    if (record.sendBranch) {
        GstElement *payloader = gst_bin_get_by_name(GST_BIN(record.sendBranch), "payloader");
        if (payloader) {
            guint value = 0;
            g_object_get(payloader, "ssrc", &value, nullptr);
            // Read from the payloader rather than kept from addTrack, since addTrack may have
            // changed it to the source announced earlier.
            ssrc = value;
            gst_object_unref(payloader);
        }
    }
    // With a branch, going back to the defaults means naming the codec it sends, with the source
    // of its payloader at this time.
    if (wanted.isEmpty() && ssrc && sent)
        wanted.append(*sent);

    GstCaps *caps = nullptr;
    if (!wanted.isEmpty()) {
        caps = gst_caps_new_empty();
        for (const CodecCapability &codec : wanted) {
            GstCaps *one = gst_caps_from_string(codec.rtpCaps().toUtf8().constData());
            if (!one)
                continue;
            // Only the codec the branch encodes goes out under this source; the others are merely
            // what this side would receive. Wishes for VP8 and VP9 give two caps entries, with the
            // SSRC on the VP8 one when VP8 is sent.
            if (ssrc && sent && codec == *sent)
                gst_caps_set_simple(one, "ssrc", G_TYPE_UINT, *ssrc, nullptr);
            gst_caps_append(caps, one);
        }
    } else if (!record.ownCodecPreferences->isEmpty()) {
        caps = gst_caps_from_string(record.ownCodecPreferences->constData());
    }
    // Null caps, when the original text was empty, clear the preferences so that the engine
    // chooses by itself again.
    g_object_set(record.transceiver, "codec-preferences", caps, nullptr);
    if (caps)
        gst_caps_unref(caps);
    return std::nullopt;
}

// Takes the sender off its track's audio or frames. An id of 0 means not attached, and both are
// set back to 0, so replaceTrack, close() and the destructor can call it in any order or more than
// once.
void PeerConnection::releaseSender(TransceiverRecord &record)
{
    if (record.audioSender) {
        // The id is good only where it was given out: by the track's own source for system audio,
        // otherwise by the audio manager. The record remembers the source for this moment, since
        // the track may already have been replaced.
        if (record.audioSource)
            record.audioSource->removeSender(record.audioSender);
        else
            AudioManager::sharedInstance().removeSender(record.audioSender);
        record.audioSender = 0;
        record.audioSource.reset();
    }
    if (record.videoSink) {
        record.videoFrames->detach(std::exchange(record.videoSink, 0));
        record.videoFrames.reset();
    }
}

// Swaps what the sender sends without touching the branch, the SSRC or the negotiation, so the far
// end sees the same stream go on. A null track just stops it. False means that the new track does
// not fit the branch, and nothing has changed.
bool PeerConnection::replaceTrack(TransceiverRecord &record, const std::shared_ptr<MediaTrack> &track)
{
    // A track the branch cannot send leaves the sender as it was.
    if (track && record.sendBranch &&
        (record.videoFeed ? !track->frames : track->kind != QLatin1String("audio") || !track->capture))
        return false;
    // The old track is let go before the new one is attached, so two tracks do not feed one branch
    // at the same time.
    releaseSender(record);
    record.senderTrack = track;
    // A transceiver without a branch merely remembers the track: nothing can be sent from it.
    if (!track || !record.sendBranch)
        return true;
    if (record.videoFeed) {
        // A cap set on the encoding outlives the swap. Without one, the feed follows the new
        // track's own rate, say 30 after a screen at 15.
        const std::vector<RtpEncoding> &encodings = record.senderParameters.encodings;
        if (encodings.empty() || !encodings.front().maxFramerate)
            record.videoFeed->setMaxFramerate(trackFrameRate(record));
        record.videoFrames = track->frames;
        // The callback captures the feed, the switch and the meter, not the record, so delivering
        // a frame does not depend on the record's fields.
        record.videoSink = record.videoFrames->attach(
            [feed = record.videoFeed, enabled = track->enabled, meter = record.sourceFrames](const VideoFrame &frame) {
                // The meter wants the size as it is seen: an image of 640 by 480 with a rotation
                // of 90 or 270 counts as 480 wide and 640 high.
                const bool turned = frame.rotation == 90 || frame.rotation == 270;
                meter->frame(turned ? frame.image.height() : frame.image.width(),
                             turned ? frame.image.width() : frame.image.height());
                // The switch is read for each frame, so muting or unmuting the track takes effect
                // without attaching it again.
                feed->push(frame, enabled->load());
            });
        return true;
    }
    GstElement *source = gst_bin_get_by_name(GST_BIN(record.sendBranch), "source");
    // Null for a microphone, which then goes through the audio manager. Stored in the record
    // because releaseSender has to go back to the same place.
    record.audioSource = track->audioSource;
    // A shared screen's system audio is not measured: its sender keeps no
    // meter, and its report carries no level.
    record.audioSender =
        record.audioSource
            ? record.audioSource->addSender(GST_APP_SRC(source), track->enabled)
            : AudioManager::sharedInstance().addSender(GST_APP_SRC(source), track->enabled, record.sentAudio);
    gst_object_unref(source);
    return true;
}

bool PeerConnection::setSenderParameters(TransceiverRecord &record, const RtpParameters &parameters)
{
    // Activity and the bitrate cap are what a send branch carries out, and
    // a video branch its frame-rate cap and scaling too; the other members
    // (priorities, the degradation preference) are kept as hints that only
    // describe the sender.
    const std::vector<RtpEncoding> &before = record.senderParameters.encodings;
    const std::vector<RtpEncoding> &after = parameters.encodings;
    // The number of encodings is fixed when the transceiver is made and cannot be changed here.
    if (before.size() != after.size())
        return false;
    bool branchChanges = false;
    for (size_t index = 0; index < after.size(); ++index) {
        // Compares only what the branch would have to act on. A frame-rate cap on an audio sender
        // is therefore no change and is stored as a mere description.
        if (before[index].active == after[index].active && before[index].maxBitrate == after[index].maxBitrate &&
            (!record.videoFeed || (before[index].maxFramerate == after[index].maxFramerate &&
                                   before[index].scaleResolutionDownBy == after[index].scaleResolutionDownBy)))
            continue;
        // Just the first encoding has a branch behind it. A real change to a later one, or on a
        // sender without a branch, could not be carried out and is refused.
        if (index > 0 || !record.sendBranch)
            return false;
        branchChanges = true;
    }
    if (branchChanges && !applySendEncoding(record, after.front()))
        return false;
    // Stored after the branch has taken the change, so a refusal leaves the description and the
    // real sending in step.
    record.senderParameters = parameters;
    return true;
}

// Stops sending but keeps the transceiver and its branch for later use. A section that went both
// ways becomes receive-only; a send-only one becomes inactive. The far end learns of it at the
// next negotiation.
bool PeerConnection::removeTrack(TransceiverRecord &record)
{
    if (!record.senderTrack)
        return false;
    replaceTrack(record, nullptr);
    const int current = direction(record);
    setDirection(record, current == SendRecv ? RecvOnly : Inactive);
    return true;
}

QString PeerConnection::withStreamIds(const QString &sdp) const
{
    // webrtcbin names a sender's track after its transceiver
    // ("webrtctransceiver0") in its ssrc lines, and a renegotiation carries
    // msid lines over from before. A far end that goes by the first track
    // id it reads would take such a track for another one, so every sending
    // section's msid lines are written afresh from the ids its sender was
    // given.
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    // The text is cut at line ends, gathered section by section and joined again, so sections
    // without a sending track come out just as they went in.
    QStringList result;
    // Sections counted without the data channel's: transceivers are media
    // sections only, so an offer whose data channel came first would pair
    // a new transceiver with the section before its own.
    int section = -1;
    bool sectionIsMedia = false;
    QString sectionMid;
    QStringList pendingSection;
    // Deals with the section gathered so far and starts a new one. On the first call that is the
    // session's head, with the counter still at -1, which goes through unchanged.
    auto flush = [&] {
        const TransceiverRecord *match = nullptr;
        if (section >= 0) {
            // The mid is the sure match. Position counts only for a media section whose
            // transceiver has no mid yet, as in a first offer. With sections data, audio, video
            // the counter gives audio 0 and video 1, matching the first two records.
            for (const auto &record : _transceivers)
                if (!sectionMid.isEmpty() && mid(*record) == sectionMid)
                    match = record.get();
            if (!match && sectionIsMedia && section < int(_transceivers.size()) &&
                mid(*_transceivers[size_t(section)]).isEmpty())
                match = _transceivers[size_t(section)].get();
        }
        if (match && match->senderTrack) {
            // An empty stream id would leave "a=msid: <track>", which
            // far ends read as a stream without a track.
            QStringList streams = match->streamIds;
            streams.removeAll(QString());
            if (streams.isEmpty())
                streams.append(QStringLiteral("-"));
            const QString &track = match->senderTrack->id;
            // All old msid lines go, and the new ones are added below. The ssrc lines stay but get
            // the new ids: "a=ssrc:1234 msid:x webrtctransceiver0" becomes "a=ssrc:1234 msid:S T"
            // for stream S and track T.
            pendingSection.removeIf([](const QString &line) { return line.startsWith(QLatin1String("a=msid:")); });
            for (QString &line : pendingSection) {
                const qsizetype attribute = line.indexOf(QLatin1String(" msid:"));
                if (line.startsWith(QLatin1String("a=ssrc:")) && attribute > 0)
                    line = QStringLiteral("%1 msid:%2 %3").arg(line.left(attribute), streams.first(), track);
            }
            // New lines go right behind the section's mid line. Counting up with each insertion
            // keeps the streams in the order given: S1 and S2 yield "a=msid:S1 T" and then
            // "a=msid:S2 T".
            qsizetype at = pendingSection.size();
            for (qsizetype i = 0; i < pendingSection.size(); ++i)
                if (pendingSection[i].startsWith(QLatin1String("a=mid:")))
                    at = i + 1;
            for (const QString &stream : streams)
                pendingSection.insert(at++, QStringLiteral("a=msid:%1 %2").arg(stream, track));
        }
        result.append(pendingSection);
        pendingSection.clear();
    };
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            flush();
            // A data section leaves the counter alone and also rules out a match by position;
            // otherwise it would be paired with the media section before it.
            sectionIsMedia = !line.startsWith(QLatin1String("m=application"));
            if (sectionIsMedia)
                ++section;
            sectionMid.clear();
        } else if (line.startsWith(QLatin1String("a=mid:"))) {
            sectionMid = line.mid(6);
        }
        pendingSection.append(line);
    }
    // No further "m=" line follows the last section, so it has to be dealt with here.
    flush();
    return result.join(QStringLiteral("\r\n"));
}

// Makes the far end's track known: takes its ids from the far end's description, creates or reuses
// track and stream, connects the frames and posts onTrack. Called for a new pad, and by
// remoteSendingChanged when another track comes on an old one.
void PeerConnection::remoteTrackArrived(GstWebRTCRTPTransceiver *transceiver, GstPad *pad)
{
    if (!transceiver)
        return;
    // No bookkeeping and no event while nobody listens: the library learns
    // of remote tracks only through this event.
    if (!_sink || !_sink->isActive())
        return;
    TransceiverRecord &record = recordFor(transceiver);
    // Kept from the first arrival on; remoteSendingChanged and the statistics go by it. The
    // reference is released when the pad goes, or in the destructor.
    if (!record.sourcePad)
        record.sourcePad = static_cast<GstPad *>(gst_object_ref(pad));
    const QString transceiverMid = mid(record);
    QString streamId;
    QString trackId;
    if (const auto remote = description(false)) {
        GstSDPMessage *message = nullptr;
        if (gst_sdp_message_new_from_text(remote->value(QStringLiteral("sdp")).toString().toUtf8().constData(),
                                          &message) == GST_SDP_OK) {
            for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
                const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
                if (sdpAttribute(media, "mid") != transceiverMid)
                    continue;
                const QStringList msid = sdpAttribute(media, "msid").split(QLatin1Char(' '), Qt::SkipEmptyParts);
                // The value reads "stream track". With fewer than two parts both stay empty; the
                // track then gets an id made here and belongs to no stream.
                if (msid.size() >= 2) {
                    streamId = msid.at(0);
                    trackId = msid.at(1);
                }
            }
            gst_sdp_message_free(message);
        }
    }
    if (trackId.isEmpty())
        trackId = newMediaId();
    auto track = record.receiverTrack;
    // The same id keeps the same track object, so those who hold it go on working. Another id
    // means another track, and the old object is left to its other holders.
    if (!track || track->id != trackId) {
        track = std::make_shared<MediaTrack>(trackId, record.kind, true);
        record.receiverTrack = track;
    }
    QVariantList streams;
    std::shared_ptr<MediaStream> stream;
    // A dash is SDP's way of saying that the track has no stream. Otherwise an existing stream of
    // that id is used again, so a camera and a microphone sent under one id end up together.
    if (!streamId.isEmpty() && streamId != QLatin1String("-")) {
        stream = remoteStreams.value(streamId);
        if (!stream)
            stream = std::make_shared<MediaStream>(streamId);
        stream->addTrack(track);
        streams.append(mediaStreamToMap(*stream, _id));
    }
    QVariantMap event{{QStringLiteral("event"), QStringLiteral("onTrack")},
                      {QStringLiteral("track"), mediaTrackToMap(track.get())},
                      {QStringLiteral("receiver"), receiverMap(record)},
                      {QStringLiteral("streams"), streams}};
    if (unifiedPlan())
        event.insert(QStringLiteral("transceiver"), transceiverMap(record));
    remoteTracks.insert(track->id, track);
    if (stream)
        remoteStreams.insert(stream->id, stream);
    // Connects the decoded pictures of this pad to the track before the event goes out, so a
    // listener that reacts at once finds the track fed.
    if (track->frames)
        RemoteTrackOutput::setFrames(pad, track->frames);
    // Marks the track as announced. remoteTrackEnded acts only on such a record, so each arrival
    // is matched by at most one end.
    record.receiving = true;
    post(event);
}

void PeerConnection::remoteTrackEnded(TransceiverRecord &record)
{
    // An end can be noticed in several ways: the pad goes, the far end's description stops it, or
    // the transceiver is stopped. The flag lets the first one through and silences the rest, and
    // after close() nothing is reported.
    if (!record.receiving || !record.receiverTrack || _closedByPlugin)
        return;
    record.receiving = false;
    const std::shared_ptr<MediaTrack> track = record.receiverTrack;
    // 1 stands for "ended" here, and it is set before the summary for the events is made, so that
    // they describe the track as it is now.
    track->readyState = 1;
    remoteTracks.remove(track->id);
    const QVariantMap summary = trackSummaryMap(*track, true);
    bool inStream = false;
    // The stream's own entry stays until the connection closes, so that it
    // can still be found by its id.
    for (const auto &stream : std::as_const(remoteStreams)) {
        // A track may be in several streams: each that held it gets its own onRemoveTrack,
        // followed by onRemoveStream if it has become empty.
        if (!stream->removeTrack(track->id, track->kind))
            continue;
        inStream = true;
        post(QVariantMap{{QStringLiteral("event"), QStringLiteral("onRemoveTrack")},
                         {QStringLiteral("streamId"), stream->id},
                         {QStringLiteral("trackId"), track->id},
                         {QStringLiteral("track"), summary}});
        if (stream->audioTracks.empty() && stream->videoTracks.empty())
            post(QVariantMap{{QStringLiteral("event"), QStringLiteral("onRemoveStream")},
                             {QStringLiteral("streamId"), stream->id}});
    }
    // A track without a stream still has to be announced as gone, with an empty stream id.
    if (!inStream)
        post(QVariantMap{{QStringLiteral("event"), QStringLiteral("onRemoveTrack")},
                         {QStringLiteral("streamId"), QString()},
                         {QStringLiteral("trackId"), track->id},
                         {QStringLiteral("track"), summary}});
}

void PeerConnection::remotePadRemoved(GstPad *pad)
{
    for (const auto &record : _transceivers)
        if (record->sourcePad == pad) {
            // The track's end is reported first and the pad's reference dropped after. A pad that
            // no record knows, because nobody listened when it came, is passed over.
            remoteTrackEnded(*record);
            gst_object_unref(std::exchange(record->sourcePad, nullptr));
        }
}

namespace {

// Looks for the name alone, since direction flags such as "inactive" carry no value that could be
// read.
bool hasAttribute(const GstSDPMedia *media, const char *name)
{
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i)
        if (g_strcmp0(gst_sdp_media_get_attribute(media, i)->key, name) == 0)
            return true;
    return false;
}

} // namespace

void PeerConnection::remoteSendingChanged()
{
    // webrtcbin keeps a section's pad, and its old direction, when the far
    // end stops sending on it; only the far end's description tells.
    const auto remote = description(false);
    if (!remote)
        return;
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(remote->value(QStringLiteral("sdp")).toString().toUtf8().constData(), &message) !=
        GST_SDP_OK)
        return;
    // Both tables go by mid: whether the far end sends on the section, and the id of the track it
    // names there. They are filled first, so the parsed message can be freed before any event goes
    // out.
    QHash<QString, bool> sending;
    QHash<QString, QString> sentTracks;
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
        const QString sectionMid = sdpAttribute(media, "mid");
        // Seen from the far end: port 0 means a rejected section, and "recvonly" and "inactive"
        // mean that it sends nothing. Without any direction line SDP takes "sendrecv", so that
        // counts as sending.
        sending.insert(sectionMid, gst_sdp_media_get_port(media) != 0 && !hasAttribute(media, "recvonly") &&
                                       !hasAttribute(media, "inactive"));
        const QStringList msid = sdpAttribute(media, "msid").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (msid.size() >= 2)
            sentTracks.insert(sectionMid, msid.at(1));
    }
    gst_sdp_message_free(message);
    for (const auto &record : _transceivers) {
        const QString recordMid = mid(*record);
        const auto found = sending.constFind(recordMid);
        // A transceiver whose section the description does not have, such as one added after the
        // offer, has nothing to learn from it.
        if (found == sending.constEnd())
            continue;
        // webrtcbin cannot take a section that stopped back to receiving
        // (it refuses the change of direction), so a track that went stays
        // gone.
        if (!*found) {
            remoteTrackEnded(*record);
            continue;
        }
        // The far end sends another track on a section it used before:
        // webrtcbin keeps the section's pad, so no pad announces it. The old
        // track ends and the new one arrives on the same pad.
        const QString sent = sentTracks.value(recordMid);
        if (record->receiving && record->sourcePad && record->receiverTrack && !sent.isEmpty() &&
            record->receiverTrack->id != sent) {
            GstPad *pad = static_cast<GstPad *>(gst_object_ref(record->sourcePad));
            // The end comes first because remoteTrackArrived puts the new track in the record,
            // after which the old one could no longer be named. The record already exists, so the
            // arrival does not lengthen the list that this loop is walking.
            remoteTrackEnded(*record);
            remoteTrackArrived(record->transceiver, pad);
            gst_object_unref(pad);
        }
    }
}

DataChannel *PeerConnection::createDataChannel(const QString &label, const std::optional<DataChannelInit> &init)
{
    if (!_webrtc || _closedByPlugin)
        return nullptr;
    // Only options that were given are set; for the others the engine's own defaults hold.
    GstStructure *options = gst_structure_new_empty("application/data-channel");
    if (init) {
        if (init->ordered)
            gst_structure_set(options, "ordered", G_TYPE_BOOLEAN, gboolean(*init->ordered), nullptr);
        if (init->maxRetransmits)
            gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init->maxRetransmits, nullptr);
        if (init->protocol)
            gst_structure_set(options, "protocol", G_TYPE_STRING, init->protocol->toUtf8().constData(), nullptr);
        if (init->negotiated)
            gst_structure_set(options, "negotiated", G_TYPE_BOOLEAN, gboolean(*init->negotiated), nullptr);
        if (init->id)
            gst_structure_set(options, "id", G_TYPE_INT, *init->id, nullptr);
    }
    GstWebRTCDataChannel *channel = nullptr;
    g_signal_emit_by_name(_webrtc, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (!channel)
        return nullptr;
    // Watched from the moment it exists, before this side does anything else with it, so early
    // state changes are not missed.
    auto relay = DataChannel::observe(channel);
    const QString pluginId = newMediaId();
    // The plugin id, not the stream id, names the channel from here on, because the stream id may
    // not be known before the connection is up. It is part of the event channel's name, so each
    // channel has its own.
    auto *record = new DataChannel(channel, relay, _id, pluginId, *_context.messenger,
                                   _context.channelPrefix + QStringLiteral("dataChannelEvent") + _id + pluginId, this);
    gst_object_unref(channel);
    adoptDataChannel(record);
    return record;
}

void PeerConnection::adoptDataChannel(DataChannel *channel)
{
    _dataChannels.insert(channel->pluginId(), channel);
    // Deleted through the event loop rather than on the spot, since the signal comes from the
    // channel itself and it must not vanish during its own call.
    connect(channel, &DataChannel::finished, channel, &QObject::deleteLater);
}

void PeerConnection::remoteDataChannelOpened(GstWebRTCDataChannel *channel, const std::shared_ptr<EngineRelay> &relay)
{
    gint streamId = -1;
    g_object_get(channel, "id", &streamId, nullptr);
    // An id of -1 means that the channel has no stream, and a closed connection takes no new ones.
    // Detaching the relay ends the watch begun on the engine's thread in dataChannelOpened.
    if (streamId == -1 || _closedByPlugin) {
        relay->detach();
        return;
    }
    const QString pluginId = newMediaId();
    auto *record = new DataChannel(channel, relay, _id, pluginId, *_context.messenger,
                                   _context.channelPrefix + QStringLiteral("dataChannelEvent") + _id + pluginId, this);
    adoptDataChannel(record);
    post(QVariantMap{{QStringLiteral("event"), QStringLiteral("didOpenDataChannel")},
                     {QStringLiteral("id"), streamId},
                     {QStringLiteral("label"), record->label()},
                     {QStringLiteral("pluginId"), pluginId}});
}

void PeerConnection::closeDataChannel(const QString &pluginId)
{
    // Taken out of the table first, so close() and detachEventChannels do not handle it again.
    // From here it lives on its own until it reports that it has finished. An unknown id does
    // nothing.
    DataChannel *channel = _dataChannels.take(pluginId);
    if (channel)
        channel->closeWhenDone();
}

// Does its work once; later calls, the destructor's among them, return at the first check. The
// connection then reads as closed for its users although the pipeline runs a little longer.
void PeerConnection::close()
{
    if (_closedByPlugin || !_pipeline)
        return;
    // Set before the states are posted: signalingState and its siblings answer "closed" because of
    // this flag, not because the engine has stopped.
    _closedByPlugin = true;
    remoteStreams.clear();
    remoteTracks.clear();
    // The far end learns of the close through its data channels, so they
    // are closed before the transport stops; after that they report
    // nothing more here.
    for (DataChannel *channel : std::as_const(_dataChannels)) {
        channel->close();
        channel->stopObserving();
    }
    // Captures and cameras are let go at once, not after the grace time, so a microphone is not
    // kept in use by a call that has ended.
    for (const auto &record : _transceivers)
        releaseSender(*record);
    postState("signalingState", signalingState());
    postState("iceConnectionState", iceConnectionState());
    postState("peerConnectionState", connectionState());
    GstElement *pipeline = std::exchange(_pipeline, nullptr);
    // Without an application there is no event loop to run a timer, so the pipeline stops here and
    // now.
    if (!QCoreApplication::instance()) {
        stopPipeline(pipeline);
        return;
    }
    // An application that ends within the grace time never runs the timer;
    // its pipelines stop with it rather than run into the process's exit.
    if (closingPipelines().isEmpty()) {
        // Removed before it is added, so the routine stands in Qt's list once however many
        // connections have closed.
        qRemovePostRoutine(stopClosingPipelines);
        qAddPostRoutine(stopClosingPipelines);
    }
    closingPipelines().append(pipeline);
    // Tied to the application, not to this object, which may well be deleted within the 300 ms.
    // The pipeline is captured by pointer and its reference lies with the list.
    QTimer::singleShot(closingGraceMs, QCoreApplication::instance(), [pipeline] {
        // False when stopClosingPipelines got there first; the pipeline is then already released
        // and must not be touched.
        if (closingPipelines().removeOne(pipeline))
            stopPipeline(pipeline);
    });
}

// The last step of taking the connection down, after close() has sent its final events. The data
// channels' event channels go before the channels themselves, and with _sink gone post() does
// nothing any more.
void PeerConnection::detachEventChannels()
{
    for (DataChannel *channel : std::as_const(_dataChannels))
        channel->detachEventChannel();
    qDeleteAll(_dataChannels);
    _dataChannels.clear();
    if (_eventChannel) {
        _eventChannel->removeStreamHandler();
        _eventChannel.reset();
    }
    _sink.reset();
}

} // namespace plimor

#include "moc_peer_connection.cpp"
