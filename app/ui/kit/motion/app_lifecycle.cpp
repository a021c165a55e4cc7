/*
 * Keeps a copy of the application state and signals its changes, whether they come from Qt or from
 * a direct setState() call.
 */
#include "ui/kit/motion/app_lifecycle.h"

#include <QGuiApplication>
#include <QPointer>

namespace plimor {

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent),
      _state(qGuiApp ? QGuiApplication::applicationState() : Qt::ApplicationActive)
{
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::setState);
}

void AppLifecycle::setState(Qt::ApplicationState state)
{
    if (_state == state)
        return;
    // Stored before the signal, so that slots calling state() or active() read the new value.
    _state = state;
    Q_EMIT stateChanged(state);
}

bool AppLifecycle::active(Qt::ApplicationState state)
{
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

AppLifecycle &AppLifecycle::application()
{
    // Owned by the application object, so it goes with it.
    static QPointer<AppLifecycle> lifecycle;
    // The QPointer turns null with its application, so a later one gets a new object.
    if (!lifecycle)
        lifecycle = new AppLifecycle(QCoreApplication::instance());
    return *lifecycle;
}

} // namespace plimor

#include "moc_app_lifecycle.cpp"
