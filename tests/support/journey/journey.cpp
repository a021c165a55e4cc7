#include "support/journey/journey.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "engine/plugin_registry.h"
#include "entry/entry_options.h"
#include "entry/plimor_entry.h"
#include "entry/production_services.h"
#include "remote_content/fonte_novidades.h"
#include "runner/desktop/app_delegate.h"
#include "runner/desktop/linux_desktop_platform.h"
#include "runner/main_window.h"
#include "services/video_surfaces.h"
#include "services/webrtc_binding.h"
#include "services/window_call_presentation.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_update.h"
#include "support/empty_anchors.h"
#include "support/gallery_contrast.h"
#include "support/gallery_faults.h"
#include "support/missing_texts.h"
#include "support/shifted_clock.h"
#include "support/tone_wav.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/root/main_call_window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWindow>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

PrivateDisplay *desk = nullptr;
JourneySoundServer *soundServer = nullptr;
QString deskMissing;
// The geometry faults the group's pictures showed, each with its picture.
QStringList brokenPictures;

// What a person reads on a widget: its accessible name and its text.
QStringList readings(const QWidget *widget)
{
    QStringList shown;
    if (!widget->accessibleName().isEmpty())
        shown.append(widget->accessibleName());
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        shown.append(label->text());
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        shown.append(button->text());
    else if (const auto *line = qobject_cast<const ElidedLine *>(widget))
        shown.append(line->text());
    else if (const auto *markdown = qobject_cast<const PlimorMarkdown *>(widget))
        shown.append(markdown->text());
    else if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        shown << text->placeholderText() << text->toPlainText();
    else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        shown << plain->placeholderText() << plain->toPlainText();
    else if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        shown << edit->placeholderText() << (edit->echoMode() == QLineEdit::Normal ? edit->text() : QString());
    shown.removeAll(QString());
    return shown;
}

// Shown: visible, in a shown window, and not wholly scrolled or clipped away.
bool onScreen(const QWidget *widget)
{
    return widget->isVisible() && widget->window()->isVisible() && !widget->visibleRegion().isEmpty();
}

// The windows in front first: a dialog or menu over the main window is what
// a person meets first.
QList<QWidget *> shownWindows()
{
    QList<QWidget *> windows;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            windows.append(window);
    if (QWidget *active = QApplication::activePopupWidget())
        windows.move(windows.indexOf(active), 0);
    else if (QWidget *modal = QApplication::activeModalWidget())
        windows.move(windows.indexOf(modal), 0);
    return windows;
}

QList<QWidget *> shownWidgets(QWidget *within)
{
    QList<QWidget *> widgets;
    const QList<QWidget *> roots = within ? QList<QWidget *>{within} : shownWindows();
    for (QWidget *root : roots) {
        if (onScreen(root))
            widgets.append(root);
        for (QWidget *child : root->findChildren<QWidget *>())
            if (onScreen(child))
                widgets.append(child);
    }
    return widgets;
}

// Whether `reading` names `name`: exactly, or followed by what the control
// adds to it ("Ana's Corner · 1 mentions", "Bruno, Idle").
bool names(const QString &reading, const QString &name, bool exact)
{
    if (reading == name)
        return true;
    if (exact || !reading.startsWith(name) || reading.size() == name.size())
        return false;
    const QChar next = reading.at(name.size());
    return next == u',' || next == u' ' || next == u'\u00b7';
}

// Whether a click in the middle of what is seen of the widget reaches it,
// rather than a layer over it.
bool reachable(QWidget *widget)
{
    QWidget *top = widget->window();
    const QPoint middle = widget->mapTo(top, widget->visibleRegion().boundingRect().center());
    QWidget *hit = top->childAt(middle);
    return hit && (hit == widget || widget->isAncestorOf(hit));
}

bool takesInput(QWidget *widget)
{
    return widget->isEnabled() && (widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton *>(widget));
}

// What a person means by a name: a control over a label that reads alike
// (a field and its caption), one a click reaches over one under a layer, and
// of those the last shown (a menu's entry over the button that opened it);
// an exact name before one that only begins with it.
QWidget *shownNamed(const QString &name, QWidget *within)
{
    const QList<QWidget *> widgets = shownWidgets(within);
    for (const bool exact : {true, false}) {
        QWidget *best = nullptr;
        int bestRank = -1;
        for (QWidget *widget : widgets) {
            const QStringList read = readings(widget);
            if (std::ranges::none_of(read, [&](const QString &reading) { return names(reading, name, exact); }))
                continue;
            const int rank = (reachable(widget) ? 2 : 0) + (takesInput(widget) ? 1 : 0);
            if (rank >= bestRank) {
                best = widget;
                bestRank = rank;
            }
        }
        if (best)
            return best;
    }
    return nullptr;
}

