/*
 * Serves WebSocket clients with hello, identify, resume and ping, and sends them numbered events,
 * on which armed faults can cut, hold back or refuse. A connection and a session are separate
 * records that point at each other by index; neither list shrinks, so an index stays good for the
 * gateway's whole life. A session keeps its events when its connection goes, and a resume joins it
 * to the new one and replays what was missed. Events go through deliver(), which numbers and keeps
 * them, then write(), which applies the faults; sendText() and sendBinary() go around both.
 */
#include "support/fake_service/fake_gateway.h"

#include "core/json/readers.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

constexpr int revokedCloseCode = 4003;

// The "sub" of a JWT-shaped token; empty when it has none.
QString subjectOf(const QString &token)
{
    const QList<QString> parts = token.split(u'.');
    if (parts.size() < 2)
        return {};
    try {
        const QByteArray payload = QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
        return string(decodeJson(payload).toMap()[u"sub"]);
    } catch (const JsonDecodeError &) {
        return {};
    }
}

} // namespace

FakeGateway::FakeGateway(QObject *parent)
    : QObject(parent),
      _server(std::make_unique<QWebSocketServer>(u"Plimor test gateway"_s, QWebSocketServer::NonSecureMode))
{
    QObject::connect(_server.get(), &QWebSocketServer::newConnection, this, &FakeGateway::accept);
}

FakeGateway::~FakeGateway()
{
    for (Connection &connection : _connections) {
        if (connection.socket) {
            // Disconnected first, because abort() can raise the disconnected signal, whose handler
            // would then work on a gateway being torn down.
            connection.socket->disconnect(this);
            connection.socket->abort();
        }
    }
    _server->close();
    _server.reset();
    // Every wire the server was handed goes with the gateway: the sockets
    // first, then each wire left without an owner (a WebSocket's wire, or
    // one whose handshake never ended because the client went first or the
    // program ended).
    for (Connection &connection : _connections)
        delete connection.socket.data();
    for (const QPointer<QTcpSocket> &wire : std::as_const(_served)) {
        if (wire && !wire->parent())
            delete wire.data();
    }
}

bool FakeGateway::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back, so listen() comes before
    // url() unless a URL was set. A second call while listening just returns true.
    return _server->isListening() || _server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeGateway::url() const
{
    if (_url.isValid())
        return _url;
    QUrl url;
    url.setScheme(u"ws"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(_server->serverPort());
    url.setPath(u"/gateway"_s);
    return url;
}

void FakeGateway::setTokenCheck(std::function<bool(const QString &)> check)
{
    // Wraps the plain check as a resolver: the user comes from the token's "sub" and the family
    // stays empty, which fits any family on resume.
    setTokenResolver([check = std::move(check)](const QString &token) -> std::optional<FakeGatewayIdentity> {
        if (!check(token))
            return std::nullopt;
        return FakeGatewayIdentity{subjectOf(token), {}};
    });
}

std::optional<FakeGatewayIdentity> FakeGateway::resolve(const QString &token) const
{
    if (_tokenResolver)
        return _tokenResolver(token);
    return FakeGatewayIdentity{subjectOf(token), {}};
}

void FakeGateway::serve(QTcpSocket *socket)
{
    // Wires already destroyed have become null here; dropping them keeps the list from growing
    // over a long run. The new one is listed before the handshake, since adopt() looks for it
    // there.
    _served.removeAll(nullptr);
    _served.append(socket);
    // The server reads the handshake, then reports the socket as a pending
    // connection like one it accepted itself.
    _server->handleConnection(socket);
}

void FakeGateway::accept()
{
    while (QWebSocket *socket = _server->nextPendingConnection())
        adopt(socket);
}

void FakeGateway::adopt(QWebSocket *socket)
{
    const int index = int(_connections.size());
    socket->setParent(this);
    Connection connection;
    connection.socket = socket;
    connection.requestUrl = socket->requestUrl();
    // QWebSocket does not give out its TCP socket, so the wire is found by the client's address
    // and port. cut() needs it to put half a frame on the network. A connection the server
    // accepted itself has none.
    for (const QPointer<QTcpSocket> &wire : std::as_const(_served)) {
        if (wire && wire->peerPort() == socket->peerPort() && wire->peerAddress() == socket->peerAddress())
            connection.wire = wire;
    }
    connection.armed = std::exchange(_nextConnectionFaults, {});
    _connections.push_back(connection);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, index](const QString &message) { receive(index, message); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, index] {
        Connection &closed = _connections[index];
        if (!closed.open)
            return;
        closed.open = false;
        // The session itself lives on without a connection and keeps collecting events for a
        // resume. The comparison spares a session that another connection has taken over.
        if (closed.session >= 0 && _sessions[closed.session].connection == index)
            _sessions[closed.session].connection = -1;
        if (closed.socket) {
            closed.clientCloseCode = closed.socket->closeCode();
            closed.socket->deleteLater();
        }
        Q_EMIT connectionClosed(index);
    });
    // Raised before the hello, so a slot can still arm a fault that hits it.
    Q_EMIT connectionOpened(index);
    if (_sendsHello) {
        JsonMap data;
        if (!_helloInterval.isAbsent())
            data.insert(u"interval"_s, _helloInterval);
        write(index, JsonMap{{u"op"_s, u"hello"_s}, {u"d"_s, data}});
    }
}

