#include "runner/desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace plimor {

namespace {
// A hand-over is a few links; anything larger is not ours.
constexpr qint64 maximumMessage = 64 * 1024;

QString normalisedOrigin(QString origin)
{
    origin = origin.trimmed().toLower();
    while (origin.endsWith(u'/'))
        origin.chop(1);
    return origin;
}

// The temporary folder is shared by every user: anyone may have made the
// folder first and would then receive this user's links. It is used only
// when it is a real folder of this user that nobody else can enter.
bool privateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}
} // namespace

QString SingleInstance::socketPath(bool qaProfile, const QString &serviceOrigin)
{
    QString name = qaProfile ? QStringLiteral("plimor-qa") : QStringLiteral("plimor");
    const QString origin = normalisedOrigin(serviceOrigin);
    if (!origin.isEmpty()) {
        // Short and fixed in length: a socket's path has little room.
        const QByteArray digest = QCryptographicHash::hash(origin.toUtf8(), QCryptographicHash::Sha256);
        name += u'-' + QString::fromLatin1(digest.toHex().left(16));
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + u'/' + name + QStringLiteral(".socket");
    const QString folder = QDir::tempPath() + QStringLiteral("/plimor-%1").arg(::getuid());
    if (!privateFolder(folder))
        return {};
    return folder + u'/' + name + QStringLiteral(".socket");
}

QString SingleInstance::serviceOrigin(const QStringList &arguments, const QString &environmentOrigin,
                                      const QString &releaseOrigin)
{
    QString origin = environmentOrigin;
    const QString option = QStringLiteral("--service-origin=");
    for (const QString &argument : arguments.mid(1))
        if (argument.startsWith(option))
            origin = argument.mid(option.size());
    origin = normalisedOrigin(origin);
    return origin == normalisedOrigin(releaseOrigin) ? QString() : origin;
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
    if (_socketPath.isEmpty())
        return false;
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
    if (_socketPath.isEmpty())
        return false;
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
