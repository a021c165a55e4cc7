#pragma once

#include <QBindable>
#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>
#include <QWindow>

namespace plimor {

class AppLifecycle;
class PlimorContext;

// Stands around the whole content of the app and keeps the context's
// tickers on only while the window is shown, exposed and the app is active,
// so that a window minimised, hidden to the tray or that the window system
// reports as not exposed animates nothing; a window that merely lost the
// focus keeps animating.
class AppVisibility : public QWidget {
    Q_OBJECT

public:
    // `visible` is the state's window visibility (the batcher's
    // appVisible); `lifecycle` defaults to the application's.
    AppVisibility(PlimorContext &context, QWidget *child, QBindable<bool> visible, AppLifecycle *lifecycle = nullptr,
                  QWidget *parent = nullptr);
    // Gives the tickers back to the context.
    ~AppVisibility() override;

    // Follows another visibility value from now on; the old one no longer
    // counts.
    void followVisibility(QBindable<bool> visible);
    // The last lifecycle state seen.
    Qt::ApplicationState lifecycle() const { return _lifecycle; }
    static bool tickersEnabled(bool visible, Qt::ApplicationState lifecycle);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    void watchWindow();

    PlimorContext &_context;
    // The context may go first when both belong to the same window.
    QPointer<PlimorContext> _contextAlive;
    AppLifecycle &_lifecycleSource;
    QBindable<bool> _visible;
    QPropertyNotifier _visibleWatch;
    Qt::ApplicationState _lifecycle;
    QPointer<QWindow> _window;
    bool _exposed = true;
};

} // namespace plimor
