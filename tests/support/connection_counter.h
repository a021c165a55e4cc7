#pragma once

// A local server that only counts who connects to it, for checks that a
// client never reaches a host it must not: each connection is counted and
// dropped at once.

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace plimor::test {

class ConnectionCounter {
public:
    ConnectionCounter()
    {
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            ++_connections;
            delete _server.nextPendingConnection();
        });
    }

    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    int connections() const { return _connections; }
    // "127.0.0.1:<port>", to stand in an address.
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:") + QString::number(_server.serverPort()); }

private:
    QTcpServer _server;
    int _connections = 0;
};

} // namespace plimor::test
