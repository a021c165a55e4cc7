#pragma once

#include "services/sfu/sfu_participant.h"
#include "services/sfu/sfu_track.h"
#include "services/sfu/sfu_transport.h"
#include "services/webrtc_binding.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace plimor {

// The defaults of everything the room publishes and captures.
struct SfuRoomOptions {
    SfuCameraCaptureOptions defaultCameraCaptureOptions;
    SfuScreenCaptureOptions defaultScreenShareCaptureOptions;
    SfuAudioCaptureOptions defaultAudioCaptureOptions;
    SfuVideoPublishOptions defaultVideoPublishOptions;
    SfuAudioPublishOptions defaultAudioPublishOptions;
    SfuAudioPublishOptions defaultScreenShareAudioPublishOptions;
    // Kept as asked: with one layer sent and the size of every view the
    // engine's own business, neither changes what the room does.
    bool adaptiveStream = false;
    bool dynacast = false;
    // An unpublished track is stopped and disposed.
    bool stopLocalTrackOnUnpublish = true;
};

// A user packet that reached the room. The sender is none for the SFU's
// own packets, and for a participant the room does not know (its identity
// is then still given).
struct SfuDataEvent {
    QByteArray payload;
    QString topic;
    QString senderIdentity;
    std::shared_ptr<SfuRemoteParticipant> participant;
};

// One statistics report of the WebRTC engine, as it gives it.
struct SfuStatsReport {
    QString id;
    QString type;
    double timestamp = 0;
    QVariantMap values;
};

// Makes the link to the SFU for each connect; the room owns what it gives.
using SfuTransportFactory = std::function<SfuTransport *(QObject *parent)>;

// A room on the SFU: the session, this side's participant and tracks, the
// other participants in the order the room learned of them, and their
// publications. Every change reaches `changed` once per batch (one SFU
// message, one operation); user packets reach `dataReceived`.
class SfuRoom : public QObject {
    Q_OBJECT

public:
    enum class ConnectionState { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(ConnectionState)

    SfuRoom(Messenger &media, SfuTransportFactory transports, SfuRoomOptions options = {}, QObject *parent = nullptr);
    ~SfuRoom() override;

    const SfuRoomOptions &options() const { return _options; }
    ConnectionState connectionState() const { return _state; }
    bool isConnected() const { return _state == ConnectionState::Connected; }
    // The room's name and sid once joined.
    const QString &name() const { return _name; }
    const QString &sid() const { return _sid; }

    SfuLocalParticipant &localParticipant() { return *_local; }
    const SfuLocalParticipant &localParticipant() const { return *_local; }
    const QList<std::shared_ptr<SfuRemoteParticipant>> &remoteParticipants() const { return _remotes; }
    std::shared_ptr<SfuRemoteParticipant> remoteParticipant(const QString &identity) const;

    // Opens the way to the SFU ahead of a connect: one request to the
    // address's origin (https for wss, http for ws on the loopback), whose
    // answer is ignored. An address the connect would refuse is refused.
    QCoro::Task<> prepareConnection(QUrl url);
    // Joins the room. Fails with the link's error (a refused address or
    // token, a time-out) and leaves nothing open.
    QCoro::Task<> connect(QUrl url, QString token, SfuConnectOptions options = {});
    // Leaves the room; its tracks are unpublished and released.
    QCoro::Task<> disconnect();
    // Leaves and releases everything; the room is of no further use.
    QCoro::Task<> dispose();

    // The audio device every capture (or every playback) uses from now on.
    QCoro::Task<> setAudioInputDevice(QString deviceId);
    QCoro::Task<> setAudioOutputDevice(QString deviceId);

    // The statistics of a published track's sender, and of a received
    // track's receiver. A track that is not published has none.
    QCoro::Task<QList<SfuStatsReport>> senderStats(std::shared_ptr<SfuLocalTrack> track);
    QCoro::Task<QList<SfuStatsReport>> receiverStats(std::shared_ptr<SfuRemoteTrack> track);

    // Raised by every connect, disconnect and full reconnect: work that
    // started in another session stops.
    quint64 session() const { return _session; }

