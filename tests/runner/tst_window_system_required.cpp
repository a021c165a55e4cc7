// A start without any window system: the program says what it needs and
// ends, instead of Qt's abort with its hint to reinstall.

#include "support/test_main/test_main.h"

#include <QProcess>
#include <QTest>

class WindowSystemRequiredTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startWithoutDisplaySaysWhatItNeeds_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("empty environment") << QStringList{};
        // Variables that are set but empty must count as absent.
        QTest::newRow("empty values") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    }
    void startWithoutDisplaySaysWhatItNeeds()
    {
        QFETCH(QStringList, variables);
        // Starts from nothing, not from the caller's environment, so that the display of the
        // desktop running the test does not reach the program.
        QProcessEnvironment environment;
        // Splits at the first equals sign: "DISPLAY=" gives the name DISPLAY and an empty value.
        for (const QString &variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(PLIMOR_EXECUTABLE, QStringList{});
        QVERIFY(program.waitForFinished(10000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        // An abort would show up as a crash exit. The error text is compared as a whole, so any
        // additional message fails the test too.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(errors, "Plimor needs a graphical session (X11 or Wayland) to show its window: start it from a "
                         "desktop, or under a virtual X server such as xvfb-run.\n");
    }
};

PLIMOR_TEST_MAIN(WindowSystemRequiredTest)
#include "tst_window_system_required.moc"
