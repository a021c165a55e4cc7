#pragma once

// Journeys through the real window: the program as `scripts/run` starts it
// (the production services, the program's window, its desktop channel and
// media plugin) against the demo service in this process, on a private X
// server and sound server, driven only as a person drives it.
//
// How to write a journey. One test file is one group, and one program start:
// the group's test object holds a `Journey`, starts it in `initTestCase`
// with `PLIMOR_JOURNEY_START`, and each test function walks on from where
// the last one left the window.
// A journey reads like what a person does:
//
//     QVERIFY(journey.click(u"Ana's Corner"_s));
//     QVERIFY(journey.click(u"general"_s));
//     QVERIFY(journey.type(u"hello"_s));
//     QVERIFY(journey.press(Qt::Key_Return));
//     QVERIFY(journey.waitForText(u"hello"_s));
//     journey.picture(u"messages-sent"_s);
//
// Controls are found by what a person reads: their accessible name or their
// text, in the language the window shows. Every verb waits (within a bounded
// time) for what it needs and returns false, after a warning that says what
// was missing and what the window showed instead. A journey never reaches
// into a screen's members nor sets a hook of the program; it may seed the
// service double (`service()`) before the window asks for the records. A
// check that fails because of a known fault of the program is marked with
// QEXPECT_FAIL and the reason, right before that check, so that the mend
// turns it into an unexpected pass. The group's file ends with
// `PLIMOR_JOURNEY_MAIN(TestObject)`, which starts the private servers before
// the application object.

#include "engine/host_engine.h"
#include "support/demo_service/demo_seed.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/private_display.h"
#include "support/test_main/test_main.h"

#include <QDateTime>
#include <QPointer>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QWindow;

namespace plimor {
class AppDelegate;
class PlimorEntry;
class PlimorState;
} // namespace plimor

namespace plimor::test {

// A pulseaudio of the journey's own, on a socket in its own folder, with a
// speaker (a null sink) and, while plugged, a microphone (a tone source).
class JourneySoundServer {
public:
    bool start();
    ~JourneySoundServer();

    bool plugMicrophone();
    bool unplugMicrophone();
    // The streams process `pid` is playing now (not paused); none when the
    // server does not answer.
    std::optional<int> streamsPlayedBy(qint64 pid);

private:
    std::optional<QString> pactl(const QStringList &arguments);

    QTemporaryDir _folder;
    QProcess _server;
    QString _microphoneModule;
};

class Journey {
public:
    Journey();
    ~Journey();
    Journey(const Journey &) = delete;
    Journey &operator=(const Journey &) = delete;

    // The demo service and its seed, before and after the program starts.
    FakeService &service() { return _service; }
    const DemoSeed &seed() const { return _seed; }

    // Starts the demo service and the program, and waits until the window
    // shows the sign-in screen. Empty when started, else what went wrong.
    QString start();
    // Whether the what's-new dialog may open after sign-in. Off, the notes
    // of this build and the demo's messages count as seen before the
    // program starts, so that the dialog stands in no other journey's way.
    // Set before `start`.
    bool showWhatsNew = false;
    // What the download area holds when the program starts: this build's
    // manifest, so that the update check finds nothing newer; or the next
    // build's, as the demo's --offer-update publishes it, signed with the
    // key the program is given ("--update-public-key=") or with another.
    // Set before `start`.
    enum class OfferedUpdate { none, nextBuild, nextBuildWronglySigned };
    OfferedUpdate offeredUpdate = OfferedUpdate::none;
    // The key the program checks the download area's manifest with.
    const FakeUpdateSigner &updateSigner() const { return _updateSigner; }
    // The program ends as when the person closes its window, and starts
    // again against the same service from what it stored in its home: the
    // preferences, and the session where the vault kept it. Empty once the
    // sign-in screen or the signed-in window shows, else what went wrong.
    QString restart();
    // Whether the program has the still test camera that scripts/run gives
    // it on a machine without a camera (the portrait sample). Off, such a
    // machine has no camera at all. Set before `start`.
    bool stillCamera = false;
    // The person signs in with the demo's e-mail and password, pressing
    // Enter in the password field, and waits for the signed-in window.
    bool signIn();

