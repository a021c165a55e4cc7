#include "engine/host_engine.h"
#include "runner/desktop/app_delegate.h"
#include "runner/desktop/app_icon.h"
#include "runner/desktop/linux_desktop_platform.h"
#include "runner/desktop/single_instance.h"
#include "runner/generated_plugins.h"
#include "runner/idle_memory.h"
#include "runner/library_entry.h"
#include "runner/main_window.h"
#include "runner/termination_signals.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace plimor;

namespace {

// Links are the arguments that are not flags; the desktop passes one with %u.
QStringList linksFrom(const QStringList &arguments)
{
    QStringList links;
    for (const QString &argument : arguments.mid(1))
        if (!argument.startsWith(u'-'))
            links.append(argument);
    return links;
}

// Whether the Wayland socket the session names takes a connection.
bool waylandAnswers()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (name.isEmpty() || (!name.startsWith('/') && runtime.isEmpty()))
        return false;
    const QByteArray path = name.startsWith('/') ? name : runtime + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answered = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return answered;
}

// Without a window system Qt aborts with a hint to reinstall, which sends a
// person the wrong way. A platform named on purpose is Qt's to start; else
// the X display or the Wayland socket the session names must answer, which
// is what Qt would try first.
bool windowSystemReachable(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int index = 1; index < argc; ++index)
        if (std::strcmp(argv[index], "-platform") == 0 || std::strcmp(argv[index], "--platform") == 0)
            return true;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const bool answered = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (answered)
            return true;
    }
    return waylandAnswers();
}

} // namespace

int main(int argc, char **argv)
{
    if (!windowSystemReachable(argc, argv)) {
        std::fputs("Plimor needs a graphical session (X11 or Wayland) to show its window: start it from a "
                   "desktop, or under a virtual X server such as xvfb-run.\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plimor"));
    QApplication::setOrganizationName(QStringLiteral("Wendax"));
    QApplication::setDesktopFileName(QStringLiteral("plimor"));
    QApplication::setWindowIcon(appIcon());
    const bool qaProfile = qEnvironmentVariable("PLIMOR_QA_PROFILE") == u"1";
    const QStringList links = linksFrom(QApplication::arguments());

    const QString service =
        SingleInstance::serviceOrigin(QApplication::arguments(), qEnvironmentVariable("PLIMOR_SERVICE_ORIGIN"),
                                      QStringLiteral(PLIMOR_SERVICE_ORIGIN));
    SingleInstance instance(SingleInstance::socketPath(qaProfile, service));
    if (instance.handOver(links))
        return 0;

    IdleMemory idleMemory;
    HostEngine engine;
    MainWindow window;

    AppDelegate::Options options;
    options.platform =
        std::make_unique<LinuxDesktopPlatform>(QStringLiteral("plimor"), QCoreApplication::applicationFilePath());
    options.secretService = QStringLiteral(PLIMOR_SECRET_SERVICE);
    options.webHost = QStringLiteral(PLIMOR_WEB_HOST);
    const bool launchedAtLogin = AppDelegate::isLoginLaunch(QApplication::arguments());
    options.launchedAtLogin = launchedAtLogin;
    options.qaProfile = qaProfile;
    options.activateWindow = [&window] { window.activate(); };
    AppDelegate delegate(std::move(options));

    delegate.configureBridge(engine.programMessenger());

    QObject::connect(&instance, &SingleInstance::linksReceived, &delegate, [&](const QStringList &received) {
        window.activate();
        for (const QString &link : received)
            delegate.receiveLink(link);
    });
    for (const QString &link : links)
        delegate.receiveLink(link);

    // While a tray exists the program outlives its window; the tray's "open"
    // brings it back.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &delegate, [&delegate] {
        if (delegate.shouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
    });

    // A second termination signal while the shut-down runs ends the
    // process at once, as it would without the watcher.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &delegate, [&delegate, &termination] {
        termination.restoreDefaultHandlers();
        delegate.trayAction(QStringLiteral("exit"));
    });

    // The plugins come with the library's first call or listen on one of
    // their channels: they start GStreamer and the audio chain, which take
    // longer than the whole window and some ten megabytes that the sign-in
    // screen never uses.
    bool pluginsRegistered = false;
    engine.programMessenger().setMissingHandlerHook([&engine, &pluginsRegistered](const QString &) {
        if (pluginsRegistered)
            return;
        pluginsRegistered = true;
        registerGeneratedPlugins(engine.plugins());
    });
    plimor_app_start(&engine, &window);
    // What the first frame does not need comes right after it (or a second
    // after start when the window starts hidden): the socket's listening
    // side. A later start that comes before it finds nobody to hand its
    // links to, as before the socket was opened at all, so that gap ends
    // with the first frame; the handler above is connected already.
    bool afterFirstFrameDone = false;
    const auto afterFirstFrame = [&instance, &afterFirstFrameDone] {
        if (afterFirstFrameDone)
            return;
        afterFirstFrameDone = true;
        if (!instance.listen())
            qWarning("Plimor could not open its single-instance socket; links from later starts are lost");
    };
    QObject::connect(&window, &MainWindow::firstFramePainted, &window, afterFirstFrame, Qt::QueuedConnection);
    QTimer::singleShot(1000, &window, afterFirstFrame);
    if (launchedAtLogin)
        window.showMinimized();
    else
        window.show();
    return QApplication::exec();
}
