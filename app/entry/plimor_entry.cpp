#include "entry/plimor_entry.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/licence_registry.h"
#include "engine/host_engine.h"
#include "services/desktop_channel.h"
#include "services/desktop_startup.h"
#include "services/platform_channel.h"
#include "state/change_batcher.h"
#include "state/desktop/desktop_lifecycle.h"
#include "state/desktop/desktop_window.h"
#include "state/error_texts.h"
#include "state/navigation/deep_links.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/theme/fonts.h"
#include "ui/root/plimor_app.h"
#include "ui/settings/settings_hooks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QUrl>
#include <QWindowStateChangeEvent>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

Q_LOGGING_CATEGORY(entryLog, "plimor.entry", QtWarningMsg)

// The tray's call controls act as the room's or the call's own buttons do;
// a failure answers the tray and shows as the notice, as a screen would.
QCoro::Task<> runTrayControl(QPointer<PlimorState> state, QString action, MethodResult result)
{
    std::exception_ptr failure;
    try {
        if (action == u"callMute")
            co_await state->voice().toggleMute();
        else if (action == u"callDeaf")
            co_await state->voice().toggleDeaf();
        else if (state->calls().activeCall())
            co_await state->calls().hangUp();
        else
            co_await state->voice().leaveVoice();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        result.success();
        co_return;
    }
    if (!state || state->disposed()) {
        result.error(u"call_failed"_s, QString());
        co_return;
    }
    const QString message = state->errors().failureMessage(failure);
    state->setErrorText(message);
    state->notifyListeners();
    result.error(u"call_failed"_s, message);
}

DesktopStartup::Invoke channelInvoke(MethodChannel channel)
{
    return [channel](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
        co_return co_await invokePlatformMethod(channel, std::move(method), std::move(arguments));
    };
}

} // namespace

// The program's window as the state's shut-down sees it.
class EntryWindow final : public DesktopWindow {
public:
    EntryWindow(QMainWindow &window, MethodChannel channel) : _window(&window), _channel(std::move(channel)) {}

    bool closeAllowed() const { return _closeAllowed; }

    void hide() override
    {
        if (_window)
            _window->hide();
    }
    void destroy() override
    {
        _closeAllowed = true;
        if (_window)
            _window->close();
        QCoreApplication::quit();
    }
    QCoro::Task<> beginShutdown() override { co_await invokePlatformMethod(_channel, u"beginShutdown"_s); }
    QCoro::Task<bool> trayStatus() override
    {
        const QVariant answer = co_await invokePlatformMethod(_channel, u"trayStatus"_s);
        co_return answer.toBool();
    }
    // No global hot keys are registered on this platform yet.
    QCoro::Task<> releaseHotKeys() override { co_return; }

private:
    QPointer<QMainWindow> _window;
    MethodChannel _channel;
    bool _closeAllowed = false;
};

PlimorEntry::PlimorEntry(HostEngine &engine, QMainWindow &window, StateServices services, QObject *parent)
    : QObject(parent),
      _messenger(engine.libraryMessenger()),
      _channel(desktopChannel(_messenger)),
      _window(&window),
      _windowObject(&window),
      _state(std::make_unique<PlimorState>(std::move(services))),
      _windowAdapter(std::make_unique<EntryWindow>(window, _channel))
{
    setDesktopStartupInvoke(channelInvoke(_channel));
    // Answered before start-up, so that tray actions and links that arrive
    // while it runs act on whatever the state holds by then.
    _channel.setMethodCallHandler(
        [this](const MethodCall &call, MethodResult result) {
            handleProgramCall(call.method, call.arguments, std::move(result));
        },
        this);
}

PlimorEntry::~PlimorEntry()
{
    *_alive = false;
    setDesktopStartupInvoke({});
    _channel.removeMethodCallHandler();
    if (_windowObject)
        _windowObject->removeEventFilter(this);
    // The views go before the state they read.
    delete _app.data();
    _state->dispose();
    // The event loop has stopped: calls still on their way to the program
    // would never be answered. Answered now, what awaits them finds the
    // state disposed, and it and the lifecycle still there.
    _messenger.answerOpenCalls();
    _lifecycle.reset();
    _state.reset();
}

PlimorApp *PlimorEntry::app() const
{
    return _app.data();
}

QString PlimorEntry::windowTitle()
{
    return u"Plimor by Wendax · "_s + build::clientVersion.section(u'+', 0, 0);
}

void PlimorEntry::registerLicenceCollectors()
{
    // Only the collector is registered: the licence files are read when the
    // licence page asks for them, never during start-up.
    LicenceRegistry::add(QStringLiteral("fonts"), fontLicences);
}

