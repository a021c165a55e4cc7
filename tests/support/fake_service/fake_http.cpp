#include "support/fake_service/fake_http.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

QString fakeWirePath(const QString &readable)
{
    QStringList segments = readable.split(u'/');
    for (QString &segment : segments) {
        if (segment.size() > 2 && segment.startsWith(u'{') && segment.endsWith(u'}'))
            continue;
        // Qt escapes "%" whatever it is told; an escape already made is put
        // back as it was.
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@")).replace(u"%25"_s, u"%"_s);
    }
    return segments.join(u'/');
}

// ---- FakeRequest

QByteArray FakeRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> FakeRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &[key, value] : headers)
        names.append(key.toLower());
    return names;
}

QString FakeRequest::apiPath() const
{
    static const QString prefix = u"/api/v1"_s;
    if (path.startsWith(prefix + u'/'))
        return path.mid(prefix.size());
    return path;
}

QString FakeRequest::rawApiPath() const
{
    static const QString prefix = u"/api/v1"_s;
    if (rawPath.startsWith(prefix + u'/'))
        return rawPath.mid(prefix.size());
    return rawPath;
}

QList<QString> FakeRequest::pathSegments() const
{
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question < 0 ? target : target.left(question);
    QList<QString> segments;
    for (const QByteArray &piece : rawPath.split('/'))
        segments.append(QUrl::fromPercentEncoding(piece));
    return segments;
}

Json FakeRequest::json() const
{
    if (body.isEmpty())
        return Json();
    try {
        return decodeJson(body);
    } catch (const JsonDecodeError &) {
        return Json();
    }
}

namespace {

// Bodies above this go out a slice at a time, as the client reads them.
constexpr qsizetype streamedBodySize = 1024 * 1024;
constexpr qsizetype streamedSlice = 256 * 1024;

// The value of `key="..."` (or an unquoted one) in a header value.
std::optional<QByteArray> headerParameter(const QByteArray &value, const QByteArray &key)
{
    for (const QByteArray &piece : value.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (!trimmed.startsWith(key + '='))
            continue;
        QByteArray parameter = trimmed.mid(key.size() + 1);
        if (parameter.size() >= 2 && parameter.startsWith('"') && parameter.endsWith('"'))
            parameter = parameter.mid(1, parameter.size() - 2);
        return parameter;
    }
    return std::nullopt;
}

} // namespace

