// The compact call window on a real main window under a window manager:
// after the call the window has its size again, is kept above again when it
// was before, and is shown. The test starts a private X server and openbox;
// without them it skips.

#include "services/window_call_presentation.h"
#include "support/async_test.h"
#include "support/private_display.h"
#include "support/test_main/test_main.h"
#include "ui/root/main_call_window.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

test::PrivateDisplay *desktop = nullptr;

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
    test::PrivateDisplay started(true, QSize(1600, 1200));
    if (started.ready)
        qputenv("QT_QPA_PLATFORM", "xcb");
    desktop = &started;
    QApplication application(argc, argv);
    MainCallWindowTest test;
    const int result = QTest::qExec(&test, argc, argv);
    desktop = nullptr;
    return result;
})
#include "tst_main_call_window.moc"
