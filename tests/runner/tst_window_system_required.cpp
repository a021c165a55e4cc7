// A start without any window system, or with one named that does not
// answer: the program says what it needs and ends, instead of Qt's abort
// with its hint to reinstall.

#include "support/test_main/test_main.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// A display number no X server on this machine holds: neither its socket
// nor its lock file is there.
int silentDisplay()
{
    int number = 240;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    return number;
}

} // namespace

class WindowSystemRequiredTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startWithoutDisplaySaysWhatItNeeds_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("empty environment") << QStringList{};
        QTest::newRow("empty values") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
        QTest::newRow("a display with no server") << QStringList{"DISPLAY=:" + QString::number(silentDisplay())};
        QTest::newRow("a Wayland socket nobody holds")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/nonexistent/run"};
    }
    void startWithoutDisplaySaysWhatItNeeds()
    {
        QFETCH(QStringList, variables);
        QProcessEnvironment environment;
        for (const QString &variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(PLIMOR_EXECUTABLE, QStringList{});
        QVERIFY(program.waitForFinished(10000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(errors, "Plimor needs a graphical session (X11 or Wayland) to show its window: start it from a "
                         "desktop, or under a virtual X server such as xvfb-run.\n");
    }
};

PLIMOR_TEST_MAIN(WindowSystemRequiredTest)
#include "tst_window_system_required.moc"
