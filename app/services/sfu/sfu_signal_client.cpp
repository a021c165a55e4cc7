/*
 * Runs one signalling session with the SFU over a WebSocket, carrying protobuf messages in binary
 * frames. A client moves from Idle through Connecting to Connected and ends in Closed, and it
 * never returns to Idle, so each connect or resume needs a new client. The first message must be
 * the join or the reconnect answer; it completes the waiting coroutine and starts the pings. Later
 * messages are pongs handled here, leave requests or other responses handed on as signals.
 * Teardown changes the state and drops the socket before it tells anyone, because a waiter may
 * destroy the client.
 */
#include "services/sfu/sfu_signal_client.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Log lines name the host at most: the address's query holds the token, and
// the messages hold SDPs and ICE credentials.
Q_LOGGING_CATEGORY(sfuSignalLog, "plimor.sfu.signal", QtWarningMsg)

// A join response lists every participant with every track; far below this.
constexpr qint64 largestMessage = 16 * 1024 * 1024;

bool loopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QByteArray encoded(const livekit::SignalRequest &request)
{
    QByteArray bytes(qsizetype(request.ByteSizeLong()), Qt::Uninitialized);
    request.SerializeToArray(bytes.data(), int(bytes.size()));
    return bytes;
}

// Turns the server's seconds into milliseconds, so 3 gives 3000. Zero and negative values give 0,
// which schedulePing takes as no pings. The multiplication is done in 64 bits, so a large value
// can't overflow.
Milliseconds seconds(std::int32_t value)
{
    return Milliseconds(value > 0 ? qint64(value) * 1000 : 0);
}

} // namespace

SfuSignalClient::SfuSignalClient(Clock &clock, QObject *parent) : QObject(parent), _clock(clock) {}

// The timers' callbacks hold a bare pointer to the client, so they are cancelled before anything
// else goes.
SfuSignalClient::~SfuSignalClient()
{
    _connectTimer.cancel();
    _pingTimer.cancel();
    _pongTimer.cancel();
    dropSocket();
    // The waiter must not touch the client any more.
    failWaiter(u"The SFU connection was closed"_s);
}

// Builds the address for a join, or for a resume when resumeSid is set; nullopt means the address
// is refused. Addresses with user info are refused, and ws passes for a loopback host alone.
std::optional<QUrl> SfuSignalClient::joinUrl(const QUrl &url, const QString &token, bool autoSubscribe,
                                             const QString &resumeSid)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"wss" && !(scheme == u"ws" && loopbackHost(url.host())))
        return std::nullopt;
    QUrl joined = url;
    joined.setScheme(scheme);
    joined.setFragment(QString());
    // Trailing slashes go first so that the path joins cleanly: "/a//" becomes "/a/rtc", and an
    // empty path becomes "/rtc".
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    joined.setPath(path + u"/rtc"_s);
    // Fully encoded, so that the server reads a "+" in the token as a plus
    // and not as a space.
    QString query = u"access_token="_s + QString::fromLatin1(QUrl::toPercentEncoding(token)) +
                    (autoSubscribe ? u"&auto_subscribe=1"_s : u"&auto_subscribe=0"_s) + u"&protocol="_s +
                    QString::number(protocolVersion);
    if (!resumeSid.isEmpty())
        query += u"&reconnect=1&sid="_s + QString::fromLatin1(QUrl::toPercentEncoding(resumeSid));
    // Replaces any query the given address had.
    joined.setQuery(query, QUrl::StrictMode);
    return joined;
}

// Arms the wait for a join without opening a socket. connectTo adds the socket afterwards; without
// one, the log lines speak of a socketless connection. The member and the returned handle share
// one completion, so receive or failWaiter can finish what the caller awaits.
Completion<livekit::JoinResponse> SfuSignalClient::startReading(SfuSignalOptions options)
{
    if (_state != State::Idle)
        throw SfuSignalError(u"The SFU connection was already used"_s);
    _state = State::Connecting;
    Completion<livekit::JoinResponse> joined;
    _joined = joined;
    _connectTimer = _clock.schedule(options.connectTimeout, [this] { failConnect(u"timed out"_s); });
    return joined;
}

