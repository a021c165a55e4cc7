#pragma once

// The peer-to-peer call engine: a full mesh in which this device holds one
// peer connection to each other participant (at most three), signalled over
// REST and gateway events, with its own recovery when a connection fails.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/json.h"
#include "services/call_adaptation.h"
#include "services/mesh_call.h"
#include "services/participant_audio.h"
#include "services/screen_demand.h"
#include "services/screen_preview.h"
#include "services/speech_meter.h"
#include "services/webrtc_binding.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

class CameraCapture;
class HttpApi;
class MicrophoneCapture;

// A call operation that cannot run in the call's present state ("Call
// unavailable", "Call ended"); the text reaches the screens unchanged.
class CallStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One remote participant of a call: its connection, data channel,
// negotiation flags, announced media and timers.
class PeerLink {
public:
    PeerLink(QString userId, QString connectionId, qint64 createdAt);
    ~PeerLink();

    // Runs `action` after every action queued before it on this peer. A
    // failure reaches this caller only; the next action still runs.
    QCoro::Task<> serial(std::function<QCoro::Task<>()> action);

    QString userId;
    QString connection;
    QList<IceCandidate> pendingCandidates;
    std::optional<DataChannelHandle> dataChannel;
    bool dataOpen = false;
    std::optional<QString> mediaOwnershipId;
    bool ignoreOffer = false;
    bool remoteDescriptionSet = false;
    bool restartTried = false;
    bool connected = false;
    // The far end's voice as the call's speech pass last read it.
    bool speaking = false;
    double level = 0;
    SpeechMeter speechMeter;
    bool negotiationPending = false;
    bool pendingRestart = false;
    bool transceiversRequested = false;
    bool sourcesKnown = false;
    QString quality = QStringLiteral("unknown");
    std::optional<QString> remoteStream;
    std::optional<QString> screenTrackId;
    // Remote audio track id to the stream it came in.
    QHash<QString, QString> audioTracks;
    // Track id to "camera", "screen" or "screen_audio", as the peer said.
    JsonMap mediaSources;
    std::optional<QSet<QString>> microphoneTracks;
    // Remote video track id to its stream id, in arrival order.
    QList<std::pair<QString, QString>> videoStreams;
    qint64 lastInboundAt = 0;
    // The watchdog stays "set" after it fired, until the next connection:
    // a failure in between is left to the restart's own timer.
    TimerHandle watchdog;
    bool watchdogSet = false;
    TimerHandle restartTimer;
    // When a restart that has not connected yet escalates (clock time); a
    // replacement connection keeps it.
    qint64 restartDeadline = 0;
    // The peer that took over this one's user on a new connection.
    std::weak_ptr<PeerLink> successor;
    // The ICE user fragment of the far end's last description: an offer
    // with another one comes from a new connection of the far end.
    QString remoteIceUfrag;
    // Owns the connection's and the data channel's event streams; deleting
    // it detaches every handler.
    std::unique_ptr<QObject> listeners = std::make_unique<QObject>();
    std::unique_ptr<QObject> dataListeners;

    // Playback: the volume last applied to each remote audio track, and the
    // peer's one running volume job with its "again" flag.
    QHash<QString, double> appliedVolumes;
    std::optional<Completion<void>> volumeApply;
    bool volumeDirty = false;

    // What the peer asks to receive of this side's screens.
    ScreenDemand screenDemand;

    // Quality sampling: the counters of the last sample, the start of a
    // bad run (voice rooms only), the last statistics record and how far
    // this side holds back what it sends to the peer.
    qint64 receivedTotal = 0;
    qint64 lostTotal = 0;
    qint64 remoteSentTotal = 0;
    std::optional<qint64> badSince;
    JsonMap lastStats;
    CallAdaptation adaptation;

private:
    SerialQueue _queue;
};

class P2PCallEngine final : public QObject, public MeshCall {
public:
    struct Delays {
        Milliseconds heartbeat{30000};
        Milliseconds watchdog{8000};
        Milliseconds restartEscalation{15000};
        Milliseconds dataChannelCreation{3000};
        Milliseconds sfuRetry{5000};
        Milliseconds speech{400};
        Milliseconds sample{2000};
        Milliseconds previews{45000};
    };

    // `apiPrefix` is "/calls" for private calls and "/voice/p2p" for a mesh
    // voice room. The clock drives every timer of the call. `sfu` gives the
    // relay engine the call moves to when the service moves it; without one
    // such a move ends the call.
    P2PCallEngine(HttpApi &api, Messenger &media, QString apiPrefix = QStringLiteral("/calls"),
                  Clock &clock = Clock::instance(), VoiceEngineProvider sfu = {});
    ~P2PCallEngine() override;