    // --- Finding ---------------------------------------------------------
    // The visible control whose accessible name or text is `name` (the
    // first, in the order of the windows and their children), waited for
    // up to `timeoutMs`; inside `within` when given. Null when none came.
    QWidget *find(const QString &name, QWidget *within = nullptr, int timeoutMs = defaultTimeoutMs);
    // True once `times` visible widgets show `text` (or a text that holds
    // it).
    bool waitForText(const QString &text, int timeoutMs = defaultTimeoutMs, int times = 1);
    // True once no visible widget shows `text`.
    bool waitUntilGone(const QString &text, int timeoutMs = defaultTimeoutMs);
    // Whether a visible widget shows `text` right now.
    bool shows(const QString &text) const;
    // Everything the shown widgets read right now (accessible names, texts,
    // fields' hints), each once.
    QStringList shownTexts() const;

    // --- Pointer ---------------------------------------------------------
    // Moves the pointer to the middle of what can be seen of the control
    // and clicks it with the left button, through the window system.
    bool click(const QString &name, QWidget *within = nullptr);
    bool click(QWidget *control);
    bool rightClick(const QString &name, QWidget *within = nullptr);
    // Clicks the item of an open plain menu (a QMenu) whose object name is
    // `objectName`, where it is drawn in the menu's window.
    bool clickMenuItem(const QString &objectName, int timeoutMs = defaultTimeoutMs);
    // Presses the left button on the control and holds it for `holdMs`
    // before letting go, as a finger held on a phone control.
    bool longPress(const QString &name, QWidget *within = nullptr, int holdMs = 800);
    // Moves the pointer over the control, as before reading its tools.
    bool hover(const QString &name, QWidget *within = nullptr);
    bool hover(QWidget *control);
    // Turns the mouse wheel over the list that holds the control until the
    // control is on screen, as a person scrolls to something further down.
    bool scrollTo(const QString &name, QWidget *within = nullptr);
    // A control by its object name (a view's key rather than what it
    // reads), once one is shown, scrolled into sight as a person would
    // before pressing it; the last shown where several carry the key.
    QWidget *shownByKey(const QString &key, int timeoutMs = defaultTimeoutMs);
    // The shown control with the key right now: no wait, no scroll.
    QWidget *shownNow(const QString &key);
    // Clicks the control with the key, looked for afresh as it is aimed at:
    // a list that builds its rows again replaces it under the pointer.
    bool clickKey(const QString &key);

    // --- Keyboard --------------------------------------------------------
    // Types `text` into whatever has the focus, key by key.
    bool type(const QString &text);
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A key held down, and let go, as push-to-talk is used.
    bool hold(Qt::Key key);
    bool release(Qt::Key key);
    // Presses Escape until `closed` holds, at most three times: a toast or
    // the control just left may take the first press.
    bool escapeUntil(const std::function<bool()> &closed);

    // --- Files -----------------------------------------------------------
    // Waits for the open-file dialog, writes `path` into its name field and
    // presses Enter, as a person picking a file does. The files below make
    // something real to pick.
    bool pickFile(const QString &path);
    QString makePicture(const QString &name);
    QString makePdf(const QString &name);
    QString makeVoiceNote(const QString &name);

    // --- Window ----------------------------------------------------------
    // Resizes the window and waits until the window system gave it the size.
    bool resize(QSize size);
    QSize size() const;
    // Saves a picture of the window as "journey-<name>.png" under
    // PLIMOR_SNAPSHOT_DIR when that is set. Either way the window's
    // geometry is checked as a gallery row's is (`galleryFaults`), and the
    // group fails on each fault, named with the picture.
    void picture(const QString &name);
    // The shown names and texts, for a warning when a step finds nothing.
    QString describe() const;
    // The texts of the window that a person may not read as it stands now,
    // by the galleries' contrast check; empty when every text reads.
    QStringList unreadable();

    // --- Other programs --------------------------------------------------
    // A window that is none of the program's comes to the front and takes
    // the keyboard, as when the person switches to another program: the
    // program's window stays shown but is no longer the active one.
    bool focusAnotherProgram();
    // The program's window is the active one again; the other window goes.
    bool focusTheProgram();

