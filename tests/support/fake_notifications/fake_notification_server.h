#pragma once

// The fake notification server (fake_notifications.py) on a private session
// bus of its own, as a child process of a test.
//
//     FakeNotificationServer server;
//     QVERIFY(server.start({u"--capabilities"_s, u"actions,inline-reply"_s}));
//     FreedesktopNotifications notifications(server.bus(), ...);
//     QVERIFY(server.waitForEvent(u"notify"_s));
//     server.command({{u"cmd"_s, u"invoke"_s}, {u"id"_s, 1}, {u"key"_s, u"default"_s}});
//
// The bus runs under dbus-run-session and goes with the fake: stop() (or the
// destructor) closes its stdin and waits for both to end.

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace plimor::test {

class FakeNotificationServer : public QObject {
    Q_OBJECT

public:
    explicit FakeNotificationServer(QObject *parent = nullptr);
    ~FakeNotificationServer() override;

    // Starts the fake with the script's arguments (see fake_notifications.py);
    // false when it did not report ready in time or the bus did not connect.
    bool start(const QStringList &arguments = {}, int timeoutMs = 60000);
    void stop();

    // A connection of the test's own to the fake's bus.
    QDBusConnection bus() const;
    // The "ready" line: "address", "owner" (the server's unique name) and
    // "forger" (the other client's).
    QJsonObject ready() const { return _ready; }

    // Every line the fake printed, in order.
    QList<QJsonObject> events() const { return _events; }
    QList<QJsonObject> events(const QString &name) const;
    // Waits until an event of that name has been printed (earlier ones count).
    bool waitForEvent(const QString &name, int timeoutMs = 20000);
    void command(const QJsonObject &order);

private:
    void readLines();

    QProcess _process;
    QString _busName;
    QByteArray _pending;
    QJsonObject _ready;
    QList<QJsonObject> _events;
};

} // namespace plimor::test
