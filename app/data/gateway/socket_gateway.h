#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWebSocket;

namespace plimor {

class NetworkInterfaces;

// What one incoming text frame says, read without acting on it: the gateway
// acts on this, and it can be checked apart from any socket.
struct GatewayFrame {
    // The decoded frame as it is passed on; an empty map for JSON that is no
    // object.
    JsonMap frame;
    QString op;
    // The frame names an event type ("t"), so it is passed on as an event.
    bool hasType = false;
    // The event type is "READY".
    bool ready = false;
    // The frame's "s": numbers only, fractions cut off.
    std::optional<qint64> sequence;
    // For "hello" only: the heartbeat period in milliseconds, within the
    // range the gateway accepts.
    std::optional<qint64> heartbeatPeriod;
    // The gateway session named by "resumed" or the READY event, when not
    // empty.
    std::optional<QString> sessionId;

    // Null when the text is no JSON at all.
    static std::optional<GatewayFrame> read(const QString &message);
};

// How a gateway connects; the defaults are what the application uses.
struct SocketGatewayConfig {
    // Without the version query, which every attempt adds.
    QUrl url;
    Milliseconds baseDelay{250};
    Milliseconds maxDelay{1000};
    Milliseconds networkPollInterval{1000};
    // A whole number from 0 up to but not including `bound`, for the back-off
    // jitter; null draws from the system's generator.
    std::function<quint32(quint32 bound)> random;
    // Not owned, and must outlive the gateway; null uses this machine's
    // interfaces.
    NetworkInterfaces *networkInterfaces = nullptr;

    SocketGatewayConfig();
};

// The one realtime connection to the service: identifies (or resumes an
// earlier gateway session), keeps itself alive with a heartbeat and a pong
// watchdog, drops events it has already seen, and reconnects on its own with
// a short capped back-off until it is stopped.
//
// Every callback of an attempt carries the generation it was started for and
// does nothing once a newer connect, reconnect or loss has replaced it, so a
// replaced socket can never act on the current one.
class SocketGateway : public QObject {
    Q_OBJECT

public:
    // Asked for the access token before every attempt; null when there is
    // none, which counts as a failed attempt.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit SocketGateway(SocketGatewayConfig config = {}, Clock &clock = Clock::instance(),
                           QObject *parent = nullptr);
    ~SocketGateway() override;

    QUrl url() const { return _url; }
    void setUrl(const QUrl &url) { _url = url; }
    void setTokenProvider(TokenProvider provider) { _tokenProvider = std::move(provider); }

    // Starts or restarts the connection with this token. A token of another
    // user forgets the gateway session and the operations kept for replay.
    void connect(const QString &accessToken);
    // Sends one operation, or keeps the latest "focus" and "presence" for the
    // next online moment; other operations are dropped while offline.
    void send(const QString &op, const JsonMap &body);
    // A new attempt at once, unless stopped or already connected.
    void reconnectNow();
    // Stops for good until the next connect; finishes when the socket is
    // closed. Nothing is emitted on either stream.
    QCoro::Task<> disconnect();
    // Disconnects and ends both streams; the gateway cannot be used again.
    QCoro::Task<> close();

    // A frame of the current socket has proved the session live.
    bool isConnected() const { return _connected; }
    bool isStopped() const { return _stopped; }

    // {"platform", "name"} of this build, sent with identify and resume.
    static JsonMap gatewayDevice();
    // The user id a token belongs to: the text after "web:", or the "sub"
    // of a JWT's payload; null when it cannot be read.
    static std::optional<QString> _subject(const QString &token);

Q_SIGNALS:
    // Every received frame that has a "t", and the synthesised
    // {"t": "SESSION_REVOKED", "d": {"close_code": 4003}}.
    void events(const plimor::JsonMap &event);
    // True once per online period, false on every loss.
    void online(bool isOnline);

private:
    bool isCurrent(quint64 generation) const { return !_stopped && generation == _generation; }
    void startAttempt(quint64 generation);
    QCoro::Task<> open(quint64 generation);
    void receive(const QString &message, quint64 generation);
    void startHeartbeat(Milliseconds period, quint64 generation);
    void scheduleHeartbeat(Milliseconds interval, quint64 generation);
    void markOnline();
    void lose(quint64 generation, std::optional<int> closeCode = std::nullopt);
    void writeFrame(const QString &op, const JsonMap &body);
    JsonMap pingBody() const;
    // Stops listening to the current socket and closes it without waiting.
    void detachSocket();
    void startNetworkWatch();
    void scheduleNetworkTick();
    void checkNetwork();
    void stopNetworkWatch();

    Clock &_clock;
    SocketGatewayConfig _config;
    QUrl _url;
    NetworkInterfaces *_networkInterfaces = nullptr;
    TokenProvider _tokenProvider;

    QString _token;
    std::optional<QString> _subjectId;
    std::optional<QString> _sessionId;
    std::optional<qint64> _lastSeq;
    JsonMap _latestOps;
    JsonMap _pendingOps;
    bool _stopped = true;
    bool _closed = false;
    bool _connected = false;
    bool _announcedOnline = false;
    int _attempt = 0;
    quint64 _generation = 0;
    QPointer<QWebSocket> _socket;
    TimerHandle _heartbeat;
    TimerHandle _pongWatchdog;
    TimerHandle _reconnect;
    TimerHandle _networkTimer;
    std::optional<QString> _networkSignature;
};

} // namespace plimor