QList<FakeFormPart> FakeRequest::formParts() const
{
    QList<FakeFormPart> parts;
    const QByteArray contentType = header("Content-Type");
    const std::optional<QByteArray> boundary = headerParameter(contentType, "boundary");
    if (!contentType.startsWith("multipart/form-data") || !boundary)
        return parts;
    const QByteArray delimiter = "--" + *boundary;
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--")
            break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        if (next < 0)
            break;
        const QByteArray raw = body.mid(position + 2, next - position - 2);
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        FakeFormPart part;
        for (const QByteArray &line : raw.left(headEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = headerParameter(value, "name").value_or(QByteArray());
                part.fileName = headerParameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.body = raw.mid(headEnd + 4);
        parts.append(part);
        position = next + 2;
    }
    return parts;
}

// ---- FakeReply

FakeReply FakeReply::error(int status, const QString &code, const QString &message)
{
    return json(JsonMap{{u"error"_s, JsonMap{{u"code"_s, code}, {u"message"_s, message}}}}, status);
}

FakeReply FakeReply::json(const Json &value, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    reply.body = encodeJson(value);
    return reply;
}

FakeReply FakeReply::bytes(QByteArray body, QByteArray contentType, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", std::move(contentType)));
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::text(int status, QByteArray body)
{
    return bytes(std::move(body), "text/plain; charset=utf-8", status);
}

FakeReply FakeReply::redirect(const QString &location, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.headers.append(std::pair<QByteArray, QByteArray>("Location", location.toUtf8()));
    return reply;
}

FakeReply FakeReply::dropped()
{
    FakeReply reply = json(JsonMap{{u"cut"_s, u"off before its end"_s}});
    reply.dropAfter = 4;
    return reply;
}

// ---- FakeHttpServer

struct FakeHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    int id = 0;
    QByteArray buffer;
    // A reply is held or stalled on it: later requests wait their turn, as
    // they would behind a slow server.
    bool busy = false;
    bool closing = false;
    // Its first request was read: later ones are never upgrades.
    bool handled = false;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The end of a chunked body in `data` from `from`, filling `body`; -1 while
// incomplete.
qsizetype parseChunked(const QByteArray &data, qsizetype from, QByteArray &body)
{
    qsizetype position = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", position);
        if (lineEnd < 0)
            return -1;
        bool ok = false;
        const qint64 size = data.mid(position, lineEnd - position).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return -1;
        position = lineEnd + 2;
        if (size == 0) {
            const qsizetype trailerEnd = data.indexOf("\r\n", position);
            return trailerEnd < 0 ? -1 : trailerEnd + 2;
        }
        if (data.size() < position + size + 2)
            return -1;
        body += data.mid(position, size);
        position += size + 2;
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(FakeHandler handler, bool tls, QObject *parent)
    : QTcpServer(parent),
      _handler(std::move(handler)),
      _tls(tls)
{}

FakeHttpServer::~FakeHttpServer()
{
    qDeleteAll(_connections);
}

bool FakeHttpServer::start(quint16 port)
{
    return (port != 0 && listen(QHostAddress::LocalHost, port)) || listen(QHostAddress::LocalHost, 0);
}

void FakeHttpServer::setUpgradeHandler(const QString &path, FakeUpgradeHandler handler)
{
    _upgradePath = path;
    _upgradeHandler = std::move(handler);
}

void FakeHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (_tls) {
        auto *secure = new QSslSocket(this);
        secure->setSocketDescriptor(descriptor);
        secure->setLocalCertificate(QSslCertificate(testCertificatePem()));
        secure->setPrivateKey(QSslKey(testPrivateKeyPem(), QSsl::Ec));
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    auto *connection = new Connection{socket, ++_connectionSerial};
    _connections.insert(socket, connection);
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        if (Connection *open = _connections.value(socket))
            readFrom(*open);
    });
    // Queued: a reply that closes the connection must not pull it away
    // from under the code that is still writing to it.
    connect(
        socket, &QAbstractSocket::disconnected, this,
        [this, socket] {
            delete _connections.take(socket);
            socket->deleteLater();
        },
        Qt::QueuedConnection);
}

FakeHttpServer::Upgrade FakeHttpServer::upgrade(Connection &connection)
{
    if (!_upgradeHandler || connection.handled)
        return Upgrade::No;
    // Peeked, not read: the WebSocket server reads the handshake itself.
    const QByteArray head = connection.socket->peek(16 * 1024);
    const qsizetype headEnd = head.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return head.size() < 16 * 1024 ? Upgrade::Undecided : Upgrade::No;
    FakeRequest request;
    Connection probe{nullptr, 0, head.left(headEnd + 4)};
    if (!parseOne(probe, request) || request.method != "GET" || request.path != _upgradePath ||
        !request.header("Upgrade").toLower().contains("websocket"))
        return Upgrade::No;
    QTcpSocket *socket = connection.socket;
    _connections.remove(socket);
    delete &connection;
    socket->disconnect(this);
    socket->setParent(nullptr);
    _upgradeHandler(socket);
    return Upgrade::Done;
}

void FakeHttpServer::readFrom(Connection &connection)
{
    // Until the first request's head is whole it may still be an upgrade.
    const Upgrade upgraded = upgrade(connection);
    if (upgraded != Upgrade::No)
        return;
    connection.handled = true;
    connection.buffer += connection.socket->readAll();
    while (!connection.busy && !connection.closing) {
        FakeRequest request;
        if (!parseOne(connection, request))
            return;
        request.connection = connection.id;
        request.secure = _tls;
        Q_EMIT requestReceived(request);
        deliver(connection, _handler(request));
    }
}

bool FakeHttpServer::parseOne(Connection &connection, FakeRequest &request)
{
    QByteArray &buffer = connection.buffer;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append(std::pair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }

    const qsizetype bodyStart = headEnd + 4;
    qsizetype end = bodyStart;
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        end = parseChunked(buffer, bodyStart, request.body);
        if (end < 0) {
            request.body.clear();
            return false;
        }
    } else {
        const qint64 length = request.header("Content-Length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return false;
        request.body = buffer.mid(bodyStart, length);
        end = bodyStart + length;
    }
    buffer.remove(0, end);

    const qsizetype question = request.target.indexOf('?');
    const QByteArray rawPath = question < 0 ? request.target : request.target.left(question);
    request.rawPath = QString::fromLatin1(rawPath);
    request.path = QUrl::fromPercentEncoding(rawPath);
    if (question >= 0)
        request.query = QUrlQuery(QString::fromLatin1(request.target.mid(question + 1)));
    return true;
}

void FakeHttpServer::deliver(Connection &connection, const FakeReply &reply)
{
    QTcpSocket *socket = connection.socket;
    if (reply.cutBeforeHead) {
        connection.closing = true;
        socket->abort();
        return;
    }
    const bool closeAfter = reply.omitLength || reply.dropAfter >= 0 || reply.closeAfter;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (!reply.omitLength)
        head += "Content-Length: " + QByteArray::number(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
    head += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";

    if (reply.holdHead) {
        connection.busy = true;
        FakeReply released = reply;
        released.holdHead = false;
        _pending.append({socket, released, {}, closeAfter, reply.holdTag});
        return;
    }
    if (reply.dropAfter >= 0) {
        connection.closing = true;
        socket->write(head + reply.body.left(reply.dropAfter));
        socket->disconnectFromHost();
        return;
    }
    if (reply.pacedBytesPerSecond > 0) {
        socket->write(head);
        pace(connection, reply.body, reply.pacedBytesPerSecond, closeAfter);
        return;
    }
    if (reply.stallAfter >= 0) {
        connection.busy = true;
        socket->write(head + reply.body.left(reply.stallAfter));
        _pending.append({socket, std::nullopt, reply.body.mid(reply.stallAfter), closeAfter});
        return;
    }
    if (reply.body.size() > streamedBodySize) {
        socket->write(head);
        stream(connection, reply.body, closeAfter);
        return;
    }
    socket->write(head + reply.body);
    if (closeAfter) {
        connection.closing = true;
        socket->disconnectFromHost();
    }
}

void FakeHttpServer::stream(Connection &connection, QByteArray body, bool closeAfter)
{
    connection.busy = true;
    QTcpSocket *socket = connection.socket;
    auto sent = std::make_shared<qint64>(0);
    auto link = std::make_shared<QMetaObject::Connection>();
    const auto feed = [this, socket, body, sent, link, closeAfter] {
        while (*sent < body.size() && socket->bytesToWrite() < streamedSlice) {
            socket->write(body.mid(*sent, streamedSlice));
            *sent += streamedSlice;
        }
        if (*sent < body.size() || !*link)
            return;
        QObject::disconnect(*link);
        *link = {};
        replied(socket, closeAfter);
    };
    *link = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

void FakeHttpServer::replied(QTcpSocket *socket, bool closeAfter)
{
    Connection *owner = _connections.value(socket);
    if (!owner)
        return;
    owner->busy = false;
    if (closeAfter) {
        owner->closing = true;
        socket->disconnectFromHost();
    } else {
        readFrom(*owner);
    }
}

void FakeHttpServer::pace(Connection &connection, QByteArray body, qint64 bytesPerSecond, bool closeAfter)
{
    connection.busy = true;
    QTcpSocket *socket = connection.socket;
    // The timer lives with the socket: a client that hangs up ends it.
    auto *timer = new QTimer(socket);
    // Forty slices a second: a stream smooth enough that a client's rate
    // over a fraction of a second reads the pace.
    constexpr int slicesPerSecond = 40;
    const qint64 slice = std::max<qint64>(1, bytesPerSecond / slicesPerSecond);
    auto sent = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, slice, sent, closeAfter] {
        socket->write(body.mid(*sent, slice));
        *sent += slice;
        if (*sent < body.size())
            return;
        timer->deleteLater();
        replied(socket, closeAfter);
    });
    timer->start(1000 / slicesPerSecond);
}

void FakeHttpServer::releaseHeld()
{
    release(std::exchange(_pending, {}));
}

void FakeHttpServer::releaseTagged(quint64 tag)
{
    QList<Pending> tagged;
    for (auto held = _pending.begin(); held != _pending.end();) {
        if (held->tag == tag && held->held) {
            tagged.append(*held);
            held = _pending.erase(held);
        } else {
            ++held;
        }
    }
    release(tagged);
}

void FakeHttpServer::release(const QList<Pending> &pending)
{
    for (const Pending &held : pending) {
        if (!held.socket)
            continue;
        Connection *connection = _connections.value(held.socket.data());
        if (!connection)
            continue;
        connection->busy = false;
        if (held.held) {
            // Delivered as if it had just been asked for: it may stall in turn.
            deliver(*connection, *held.held);
            if (connection->busy || connection->closing)
                continue;
            readFrom(*connection);
            continue;
        }
        held.socket->write(held.rest);
        if (held.closeAfter) {
            connection->closing = true;
            held.socket->disconnectFromHost();
        } else {
            readFrom(*connection);
        }
    }
}

int FakeHttpServer::heldCount() const
{
    int count = 0;
    for (const Pending &held : _pending)
        count += held.socket && held.held ? 1 : 0;
    return count;
}

int FakeHttpServer::stalledCount() const
{
    int count = 0;
    for (const Pending &held : _pending) {
        if (held.socket && !held.held && held.socket->bytesToWrite() == 0)
            ++count;
    }
    return count;
}

// Generated for the tests alone; it guards nothing.
QByteArray testCertificatePem()
{
    return "-----BEGIN CERTIFICATE-----\n"
           "MIIBnDCCAUGgAwIBAgIUK/9NveFBwazy+/WGTSowylDw66swCgYIKoZIzj0EAwIw\n"
           "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNjA0MjI0NFoYDzIxMjYxMTIy\n"
           "MDQyMjQ0WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
           "PQMBBwNCAATz6dWe9BNa57w3i8GwPeFPEGLozzCHFU3ykNWa5dplyHEIw7BwPDCJ\n"
           "zOdcO1MjU1+FS20RlKwS/d7JW92uBSENo28wbTAdBgNVHQ4EFgQU59/O61HQ6K6s\n"
           "foji8hp/A17ZJp4wHwYDVR0jBBgwFoAU59/O61HQ6K6sfoji8hp/A17ZJp4wGgYD\n"
           "VR0RBBMwEYIJbG9jYWxob3N0hwR/AAABMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZI\n"
           "zj0EAwIDSQAwRgIhAJFyTxCfHWNhxFv6Na5eS0vFXcMC+30jfsZZwcmqwbh9AiEA\n"
           "/Oa6621+vQO5Y0OIMiUeBRl6FJpS5BLbkZ9f5HYXq98=\n"
           "-----END CERTIFICATE-----\n";
}

QByteArray testPrivateKeyPem()
{
    return "-----BEGIN PRIVATE KEY-----\n"
           "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgZXA1ZE4XY4w2lUmK\n"
           "Firk5BQsIDSjuR1fXmtHXvW8h8WhRANCAATz6dWe9BNa57w3i8GwPeFPEGLozzCH\n"
           "FU3ykNWa5dplyHEIw7BwPDCJzOdcO1MjU1+FS20RlKwS/d7JW92uBSEN\n"
           "-----END PRIVATE KEY-----\n";
}

} // namespace plimor::test

#include "moc_fake_http.cpp"
