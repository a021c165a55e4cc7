#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "media_plugin/codec_capabilities.h"
#include "media_plugin/crypto/frame_transform.h"
#include "media_plugin/engine_relay.h"
#include "media_plugin/media_meters.h"
#include "media_plugin/media_objects.h"
#include "media_plugin/rtc_configuration.h"
#include "media_plugin/rtp_maps.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace plimor {

class DataChannel;
class VideoSendFeed;
struct StatsContext;

// What every connection of one plugin shares.
struct PeerConnectionContext {
    Messenger *messenger = nullptr;
    QString channelPrefix;
    // Host addresses ICE gathers on; empty lets the agent find them.
    QStringList iceHostAddresses;
    // Where the far end's audio plays (a GStreamer bin description).
    QString playbackSink;
};

// A sender, its receiver and the engine's transceiver between them. The
// plugin keeps the ids and parameters that webrtcbin has no record of.
struct TransceiverRecord {
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    QString kind;
    QString senderId;
    QString receiverId;
    std::shared_ptr<MediaTrack> senderTrack;
    QStringList streamIds;
    RtpParameters senderParameters;
    RtpParameters receiverParameters;
    std::shared_ptr<MediaTrack> receiverTrack;
    GstElement *sendBranch = nullptr;
    GstPad *sinkPad = nullptr;
    GstPad *sourcePad = nullptr;
    quint64 audioSender = 0;
    // The source the audio sender was added to; none for the microphone's
    // shared chain.
    std::shared_ptr<AudioTrackSource> audioSource;
    // A video sender's way into its branch, and its place on the sent
    // track's frames.
    std::shared_ptr<VideoSendFeed> videoFeed;
    std::shared_ptr<VideoFrameFanOut> videoFrames;
    std::uint64_t videoSink = 0;
    // The far end's track was announced and has not been reported gone.
    bool receiving = false;
    // The codec preferences the plugin gave the transceiver (as caps text,
    // empty for none), kept when the caller first sets its own: clearing
    // those goes back to them.
    std::optional<QByteArray> ownCodecPreferences;
    // What the statistics report of the sent track: the level of the audio
    // the sender gets, the frames of its track, and the frames its encoder
    // takes. They outlive a replaced track, as the sender does.
    std::shared_ptr<AudioLevelMeter> sentAudio = std::make_shared<AudioLevelMeter>();
    std::shared_ptr<FrameMeter> sourceFrames = std::make_shared<FrameMeter>();
    std::shared_ptr<FrameMeter> encodedFrames = std::make_shared<FrameMeter>();
    // Where a frame cryptor binds itself to the sent and the received frames.
    std::shared_ptr<FrameTransformSlot> senderTransform = std::make_shared<FrameTransformSlot>();
    std::shared_ptr<FrameTransformSlot> receiverTransform = std::make_shared<FrameTransformSlot>();
};

