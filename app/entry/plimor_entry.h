#pragma once

#include "engine/method_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <memory>

class QMainWindow;

namespace plimor {

class DesktopLifecycle;
class EntryWindow;
class HostEngine;
class PlimorApp;
class PlimorState;
struct StateServices;

// The library's side of the program's start: it builds the state, puts the
// root view into the program's window, answers the program's calls on the
// desktop channel, runs the start-up and opens the links the client was
// started with. It lives as long as the window.
class PlimorEntry : public QObject {
    Q_OBJECT

public:
    // A background start whose "trayStatus" has not answered after this
    // shows the window after all.
    static constexpr int trayStatusLimitMs = 2000;

    PlimorEntry(HostEngine &engine, QMainWindow &window, StateServices services, QObject *parent = nullptr);
    ~PlimorEntry() override;

    PlimorState &state() { return *_state; }
    PlimorApp *app() const;

    // The start-up sequence, from the process arguments.
    QCoro::Task<> run(QStringList arguments);

    // "Plimor by Wendax · " and the version without its build number.
    static QString windowTitle();
    // The licences the licence page lists, fonts first, then the noise model.
    static void registerLicenceCollectors();

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void handleProgramCall(const QString &method, const QVariant &arguments, MethodResult result);
    void showWindow();
    // Opens one link in the client.
    QCoro::Task<> handleLink(QString link);
    QCoro::Task<> openInitialLinks();

    Messenger &_messenger;
    MethodChannel _channel;
    QPointer<QMainWindow> _window;
    // The window as a plain object, for its event filter: while the window
    // is being destroyed (with this entry, its child) it is no longer a
    // QMainWindow, and `_window` must not be followed.
    QPointer<QObject> _windowObject;
    std::unique_ptr<PlimorState> _state;
    std::unique_ptr<EntryWindow> _windowAdapter;
    std::unique_ptr<DesktopLifecycle> _lifecycle;
    QPointer<PlimorApp> _app;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
