#pragma once

#include "core/json/json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace plimor::test {

// The service's realtime gateway on 127.0.0.1: greets every connection with
// "hello", answers identify with a "READY" event and resume with "resumed",
// answers pings with pongs, and records every frame it receives. A test
// pushes events, closes connections with any code, or silences any answer.
// Connections are numbered from 0 in the order they were accepted.
class FakeGateway : public QObject {
    Q_OBJECT

public:
    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;

    // Listens on a free port; false when no port could be had.
    bool listen();
    // ws://127.0.0.1:<port>/gateway
    QUrl url() const;
    // Serves a connection accepted elsewhere (a server that upgrades its
    // own "/gateway" requests); the gateway takes ownership.
    void adopt(QWebSocket *socket);

    // --- What the gateway answers

    // The "interval" of hello; an absent value leaves it out.
    void setHelloInterval(Json interval) { _helloInterval = std::move(interval); }
    void setSendsHello(bool sends) { _sendsHello = sends; }
    // Identify gets "READY", resume gets "resumed"; off, both go unanswered.
    void setAnswersSession(bool answers) { _answersSession = answers; }
    void setAnswersPings(bool answers) { _answersPings = answers; }
    // The gateway session id handed out by "READY" and "resumed".
    void setSessionId(const QString &sessionId) { _sessionId = sessionId; }
    QString sessionId() const { return _sessionId; }
    // Further members of READY's "d", after "gateway_session_id".
    void setReadyData(JsonMap data) { _readyData = std::move(data); }
    // Decides whether an identify or resume token is accepted; a refused one
    // closes the connection with 4003. Every token is accepted by default.
    void setTokenCheck(std::function<bool(const QString &token)> check) { _tokenCheck = std::move(check); }

    // --- What a test makes it do

    // Sends {"t", "s", "d"} with the next sequence number to every
    // connection that identified or resumed; gives that number.
    qint64 emitEvent(const QString &type, const JsonMap &data = {});
    // Sends a frame as it is (any sequence number) to every open connection.
    void sendFrame(const JsonMap &frame);
    // Raw text or binary messages, for frames the client must ignore.
    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    // Closes every open connection with this close code.
    void closeConnections(int closeCode);
    qint64 sequence() const { return _sequence; }
    void setSequence(qint64 sequence) { _sequence = sequence; }

    // --- What it saw

    int connectionCount() const { return int(_connections.size()); }
    int openConnectionCount() const;
    bool isOpen(int connection) const;
    // The URL the client asked for, with its query.
    QUrl requestUrl(int connection) const;
    // Every JSON object the client sent on that connection, in order.
    QList<JsonMap> frames(int connection) const;
    // Those frames whose "op" is `op`.
    QList<JsonMap> framesWithOp(int connection, const QString &op) const;
    // The close code the client sent, once the connection closed.
    std::optional<int> clientCloseCode(int connection) const;

Q_SIGNALS:
    void connectionOpened(int connection);
    void frameReceived(int connection, const plimor::JsonMap &frame);
    void connectionClosed(int connection);

private:
    struct Connection {
        QPointer<QWebSocket> socket;
        QUrl requestUrl;
        QList<JsonMap> frames;
        bool inSession = false;
        bool open = true;
        std::optional<int> clientCloseCode;
    };

    void accept();
    void receive(int connection, const QString &message);
    void answerSession(int connection, const QString &op, const JsonMap &data);
    void write(int connection, const JsonMap &frame);

    std::unique_ptr<QWebSocketServer> _server;
    std::vector<Connection> _connections;
    Json _helloInterval = 30000;
    bool _sendsHello = true;
    bool _answersSession = true;
    bool _answersPings = true;
    QString _sessionId = QStringLiteral("gateway-session-1");
    JsonMap _readyData;
    std::function<bool(const QString &)> _tokenCheck;
    qint64 _sequence = 0;
};

} // namespace plimor::test