QCoro::Task<> PlimorEntry::run(QStringList arguments)
{
    const std::shared_ptr<bool> alive = _alive;
    registerLicenceCollectors();
    // The root view goes in first, so that the window's first frame is
    // already the opening, which plays while the state starts.
    _app = new PlimorApp(*_state);
    _window->setCentralWidget(_app);
    _window->setWindowTitle(windowTitle());
    const bool background = co_await DesktopStartup::shouldStartMinimized(arguments, channelInvoke(_channel));
    if (!*alive || !_window)
        co_return;
    // Closing the window is decided by the state: hide into the tray or
    // shut down.
    _lifecycle = std::make_unique<DesktopLifecycle>(*_state, *_windowAdapter);
    _window->installEventFilter(this);

    // The start-up view draws only with the faces the entry registered;
    // every other view comes once the state has started, so the other
    // faces go in first. By now the first frame is usually on screen.
    registerPlimorFonts();
    // A notification's click raises the window, with the desktop's token
    // for it when the click brought one (Wayland needs it to take focus).
    _state->services().alerts->raiseWindow = [this, alive](QString token) {
        if (!*alive)
            return;
        if (!token.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        showWindow();
    };
    co_await _state->initialize();
    if (!*alive)
        co_return;

    if (background) {
        bool tray = false;
        try {
            tray = co_await withTimeout(_windowAdapter->trayStatus(), Milliseconds(trayStatusLimitMs),
                                        *_state->services().clock);
        } catch (...) {
            // No answer, a failure or the time-out: there is nothing to
            // hide into.
        }
        if (!*alive)
            co_return;
        if (tray) {
            // Hidden into the tray: nothing is on screen, which is the app's
            // visibility; whether the window has the focus is the window's
            // own event to report.
            _window->hide();
            _state->batcher().setAppVisible(false);
        } else {
            showWindow();
        }
    }

    // The program queued the command line's links with those handed over by
    // later starts; reading the arguments here as well opened each twice.
    try {
        co_await openInitialLinks();
    } catch (...) {
        logBackgroundFailure(u"initial links"_s, std::current_exception());
    }
}

QCoro::Task<> PlimorEntry::openInitialLinks()
{
    const std::shared_ptr<bool> alive = _alive;
    const QVariant answer = co_await invokePlatformMethod(_channel, u"initialLinks"_s);
    if (!*alive)
        co_return;
    for (const QVariant &link : answer.toList()) {
        co_await handleLink(link.toString());
        if (!*alive)
            co_return;
    }
}

QCoro::Task<> PlimorEntry::handleLink(QString link)
{
    // Links reach the program only from the command line and this user's
    // socket: the desktop is their source. One that would change something
    // opens the screen that asks, never acts alone.
    if (!_state)
        co_return;
    // The kind of link only: its code may be a private invitation.
    qCInfo(entryLog).noquote() << "link:" << QUrl(link).scheme() + u"://"_s + QUrl(link).host();
    co_await _state->links().handleLink(std::move(link), LinkSource::desktop);
}

void PlimorEntry::showWindow()
{
    if (!_window)
        return;
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
    _state->batcher().setAppVisible(true);
}

void PlimorEntry::handleProgramCall(const QString &method, const QVariant &arguments, MethodResult result)
{
    if (method == u"deepLink") {
        showWindow();
        runInBackground(handleLink(arguments.toString()), u"deep link"_s);
        result.success();
        return;
    }
    if (method != u"trayAction") {
        result.success();
        return;
    }
    const QString action = arguments.toString();
    if (action == u"open") {
        showWindow();
    } else if (action == u"exit") {
        // Closing to the tray is off for the rest of this run only, so that
        // the close below ends the client.
        JsonMap settings = _state->settings().settings();
        settings.insert(u"close_to_tray"_s, false);
        _state->settings().setSettings(settings);
        if (_window)
            _window->close();
    } else if (action == u"callMute" || action == u"callDeaf" || action == u"callLeave") {
        runInBackground(runTrayControl(_state.get(), action, result), u"tray call control"_s);
        return;
    }
    result.success();
}

bool PlimorEntry::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _windowObject || !_lifecycle)
        return QObject::eventFilter(watched, event);
    const auto *window = static_cast<const QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Close:
        if (_windowAdapter->closeAllowed())
            break;
        event->ignore();
        runInBackground(_lifecycle->onWindowClose(), u"window close"_s);
        return true;
    case QEvent::WindowStateChange:
        if (window->isMinimized())
            _lifecycle->onWindowMinimize();
        else
            _lifecycle->onWindowRestore();
        break;
    case QEvent::ActivationChange:
        if (window->isActiveWindow())
            _lifecycle->onWindowFocus();
        else
            _lifecycle->onWindowBlur();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_plimor_entry.cpp"