void FakeGateway::receive(int connection, const QString &message)
{
    JsonMap frame;
    try {
        const Json decoded = decodeJson(message.toUtf8());
        if (!decoded.isMap())
            return;
        frame = decoded.toMap();
    } catch (const JsonDecodeError &) {
        return;
    }
    _connections[connection].frames.append(frame);
    const QString op = frame.value(u"op").toText();
    if (op == u"identify" || op == u"resume")
        answerSession(connection, op, frame.value(u"d").toMap());
    else if (op == u"ping" && _answersPings)
        write(connection, JsonMap{{u"op"_s, u"pong"_s}});
    // Raised after the answer, so a slot that sees "identify" finds the session already made if
    // one was granted.
    Q_EMIT frameReceived(connection, frame);
}

void FakeGateway::answerSession(int connection, const QString &op, const JsonMap &data)
{
    // The token is checked before _answersSession, so a refused one closes the connection even
    // while the gateway leaves sessions unanswered.
    const std::optional<FakeGatewayIdentity> identity = resolve(data.value(u"token").toText());
    if (!identity) {
        if (QWebSocket *socket = _connections[connection].socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(revokedCloseCode));
        return;
    }
    if (!_answersSession)
        return;
    if (op == u"identify") {
        identify(connection, *identity);
        return;
    }

    const QString sessionId = data.value(u"session_id").toText();
    // Points into _sessions, so it must not outlive a call to identify(), which adds to that list;
    // the code below calls it only while this is null.
    Session *resumed = nullptr;
    int index = 0;
    for (; index < int(_sessions.size()); ++index) {
        Session &session = _sessions[index];
        // Families must agree only when both sides have one: "a" resumes "a" or a session without
        // a family, but not "b".
        const bool sameFamily = session.identity.family.isEmpty() || identity->family.isEmpty() ||
                                session.identity.family == identity->family;
        if (session.id == sessionId && !session.ended && session.identity.userId == identity->userId && sameFamily) {
            resumed = &session;
            break;
        }
    }
    // An unknown, ended or foreign session is not refused: the client gets a new session and a
    // READY instead of "resumed".
    if (!resumed) {
        identify(connection, *identity);
        return;
    }
    if (takeFault(_connections[connection], FakeFault::RefuseResume)) {
        count(FakeFault::RefuseResume);
        resumed->ended = true;
        write(connection, JsonMap{{u"op"_s, u"invalid_session"_s}, {u"d"_s, false}});
        if (QWebSocket *socket = _connections[connection].socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(invalidSessionCloseCode));
        return;
    }
    ++_resumes;
    if (resumed->connection >= 0 && resumed->connection != connection)
        _connections[resumed->connection].session = -1;
    resumed->connection = connection;
    _connections[connection].session = index;
    // What the client missed goes first, so that "resumed" (which raises
    // its last sequence) cannot make it drop the replay as seen.
    const qint64 acknowledged = data.value(u"seq").toInteger();
    // With "seq" 3 and events up to 5, events 4 and 5 go out again under their old numbers.
    for (const JsonMap &event : resumed->events) {
        if (event.value(u"s").toInteger() > acknowledged)
            write(connection, event);
    }
    // Carries the current sequence without raising it, and goes to write() rather than deliver(),
    // so it is not replayed as an event.
    const JsonMap answer{
        {u"op"_s, u"resumed"_s}, {u"s"_s, resumed->sequence}, {u"d"_s, JsonMap{{u"session_id"_s, resumed->id}}}};
    // Read before the leftovers are dropped, which would remove this fault as well.
    const bool late = takeFault(_connections[connection], FakeFault::DelayResumed);
    dropResumeFaults(connection);
    if (late) {
        count(FakeFault::DelayResumed);
        // Events that arrive meanwhile go out before it, as they would from
        // a service slow to confirm.
        later([this, connection, answer] { write(connection, answer); });
        return;
    }
    write(connection, answer);
}