    QCoro::Task<> begin(JsonMap call, JsonMap ice, bool muted, JsonMap options, QString userId, bool video) override;
    void update(JsonMap call) override;
    QCoro::Task<> handleSignal(JsonMap signal) override;
    QCoro::Task<> joined(QStringList peers) override;
    QCoro::Task<> close() override;
    QCoro::Task<> reconnect() override;
    QCoro::Task<> configure(JsonMap options) override;
    QCoro::Task<> microphoneGain(double gain) override;
    QCoro::Task<> microphone(bool on) override;
    QCoro::Task<> deafen(bool on) override;
    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override;
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                        QString quality = QStringLiteral("720p30")) override;
    QCoro::Task<> setSpeaker(bool on) override;
    QCoro::Task<> volume(QString userId, double volume) override;
    QCoro::Task<> streamVolume(QString userId, double volume) override;
    QCoro::Task<> watchScreen(QString screenId, bool watch) override;
    void silence() override;
    QCoro::Task<> switchCamera() override;
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override;
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override;
    void peerTransferred(QString userId, QString fromOwnershipId, QString ownershipId) override;
    QString id() const override;
    bool microphoneMuted() const override { return _muted; }
    bool deafened() const override { return _deafened; }
    bool cameraOn() const override { return _cameraOn; }
    bool speakerOn() const override { return _speaker; }
    // On the relay server: whether the relay engine publishes a screen.
    bool sharing() const override;
    void setDeafened(bool deafened) override { _deafened = deafened; }
    void dispose() override;

    // This device's media ownership id changed; later signals carry it.
    void updateOwnership(QString ownershipId) override;
    // Fetches fresh ICE servers and hands them to every connection.
    QCoro::Task<> refreshIce();
    // Asks the service to move the call to its relay server, then switches.
    QCoro::Task<> escalate();
    QCoro::Task<> switchToSfu();

    void setDelays(Delays delays) { _delays = delays; }

    JsonMap call() const { return _call.value_or(JsonMap()); }
    QString mode() const override;
    QString endpoint(const QString &name) const;
    bool active() const { return !_inactive; }
    bool ready() const override { return _ready; }
    bool started() const override { return _ready; }
    QString selfId() const override { return _selfId; }
    QString quality() const override { return _quality; }
    QString pathLabel() const override { return _pathLabel; }
    bool videoAllowed() const override;
    // The relay engine: the one the call joined once it moved there, else
    // the provider's; none without a provider.
    std::shared_ptr<VoiceEngine> sfu() const;
    bool switchingToSfu() const { return _switchingToSfu; }

    // One speech pass: reads the statistics of every far end's voice track
    // and of the microphone, and moves the speaking flags and levels. The
    // speech timer runs it while the call is a mesh.
    QCoro::Task<> senseSpeech();
    bool sensing() const { return _sensing; }
    bool listeningForSpeech() const { return _speechTimer.isActive(); }
    bool localSpeaking() const override { return _speaking; }
    double localLevel() const override { return _level; }
    bool speaking() const override { return _speaking; }
    double level() const override { return _level; }
    std::optional<QString> cameraStream() const override { return localCameraStream(); }
    std::optional<QString> screenStream() const override { return localScreenStream(); }
    // The last failure of the call's media, else why the microphone could not
    // be opened.
    std::optional<QString> mediaError() const override { return _lastError ? _lastError : _microphoneError; }
    QList<CallPeer> peers() const override;
    const ScreenPreviewCache &screenPreviews() const override { return _previews; }
    const SpeechMeter &speechMeter() const { return _speechMeter; }
    std::optional<QString> localCameraStream() const override;
    std::optional<QString> localScreenStream() const override;
    bool localScreenAudio() const override { return _screenStream && !_screenStream->audioTrackIds.isEmpty(); }
    qint64 screenStopRevision() const override { return _screenStopRevision; }
    std::optional<QString> remoteVideo(QString userId, bool screen) const override;
    std::optional<QByteArray> screenPreview(QString userId, QString screenId) const override;
    bool watchingScreen(QString screenId) const override { return _watchedScreens.contains(screenId); }
    // The id of the user's current shared screen in this call: the first
    // remote video track the peer announced as its screen.
    std::optional<QString> remoteScreenId(const QString &userId) const;
    // The screens this side watches (the relay engine's once moved there).
    QSet<QString> watchedScreens() const override;
    std::optional<LocalMediaStream> sentCamera() const { return _cameraStream; }
    std::optional<LocalMediaStream> sentScreen() const { return _screenStream; }
    QString screenQuality() const { return _screenQuality; }
    const ScreenPreviewCache &previews() const { return _previews; }
    // A pass of this side's screen previews is under way.
    bool sendingPreviews() const { return _sendingPreviews; }

    // One quality sample of every peer (of the relay room once moved);
    // the sample timer runs it every two seconds.
    QCoro::Task<> sample(bool finalSample = false);
    bool sampling() const { return _sampling; }
    // Posts one statistics body per connection to the call's "stats".
    QCoro::Task<> report();
    QList<MeshPeerState> meshPeers() const override;
    std::optional<QString> lastError() const { return _lastError; }
    std::optional<QString> microphoneError() const override { return _microphoneError; }
    std::optional<QDateTime> connectedAt() const override { return _connectedAt; }
    const JsonMap &limits() const { return _limits; }
    const ParticipantAudio &participantAudio() const { return _participantAudio; }
    std::optional<LocalMediaStream> microphoneStream() const { return _microphoneStream; }
    std::shared_ptr<PeerLink> peer(const QString &userId) const { return _peers.value(userId); }
    QList<QString> peerIds() const { return _peerOrder; }

    // The constraints of every microphone capture, from the voice settings.
    static QVariantMap microphoneConstraints(const JsonMap &settings);
    // The constraints of a call's camera capture: the facing when one is
    // asked for, else the settings' camera.
    static QVariantMap cameraConstraints(const JsonMap &settings, std::optional<bool> frontCamera);

    // Whether this side yields when both sides offer at once: the lower id
    // does. Ids compare as unbounded integers; when that cannot decide (ids
    // that are not numbers, or equal as numbers such as "7" and "07") they
    // compare as texts, so exactly one side is polite.
    static bool politePeer(const QString &ownId, const QString &remoteId);
    // The session line that announces a media sources document.
    static QString sourcesLine(const JsonMap &document);
    // The SDP with the sources line in front of its first media section.
    static QString sdpWithSourcesLine(const QString &sdp, const QString &line);
    // The document of an SDP's sources line; none when there is no usable one.
    static std::optional<JsonMap> sourcesFromSdpLine(const QString &sdp);
    // The microphone track ids of the first audio section's msid lines.
    static QSet<QString> msidTracksOfFirstAudio(const QString &sdp);
    // Whether a received media sources document may be applied.
    static bool acceptableMediaSources(const JsonMap &document);

