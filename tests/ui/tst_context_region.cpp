/*
 * Drives context regions as a user would, with clicks, keys and timed presses, and checks which
 * menu opens, where it stands and what makes it go away. init gives every test an empty window,
 * tests put regions into it, and the entries those regions offer write their ids to _chosen when
 * run. The open menu is reached through ContextRegion itself, not through one region, so cleanup
 * closes it before the window goes. Time comes from a hand-moved clock, so no test waits for a
 * long press.
 */
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPushButton>

using namespace plimor;
using namespace std::chrono_literals;

namespace {

MenuAction entry(const QString &id, QStringList *chosen = nullptr)
{
    MenuAction action;
    action.id = id;
    action.icon = PGlyph::line(59659);
    // The id is copied, but chosen is a plain pointer, so the list must outlive the action.
    // Recording a different text while the menu is open makes a wrong order of closing and running
    // show up as a mismatch in the test.
    action.onSelected = [chosen, id] {
        if (chosen) {
            // The menu is gone before the entry runs.
            chosen->append(ContextRegion::openMenu() ? QStringLiteral("menu still open") : id);
        }
    };
    return action;
}

QStringList ids(const QList<MenuAction> &actions)
{
    QStringList result;
    for (const MenuAction &action : actions)
        result.append(action.id);
    return result;
}

QStringList split(const char *text)
{
    return QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts);
}

} // namespace

class ContextRegionTest : public QObject {
    Q_OBJECT

    PlimorContext _context;
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    QWidget *_window = nullptr;
    QStringList _chosen;

    // The child is named after the region, so tests can find it and click it as a user would.
    // geometry is in the parent's coordinates. The callback keeps its own copy of id because it is
    // still needed after this function has returned.
    ContextRegion *region(const QString &id, QRect geometry, bool longPress, QWidget *parent)
    {
        auto *child = new QWidget;
        child->setObjectName(id + QStringLiteral("-child"));
        auto *made = new ContextRegion(
            _context, longPress,
            [this, id] {
                return QList<MenuAction>{entry(id, &_chosen), entry(QStringLiteral("copyId"), &_chosen)};
            },
            child, parent);
        made->setGeometry(geometry);
        // A widget added to a parent that is already visible stays hidden until it is shown.
        made->show();
        return made;
    }
    // Gives the rows' object names, menu- followed by the entry's id, and an empty list when no
    // menu is open.
    QStringList menuRows()
    {
        QStringList rows;
        if (QWidget *menu = ContextRegion::openMenu())
            for (auto *row : menu->findChildren<QPushButton *>())
                rows.append(row->objectName());
        return rows;
    }

private Q_SLOTS:
    void init()
    {
        _chosen.clear();
        // The clock is in place before any widget is built, and cleanup takes it away after the
        // window is gone, so a widget sees one clock for its whole life.
        _scope = std::make_unique<ScopedClock>(_clock);
        _window = new QWidget;
        _window->resize(600, 500);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        ContextRegion::close();
        delete _window;
        _scope.reset();
    }

