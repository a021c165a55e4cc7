#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

struct SessionDescription {
    QString sdp;
    QString type;
};

struct IceCandidate {
    QString candidate;
    int sdpMLineIndex = 0;
    QString sdpMid;
};

// A data channel as the program names it: its connection and the id the
// program gave it, with the label and the negotiated stream id.
struct DataChannelHandle {
    QString peerConnectionId;
    QString pluginId;
    QString label;
    int id = -1;
};

struct LocalMediaStream {
    QString streamId;
    QStringList audioTrackIds;
    QStringList videoTrackIds;
    // What each camera or screen track runs at ("deviceId", "width",
    // "height", "frameRate", "facingMode"), in the order of `videoTrackIds`.
    QList<QVariantMap> videoSettings;
};

// A camera, microphone or speaker as the program lists it; "kind" is
// "videoinput", "audioinput" or "audiooutput".
// One sender of a connection: its id, the id and kind of the track it
// sends (none for an empty sender) and its current RTP parameters.
struct RtpSenderInfo {
    QString senderId;
    std::optional<QString> trackId;
    QString kind;
    QVariantMap parameters;
};

// A codec the program can send or receive, in the engine's words:
// "mimeType" such as "audio/opus", the RTP clock rate, the channel count
// (audio only) and the format parameters as an "a=fmtp" text.
struct RtpCodecCapability {
    QString mimeType;
    int clockRate = 0;
    std::optional<int> channels;
    QString sdpFmtpLine;
    bool operator==(const RtpCodecCapability &other) const = default;
};

struct MediaDeviceInfo {
    QString deviceId;
    QString kind;
    QString label;
    QString groupId;
};

// A screen or window the program can capture, as it lists it: "screen" or
// "window", with a thumbnail encoded as the capturer gives it.
struct DesktopSourceInfo {
    QString id;
    QString name;
    QString type;
    QByteArray thumbnail;
    // The source's own size in pixels, when the capturer reported it with a
    // thumbnail; empty otherwise.
    QSize size;
};

// The library's typed binding of the media plugin channel, for the voice
// and call engines: connections, descriptions, candidates, data channels,
// the microphone, and the event streams the program reports on. Every call
// is a task that fails with PlatformError; the first call of a binding
// sends the program's one-time "initialize" before itself. The binding
// holds no state of a call, so a call may outlive it.
class WebRtcBinding {
public:
    // The names the program's media plugin answers under; the media plugin
    // tests check that both sides agree.
    static inline const QString channelName = QStringLiteral("com.plimor.app/media");
    static inline const QString eventChannelName = QStringLiteral("com.plimor.app/media/events");
    static inline const QString objectChannelPrefix = QStringLiteral("com.plimor.app/media/");

    explicit WebRtcBinding(Messenger &messenger);

    QCoro::Task<QVariant> call(QString method, QVariantMap arguments = {});

    QCoro::Task<QString> createPeerConnection(QVariantMap configuration, QVariantMap constraints = {});
    QCoro::Task<SessionDescription> createOffer(QString peerConnectionId, QVariantMap constraints = {});
    QCoro::Task<SessionDescription> createAnswer(QString peerConnectionId, QVariantMap constraints = {});
    QCoro::Task<> setLocalDescription(QString peerConnectionId, SessionDescription description);
    QCoro::Task<> setRemoteDescription(QString peerConnectionId, SessionDescription description);
    QCoro::Task<> addCandidate(QString peerConnectionId, IceCandidate candidate);
    // The description set on this side; none before the first.
    QCoro::Task<std::optional<SessionDescription>> localDescription(QString peerConnectionId);
    QCoro::Task<QString> connectionState(QString peerConnectionId);
    // "stable", "have-local-offer" ...; empty when the program does not know.
    QCoro::Task<QString> signalingState(QString peerConnectionId);
    QCoro::Task<> setConfiguration(QString peerConnectionId, QVariantMap configuration);
    // A transceiver of "audio" or "video" with no track of its own.
    QCoro::Task<> addTransceiver(QString peerConnectionId, QString kind, QString direction);
    QCoro::Task<> closePeerConnection(QString peerConnectionId);
    QCoro::Task<> disposePeerConnection(QString peerConnectionId);