private:
    using PeerPtr = std::shared_ptr<PeerLink>;

    bool isCurrent(const PeerPtr &peer) const { return peer && _peers.value(peer->userId) == peer; }
    void changed();
    void background(QCoro::Task<> task);
    void recordFailure(std::exception_ptr error);
    // A queued step that runs only while the engine exists (it does nothing
    // once the engine went).
    std::function<QCoro::Task<>()> whileAlive(std::function<QCoro::Task<>(P2PCallEngine &)> step);
    // Opens or closes the microphone's tracks as the mute and deafen flags
    // say; false when the engine went meanwhile.
    QCoro::Task<bool> applyMicrophone(LocalMediaStream stream);

    // Ends the call because it cannot go on; the reason stays as lastError.
    QCoro::Task<> endWithFailure(std::exception_ptr error);
    QCoro::Task<PeerPtr> replacePeer(PeerPtr peer);
    QCoro::Task<> teardown();
    // Removes every peer without a report and stops the microphone; false
    // when the engine went meanwhile.
    QCoro::Task<bool> dropPeersAndMicrophone();
    QCoro::Task<PeerPtr> peerFor(QString userId);
    QCoro::Task<PeerPtr> createPeer(QString userId);
    void attachHandlers(const PeerPtr &peer);
    void onConnectionEvent(const PeerPtr &peer, const QVariantMap &event);
    void onTrack(const PeerPtr &peer, const QVariantMap &event);
    QCoro::Task<> removePeer(PeerPtr peer, bool report = true);
    QCoro::Task<> stopStream(std::optional<LocalMediaStream> stream);
    QCoro::Task<> stopQuietly(LocalMediaStream stream);
    QCoro::Task<> openDataChannel(PeerPtr peer);
    QCoro::Task<> dial(PeerPtr peer);
    void startHeartbeat();
    void heartbeat();

    // Speech
    void listenForSpeech();
    // The peers in their order of arrival; the first one carries the
    // microphone's statistics.
    QList<PeerPtr> orderedPeers() const;
    bool hear(const PeerPtr &peer, const QVariantList &reports, qint64 now);
    void clearSpeech(bool notify);

    // Microphone and playback volumes
    // The capture of a raw microphone stream, its tracks at the settings'
    // gain; gives the stream to send.
    QCoro::Task<LocalMediaStream> prepareMicrophone(LocalMediaStream raw, JsonMap settings);
    // Applies the transmitting state (neither muted nor deafened).
    QCoro::Task<> syncMicrophone();
    // Recomputes one peer's playback volumes; coalesced per peer.
    QCoro::Task<> applyVolume(PeerPtr peer);
    // The peer's one volume job: passes until no change asked for another.
    QCoro::Task<> volumeJob(PeerPtr peer);
    QCoro::Task<> volumePass(PeerPtr peer);

    // Sent streams
    // Swaps a sent stream on every peer: senders of the old tracks go, the
    // new tracks come, and each peer renegotiates.
    QCoro::Task<> replaceStream(std::optional<LocalMediaStream> old, std::optional<LocalMediaStream> next,
                                bool stopOld = true);
    // One peer's part of a replacement, on its serial chain.
    QCoro::Task<> swapSenders(PeerPtr peer, QSet<QString> oldTracks, std::optional<LocalMediaStream> next);

    // Camera
    QCoro::Task<> requestCamera(bool on, std::optional<bool> frontCamera, bool negotiate);
    QCoro::Task<> cameraStep(bool on, std::optional<bool> frontCamera, bool negotiate, qint64 generation,
                             qint64 request);
    // Takes all video away once the call stops allowing it.
    QCoro::Task<> revokeVideo();

    // Screen sharing and demand
    QString screenQualityWithinPlan(const QString &quality) const;
    // How far a screen sender scales the captured picture down to fit the
    // share's preset (at least 1).
    QCoro::Task<double> screenSourceScale(PeerPtr peer, RtpSenderInfo sender);
    // Whether the sender of this track has sent no packet on the peer's
    // connection yet; a failed reading counts as sent.
    QCoro::Task<bool> senderUnsent(PeerPtr peer, QString trackId);
    QCoro::Task<> sendScreenDemand(PeerPtr peer);
    // Moves a watch onto the peer's new screen track; true when it moved.
    bool restorePeerScreen(const PeerPtr &peer);
    // The mesh's part of a share: the projection, the capture and the swap
    // on every peer; false when the call moved on meanwhile.
    QCoro::Task<bool> swapScreen(bool on, QString sourceId, bool systemAudio, QString quality);
    // The system ended the projection of the share of `generation`.
    QCoro::Task<> projectionEnded(qint64 generation);

    // Screen previews
    void syncScreenPreviews();
    QCoro::Task<> sendScreenPreviews();
    void receivePreview(const PeerPtr &peer, const QByteArray &payload);

    // Quality, tuning and reports
    void startSampling();
    QCoro::Task<> samplePeer(PeerPtr peer);
    QCoro::Task<> tuneSenders(PeerPtr peer, std::optional<double> available = std::nullopt);
    QCoro::Task<> tuneAudioSender(PeerPtr peer, RtpSenderInfo sender);
    QCoro::Task<QList<JsonMap>> reportBodies();
    QCoro::Task<JsonMap> sfuStats();
    // Adds the byte counters' growth since their last read to the scope's
    // totals; gives a copy of them.
    JsonMap mediaTotals(const QString &scope, const QVariantList &reports);
    QCoro::Task<> postStats(QString path, JsonMap body);

    // Signalling
    QCoro::Task<> processSignal(PeerPtr peer, JsonMap message);
    QCoro::Task<> processDescription(PeerPtr peer, JsonMap message);
    QCoro::Task<> offer(PeerPtr peer, bool restart = false);
    QCoro::Task<> signal(QString to, QString type, JsonMap payload);
    JsonMap mediaSources() const;
    void readSourcesFromSdp(const PeerPtr &peer, const QString &sdp);
    bool acceptMediaSources(const PeerPtr &peer, const JsonMap &document);
    void bindData(const PeerPtr &peer, const DataChannelHandle &channel);
    QCoro::Task<> sendMediaSources(PeerPtr peer);
    QCoro::Task<> notifyPeer(PeerPtr peer, QString text);
    void onSignalingState(const PeerPtr &peer, const QString &state);
    void onLocalCandidate(const PeerPtr &peer, const IceCandidate &candidate);

    // Recovery
    void iceState(const PeerPtr &peer, const QString &state);
    void armWatchdog(const PeerPtr &peer);
    void restart(const PeerPtr &peer);
    QCoro::Task<> iceRestart(PeerPtr peer);
    // Replaces a peer whose connection failed with a fresh connection that
    // offers anew; webrtcbin cannot restart ICE on a running connection.
    QCoro::Task<> renewPeer(PeerPtr peer);
    void armEscalation(const PeerPtr &peer);
    QCoro::Task<> switchNow();
    // Switches; a failure with no retry left ends the call.
    QCoro::Task<> switchOrEnd();
    void armSfuRetry();
    // The relay engine while the call runs there, for the media operations.
    std::shared_ptr<VoiceEngine> relay() const;
    QVariantMap connectionConfiguration() const;

    HttpApi &_api;
    WebRtcBinding _binding;
    Messenger &_media;
    QString _apiPrefix;
    Clock &_clock;
    VoiceEngineProvider _sfuProvider;
    Delays _delays;

    bool _deafened = false;
    ParticipantAudio _participantAudio;
    QHash<QString, PeerPtr> _peers;
    // The users of `_peers` in their order of arrival.
    QList<QString> _peerOrder;
    QHash<QString, Completion<PeerPtr>> _creatingPeers;
    std::optional<JsonMap> _call;
    JsonMap _ice;
    JsonMap _settings;
    JsonMap _limits;
    QString _selfId;
    QString _quality = QStringLiteral("unknown");
    QString _pathLabel = QStringLiteral("connecting");
    std::optional<QString> _lastError;
    std::optional<QString> _microphoneError;
    std::optional<LocalMediaStream> _microphoneStream;
    // Raw microphone streams whose capture is being set up.
    QList<LocalMediaStream> _preparingMicrophones;
    bool _muted = false;
    bool _cameraOn = false;
    bool _speaker = false;
    bool _sharingScreen = false;
    bool _inactive = true;
    bool _disposed = false;
    qint64 _generation = 0;
    TimerHandle _heartbeatTimer;
    SpeechMeter _speechMeter;
    bool _speaking = false;
    double _level = 0;
    bool _sensing = false;
    TimerHandle _speechTimer;
    std::optional<QDateTime> _connectedAt;
    QList<JsonMap> _pendingSignals;
    bool _ready = false;
    QHash<QString, QList<QString>> _retiredOwnership;
    QHash<QString, QString> _pendingOwnership;
    SingleFlight<void> _sfuSwitch;
    SingleFlight<void> _closing;
    bool _switchingToSfu = false;
    // Kept from the switch on: a private call's provider may hand out a
    // newer engine later, one that never joined this call's room.
    std::shared_ptr<VoiceEngine> _joinedSfu;
    TimerHandle _sfuRetryTimer;
    int _sfuRetries = 0;
    std::optional<CameraEffectOptions> _cameraEffectOptions;
    bool _cameraEffectsPlan = false;

    // Microphone captures by the id of the stream they send.
    QHash<QString, std::shared_ptr<MicrophoneCapture>> _microphoneCaptures;
    qint64 _configureRevision = 0;

    // Camera
    std::optional<LocalMediaStream> _cameraStream;
    // Camera captures by the id of the stream they send.
    QHash<QString, std::shared_ptr<CameraCapture>> _cameraCaptures;
    SerialQueue _cameraChain;
    qint64 _cameraRequest = 0;

    // Screen share
    std::optional<LocalMediaStream> _screenStream;
    QString _sourceId;
    bool _systemAudio = false;
    QString _screenQuality = QStringLiteral("720p30");
    // The current share's screen projection.
    std::optional<quint64> _projectionToken;
    qint64 _screenStopRevision = 0;
    QHash<QString, QSizeF> _screenSourceSizes;
    QSet<QString> _watchedScreens;
    // User id to the screen id watched of that user's peer.
    QHash<QString, QString> _watchedScreenIds;
    ScreenPreviewCache _previews;
    TimerHandle _previewTimer;
    bool _sendingPreviews = false;

    // Quality and reports
    bool _sampling = false;
    TimerHandle _sampleTimer;
    // Scope (a user id, or "sfu") to its byte totals since the call began.
    QHash<QString, JsonMap> _mediaSamples;
    // Counter key (scope:type:id) to the last byte counter read.
    QHash<QString, qint64> _mediaCounters;
    // The one escalation a bad voice room starts, and the call (its
    // generation) that started it.
    SingleFlight<void> _escalation;
    std::optional<qint64> _escalatedIn;
};

} // namespace plimor
