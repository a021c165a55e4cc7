#include "runner/main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace plimor {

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

void MainWindow::activate()
{
    showNormal();
    raise();
    activateWindow();
}

} // namespace plimor
