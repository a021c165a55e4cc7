#pragma once

#include <QObject>

namespace plimor {

// The application's lifecycle as the platform reports it. Views that stop
// work while the app is away read it here rather than from the application
// object, so that a test can put the app into any state.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    // Follows QGuiApplication::applicationState.
    explicit AppLifecycle(QObject *parent = nullptr);

    Qt::ApplicationState state() const { return _state; }
    void setState(Qt::ApplicationState state);
    // A window without focus still counts as active: only a hidden or
    // suspended app stops its tickers and clocks.
    static bool active(Qt::ApplicationState state);
    bool active() const { return active(_state); }

    // The lifecycle of the running application, made on first use.
    static AppLifecycle &application();

Q_SIGNALS:
    void stateChanged(Qt::ApplicationState state);

private:
    Qt::ApplicationState _state;
};

} // namespace plimor
