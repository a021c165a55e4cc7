#pragma once

// The fake desktop portal (fake_portal.py) on a private session bus of its
// own, as a child process of a test.
//
//     FakePortalProcess portal;
//     QVERIFY(portal.start({u"--answer"_s, u"cancelled"_s}));  // waits for "ready"
//     auto source = makePortalScreenSource(portal.bus(), ...);
//     QVERIFY(portal.waitForEvent(u"select_sources"_s));
//     portal.command(u"close_session"_s);                      // Session::Closed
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

class FakePortalProcess : public QObject {
    Q_OBJECT

public:
    explicit FakePortalProcess(QObject *parent = nullptr);
    ~FakePortalProcess() override;

    // Starts the fake with the script's arguments (see fake_portal.py);
    // false when it did not report ready in time or the bus did not connect.
    bool start(const QStringList &arguments = {}, int timeoutMs = 60000);
    void stop();

    // A connection of the test's own to the fake's bus.
    QDBusConnection bus() const;
    // The "ready" line: "address", "owner", "portal" and, with --pipewire,
    // "pipewire_dir" and (when the daemon could not start) "pipewire_error".
    QJsonObject ready() const { return _ready; }

    // Every line the fake printed, in order.
    QList<QJsonObject> events() const { return _events; }
    QList<QJsonObject> events(const QString &name) const;
    // Waits until an event of that name has been printed (earlier ones count).
    bool waitForEvent(const QString &name, int timeoutMs = 20000);
    void command(const QString &name);

private:
    void readLines();

    QProcess _process;
    QString _busName;
    QByteArray _pending;
    QJsonObject _ready;
    QList<QJsonObject> _events;
};

} // namespace plimor::test