void FakeGateway::identify(int connection, const FakeGatewayIdentity &identity)
{
    ++_identifies;
    dropResumeFaults(connection);
    Session session;
    session.id = u"gateway-session-%1"_s.arg(_sessions.size() + 1);
    session.identity = identity;
    session.connection = connection;
    if (const int previous = _connections[connection].session;
        previous >= 0 && _sessions[previous].connection == connection)
        _sessions[previous].connection = -1;
    _connections[connection].session = int(_sessions.size());
    _sessions.push_back(session);

    // Filled in rising order of weight: the id, what the builder gives for this identity, then
    // _readyData, which wins over both on the same key.
    JsonMap ready{{u"gateway_session_id"_s, session.id}};
    if (_readyBuilder) {
        for (const JsonEntry &entry : _readyBuilder(identity))
            ready.insert(entry.key, entry.value);
    }
    for (const JsonEntry &entry : _readyData)
        ready.insert(entry.key, entry.value);
    // The stored session, not the local one it was copied from, has to take the sequence and the
    // event. READY becomes number 1.
    deliver(_sessions.back(), u"READY"_s, ready);
}

void FakeGateway::deliver(Session &session, const QString &type, const JsonMap &data)
{
    const JsonMap frame{{u"t"_s, type}, {u"s"_s, ++session.sequence}, {u"d"_s, data}};
    // Kept before it is written, so an event lost to a fault or to a missing connection is still
    // there for a resume.
    session.events.append(frame);
    if (session.connection >= 0)
        write(session.connection, frame);
}

// Tries the faults in a fixed order, whatever order they were armed in: stall, drop before, drop
// mid, drop after. While stalled, frames queue and the drop faults stay armed for a later frame.
void FakeGateway::write(int connection, const JsonMap &frame)
{
    Connection &target = _connections[connection];
    QWebSocket *socket = target.socket;
    if (!socket || !target.open)
        return;
    const QString text = QString::fromUtf8(encodeJson(frame));
    if (!target.stalled && takeFault(target, FakeFault::GatewayStall)) {
        count(FakeFault::GatewayStall);
        target.stalled = true;
        later([this, connection] { endStall(connection); });
    }
    if (target.stalled) {
        target.sent.append(frame);
        target.waiting.append(text);
        return;
    }
    if (takeFault(target, FakeFault::GatewayDropBeforeFrame)) {
        count(FakeFault::GatewayDropBeforeFrame);
        cut(target, {});
        return;
    }
    if (takeFault(target, FakeFault::GatewayDropMidFrame)) {
        count(FakeFault::GatewayDropMidFrame);
        // A server's frames go unmasked: the head, then half the payload.
        const QByteArray payload = text.toUtf8();
        // The length takes one byte up to 125, a mark and two bytes up to 65535, else a mark and
        // eight bytes. A payload of 300 bytes gives 0x81, 126, 1, 44 (256 + 44), then the first
        // 150 bytes, so the client is left waiting for the other half.
        QByteArray head;
        head.append(char(0x81));
        if (payload.size() < 126) {
            head.append(char(payload.size()));
        } else if (payload.size() <= 0xffff) {
            head.append(char(126));
            head.append(char((payload.size() >> 8) & 0xff));
            head.append(char(payload.size() & 0xff));
        } else {
            head.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                head.append(char((quint64(payload.size()) >> shift) & 0xff));
        }
        cut(target, head + payload.left(std::max<qsizetype>(1, payload.size() / 2)));
        return;
    }
    target.sent.append(frame);
    socket->sendTextMessage(text);
    if (takeFault(target, FakeFault::GatewayDropAfterFrame)) {
        count(FakeFault::GatewayDropAfterFrame);
        // abort() throws away what is still buffered, so the frame is pushed out first.
        socket->flush();
        cut(target, {});
    }
}