// Visible in a shown window but wholly scrolled out of its list.
QWidget *scrolledAwayNamed(const QString &name, QWidget *within)
{
    const QList<QWidget *> roots = within ? QList<QWidget *>{within} : shownWindows();
    for (QWidget *root : roots)
        for (QWidget *child : root->findChildren<QWidget *>()) {
            if (!child->isVisible() || !child->window()->isVisible() || !child->visibleRegion().isEmpty())
                continue;
            const QStringList read = readings(child);
            if (std::ranges::any_of(read, [&](const QString &reading) { return names(reading, name, true); }))
                return child;
        }
    return nullptr;
}

int timesShown(const QString &text)
{
    int times = 0;
    for (QWidget *widget : shownWidgets(nullptr)) {
        const QStringList read = readings(widget);
        if (std::ranges::any_of(read, [&](const QString &reading) { return reading.contains(text); }))
            ++times;
    }
    return times;
}

bool anyShows(const QString &text)
{
    return timesShown(text) > 0;
}

Qt::Key keyFor(QChar character)
{
    // Qt's keys of printable Latin-1 are their upper-case codes.
    const char16_t code = character.toUpper().unicode();
    return code >= 0x20 && code <= 0xff ? Qt::Key(code) : Qt::Key_unknown;
}

} // namespace

