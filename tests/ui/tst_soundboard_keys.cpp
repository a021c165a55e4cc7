// The soundboard's Ctrl+Alt+digit keys as the keyboard gives them: presses
// sent through a private X server with its US keymap reach a window with a
// focused field. A shifted digit still plays and leaves the field alone; a
// press that is no shortcut types. Without Xvfb it skips.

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

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Null except while the entry function's display exists, so initTestCase can tell from this
// pointer alone whether a server came up.
PrivateDisplay *keyboardServer = nullptr;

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
        // A skip raised here makes Qt Test pass over all the rows, so no press is ever sent to a
        // desktop in use.
        if (!keyboardServer || !keyboardServer->ready)
            QSKIP("Xvfb is needed for this test");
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

        // These are the X event's own state bits, so they combine with OR and go into the press
        // unchanged.
        const int ctrlAlt = x11::controlMask | x11::altMask;
        QTest::newRow("ctrl+alt+3") << 3 << ctrlAlt << u"s3"_s << QString();
        // Shift types "#", "%" and "*" with these keys.
        QTest::newRow("ctrl+alt+shift+3") << 3 << (ctrlAlt | x11::shiftMask) << u"s3"_s << QString();
        QTest::newRow("ctrl+alt+shift+5") << 5 << (ctrlAlt | x11::shiftMask) << u"s5"_s << QString();
        QTest::newRow("ctrl+alt+shift+8") << 8 << (ctrlAlt | x11::shiftMask) << u"s8"_s << QString();
        // The counter-case: Shift alone is no shortcut. The empty "plays" column sends the test
        // body into its typing branch.
        QTest::newRow("shift+3") << 3 << int(x11::shiftMask) << QString() << u"#"_s;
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
        // Nine favourites, s1 to s9 in order, so the digit is a one-based position in the list: 3
        // has to play s3.
        for (int index = 1; index <= 9; ++index) {
            const QString id = u"s"_s + QString::number(index);
            favorites.append(id);
            sounds.append(JsonMap{{u"id"_s, id}, {u"url"_s, u"https://cdn.test/"_s + id + u".ogg"_s}});
        }
        // The other settings are carried over; just the soundboard entry is replaced.
        JsonMap settings = fixture.state->settings().settings().copy();
        settings.insert(u"soundboard"_s, JsonMap{{u"favorites"_s, favorites}});
        fixture.state->settings().setSettings(settings);
        // Both replies are in place before the press. The typing row also uses this route's
        // request count, which has to stay 0.
        service().seed("GET", u"/soundboard"_s,
                       FakeReply::json(JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"sounds"_s, sounds}}}}}));
        service().seed("POST", u"/voice/channels/v1/sound"_s, FakeReply::noContent());

        QWidget window;
        auto *field = new QLineEdit(&window);
        SoundboardKeys keys(*context, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With the field focused, an unhandled digit would leave a character in it, which the last
        // comparison would catch.
        field->setFocus();

        pressX11Key(*window.windowHandle(), x11::digitKey(digit), quint16(state), true);
        pressX11Key(*window.windowHandle(), x11::digitKey(digit), quint16(state), false);
        if (!plays.isEmpty()) {
            QVERIFY(spinUntil([&] { return !fixture.soundboard->played.isEmpty(); }));
            QCOMPARE(string(fixture.soundboard->played.first()[u"id"]), plays);
        } else {
            // Waiting for the character first proves that the press has arrived. Only then does a
            // request count of 0 mean that the shortcut did not fire, not that the key was still
            // on its way.
            QTRY_COMPARE(field->text(), typed);
            QCOMPARE(service().count("GET", u"/soundboard"_s), 0);
        }
        QCOMPARE(field->text(), typed);
    }
};

// Qt picks its platform plugin when QApplication is constructed, so the server starts and the
// variable is set before that. The display is declared first and so is destroyed last, after the
// application has closed its connection.
PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int {
    PrivateDisplay started(false, QSize(640, 480));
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