// One peer connection on its own webrtcbin pipeline. Everything the engine
// reports comes over to the main thread first, so the connection's tables
// are only ever touched there.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    PeerConnection(const PeerConnectionContext &context, QString id, const RtcConfiguration &configuration,
                   QObject *parent = nullptr);
    ~PeerConnection() override;

    const QString &id() const { return _id; }
    bool isValid() const { return _webrtc != nullptr; }
    bool closedByPlugin() const { return _closedByPlugin; }
    bool unifiedPlan() const { return _configuration.unifiedPlan(); }

    void createOffer(const MediaConstraints &constraints, const MethodResult &result);
    void createAnswer(const MediaConstraints &constraints, const MethodResult &result);
    void setDescription(bool local, const QString &type, const QString &sdp, const MethodResult &result);
    // {"sdp", "type"}, or nothing while there is none.
    std::optional<QVariantMap> description(bool local) const;
    void addCandidate(const QString &candidate, int lineIndex, const QString &mid, const MethodResult &result);
    // The whole connection's statistics, or with a pad those of the sender
    // or receiver on it.
    void getStats(GstPad *pad, const MethodResult &result);
    // What kept the configuration from being applied, if anything.
    std::optional<QString> setConfiguration(const RtcConfiguration &configuration);

    QVariant signalingState() const;
    QVariant iceGatheringState() const;
    QVariant iceConnectionState() const;
    QVariant connectionState() const;

    // Media. A local audio track gets a sending branch; other kinds have no
    // capture on this platform yet and are refused.
    TransceiverRecord *addTrack(const std::shared_ptr<MediaTrack> &track, const QStringList &streamIds);
    TransceiverRecord *addTransceiver(const std::shared_ptr<MediaTrack> &track, const QString &kind,
                                      const std::optional<TransceiverInit> &init);
    bool removeTrack(TransceiverRecord &record);
    bool replaceTrack(TransceiverRecord &record, const std::shared_ptr<MediaTrack> &track);
    // Applies new sender parameters and keeps them; false, keeping the old
    // ones, when the engine cannot do what they ask.
    bool setSenderParameters(TransceiverRecord &record, const RtpParameters &parameters);
    const std::vector<std::unique_ptr<TransceiverRecord>> &transceivers();
    // Sets the codecs the transceiver offers, in order; none goes back to
    // what the plugin offers by itself. The reason when the engine could
    // not offer them, changing nothing.
    std::optional<QString> setCodecPreferences(TransceiverRecord &record, const QList<CodecCapability> &codecs);
    TransceiverRecord *transceiverById(const QString &id);
    TransceiverRecord *senderById(const QString &id);
    TransceiverRecord *receiverById(const QString &id);
    QString mid(const TransceiverRecord &record) const;
    int direction(const TransceiverRecord &record) const;
    std::optional<int> currentDirection(const TransceiverRecord &record) const;
    void setDirection(TransceiverRecord &record, int direction);
    void stopTransceiver(TransceiverRecord &record);
    QVariantMap senderMap(const TransceiverRecord &record) const;
    QVariantMap receiverMap(const TransceiverRecord &record) const;
    QVariantMap transceiverMap(const TransceiverRecord &record) const;

    DataChannel *createDataChannel(const QString &label, const std::optional<DataChannelInit> &init);
    DataChannel *dataChannel(const QString &pluginId) const { return _dataChannels.value(pluginId); }
    void closeDataChannel(const QString &pluginId);
    const QHash<QString, DataChannel *> &dataChannels() const { return _dataChannels; }

    QHash<QString, std::shared_ptr<MediaStream>> remoteStreams;
    QHash<QString, std::shared_ptr<MediaTrack>> remoteTracks;

    // Closes the engine's connection; the connection stays in the plugin's
    // table and keeps its event channel.
    void close();
    // Unhooks every event channel of the connection and its data channels.
    void detachEventChannels();

private:
    friend struct PeerConnectionEvents;
    // Stops feeding the sender from its track (the branch stays).
    void releaseSender(TransceiverRecord &record);
    void post(const QVariantMap &event);
    void postState(const char *event, const QVariant &state);
    void createDescription(bool answer, const MediaConstraints &constraints, const MethodResult &result);
    QString withStreamIds(const QString &sdp) const;
    void remoteDataChannelOpened(GstWebRTCDataChannel *channel, const std::shared_ptr<EngineRelay> &relay);
    void remoteTrackArrived(GstWebRTCRTPTransceiver *transceiver, GstPad *pad);
    // The far end's track of a transceiver went: it leaves the tables and
    // its streams, and the listener hears of it.
    void remoteTrackEnded(TransceiverRecord &record);
    void remotePadRemoved(GstPad *pad);
    // After a far-end description: sections it no longer sends on lose
    // their track.
    void remoteSendingChanged();
    void iceCandidateFound(int lineIndex, const QString &candidate);
    TransceiverRecord &recordFor(GstWebRTCRTPTransceiver *transceiver);
    void adoptDataChannel(DataChannel *channel);
    void ensureReceiveTransceivers(const MediaConstraints &constraints);
    // What the plugin knows of the streams on the pad (every pad without
    // one), by SSRC, for the statistics.
    StatsContext statsContext(GstPad *pad);

    PeerConnectionContext _context;
    QString _id;
    RtcConfiguration _configuration;
    std::shared_ptr<EngineRelay> _relay;
    GstElement *_pipeline = nullptr;
    GstElement *_webrtc = nullptr;
    std::optional<EventChannel> _eventChannel;
    std::optional<EventSink> _sink;
    QHash<QString, DataChannel *> _dataChannels;
    std::vector<std::unique_ptr<TransceiverRecord>> _transceivers;
    // The TURN servers handed to webrtcbin, which can never take one back.
    QStringList _turnServers;
    bool _closedByPlugin = false;
};

} // namespace plimor