void FakeGateway::dropResumeFaults(int connection)
{
    // A connection carries one session: once it identified or resumed, no
    // resume follows on it, and a resume fault left there (two armed for
    // one reconnection) would stay armed for good.
    _connections[connection].armed.removeAll(FakeFault::DelayResumed);
    _connections[connection].armed.removeAll(FakeFault::RefuseResume);
}

bool FakeGateway::takeFault(Connection &connection, FakeFault fault)
{
    const qsizetype at = connection.armed.indexOf(fault);
    if (at < 0)
        return false;
    connection.armed.removeAt(at);
    return true;
}

void FakeGateway::cut(Connection &connection, const QByteArray &partial)
{
    // Half a frame can only go out on the raw wire; without one the connection is aborted with
    // nothing written. abort() skips the closing handshake, unlike the close() calls elsewhere.
    if (connection.wire && !partial.isEmpty()) {
        connection.wire->write(partial);
        connection.wire->flush();
    }
    if (connection.wire)
        connection.wire->abort();
    else if (connection.socket)
        connection.socket->abort();
}

void FakeGateway::endStall(int connection)
{
    Connection &target = _connections[connection];
    target.stalled = false;
    // Taken out even when the connection has closed, so its waiting frames are dropped; a resume
    // brings the events back from the session. They go to the socket and not to write(), which
    // would list them as sent twice and try the faults again.
    const QStringList waiting = std::exchange(target.waiting, {});
    if (!target.open || !target.socket)
        return;
    for (const QString &text : waiting)
        target.socket->sendTextMessage(text);
}

void FakeGateway::later(std::function<void()> action)
{
    const quint64 id = ++_delayedSerial;
    _delayed.append(std::pair(id, std::move(action)));
    // Without a clock nothing is timed, and the action waits for releaseStalls().
    if (_clock)
        _timers.push_back(_clock->schedule(_stallTime, [this, id] { runDelayed(id); }));
}

void FakeGateway::runDelayed(quint64 id)
{
    for (qsizetype index = 0; index < _delayed.size(); ++index) {
        if (_delayed.at(index).first == id) {
            // Removed before it runs, because the action may call later() and change the list, as
            // a late "resumed" does when it meets an armed stall. An id released earlier is no
            // longer found, so nothing runs twice.
            const std::function<void()> action = _delayed.takeAt(index).second;
            action();
            return;
        }
    }
}

void FakeGateway::armFault(int connection, FakeFault fault)
{
    if (connection >= 0 && connection < connectionCount())
        _connections[connection].armed.append(fault);
}

int FakeGateway::armedFaults(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? int(_connections[connection].armed.size()) : 0;
}

void FakeGateway::clearFaults()
{
    for (Connection &connection : _connections)
        connection.armed.clear();
    _nextConnectionFaults.clear();
}

void FakeGateway::releaseStalls()
{
    _timers.clear();
    // The list is swapped out first, so an action that starts a new stall does not alter the list
    // being walked. The loop below then ends that stall at once.
    for (const auto &[id, action] : std::exchange(_delayed, {}))
        action();
    for (int index = 0; index < connectionCount(); ++index) {
        if (_connections[index].stalled)
            endStall(index);
    }
}

qint64 FakeGateway::emitEvent(const QString &type, const JsonMap &data)
{
    // Sessions without a connection get the event too, for a later resume. The result is the
    // number in the last live session, 0 when there is none; each session counts for itself, so
    // the others may stand at different numbers.
    qint64 sequence = 0;
    const JsonMap payload = data.copy();
    for (Session &session : _sessions) {
        if (session.ended)
            continue;
        deliver(session, type, payload);
        sequence = session.sequence;
    }
    return sequence;
}

