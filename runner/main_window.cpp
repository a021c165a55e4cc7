#include "runner/main_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

namespace plimor {

namespace {
Q_LOGGING_CATEGORY(startupLog, "plimor.startup", QtWarningMsg)
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Plimor by Wendax"));
    setMinimumSize(800, 600);
    resize(1280, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool MainWindow::event(QEvent *event)
{
    const bool firstFrame = !_framePainted && event->type() == QEvent::UpdateRequest;
    const bool handled = QMainWindow::event(event);
    // The update request paints and flushes the window; the start-up
    // benchmark waits for this line.
    if (firstFrame) {
        _framePainted = true;
        qCInfo(startupLog, "first frame painted");
        Q_EMIT firstFramePainted();
    }
    return handled;
}

// A window that is still shown closes itself once its own part of the
// destruction has run, and the blur that follows reaches the library's entry,
// whose views then rebuild inside a main window already taken apart. Hidden
// first, the window goes while everything in it still stands.
MainWindow::~MainWindow()
{
    hide();
}

void MainWindow::activate()
{
    showNormal();
    raise();
    activateWindow();
}

} // namespace plimor

#include "moc_main_window.cpp"