    void desktopOrder_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<QStringList>("rows");
        // Ordinary entries come first, then block and report in the order given, then copyId, with
        // a divider between groups.
        QTest::newRow("grouped") << split("block,copyId,open,report") << false << split("open,-,block,report,-,copyId");
        QTest::newRow("kept") << split("block,copyId,open,report") << true << split("block,copyId,open,report");
        QTest::newRow("no leading divider") << split("copyId") << false << split("copyId");
        QTest::newRow("trailing divider dropped") << split("open,-") << false << split("open");
        // preserve keeps the order but not stray dividers: the leading one and the second of the
        // pair still go.
        QTest::newRow("doubled divider dropped") << split("-,open,-,-,pin") << true << split("open,-,pin");
    }
    void desktopOrder()
    {
        QFETCH(QStringList, input);
        QFETCH(bool, preserve);
        QFETCH(QStringList, rows);
        QList<MenuAction> actions;
        for (const QString &id : input)
            actions.append(entry(id));
        QCOMPARE(ids(desktopMenuEntries(actions, preserve)), rows);
    }

    void narrowPlacement_data()
    {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QRectF>("rect");
        // Two entries take 88 and one takes 50, so a row is 38 high with 12 around them all; the
        // full width is 265.
        QTest::newRow("open space") << QPointF(40, 50) << QSizeF(800, 600) << 2 << QRectF(40, 50, 265, 88);
        // The menu keeps 8 from the window's edge: 300 - 265 - 8 = 27. The bottom edge works the
        // same way, 600 - 88 - 8 = 504.
        QTest::newRow("right edge of a small window")
            << QPointF(290, 50) << QSizeF(300, 600) << 2 << QRectF(27, 50, 265, 88);
        QTest::newRow("bottom edge") << QPointF(40, 590) << QSizeF(800, 600) << 2 << QRectF(40, 504, 265, 88);
        QTest::newRow("top left corner") << QPointF(0, 0) << QSizeF(800, 600) << 1 << QRectF(8, 8, 265, 50);
        // Twenty rows would need 20 * 38 + 12 = 772, so the height is cut to 200 - 2 * 8 = 184 and
        // the menu moves up to 8.
        QTest::newRow("too many rows") << QPointF(40, 40) << QSizeF(800, 200) << 20 << QRectF(40, 8, 265, 184);
        QTest::newRow("tiny window") << QPointF(5, 5) << QSizeF(100, 100) << 1 << QRectF(8, 8, 84, 50);
    }
    void narrowPlacement()
    {
        QFETCH(QPointF, position);
        QFETCH(QSizeF, window);
        QFETCH(int, entries);
        QFETCH(QRectF, rect);
        QCOMPARE(ContextRegion::narrowMenuRect(position, window, entries), rect);
    }

    void theInnermostRegionOpensOnASecondaryClick()
    {
        ContextRegion *outer = region(QStringLiteral("outer"), QRect(0, 0, 400, 400), false, _window);
        region(QStringLiteral("inner"), QRect(100, 100, 100, 100), false, outer);
        QWidget *innerChild = _window->findChild<QWidget *>(QStringLiteral("inner-child"));
        // Points are local to the widget clicked. This one is 110, 110 in the window, inside both
        // regions, yet the inner one alone answers.
        QTest::mouseClick(innerChild, Qt::RightButton, {}, QPoint(10, 10));
        QCOMPARE(menuRows(), (QStringList{QStringLiteral("menu-inner"), QStringLiteral("menu-copyId")}));
        QTest::mouseClick(outer, Qt::RightButton, {}, QPoint(300, 300));
        QCOMPARE(menuRows(), (QStringList{QStringLiteral("menu-outer"), QStringLiteral("menu-copyId")}));
        // Outside every region the menu closes.
        QTest::mouseClick(_window, Qt::RightButton, {}, QPoint(500, 450));
        QVERIFY(!ContextRegion::openMenu());
    }

    void theInnermostRegionWinsWhateverWasBuiltFirst_data()
    {
        QTest::addColumn<bool>("innerFirst");
        QTest::newRow("outer built first") << false;
        QTest::newRow("inner built first") << true;
    }
    // Outer takes content as its child, and inner sits in content. Built first, inner has no
    // region around it yet, so a region that went by the order of construction would pass one row
    // and fail the other.
    void theInnermostRegionWinsWhateverWasBuiltFirst()
    {
        QFETCH(bool, innerFirst);
        auto actionsOf = [this](const QString &id) {
            return [this, id] { return QList<MenuAction>{entry(id, &_chosen)}; };
        };
        auto *content = new QWidget;
        ContextRegion *inner = nullptr;
        ContextRegion *outer = nullptr;
        if (innerFirst) {
            inner = new ContextRegion(_context, false, actionsOf(QStringLiteral("inner")), nullptr, content);
            outer = new ContextRegion(_context, false, actionsOf(QStringLiteral("outer")), content, _window);
        } else {
            outer = new ContextRegion(_context, false, actionsOf(QStringLiteral("outer")), content, _window);
            inner = new ContextRegion(_context, false, actionsOf(QStringLiteral("inner")), nullptr, content);
        }
        outer->setGeometry(0, 0, 400, 400);
        outer->show();
        inner->setGeometry(100, 100, 100, 100);
        inner->show();
        QTest::mouseClick(inner, Qt::RightButton, {}, QPoint(10, 10));
        QCOMPARE(menuRows(), QStringList{QStringLiteral("menu-inner")});
        QTest::mouseClick(content, Qt::RightButton, {}, QPoint(300, 300));
        QCOMPARE(menuRows(), QStringList{QStringLiteral("menu-outer")});
    }

    void aRowClosesTheMenuBeforeItRuns()
    {
        region(QStringLiteral("pin"), QRect(0, 0, 300, 300), false, _window);
        QTest::mouseClick(_window->findChild<QWidget *>(QStringLiteral("pin-child")), Qt::RightButton, {},
                          QPoint(20, 20));
        QWidget *menu = ContextRegion::openMenu();
        QVERIFY(menu);
        // The menu's corner is at the click, in screen coordinates. The region starts at 0, 0, so
        // the child's 20, 20 is also the window's.
        QCOMPARE(ContextRegion::openMenuRect().topLeft(), QPointF(_window->mapToGlobal(QPoint(20, 20))));
        auto *row = menu->findChild<QPushButton *>(QStringLiteral("menu-pin"));
        QCOMPARE(row->accessibleName(), QStringLiteral("pin"));
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(_chosen, QStringList{QStringLiteral("pin")});
        QVERIFY(!ContextRegion::openMenu());
    }

    // The first row has focus as soon as the menu opens. With two rows, the second Down wraps
    // round to the first, and Escape closes without running an entry.
    void theMenuWorksFromTheKeyboard()
    {
        region(QStringLiteral("pin"), QRect(0, 0, 300, 300), false, _window);
        ContextRegion::openFor(_window->findChild<QWidget *>(QStringLiteral("pin-child")),
                               _window->mapToGlobal(QPointF(30, 30)));
        QWidget *menu = ContextRegion::openMenu();
        QVERIFY(menu);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("menu-pin"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("menu-copyId"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("menu-pin"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!ContextRegion::openMenu());
        QVERIFY(_chosen.isEmpty());
    }

    void aLongPressOpensOnlyWhereAskedFor_data()
    {
        QTest::addColumn<bool>("longPress");
        QTest::newRow("asked") << true;
        QTest::newRow("not asked") << false;
    }
    void aLongPressOpensOnlyWhereAskedFor()
    {
        QFETCH(bool, longPress);
        region(QStringLiteral("pin"), QRect(0, 0, 300, 300), longPress, _window);
        QWidget *child = _window->findChild<QWidget *>(QStringLiteral("pin-child"));
        QTest::mousePress(child, Qt::LeftButton, {}, QPoint(40, 40));
        // One millisecond short, nothing may open; the last one reaches the delay exactly, and
        // that is enough.
        _clock.advance(ContextRegion::longPressDelay - 1ms);
        QVERIFY(!ContextRegion::openMenu());
        _clock.advance(1ms);
        QCOMPARE(ContextRegion::openMenu() != nullptr, longPress);
        QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(40, 40));
    }

    void aLongPressOnAButtonInsideOpensTheMenu()
    {
        auto *child = new QWidget;
        auto *button = new QPushButton(QStringLiteral("button"), child);
        button->setGeometry(10, 10, 120, 40);
        int clicks = 0;
        connect(button, &QPushButton::clicked, button, [&clicks] { ++clicks; });
        auto *made = new ContextRegion(
            _context, true, [this] { return QList<MenuAction>{entry(QStringLiteral("pin"), &_chosen)}; }, child,
            _window);
        made->setGeometry(0, 0, 300, 300);
        made->show();
        // The button receives the press, not the region or its child, and the region still has to
        // time it.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
        _clock.advance(ContextRegion::longPressDelay);
        QVERIFY(ContextRegion::openMenu());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 20));
        ContextRegion::close();
        // A short press stays the button's own.
        const int before = clicks;
        // Counted from before, because whether the release after the long press clicked is left
        // open.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
        _clock.advance(1s);
        QVERIFY(!ContextRegion::openMenu());
        QCOMPARE(clicks, before + 1);
    }

    void aShortPressOpensNothing()
    {
        region(QStringLiteral("pin"), QRect(0, 0, 300, 300), true, _window);
        QWidget *child = _window->findChild<QWidget *>(QStringLiteral("pin-child"));
        QTest::mousePress(child, Qt::LeftButton, {}, QPoint(40, 40));
        _clock.advance(100ms);
        QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(40, 40));
        // Moves the clock on, so a timer that the release failed to stop has the chance to show
        // itself.
        _clock.advance(1s);
        QVERIFY(!ContextRegion::openMenu());
    }

    void theMenuClosesWithItsRegion()
    {
        ContextRegion *made = region(QStringLiteral("pin"), QRect(0, 0, 300, 300), false, _window);
        QTest::mouseClick(made, Qt::RightButton, {}, QPoint(20, 20));
        QVERIFY(ContextRegion::openMenu());
        delete made;
        QVERIFY(!ContextRegion::openMenu());
    }

    void theMenuClosesWhenItsRegionLeavesTheView()
    {
        auto *page = new QWidget(_window);
        page->setGeometry(_window->rect());
        page->show();
        ContextRegion *made = region(QStringLiteral("pin"), QRect(0, 0, 300, 300), false, page);
        QTest::mouseClick(made, Qt::RightButton, {}, QPoint(20, 20));
        QVERIFY(ContextRegion::openMenu());
        // The region is hidden through its page, not directly. No events are processed before the
        // check, so the menu must close within this call.
        page->hide();
        QVERIFY(!ContextRegion::openMenu());
    }
};

PLIMOR_UI_TEST_MAIN(ContextRegionTest)
#include "tst_context_region.moc"
