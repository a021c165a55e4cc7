/*
 * Checks the building blocks of the desktop sections: the hero, the grid, the hover card, the
 * choice menu and the tabbed page. Sizes and lift rules are first tested through static functions
 * with tables of values, then on real widgets in a shown, active window. Pointer, focus and key
 * events drive those widgets, and whatever is animated or rebuilt is waited for instead of read at
 * once. One context serves all tests, so each setup restores its animation setting, and each
 * cleanup makes sure that no menu is left open for the next test.
 */
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/sections/desktop_choice.h"
#include "ui/sections/desktop_grid.h"
#include "ui/sections/desktop_hero.h"
#include "ui/sections/desktop_hover_card.h"
#include "ui/sections/desktop_section_bar.h"
#include "ui/sections/desktop_section_page.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Hovers a widget without moving the real pointer, so the result does not depend on where the
// mouse is. The event is delivered before the function returns.
void sectionEnter(QWidget *widget)
{
    // The same spot, 2 pixels in from the corner, given in the coordinates of the widget, of its
    // window and of the screen, as the event expects.
    QEnterEvent event(QPointF(2, 2), widget->mapTo(widget->window(), QPointF(2, 2)),
                      widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &event);
}

// A block of a fixed height that fills the width it is given.
QWidget *block(int height)
{
    // Made without a parent: whatever receives the block has to take it over.
    auto *widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

} // namespace

class SectionViewsTest : public QObject {
    Q_OBJECT

    PlimorContext _context;
    // Parent of the widgets under test, made anew for every test, so deleting it clears them all.
    QWidget *_window = nullptr;

    // The menu open now, or null when there is none. It is asked for again each time, since a menu
    // goes away once it is answered.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

private Q_SLOTS:
    void init()
    {
        // The context outlives each test, and one of them turns animations off; without this line
        // the tests after it would run with no motion.
        _context.setAnimationsDisabled(false);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // Focus reaches only an active window.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
    }
    void cleanup()
    {
        delete _window;
        // Objects handed to deleteLater are freed only when their event is handled, so those
        // events are sent here by force. Otherwise a closed menu could live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!currentMenuHost());
    }

