#include "support/fake_service/fake_gateway.h"

#include <QWebSocket>
#include <QWebSocketServer>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {
constexpr int revokedCloseCode = 4003;
}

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
            connection.socket->disconnect(this);
            connection.socket->abort();
        }
    }
    _server->close();
}

bool FakeGateway::listen()
{
    return _server->isListening() || _server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeGateway::url() const
{
    QUrl url;
    url.setScheme(u"ws"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(_server->serverPort());
    url.setPath(u"/gateway"_s);
    return url;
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
    _connections.push_back(Connection{socket, socket->requestUrl(), {}, false, true, std::nullopt});
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, index](const QString &message) { receive(index, message); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, index] {
        Connection &connection = _connections[index];
        if (!connection.open)
            return;
        connection.open = false;
        connection.inSession = false;
        if (connection.socket) {
            connection.clientCloseCode = connection.socket->closeCode();
            connection.socket->deleteLater();
        }
        Q_EMIT connectionClosed(index);
    });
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
    Q_EMIT frameReceived(connection, frame);
}

void FakeGateway::answerSession(int connection, const QString &op, const JsonMap &data)
{
    if (_tokenCheck && !_tokenCheck(data.value(u"token").toText())) {
        if (QWebSocket *socket = _connections[connection].socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(revokedCloseCode));
        return;
    }
    if (!_answersSession)
        return;
    _connections[connection].inSession = true;
    if (op == u"identify") {
        JsonMap ready{{u"gateway_session_id"_s, _sessionId}};
        for (const JsonEntry &entry : _readyData)
            ready.insert(entry.key, entry.value);
        write(connection, JsonMap{{u"t"_s, u"READY"_s}, {u"s"_s, ++_sequence}, {u"d"_s, ready}});
    } else {
        write(connection,
              JsonMap{{u"op"_s, u"resumed"_s}, {u"s"_s, _sequence}, {u"d"_s, JsonMap{{u"session_id"_s, _sessionId}}}});
    }
}

void FakeGateway::write(int connection, const JsonMap &frame)
{
    if (QWebSocket *socket = _connections[connection].socket; socket && _connections[connection].open)
        socket->sendTextMessage(QString::fromUtf8(encodeJson(frame)));
}

qint64 FakeGateway::emitEvent(const QString &type, const JsonMap &data)
{
    const qint64 sequence = ++_sequence;
    const JsonMap frame{{u"t"_s, type}, {u"s"_s, sequence}, {u"d"_s, data}};
    for (int index = 0; index < connectionCount(); ++index) {
        if (_connections[index].inSession)
            write(index, frame);
    }
    return sequence;
}

void FakeGateway::sendFrame(const JsonMap &frame)
{
    for (int index = 0; index < connectionCount(); ++index)
        write(index, frame);
}

void FakeGateway::sendText(const QString &text)
{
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
    for (Connection &connection : _connections) {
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

std::optional<int> FakeGateway::clientCloseCode(int connection) const
{
    return connection >= 0 && connection < connectionCount() ? _connections[connection].clientCloseCode : std::nullopt;
}

} // namespace plimor::test
