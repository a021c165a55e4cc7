#include "runner/main_window.h"

#include <QGuiApplication>
#include <QLabel>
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
    // Stands where the library's root view will be.
    auto *placeholder = new QLabel(QStringLiteral("Plimor"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setObjectName(QStringLiteral("rootPlaceholder"));
    setCentralWidget(placeholder);
}

void MainWindow::activate()
{
    showNormal();
    raise();
    activateWindow();
}

} // namespace plimor