    // The values on both sides of the line, 699 and 700, show where it lies. Compact fixes the
    // title at 22 and the mascot at 88 at any width, while the padding still follows the width: 16
    // when narrow, 20 when wide.
    void heroFollowsItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("padding");
        QTest::addColumn<qreal>("title");
        QTest::addColumn<qreal>("mascot");
        QTest::newRow("699 is narrow") << 699 << false << 16 << 24.0 << 100.0;
        QTest::newRow("700 is wide") << 700 << false << 20 << 28.0 << 120.0;
        QTest::newRow("compact and narrow") << 500 << true << 16 << 22.0 << 88.0;
        QTest::newRow("compact and wide") << 1200 << true << 20 << 22.0 << 88.0;
    }
    void heroFollowsItsWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(int, padding);
        QFETCH(qreal, title);
        QFETCH(qreal, mascot);
        const DesktopHeroMetrics metrics = DesktopHero::metricsFor(width, compact);
        QCOMPARE(metrics.padding, padding);
        QCOMPARE(metrics.titleSize, title);
        QCOMPARE(metrics.mascotSize, mascot);

        // The view takes them from the width it is given, and again when
        // that width changes across the line.
        auto *hero =
            new DesktopHero(_context, {.title = u"Title"_s, .subtitle = u"Sub"_s, .compact = compact}, _window);
        hero->show();
        // Starts on the other side of the line, so the second resize has to cross it: 1200 comes
        // from 400, and 500 comes from 900. A hero that took its metrics only once would fail
        // here.
        hero->resize(width >= DesktopHero::narrowBelow ? 400 : 900, 200);
        hero->resize(width, 200);
        QCOMPARE(hero->metrics(), metrics);
        QCOMPARE(hero->surface()->layout()->contentsMargins(), QMargins(padding, padding, padding, padding));
        QCOMPARE(hero->title()->font(), _context.font(DesktopHero::titleStyle(_context, title)));
        QVERIFY(hero->mascot());
        QCOMPARE(hero->mascot()->mascotSize(), mascot);
        QCOMPARE(hero->mascot()->mood(), u"excited"_s);
    }

    void heroTakesTheCallersArtInsteadOfTheMascot()
    {
        // The label has no parent at first; the hero must place it inside itself, which also makes
        // the hero responsible for freeing it.
        auto *art = new QLabel(u"art"_s);
        auto *hero = new DesktopHero(_context, {.title = u"T"_s, .art = art}, _window);
        QVERIFY(!hero->mascot());
        QCOMPARE(hero->art(), art);
        QVERIFY(hero->isAncestorOf(art));
    }

    void gridSharesTheWidth_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("available");
        QTest::addColumn<qreal>("exact");
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<QList<int>>("widths");
        // Two gaps of 16 leave 968, or 322.67 for each column. The edges are rounded, not the
        // widths: the items start at 0, 338.67 and 677.33, so at 0, 339 and 677, and end at 323,
        // 661 and 1000. The middle one is therefore 322 wide and the row still fills 1000 exactly.
        // The fourth item wraps to the left edge.
        QTest::newRow("three in 1000") << 3 << 1000 << (1000.0 - 32) / 3 << QList<int>{0, 339, 677, 0}
                                       << QList<int>{323, 322, 323, 323};
        QTest::newRow("one takes it all")
            << 1 << 1000 << 1000.0 << QList<int>{0, 0, 0, 0} << QList<int>{1000, 1000, 1000, 1000};
        // Zero columns must not divide by zero; the grid acts as if it had one and gives each item
        // the full 500.
        QTest::newRow("no columns count as one")
            << 0 << 500 << 500.0 << QList<int>{0, 0, 0, 0} << QList<int>{500, 500, 500, 500};
    }
    void gridSharesTheWidth()
    {
        QFETCH(int, columns);
        QFETCH(int, available);
        QFETCH(qreal, exact);
        QFETCH(QList<int>, lefts);
        QFETCH(QList<int>, widths);
        // The static function returns the unrounded share; whole pixels appear only when the items
        // are placed.
        QCOMPARE(DesktopGridLayout::childWidth(available, columns), exact);

        QList<QWidget *> children{block(40), block(60), block(50), block(30)};
        QWidget *grid = desktopGrid(children, columns, _window);
        grid->show();
        // The height depends on the width, so the grid is asked for it first and then given both
        // together.
        grid->setGeometry(0, 0, available, grid->heightForWidth(available));
        QCoreApplication::processEvents();
        for (int index = 0; index < children.size(); ++index) {
            QCOMPARE(children[index]->x(), lefts[index]);
            QCOMPARE(children[index]->width(), widths[index]);
            // In Qt right() is x plus width minus 1, so an item that ends flush with the grid
            // gives 999 for a width of 1000 and passes.
            QVERIFY(children[index]->geometry().right() < available);
        }
        // Rows are 16 apart, below the tallest item of the row above.
        const int perRow = std::max(1, columns);
        // Follows the rows down. With three columns the first row is 60 tall, the second starts at
        // 76 and the total is 76 + 30 = 106. With one column it is 40 + 60 + 50 + 30 plus three
        // gaps, 228.
        int top = 0;
        for (int index = 0; index < children.size(); index += perRow) {
            int tallest = 0;
            // The last row may be only partly filled, as with four items in three columns, so the
            // end is capped at the number of items.
            for (int inRow = index; inRow < std::min<int>(index + perRow, children.size()); ++inRow) {
                QCOMPARE(children[inRow]->y(), top);
                tallest = std::max(tallest, children[inRow]->height());
            }
            top += tallest + DesktopGridLayout::gap;
        }
        // The loop adds a gap after every row, including the last one, where the grid has none.
        QCOMPARE(grid->heightForWidth(available), top - DesktopGridLayout::gap);
    }

    // A card lifts only when it is active, not pressed, and has time to animate; a duration of 0
    // stands for animations turned off.
    void hoverCardLiftRules_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("lifts");
        QTest::newRow("at rest") << false << false << 120 << false;
        QTest::newRow("active") << true << false << 120 << true;
        QTest::newRow("pressed while active") << true << true << 120 << false;
        QTest::newRow("animations off") << true << false << 0 << false;
    }
    void hoverCardLiftRules()
    {
        QFETCH(bool, active);
        QFETCH(bool, pressed);
        QFETCH(int, duration);
        QFETCH(bool, lifts);
        QCOMPARE(DesktopHoverCard::lifts(active, pressed, std::chrono::milliseconds(duration)), lifts);
    }

    void hoverCardLiftsUnderThePointerAndSinksWhenPressed()
    {
        // Records the active flag of every call to the builder, so the test sees how often the
        // content was built as well as for which state.
        QList<bool> builtFor;
        int taps = 0;
        auto *card = new DesktopHoverCard(
            _context,
            [&builtFor](PlimorContext &, bool active) -> QWidget * {
                builtFor.append(active);
                return block(80);
            },
            [&taps] { ++taps; }, 12, _window);
        card->setGeometry(10, 10, 200, card->sizeHint().height());
        card->show();
        const PlimorSurfaces &surfaces = PlimorSurfaces::of(_context);
        QCOMPARE(card->colour(), surfaces.card);
        QCOMPARE(builtFor, QList<bool>{false});

        sectionEnter(card);
        QVERIFY(card->hovered());
        // Becoming active builds the content a second time, and that may come after the event
        // itself, hence the wait.
        QVERIFY(test::spinUntil([&] { return builtFor.size() == 2; }));
        QCOMPARE(builtFor, (QList<bool>{false, true}));
        // The lift is animated, so the final height, colour and content position are read only
        // once it is complete.
        QVERIFY(test::spinUntil([&] { return card->raised() == DesktopHoverCard::lift; }));
        QCOMPARE(card->colour(), surfaces.highest);
        QCOMPARE(card->content()->y(), 0);

        // Pressed while still hovered: down again and darkened.
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(50, 40));
        QVERIFY(card->pressed());
        QVERIFY(test::spinUntil([&] { return card->raised() == 0; }));
        // The dark shade is 0.84 of the resting card colour, not of the brighter hover colour,
        // although the pointer is still over the card. Comparing rgb() values brings both sides to
        // 8 bits a channel, so tiny rounding differences do not count.
        QCOMPARE(card->colour().rgb(),
                 QColor::fromRgbF(float(surfaces.card.redF() * 0.84), float(surfaces.card.greenF() * 0.84),
                                  float(surfaces.card.blueF() * 0.84))
                     .rgb());
        // The content moves inside the card: it sits at the top when raised and one full lift
        // lower when down.
        QCOMPARE(card->content()->y(), int(DesktopHoverCard::lift));
        QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(50, 40));
        QCOMPARE(taps, 1);

        // Leaving clears both the hover and a press that was still held.
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(50, 40));
        // Sent by hand while the button is still held, so there is no release to clear the press;
        // leaving has to do it.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(card, &leave);
        QVERIFY(!card->hovered());
        QVERIFY(!card->pressed());
        // The content goes back to its inactive form, and the card sinks to its resting place and
        // colour.
        QVERIFY(test::spinUntil([&] { return !builtFor.last(); }));
        QVERIFY(test::spinUntil([&] { return card->raised() == 0 && card->colour() == surfaces.card; }));
    }

    void hoverCardNeverMovesWithAnimationsOff()
    {
        // Turned off before the card is made. Nothing has to be waited for afterwards, because the
        // new state applies at once: the card takes the active colour but stays down.
        _context.setAnimationsDisabled(true);
        auto *card = new DesktopHoverCard(
            _context, [](PlimorContext &, bool) -> QWidget * { return block(40); }, [] {}, 12, _window);
        card->setGeometry(10, 10, 200, card->sizeHint().height());
        card->show();
        sectionEnter(card);
        card->setFocus();
        QVERIFY(card->active());
        QCOMPARE(card->raised(), 0.0);
        QCOMPARE(card->colour(), PlimorSurfaces::of(_context).highest);
    }

    void hoverCardTapsFromTheKeyboard()
    {
        int taps = 0;
        auto *card = new DesktopHoverCard(
            _context, [](PlimorContext &, bool) -> QWidget * { return block(40); }, [&taps] { ++taps; }, 12, _window);
        card->show();
        // Focus is needed for this, and it works only because the setup has waited for the window
        // to be active.
        card->setFocus();
        QVERIFY(card->focused());
        QTest::keyClick(card, Qt::Key_Return);
        QTest::keyClick(card, Qt::Key_Space);
        QCOMPARE(taps, 2);
    }

    void choiceCompletesWithTheTappedValue()
    {
        auto *anchor = new QWidget(_window);
        anchor->setGeometry(100, 100, 80, 30);
        anchor->show();
        // The menu opens during this call, before the task is awaited, so the test can look at it
        // and click in it first.
        auto task =
            desktopChoice<QString>(anchor, &_context, {{u"week"_s, u"choiceWeek"_s}, {u"month"_s, u"choiceMonth"_s}});
        QVERIFY(host());
        // The items are named after their label, not their value: "choiceMonth" finds the entry,
        // while the task returns "month".
        auto *month = _window->findChild<PMenuItem *>(u"desktop-choice-choiceMonth"_s);
        QVERIFY(month);
        // Under the anchor, 8 below it.
        const QPoint panel = host()->levelContent(0)->mapTo(_window, QPoint(0, 0));
        // The anchor starts at 100 and is 30 tall, so 8 below it is 138. The left edges line up at
        // 100.
        QCOMPARE(panel, QPoint(100, 138));
        QCOMPARE(host()->levelContent(0)->width(), 220);
        QTest::mouseClick(month, Qt::LeftButton);
        QCOMPARE(test::await(std::move(task)), std::optional<QString>(u"month"_s));
        QVERIFY(!host());
    }

    void dismissedChoiceCompletesWithNothing()
    {
        auto *anchor = new QWidget(_window);
        anchor->setGeometry(100, 100, 80, 30);
        anchor->show();
        auto task = desktopChoice<int>(anchor, &_context, {{1, u"one"_s}, {2, u"two"_s}});
        QVERIFY(host());
        // The point is well outside the menu, which starts under the anchor near the top left, so
        // the click lands on the host itself and dismisses it.
        QTest::mouseClick(host(), Qt::LeftButton, {}, QPoint(900, 600));
        QCOMPARE(test::await(std::move(task)), std::optional<int>());
    }

    // With no anchor there is nowhere to open a menu. The task must still finish, with an empty
    // result, or whoever awaits it would hang.
    void choiceWithoutItsViewCompletesWithNothing()
    {
        auto task = desktopChoice<int>(nullptr, &_context, {{1, u"one"_s}});
        QVERIFY(!host());
        QCOMPARE(test::await(std::move(task)), std::optional<int>());
    }

    // The chosen tab has no action, while the other one has a marker and counts its taps. The bar
    // takes the tabs and the page takes the bar, so the window ends up owning them all.
    void tabsShowWhichIsChosenAndAct()
    {
        int taps = 0;
        auto *chosen = new DesktopTextTab(_context, u"all"_s, true);
        auto *other = new DesktopTextTab(_context, u"online"_s, false, true, [&taps] { ++taps; });
        auto *bar = new DesktopSectionBar(_context, PGlyph::line(59648), u"friends"_s, {chosen, other});
        auto *page = new DesktopSectionPage(_context, bar, {block(300), block(300)}, _window);
        page->setGeometry(0, 0, 600, 400);
        page->show();
        // Lets the layouts run, since the positions and the scroll range checked next are set by
        // them.
        QCoreApplication::processEvents();
        QCOMPARE(bar->height(), DesktopSectionBar::barHeight);
        QCOMPARE(bar->y(), 0);
        QCOMPARE(page->scrollArea()->y(), DesktopSectionBar::barHeight);
        // Two blocks of 300 make 600, more than the page's whole height of 400, so the content has
        // to scroll while the bar stays at the top.
        QVERIFY(page->scrollArea()->verticalScrollBar()->maximum() > 0);
        QVERIFY(chosen->isChecked());
        QCOMPARE(chosen->labelFont().weight(), QFont::Bold);
        QCOMPARE(chosen->labelColour(), _context.colors().onSurface);
        QCOMPARE(other->labelColour(), _context.colors().onSurfaceVariant);
        // Since right() is the last pixel inside the tab, one more is taken off to get the free
        // space: a tab at 0 that is 50 wide has right() 49, and a neighbour at 60 leaves 60 - 49 -
        // 1 = 10.
        QCOMPARE(other->x() - chosen->geometry().right() - 1, DesktopSectionBar::tabGap);
        // The marker adds its glyph after a 4 gap.
        QCOMPARE(other->sizeHint().width(),
                 int(std::ceil(QFontMetricsF(other->labelFont()).horizontalAdvance(other->text()) + 4 + 14)));
        // Both tabs are clicked but only one tap is counted, so pressing the tab already chosen
        // does nothing.
        QTest::mouseClick(other, Qt::LeftButton);
        QTest::mouseClick(chosen, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QCOMPARE(chosen->focusPolicy(), Qt::NoFocus);
        QCOMPARE(bar->icon()->accessibleName(), u"friends"_s);
    }
};

// The moc include has to follow the class, as its Q_OBJECT code is generated from this source
// file.
PLIMOR_UI_TEST_MAIN(SectionViewsTest)
#include "tst_section_views.moc"
