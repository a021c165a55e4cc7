// The soundboard's Ctrl+Alt+digit keys as the keyboard gives them: presses
// sent through a private X server with a German keymap, whose AltGr reaches
// a third level on the digits, reach a window with a focused field. A
// shifted digit still plays and leaves the field alone; a press that is no
// shortcut types, and so does a press that AltGr makes a character of.
// Without Xvfb and setxkbmap it skips.

#include "state/settings/settings_state.h"
#include "support/private_display.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "support/x11_input.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/soundboard_keys.h"

#include <QApplication>
#include <QLineEdit>
#include <QStandardPaths>

#include <sys/wait.h>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Null except while the entry function's display exists, so initTestCase can tell from this
// pointer alone whether a server came up.
PrivateDisplay *keyboardServer = nullptr;

// The server's keymap becomes the German one before the application reads
// it; false when that could not be done.
bool useGermanKeymap()
{
    const QString setxkbmap = QStandardPaths::findExecutable(u"setxkbmap"_s);
    if (setxkbmap.isEmpty())
        return false;
    const pid_t pid = spawn(setxkbmap, {u"-display"_s, QString::fromLocal8Bit(qgetenv("DISPLAY")), u"de"_s});
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class SoundboardKeysTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Built from the pointer to the fixture's state, so cleanup resets it before it stops the
    // fixture.
    std::unique_ptr<PlimorContext> context;
    FakeService &service() { return *fixture.service; }

private Q_SLOTS:
    void initTestCase()
    {
        if (!keyboardServer || !keyboardServer->ready)
            QSKIP("Xvfb and setxkbmap are needed for this test");
    }
    void init()
    {
        QVERIFY(fixture.start());
        context = test::stateContext(fixture.state.get());
    }
    void cleanup()
    {
        context.reset();
        fixture.stop();
    }

    void digitPlaysOrTypes_data()
    {
        QTest::addColumn<int>("digit");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("plays");
        QTest::addColumn<QString>("typed");

        const int ctrlAlt = x11::controlMask | x11::altMask;
        QTest::newRow("ctrl+alt+3") << 3 << ctrlAlt << u"s3"_s << QString();
        // Shift types "§", "%" and "(" with these keys.
        QTest::newRow("ctrl+alt+shift+3") << 3 << (ctrlAlt | x11::shiftMask) << u"s3"_s << QString();
        QTest::newRow("ctrl+alt+shift+5") << 5 << (ctrlAlt | x11::shiftMask) << u"s5"_s << QString();
        QTest::newRow("ctrl+alt+shift+8") << 8 << (ctrlAlt | x11::shiftMask) << u"s8"_s << QString();
        QTest::newRow("shift+3") << 3 << int(x11::shiftMask) << QString() << u"\u00a7"_s;
        // AltGr's third level: "²", "³" and "{", the user's text
        // even with Ctrl and Alt held.
        QTest::newRow("altgr+2") << 2 << int(x11::altGrMask) << QString() << u"\u00b2"_s;
        QTest::newRow("altgr+7") << 7 << int(x11::altGrMask) << QString() << u"{"_s;
        QTest::newRow("ctrl+alt+altgr+2") << 2 << (ctrlAlt | x11::altGrMask) << QString() << u"\u00b2"_s;
        QTest::newRow("ctrl+alt+altgr+3") << 3 << (ctrlAlt | x11::altGrMask) << QString() << u"\u00b3"_s;
    }
    void digitPlaysOrTypes()
    {
        QFETCH(int, digit);
        QFETCH(int, state);
        QFETCH(QString, plays);
        QFETCH(QString, typed);

        service().records().addUser(u"501"_s);
        fixture.signIn(u"501"_s);
        fixture.enterVoiceRoom(u"501"_s, u"v1"_s);
        JsonList favorites;
        JsonList sounds;
        for (int index = 1; index <= 9; ++index) {
            const QString id = u"s"_s + QString::number(index);
            favorites.append(id);
            sounds.append(JsonMap{{u"id"_s, id}, {u"url"_s, u"https://cdn.test/"_s + id + u".ogg"_s}});
        }
        JsonMap settings = fixture.state->settings().settings().copy();
        settings.insert(u"soundboard"_s, JsonMap{{u"favorites"_s, favorites}});
        fixture.state->settings().setSettings(settings);
        service().seed("GET", u"/soundboard"_s,
                       FakeReply::json(JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"sounds"_s, sounds}}}}}));
        service().seed("POST", u"/voice/channels/v1/sound"_s, FakeReply::noContent());

        QWidget window;
        auto *field = new QLineEdit(&window);
        SoundboardKeys keys(*context, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();

        pressX11Key(*window.windowHandle(), x11::digitKey(digit), quint16(state), true);
        pressX11Key(*window.windowHandle(), x11::digitKey(digit), quint16(state), false);
        if (!plays.isEmpty()) {
            QVERIFY(spinUntil([&] { return !fixture.soundboard->played.isEmpty(); }));
            QCOMPARE(string(fixture.soundboard->played.first()[u"id"]), plays);
        } else {
            QTRY_COMPARE(field->text(), typed);
            QCOMPARE(service().count("GET", u"/soundboard"_s), 0);
        }
        QCOMPARE(field->text(), typed);
    }
};

PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int {
    // Without clients between the keymap and the application, the server
    // would reset to its default keymap.
    PrivateDisplay started(false, QSize(640, 480), {u"-noreset"_s});
    started.ready = started.ready && useGermanKeymap();
    if (started.ready)
        qputenv("QT_QPA_PLATFORM", "xcb");
    keyboardServer = &started;
    QApplication application(argc, argv);
    SoundboardKeysTest test;
    const int result = QTest::qExec(&test, argc, argv);
    keyboardServer = nullptr;
    return result;
})
#include "tst_soundboard_keys.moc"