int FakeGateway::dispatch(const QString &type, const JsonMap &data, const QStringList &userIds)
{
    int reached = 0;
    const JsonMap payload = data.copy();
    for (Session &session : _sessions) {
        if (session.ended || !userIds.contains(session.identity.userId))
            continue;
        deliver(session, type, payload);
        ++reached;
    }
    return reached;
}

int FakeGateway::dispatchToFamily(const QString &type, const JsonMap &data, const QString &userId,
                                  const QString &family)
{
    int reached = 0;
    const JsonMap payload = data.copy();
    for (Session &session : _sessions) {
        // The family has to be equal here; an empty one does not stand for any, unlike on resume.
        if (session.ended || session.identity.userId != userId || session.identity.family != family)
            continue;
        deliver(session, type, payload);
        ++reached;
    }
    return reached;
}

void FakeGateway::sendFrame(const JsonMap &frame)
{
    // The faults apply, but the frame gets no number and is not kept, so a resume does not bring
    // it back.
    for (int index = 0; index < connectionCount(); ++index)
        write(index, frame);
}

void FakeGateway::sendText(const QString &text)
{
    // Passes by write(): no fault strikes, a stall does not hold it, and sentFrames() does not
    // show it.
    for (Connection &connection : _connections) {
        if (connection.open && connection.socket)
            connection.socket->sendTextMessage(text);
    }
}

void FakeGateway::sendBinary(const QByteArray &data)
{
    for (Connection &connection : _connections) {
        if (connection.open && connection.socket)
            connection.socket->sendBinaryMessage(data);
    }
}

void FakeGateway::closeConnections(int closeCode)
{
    // The sessions are not ended, so clients may resume them afterwards, unlike after endFamily().
    for (Connection &connection : _connections) {
        if (connection.open && connection.socket)
            connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
}

void FakeGateway::endFamily(const QString &family, int closeCode)
{
    // Sessions without a family hold an empty one, so an empty argument would end them all.
    if (family.isEmpty())
        return;
    for (Session &session : _sessions) {
        if (session.ended || session.identity.family != family)
            continue;
        session.ended = true;
        if (session.connection < 0)
            continue;
        Connection &connection = _connections[session.connection];
        if (connection.open && connection.socket)
            connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
}

int FakeGateway::openConnectionCount() const
{
    int count = 0;
    for (const Connection &connection : _connections)
        count += connection.open ? 1 : 0;
    return count;
}

bool FakeGateway::isOpen(int connection) const
{
    return connection >= 0 && connection < connectionCount() && _connections[connection].open;
}

QUrl FakeGateway::requestUrl(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? _connections[connection].requestUrl : QUrl();
}

QList<JsonMap> FakeGateway::frames(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? _connections[connection].frames : QList<JsonMap>();
}

QList<JsonMap> FakeGateway::framesWithOp(int connection, const QString &op) const
{
    QList<JsonMap> matching;
    for (const JsonMap &frame : frames(connection)) {
        if (frame.value(u"op").toText() == op)
            matching.append(frame);
    }
    return matching;
}

QList<JsonMap> FakeGateway::sentFrames(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? _connections[connection].sent : QList<JsonMap>();
}

std::optional<int> FakeGateway::clientCloseCode(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? _connections[connection].clientCloseCode : std::nullopt;
}

QString FakeGateway::userOf(int connection) const
{
    // A closed connection still answers with its session's user; one that lost its session to a
    // resume while still open answers empty.
    if (connection < 0 || connection >= connectionCount() || _connections[connection].session < 0)
        return {};
    return _sessions[_connections[connection].session].identity.userId;
}

QString FakeGateway::familyOf(int connection) const
{
    if (connection < 0 || connection >= connectionCount() || _connections[connection].session < 0)
        return {};
    return _sessions[_connections[connection].session].identity.family;
}

QString FakeGateway::sessionOf(int connection) const
{
    if (connection < 0 || connection >= connectionCount() || _connections[connection].session < 0)
        return {};
    return _sessions[_connections[connection].session].id;
}

qint64 FakeGateway::sequenceOf(const QString &sessionId) const
{
    for (const Session &session : _sessions) {
        if (session.id == sessionId)
            return session.sequence;
    }
    return 0;
}

} // namespace plimor::test

#include "moc_fake_gateway.cpp"
