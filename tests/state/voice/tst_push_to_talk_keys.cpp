// The push-to-talk key from the settings to the keyboard and mouse: a joined
// room binds the recorder's label, and presses sent through a private X
// server open the microphone for that key and no other. Without Xvfb it
// skips.

#include "services/focus_push_to_talk.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "support/private_display.h"
#include "support/test_main/test_main.h"
#include "support/x11_input.h"
#include "voice_room_fixture.h"

#include <QGuiApplication>
#include <QWindow>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Sends real key and button events through a private X server to a window of this process and
// checks when a joined voice room opens its microphone. The entry point starts the display before
// the application and lends it to the tests through this pointer, which is null outside the run.
// Each row binds one label, joins the room, then presses and releases one key or button. The
// engine's list of microphone changes is the result: true then false for the bound key, nothing
// for another.
PrivateDisplay *xServer = nullptr;

// A press of the keyboard or the mouse, through the server.
struct KeyOrButton {
    // Exactly one of the two is set in a row; zero means unused, and the sender looks at the
    // button first.
    xcb_keycode_t key = 0;
    xcb_button_t button = 0;
};

} // namespace

// Test data columns need a registered type, and the macro has to stand outside any namespace,
// before the first use in a column.
Q_DECLARE_METATYPE(KeyOrButton)

class PushToTalkKeysTest : public QObject {
    Q_OBJECT

    VoiceRoomFixture room;

private Q_SLOTS:
    void initTestCase()
    {
        if (!xServer || !xServer->ready)
            QSKIP("Xvfb is needed for this test");
    }
    void init() { QVERIFY(room.start()); }
    void cleanup() { room.stop(); }

    void theBoundKeyOpensTheMicrophone_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<KeyOrButton>("press");
        QTest::addColumn<bool>("opens");

        QTest::newRow("MOUSE4") << u"MOUSE4"_s << KeyOrButton{.button = x11::backButton} << true;
        QTest::newRow("MOUSE5") << u"MOUSE5"_s << KeyOrButton{.button = x11::forwardButton} << true;
        QTest::newRow("tab") << u"\u21E5"_s << KeyOrButton{.key = x11::tabKey} << true;
        QTest::newRow("space") << u"\u2423"_s << KeyOrButton{.key = x11::spaceKey} << true;
        QTest::newRow("letter") << u"A"_s << KeyOrButton{.key = x11::aKey} << true;
        QTest::newRow("function key") << u"F5"_s << KeyOrButton{.key = x11::f5Key} << true;
        QTest::newRow("digit") << u"5"_s << KeyOrButton{.key = x11::digitKey(5)} << true;
        // The virtual-key codes of the mouse buttons and Tab are these
        // digits: they are no push-to-talk keys of their own.
        QTest::newRow("5 with MOUSE4 bound") << u"MOUSE4"_s << KeyOrButton{.key = x11::digitKey(5)} << false;
        QTest::newRow("6 with MOUSE5 bound") << u"MOUSE5"_s << KeyOrButton{.key = x11::digitKey(6)} << false;
        QTest::newRow("9 with tab bound") << u"\u21E5"_s << KeyOrButton{.key = x11::digitKey(9)} << false;
        QTest::newRow("tab with A bound") << u"A"_s << KeyOrButton{.key = x11::tabKey} << false;
    }
    void theBoundKeyOpensTheMicrophone()
    {
        QFETCH(QString, label);
        QFETCH(KeyOrButton, press);
        QFETCH(bool, opens);

        // Puts the real key handling in the fixture's place. This and the settings come before
        // joining, because the room binds the key when it is joined.
        room.state().services().pushToTalk = std::make_shared<FocusPushToTalk>();
        JsonMap settings = room.state().settings().settings().copy();
        settings.insert(u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}});
        settings.insert(u"keybinds"_s, JsonMap{{u"push_to_talk"_s, label}});
        room.state().settings().setSettings(settings);
        room.join(room.lounge);

        QWindow window;
        window.resize(200, 100);
        window.show();
        // Input goes to this window, so it has to be on the display before the first press is
        // sent.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Drops what joining itself did to the microphone, so the exact comparisons below see only
        // the key.
        room.engine().microphones.clear();
        const auto send = [&](bool down) {
            if (press.button)
                pressX11Button(window, press.button, down);
            else
                pressX11Key(window, press.key, 0, down);
        };
        send(true);
        if (opens) {
            // The release is sent only after the press has taken effect, so the list grows from
            // one entry to two and both changes are seen.
            QVERIFY(spinUntil([&] { return room.engine().microphones == QList<bool>{true}; }));
            send(false);
            QVERIFY(spinUntil([&] { return room.engine().microphones == (QList<bool>{true, false}); }));
        } else {
            send(false);
            // There is no change to wait for when nothing should happen, so press and release are
            // both sent and pending work runs out before the list is checked.
            room.settle();
            QCOMPARE(room.engine().microphones, QList<bool>());
        }
        await(room.voice().leaveVoice());
    }
};

PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int {
    PrivateDisplay started(false, QSize(640, 480));
    // Must be set before the application is built, which picks its platform then. Without a
    // display the platform stays as it was, and `initTestCase` skips the tests.
    if (started.ready)
        qputenv("QT_QPA_PLATFORM", "xcb");
    xServer = &started;
    QGuiApplication application(argc, argv);
    PushToTalkKeysTest test;
    const int result = QTest::qExec(&test, argc, argv);
    xServer = nullptr;
    return result;
})
#include "tst_push_to_talk_keys.moc"
