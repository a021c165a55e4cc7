#pragma once

#include <QMainWindow>

namespace plimor {

// The program's one window: 1280 by 800 at first, never smaller than 800 by
// 600, centred on the screen it opens on.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window and brings it in front of the others.
    void activate();

Q_SIGNALS:
    // Once, when the window has painted and shown its first frame.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;

private:
    bool _framePainted = false;
};

} // namespace plimor
