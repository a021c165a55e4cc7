#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"

#include "sfu_protocol.pb.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

class QWebSocket;

namespace plimor {

// Why a signalling connection could not be made. The text never holds the
// address's query or the token.
class SfuSignalError : public std::runtime_error {
public:
    explicit SfuSignalError(const QString &message) : std::runtime_error(message.toStdString()), message(message) {}
    QString message;
};

struct SfuSignalOptions {
    // From opening the socket to the server's join (or its answer to a
    // resume).
    Milliseconds connectTimeout{10000};
    // Whether the server subscribes this client to every track by itself.
    bool autoSubscribe = false;
};

// The signalling connection to the SFU: one WebSocket carrying binary
// SignalRequest and SignalResponse messages. It joins, keeps itself alive
// with the server's ping schedule, sends the client's requests and hands on
// every response decoded. It does not reconnect: a new connection is a new
// client.
class SfuSignalClient : public QObject {
    Q_OBJECT

public:
    // The version of the protocol whose messages and rules this client
    // follows, sent with every join: a server takes a client that names none
    // for one of the first versions and speaks those to it; later versions
    // change what the server sends (how it names forwarded streams, among
    // others) in ways this client does not read.
    static constexpr int protocolVersion = 9;

    enum class State { Idle, Connecting, Connected, Closed };
    enum class End {
        // The server closed the socket, or the socket failed.
        Closed,
        // No pong came within the server's ping time-out.
        Lost,
    };
    Q_ENUM(End)

    explicit SfuSignalClient(Clock &clock = Clock::instance(), QObject *parent = nullptr);
    ~SfuSignalClient() override;

    // The address that joins a room: "<url>/rtc" with the token, the
    // subscription mode and the protocol version in a fresh query, and for a
    // resume the participant's sid. None when the address is refused: only
    // "wss", or "ws" to a loopback host, since the token travels in it.
    static std::optional<QUrl> joinUrl(const QUrl &url, const QString &token, bool autoSubscribe = false,
                                       const QString &resumeSid = {});

    // Opens the socket and waits for the server's join, which it gives.
    // Anything else first, a close or the time-out fails with
    // SfuSignalError and drops the socket. One connect per client.
    QCoro::Task<livekit::JoinResponse> connectTo(QUrl url, QString token, SfuSignalOptions options = {});

    // Opens a socket that resumes the session `session` joined (its
    // participant's sid, its ping schedule) and waits for the server's
    // ReconnectResponse, which it gives. Fails as `connectTo` does, and when
    // the server answers anything else first.
    QCoro::Task<livekit::ReconnectResponse> resumeTo(QUrl url, QString token, livekit::JoinResponse session,
                                                     SfuSignalOptions options = {});

    // Starts a connect without a socket: the join is then read from
    // `receive`, and the time-out runs as for `connectTo`. For driving the
    // reading without a network.
    Completion<livekit::JoinResponse> startReading(SfuSignalOptions options = {});

    State state() const { return _state; }
    bool isConnected() const { return _state == State::Connected; }

    // Each sends one request and tells whether it went out (false unless
    // connected).
    bool sendOffer(const QString &sdp);
    bool sendAnswer(const QString &sdp);
    bool sendTrickle(const QString &candidateInit, livekit::SignalTarget target, bool final = false);
    bool sendAddTrack(const livekit::AddTrackRequest &request);
    bool sendMute(const QString &trackSid, bool muted);
    bool sendSubscription(const livekit::UpdateSubscription &update);
    bool sendTrackSettings(const livekit::UpdateTrackSettings &settings);
    bool sendLeave(livekit::DisconnectReason reason = livekit::CLIENT_INITIATED);
    bool sendSyncState(const livekit::SyncState &state);
    bool send(const livekit::SignalRequest &request);

    // Closes the socket without reporting an end.
    void close();

    // One binary message as the socket delivers it. Public so that the
    // reading can be driven without a socket.
    void receive(const QByteArray &message);

Q_SIGNALS:
    // Every readable response after the join except pongs and leaves.
    void received(const livekit::SignalResponse &response);
    // The server asks the client to leave (or to reconnect).
    void leaveRequested(const livekit::LeaveRequest &request);
    // A connected connection ended without `close`; at most once.
    void ended(SfuSignalClient::End end);

private:
    void openSocket(const QUrl &address);
    void failConnect(const QString &reason);
    void failWaiter(const QString &message);
    void finish(End end);
    void dropSocket();
    void schedulePing();
    void sendPing();
    void pongReceived(const livekit::SignalResponse &response);
    void socketClosed();

    Clock &_clock;
    State _state = State::Idle;
    QWebSocket *_socket = nullptr;
    QString _host;
    std::optional<Completion<livekit::JoinResponse>> _joined;
    std::optional<Completion<livekit::ReconnectResponse>> _resumed;
    TimerHandle _connectTimer;
    TimerHandle _pingTimer;
    TimerHandle _pongTimer;
    Milliseconds _pingInterval{0};
    Milliseconds _pingTimeout{0};
    qint64 _rtt = 0;
};

} // namespace plimor