bool JourneySoundServer::start()
{
    if (!_folder.isValid() || QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
        return false;
    const QString socket = _folder.filePath(u"native"_s);
    QFile config(_folder.filePath(u"client.conf"_s));
    if (!config.open(QIODevice::WriteOnly) || config.write("autospawn = no\n") <= 0)
        return false;
    config.close();
    qputenv("PULSE_RUNTIME_PATH", _folder.path().toUtf8());
    qputenv("PULSE_STATE_PATH", _folder.path().toUtf8());
    qputenv("PULSE_SERVER", (u"unix:"_s + socket).toUtf8());
    qputenv("PULSE_CLIENTCONFIG", config.fileName().toUtf8());
    _server.setProgram(u"pulseaudio"_s);
    _server.setArguments({u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                          u"--disable-shm=yes"_s,
                          u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + socket});
    _server.setStandardErrorFile(QProcess::nullDevice());
    _server.setStandardOutputFile(QProcess::nullDevice());
    // The server goes with the test program however that ends (QtTest's
    // watchdog aborts it): left behind, it holds the test runner's pipes
    // open and the run never ends.
    _server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _server.start();
    if (!_server.waitForStarted(10000) ||
        !QTest::qWaitFor([this] { return pactl({u"info"_s}).has_value(); }, Journey::scaled(20000)))
        return false;
    return pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=speaker"_s}) &&
           pactl({u"set-default-sink"_s, u"speaker"_s}) && plugMicrophone();
}

JourneySoundServer::~JourneySoundServer()
{
    if (_server.state() == QProcess::NotRunning)
        return;
    _server.terminate();
    if (!_server.waitForFinished(5000)) {
        _server.kill();
        _server.waitForFinished(5000);
    }
}

bool JourneySoundServer::plugMicrophone()
{
    if (!_microphoneModule.isEmpty())
        return true;
    const std::optional<QString> module =
        pactl({u"load-module"_s, u"module-sine-source"_s, u"source_name=microphone"_s, u"frequency=440"_s});
    if (!module || !pactl({u"set-default-source"_s, u"microphone"_s}))
        return false;
    _microphoneModule = *module;
    return true;
}

bool JourneySoundServer::unplugMicrophone()
{
    if (_microphoneModule.isEmpty())
        return true;
    if (!pactl({u"unload-module"_s, _microphoneModule}))
        return false;
    _microphoneModule.clear();
    return true;
}

std::optional<int> JourneySoundServer::streamsPlayedBy(qint64 pid)
{
    const std::optional<QString> listing = pactl({u"list"_s, u"sink-inputs"_s});
    if (!listing)
        return std::nullopt;
    // One block per stream: "Sink Input #n", then its fields and properties.
    int playing = 0;
    const QString owner = u"application.process.id = \"%1\""_s.arg(pid);
    for (const QString &block : listing->split(u"Sink Input #"_s, Qt::SkipEmptyParts))
        if (block.contains(owner) && !block.contains(u"Corked: yes"_s))
            ++playing;
    return playing;
}

std::optional<QString> JourneySoundServer::pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(u"pactl"_s, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

int withJourneyDesk(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    // The program's home, preferences and runtime folder are the run's own;
    // no session bus, so no keyring, tray or portal answers.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + u"/cache"_s).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plimor-journey-bus");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LANGUAGE", "en");
    qunsetenv("LC_ALL");
    qunsetenv("PLIMOR_QA_PROFILE");
    qunsetenv("PLIMOR_SERVICE_ORIGIN");
    // A shell of scripts/run has a still camera; a journey asks for it.
    qunsetenv("PLIMOR_STILL_CAMERA");
    // Qt's own file dialog, whatever desktop the machine has: its name field
    // is what `pickFile` writes into.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");

    // A run at a chosen moment: the service's records and the program's
    // clock both read the moved time, from the service's first record on.
    std::optional<ShiftedClock> shifted;
    const QString startsAt = qEnvironmentVariable("PLIMOR_JOURNEY_TIME");
    if (!startsAt.isEmpty()) {
        const std::optional<QDateTime> moment = chosenMoment(startsAt);
        if (!moment) {
            qCritical("PLIMOR_JOURNEY_TIME is no ISO 8601 date and time: %s", qPrintable(startsAt));
            return 1;
        }
        shifted.emplace(*moment);
    }
    std::optional<ScopedClock> clock;
    if (shifted)
        clock.emplace(*shifted);

    PrivateDisplay display(true, QSize(1600, 1000));
    JourneySoundServer sound;
    if (!display.ready)
        deskMissing = display.missing.isEmpty() ? u"the private X server did not start"_s : display.missing;
    else if (!sound.start())
        deskMissing = u"pulseaudio and pactl are needed for journeys"_s;
    if (display.ready)
        qputenv("QT_QPA_PLATFORM", "xcb");
    desk = &display;
    soundServer = &sound;
    int result = 0;
    {
        QApplication application(argc, argv);
        // As the program names itself: its preferences' folder follows.
        QApplication::setApplicationName(u"Plimor"_s);
        QApplication::setOrganizationName(u"Wendax"_s);
        QApplication::setDesktopFileName(u"plimor"_s);
        // A text the shown language lacks reads as English or as its key:
        // the group fails on it, naming the key and the step that asked.
        recordMissingTexts();
        brokenPictures.clear();
        // A menu placed without its control's rectangle opens away from it:
        // the group fails on it, naming the widget and the step.
        recordEmptyAnchors();
        result = run(argc, argv);
        // A picture whose geometry is broken fails the group, as in the
        // galleries.
        for (const QString &fault : std::as_const(brokenPictures))
            qCritical("%s", qPrintable(fault));
        if (!brokenPictures.isEmpty() && result == 0)
            result = 1;
        const QStringList untranslated = takeMissingTexts();
        for (const QString &key : untranslated)
            qCritical("no text for %s", qPrintable(key));
        const QStringList unanchored = takeEmptyAnchors();
        for (const QString &menu : unanchored)
            qCritical("%s", qPrintable(menu));
        if ((!untranslated.isEmpty() || !unanchored.isEmpty()) && result == 0)
            result = 1;
    }
    desk = nullptr;
    soundServer = nullptr;
    return result;
}

QString Journey::missing()
{
    return deskMissing;
}

QDateTime Journey::now()
{
    return Clock::instance().now().toLocalTime();
}

Journey::Journey() = default;

Journey::~Journey()
{
    // As the program ends: the window, with the entry and the state in it,
    // before the desktop channel's side and the engine. What the last step
    // began first ends, as it would for a person who closes the window a
    // moment later: a call's leave and its report are answered by the
    // servers and the plugin, not dropped half-way.
    QTest::qWait(2000);
    stop();
}

void Journey::stop()
{
    // As the window's close does: the state shuts down while the window and
    // the servers still stand, so that the engines' leave and the gateway's
    // close end instead of waiting on timers that never fire once the loop
    // is gone.
    if (_entry) {
        const auto ended = std::make_shared<bool>(false);
        const auto shutDown = [](PlimorState &state, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await state.shutDown();
            *done = true;
        };
        runInBackground(shutDown(_entry->state(), ended), u"journey shut-down"_s);
        if (!QTest::qWaitFor([&] { return *ended; }, scaled(3000)))
            qWarning("the program's shut-down did not end in time");
    }
    _entry.clear();
    _window.reset();
    _delegate.reset();
    _engine.reset();
}

QString Journey::start()
{
    if (!missing().isEmpty())
        return missing();
    // Requests the demo does not answer come from areas that are not built
    // yet; the journeys are about what is.
    _service.setUnroutedReporter([](const QString &message) { qInfo("%s", qPrintable(message)); });
    if (!_service.start())
        return u"the demo service did not start"_s;
    _seed = seedDemo(_service, u"demo-password-1"_s);
    switch (offeredUpdate) {
    case OfferedUpdate::none:
        publishDemoCurrentRelease(_service, _updateSigner);
        break;
    case OfferedUpdate::nextBuild:
        publishDemoUpdate(_service, _updateSigner);
        break;
    case OfferedUpdate::nextBuildWronglySigned:
        publishDemoUpdate(_service, FakeUpdateSigner());
        break;
    }
    if (!installRecordingOpener())
        return u"the recording opener could not be put on the PATH"_s;
    if (const QString problem = launch(!showWhatsNew); !problem.isEmpty())
        return problem;
    if (!find(u"Email"_s, nullptr, 30000))
        return u"the sign-in screen never came"_s;
    return {};
}

QString Journey::restart()
{
    // The person closes the window, and a moment later opens the program
    // again: what the last step began is let finish first, as in the end.
    QTest::qWait(2000);
    stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (const QString problem = launch(false); !problem.isEmpty())
        return problem;
    // From its stored session straight into the signed-in window, or to
    // the sign-in screen where none was kept.
    if (!QTest::qWaitFor([this] { return state().session().signedIn() || shownNamed(u"Email"_s, nullptr); },
                         scaled(30000)))
        return u"neither the sign-in screen nor the signed-in window came after the restart"_s;
    return {};
}

QString Journey::launch(bool markNotesSeen)
{
    const QStringList arguments{QCoreApplication::applicationFilePath(), u"--service-origin="_s + _service.origin(),
                                u"--i18n-public-key="_s + _seed.languagePackKey,
                                u"--update-public-key="_s + _updateSigner.publicKeyBase64(),
                                u"--service-name=journey"_s};

    // What the program's main does, in its order.
    _engine = std::make_unique<HostEngine>();
    auto window = std::make_unique<MainWindow>();
    MainWindow *main = window.get();
    _window = std::move(window);
    AppDelegate::Options options;
    options.platform = std::make_unique<LinuxDesktopPlatform>(u"plimor"_s, QCoreApplication::applicationFilePath());
    options.secretService = u"app.plimor.Plimor.journey"_s;
    options.webHost = u"plimor.test"_s;
    options.activateWindow = [main] { main->activate(); };
    _delegate = std::make_unique<AppDelegate>(std::move(options));
    _delegate->configureBridge(_engine->programMessenger());

    // What the library's entry does.
    const EntryOptions entryOptions = EntryOptions::from(arguments, {});
    if (!entryOptions.refusal.isEmpty())
        return entryOptions.refusal;
    StateServices services = productionServices(entryOptions, _engine->libraryMessenger(), false);
    if (markNotesSeen) {
        // What a person who saw this build's notes before has on disk.
        try {
            PreferenceStore &preferences = *services.preferences;
            await(preferences.load());
            const FonteNovidades source = plimorNewsSource(services.publicOrigin);
            await(ServicoNovidades::marcarVista(await(source.carregar(preferences)), preferences));
        } catch (...) {
            return u"the what's-new notes could not be marked as seen: "_s +
                   describeException(std::current_exception());
        }
    }
    services.callPresentation = std::make_shared<WindowCallPresentation>(std::make_shared<MainCallWindow>(*main));
    // The plugin's video views, as the library's entry gives them.
    services.textures = &_engine->textures();
    services.videoSurfaces =
        std::make_shared<PluginVideoSurfaces>(WebRtcBinding(_engine->libraryMessenger()), _engine->textures());
    auto *entry = new PlimorEntry(*_engine, *main, std::move(services), main);
    _entry = entry;
    runInBackground(entry->run(arguments), u"start-up"_s);

    // As scripts/run names it; the plugin reads it when it is loaded.
    if (stillCamera)
        qputenv("PLIMOR_STILL_CAMERA", PLIMOR_PORTRAIT_SAMPLE);
    else
        qunsetenv("PLIMOR_STILL_CAMERA");
    // The media plugin comes after the first frame, as the program loads it.
    HostEngine *engine = _engine.get();
    QObject::connect(
        main, &MainWindow::firstFramePainted, main,
        [engine] {
            QLibrary module(QStringLiteral(PLIMOR_MEDIA_MODULE));
            module.setLoadHints(QLibrary::PreventUnloadHint);
            using RegisterEntry = void (*)(PluginRegistrar &);
            if (auto registerMedia = reinterpret_cast<RegisterEntry>(module.resolve("plimor_media_plugin_register")))
                engine->plugins().registerPlugin(u"media"_s, registerMedia);
            else
                qWarning("The journey could not load the media plugin: %s", qPrintable(module.errorString()));
        },
        Qt::QueuedConnection);
    main->show();
    if (!QTest::qWaitForWindowExposed(main, scaled(20000)))
        return u"the window was never shown"_s;
    main->activate();
    return {};
}

bool Journey::signIn()
{
    if (!click(u"Email"_s) || !type(_seed.email) || !click(u"Password"_s) || !type(_seed.password) ||
        !press(Qt::Key_Return))
        return false;
    if (!QTest::qWaitFor([this] { return state().session().signedIn(); }, scaled(20000))) {
        qWarning().noquote() << "The sign-in did not go through; shown:" << describe();
        return false;
    }
    return waitUntilGone(u"Password"_s, 20000);
}

PlimorState &Journey::state()
{
    return _entry->state();
}

QWidget *Journey::find(const QString &name, QWidget *within, int timeoutMs)
{
    // The scope may be replaced while the window runs on (a list row laid
    // out again): then there is nothing left to look in.
    QPointer<QWidget> scope(within);
    QWidget *found = nullptr;
    const auto look = [&] {
        if (within && !scope)
            return false;
        return (found = shownNamed(name, scope)) != nullptr;
    };
    if (!QTest::qWaitFor(look, scaled(timeoutMs))) {
        qWarning().noquote() << "Nothing shown is named" << name << "\nShown:" << describe();
        picture(u"missing-"_s + QString::number(qHash(name)));
    }
    return found;
}

bool Journey::waitForText(const QString &text, int timeoutMs, int times)
{
    if (QTest::qWaitFor([&] { return timesShown(text) >= times; }, scaled(timeoutMs)))
        return true;
    qWarning().noquote() << text << "is shown" << timesShown(text) << "times, not" << times << "\nShown:" << describe();
    return false;
}

bool Journey::waitUntilGone(const QString &text, int timeoutMs)
{
    if (QTest::qWaitFor([&] { return !anyShows(text); }, scaled(timeoutMs)))
        return true;
    qWarning().noquote() << "Still shown:" << text;
    return false;
}

bool Journey::shows(const QString &text) const
{
    return anyShows(text);
}

QStringList Journey::shownTexts() const
{
    QStringList texts;
    for (QWidget *widget : shownWidgets(nullptr))
        for (const QString &reading : readings(widget))
            if (!texts.contains(reading))
                texts.append(reading);
    return texts;
}

// Where a person aims: the middle of what is seen of the control, once it
// stands still (screens slide in, lists settle, a sidebar is rebuilt for
// the server just opened). The control is looked for afresh each time, so
// that one replaced meanwhile is aimed at as its successor.
struct Aim {
    QPointer<QWidget> control;
    QPoint point;
};

std::optional<Aim> aimAt(const std::function<QWidget *()> &look)
{
    QRect last;
    QPointer<QWidget> seen;
    int still = 0;
    const auto settled = [&] {
        QWidget *control = look();
        if (!control || !onScreen(control)) {
            still = 0;
            return false;
        }
        const QRect rect =
            control->visibleRegion().boundingRect().translated(control->mapTo(control->window(), QPoint()));
        still = rect == last && control == seen ? still + 1 : 0;
        last = rect;
        seen = control;
        return still >= 5;
    };
    if (!QTest::qWaitFor(settled, Journey::scaled(Journey::defaultTimeoutMs)))
        return std::nullopt;
    return Aim{seen, last.center()};
}

// Whether the control looked for is still the one aimed at, where it was.
bool stillThere(const Aim &aim, const std::function<QWidget *()> &look)
{
    QWidget *control = look();
    return control && control == aim.control && onScreen(control) &&
           control->visibleRegion().boundingRect().translated(control->mapTo(control->window(), QPoint())).center() ==
               aim.point;
}

bool Journey::clickAt(const std::function<QWidget *()> &look, Qt::MouseButton button)
{
    // The window runs on while the pointer travels: a control replaced or
    // moved meanwhile is aimed at again, as a person sees it change and
    // aims again, rather than pressed where it no longer is.
    std::optional<Aim> aim;
    for (int attempt = 0; attempt < 5; ++attempt) {
        aim = aimAt(look);
        if (!aim || !aim->control) {
            qWarning().noquote() << "Nothing to click stood still on screen; shown:" << describe();
            return false;
        }
        QTest::mouseMove(aim->control->window()->windowHandle(), aim->point);
        if (stillThere(*aim, look))
            break;
    }
    if (!aim->control)
        return false;
    QTest::mouseClick(aim->control->window()->windowHandle(), button, {}, aim->point);
    return true;
}

bool Journey::click(const QString &name, QWidget *within)
{
    QPointer<QWidget> scope(within);
    if (!find(name, within))
        return false;
    return clickAt([&] { return shownNamed(name, scope); }, Qt::LeftButton);
}

bool Journey::click(QWidget *control)
{
    QPointer<QWidget> target(control);
    return clickAt([&]() -> QWidget * { return target; }, Qt::LeftButton);
}

bool Journey::clickMenuItem(const QString &objectName, int timeoutMs)
{
    QPointer<QMenu> menu;
    QAction *item = nullptr;
    const auto look = [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *open = qobject_cast<QMenu *>(top);
            if (!open || !open->isVisible())
                continue;
            for (QAction *action : open->actions())
                if (action->objectName() == objectName && action->isVisible() && action->isEnabled()) {
                    menu = open;
                    item = action;
                    return true;
                }
        }
        return false;
    };
    if (!QTest::qWaitFor(look, scaled(timeoutMs)) || !menu || !menu->windowHandle()) {
        qWarning().noquote() << "No open menu has an item named" << objectName;
        return false;
    }
    const QPoint point = menu->actionGeometry(item).center();
    QTest::mouseMove(menu->windowHandle(), point);
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, point);
    return true;
}