    // A signalling request as it stands; false unless connected.
    bool sendSignal(const livekit::SignalRequest &request);

    // The link of the current session, for tests and statistics; none
    // before the first connect.
    SfuTransport *transport() const { return _transport; }

Q_SIGNALS:
    void changed();
    void dataReceived(const plimor::SfuDataEvent &event);
    // A local screen's capture ended by itself (its window closed, the
    // desktop ended the share); its publication and its sound are gone.
    void localCaptureEnded(const QString &publicationSid);

private:
    friend class SfuLocalParticipant;
    friend class SfuRemotePublication;

    WebRtcBinding &binding() { return _binding; }
    void notifyChanged();
    void setState(ConnectionState state);
    // Tells the SFU a publication's mute as it stands. While the link is
    // down under this session the word waits and goes once it is back;
    // false when the room has no session to carry it.
    bool sendMute(const std::shared_ptr<SfuLocalPublication> &publication);
    void sendHeldMutes();

    void transportStateChanged(SfuTransport::State state);
    void signalReceived(const livekit::SignalResponse &response);
    void trackReceived(const SfuReceivedTrack &track);
    void dataMessageReceived(const SfuDataMessage &message);
    void transportRejoined(const livekit::JoinResponse &join);
    void transportDisconnected(livekit::DisconnectReason reason);

    // Each gives whether the model changed.
    bool applyResponse(const livekit::SignalResponse &response);
    bool applyTrack(const SfuReceivedTrack &track);
    void applyJoin(const livekit::JoinResponse &join);
    // The participants' records; false when nothing changed.
    bool applyParticipant(const livekit::ParticipantInfo &info);
    void applyRemoteTracks(SfuRemoteParticipant &participant, const livekit::ParticipantInfo &info);
    void applySpeakers(const livekit::SpeakersChanged &speakers);
    void applyQuality(const livekit::ConnectionQualityUpdate &update);
    void applyPermissionUpdate(const livekit::SubscriptionPermissionUpdate &update);
    void applyLocalUnpublished(const QString &trackSid);
    void applyServerMute(const livekit::MuteTrackRequest &mute);
    SfuParticipant *participantBySid(const QString &sid);
    std::shared_ptr<SfuRemotePublication> remotePublication(const QString &participantSid,
                                                            const QString &trackSid) const;
    void attachTrack(SfuRemotePublication &publication, const SfuReceivedTrack &track);

    // Publishes again, one at a time, the publications waiting since a
    // full reconnect. One the link drops on the way keeps waiting for the
    // resume or the next full reconnect; one the SFU refuses goes.
    QCoro::Task<> republish(quint64 session);
    bool anyWaiting() const;
    // Ends the session on this side: the others, the received tracks and
    // this side's publications go. Gives the tracks to release.
    QList<std::shared_ptr<SfuLocalTrack>> endSession();
    void releaseTracks(QList<std::shared_ptr<SfuLocalTrack>> tracks);
    QCoro::Task<QList<SfuStatsReport>> stats(QString peerConnectionId, QString trackId);

    Messenger &_media;
    WebRtcBinding _binding;
    SfuTransportFactory _transports;
    SfuRoomOptions _options;
    QPointer<SfuTransport> _transport;
    QNetworkAccessManager *_network = nullptr;
    std::unique_ptr<SfuLocalParticipant> _local;
    QList<std::shared_ptr<SfuRemoteParticipant>> _remotes;
    // What the link handed on before its join was in.
    QList<livekit::SignalResponse> _earlyResponses;
    QList<SfuReceivedTrack> _earlyReceived;
    // Tracks the SFU sent before the update that announced them.
    QHash<QString, SfuReceivedTrack> _earlyTracks;
    // Counts the link's losses, so that a republish can tell a request the
    // link dropped from one the SFU refused.
    quint64 _linkLosses = 0;
    // Publications whose mute the SFU has not heard yet.
    QSet<QString> _unsentMutes;
    ConnectionState _state = ConnectionState::Disconnected;
    QString _name;
    QString _sid;
    quint64 _session = 0;
    bool _disposed = false;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::SfuDataEvent)
