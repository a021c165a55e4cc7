// The baseline of the start-up benchmark: a bare Qt Widgets window of the
// client's size, started the same way, reporting its first painted frame on
// the same logging line. With --with-text it shows one line of text, which
// is what the fonts cost any window that paints text (the font list is read
// and a face loaded before its first frame).

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>

namespace {

Q_LOGGING_CATEGORY(startupLog, "plimor.startup", QtWarningMsg)

class BareWindow : public QMainWindow {
protected:
    bool event(QEvent *event) override
    {
        const bool firstFrame = !_framePainted && event->type() == QEvent::UpdateRequest;
        const bool handled = QMainWindow::event(event);
        if (firstFrame) {
            _framePainted = true;
            qCInfo(startupLog, "first frame painted");
        }
        return handled;
    }

private:
    bool _framePainted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    BareWindow window;
    if (QApplication::arguments().contains(QStringLiteral("--with-text")))
        window.setCentralWidget(new QLabel(QStringLiteral("Plimor")));
    window.setMinimumSize(800, 600);
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