    QCoro::Task<DataChannelHandle> createDataChannel(QString peerConnectionId, QString label, QVariantMap init = {});
    QCoro::Task<> sendText(DataChannelHandle channel, QString text);
    QCoro::Task<> sendBinary(DataChannelHandle channel, QByteArray data);
    QCoro::Task<> closeDataChannel(DataChannelHandle channel);

    // The microphone as a new local stream with one audio track.
    QCoro::Task<LocalMediaStream> getUserAudio(QVariantMap audioConstraints = {});
    // New voice processing ("echoCancellation", "noiseSuppression",
    // "autoGainControl" as for getUserAudio) on the program's one microphone
    // capture, so for every microphone track; the reply is the track's
    // settings as the capture now applies them.
    QCoro::Task<QVariantMap> applyAudioConstraints(QString trackId, QVariantMap audioConstraints);
    // A new local stream from constraints {"audio": ..., "video": ...}, each
    // true, false or a map ("deviceId", "facingMode", "width", "height",
    // "frameRate", "mandatory", "optional").
    QCoro::Task<LocalMediaStream> getUserMedia(QVariantMap constraints);
    // The camera alone; empty constraints take the program's defaults.
    QCoro::Task<LocalMediaStream> getUserVideo(QVariantMap videoConstraints = {});
    // A screen or window as a new local stream, from constraints {"video":
    // {"deviceId": {"exact": source id}, "mandatory": {"frameRate"}},
    // "audio": bool}; with "audio" the system's sound comes as an audio
    // track. A source the program does not know fails with
    // "getDisplayMediaFailed" and its reason; a machine that cannot share
    // yet fails with "screen_unavailable".
    QCoro::Task<LocalMediaStream> getDisplayMedia(QVariantMap constraints);
    QCoro::Task<> disposeTrack(QString trackId);

    // Controls of the running camera; a camera track's id names it.
    // True when the camera now in use faces the user.
    QCoro::Task<bool> switchCamera(QString trackId);
    QCoro::Task<bool> hasTorch(QString trackId);
    QCoro::Task<> setTorch(QString trackId, bool torch);
    QCoro::Task<> setZoom(QString trackId, double zoomLevel);
    QCoro::Task<> setFocusMode(QString trackId, QString focusMode);
    // A point in the picture, each coordinate from 0 to 1.
    QCoro::Task<> setFocusPoint(QString trackId, double x, double y);
    QCoro::Task<> setExposureMode(QString trackId, QString exposureMode);
    QCoro::Task<> setExposurePoint(QString trackId, double x, double y);

    // The next frame of a video track, upright: written to `path` (JPEG for
    // ".jpg" or ".jpeg", else PNG), or handed back as PNG bytes. A far end's
    // track is found through its connection's id.
    QCoro::Task<> captureFrame(QString trackId, QString path, QString peerConnectionId = {});
    QCoro::Task<QByteArray> captureFrameMemory(QString trackId, QString peerConnectionId = {});
    // Sends a local track on a connection; the reply is the new sender.
    QCoro::Task<QVariantMap> addTrack(QString peerConnectionId, QString trackId, QStringList streamIds);
    // Takes a sender's track off the connection; false when the program
    // could not.
    QCoro::Task<bool> removeTrack(QString peerConnectionId, QString senderId);
    // Gives a sender another local track to send; an empty id leaves it
    // sending nothing.
    QCoro::Task<> replaceTrack(QString peerConnectionId, QString senderId, QString trackId);
    // Changes a sender's parameters, such as {"encodings": [{"maxBitrate",
    // "maxFramerate"}]}; false when the program cannot apply them.
    QCoro::Task<bool> setSenderParameters(QString peerConnectionId, QString senderId, QVariantMap parameters);
    QCoro::Task<QList<RtpSenderInfo>> senders(QString peerConnectionId);
    // The statistics reports of a connection, or of the sender (else the
    // receiver) of one track: maps with "id", "type", "timestamp" and
    // "values".
    QCoro::Task<QVariantList> getStats(QString peerConnectionId, std::optional<QString> trackId = std::nullopt);
    // The codecs of a kind ("audio" or "video") the program can send, or
    // receive, in the order it prefers them.
    QCoro::Task<QList<RtpCodecCapability>> rtpSenderCapabilities(QString kind);
    QCoro::Task<QList<RtpCodecCapability>> rtpReceiverCapabilities(QString kind);
    // The codecs a transceiver (by its mid) offers, in order; an empty list
    // gives back the program's own choice. Codecs the program cannot send
    // are passed over; fails with "SetCodecPreferencesError" when the list
    // leaves out the codec the transceiver sends.
    QCoro::Task<> setCodecPreferences(QString peerConnectionId, QString transceiverId,
                                      QList<RtpCodecCapability> codecs);
    QCoro::Task<> disposeStream(QString streamId);
    // A disabled local track sends silence; a remote one is not played.
    QCoro::Task<> setTrackEnabled(QString trackId, bool enabled);

