/*
 * Keeps one WebSocket session going across losses. `connect`, `reconnectNow` and the back-off
 * timer start `open`, which asks for a token, opens a socket and sends identify or resume;
 * `receive` then handles the frames, and `lose` ends the attempt and schedules the next.
 * `_generation` ties them together: `connect`, `reconnectNow`, `lose` and `disconnect` raise it,
 * and the callbacks of an attempt compare their own number with it before they touch shared state.
 * While offline, a second timer polls the network addresses and cuts the back-off short when they
 * change.
 */
#include "data/gateway/socket_gateway.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "data/gateway/network_interfaces.h"

#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace plimor {

namespace {

constexpr Milliseconds openLimit = 10s;
constexpr Milliseconds pongLimit = 10s;
constexpr qint64 shortestHeartbeat = 100;
constexpr qint64 longestHeartbeat = 30000;
constexpr int revokedCloseCode = 4003;

bool isReplayed(const QString &op)
{
    return op == u"focus" || op == u"presence";
}

// A frame's "s" or hello's "interval": numbers only, fractions cut off.
std::optional<qint64> wholeNumber(const Json &value)
{
    if (value.isInteger())
        return value.toInteger();
    // A huge fraction stops at the 64-bit edge, so a huge interval still
    // clamps to the longest one.
    if (value.isFractional())
        return truncatedToInteger(value.toNumber());
    return std::nullopt;
}

QUrl versioned(QUrl url)
{
    QUrlQuery query(url);
    // An existing "v" goes first, so the query carries just one: "?v=3&a=b" becomes "?a=b&v=1".
    query.removeAllQueryItems(u"v"_s);
    query.addQueryItem(u"v"_s, u"1"_s);
    url.setQuery(query);
    return url;
}

// True once the socket is open; false when it failed, was dropped or did not
// open within the limit.
QCoro::Task<bool> openSocket(QWebSocket *socket, QUrl url, Clock &clock)
{
    Completion<bool> ready;
    QObject listener;
    QObject::connect(socket, &QWebSocket::connected, &listener, [ready]() mutable { ready.setValue(true); });
    QObject::connect(socket, &QWebSocket::disconnected, &listener, [ready]() mutable { ready.setValue(false); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &listener,
                     [ready]() mutable { ready.setValue(false); });
    QObject::connect(socket, &QObject::destroyed, &listener, [ready]() mutable { ready.setValue(false); });
    TimerHandle limit = clock.schedule(openLimit, [ready]() mutable { ready.setValue(false); });
    socket->open(url);
    co_return co_await ready;
}

// Finishes once the socket is unconnected or deleted; the guarded pointer notices a deletion, even
// one made by a handler during `close` or `abort`.
QCoro::Task<> closeSocket(QPointer<QWebSocket> socket)
{
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    Completion<void> closed;
    QObject listener;
    QObject::connect(socket.data(), &QWebSocket::disconnected, &listener, [closed]() mutable { closed.setDone(); });
    QObject::connect(socket.data(), &QObject::destroyed, &listener, [closed]() mutable { closed.setDone(); });
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    else
        socket->abort();
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        co_await closed;
}

} // namespace

SocketGatewayConfig::SocketGatewayConfig() : url(build::gatewayUrl()) {}

SocketGateway::SocketGateway(SocketGatewayConfig config, Clock &clock, QObject *parent)
    : QObject(parent),
      _clock(clock),
      _config(std::move(config)),
      _url(_config.url),
      _networkInterfaces(_config.networkInterfaces)
{
    if (!_config.random)
        _config.random = [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); };
    if (!_networkInterfaces)
        _networkInterfaces = new SystemNetworkInterfaces(this);
    // A reported change is checked at once rather than at the next poll.
    QObject::connect(_networkInterfaces, &NetworkInterfaces::changed, this, [this] {
        // The timer runs only between a loss and the next online moment, so a change reported
        // while connected is ignored.
        if (_networkTimer.isActive())
            checkNetwork();
    });
}