bool Journey::rightClick(const QString &name, QWidget *within)
{
    QPointer<QWidget> scope(within);
    if (!find(name, within))
        return false;
    return clickAt([&] { return shownNamed(name, scope); }, Qt::RightButton);
}

bool Journey::longPress(const QString &name, QWidget *within, int holdMs)
{
    QPointer<QWidget> scope(within);
    if (!find(name, within))
        return false;
    const std::optional<Aim> aim = aimAt([&] { return shownNamed(name, scope); });
    if (!aim || !aim->control)
        return false;
    QWindow *window = aim->control->window()->windowHandle();
    QTest::mouseMove(window, aim->point);
    QTest::mousePress(window, Qt::LeftButton, {}, aim->point);
    QTest::qWait(holdMs);
    QTest::mouseRelease(window, Qt::LeftButton, {}, aim->point);
    return true;
}

bool Journey::hover(const QString &name, QWidget *within)
{
    QPointer<QWidget> scope(within);
    if (!find(name, within))
        return false;
    return hoverAt([&] { return shownNamed(name, scope); });
}

bool Journey::hover(QWidget *control)
{
    QPointer<QWidget> target(control);
    return hoverAt([&]() -> QWidget * { return target; });
}

bool Journey::hoverAt(const std::function<QWidget *()> &look)
{
    const std::optional<Aim> aim = aimAt(look);
    if (!aim || !aim->control)
        return false;
    QWindow *window = aim->control->window()->windowHandle();
    // From outside the control first, so that it hears the pointer come in.
    QTest::mouseMove(window, QPoint(1, 1));
    QTest::mouseMove(window, aim->point);
    return true;
}

