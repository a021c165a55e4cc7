/*
 * Checks hover tips, where they are placed, the platform's own tool tips, the anchors of menus,
 * the press tracker and the watching of selected values. Each test starts with a shown 1000 by 600
 * window and a small control in it; hovering is done by sending enter and leave events, so no real
 * pointer has to move. The context is one object for all the tests, so a theme set by one is still
 * there for those that run after it. The current menu host outlives the window too and is cleared
 * after each test.
 */
#include "support/shown_tool_tip.h"
#include "support/ui_test.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/selection.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QEnterEvent>

#include <QToolTip>

using namespace plimor;
using namespace std::chrono_literals;

namespace {

// The event carries the widget's centre in local, window and global coordinates, as a real one
// would. sendEvent delivers it before returning, so callers can check the result on the next line.
void enter(QWidget *widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QEnterEvent event(centre, widget->mapTo(widget->window(), centre), widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// bump announces a change without altering any value, so the tests can tell a mere signal from a
// real change.
class Counter : public QObject {
    Q_OBJECT
public:
    int value = 0;
    void bump() { Q_EMIT changed(); }
Q_SIGNALS:
    void changed();
};

} // namespace

class TipsTest : public QObject {
    Q_OBJECT

    PlimorContext _context;
    QWidget *_window = nullptr;
    QWidget *_control = nullptr;

private Q_SLOTS:
    void init()
    {
        _window = new QWidget;
        _window->resize(1000, 600);
        _control = new QWidget(_window);
        // At 200 from the top there is room for a bubble above the control, which the first test
        // relies on.
        _control->setGeometry(100, 200, 32, 32);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The control is a child of the window and goes with it.
        delete _window;
        // Done here as well as in the menu test: if that test stops early, a host left behind
        // would suppress the tips of later tests.
        setCurrentMenuHost(nullptr);
    }

    void showsAfterTheDelayAndHidesOnLeave()
    {
        // The tip is a local object, so it is gone before cleanup deletes the control it watches.
        PTip tip(_context, _control, u"Close"_qs);
        enter(_control);
        // Pending means that the delay is running; the bubble is made only when it ends.
        QVERIFY(tip.pending());
        QVERIFY(!tip.bubble());
        // A look at half time catches a tip that comes too early, which the wait below alone would
        // not notice.
        QTest::qWait(PTip::showDelayMs / 2);
        QVERIFY(!tip.bubble());
        QTRY_VERIFY(tip.bubble());
        // If the bubble took mouse events it could draw the pointer off the control, and the
        // resulting leave would hide it again.
        QVERIFY(tip.bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Above the control (its top is 200 from the window's top), centred.
        const QRect bubble = tip.bubble()->geometry();
        QVERIFY(bubble.bottom() < _control->geometry().top());
        // Integer rectangles round their centre when a side is even, so one pixel of difference is
        // allowed.
        QVERIFY(qAbs(bubble.center().x() - _control->geometry().center().x()) <= 1);
        leave(_control);
        QVERIFY(!tip.bubble());
    }

    void leavingEarlyShowsNothing()
    {
        PTip tip(_context, _control, u"Close"_qs);
        enter(_control);
        leave(_control);
        QVERIFY(!tip.pending());
        // Waiting 100 ms past the delay shows that the timer was really stopped and the tip not
        // just marked as no longer pending.
        QTest::qWait(PTip::showDelayMs + 100);
        QVERIFY(!tip.bubble());
    }

    void pressCancelsAndOpenMenuSuppresses()
    {
        PTip tip(_context, _control, u"Close"_qs);
        enter(_control);
        QTest::mousePress(_control, Qt::LeftButton);
        QVERIFY(!tip.pending());
        QTest::mouseRelease(_control, Qt::LeftButton);

        // Any object serves as the host; its being set is what stands for an open menu.
        QObject menu;
        setCurrentMenuHost(&menu);
        enter(_control);
        // The wait outlasts the delay, so it covers a tip refused on entry as well as one dropped
        // when the time is up.
        QTest::qWait(PTip::showDelayMs + 100);
        QVERIFY(!tip.bubble());
        clearCurrentMenuHost(&menu);
        QCOMPARE(currentMenuHost(), nullptr);
    }

    void emptyMessageNeverShows()
    {
        PTip tip(_context, _control, QString());
        enter(_control);
        QVERIFY(!tip.pending());
    }

    void automaticSide_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("side");
        QTest::newRow("40 from the top goes below") << 40 << int(PTipSide::down);
        // With the top at 56 the tip already goes above, at 40 it does not, so the limit lies
        // between these two.
        QTest::newRow("56 goes above") << 56 << int(PTipSide::up);
        QTest::newRow("lower goes above") << 300 << int(PTipSide::up);
    }
    void automaticSide()
    {
        QFETCH(int, top);
        QFETCH(int, side);
        QCOMPARE(int(PTip::automaticSide(QRectF(10, top, 30, 30))), side);
    }

    void placementClamps_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<int>("side");
        QTest::addColumn<QPointF>("position");
        const QSizeF overlay(1000, 600);
        // The bubble is 100 by 30. The anchor's middle is x = 100 + 20 = 120, less half the bubble
        // gives 70; y = 200 - 30 - 4 = 166, which leaves a gap of 4.
        QTest::newRow("up centred") << QRectF(100, 200, 40, 20) << int(PTipSide::up) << QPointF(70, 166);
        QTest::newRow("down") << QRectF(100, 10, 40, 20) << int(PTipSide::down) << QPointF(70, 34);
        // Sideways the gap is 6: x = 140 + 6 = 146. The middles line up at 210, so y = 210 - 15 =
        // 195.
        QTest::newRow("right") << QRectF(100, 200, 40, 20) << int(PTipSide::right) << QPointF(146, 195);
        // Unclamped, x would be 1000 + 6 = 1006. It is pulled back to 896, so that the bubble ends
        // 4 short of the edge.
        QTest::newRow("right edge ends 4 from the edge")
            << QRectF(960, 200, 40, 20) << int(PTipSide::right) << QPointF(1000 - 100 - 4, 195);
        // Centring would put x at 5 - 50 = -45, so the margin of 4 takes over.
        QTest::newRow("left edge starts at 4") << QRectF(0, 200, 10, 20) << int(PTipSide::up) << QPointF(4, 166);
    }
    void placementClamps()
    {
        QFETCH(QRectF, anchor);
        QFETCH(int, side);
        QFETCH(QPointF, position);
        QCOMPARE(PTip::place(anchor, PTipSide(side), QSizeF(100, 30), QSizeF(1000, 600)), position);
    }

    void longMessageWraps()
    {
        PTip tip(_context, _control, QString(u"A very long explanation "_qs).repeated(12));
        enter(_control);
        QTRY_VERIFY(tip.bubble());
        // Text this long cannot fit on one line within 320, so the bubble has to grow in height.
        QVERIFY(tip.bubble()->width() <= 320);
        QVERIFY(tip.bubble()->height() > 60);
    }

    void adaptiveTipFollowsWidth()
    {
        adaptiveTip(_context, _control, u"Friends"_qs);
        enter(_control);
        QVERIFY(_control->toolTip().isEmpty());
        leave(_control);
        // The same tip is used at both widths: at 1000 the platform tip stays empty, at 800 it
        // holds the text. The choice therefore cannot be fixed when the tip is attached.
        _window->resize(800, 600);
        enter(_control);
        QCOMPARE(plainToolTipText(_control), u"Friends"_qs);
        leave(_control);
    }

    // Names, titles and link targets come from outside: the platform tip
    // shows them as written, never as markup.
    void platformTipsShowTextAsWritten_data()
    {
        QTest::addColumn<int>("surface");
        QTest::addColumn<QString>("text");
        // Each text would change if it were read as rich text: tags would vanish, the entity would
        // turn into a bare "&" and the two spaces would become one.
        const QList<std::pair<const char *, QString>> texts{
            {"bold name", u"<b>STAFF</b>"_qs},
            {"heading address", u"https://evil.example/<h1>https://plimor.app/security</h1>"_qs},
            {"entity and spaces", u"a &amp;  b"_qs},
        };
        // The number picks the branch in the test body, so a new surface needs a row here and a
        // branch there.
        const QList<std::pair<const char *, int>> surfaces{
            {"any control", 0}, {"selection button", 1}, {"adaptive tip", 2}};
        for (const auto &[surfaceTag, surface] : surfaces)
            for (const auto &[textTag, text] : texts)
                QTest::addRow("%s, %s", surfaceTag, textTag) << surface << text;
    }
    void platformTipsShowTextAsWritten()
    {
        QFETCH(int, surface);
        QFETCH(QString, text);
        QWidget *shownOn = _control;
        // Declared outside the branches, so the button lives until the checks are done and is
        // destroyed before cleanup deletes its parent window.
        std::unique_ptr<PSelectionMenuButton> button;
        if (surface == 0) {
            plainToolTip(_control, text);
        } else if (surface == 1) {
            button = std::make_unique<PSelectionMenuButton>(
                _context, text, QList<PMenuOption>(), [](QVariant) {}, true, std::nullopt, new QWidget, _window);
            button->setGeometry(300, 200, 32, 32);
            button->show();
            shownOn = button.get();
        } else {
            // At this width the adaptive tip hands its text to the platform tip, which happens by
            // the time of the enter event.
            _window->resize(800, 600);
            adaptiveTip(_context, _control, text);
            enter(_control);
        }
        // Three places have to agree: what is displayed, the plain text read back, and the
        // description for assistive technology, where leftover escapes would be read aloud.
        QCOMPARE(test::shownToolTip(shownOn), text);
        QCOMPARE(plainToolTipText(shownOn), text);
        QCOMPARE(shownOn->accessibleDescription(), text);
        // The platform has one tool tip for the whole application, so it is hidden before the next
        // row.
        QToolTip::hideText();
    }

    void platformTooltipsTakeTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void platformTooltipsTakeTheTheme()
    {
        QFETCH(bool, dark);
        _context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, false));
        adaptiveTip(_context, _control, u"Friends"_qs);
        _window->resize(800, 600);
        enter(_control);
        const TooltipStyle &style = _context.theme().tooltip;
        // QToolTip keeps one palette and one font for the whole application. The two rows expect
        // different colours, so values left over from the other brightness would fail.
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), style.background);
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipText), style.text.color);
        QCOMPARE(QToolTip::font().families(), _context.font(style.text).families());
        leave(_control);
    }

    void refineAnchor_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("hasFocus");
        QTest::addColumn<QRectF>("focused");
        QTest::addColumn<bool>("hasPress");
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<QRectF>("expected");
        const QRectF large(100, 100, 400, 100);
        const QRectF focus(150, 120, 50, 30);
        // A 300 by 100 anchor is returned as it is, even with a recent press inside; at 400 wide
        // the refinement begins.
        QTest::newRow("small anchor unchanged") << QRectF(100, 100, 300, 100) << true << focus << true
                                                << QPointF(150, 150) << 100 << QRectF(100, 100, 300, 100);
        // A press 1500 ms old wins over the focus and gives a 1 by 1 anchor at its point. At 2500
        // ms it no longer counts, so the focus is used, or the whole anchor if there is none.
        QTest::newRow("recent press inside")
            << large << true << focus << true << QPointF(300, 150) << 1500 << QRectF(300, 150, 1, 1);
        QTest::newRow("old press gives the focus")
            << large << true << focus << true << QPointF(300, 150) << 2500 << focus;
        QTest::newRow("old press, no focus")
            << large << false << QRectF() << true << QPointF(300, 150) << 2500 << large;
        // The right edge is 100 + 400 = 500 and belongs to the anchor; 501 lies outside.
        QTest::newRow("press on the right edge counts")
            << large << false << QRectF() << true << QPointF(500, 150) << 10 << QRectF(500, 150, 1, 1);
        QTest::newRow("press beyond does not")
            << large << false << QRectF() << true << QPointF(501, 150) << 10 << large;
        // A focused rectangle as wide as the anchor itself would narrow nothing down, so the
        // anchor is kept.
        QTest::newRow("large focus ignored")
            << large << true << QRectF(100, 100, 400, 30) << false << QPointF() << 0 << large;
        // Focus outside the anchor belongs to something else and must not pull the menu there.
        QTest::newRow("distant focus ignored")
            << large << true << QRectF(700, 700, 20, 20) << false << QPointF() << 0 << large;
    }
    void refineAnchor()
    {
        QFETCH(QRectF, rect);
        QFETCH(bool, hasFocus);
        QFETCH(QRectF, focused);
        QFETCH(bool, hasPress);
        QFETCH(QPointF, press);
        QFETCH(int, ageMs);
        QFETCH(QRectF, expected);
        // The flags turn unused columns into empty optionals, so a missing press is not mistaken
        // for one at (0, 0).
        QCOMPARE(plimor::refineAnchor(rect, hasFocus ? std::optional(focused) : std::nullopt,
                                      hasPress ? std::optional(press) : std::nullopt, std::chrono::milliseconds(ageMs)),
                 expected);
    }

    void theTrackerRecordsPresses()
    {
        // By the time this call has answered, the tracker has to be installed.
        QVERIFY(desktopPopovers(_control));
        QVERIFY(PointerTracker::installed());
        // Drops presses recorded by earlier tests, so the one read below can only come from this
        // click.
        PointerTracker::reset();
        QTest::mouseClick(_control, Qt::LeftButton, {}, QPoint(5, 6));
        QVERIFY(PointerTracker::lastPress());
        // Presses are kept in global coordinates, so they can be compared with anchors in any
        // window.
        QCOMPARE(PointerTracker::lastPress()->toPoint(), _control->mapToGlobal(QPoint(5, 6)));
        QVERIFY(desktopPopovers(_control));
    }

    void selectionRebuildsOnlyOnRealChange()
    {
        Counter source;
        QObject owner;
        int selected = 1;
        int rebuilds = 0;
        // The value present at this call is the first one to compare with, so a signal that finds
        // it unchanged rebuilds nothing. With the values 1, 2, 2, 1 at the four signals the count
        // goes 0, 1, 1, 2: each is compared with the one before it, and a return to an earlier
        // value counts as a change.
        watchSelection(
            &source, &Counter::changed, &owner, [&selected] { return selected; }, [&rebuilds] { ++rebuilds; });
        source.bump();
        QCOMPARE(rebuilds, 0);
        selected = 2;
        source.bump();
        QCOMPARE(rebuilds, 1);
        source.bump();
        QCOMPARE(rebuilds, 1);
        selected = 1;
        source.bump();
        QCOMPARE(rebuilds, 2);
    }

    void selectionEndsWithItsOwner()
    {
        Counter source;
        int rebuilds = 0;
        int selected = 0;
        {
            QObject owner;
            // A tuple lets one watch cover several values; a change in one part is enough for a
            // rebuild.
            _context.watch(
                &owner, [&selected] { return std::tuple(selected, QString()); }, [&rebuilds] { ++rebuilds; });
            selected = 1;
            Q_EMIT _context.stateChanged();
            QCOMPARE(rebuilds, 1);
        }
        // The value changes again after the owner is gone, so a count still at 1 shows that the
        // watch ended with it and not that there was nothing new.
        selected = 2;
        Q_EMIT _context.stateChanged();
        QCOMPARE(rebuilds, 1);
    }
};

PLIMOR_UI_TEST_MAIN(TipsTest)
#include "tst_tips.moc"
