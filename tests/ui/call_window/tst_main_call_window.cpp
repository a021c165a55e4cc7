// The compact call window on a real main window under a window manager:
// after the call the window has its size again, is kept above again when it
// was before, and is shown. The test starts a private X server and openbox;
// without them it skips.

#include "services/window_call_presentation.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"
#include "ui/root/main_call_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The private desktop: an X server and a window manager, both ended with the
// test.
struct PrivateDesktop {
    pid_t server = -1;
    pid_t manager = -1;
    bool ready = false;

    ~PrivateDesktop()
    {
        for (pid_t pid : {manager, server}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    static pid_t spawn(const QString &program, const QStringList &arguments, int keepOpen = -1)
    {
        QList<QByteArray> storage{QFile::encodeName(program)};
        for (const QString &argument : arguments)
            storage.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &item : storage)
            argv.push_back(item.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int descriptor = 3; descriptor < 256; ++descriptor) {
                if (descriptor != keepOpen)
                    ::close(descriptor);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    void start(const QString &folder)
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        if (xvfb.isEmpty() || openbox.isEmpty())
            return;
        // The server writes its display number once it accepts clients.
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        server = spawn(xvfb,
                       {u"-displayfd"_s, QString::number(pipe[1]), u"-screen"_s, u"0"_s, u"1600x1200x24"_s,
                        u"-nolisten"_s, u"tcp"_s},
                       pipe[1]);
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

        // openbox runs its start-up command once it manages the screen.
        const QString mark = QDir(folder).filePath(u"managing"_s);
        manager = spawn(openbox, {u"--startup"_s, u"touch "_s + mark});
        for (int tries = 0; tries < 200 && !QFile::exists(mark); ++tries)
            QThread::msleep(50);
        ready = QFile::exists(mark);
        if (ready)
            qputenv("QT_QPA_PLATFORM", "xcb");
    }
};

PrivateDesktop *desktop = nullptr;

bool keptAbove(const QWidget &window)
{
    return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

} // namespace

class MainCallWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!desktop || !desktop->ready)
            QSKIP("Xvfb and openbox are needed for this test");
    }

    void givesBackWhatTheWindowWas_data()
    {
        QTest::addColumn<bool>("above");
        QTest::addColumn<bool>("maximized");

        QTest::newRow("normal") << false << false;
        QTest::newRow("kept above") << true << false;
        QTest::newRow("maximised") << false << true;
        QTest::newRow("maximised and kept above") << true << true;
    }
    void givesBackWhatTheWindowWas()
    {
        QFETCH(bool, above);
        QFETCH(bool, maximized);
        QMainWindow window;
        window.setMinimumSize(800, 600);
        window.setWindowFlag(Qt::WindowStaysOnTopHint, above);
        window.setGeometry(120, 90, 1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect normal = window.geometry();
        if (maximized) {
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized() && window.width() > 1000);
        }

        WindowCallPresentation presentation(std::make_shared<MainCallWindow>(window));
        test::await(presentation.enter());
        QVERIFY(presentation.presenting());
        QVERIFY(keptAbove(window));
        // Changing the flag hid the native window: it must be shown again.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.size(), QSize(400, 300));
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.minimumSize(), QSize(320, 240));

        test::await(presentation.restore());
        QVERIFY(!presentation.presenting());
        QCOMPARE(keptAbove(window), above);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumSize(), QSize(800, 600));
        QCOMPARE(window.normalGeometry(), normal);
        if (maximized) {
            // Checked at once: restore completes only when the window
            // manager has maximised the window again.
            QVERIFY(window.isMaximized());
            QVERIFY(window.width() > 1000);
        } else {
            QVERIFY(!window.isMaximized());
            QTRY_COMPARE(window.size(), QSize(1000, 700));
        }
    }
};

PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int {
    QTemporaryDir folder;
    PrivateDesktop started;
    started.start(folder.path());
    desktop = &started;
    QApplication application(argc, argv);
    MainCallWindowTest test;
    const int result = QTest::qExec(&test, argc, argv);
    desktop = nullptr;
    return result;
})
#include "tst_main_call_window.moc"