QCoro::Task<livekit::JoinResponse> SfuSignalClient::connectTo(QUrl url, QString token, SfuSignalOptions options)
{
    // The address is checked before the state changes, so a refused one leaves the client Idle and
    // still usable.
    const std::optional<QUrl> address = joinUrl(url, token, options.autoSubscribe);
    if (!address) {
        qCWarning(sfuSignalLog).noquote() << "refused SFU address with the scheme" << url.scheme();
        throw SfuSignalError(u"The SFU address must use wss"_s);
    }
    Completion<livekit::JoinResponse> joined = startReading(options);
    openSocket(*address);
    // Nothing of the client is touched after the wait: it may be gone.
    co_return co_await joined;
}

// Rejoins an existing session, known by the participant sid of its join response. It waits on
// _resumed instead of _joined, and that is how receive knows which first answer to demand.
QCoro::Task<livekit::ReconnectResponse>
SfuSignalClient::resumeTo(QUrl url, QString token, livekit::JoinResponse session, SfuSignalOptions options)
{
    const QString sid = QString::fromStdString(session.participant().sid());
    const std::optional<QUrl> address = sid.isEmpty() ? std::nullopt : joinUrl(url, token, options.autoSubscribe, sid);
    if (!address) {
        qCWarning(sfuSignalLog).noquote() << "refused SFU address with the scheme" << url.scheme();
        throw SfuSignalError(u"The SFU address must use wss"_s);
    }
    if (_state != State::Idle)
        throw SfuSignalError(u"The SFU connection was already used"_s);
    _state = State::Connecting;
    // A resume is answered without the schedule: it stays the session's.
    _pingInterval = seconds(session.ping_interval());
    _pingTimeout = seconds(session.ping_timeout());
    Completion<livekit::ReconnectResponse> resumed;
    _resumed = resumed;
    _connectTimer = _clock.schedule(options.connectTimeout, [this] { failConnect(u"timed out"_s); });
    openSocket(*address);
    co_return co_await resumed;
}

void SfuSignalClient::openSocket(const QUrl &address)
{
    _host = address.host();
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The socket enforces the same limit that receive checks again for itself.
    _socket->setMaxAllowedIncomingMessageSize(quint64(largestMessage));
    connect(_socket, &QWebSocket::binaryMessageReceived, this, &SfuSignalClient::receive);
    // Both this and the error signal lead to socketClosed. One failure may raise both; the second
    // finds the state Closed and does nothing.
    connect(_socket, &QWebSocket::disconnected, this, &SfuSignalClient::socketClosed);
    connect(_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &SfuSignalClient::socketClosed);
    qCInfo(sfuSignalLog).noquote() << "connecting to" << _host;
    _socket->open(address);
}

