#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace plimor {

// One running program per user (and one more for the QA profile). The first
// start listens on a local socket that only its user can open; a later start
// hands its links to it and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path: inside the user's private runtime folder when the
    // session has one, else in the temporary folder with the user's id.
    static QString socketPath(bool qaProfile);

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