QWidget *Journey::keyedShown(const QString &key)
{
    QWidget *found = nullptr;
    for (QWidget *widget : window().findChildren<QWidget *>(key))
        if (widget->isVisible() && !widget->rect().isEmpty())
            found = widget;
    if (!found)
        return nullptr;
    for (QWidget *up = found->parentWidget(); up; up = up->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(up))
            scroll->ensureWidgetVisible(found, 40, 40);
    return found;
}

QWidget *Journey::shownNow(const QString &key)
{
    for (QWidget *widget : window().findChildren<QWidget *>(key))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

QWidget *Journey::shownByKey(const QString &key, int timeoutMs)
{
    // Held weakly: the control may be built again while the list is laid
    // out below.
    QPointer<QWidget> found;
    if (!QTest::qWaitFor([&] { return (found = keyedShown(key)) != nullptr; }, scaled(timeoutMs)))
        return nullptr;
    // The scroll lays the list out before anything looks at the control.
    QCoreApplication::processEvents();
    return found.data();
}

bool Journey::escapeUntil(const std::function<bool()> &closed)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!press(Qt::Key_Escape))
            return false;
        if (QTest::qWaitFor(closed, scaled(1500)))
            return true;
    }
    return false;
}

bool Journey::clickKey(const QString &key)
{
    if (!shownByKey(key))
        return false;
    return clickAt([&] { return keyedShown(key); }, Qt::LeftButton);
}