    // Video shown in a texture of the engine's registry: the reply is the
    // texture id. The source is a stream's first video track, or the one
    // with `trackId`; `ownerTag` is "local" for a local stream, else the id
    // of the connection that received the stream. An empty stream id
    // detaches the renderer.
    QCoro::Task<qint64> createVideoRenderer();
    QCoro::Task<> videoRendererSetSrcObject(qint64 textureId, QString streamId, QString ownerTag = {},
                                            QString trackId = {});
    QCoro::Task<> videoRendererDispose(qint64 textureId);
    // The same for a platform view ("rtc_video_platform_view") the engine
    // made under `viewId`.
    QCoro::Task<> videoPlatformViewRendererSetSrcObject(qint64 viewId, QString streamId, QString ownerTag = {},
                                                        QString trackId = {});
    QCoro::Task<> videoPlatformViewRendererDispose(qint64 viewId);

    // Devices. A choice moves every capture (or every far end's playback)
    // at once; a device that is not there fails and changes nothing.
    QCoro::Task<QList<MediaDeviceInfo>> getSources();
    // Every event on the program's event channel ("onDeviceChange",
    // "desktopSourceAdded", "desktopCaptureEnded" ...) until `parent` goes.
    // The channel keeps one listener, so the library hears it through one
    // per messenger, which every reader joins; the same listener hands a
    // capture that ended by itself to the screen projection that follows
    // its track, from the first display capture on.
    void onPluginEvent(QObject *parent, std::function<void(const QVariantMap &)> listener) const;
    // The device list after each change the program reports
    // ("onDeviceChange"), read afresh; a change that carries its list
    // ("sources") hands that on. Ends with `parent`.
    void onDeviceChange(QObject *parent, std::function<void(QList<MediaDeviceInfo>)> listener) const;
    QCoro::Task<> selectAudioInput(QString deviceId);
    QCoro::Task<> selectAudioOutput(QString deviceId);
    // The screens and windows of `types` ("screen", "window") with
    // thumbnails of at most `thumbnailSize`.
    QCoro::Task<QList<DesktopSourceInfo>> getDesktopSources(QStringList types, QSize thumbnailSize);
    // A far end's volume, 0 (silent) to 10; 1 plays it as it came.
    QCoro::Task<> setVolume(QString trackId, double volume, QString peerConnectionId = {});

    // The audio device module. Recording holds the microphone without a
    // track; bypassing leaves the voice processing (echo cancellation,
    // noise suppression, gain control) out of the capture.
    QCoro::Task<> startLocalRecording();
    QCoro::Task<> stopLocalRecording();
    QCoro::Task<bool> isVoiceProcessingEnabled();
    QCoro::Task<bool> isVoiceProcessingBypassed();
    QCoro::Task<> setVoiceProcessingBypassed(bool bypassed);
    // "voiceProcessing", "restartEngine" or "inputMixer".
    QCoro::Task<QString> microphoneMuteMode();
    QCoro::Task<> setMicrophoneMuteMode(QString mode);
    QCoro::Task<bool> isMicrophoneMuted();
    QCoro::Task<> setMicrophoneMuted(bool muted);

