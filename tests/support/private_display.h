#pragma once

// A private X server (Xvfb) for tests and benchmarks, with openbox managing
// it when asked. DISPLAY points at it for as long as it runs; a test skips
// with `missing` when the programs it needs are not installed.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace plimor::test {

// Starts `program` with every descriptor but the standard ones and
// `keepOpen` closed, and ends it with the test program however that ends
// (QtTest's crash handler returns to the abort): a child never holds a
// test's pipes open, where the test runner would wait on them until its
// time-out.
inline pid_t spawn(const QString &program, const QStringList &arguments, int keepOpen = -1)
{
    QList<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
        for (int descriptor = 3; descriptor < 256; ++descriptor)
            if (descriptor != keepOpen)
                ::close(descriptor);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

struct PrivateDisplay {
    PrivateDisplay(bool managed, QSize size, const QStringList &options = {}) : previous(qgetenv("DISPLAY"))
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            missing = QStringLiteral("Xvfb is needed for this test");
            return;
        }
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        // The server writes its display number on the pipe once it listens.
        const QStringList arguments = QStringList{QStringLiteral("-displayfd"),
                                                  QString::number(pipe[1]),
                                                  QStringLiteral("-screen"),
                                                  QStringLiteral("0"),
                                                  QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                                  QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")} +
                                      options;
        server = spawn(xvfb, arguments, pipe[1]);
        ::close(pipe[1]);
        QByteArray display;
        char buffer[32];
        ssize_t count = 0;
        while ((count = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
            display.append(buffer, count);
            if (display.contains('\n'))
                break;
        }
        ::close(pipe[0]);
        display = display.trimmed();
        if (display.isEmpty())
            return;
        qputenv("DISPLAY", ":" + display);
        if (!managed) {
            ready = true;
            return;
        }
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            missing = QStringLiteral("openbox is needed for this test");
            return;
        }
        // openbox runs its start-up command once it manages the screen.
        const QString mark = QDir(folder.path()).filePath(QStringLiteral("managing"));
        manager = spawn(openbox,
                        {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + mark});
        for (int tries = 0; tries < 400 && !QFile::exists(mark); ++tries)
            QThread::msleep(25);
        ready = QFile::exists(mark);
    }

    ~PrivateDisplay()
    {
        for (pid_t pid : {manager, server}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (previous.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", previous);
    }

    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    QByteArray previous;
    QTemporaryDir folder;
    QString missing;
    pid_t server = -1;
    pid_t manager = -1;
    bool ready = false;
};

} // namespace plimor::test
