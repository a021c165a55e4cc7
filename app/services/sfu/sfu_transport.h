#pragma once

#include "core/async/clock.h"

#include "sfu_protocol.pb.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace plimor {

struct SfuConnectOptions {
    bool autoSubscribe = false;
    // The connect options' servers, in the form the media plugin's
    // configuration takes ("urls", "username", "credential"); none means
    // the join's servers.
    std::optional<QVariantList> iceServers;
    // From opening the socket to the server's join.
    Milliseconds connectTimeout{10000};
    // Attempts after a loss before the session counts as disconnected, and
    // the first wait between them (doubled each time).
    int reconnectAttempts = 5;
    Milliseconds reconnectDelay{300};
    // A room whose frames are encrypted end to end: the connections are
    // made requiring frame encryption, so that no sender's frame leaves and
    // no received frame is decoded before a frame cryptor is bound to it
    // (a sender's exists only once its publication is negotiated).
    bool requireFrameEncryption = false;
};

// A track the SFU sends on the subscriber connection, named by the
// subscriber offer's msid: "<participant sid>|<track sid>" and the track sid.
struct SfuReceivedTrack {
    QString participantSid;
    QString trackSid;
    // The media plugin's names for the track and its stream.
    QString trackId;
    QString streamId;
    QString kind;
    QString peerConnectionId;
    // The plugin's receiver it came on, which a frame cryptor binds to.
    QString receiverId;
};

// One user packet from the reliable or lossy channel.
struct SfuDataMessage {
    QByteArray payload;
    QString topic;
    QString senderSid;
    QString senderIdentity;
    bool reliable = true;
};

// A track the room publishes, as the transport sends it: the request the
// SFU answers, and the plugin track that goes on the publisher connection.
struct SfuPublishRequest {
    livekit::AddTrackRequest request;
    QString trackId;
    QString streamName;
    // The sender's first encoding ("maxBitrate", "maxFramerate"); empty for
    // the plugin's defaults.
    QVariantMap encoding;
};

// The room's link to the SFU: the signalling connection and the two peer
// connections (the publisher, on which this side offers, and the
// subscriber, on which the SFU offers), with the data channels. It keeps
// the session alive across losses: a lost signal connection with healthy
// peer connections resumes the same session; a failed peer connection
// takes a new join under the same identity, after which the room must ask
// for its tracks and subscriptions again.
class SfuTransport : public QObject {
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(State)

    using QObject::QObject;

    // Joins and gives the server's join once both connections are set up
    // (the publisher negotiated, the subscriber ready for the SFU's offer).
    // Fails with SfuSignalError for a refused address, a refused token, a
    // time-out or a closed socket, and leaves nothing open.
    virtual QCoro::Task<livekit::JoinResponse> connect(QUrl url, QString token, SfuConnectOptions options) = 0;
    // Says goodbye to the SFU and closes everything; no reconnect follows.
    virtual QCoro::Task<> disconnect() = 0;

    virtual State state() const = 0;
    // This session's join (the latest one after a full reconnect).
    virtual const livekit::JoinResponse &join() const = 0;

    // Sends the request, waits for the SFU's TrackPublishedResponse of the
    // same cid, puts the track on the publisher connection and negotiates.
    virtual QCoro::Task<livekit::TrackInfo> publish(SfuPublishRequest request) = 0;
    // Takes the track's sender off the publisher connection and negotiates.
    virtual QCoro::Task<> unpublish(QString trackSid) = 0;

    // A user packet on the reliable (or lossy) channel; false when it could
    // not be sent.
    virtual QCoro::Task<bool> sendData(QByteArray payload, QString topic, QStringList destinationIdentities,
                                       bool reliable = true) = 0;
    // Any signalling request as it stands; false unless connected. What it
    // says of this side's tracks (mutes, subscriptions) is kept for a
    // resume's sync even then.
    virtual bool sendSignal(const livekit::SignalRequest &request) = 0;

    // The plugin's ids of the two connections, for statistics.
    virtual QString publisherConnectionId() const = 0;
    virtual QString subscriberConnectionId() const = 0;

Q_SIGNALS:
    void stateChanged(SfuTransport::State state);
    // Every response the transport does not handle itself: participant,
    // track, speaker, quality and permission updates, mutes, leaves.
    void signalReceived(const livekit::SignalResponse &response);
    void trackReceived(const SfuReceivedTrack &track);
    void dataReceived(const SfuDataMessage &message);
    // The signal connection came back to the same session.
    void resumed();
    // A new join replaced the session after a failed peer connection: the
    // room's publications and subscriptions are gone on the SFU.
    void rejoined(const livekit::JoinResponse &join);
    // The session ended for good: by the server, or after the last attempt.
    void disconnected(livekit::DisconnectReason reason);
};

} // namespace plimor
