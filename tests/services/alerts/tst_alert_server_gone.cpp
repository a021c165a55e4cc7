// The sound server goes while the ring plays and does not come back: the
// ring ends, a sound asked for afterwards ends unheard, and nothing waits
// on the server that went. The server is the test's own, started before
// anything of Qt Multimedia connects, so that the test can end it.
#include "services/alerts/alert_audio.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// True when pactl ends by itself within ten seconds with exit code 0. A server that does not
// answer gives false, so the call can be polled.
bool pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(u"pactl"_s, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class AlertServerGoneTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;
    // Declared after _folder and so destroyed before it: the process is gone before the folder
    // with its socket is removed.
    QProcess _server;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            QSKIP("pulseaudio and pactl are needed");
        QVERIFY(_folder.isValid());
        const QString socket = _folder.filePath(u"native"_s);
        QFile config(_folder.filePath(u"client.conf"_s));
        // Without this line the client library could start a new server once the test has killed
        // its own.
        QVERIFY(config.open(QIODevice::WriteOnly) && config.write("autospawn = no\n") > 0);
        config.close();
        // The server, pactl and this process's own audio client all take these variables from the
        // environment, so they are set before any of them starts or connects.
        qputenv("PULSE_RUNTIME_PATH", _folder.path().toUtf8());
        qputenv("PULSE_STATE_PATH", _folder.path().toUtf8());
        qputenv("PULSE_SERVER", (u"unix:"_s + socket).toUtf8());
        qputenv("PULSE_CLIENTCONFIG", config.fileName().toUtf8());
        _server.setProgram(u"pulseaudio"_s);
        // Undaemonized, the server stays this process's direct child, which _server.kill()
        // reaches. It loads no default script and does not leave when idle.
        _server.setArguments({u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                              u"--disable-shm=yes"_s,
                              u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + socket});
        _server.setStandardOutputFile(QProcess::nullDevice());
        _server.setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child before pulseaudio starts, so the server is told to end even if the
        // test dies before its cleanup.
        _server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _server.start();
        QVERIFY(_server.waitForStarted(10000));
        // A started process may not have opened its socket yet, so pactl is asked until it gets an
        // answer.
        QVERIFY(QTest::qWaitFor([] { return pactl({u"info"_s}); }, 20000));
        QVERIFY(pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=speaker"_s}));
        QVERIFY(pactl({u"set-default-sink"_s, u"speaker"_s}));
    }

    void cleanupTestCase()
    {
        _server.kill();
        _server.waitForFinished(5000);
    }

    void theRingEndsWithTheServer()
    {
        MixedAlertAudio audio;
        std::unique_ptr<AlertPlayer> ring = audio.player();
        QVERIFY(await(ring->load(u"sounds/call.wav"_s)));
        bool rang = false;
        ring->finished = [&rang] { rang = true; };
        ring->play(1.0, true);
        // A loop has no end of its own, so an end reported after this wait comes from the server's
        // going.
        QTest::qWait(500);
        QVERIFY(!rang);

        _server.kill();
        QVERIFY(_server.waitForFinished(5000));
        QVERIFY(QTest::qWaitFor([&rang] { return rang; }, 10000));

        // A new player from the same audio object, which has already lost its server: it has to
        // load and still report its end.
        std::unique_ptr<AlertPlayer> next = audio.player();
        QVERIFY(await(next->load(u"sounds/message.wav"_s)));
        bool ended = false;
        next->finished = [&ended] { ended = true; };
        next->play(0.5, false);
        QVERIFY(QTest::qWaitFor([&ended] { return ended; }, 10000));
    }
};

PLIMOR_TEST_MAIN(AlertServerGoneTest)
#include "tst_alert_server_gone.moc"
