#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <optional>
#include <thread>

#include <signal.h>

namespace plimor::test {

// A pulseaudio of the test's own, on a socket in its own folder; it goes
// when the object does. The process's sound clients find it from then on.
class PrivateSoundServer {
public:
    bool start()
    {
        if (!_folder.isValid() || QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            return false;
        const QString socket = _folder.filePath(QStringLiteral("native"));
        QFile config(_folder.filePath(QStringLiteral("client.conf")));
        if (!config.open(QIODevice::WriteOnly) || config.write("autospawn = no\n") <= 0)
            return false;
        config.close();
        qputenv("PULSE_RUNTIME_PATH", _folder.path().toUtf8());
        qputenv("PULSE_STATE_PATH", _folder.path().toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        qputenv("PULSE_CLIENTCONFIG", config.fileName().toUtf8());
        _server.setProgram(QStringLiteral("pulseaudio"));
        _server.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                              QStringLiteral("--exit-idle-time=120"), QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--disable-shm=yes"),
                              QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        _server.setStandardErrorFile(QProcess::nullDevice());
        _server.setStandardOutputFile(QProcess::nullDevice());
        _server.start();
        if (!_server.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([this] { return pactl({QStringLiteral("info")}).has_value(); }, 20000);
    }

    ~PrivateSoundServer()
    {
        if (_server.state() == QProcess::NotRunning)
            return;
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished(5000);
        }
    }

    // The module's index, or nothing when it did not load.
    std::optional<QString> load(const QStringList &module)
    {
        return pactl(QStringList{QStringLiteral("load-module")} + module);
    }
    bool unload(const QString &index) { return pactl({QStringLiteral("unload-module"), index}).has_value(); }
    bool setDefaults(const QString &source, const QString &sink)
    {
        return pactl({QStringLiteral("set-default-source"), source}).has_value() &&
               pactl({QStringLiteral("set-default-sink"), sink}).has_value();
    }

    // The server answers nobody for a while, as a device slow to open holds
    // whoever opens it. It goes on by itself, whatever the test's own
    // thread is doing.
    std::jthread stall(std::chrono::milliseconds length)
    {
        const auto pid = pid_t(_server.processId());
        ::kill(pid, SIGSTOP);
        return std::jthread([pid, length] {
            std::this_thread::sleep_for(length);
            ::kill(pid, SIGCONT);
        });
    }

private:
    std::optional<QString> pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir _folder;
    QProcess _server;
};

} // namespace plimor::test