SocketGateway::~SocketGateway()
{
    // Attempts still waiting on a socket or a token wake up outdated and
    // leave the members alone.
    _stopped = true;
    _closed = true;
    ++_generation;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

JsonMap SocketGateway::gatewayDevice()
{
    return JsonMap{{u"platform"_s, build::platform}, {u"name"_s, build::deviceName}};
}

// "web:42" gives "42"; another token is split at its dots and the second part decoded, so one
// without a dot gives null. `connect` uses the id to notice a change of user.
std::optional<QString> SocketGateway::_subject(const QString &token)
{
    if (token.startsWith(u"web:"))
        return token.mid(4);
    const QStringList parts = token.split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    try {
        const Json payload = decodeJson(*decoded);
        const Json &subject = payload.toMap().value(u"sub");
        if (subject.isMissing())
            return std::nullopt;
        return string(subject);
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
}

void SocketGateway::connect(const QString &accessToken)
{
    if (_closed)
        return;
    const std::optional<QString> subject = _subject(accessToken);
    // Both ids must be known: a token whose id cannot be read counts as the same user, and the
    // earlier id stays.
    const bool userChanged = _subjectId && subject && *_subjectId != *subject;
    if (subject)
        _subjectId = subject;
    _token = accessToken;
    // The session belongs to the previous user; without a sequence number the next `open`
    // identifies instead of resuming.
    if (userChanged) {
        _lastSeq.reset();
        _sessionId.reset();
        _latestOps.clear();
        _pendingOps.clear();
    }
    _stopped = false;
    _connected = false;
    _announcedOnline = false;
    // `lose` schedules nothing while this timer is active, so a leftover one would take the place
    // of the new attempt's own retry.
    _reconnect.cancel();
    startAttempt(++_generation);
}

void SocketGateway::reconnectNow()
{
    if (_stopped || _connected)
        return;
    _reconnect.cancel();
    _attempt = 0;
    startAttempt(++_generation);
}

void SocketGateway::startAttempt(quint64 generation)
{
    runInBackground(open(generation), u"gateway connection"_s);
}

QCoro::Task<> SocketGateway::open(quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    _connected = false;
    _heartbeat.cancel();
    _pongWatchdog.cancel();
    // A new connection has not been told the last focus and presence, so they are queued again
    // even when they were sent before.
    for (const JsonEntry &entry : _latestOps)
        _pendingOps.insert(entry.key, entry.value);

    QPointer<SocketGateway> self(this);
    try {
        if (_tokenProvider) {
            // A copy: the provider may be replaced while it is being asked.
            TokenProvider provider = _tokenProvider;
            const std::optional<QString> token = co_await provider();
            // The gateway may be gone or the attempt replaced after a wait. `self` is tested first
            // because `isCurrent` reads members.
            if (!self || !isCurrent(generation))
                co_return;
            if (!token) {
                lose(generation);
                co_return;
            }
            _token = *token;
        }

        detachSocket();
        QPointer<QWebSocket> socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        _socket = socket;
        const bool ready = co_await openSocket(socket, versioned(_url), _clock);
        if (!self)
            co_return;
        if (!ready) {
            if (socket)
                socket->abort();
            lose(generation);
            co_return;
        }
        if (!isCurrent(generation)) {
            co_await closeSocket(socket);
            co_return;
        }

        // Attached only after the socket has opened: until then a failure is reported by
        // `openSocket` alone.
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, generation](const QString &message) { receive(message, generation); });
        // An error can be followed by a disconnect; the first call raises the generation, so the
        // second does nothing. The close code lets `lose` tell a revoked session from an ordinary
        // loss.
        const auto ended = [this, generation, socket] {
            lose(generation, socket ? std::optional<int>(socket->closeCode()) : std::nullopt);
        };
        QObject::connect(socket, &QWebSocket::disconnected, this, ended);
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, ended);

        JsonMap body{{u"token"_s, _token}, {u"device"_s, gatewayDevice()}};
        if (_lastSeq)
            body.insert(u"seq"_s, *_lastSeq);
        if (_sessionId)
            body.insert(u"session_id"_s, *_sessionId);
        // The sequence number alone decides: after event 41 the gateway resumes with "seq" 41,
        // without one it identifies.
        writeFrame(_lastSeq ? u"resume"_s : u"identify"_s, body);
    } catch (...) {
        // A token provider that throws ends up here and counts as a failed attempt.
        if (self)
            lose(generation);
    }
}