    // What the desktop's opener ("xdg-open") was handed so far, one
    // argument a line: a recording stand-in comes first on the program's
    // PATH, so nothing the program opens reaches a real browser or
    // installer.
    QStringList opened() const;
    // The same, read back as the links they are.
    QList<QUrl> openedLinks() const;
    // From now on the opener ends with `code` once it has written down what
    // it was handed: 3 is xdg-open's answer when no program takes it.
    bool setOpenerExit(int code);

    // --- Tray ------------------------------------------------------------
    // Chooses an entry of the tray's menu ("callLeave", "callMute", …) as a
    // click on it does: the desk has no tray of its own to click on.
    bool chooseTrayEntry(const QString &actionId);

    // --- Devices ---------------------------------------------------------
    bool plugMicrophone();
    bool unplugMicrophone();
    // The sounds the program is playing on the journey's speaker right now,
    // as the sound server lists them; none when the server does not answer.
    std::optional<int> soundsPlaying();

    // For checks that only the state can answer (who is in a voice channel,
    // whether a call runs); never for driving the window.
    PlimorState &state();
    QMainWindow &window() { return *_window; }
    // The server rail as shown: the open server's name heads the channel
    // list too, where a press opens the server's menu instead, so a press
    // meant for the rail looks in it.
    QWidget *serverRail();

    // Every wait a journey names (the verbs' time limits, a check's own
    // `QTest::qWaitFor`) is what the plain build needs; `scaled` gives it
    // the build's factor, which the sanitized build raises with its tests'
    // own limits. The verbs scale what they are given themselves.
    static constexpr int defaultTimeoutMs = 10000;
    static constexpr int timeoutScale = PLIMOR_TEST_TIMEOUT_SCALE;
    static constexpr int scaled(int timeoutMs) { return timeoutMs * timeoutScale; }

    // The local time the program and the service read: the machine's, or
    // the moment the run was started at (PLIMOR_JOURNEY_TIME, an ISO 8601
    // local date and time such as "2027-03-01T00:20") and running on since.
    static QDateTime now();

    // What the machine lacks for journeys (Xvfb, openbox, pulseaudio);
    // empty when the desk is up.
    static QString missing();

private:
    // The program as its main starts it; with `markNotesSeen`, this
    // build's notes count as seen before it does.
    QString launch(bool markNotesSeen);
    // The program as it ends: the window with the entry and the state in
    // it, then the desktop channel's side and the engine.
    void stop();
    bool clickAt(const std::function<QWidget *()> &look, Qt::MouseButton button);
    // The last shown control with the key, scrolled into sight; none while
    // none is shown. Looks once, without waiting.
    QWidget *keyedShown(const QString &key);
    bool hoverAt(const std::function<QWidget *()> &look);
    QString fileIn(const QString &name) const;
    // Writes the opener's stand-in and puts its folder first on the PATH.
    bool installRecordingOpener();

    QTemporaryDir _files;
    FakeService _service;
    FakeUpdateSigner _updateSigner;
    DemoSeed _seed;
    std::unique_ptr<HostEngine> _engine;
    std::unique_ptr<AppDelegate> _delegate;
    std::unique_ptr<QMainWindow> _window;
    QPointer<PlimorEntry> _entry;
    std::unique_ptr<QWindow> _otherProgram;
};

// Starts the private X server (with a window manager) and sound server,
// gives the program a home of its own and English, makes the application
// object and runs `run` in it. What is missing to do so is in
// `Journey::missing()`, and the groups skip with it.
int withJourneyDesk(int argc, char **argv, const std::function<int(int, char **)> &run);

template <class TestObject>
int runJourneys(int argc, char **argv)
{
    return withJourneyDesk(argc, argv, [](int count, char **arguments) {
        TestObject test;
        return QTest::qExec(&test, count, arguments);
    });
}

} // namespace plimor::test

#define PLIMOR_JOURNEY_MAIN(TestObject)                                                                                \
    PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int { return plimor::test::runJourneys<TestObject>(argc, argv); })

// Starts the group's program in its `initTestCase`: the group is skipped on
// a machine without the desk (`Journey::missing()`) and fails on any other
// problem.
#define PLIMOR_JOURNEY_START(journey)                                                                                  \
    do {                                                                                                               \
        const QString problem = (journey).start();                                                                     \
        if (!problem.isEmpty() && problem == plimor::test::Journey::missing())                                         \
            QSKIP(qPrintable(problem));                                                                                \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                                              \
    } while (false)
