#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "support/fake_service/fake_faults.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace plimor::test {

// Who an identify or resume token belongs to.
struct FakeGatewayIdentity {
    QString userId;
    // The sign-in the token came from; empty when the token says nothing of
    // one.
    QString family;
};

// The service's realtime gateway: greets every connection with "hello",
// answers identify with a "READY" event and resume with the events the
// connection missed followed by "resumed", answers pings with pongs, and
// records every frame it receives. A test pushes events, closes connections
// with any code, or silences any answer. Connections are numbered from 0 in
// the order they were accepted.
//
// Each identify opens a gateway session with its own sequence numbers and
// the log of every event it was sent. A resume with that session's id
// carries on where the client's "seq" left off; a resume the gateway cannot
// honour (unknown session, another user) is answered as an identify, with a
// new session and "READY".
//
// Alone (`listen`) it serves its own port; inside the service double it
// serves the upgrade requests of the REST origin (`serve`).
class FakeGateway : public QObject {
    Q_OBJECT

public:
    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;

    // Listens on a free port of its own; false when no port could be had.
    bool listen();
    // ws://127.0.0.1:<port>/gateway: its own port, or the URL set with
    // `setUrl` when another server hands it its connections.
    QUrl url() const;
    void setUrl(const QUrl &url) { _url = url; }
    // Serves a connection accepted elsewhere whose upgrade request is still
    // unread; the gateway takes ownership.
    void serve(QTcpSocket *socket);
    // Serves an open WebSocket; the gateway takes ownership.
    void adopt(QWebSocket *socket);

    // --- What the gateway answers

    // The "interval" of hello; an absent value leaves it out.
    void setHelloInterval(Json interval) { _helloInterval = std::move(interval); }
    void setSendsHello(bool sends) { _sendsHello = sends; }
    // Identify gets "READY", resume gets "resumed"; off, both go unanswered.
    void setAnswersSession(bool answers) { _answersSession = answers; }
    void setAnswersPings(bool answers) { _answersPings = answers; }
    // Further members of READY's "d", after "gateway_session_id" and what
    // the READY builder gave.
    void setReadyData(JsonMap data) { _readyData = std::move(data); }
    // Builds READY's "d" for a user (their guilds, conversations, ...).
    void setReadyBuilder(std::function<JsonMap(const FakeGatewayIdentity &)> builder)
    {
        _readyBuilder = std::move(builder);
    }
    // Decides whose an identify or resume token is; a refused one (null)
    // closes the connection with 4003. Without a resolver every token is
    // taken, its user read from the "sub" of a JWT-shaped token.
    void setTokenResolver(std::function<std::optional<FakeGatewayIdentity>(const QString &token)> resolver)
    {
        _tokenResolver = std::move(resolver);
    }
    // Only accepts or refuses; the user is read from the token.
    void setTokenCheck(std::function<bool(const QString &token)> check);

    // --- What a test makes it do

    // Sends {"t", "s", "d"} to every gateway session, each with its own next
    // sequence number; a session whose connection is gone keeps the event
    // for its resume. Gives the number the last session used.
    qint64 emitEvent(const QString &type, const JsonMap &data = {});
    // The same, only to the sessions of these users; gives how many
    // sessions it reached.
    int dispatch(const QString &type, const JsonMap &data, const QStringList &userIds);
    // The same, to the sessions of one sign-in of a user only (another device
    // of the account hears nothing).
    int dispatchToFamily(const QString &type, const JsonMap &data, const QString &userId, const QString &family);
    // Sends a frame as it is (any sequence number) to every open connection.
    void sendFrame(const JsonMap &frame);
    // Raw text or binary messages, for frames the client must ignore.
    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    // Closes every open connection with this close code; sessions stay and
    // can be resumed.
    void closeConnections(int closeCode);
    // Closes the connections of a session family with this close code and
    // ends its sessions: they cannot be resumed.
    void endFamily(const QString &family, int closeCode);

    // --- Faults

