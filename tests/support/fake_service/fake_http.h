#pragma once

// The wire level of the service double: a small HTTP/1.1 server on
// 127.0.0.1 whose every reply byte a test can shape (a held head, a stall
// inside the body, a connection cut off, a body without a length), with or
// without TLS.

#include "core/json/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace plimor::test {

using FakeHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct FakeFormPart {
    QByteArray name;
    // Only file parts carry a file name.
    std::optional<QByteArray> fileName;
    QByteArray contentType;
    QByteArray body;
};

// One request as it arrived.
struct FakeRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QString path;      // decoded path, for reading only: routes match `rawPath`
    QString rawPath;   // the path as sent, still percent-encoded
    QUrlQuery query;
    FakeHeaders headers; // in the order sent
    QByteArray body;
    bool secure = false; // arrived over TLS
    int connection = 0;  // which connection carried it, counted from 1
    // The "{name}" parameters of the route that answered, percent-decoded.
    QHash<QString, QString> params;

    // The first value of a header, by case-insensitive name; empty if none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The header names, lower-cased, in the order sent.
    QList<QByteArray> headerNames() const;
    // The path below "/api/v1", or the whole path outside it.
    QString apiPath() const;
    // The same, as sent.
    QString rawApiPath() const;
    // The path's segments as sent, each percent-decoded on its own, so that
    // an encoded "/" inside an id stays inside that segment.
    QList<QString> pathSegments() const;
    // A "{name}" parameter of the route's path; empty when the route has none.
    QString param(const QString &name) const { return params.value(name); }
    // The body decoded as JSON; absent when it is empty or not JSON.
    Json json() const;
    // The parts of a multipart/form-data body, in order; empty for others.
    QList<FakeFormPart> formParts() const;
};

// A path written as a person reads it, as a careful client sends it: each
// segment percent-encoded as UTF-8 except for the characters a segment may
// carry as they are (unreserved, sub-delims, ":" and "@"). A "%" is taken as
// an escape already made, and a "{name}" parameter stays as it is. Routes and
// recorded requests are compared in this form, so a client that escapes what
// it should not ("%40me" for "@me") or leaves raw what it must escape misses
// its route.
QString fakeWirePath(const QString &readable);

// One reply and the way it goes on the wire.
struct FakeReply {
    int status = 200;
    FakeHeaders headers;
    QByteArray body;

    // Nothing is written until `FakeHttpServer::releaseHeld`.
    bool holdHead = false;
    // A held reply with a tag can also be released alone
    // (`FakeHttpServer::releaseTagged`).
    quint64 holdTag = 0;
    // The head and this many body bytes go out, the rest waits for a release.
    qsizetype stallAfter = -1;
    // The head (announcing the whole body) and this many body bytes go out,
    // then the connection is closed.
    qsizetype dropAfter = -1;
    // No Content-Length: the body ends when the connection closes.
    bool omitLength = false;
    // The connection closes without a byte of the reply.
    bool cutBeforeHead = false;
    // The whole reply goes out, then the connection closes.
    bool closeAfter = false;
    // A Content-Length other than the body's size.
    std::optional<qint64> announcedLength;
    // The body goes out at about this rate, a slice every tenth of a second
    // of real time, so that a person watching the demo sees a download run.
    qint64 pacedBytesPerSecond = 0;

    // {"error": {"code", "message"}}, the service's error envelope.
    static FakeReply error(int status, const QString &code, const QString &message);
    static FakeReply json(const Json &value, int status = 200);
    static FakeReply bytes(QByteArray body, QByteArray contentType = "application/octet-stream", int status = 200);
    static FakeReply text(int status, QByteArray body);
    static FakeReply redirect(const QString &location, int status = 302);
    static FakeReply noContent() { return FakeReply{204, {}, {}}; }
    // A reply cut off inside its body: a broken connection to the client.
    static FakeReply dropped();

    FakeReply &held()
    {
        holdHead = true;
        return *this;
    }
    FakeReply &stalledAfter(qsizetype bytes)
    {
        stallAfter = bytes;
        return *this;
    }
    FakeReply &withHeader(QByteArray name, QByteArray value)
    {
        headers.append(std::pair(std::move(name), std::move(value)));
        return *this;
    }
};

using FakeHandler = std::function<FakeReply(const FakeRequest &)>;
// Takes over a connection whose first request asks to upgrade to a
// WebSocket; the request is still unread on the socket.
using FakeUpgradeHandler = std::function<void(QTcpSocket *socket)>;

class FakeHttpServer : public QTcpServer {
    Q_OBJECT

public:
    FakeHttpServer(FakeHandler handler, bool tls, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 on `port` when it is free, else on a free one.
    bool start(quint16 port = 0);
    // Upgrade requests ("Upgrade: websocket") for `path` go to `handler`
    // instead of the request handler, as a production front server hands
    // its gateway path to the realtime service on the same origin.
    void setUpgradeHandler(const QString &path, FakeUpgradeHandler handler);
    // Writes the rest of every held or stalled reply.
    void releaseHeld();
    // Writes the held replies with this tag only.
    void releaseTagged(quint64 tag);
    // Replies held before their head or stalled inside their body, whose
    // bytes so far have been handed to the system.
    int heldCount() const;
    int stalledCount() const;

Q_SIGNALS:
    void requestReceived(const plimor::test::FakeRequest &request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    struct Pending {
        QPointer<QTcpSocket> socket;
        // Held before its head: the reply, delivered whole on release.
        std::optional<FakeReply> held;
        // Stalled inside its body: what is left to write.
        QByteArray rest;
        bool closeAfter = false;
        quint64 tag = 0;
    };

    void readFrom(Connection &connection);
    enum class Upgrade { No, Undecided, Done };
    // Hands the connection to the upgrade handler when its first request
    // asks for one.
    Upgrade upgrade(Connection &connection);
    bool parseOne(Connection &connection, FakeRequest &request);
    void deliver(Connection &connection, const FakeReply &reply);
    void release(const QList<Pending> &pending);
    void pace(Connection &connection, QByteArray body, qint64 bytesPerSecond, bool closeAfter);
    // A large body goes out as the client takes it, a slice at a time, so
    // that the socket never holds a copy of all of it.
    void stream(Connection &connection, QByteArray body, bool closeAfter);
    // The connection's reply has gone out: the next request on it is read,
    // or it closes.
    void replied(QTcpSocket *socket, bool closeAfter);

    FakeHandler _handler;
    QString _upgradePath;
    FakeUpgradeHandler _upgradeHandler;
    bool _tls;
    int _connectionSerial = 0;
    QHash<QTcpSocket *, Connection *> _connections;
    QList<Pending> _pending;
};

// The TLS identity of the double: a self-signed certificate for "localhost"
// and 127.0.0.1.
QByteArray testCertificatePem();
QByteArray testPrivateKeyPem();

} // namespace plimor::test

// A reply is a QtTest table cell in many tests.
Q_DECLARE_METATYPE(plimor::test::FakeReply)
