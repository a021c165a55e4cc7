#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace plimor {

// One running program per user, per service and per profile. The first start
// listens on a local socket that only its user can open; a later start of the
// same user against the same service hands its links to it and ends, so that
// a link meant for the release account never reaches a test or demo client.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path: inside the user's private runtime folder when the
    // session has one, else in a folder of the temporary folder that only
    // the user owns. `serviceOrigin` is empty for the release service; any
    // other service gets a socket of its own. Empty when no private place
    // can be had: then there is no single instance.
    static QString socketPath(bool qaProfile, const QString &serviceOrigin = {});
    // The service a start talks to as the socket tells them apart: the
    // command line's "--service-origin=" before the environment's, empty for
    // the release service.
    static QString serviceOrigin(const QStringList &arguments, const QString &environmentOrigin,
                                 const QString &releaseOrigin);

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another instance took the links; this one should then end.
    bool handOver(const QStringList &links, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be opened.
    bool listen();

Q_SIGNALS:
    // Also with no links: the second start asks to be shown.
    void linksReceived(const QStringList &links);

private:
    void accept();

    QString _socketPath;
    QLocalServer _server;
};

} // namespace plimor