bool Journey::scrollTo(const QString &name, QWidget *within)
{
    QPointer<QWidget> scope(within);
    // A control wholly below a list's fold is shown to nobody yet, but it is
    // there to scroll to.
    QWidget *found = nullptr;
    const bool there = QTest::qWaitFor(
        [&] {
            found = shownNamed(name, within);
            if (!found)
                found = scrolledAwayNamed(name, within);
            return found != nullptr;
        },
        scaled(defaultTimeoutMs));
    if (!there) {
        qWarning().noquote() << name << "is not there to scroll to; shown:" << describe();
        return false;
    }
    const auto listOf = [](QWidget *control) {
        QPointer<QAbstractScrollArea> list;
        for (QWidget *ancestor = control->parentWidget(); ancestor && !list; ancestor = ancestor->parentWidget())
            list = qobject_cast<QAbstractScrollArea *>(ancestor);
        return list;
    };
    QPointer<QAbstractScrollArea> area = listOf(found);
    if (!area)
        return false;
    bool below = found->mapTo(area->viewport(), QPoint()).y() > 0;
    // On screen and still there a few looks later: a list that is still
    // bringing something else into view may take it away again, and a list
    // that builds only its rows on screen drops it meanwhile.
    int still = 0;
    const auto turned = [&] {
        if (!area) {
            // The list was built again (a screen still settling): the
            // control is looked for afresh in the new one.
            QWidget *again = shownNamed(name, scope);
            if (!again)
                again = scrolledAwayNamed(name, scope);
            if (!again || !(area = listOf(again)))
                return false;
            below = again->mapTo(area->viewport(), QPoint()).y() > 0;
        }
        QWidget *viewport = area->viewport();
        QWidget *control = shownNamed(name, scope);
        still = control && onScreen(control) ? still + 1 : 0;
        if (still >= 10)
            return true;
        if (still > 0)
            return false;
        if (control)
            below = control->mapTo(viewport, QPoint()).y() > 0;
        const QPoint middle = viewport->rect().center();
        QTest::mouseMove(viewport->window()->windowHandle(), viewport->mapTo(viewport->window(), middle));
        // One notch of an ordinary wheel.
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, below ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        return false;
    };
    if (QTest::qWaitFor(turned, scaled(defaultTimeoutMs)))
        return true;
    qWarning().noquote() << name << "never came on screen; shown:" << describe();
    return false;
}