void SfuSignalClient::receive(const QByteArray &message)
{
    // Drops whatever comes before a connect has begun or after the session has ended.
    if (_state != State::Connecting && _state != State::Connected)
        return;
    livekit::SignalResponse response;
    // A message of a kind this client does not know reads as no message.
    const bool readable = message.size() <= largestMessage &&
                          response.ParseFromArray(message.constData(), int(message.size())) &&
                          response.message_case() != livekit::SignalResponse::MESSAGE_NOT_SET;
    // During a connect an unreadable or unexpected message is fatal, while once connected an
    // unreadable one is just skipped.
    if (_state == State::Connecting && _resumed) {
        if (!readable || !response.has_reconnect()) {
            failConnect(u"the server did not answer with a resume"_s);
            return;
        }
        _connectTimer.cancel();
        _state = State::Connected;
        qCInfo(sfuSignalLog).noquote() << "resumed on" << (_host.isEmpty() ? u"a socketless connection"_s : _host);
        schedulePing();
        // The state and the ping timer are settled by now, and a local copy of the handle is used,
        // because setting the value may run the waiter, which may destroy the client. Nothing of
        // the client may be touched after it.
        auto resumed = *_resumed;
        resumed.setValue(response.reconnect());
        return;
    }
    if (_state == State::Connecting) {
        if (!readable || !response.has_join()) {
            failConnect(u"the server did not answer with a join"_s);
            return;
        }
        _connectTimer.cancel();
        _state = State::Connected;
        _pingInterval = seconds(response.join().ping_interval());
        _pingTimeout = seconds(response.join().ping_timeout());
        qCInfo(sfuSignalLog).noquote() << "joined on" << (_host.isEmpty() ? u"a socketless connection"_s : _host);
        schedulePing();
        // Same order as for a resume: completing the waiter comes last, through a copy.
        auto joined = *_joined;
        joined.setValue(response.join());
        return;
    }
    if (!readable) {
        qCDebug(sfuSignalLog) << "skipped an unreadable message of" << message.size() << "bytes";
        return;
    }
    switch (response.message_case()) {
    case livekit::SignalResponse::kPong:
    case livekit::SignalResponse::kPongResp:
        pongReceived(response);
        return;
    case livekit::SignalResponse::kLeave:
        qCInfo(sfuSignalLog) << "the server asks to leave, reason" << int(response.leave().reason());
        // The request is only handed on; the client stays Connected and the socket open until the
        // receiver of the signal acts.
        Q_EMIT leaveRequested(response.leave());
        return;
    default:
        Q_EMIT received(response);
    }
}

// False unless Connected, so nothing goes out before the join or resume is answered. True means
// the request was accepted, not that it arrived; without a socket it goes nowhere and still gives
// true.
bool SfuSignalClient::send(const livekit::SignalRequest &request)
{
    if (_state != State::Connected)
        return false;
    if (_socket)
        _socket->sendBinaryMessage(encoded(request));
    return true;
}

bool SfuSignalClient::sendOffer(const QString &sdp)
{
    livekit::SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(sdp.toStdString());
    return send(request);
}

bool SfuSignalClient::sendAnswer(const QString &sdp)
{
    livekit::SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(sdp.toStdString());
    return send(request);
}

bool SfuSignalClient::sendTrickle(const QString &candidateInit, livekit::SignalTarget target, bool final)
{
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    request.mutable_trickle()->set_target(target);
    request.mutable_trickle()->set_final(final);
    return send(request);
}

bool SfuSignalClient::sendAddTrack(const livekit::AddTrackRequest &addTrack)
{
    livekit::SignalRequest request;
    *request.mutable_add_track() = addTrack;
    return send(request);
}

bool SfuSignalClient::sendMute(const QString &trackSid, bool muted)
{
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(trackSid.toStdString());
    request.mutable_mute()->set_muted(muted);
    return send(request);
}

bool SfuSignalClient::sendSubscription(const livekit::UpdateSubscription &update)
{
    livekit::SignalRequest request;
    *request.mutable_subscription() = update;
    return send(request);
}

bool SfuSignalClient::sendTrackSettings(const livekit::UpdateTrackSettings &settings)
{
    livekit::SignalRequest request;
    *request.mutable_track_setting() = settings;
    return send(request);
}

// Tells the server, but closes nothing here. It has to come before close, after which send
// refuses.
bool SfuSignalClient::sendLeave(livekit::DisconnectReason reason)
{
    livekit::SignalRequest request;
    request.mutable_leave()->set_reason(reason);
    request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    return send(request);
}

bool SfuSignalClient::sendSyncState(const livekit::SyncState &state)
{
    livekit::SignalRequest request;
    *request.mutable_sync_state() = state;
    return send(request);
}