    // End-to-end encryption of a connection's frames and of data packets.
    // Keys are derived in the program (tens of milliseconds each with
    // PBKDF2), so setting and ratcheting a key answer once it is ready.
    struct KeyProviderOptions {
        bool sharedKey = true;
        QByteArray ratchetSalt;
        int ratchetWindowSize = 0;
        // -1: a receiver never gives up on a key that fails.
        int failureTolerance = -1;
        QByteArray uncryptedMagicBytes;
        // 0 gives 16 slots.
        int keyRingSize = 0;
        bool discardFrameWhenCryptorNotReady = false;
        // 0 PBKDF2, 1 HKDF.
        int keyDerivationAlgorithm = 0;
    };
    QCoro::Task<QString> createKeyProvider(KeyProviderOptions options);
    QCoro::Task<bool> setSharedKey(QString keyProviderId, int keyIndex, QByteArray key);
    QCoro::Task<QByteArray> ratchetSharedKey(QString keyProviderId, int keyIndex);
    QCoro::Task<QByteArray> exportSharedKey(QString keyProviderId, int keyIndex);
    QCoro::Task<bool> setKey(QString keyProviderId, QString participantId, int keyIndex, QByteArray key);
    QCoro::Task<QByteArray> ratchetKey(QString keyProviderId, QString participantId, int keyIndex);
    QCoro::Task<QByteArray> exportKey(QString keyProviderId, QString participantId, int keyIndex);
    // The trailer a server appends to frames it makes itself, which
    // receivers pass without decrypting.
    QCoro::Task<> setSifTrailer(QString keyProviderId, QByteArray trailer);
    QCoro::Task<> disposeKeyProvider(QString keyProviderId);

    // A cryptor on a connection's RTP sender or receiver, by its id. It
    // starts disabled, at key index 0, and outlives its connection until
    // disposed.
    enum class CryptorTarget { Sender, Receiver };
    QCoro::Task<QString> createFrameCryptor(QString peerConnectionId, QString participantId, QString keyProviderId,
                                            CryptorTarget target, QString rtpId);
    QCoro::Task<> setFrameCryptorKeyIndex(QString frameCryptorId, int keyIndex);
    QCoro::Task<int> frameCryptorKeyIndex(QString frameCryptorId);
    QCoro::Task<> setFrameCryptorEnabled(QString frameCryptorId, bool enabled);
    QCoro::Task<bool> frameCryptorEnabled(QString frameCryptorId);
    QCoro::Task<> disposeFrameCryptor(QString frameCryptorId);

    struct EncryptedPacket {
        QByteArray data;
        QByteArray iv;
        quint32 keyIndex = 0;
    };
    QCoro::Task<QString> createDataPacketCryptor(QString keyProviderId);
    QCoro::Task<EncryptedPacket> encryptDataPacket(QString dataCryptorId, QString participantId, quint32 keyIndex,
                                                   QByteArray data);
    // Fails with "Decrypt failed" for any packet that does not open.
    QCoro::Task<QByteArray> decryptDataPacket(QString dataCryptorId, QString participantId, EncryptedPacket packet);
    QCoro::Task<> disposeDataPacketCryptor(QString dataCryptorId);

    // Event streams, owned by `parent`. A connection reports its states,
    // candidates ("onCandidate"), tracks and the data channels the far end
    // opens ("didOpenDataChannel"); a data channel its state and messages.
    EventStream *peerConnectionEvents(const QString &peerConnectionId, QObject *parent) const;
    EventStream *dataChannelEvents(const DataChannelHandle &channel, QObject *parent) const;
    // The program's event channel as a stream of the caller's own; the
    // library's shared listener (onPluginEvent) reads it too while it lasts.
    EventStream *pluginEvents(QObject *parent) const;
    // A renderer's video size and rotation ("didTextureChangeVideoSize",
    // "didTextureChangeRotation") and its first frame
    // ("didFirstFrameRendered"); a platform view's likewise
    // ("didPlatformViewChangeVideoSize", "didPlatformViewChangeRotation").
    EventStream *videoRendererEvents(qint64 textureId, QObject *parent) const;
    EventStream *platformViewEvents(qint64 viewId, QObject *parent) const;
    // A frame cryptor's "frameCryptionStateChanged" events, {participantId,
    // state}; those from before the listen come first.
    EventStream *frameCryptorEvents(const QString &frameCryptorId, QObject *parent) const;

    static IceCandidate candidateFromEvent(const QVariantMap &event);
    // The handle of a data channel from its "didOpenDataChannel" event.
    static DataChannelHandle dataChannelFromEvent(const QString &peerConnectionId, const QVariantMap &event);

private:
    struct Initialisation {
        bool sent = false;
    };
    Messenger &_messenger;
    MethodChannel _channel;
    std::shared_ptr<Initialisation> _initialisation = std::make_shared<Initialisation>();
};

} // namespace plimor
