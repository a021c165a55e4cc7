// Push-to-talk while a window of the client has the focus: the keybind
// recorder's labels and the virtual-key names bind their keys, a press opens
// and a release or the loss of the focus closes, repeats change nothing.

#include "services/focus_push_to_talk.h"
#include "support/test_main/test_main.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

using namespace plimor;
using namespace Qt::StringLiterals;

// The tests send events to a window that FocusPushToTalk is never told about: start() takes only a
// key name and a callback. It therefore has to notice input on its own. The callbacks append to a
// list, so order and number of the changes are both checked.
class PushToTalkTest : public QObject {
    Q_OBJECT

    QList<bool> changes;
    std::unique_ptr<QWindow> window;

    // sendEvent() delivers before it returns and does not take ownership, so the event can live on
    // the stack and the changes can be compared right after.
    void sendKey(QEvent::Type type, int key, bool autoRepeat = false, const QString &text = {})
    {
        QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
        QCoreApplication::sendEvent(window.get(), &event);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so neither recorded changes
    // nor a window carry over.
    void init()
    {
        changes.clear();
        window = std::make_unique<QWindow>();
        window->resize(200, 100);
        window->show();
        // If the window does not appear, the failure here keeps the test itself from running.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    // The lists are compared in order, so the sequence of the keys counts too. Qt reports a key by
    // the character it produces, so punctuation binds the shifted partner as well: with Shift held
    // on a US layout, the minus key arrives as Key_Underscore.
    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("keys");

        QTest::newRow("letter") << u"A"_s << QList<int>{Qt::Key_A};
        QTest::newRow("lower-case letter") << u"q"_s << QList<int>{Qt::Key_Q};
        QTest::newRow("digit") << u"7"_s << QList<int>{Qt::Key_7};
        QTest::newRow("function key") << u"F5"_s << QList<int>{Qt::Key_F5};
        QTest::newRow("F24") << u"F24"_s << QList<int>{Qt::Key_F24};
        // This label is two code units, an arrow and a variation selector asking for text style,
        // so a lookup by single character would miss it. Return and the keypad's Enter have
        // separate Qt codes.
        QTest::newRow("enter") << u"\u21A9\uFE0E"_s << QList<int>{Qt::Key_Return, Qt::Key_Enter};
        QTest::newRow("escape") << u"⎋"_s << QList<int>{Qt::Key_Escape};
        // One glyph stands for two keys here, so the binding accepts either.
        QTest::newRow("backspace or left") << u"←"_s << QList<int>{Qt::Key_Backspace, Qt::Key_Left};
        // Qt reports Shift+Tab as Key_Backtab.
        QTest::newRow("tab") << u"⇥"_s << QList<int>{Qt::Key_Tab, Qt::Key_Backtab};
        QTest::newRow("space") << u"␣"_s << QList<int>{Qt::Key_Space};
        QTest::newRow("minus") << u"-"_s << QList<int>{Qt::Key_Minus, Qt::Key_Underscore};
        QTest::newRow("equal") << u"="_s << QList<int>{Qt::Key_Equal, Qt::Key_Plus};
        QTest::newRow("left bracket") << u"["_s << QList<int>{Qt::Key_BracketLeft, Qt::Key_BraceLeft};
        QTest::newRow("right bracket") << u"]"_s << QList<int>{Qt::Key_BracketRight, Qt::Key_BraceRight};
        QTest::newRow("backslash") << u"\\"_s << QList<int>{Qt::Key_Backslash, Qt::Key_Bar};
        QTest::newRow("semicolon") << u";"_s << QList<int>{Qt::Key_Semicolon, Qt::Key_Colon};
        QTest::newRow("quote") << u"\""_s << QList<int>{Qt::Key_Apostrophe, Qt::Key_QuoteDbl};
        QTest::newRow("backquote") << u"`"_s << QList<int>{Qt::Key_QuoteLeft, Qt::Key_AsciiTilde};
        QTest::newRow("comma") << u","_s << QList<int>{Qt::Key_Comma, Qt::Key_Less};
        QTest::newRow("period") << u"."_s << QList<int>{Qt::Key_Period, Qt::Key_Greater};
        QTest::newRow("slash") << u"/"_s << QList<int>{Qt::Key_Slash, Qt::Key_Question};
        QTest::newRow("caps lock") << u"⇪"_s << QList<int>{Qt::Key_CapsLock};
        QTest::newRow("home") << u"↖"_s << QList<int>{Qt::Key_Home};
        QTest::newRow("page up") << u"⇞"_s << QList<int>{Qt::Key_PageUp};
        // This glyph binds Key_Delete; Backspace is reached through the left arrow label above.
        QTest::newRow("delete") << u"⌫"_s << QList<int>{Qt::Key_Delete};
        QTest::newRow("end") << u"↘"_s << QList<int>{Qt::Key_End};
        QTest::newRow("page down") << u"⇟"_s << QList<int>{Qt::Key_PageDown};
        QTest::newRow("right") << u"→"_s << QList<int>{Qt::Key_Right};
        QTest::newRow("down") << u"↓"_s << QList<int>{Qt::Key_Down};
        QTest::newRow("up") << u"↑"_s << QList<int>{Qt::Key_Up};
        QTest::newRow("control") << u"⌃"_s << QList<int>{Qt::Key_Control};
        QTest::newRow("shift") << u"⇧"_s << QList<int>{Qt::Key_Shift};
        QTest::newRow("alt") << u"⌥"_s << QList<int>{Qt::Key_Alt, Qt::Key_AltGr};
        QTest::newRow("meta") << u"⌘"_s << QList<int>{Qt::Key_Meta, Qt::Key_Super_L, Qt::Key_Super_R};
        QTest::newRow("named space") << u"SPACE"_s << QList<int>{Qt::Key_Space};
        QTest::newRow("named caps lock") << u"CAPS LOCK"_s << QList<int>{Qt::Key_CapsLock};
        // What `virtualKeyFor` gives, passed on as text.
        QTest::newRow("code of space") << u"32"_s << QList<int>{Qt::Key_Space};
        // Text of several digits is read as a Windows virtual-key code. F1 is 112, so F13 is 112 +
        // 12 = 124. A single digit such as "7" above remains the digit key.
        QTest::newRow("code of F13") << u"124"_s << QList<int>{Qt::Key_F13};
        QTest::newRow("code of the right arrow") << u"39"_s << QList<int>{Qt::Key_Right};
        QTest::newRow("code of a letter") << u"77"_s << QList<int>{Qt::Key_M};
        // Names that match nothing, the empty one included, fall back to F13, so a binding always
        // has a key.
        QTest::newRow("fn") << u"fn"_s << QList<int>{Qt::Key_F13};
        QTest::newRow("unknown") << u"Unknown"_s << QList<int>{Qt::Key_F13};
        QTest::newRow("empty") << QString() << QList<int>{Qt::Key_F13};
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QList<int>, keys);
        QCOMPARE(pushToTalkBindingFor(name).keys, keys);
    }

