#include "runner/desktop/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace plimor {

namespace {
// A hand-over is a few links; anything larger is not ours.
constexpr qint64 maximumMessage = 64 * 1024;
} // namespace

QString SingleInstance::socketPath(bool qaProfile)
{
    const QString name = qaProfile ? QStringLiteral("plimor-qa") : QStringLiteral("plimor");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + u'/' + name + QStringLiteral(".socket");
    return QDir::tempPath() + QStringLiteral("/%1-%2.socket").arg(name).arg(getuid());
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent),
      _socketPath(std::move(socketPath))
{
    // Only this user may connect: nobody else can hand this program a link.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOver(const QStringList &links, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << links;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (_server.listen(_socketPath))
        return true;
    // A socket file left by a program that crashed: nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(_socketPath);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(_socketPath);
    return _server.listen(_socketPath);
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maximumMessage)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->size() > maximumMessage)
                return;
            QDataStream stream(*buffer);
            QStringList links;
            stream >> links;
            if (stream.status() == QDataStream::Ok)
                Q_EMIT linksReceived(links);
        });
    }
}

} // namespace plimor

#include "moc_single_instance.cpp"
