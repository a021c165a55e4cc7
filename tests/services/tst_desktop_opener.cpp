// The desktop's opener as the client runs it: it gets the target exactly as
// given, its ending says whether anything took the target, and one that is
// still at work when the client stops waiting runs on.

#include "services/desktop_opener.h"
#include "support/async_test.h"
#include "support/recording_clock.h"
#include "support/test_main/test_main.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Escapes and a link inside a query, which a decoded copy would lose.
const QString encodedLink = u"https://example.com/my%20event?cid=webcal%3A%2F%2Fcal.example%2Ffeed.ics"_s;

} // namespace

class DesktopOpenerTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QByteArray _path;
    QString _sleep;

    QString openerFolder() const { return _dir.filePath(u"bin"_s); }
    QString recordPath() const { return _dir.filePath(u"opened.txt"_s); }
    QString markerPath() const { return _dir.filePath(u"done"_s); }

    // An "xdg-open" first on the PATH that writes down its arguments, one a
    // line, then runs `body`.
    bool installOpener(const QByteArray &body)
    {
        QFile script(QDir(openerFolder()).filePath(u"xdg-open"_s));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        script.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" +
                     QFile::encodeName(recordPath()) + "'; done\n" + body);
        script.close();
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList recorded() const
    {
        QFile record(recordPath());
        if (!record.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(openerFolder()));
        _sleep = QStandardPaths::findExecutable(u"sleep"_s);
        QVERIFY(!_sleep.isEmpty());
        // The folder alone: no opener of the machine's is ever reached.
        _path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(openerFolder()));
    }

    void cleanupTestCase() { qputenv("PATH", _path); }

    void init()
    {
        QFile::remove(recordPath());
        QFile::remove(markerPath());
        QFile::remove(QDir(openerFolder()).filePath(u"xdg-open"_s));
    }

    void theEndingSaysWhetherItOpened_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opened");
        QTest::newRow("ends with 0") << QByteArray("exit 0\n") << true;
        QTest::newRow("ends with 3: no browser") << QByteArray("exit 3\n") << false;
        QTest::newRow("ends with 1") << QByteArray("exit 1\n") << false;
        QTest::newRow("killed") << QByteArray("kill -9 $$\n") << false;
    }
    void theEndingSaysWhetherItOpened()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, opened);
        QVERIFY(installOpener(body));
        RecordingClock clock;
        QCOMPARE(await(openOnDesktop(encodedLink, desktopOpenerPatience, clock)), opened);
        QCOMPARE(recorded(), QStringList{encodedLink});
    }

    void noOpenerIsAFailure()
    {
        RecordingClock clock;
        QVERIFY(!await(openOnDesktop(encodedLink, desktopOpenerPatience, clock)));
    }

    // Without a desktop of its own xdg-open runs the browser itself: past
    // the patience it counts as opened, and it is not stopped.
    void anOpenerStillAtWorkRunsOn()
    {
        QVERIFY(
            installOpener(QFile::encodeName(_sleep) + " 0.5\n: > '" + QFile::encodeName(markerPath()) + "'\nexit 3\n"));
        RecordingClock clock;
        Completion<bool> answer = share(openOnDesktop(encodedLink, 100ms, clock));
        QVERIFY(clock.waitForScheduled(100ms));
        QVERIFY(!answer.isDone());
        clock.advance(100ms);
        QVERIFY(answer.isDone());
        QVERIFY(result(answer));
        QVERIFY(spinUntil([this] { return QFile::exists(markerPath()); }));
    }
};

PLIMOR_TEST_GUILESS_MAIN(DesktopOpenerTest)
#include "tst_desktop_opener.moc"