    // A label maps to exactly one code here, while the bindings above may hold several keys: the
    // left arrow gives 37 alone, without Backspace.
    void recorderLabelsAreVirtualKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("space") << u"␣"_s << 32;
        QTest::newRow("caps lock") << u"⇪"_s << 20;
        QTest::newRow("left") << u"←"_s << 37;
        QTest::newRow("up") << u"↑"_s << 38;
        QTest::newRow("right") << u"→"_s << 39;
        QTest::newRow("down") << u"↓"_s << 40;
        QTest::newRow("enter") << u"\u21A9\uFE0E"_s << 13;
        QTest::newRow("letter") << u"B"_s << int('B');
        QTest::newRow("function key") << u"F13"_s << 124;
        // The number in the name is not the code: MOUSE4 is the first extra button, virtual key 5.
        QTest::newRow("mouse") << u"MOUSE4"_s << 5;
        // The same fallback as in the bindings: 124 is F13.
        QTest::newRow("unknown") << u"Unknown"_s << 124;
    }
    void recorderLabelsAreVirtualKeys()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QCOMPARE(virtualKeyFor(name), code);
    }

    void pressOpensAndReleaseCloses()
    {
        FocusPushToTalk ptt;
        ptt.start(u"␣"_s, [this](bool pressed) { changes.append(pressed); });
        QVERIFY(ptt.active());
        QCOMPARE(ptt.boundKey(), u"␣"_s);
        // A key that is not bound must not open anything; if it did, the list compared below would
        // start with an extra entry.
        sendKey(QEvent::KeyPress, Qt::Key_A, false, u"a"_s);
        sendKey(QEvent::KeyPress, Qt::Key_Space, false, u" "_s);
        // Held: the repeats open nothing more and close nothing.
        sendKey(QEvent::KeyRelease, Qt::Key_Space, true, u" "_s);
        // Some window systems, X11 among them, report a held key as pairs of release and press,
        // both flagged as repeats. If the flag were ignored, the list would read true, false,
        // true.
        sendKey(QEvent::KeyPress, Qt::Key_Space, true, u" "_s);
        QCOMPARE(changes, QList<bool>{true});
        QVERIFY(ptt.pressed());
        sendKey(QEvent::KeyRelease, Qt::Key_Space, false, u" "_s);
        QCOMPARE(changes, (QList<bool>{true, false}));
    }

    void keysFromTheWindowSystemCount()
    {
        FocusPushToTalk ptt;
        ptt.start(u"B"_s, [this](bool pressed) { changes.append(pressed); });
        // keyClick() feeds the press and the release through Qt's window system input path, where
        // sendKey() hands the event straight to the window.
        QTest::keyClick(window.get(), Qt::Key_B);
        QCOMPARE(changes, (QList<bool>{true, false}));
    }

    void losingTheFocusCloses()
    {
        FocusPushToTalk ptt;
        ptt.start(u"F13"_s, [this](bool pressed) { changes.append(pressed); });
        sendKey(QEvent::KeyPress, Qt::Key_F13);
        // Sent while F13 is still held, so the closing false has to come from the state change
        // alone.
        QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
        QCoreApplication::sendEvent(qApp, &inactive);
        QCOMPARE(changes, (QList<bool>{true, false}));
        // The release that follows in another application changes nothing.
        sendKey(QEvent::KeyRelease, Qt::Key_F13);
        // A late release handled as a second close would make this 3.
        QCOMPARE(changes.size(), 2);
    }

    void mouseButtons()
    {
        FocusPushToTalk ptt;
        ptt.start(u"MOUSE5"_s, [this](bool pressed) { changes.append(pressed); });
        // MOUSE5 is Qt's ForwardButton. The last two button arguments are the one that changed and
        // those held afterwards, which is why the release below passes NoButton for the second.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::ForwardButton, Qt::ForwardButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::ForwardButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &press);
        QCoreApplication::sendEvent(window.get(), &release);
        QCOMPARE(changes, (QList<bool>{true, false}));
    }

    void stopUnbinds()
    {
        FocusPushToTalk ptt;
        ptt.start(u"A"_s, [this](bool pressed) { changes.append(pressed); });
        sendKey(QEvent::KeyPress, Qt::Key_A);
        // Stopping while the key is held does not call back with false: the list still holds the
        // single true below. Code that stops in the middle of a press gets no closing call from
        // here.
        ptt.stop();
        QVERIFY(!ptt.active());
        QVERIFY(ptt.boundKey().isEmpty());
        sendKey(QEvent::KeyRelease, Qt::Key_A);
        sendKey(QEvent::KeyPress, Qt::Key_A);
        QCOMPARE(changes, QList<bool>{true});
        // Binding anew replaces the key and the callback.
        QList<bool> others;
        ptt.start(u"F13"_s, [&others](bool pressed) { others.append(pressed); });
        // Starts again without a stop() in between. This callback stores the negated value to tell
        // it from the first: F13 must add nothing, and pressing Z adds !true, so the list is
        // exactly one false. A true would mean that the old callback is still bound.
        ptt.start(u"Z"_s, [&others](bool pressed) { others.append(!pressed); });
        sendKey(QEvent::KeyPress, Qt::Key_F13);
        sendKey(QEvent::KeyPress, Qt::Key_Z);
        QCOMPARE(others, QList<bool>{false});
    }
};

// QWindow and the input events need a QGuiApplication, so this test cannot run on a plain
// QCoreApplication.
PLIMOR_TEST_WITH_SETUP(PushToTalkTest, QTEST_QAPP_SETUP(QGuiApplication))
#include "tst_push_to_talk.moc"
