/*
 * Runs the portal script under a private session bus as a child process and talks to it in lines
 * of JSON. Commands go to its standard input; readLines collects what it prints, and start and
 * waitForEvent wait on what was collected. Waiting runs the event loop, without which no output
 * would arrive. The script's "ready" line gives the bus address, so bus() is of use only after
 * start() has returned true.
 */
#include "support/fake_portal/fake_portal_process.h"

#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <sys/prctl.h>

#include <csignal>

namespace plimor::test {

using namespace Qt::StringLiterals;

FakePortalProcess::FakePortalProcess(QObject *parent) : QObject(parent)
{
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It shares the test's error output, so it goes with the test however
    // that ends, or the test runner waits on it until its time-out.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&_process, &QProcess::readyReadStandardOutput, this, &FakePortalProcess::readLines);
}

FakePortalProcess::~FakePortalProcess()
{
    stop();
}

// Refuses while a child is running. After a time-out the child may still be there, so call stop()
// before trying again.
bool FakePortalProcess::start(const QStringList &arguments, int timeoutMs)
{
    if (_process.state() != QProcess::NotRunning)
        return false;
    _events.clear();
    _ready = {};
    _process.start(u"dbus-run-session"_s,
                   QStringList{u"--"_s, u"/usr/bin/python3"_s, QStringLiteral(PLIMOR_FAKE_PORTAL_SCRIPT)} + arguments);
    if (!_process.waitForStarted(timeoutMs))
        return false;
    // Also stops waiting when the child ends early; the second check tells that case from success.
    if (!QTest::qWaitFor([this] { return !_ready.isEmpty() || _process.state() == QProcess::NotRunning; }, timeoutMs) ||
        _ready.isEmpty())
        return false;
    // Qt keeps connections by name for the whole process, so a fresh name keeps two fakes from
    // sharing one.
    _busName = u"fake-portal-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QDBusConnection::connectToBus(_ready[u"address"_s].toString(), _busName).isConnected();
}

// Closing the child's input asks it to end; it is killed only if that takes more than 20 seconds.
// A second call finds nothing left to do, so the destructor may follow an explicit stop().
void FakePortalProcess::stop()
{
    if (!_busName.isEmpty()) {
        QDBusConnection::disconnectFromBus(_busName);
        _busName.clear();
    }
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.closeWriteChannel();
    if (!_process.waitForFinished(20000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QDBusConnection FakePortalProcess::bus() const
{
    return QDBusConnection(_busName);
}

QList<QJsonObject> FakePortalProcess::events(const QString &name) const
{
    QList<QJsonObject> named;
    for (const QJsonObject &event : _events)
        if (event[u"event"_s].toString() == name)
            named.append(event);
    return named;
}

bool FakePortalProcess::waitForEvent(const QString &name, int timeoutMs)
{
    // Looks at the events already collected first, so one that came before the call counts.
    return QTest::qWaitFor([&] { return !events(name).isEmpty(); }, timeoutMs);
}

void FakePortalProcess::command(const QString &name)
{
    _process.write(QJsonDocument(QJsonObject{{u"cmd"_s, name}}).toJson(QJsonDocument::Compact) + '\n');
}

void FakePortalProcess::readLines()
{
    _pending += _process.readAllStandardOutput();
    qsizetype end;
    // Output arrives in pieces of any size: only whole lines are parsed, and an unfinished one
    // waits in `_pending` for the next read. Lines that are not a JSON object come out empty and
    // are skipped.
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QJsonObject event = QJsonDocument::fromJson(_pending.left(end)).object();
        _pending.remove(0, end + 1);
        if (event.isEmpty())
            continue;
        if (event[u"event"_s].toString() == u"ready")
            _ready = event;
        _events.append(event);
    }
}

} // namespace plimor::test

#include "moc_fake_portal_process.cpp"