    // The clock that times stalls and delayed "resumed"; without one they
    // last until `releaseStalls`.
    void setClock(Clock *clock) { _clock = clock; }
    void setStallTime(Milliseconds time) { _stallTime = time; }
    // The connection fails this way once, at the next frame it sends (or
    // resume it answers, for the resume faults). Faults armed on one
    // connection go in the order armed.
    void armFault(int connection, FakeFault fault);
    // The same, for the next connection the gateway accepts.
    void armNextConnection(FakeFault fault) { _nextConnectionFaults.append(fault); }
    // Faults still armed on a connection.
    int armedFaults(int connection) const;
    // Sends at once whatever stalls or delays hold.
    void releaseStalls();
    // Disarms every connection.
    void clearFaults();
    // What went out, by kind.
    const FakeFaultCounts &faultCounts() const { return _faultCounts; }
    // How many identifies (and resumes answered as one) and honoured resumes
    // the gateway answered.
    int identifyCount() const { return _identifies; }
    int resumeCount() const { return _resumes; }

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
    // Every frame the gateway sent on that connection, in order.
    QList<JsonMap> sentFrames(int connection) const;
    // The close code the client sent, once the connection closed.
    std::optional<int> clientCloseCode(int connection) const;
    // The user of the session a connection carries; empty before identify.
    QString userOf(int connection) const;
    // The sign-in (session family) of the session a connection carries;
    // empty before identify or for a token that names none.
    QString familyOf(int connection) const;
    // The gateway session a connection carries; empty before identify.
    QString sessionOf(int connection) const;
    // The last sequence number of a gateway session; 0 when unknown.
    qint64 sequenceOf(const QString &sessionId) const;

Q_SIGNALS:
    void connectionOpened(int connection);
    void frameReceived(int connection, const plimor::JsonMap &frame);
    void connectionClosed(int connection);

private:
    struct Connection {
        QPointer<QWebSocket> socket;
        // The socket under the WebSocket, for a frame cut on the wire.
        QPointer<QTcpSocket> wire;
        QList<FakeFault> armed;
        // Frames held by a stall, in order; sent when it ends.
        bool stalled = false;
        QStringList waiting;
        QUrl requestUrl;
        QList<JsonMap> frames;
        QList<JsonMap> sent;
        // Index into `_sessions`; -1 before identify.
        int session = -1;
        bool open = true;
        std::optional<int> clientCloseCode;
    };
    struct Session {
        QString id;
        FakeGatewayIdentity identity;
        qint64 sequence = 0;
        // Every event frame sent to it, for resumes.
        QList<JsonMap> events;
        // The connection that carries it now; -1 while none does.
        int connection = -1;
        bool ended = false;
    };

    void accept();
    void receive(int connection, const QString &message);
    void answerSession(int connection, const QString &op, const JsonMap &data);
    void identify(int connection, const FakeGatewayIdentity &identity);
    std::optional<FakeGatewayIdentity> resolve(const QString &token) const;
    void deliver(Session &session, const QString &type, const JsonMap &data);
    void write(int connection, const JsonMap &frame);
    bool takeFault(Connection &connection, FakeFault fault);
    void dropResumeFaults(int connection);
    void count(FakeFault fault) { ++_faultCounts[fault]; }
    void cut(Connection &connection, const QByteArray &partial);
    void endStall(int connection);
    void later(std::function<void()> action);
    void runDelayed(quint64 id);

    std::unique_ptr<QWebSocketServer> _server;
    QUrl _url;
    std::vector<Connection> _connections;
    std::vector<Session> _sessions;
    Json _helloInterval = 30000;
    bool _sendsHello = true;
    bool _answersSession = true;
    bool _answersPings = true;
    JsonMap _readyData;
    std::function<JsonMap(const FakeGatewayIdentity &)> _readyBuilder;
    std::function<std::optional<FakeGatewayIdentity>(const QString &)> _tokenResolver;
    Clock *_clock = nullptr;
    Milliseconds _stallTime{3000};
    std::vector<TimerHandle> _timers;
    // What a stall or delay holds back, by id, until its timer or a release.
    QList<std::pair<quint64, std::function<void()>>> _delayed;
    quint64 _delayedSerial = 0;
    QList<QPointer<QTcpSocket>> _served;
    FakeFaultCounts _faultCounts;
    QList<FakeFault> _nextConnectionFaults;
    int _identifies = 0;
    int _resumes = 0;
};

} // namespace plimor::test
