#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariantMap>

#include <memory>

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
};

// A camera, microphone or speaker as the program lists it; "kind" is
// "videoinput", "audioinput" or "audiooutput".
struct MediaDeviceInfo {
    QString deviceId;
    QString kind;
    QString label;
    QString groupId;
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
    // Sends a local track on a connection; the reply is the new sender.
    QCoro::Task<QVariantMap> addTrack(QString peerConnectionId, QString trackId, QStringList streamIds);
    QCoro::Task<> disposeStream(QString streamId);
    // A disabled local track sends silence; a remote one is not played.
    QCoro::Task<> setTrackEnabled(QString trackId, bool enabled);

    // Devices. A choice moves every capture (or every far end's playback)
    // at once; a device that is not there fails and changes nothing.
    QCoro::Task<QList<MediaDeviceInfo>> getSources();
    QCoro::Task<> selectAudioInput(QString deviceId);
    QCoro::Task<> selectAudioOutput(QString deviceId);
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

    // Event streams, owned by `parent`. A connection reports its states,
    // candidates ("onCandidate"), tracks and the data channels the far end
    // opens ("didOpenDataChannel"); a data channel its state and messages.
    EventStream *peerConnectionEvents(const QString &peerConnectionId, QObject *parent) const;
    EventStream *dataChannelEvents(const DataChannelHandle &channel, QObject *parent) const;
    EventStream *pluginEvents(QObject *parent) const;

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