bool Journey::type(const QString &text)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window || !QApplication::focusWidget()) {
        qWarning("Nothing has the focus to type into");
        return false;
    }
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Press, window, keyFor(character), QString(character), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, keyFor(character), QString(character), Qt::NoModifier);
    }
    return true;
}

bool Journey::press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        qWarning("No window has the focus for the key");
        return false;
    }
    QTest::keyClick(window, key, modifiers);
    return true;
}

bool Journey::hold(Qt::Key key)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        qWarning("No window has the focus for the key");
        return false;
    }
    QTest::keyPress(window, key);
    return true;
}

bool Journey::release(Qt::Key key)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        qWarning("No window has the focus for the key");
        return false;
    }
    QTest::keyRelease(window, key);
    return true;
}

bool Journey::pickFile(const QString &path)
{
    // The dialog deletes itself once it has answered.
    QPointer<QFileDialog> dialog;
    const auto opened = [&] {
        for (QFileDialog *open : _window->findChildren<QFileDialog *>())
            if (open->isVisible())
                dialog = open;
        return dialog != nullptr;
    };
    if (!QTest::qWaitFor(opened, scaled(defaultTimeoutMs))) {
        qWarning("No file dialog opened");
        return false;
    }
    if (!QTest::qWaitForWindowActive(dialog, scaled(defaultTimeoutMs)))
        return false;
    auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
    // A person goes on typing into the window the dialog was over.
    return name && click(name) && type(path) && press(Qt::Key_Return) &&
           QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, scaled(defaultTimeoutMs)) &&
           QTest::qWaitFor([&] { return QApplication::activeWindow() == _window.get(); }, scaled(defaultTimeoutMs));
}

bool Journey::setOpenerExit(int code)
{
    QFile script(QDir(fileIn(u"opener"_s)).filePath(u"xdg-open"_s));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Each argument on a line of its own; appended, so that every opening
    // is kept in order.
    const QByteArray record = QFile::encodeName(fileIn(u"opened.txt"_s));
    script.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" + record + "'; done\nexit " +
                 QByteArray::number(code) + '\n');
    script.close();
    return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool Journey::installRecordingOpener()
{
    const QString folder = fileIn(u"opener"_s);
    if (!QDir().mkpath(folder) || !setOpenerExit(0))
        return false;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder) + (path.isEmpty() ? QByteArray() : ':' + path));
    return true;
}