// Ends the client from this side, without emitting ended. A connect still under way fails for its
// waiter. Calling it again is harmless, and calling it on an Idle client makes later connects
// throw.
void SfuSignalClient::close()
{
    const bool connecting = _state == State::Connecting;
    _state = State::Closed;
    _connectTimer.cancel();
    _pingTimer.cancel();
    _pongTimer.cancel();
    if (_socket) {
        QWebSocket *socket = _socket;
        _socket = nullptr;
        // Disconnected first, so that the closing socket can't call back into socketClosed.
        // Deletion is deferred because this may run inside one of the socket's own signals.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    if (connecting)
        failWaiter(u"The SFU connection was closed"_s);
}

void SfuSignalClient::failWaiter(const QString &message)
{
    // Copied first: a waiter may destroy the client.
    std::optional<Completion<livekit::JoinResponse>> joined = _joined;
    std::optional<Completion<livekit::ReconnectResponse>> resumed = _resumed;
    const auto error = std::make_exception_ptr(SfuSignalError(message));
    if (joined)
        joined->setError(error);
    if (resumed)
        resumed->setError(error);
}

// Ends an attempt that has not been answered: time-out, wrong first message or lost socket. The
// state check lets only the first of these count.
void SfuSignalClient::failConnect(const QString &reason)
{
    if (_state != State::Connecting)
        return;
    _state = State::Closed;
    _connectTimer.cancel();
    dropSocket();
    qCWarning(sfuSignalLog).noquote() << "could not join on" << (_host.isEmpty() ? u"a socketless connection"_s : _host)
                                      << u"(%1)"_s.arg(reason);
    // Last: the waiter may destroy the client.
    failWaiter(u"The SFU connection failed: "_s + reason);
}

// Ends an established session, at most once, as the state is Closed from then on. The signal goes
// out last, when the timers and the socket are already gone.
void SfuSignalClient::finish(End end)
{
    if (_state != State::Connected)
        return;
    _state = State::Closed;
    _pingTimer.cancel();
    _pongTimer.cancel();
    dropSocket();
    qCInfo(sfuSignalLog).noquote() << (end == End::Lost ? "lost the connection to" : "the connection closed on")
                                   << (_host.isEmpty() ? u"a socketless connection"_s : _host);
    Q_EMIT ended(end);
}

// Unlike close, aborts at once without a closing handshake. The member is cleared and the signals
// cut first, so the abort can't re-enter this client.
void SfuSignalClient::dropSocket()
{
    if (!_socket)
        return;
    QWebSocket *socket = _socket;
    _socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SfuSignalClient::socketClosed()
{
    if (_state == State::Connecting)
        failConnect(u"the socket closed before the join"_s);
    else
        finish(End::Closed);
}

// Arms a single ping; sendPing calls this again to keep the cycle going. If either the interval or
// the time-out is zero, no pings are sent and a silent link isn't noticed here.
void SfuSignalClient::schedulePing()
{
    if (_pingInterval.count() <= 0 || _pingTimeout.count() <= 0)
        return;
    _pingTimer = _clock.schedule(_pingInterval, [this] { sendPing(); });
}

void SfuSignalClient::sendPing()
{
    // Both ping forms go out with the same time; the second also reports the last measured round
    // trip.
    const qint64 now = _clock.nowMs();
    livekit::SignalRequest legacy;
    legacy.set_ping(now);
    send(legacy);
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(now);
    ping.mutable_ping_req()->set_rtt(_rtt);
    send(ping);
    // A running deadline is not extended by later pings. With an interval of 5 s and a time-out of
    // 15 s, the ping at 5 s sets the deadline to 20 s, the pings at 10 s and 15 s leave it there,
    // and without a pong the session ends as Lost.
    if (!_pongTimer.isActive())
        _pongTimer = _clock.schedule(_pingTimeout, [this] { finish(End::Lost); });
    schedulePing();
}

void SfuSignalClient::pongReceived(const livekit::SignalResponse &response)
{
    // Either form of pong proves the link alive; the next ping sets a new deadline.
    _pongTimer.cancel();
    if (response.has_pong_resp()) {
        // The server echoes the ping's time: sent at 1000 and answered at 1040 gives 40 ms. A
        // negative result, as after the clock was set back, is dropped and the previous value
        // stays.
        const qint64 rtt = _clock.nowMs() - response.pong_resp().last_ping_timestamp();
        if (rtt >= 0)
            _rtt = rtt;
    }
}

} // namespace plimor

#include "moc_sfu_signal_client.cpp"