std::optional<GatewayFrame> GatewayFrame::read(const QString &message)
{
    Json decoded;
    try {
        decoded = decodeJson(message.toUtf8());
    } catch (const JsonDecodeError &) {
        return std::nullopt;
    }
    GatewayFrame read;
    read.frame = decoded.toMap();
    read.op = read.frame.value(u"op").toText();
    const Json &type = read.frame.value(u"t");
    read.hasType = !type.isMissing();
    read.ready = type.toText() == u"READY";

    // An interval of 50 becomes 100, one of 60000 becomes 30000, and a missing or non-numeric one
    // gives 30000.
    if (read.op == u"hello")
        read.heartbeatPeriod =
            std::clamp(wholeNumber(read.frame.value(u"d").toMap().value(u"interval")).value_or(longestHeartbeat),
                       shortestHeartbeat, longestHeartbeat);
    if (read.op == u"resumed" || read.ready) {
        const JsonMap data = read.frame.value(u"d").toMap();
        const QString sessionId = data.value(read.op == u"resumed" ? u"session_id" : u"gateway_session_id").toText();
        if (!sessionId.isEmpty())
            read.sessionId = sessionId;
    }
    read.sequence = wholeNumber(read.frame.value(u"s"));
    return read;
}

void SocketGateway::receive(const QString &message, quint64 generation)
{
    if (!isCurrent(generation))
        return;
    const std::optional<GatewayFrame> read = GatewayFrame::read(message);
    if (!read)
        return;
    // Any readable frame proves the link alive, not just a pong.
    _pongWatchdog.cancel();
    const QString &op = read->op;

    if (read->heartbeatPeriod)
        startHeartbeat(Milliseconds(*read->heartbeatPeriod), generation);
    if (read->sessionId)
        _sessionId = *read->sessionId;
    const std::optional<qint64> sequence = read->sequence;
    if (op == u"resumed" && sequence)
        _lastSeq = std::max(_lastSeq.value_or(0), *sequence);

    // A plain hello proves nothing yet; the first typed frame, pong or resumed does. `_connected`
    // is set before the queue goes out because `send` would otherwise queue the operations again.
    if ((read->hasType || op == u"pong" || op == u"resumed") && !_connected) {
        _connected = true;
        // The queue goes out before `online(true)`: a listener that sends a
        // newer focus or presence on it must be the last word.
        const JsonMap pending = _pendingOps.copy();
        _pendingOps.clear();
        for (const JsonEntry &entry : pending)
            send(entry.key, entry.value.toMap());
        if (!isCurrent(generation))
            return;
        // A listener of `online` may delete, disconnect or reconnect the gateway.
        QPointer<SocketGateway> self(this);
        markOnline();
        if (!self || !isCurrent(generation))
            return;
    }
    if (!read->hasType)
        return;
    // At 41, events 40 and 41 are dropped as repeats and 42 passes. READY passes with any number
    // and sets the count to its own, even a lower one; an event without a number also passes.
    if (!read->ready && sequence && _lastSeq && *sequence <= *_lastSeq)
        return;
    if (sequence)
        _lastSeq = sequence;
    Q_EMIT events(read->frame);
}

void SocketGateway::startHeartbeat(Milliseconds period, quint64 generation)
{
    _heartbeat.cancel();
    // The pong to this ping can already mark the gateway connected; the watchdog starts with the
    // next beat.
    writeFrame(u"ping"_s, pingBody());
    scheduleHeartbeat(period, generation);
}

void SocketGateway::scheduleHeartbeat(Milliseconds interval, quint64 generation)
{
    _heartbeat = _clock.schedule(interval, [this, interval, generation] {
        if (!isCurrent(generation))
            return;
        writeFrame(u"ping"_s, pingBody());
        // A running watchdog is left alone, so more pings cannot postpone it: with a 3 s period
        // and no reply it starts at 3 s and ends the connection at 13 s, despite pings at 6, 9 and
        // 12 s.
        if (!_pongWatchdog.isActive()) {
            _pongWatchdog = _clock.schedule(pongLimit, [this, generation] {
                if (!isCurrent(generation))
                    return;
                detachSocket();
                lose(generation);
            });
        }
        scheduleHeartbeat(interval, generation);
    });
}

JsonMap SocketGateway::pingBody() const
{
    return JsonMap{{u"seq"_s, _lastSeq ? Json(*_lastSeq) : Json(nullptr)}};
}

void SocketGateway::markOnline()
{
    _attempt = 0;
    stopNetworkWatch();
    if (!_announcedOnline) {
        _announcedOnline = true;
        Q_EMIT online(true);
    }
}