QStringList Journey::opened() const
{
    QFile record(fileIn(u"opened.txt"_s));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(record.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QUrl> Journey::openedLinks() const
{
    QList<QUrl> links;
    for (const QString &text : opened())
        links.append(QUrl(text, QUrl::StrictMode));
    return links;
}

QString Journey::fileIn(const QString &name) const
{
    return QDir(_files.path()).filePath(name);
}

QString Journey::makePicture(const QString &name)
{
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor(0x2f, 0x6d, 0x8c));
    QPainter painter(&image);
    painter.fillRect(QRect(80, 80, 200, 160), QColor(0xf2, 0xc1, 0x4e));
    painter.end();
    const QString path = fileIn(name);
    image.save(path);
    return path;
}

QString Journey::makePdf(const QString &name)
{
    const QString path = fileIn(name);
    QPdfWriter writer(path);
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), u"Clamp list"_s);
    painter.end();
    return path;
}

QString Journey::makeVoiceNote(const QString &name)
{
    const QString path = fileIn(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(toneWav(1500));
    return path;
}

bool Journey::resize(QSize size)
{
    _window->resize(size);
    if (QTest::qWaitFor([&] { return _window->size() == size; }, scaled(defaultTimeoutMs)))
        return true;
    qWarning() << "The window stayed at" << _window->size() << "instead of" << size;
    return false;
}

QWidget *Journey::serverRail()
{
    for (QWidget *widget : _window->findChildren<QWidget *>())
        if (widget->isVisible() &&
            QLatin1String(widget->metaObject()->className()) == QLatin1String("plimor::ServerRailView"))
            return widget;
    return nullptr;
}

QSize Journey::size() const
{
    return _window->size();
}

void Journey::picture(const QString &name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // As a gallery row's: a sheet still sliding in, a page still settling
    // or a dialog still fading shows its geometry in passing; a fault that
    // stays is one.
    QStringList faults = ::galleryFaults(_window.get());
    if (!faults.isEmpty() &&
        QTest::qWaitFor([&] { return (faults = ::galleryFaults(_window.get())).isEmpty(); }, scaled(1000)))
        faults.clear();
    for (const QString &fault : std::as_const(faults)) {
        qWarning("%s: %s", qPrintable(name), qPrintable(fault));
        brokenPictures << name + u": "_s + fault;
    }
    const QByteArray folder = qgetenv("PLIMOR_SNAPSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    _window->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(u"journey-"_s + name + u".png"_s));
}

QStringList Journey::unreadable()
{
    return contrastFaults(_window.get());
}

QString Journey::describe() const
{
    QStringList names;
    for (QWidget *widget : shownWidgets(nullptr))
        for (const QString &reading : readings(widget))
            if (!names.contains(reading))
                names.append(reading.left(60));
    return names.join(u" | "_s);
}

bool Journey::chooseTrayEntry(const QString &actionId)
{
    if (!_delegate)
        return false;
    _delegate->trayAction(actionId);
    return true;
}

bool Journey::focusAnotherProgram()
{
    // A bare window, not a widget: to the program's widgets no window of
    // theirs is active, as with a window of another process.
    _otherProgram = std::make_unique<QWindow>();
    _otherProgram->setTitle(u"Another program"_s);
    _otherProgram->setGeometry(QRect(1200, 700, 300, 200));
    _otherProgram->show();
    _otherProgram->requestActivate();
    if (QTest::qWaitFor([] { return !QApplication::activeWindow(); }, scaled(defaultTimeoutMs)))
        return true;
    qWarning("The other window never took the focus from the program");
    return false;
}

bool Journey::focusTheProgram()
{
    _otherProgram.reset();
    static_cast<MainWindow *>(_window.get())->activate();
    if (QTest::qWaitForWindowActive(_window.get(), scaled(defaultTimeoutMs)))
        return true;
    qWarning("The program's window never became active again");
    return false;
}

bool Journey::plugMicrophone()
{
    return soundServer && soundServer->plugMicrophone();
}

bool Journey::unplugMicrophone()
{
    return soundServer && soundServer->unplugMicrophone();
}

std::optional<int> Journey::soundsPlaying()
{
    if (!soundServer)
        return std::nullopt;
    return soundServer->streamsPlayedBy(QCoreApplication::applicationPid());
}

} // namespace plimor::test
