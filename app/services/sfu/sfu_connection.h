#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"
#include "services/sfu/sfu_signal_client.h"
#include "services/sfu/sfu_transport.h"
#include "services/webrtc_binding.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace plimor {

// The room's link to the SFU, over the media plugin and one signalling
// connection at a time. A session is one join: its signalling client, its
// two peer connections with their data channels and what it published. A
// resume keeps the session and replaces only the signalling client; a full
// reconnect replaces the whole session. Every timer runs on the clock, so a
// back-off is stepped in virtual time while the media runs for real.
//
// Nothing here logs an address's query, the token, an SDP, a candidate or
// an ICE credential.
class SfuConnection final : public SfuTransport {
    Q_OBJECT

public:
    explicit SfuConnection(Messenger &media, Clock &clock = Clock::instance(), QObject *parent = nullptr);
    ~SfuConnection() override;

    QCoro::Task<livekit::JoinResponse> connect(QUrl url, QString token, SfuConnectOptions options) override;
    QCoro::Task<> disconnect() override;

    State state() const override { return _state; }
    const livekit::JoinResponse &join() const override;

    QCoro::Task<livekit::TrackInfo> publish(SfuPublishRequest request) override;
    QCoro::Task<> unpublish(QString trackSid) override;

    QCoro::Task<bool> sendData(QByteArray payload, QString topic, QStringList destinationIdentities,
                               bool reliable = true) override;
    bool sendSignal(const livekit::SignalRequest &request) override;

    QString publisherConnectionId() const override;
    QString subscriberConnectionId() const override;
    // The publisher's sender of a track this session published, by the
    // track's sid, for a frame cryptor; empty for any other.
    QString publishedSenderId(const QString &trackSid) const;

    // The connections' configuration for a join: the connect options'
    // servers when they give some, else the join's; frame encryption
    // required when the options ask for it.
    static QVariantMap connectionConfiguration(const std::optional<QVariantList> &optionServers,
                                               const livekit::JoinResponse &join, bool requireFrameEncryption = false);
    // A received track's publication from its msid stream id
    // "<participant sid>|<track sid>"; the track id stands in for a track
    // sid the stream id does not name.
    static std::pair<QString, QString> publicationOf(const QString &streamId, const QString &trackId);

private:
    struct Peer;
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;

    struct Published {
        livekit::TrackPublishedResponse response;
        QString senderId;
    };

    void setState(State state);
    // Waits until the session's connections exist; false when the session
    // failed or closed meanwhile.
    static QCoro::Task<bool> connectionsReady(SessionPtr session);
    bool isCurrent(const SessionPtr &session) const { return session && _session == session; }

    // The join and both connections of a new session, until the publisher
    // is connected; fails after the connect time-out.
    QCoro::Task<livekit::JoinResponse> establish(SessionPtr session);
    QCoro::Task<> setUpConnections(SessionPtr session);
    QCoro::Task<QString> openConnection(SessionPtr session, livekit::SignalTarget target);
    void watchSignal(const SessionPtr &session, SfuSignalClient *client);
    void watchConnection(const SessionPtr &session, Peer &peer);
    void watchDataChannel(const SessionPtr &session, const DataChannelHandle &channel, livekit::SignalTarget target);

    // Responses of the signalling connection.
    void onResponse(const SessionPtr &session, const livekit::SignalResponse &response);
    void onLeave(const SessionPtr &session, const livekit::LeaveRequest &leave);
    void onSignalEnded(const SessionPtr &session, SfuSignalClient *client);
    QCoro::Task<> onRemoteDescription(SessionPtr session, livekit::SignalTarget target, SessionDescription description);
    QCoro::Task<> onRemoteCandidate(SessionPtr session, livekit::SignalTarget target, QString candidateInit);

    // Events of the connections and channels.
    void onConnectionEvent(const SessionPtr &session, livekit::SignalTarget target, const QVariantMap &event);
    void onConnectionState(const SessionPtr &session, livekit::SignalTarget target, const QString &state);
    void onDataEvent(const SessionPtr &session, const QString &pluginId, const QVariantMap &event);

    // The publisher's offers, one in flight at a time: a renegotiation asked
    // meanwhile runs once after it. The completion is the round that will
    // carry what the caller changed.
    Completion<void> negotiatePublisher(const SessionPtr &session);
    QCoro::Task<> runPublisherRound(SessionPtr session, Completion<void> round);
    QCoro::Task<> answerSubscriber(SessionPtr session, SessionDescription offer);
    QCoro::Task<> applyCandidates(SessionPtr session, livekit::SignalTarget target);
    void sendHeldCandidates(const SessionPtr &session, livekit::SignalTarget target);
    QCoro::Task<> awaitRound(SessionPtr session, Completion<void> round);
    // Takes a sender off the publisher; false when it would not go.
    static QCoro::Task<bool> takeSenderOff(WebRtcBinding binding, QString connectionId, QString senderId);

    // Losses and their repair.
    void startReconnect(bool full, livekit::DisconnectReason reason);
    QCoro::Task<> reconnectLoop(bool full, livekit::DisconnectReason reason);
    QCoro::Task<> resume(SessionPtr session);
    QCoro::Task<livekit::SyncState> syncState(SessionPtr session);
    void endSession(livekit::DisconnectReason reason);

    // Takes the session away and closes everything it holds.
    void closeSession(SessionPtr session);
    static QCoro::Task<> releaseConnections(WebRtcBinding binding, QList<DataChannelHandle> channels,
                                            QStringList connections);

    // Whether the connection still stands after a wait: not destroyed, and
    // not inside its destructor (where waking a waiter may resume code).
    static bool isAlive(const QPointer<SfuConnection> &self) { return self && !self->_dying; }

    WebRtcBinding _binding;
    Clock &_clock;
    State _state = State::Disconnected;
    QUrl _url;
    QString _token;
    SfuConnectOptions _options;
    SessionPtr _session;
    livekit::JoinResponse _join;
    // Bumped by every connect, disconnect and end, so that a reconnection
    // of an earlier life stops.
    quint64 _life = 0;
    bool _reconnecting = false;
    bool _dying = false;
    // The closing of the last session's connections.
    Completion<void> _released = [] {
        Completion<void> idle;
        idle.setDone();
        return idle;
    }();
};

} // namespace plimor