void SocketGateway::lose(quint64 generation, std::optional<int> closeCode)
{
    if (!isCurrent(generation))
        return;
    ++_generation;
    _connected = false;
    _announcedOnline = false;
    _heartbeat.cancel();
    _pongWatchdog.cancel();

    // The state is settled before anything is emitted, so a listener that
    // reacts (disconnects, connects again) sees it whole.
    const bool revoked = closeCode == revokedCloseCode;
    if (revoked) {
        _stopped = true;
        _reconnect.cancel();
        stopNetworkWatch();
    } else if (!_reconnect.isActive()) {
        startNetworkWatch();
        // With the defaults the delays are 250, 500, then 1000 ms for each further failure; the
        // step stops at 5 to bound the shift.
        const int step = std::min(_attempt++, 5);
        const qint64 delay = std::min<qint64>(_config.baseDelay.count() << step, _config.maxDelay.count());
        // Adds less than a third, 0 to 332 ms on a delay of 1000; the bound is at least 1 so that
        // the range is not empty.
        const qint64 jitter = _config.random(static_cast<quint32>(std::max<qint64>(delay / 3, 1)));
        const quint64 next = _generation;
        _reconnect = _clock.schedule(Milliseconds(delay + jitter), [this, next] { startAttempt(next); });
    }

    // A listener of `online` may delete the gateway, so the revoked event is emitted only if it
    // still exists.
    QPointer<SocketGateway> self(this);
    Q_EMIT online(false);
    if (revoked && self)
        Q_EMIT events(JsonMap{{u"t"_s, u"SESSION_REVOKED"_s}, {u"d"_s, JsonMap{{u"close_code"_s, revokedCloseCode}}}});
}

void SocketGateway::send(const QString &op, const JsonMap &body)
{
    if (_stopped)
        return;
    const bool replayed = isReplayed(op);
    if (replayed)
        _latestOps.insert(op, body.copy());
    if (_connected && _socket)
        writeFrame(op, body);
    else if (replayed)
        _pendingOps.insert(op, body.copy());
}

// Does not ask for `_connected`, since identify, resume and the first ping go out before the
// session counts as online.
void SocketGateway::writeFrame(const QString &op, const JsonMap &body)
{
    if (!_socket)
        return;
    _socket->sendTextMessage(QString::fromUtf8(encodeJson(JsonMap{{u"op"_s, op}, {u"d"_s, body}})));
}

void SocketGateway::detachSocket()
{
    if (!_socket)
        return;
    QWebSocket *socket = _socket.data();
    // Cleared and disconnected before closing, which can emit signals at once: `lose` must not run
    // for a socket given up on purpose.
    _socket = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    else
        socket->abort();
    socket->deleteLater();
}

void SocketGateway::startNetworkWatch()
{
    _networkInterfaces->startWatching();
    // A repeated loss keeps the running timer and the last signature, so a change is noticed
    // across failed attempts.
    if (!_networkTimer.isActive())
        scheduleNetworkTick();
}

void SocketGateway::scheduleNetworkTick()
{
    _networkTimer = _clock.schedule(_config.networkPollInterval, [this] {
        // Scheduled first, as `checkNetwork` does nothing without an active timer.
        scheduleNetworkTick();
        checkNetwork();
    });
}

void SocketGateway::checkNetwork()
{
    const std::optional<QString> signature = _networkInterfaces->signature();
    if (_stopped || _connected || !_networkTimer.isActive())
        return;
    const std::optional<QString> previous = _networkSignature;
    if (signature)
        _networkSignature = signature;
    // The first reading only sets the baseline. Losing all addresses stores an empty text but
    // starts nothing; their return differs from it and reconnects at once.
    if (previous && signature && !signature->isEmpty() && *previous != *signature)
        reconnectNow();
}

void SocketGateway::stopNetworkWatch()
{
    _networkTimer.cancel();
    // The next watch begins with a fresh baseline, so a change made while online is not taken for
    // a new one.
    _networkSignature.reset();
}

QCoro::Task<> SocketGateway::disconnect()
{
    // All state is reset before the wait; after it only the local pointer is used, since the
    // gateway may by then be connected again or deleted.
    QPointer<QWebSocket> socket = _socket;
    _socket = nullptr;
    if (socket)
        socket->disconnect(this);
    _latestOps.clear();
    _pendingOps.clear();
    _connected = false;
    _announcedOnline = false;
    _stopped = true;
    ++_generation;
    stopNetworkWatch();
    _heartbeat.cancel();
    _pongWatchdog.cancel();
    _reconnect.cancel();
    _lastSeq.reset();
    _sessionId.reset();
    _subjectId.reset();
    _token.clear();
    co_await closeSocket(socket);
    if (socket)
        socket->deleteLater();
}

QCoro::Task<> SocketGateway::close()
{
    _closed = true;
    co_await disconnect();
}

} // namespace plimor

#include "moc_socket_gateway.cpp"
