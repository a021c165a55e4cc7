/*
 * Drives the popup menus through a real window and checks where they open, how keys, hover and
 * clicks move through them, and what the caller gets back when they close. A test hands a builder
 * and a global anchor rectangle to a function that opens the menu, then inspects the result
 * through the current menu host, a piece of shared state that is null once the menu has closed.
 * Rows record their ids in a list when chosen, and the value-returning variant is awaited after
 * the close. The setup freezes time on a manual clock and turns animations off, so closing and
 * hover delays can be checked step by step.
 */
#include "core/async/clock.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QMenu>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace std::chrono_literals;

namespace {

QString focusedName()
{
    // With no focus widget the name is empty, so a lost focus shows up as a failed comparison and
    // not as a null dereference.
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString();
}

void enter(QWidget *widget)
{
    // The event is delivered synchronously and the real cursor does not move. No leave event goes
    // to the row entered before, so a test moves from row to row just by calling this again.
    QEnterEvent event(QPointF(2, 2), widget->mapTo(widget->window(), QPointF(2, 2)),
                      widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &event);
}

void key(int key)
{
    // Keys go to whatever holds the focus at that moment, so a test must open its menu first. A
    // failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
    // carries on with its next line.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key));
}

} // namespace

// Qt Test finds the tests by their slots: init and cleanup run around each test function and each
// data row, and a slot ending in _data fills the table for the slot of the same name. Renaming one
// of a pair without the other breaks the link. One instance serves the whole run, so the fields
// carry over between tests unless init resets them.
class MenusTest : public QObject {
    Q_OBJECT

    PlimorContext _context;
    // Time stands still until a test calls advance, which makes delays exact to the millisecond.
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    // Held by a plain pointer and deleted in cleanup. The menus open inside it, so they go with
    // it.
    QWidget *_window = nullptr;
    QStringList _tapped;

    // Builds a row whose label, object name and recorded id are the same string, so that tests can
    // find it by name and compare it with _tapped. A disabled row is made by leaving out its
    // onTap, since a row with neither an action nor a submenu is disabled.
    PMenuItem *row(const QString &id, bool enabled = true, MenuBuilder submenu = {}, bool closeOnTap = true)
    {
        PMenuItem::Options options;
        // Must come before the move below, because it still reads submenu. Rows that open a
        // submenu get no action, so opening one leaves nothing in _tapped.
        if (enabled && !submenu)
            options.onTap = [this, id] { _tapped.append(id); };
        options.submenu = std::move(submenu);
        options.closeOnTap = closeOnTap;
        auto *item = new PMenuItem(_context, id, std::move(options));
        item->setObjectName(id);
        return item;
    }
    // root: first, disabled, more ▸ (inner, other), last
    MenuBuilder nestedMenu()
    {
        // Each call builds new widgets, so one builder can serve several menus. The submenu has
        // its own builder, so "inner" and "other" cannot be found until that level has been
        // opened.
        return [this]() -> QWidget * {
            return new PMenuPanel(
                _context,
                {row(QStringLiteral("first")), row(QStringLiteral("disabled"), false), new PMenuDivider(_context),
                 row(QStringLiteral("more"), true,
                     [this]() -> QWidget * {
                         return new PMenuPanel(_context, {row(QStringLiteral("inner")), row(QStringLiteral("other"))});
                     }),
                 row(QStringLiteral("last"))});
        };
    }
    // Null when no menu is open, which is how the tests check for a close. Verify it before going
    // on to anything that dereferences it.
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }
    QRect levelRect(int level)
    {
        // Level 0 is the root panel and level 1 its submenu. The result is in window coordinates,
        // so it can be compared with the local rectangles the tests start from. A menu must be
        // open.
        QWidget *content = host()->levelContent(level);
        return QRect(_window->mapFromGlobal(content->mapToGlobal(QPoint(0, 0))), content->size());
    }
    // Menus take their anchors in screen coordinates, while the tests think in window ones. Only
    // the corner needs mapping, as the size is the same in both.
    QRectF globalRect(QRectF local) { return QRectF(_window->mapToGlobal(local.topLeft()), local.size()); }

private Q_SLOTS:
    void init()
    {
        _tapped.clear();
        // Set again for each test because the context outlives them and
        // theTransitionRunsOnlyWithAnimations turns animations on. With them off, a close has
        // taken effect by the next line.
        _context.setAnimationsDisabled(true);
        _scope = std::make_unique<ScopedClock>(_clock);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The order matters: deleting the window ends an open menu, the posted deletions are then
        // carried out by hand, and only after that can the check for a leftover host be
        // meaningful. The clock scope goes last, so that it covers the teardown too.
        delete _window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!currentMenuHost());
        _scope.reset();
    }

    void placement_data()
    {
        // Placements travel as int and are cast back in the test. The gap is not a column, since
        // it follows from the placement.
        QTest::addColumn<int>("placement");
        QTest::addColumn<bool>("alignEnd");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("child");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<QPointF>("position");
        const QSizeF menu(220, 200);
        const QSizeF overlay(1000, 700);
        const int below = int(PMenuPlacement::below), above = int(PMenuPlacement::above),
                  right = int(PMenuPlacement::right), cursor = int(PMenuPlacement::cursor);
        // The menu starts one gap under the anchor: 100 + 30 + 8 = 138.
        QTest::newRow("below in open space")
            << below << false << QRectF(100, 100, 80, 30) << menu << 0.0 << QPointF(100, 138);
        // Below would end at 638 + 200 = 838, past the last usable line at 700 - 8 = 692, so the
        // menu flips to 600 - 8 - 200 = 392.
        QTest::newRow("below at the bottom opens above")
            << below << false << QRectF(100, 600, 80, 30) << menu << 0.0 << QPointF(100, 392);
        // Below would end at 838 and above would start at -208, so neither fits. The side stays
        // and the menu is pushed up until it ends at the margin: 700 - 8 - 500 = 192.
        QTest::newRow("below with room on neither side stays below, clamped")
            << below << false << QRectF(100, 300, 80, 30) << QSizeF(220, 500) << 0.0 << QPointF(100, 192);
        // Clamping to the bottom margin would give 700 - 8 - 900 = -208. The top margin wins, so
        // the start of the menu stays visible.
        QTest::newRow("taller than the window starts at the margin")
            << below << false << QRectF(100, 300, 80, 30) << QSizeF(220, 900) << 0.0 << QPointF(100, 8);
        QTest::newRow("above at the top opens below")
            << above << false << QRectF(100, 20, 80, 30) << menu << 0.0 << QPointF(100, 58);
        QTest::newRow("above in open space")
            << above << false << QRectF(100, 400, 80, 30) << menu << 0.0 << QPointF(100, 192);
        // The right edges meet: 420 + 80 - 220 = 280.
        QTest::newRow("end-aligned under a button")
            << below << true << QRectF(420, 100, 80, 30) << menu << 0.0 << QPointF(280, 138);
        QTest::newRow("end-aligned at the left edge is clamped")
            << below << true << QRectF(0, 100, 40, 30) << menu << 0.0 << QPointF(8, 138);
        // Sideways there is no flip for this placement, only a shift back inside the margin: 1000
        // - 8 - 220 = 772.
        QTest::newRow("below at the right edge is clamped")
            << below << false << QRectF(950, 100, 40, 30) << menu << 0.0 << QPointF(772, 138);
        // The offset moves the menu along the anchor's edge: x is 100 + 220 + 6 = 326 and y is 100
        // - 8 = 92.
        QTest::newRow("right in open space")
            << right << false << QRectF(100, 100, 220, 32) << menu << -8.0 << QPointF(326, 92);
        // On the right the menu would run from 926 to 1146, so it goes to the other side of the
        // anchor with the same gap: 700 - 6 - 220 = 474.
        QTest::newRow("right at the right edge flips left")
            << right << false << QRectF(700, 100, 220, 32) << menu << -8.0 << QPointF(474, 92);
        QTest::newRow("right at the bottom is clamped")
            << right << false << QRectF(100, 650, 220, 32) << menu << -8.0 << QPointF(326, 492);
        QTest::newRow("cursor in open space")
            << cursor << false << QRectF(300, 300, 0, 0) << menu << 0.0 << QPointF(300, 300);
        // The corner at the pointer changes on both axes, with no gap: 990 - 220 = 770 and 690 -
        // 200 = 490.
        QTest::newRow("cursor at the bottom right opens up and left")
            << cursor << false << QRectF(990, 690, 0, 0) << menu << 0.0 << QPointF(770, 490);
        QTest::newRow("cursor at the top left corner keeps the margin")
            << cursor << false << QRectF(2, 3, 0, 0) << menu << 0.0 << QPointF(8, 8);
    }
    void placement()
    {
        QFETCH(int, placement);
        QFETCH(bool, alignEnd);
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, child);
        QFETCH(qreal, offset);
        QFETCH(QPointF, position);
        // Beside an anchor the gap is 6, and for the other placements 8. The expected positions in
        // the table depend on these two numbers.
        const qreal gap = PMenuPlacement(placement) == PMenuPlacement::right ? 6 : 8;
        QCOMPARE(
            anchoredMenuPosition(alignEnd, anchor, child, PMenuPlacement(placement), QSizeF(1000, 700), gap, offset),
            position);
    }

    void anOpenMenuIsPlacedFromItsAnchorAndFitsTheWindow()
    {
        // A menu whose rows outgrow the window scrolls inside it.
        auto builder = [this]() -> QWidget * {
            QList<QWidget *> rows;
            // Plain rows are at least 32 high, so forty need 1280 or more, well over the 684 that
            // the window can offer.
            for (int i = 0; i < 40; ++i)
                rows.append(row(QStringLiteral("row%1").arg(i)));
            return new PMenuPanel(_context, rows);
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::below;
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), builder, options);
        QVERIFY(host());
        // The height is the window less both margins, 700 - 16 = 684, and the top therefore sits
        // at 8. The panel covers its anchor rather than shrinking to the space beneath it.
        QCOMPARE(levelRect(0), QRect(100, 8, 220, 684));
        auto *panel = qobject_cast<PMenuPanel *>(host()->levelContent(0));
        QVERIFY(panel->scrollArea()->verticalScrollBar()->maximum() > 0);
        // Walking up from the top wraps to the last row, which scrolls into view.
        key(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("row39"));
        QWidget *viewport = panel->scrollArea()->viewport();
        auto *last = _window->findChild<PMenuItem *>(QStringLiteral("row39"));
        QVERIFY(panel->scrollArea()->verticalScrollBar()->value() > 0);
        // The whole row must lie inside the viewport, so a row scrolled only partly into view
        // fails.
        QVERIFY(viewport->rect().contains(QRect(last->mapTo(viewport, QPoint(0, 0)), last->size())));
    }

    void keyboardWalksTheMenuAndItsSubmenu()
    {
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        QVERIFY(host());
        // The host holds the focus at first: no row is lit.
        QCOMPARE(QApplication::focusWidget(), host());
        key(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("first"));
        // The disabled row is skipped.
        key(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("more"));
        // The first press reaches "last" and the second wraps round to "first".
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("first"));
        key(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("last"));
        key(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("more"));
        // Right opens the submenu beside the panel and moves into it.
        key(Qt::Key_Right);
        QCOMPARE(host()->levelCount(), 2);
        QCOMPARE(focusedName(), QStringLiteral("inner"));
        const QRect root = levelRect(0);
        const QRect sub = levelRect(1);
        auto *more = _window->findChild<PMenuItem *>(QStringLiteral("more"));
        // QRect::right() is the last column inside the rectangle, so the edge is one further on.
        // The root spans 100 to 319, and with the gap of 6 the submenu starts at 326.
        QCOMPARE(sub.left(), root.right() + 1 + 6);
        // The submenu starts 8 above its row, the same offset that the placement table uses for
        // menus opening to the right.
        QCOMPARE(sub.top(), more->mapTo(_window, QPoint(0, 0)).y() - 8);
        QVERIFY(more->active());
        key(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("other"));
        // Left closes the submenu and goes back to its row; at the root it does nothing.
        key(Qt::Key_Left);
        QCOMPARE(host()->levelCount(), 1);
        QCOMPARE(focusedName(), QStringLiteral("more"));
        key(Qt::Key_Left);
        QCOMPARE(host()->levelCount(), 1);
        QVERIFY(host());
        // Enter on a submenu row opens it too; Enter on a plain row closes and runs it.
        key(Qt::Key_Return);
        QCOMPARE(host()->levelCount(), 2);
        QCOMPARE(focusedName(), QStringLiteral("inner"));
        // Space chooses a row just as Return does. Only "inner" is recorded, because the row that
        // led to it has no action of its own.
        key(Qt::Key_Space);
        QCOMPARE(_tapped, QStringList{QStringLiteral("inner")});
        QVERIFY(!host());
    }

    void escapeClosesEveryLevelWithoutAValue()
    {
        // The menu opens during the call, not when the task is awaited, so the test can work the
        // menu first and collect the result afterwards.
        auto task = showAnchoredMenu(globalRect(QRectF(100, 100, 80, 30)), nestedMenu(), _window, &_context);
        QVERIFY(host());
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Right);
        QCOMPARE(host()->levelCount(), 2);
        key(Qt::Key_Escape);
        QVERIFY(!host());
        // An invalid QVariant is the answer for a menu closed without a choice, which keeps it
        // distinct from a chosen value.
        QCOMPARE(plimor::test::await(std::move(task)), QVariant());
        QVERIFY(_tapped.isEmpty());
    }

    void aChosenValueCompletesTheMenu()
    {
        auto builder = [this]() -> QWidget * {
            // The action needs its own row to find the route, but the row is constructed from
            // options that already hold the action. The shared holder breaks the circle: it is
            // empty when captured and filled in once the row exists.
            auto self = std::make_shared<QPointer<PMenuItem>>();
            PMenuItem::Options options;
            // The action closes the route itself in order to pass a value. The row must not close
            // the menu on its own account as well.
            options.closeOnTap = false;
            options.onTap = [self] { AnchoredMenuRoute::of(*self)->close(QStringLiteral("picked")); };
            auto *pick = new PMenuItem(_context, QStringLiteral("pick"), options);
            pick->setObjectName(QStringLiteral("pick"));
            *self = pick;
            return new PMenuPanel(_context, {pick});
        };
        auto task = showAnchoredMenu(globalRect(QRectF(100, 100, 80, 30)), builder, _window, &_context);
        QTest::mouseClick(_window->findChild<PMenuItem *>(QStringLiteral("pick")), Qt::LeftButton);
        QVERIFY(!host());
        QCOMPARE(plimor::test::await(std::move(task)), QVariant(QStringLiteral("picked")));
    }

    void hoverOpensAndClosesSubmenusInVirtualTime()
    {
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        auto *more = _window->findChild<PMenuItem *>(QStringLiteral("more"));
        auto *first = _window->findChild<PMenuItem *>(QStringLiteral("first"));
        enter(more);
        // The submenu opens after 90 ms of hovering, so at 89 it must still be shut and one more
        // millisecond opens it.
        _clock.advance(89ms);
        QCOMPARE(host()->levelCount(), 1);
        _clock.advance(1ms);
        QCOMPARE(host()->levelCount(), 2);
        // Hovering the open submenu's row again schedules nothing.
        enter(more);
        QCOMPARE(_clock.pendingTimers(), 0);
        // Crossing a plain row on the way into the submenu does not close it.
        enter(first);
        // The plain row starts a delayed close. At 30 ms it has not yet fired, and entering
        // "inner" calls it off, so the further 100 ms pass without effect.
        _clock.advance(30ms);
        enter(_window->findChild<PMenuItem *>(QStringLiteral("inner")));
        _clock.advance(100ms);
        QCOMPARE(host()->levelCount(), 2);
        enter(first);
        // With nothing to call it off this time, the close has happened by 60 ms.
        _clock.advance(60ms);
        QCOMPARE(host()->levelCount(), 1);
        // Focus never stays in a closed level.
        QVERIFY(!QApplication::focusWidget() || host()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == host());
    }

    void rowsCloseOrStayOpenAsAsked()
    {
        auto builder = [this]() -> QWidget * {
            return new PMenuPanel(_context,
                                  {row(QStringLiteral("stays"), true, {}, false), row(QStringLiteral("closes"))});
        };
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), builder);
        auto *stays = _window->findChild<PMenuItem *>(QStringLiteral("stays"));
        QTest::mouseClick(stays, Qt::LeftButton);
        QCOMPARE(_tapped, QStringList{QStringLiteral("stays")});
        QVERIFY(host());
        QTest::mouseClick(_window->findChild<PMenuItem *>(QStringLiteral("closes")), Qt::LeftButton);
        QCOMPARE(_tapped, (QStringList{QStringLiteral("stays"), QStringLiteral("closes")}));
        QVERIFY(!host());
    }

    void aPressOutsideTheMenuClosesIt()
    {
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        QVERIFY(host());
        // The press lands on the host, outside every level, and reaches the route.
        QTest::mouseClick(host(), Qt::LeftButton, {}, QPoint(900, 600));
        QVERIFY(!host());
        QVERIFY(_tapped.isEmpty());
    }

    void theMenuOutlivesARebuildOfItsAnchor()
    {
        auto *button = new QPushButton(QStringLiteral("open"), _window);
        button->setGeometry(300, 200, 120, 32);
        button->show();
        // The anchor is a rectangle copied out of the button, not a link to it. That is why the
        // button can be deleted below while the menu stays open.
        const QRectF anchor = anchorRectOf(button);
        QCOMPARE(anchor, globalRect(QRectF(300, 200, 120, 32)));
        AnchoredMenuOptions options;
        options.alignEnd = true;
        auto task = showAnchoredMenu(anchor, nestedMenu(), _window, &_context, options);
        const QRect placed = levelRect(0);
        // End alignment puts the right edges together at 300 + 120 = 420, and the top is 200 + 32
        // + 8 = 240.
        QCOMPARE(placed.topLeft(), QPoint(420 - 220, 240));
        // The screen rebuilds: the button goes and a new one takes its place.
        delete button;
        auto *rebuilt = new QPushButton(QStringLiteral("open"), _window);
        rebuilt->setGeometry(300, 200, 120, 32);
        rebuilt->show();
        QCoreApplication::processEvents();
        QVERIFY(host());
        QCOMPARE(levelRect(0), placed);
        key(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("first"));
        // The window grows: the menu stays at its anchor.
        _window->resize(1100, 800);
        QCoreApplication::processEvents();
        QCOMPARE(levelRect(0), placed);
        // The menu closes with its window and the wait ends with nothing.
        _window->close();
        QVERIFY(!host());
        QCOMPARE(plimor::test::await(std::move(task)), QVariant());
    }

    // A control hidden or retired by the time its place is read, or a menu
    // given no place at all, opens at the last press in the window, else at
    // the window's centre: never in its corner. Each case is reported.
    void aMenuWithoutAPlaceOpensAtThePressOrTheCentre_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("at");
        const QPoint centre(500, 350);
        for (const char *source : {"hidden", "retired", "empty"}) {
            QTest::addRow("%s, after a press", source)
                << QString::fromLatin1(source) << QPoint(640, 420) << QPoint(640, 420);
            // A null point stands for no press at all, and (-1, -1) in the next row for a press in
            // a second window. Neither is used as a click position.
            QTest::addRow("%s, no press", source) << QString::fromLatin1(source) << QPoint() << centre;
            QTest::addRow("%s, press in another window", source)
                << QString::fromLatin1(source) << QPoint(-1, -1) << centre;
        }
    }
    void aMenuWithoutAPlaceOpensAtThePressOrTheCentre()
    {
        QFETCH(QString, source);
        QFETCH(QPoint, press);
        QFETCH(QPoint, at);
        // Static because the hook's lambda captures nothing. It keeps its contents from one data
        // row to the next, hence the clear.
        static QStringList reported;
        reported.clear();
        setEmptyAnchorHook([](const QWidget *, const char *what) { reported.append(QString::fromLatin1(what)); });
        PointerTracker::install();
        // Forgets presses left by earlier tests and rows, which would otherwise turn up as the
        // menu's place in the "no press" cases. It has to come before the clicks below.
        PointerTracker::reset();
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        std::unique_ptr<QWidget> other;
        if (press == QPoint(-1, -1)) {
            other = std::make_unique<QWidget>();
            // Placed 40 pixels beyond the main window's right side, so that the two do not overlap
            // and the press belongs clearly to the other one.
            other->setGeometry(_window->geometry().translated(_window->width() + 40, 0));
            other->show();
            QVERIFY(QTest::qWaitForWindowExposed(other.get()));
            QTest::mouseClick(other.get(), Qt::LeftButton, {}, QPoint(20, 20));
            _window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(_window));
        } else if (!press.isNull()) {
            QTest::mouseClick(_window, Qt::LeftButton, {}, press);
        }
        auto *button = new QPushButton(QStringLiteral("share"), _window);
        button->setGeometry(300, 200, 120, 32);
        button->show();
        QRectF anchor;
        if (source == u"hidden") {
            button->hide();
            anchor = anchorRectOf(button);
        } else if (source == u"retired") {
            button->hide();
            // Detaching leaves the button without an owner, so this branch deletes it by hand once
            // its rectangle has been read.
            button->setParent(nullptr);
            anchor = anchorRectOf(button);
            delete button;
        }
        AnchoredMenuOptions options;
        // This placement adds no gap, so the panel's top left corner is exactly the fallback point
        // and can be compared with it directly.
        options.placement = PMenuPlacement::cursor;
        openAnchoredMenu(_context, _window, anchor, nestedMenu(), options);
        QVERIFY(host());
        QCOMPARE(levelRect(0).topLeft(), at);
        // One report per case: reading a hidden button reports, and opening from what was read
        // does not report a second time. The "empty" case never reads a widget, so its report
        // comes from the opening.
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.first(), source == u"empty" ? QStringLiteral("menu opened from an empty anchor")
                                                      : QStringLiteral("anchor read from a hidden widget"));
        // The hook is global, so it is removed before other tests open their menus.
        setEmptyAnchorHook(nullptr);
        key(Qt::Key_Escape);
    }

    void destroyingTheWindowEndsTheWait()
    {
        auto task = showAnchoredMenu(globalRect(QRectF(10, 10, 10, 10)), nestedMenu(), _window, &_context);
        QVERIFY(host());
        delete _window;
        // Cleared at once so that cleanup does not delete the window a second time if a check
        // below fails and returns early.
        _window = nullptr;
        QVERIFY(!currentMenuHost());
        QCOMPARE(plimor::test::await(std::move(task)), QVariant());
        _window = new QWidget;
    }

    void oneMenuAtATimeUnlessNested()
    {
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        QPointer<PMenuHost> first = host();
        openAnchoredMenu(_context, _window, globalRect(QRectF(500, 100, 80, 30)), nestedMenu());
        // The replaced menu is deleted through a posted event, and no event loop runs here.
        // Without this call the guarded pointer would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QPointer<PMenuHost> outer = host();
        AnchoredMenuOptions nested;
        // By default opening a menu dismisses the current one, as seen above. Turning that off
        // stacks the new menu on the old, and closing it makes the old one current again.
        nested.dismissCurrent = false;
        AnchoredMenuRoute *inner =
            openAnchoredMenu(_context, _window, globalRect(QRectF(520, 140, 80, 30)), nestedMenu(), nested);
        QVERIFY(outer);
        QCOMPARE(host(), inner->host());
        inner->close();
        QCOMPARE(host(), outer.data());
        // An outer menu closed under a nested one is not made current again.
        inner = openAnchoredMenu(_context, _window, globalRect(QRectF(520, 140, 80, 30)), nestedMenu(), nested);
        // Closed in the wrong order on purpose: the outer one first, then the nested one that
        // would normally hand back to it.
        AnchoredMenuRoute::of(outer)->close();
        inner->close();
        QVERIFY(!host());
    }

    void destructiveRowsAndSliders()
    {
        QList<double> changes;
        QList<double> ends;
        QPointer<PMenuSlider> slider;
        auto builder = [&]() -> QWidget * {
            PMenuItem::Options danger;
            danger.destructive = true;
            danger.onTap = [this] { _tapped.append(QStringLiteral("delete")); };
            auto *remove = new PMenuItem(_context, QStringLiteral("delete"), danger);
            remove->setObjectName(QStringLiteral("delete"));
            PMenuSlider::Options options;
            options.onChanged = [&](double value) { changes.append(value); };
            options.onChangeEnd = [&](double value) { ends.append(value); };
            options.semanticFormatter = [](double value) { return QStringLiteral("%1 %").arg(qRound(value)); };
            // The starting value 250 is outside the range 0 to 200, and is expected to read as
            // 200.
            slider = new PMenuSlider(_context, QStringLiteral("volume"), 250, 0, 200, options);
            return new PMenuPanel(_context, {slider, new PMenuDivider(_context), remove});
        };
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), builder);
        auto *remove = _window->findChild<PMenuItem *>(QStringLiteral("delete"));
        const QColor resting = remove->textColour();
        // QColor::fromRgb sets full opacity whatever the top byte holds, so six hex digits are
        // enough for the comparison.
        QCOMPARE(resting, _context.theme().isDark() ? QColor::fromRgb(0xF2777A) : QColor::fromRgb(0xC62E39));
        // From the host the first Down passes over the slider and lands on the row, which then
        // switches to white on a red fill.
        key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), remove);
        QCOMPARE(remove->textColour(), QColor(Qt::white));
        QCOMPARE(remove->backgroundColour(), QColor::fromRgb(0xD83C3E));

        // The slider shows its value clamped into its range and moves by keys.
        QCOMPARE(slider->value(), 200.0);
        slider->track()->setFocus();
        key(Qt::Key_Left);
        // One key press moves the value by 10, from 200 to 190, and reports both a change and the
        // end of a change.
        QCOMPARE(changes, QList<double>{190.0});
        QCOMPARE(ends, QList<double>{190.0});
        QCOMPARE(slider->track()->accessibleDescription(), QStringLiteral("190 %"));
        key(Qt::Key_Home);
        QCOMPARE(slider->value(), 0.0);
        // A click on the track jumps there and ends the change.
        QTest::mouseClick(slider->track(), Qt::LeftButton, {}, QPoint(slider->track()->width() - 8, 10));
        QCOMPARE(slider->value(), 200.0);
        QCOMPARE(ends.last(), 200.0);
        // The menu's own keys still work from the slider.
        slider->track()->setFocus();
        key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), remove);
        key(Qt::Key_Return);
        QCOMPARE(_tapped, QStringList{QStringLiteral("delete")});
        QVERIFY(!host());
    }

    // A row that cannot be chosen reads as such on either surface: its label
    // and caption are dimmed well below the enabled row's, not merely the
    // secondary text, which the dark theme draws nearly as bright.
    void disabledRowsLookDisabled_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void disabledRowsLookDisabled()
    {
        QFETCH(bool, dark);
        const PlimorTheme &before = _context.theme();
        _context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, QStringLiteral("en"), false));
        PMenuItem::Options options;
        options.caption = QStringLiteral("needs the engine");
        // Without an action both rows would be disabled from the start. Given one, they differ
        // only by the setEnabled call below.
        options.onTap = [] {};
        PMenuItem enabled(_context, QStringLiteral("strong"), options);
        PMenuItem disabled(_context, QStringLiteral("strong"), options);
        disabled.setEnabled(false);
        const QColor on = enabled.textColour();
        const QColor off = disabled.textColour();
        QCOMPARE(on.alphaF(), 1.0);
        QVERIFY2(off.alphaF() < 0.5, qPrintable(off.name(QColor::HexArgb)));
        // rgb() leaves the opacity out, so this checks that dimming keeps the surface's text
        // colour and changes only its alpha.
        QCOMPARE(off.rgb(), _context.theme().colors.onSurface.rgb());
        _context.setTheme(before);
    }

    void rowHeights()
    {
        PMenuItem plain(_context, QStringLiteral("plain"), {});
        PMenuItem::Options withCaption;
        withCaption.caption = QStringLiteral("a second, smaller line");
        PMenuItem captioned(_context, QStringLiteral("captioned"), withCaption);
        // These are minimums, so a font that makes the rows taller still passes.
        QVERIFY(plain.heightForWidth(204) >= 32);
        QVERIFY(captioned.heightForWidth(204) >= 44);
        // The empty options hold neither an action nor a submenu. Such a row is disabled and
        // refuses the focus, which is how keyboard walking comes to skip it.
        QVERIFY(!plain.isEnabled());
        QCOMPARE(plain.focusPolicy(), Qt::NoFocus);
    }

    void aRightClickOpensTheRegionMenuAtThePointer()
    {
        QStringList chosen;
        auto entry = [&chosen](const char *id) {
            MenuAction action;
            action.id = QString::fromLatin1(id);
            action.icon = PGlyph::line(59659);
            action.onSelected = [&chosen, id] { chosen.append(QString::fromLatin1(id)); };
            return action;
        };
        auto *outer = new ContextRegion(
            _context, false,
            [&] {
                return QList<MenuAction>{entry("open"), entry("delete"), entry("copyId")};
            },
            new QWidget, _window);
        outer->setGeometry(0, 0, 1000, 700);
        // Nested inside the outer region, covering 600 to 699 across and 400 to 499 down. A
        // right-click there should bring up the inner menu and not the outer one.
        auto *inner = new ContextRegion(
            _context, false, [&] { return QList<MenuAction>{entry("pin")}; }, new QWidget, outer);
        inner->setGeometry(600, 400, 100, 100);
        outer->show();
        inner->show();
        QTest::mouseClick(outer, Qt::RightButton, {}, QPoint(980, 690));
        QVERIFY(host());
        QVERIFY(!ContextRegion::openMenu());
        // Opens up and to the left of the pointer near the corner.
        const QRect placed = levelRect(0);
        // The pointer is at (980, 690), inside the margins at 992 and 692. The panel flips on both
        // axes without being clamped, so its bottom right corner meets the pointer exactly.
        QCOMPARE(placed.right() + 1, 980);
        QCOMPARE(placed.bottom() + 1, 690);
        QStringList rows;
        // Collects rows and dividers in their order in the panel, with a dash for a divider. The
        // delete entry is expected to have one on either side.
        for (QWidget *child : host()->levelContent(0)->findChildren<QWidget *>())
            if (qobject_cast<PMenuItem *>(child) || qobject_cast<PMenuDivider *>(child))
                rows.append(qobject_cast<PMenuDivider *>(child) ? QStringLiteral("-") : child->objectName());
        QCOMPARE(rows, (QStringList{QStringLiteral("menu-open"), QStringLiteral("-"), QStringLiteral("menu-delete"),
                                    QStringLiteral("-"), QStringLiteral("menu-copyId")}));
        QPointer<PMenuHost> first = host();
        // A right-click inside the menu leaves it alone.
        QTest::mouseClick(_window->childAt(placed.center()), Qt::RightButton);
        QCOMPARE(host(), first.data());
        // Outside it, the menu makes way for the region's own.
        QTest::mouseClick(first, Qt::RightButton, {}, QPoint(650, 450));
        QVERIFY(host());
        QVERIFY(host() != first);
        QVERIFY(host()->levelContent(0)->findChild<PMenuItem *>(QStringLiteral("menu-pin")));
        QTest::mouseClick(host()->levelContent(0)->findChild<PMenuItem *>(QStringLiteral("menu-pin")), Qt::LeftButton);
        QCOMPARE(chosen, QStringList{QStringLiteral("pin")});
        QVERIFY(!host());
    }

    void desktopRowsFollowTheirEntries()
    {
        QList<QRectF> at;
        MenuAction withRect;
        withRect.id = QStringLiteral("moreReactions");
        // An entry with both callbacks must use only the one that receives the row's rectangle, so
        // reaching this one fails the test.
        withRect.onSelected = [] { QFAIL("the rectangle variant runs instead"); };
        withRect.onSelectedAt = [&at](QRectF rect) { at.append(rect); };
        MenuAction disabled;
        disabled.id = QStringLiteral("remind");
        disabled.enabled = false;
        disabled.submenu = [] { return QList<MenuAction>{}; };
        MenuAction emoji;
        emoji.id = QStringLiteral("react");
        emoji.leading = QStringLiteral("👍");
        emoji.onSelected = [] {};
        // The rows are made before the menu so that they can be inspected first. The builder below
        // hands over these same widgets, so unlike the other builders it can be used only once.
        const QList<QWidget *> rows = desktopMenuRows(_context, {withRect, disabled, emoji});
        QCOMPARE(rows.size(), 3);
        auto *remind = qobject_cast<PMenuItem *>(rows[1]);
        QVERIFY(!remind->isEnabled());
        QVERIFY(!remind->hasSubmenu());
        auto *react = qobject_cast<PMenuItem *>(rows[2]);
        QVERIFY(react->options().leading);
        QVERIFY(!react->options().icon);
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)),
                         [this, rows]() -> QWidget * { return new PMenuPanel(_context, rows); });
        auto *reactions = qobject_cast<PMenuItem *>(rows[0]);
        // Measured before the click, because the click closes the menu that holds the row. The
        // callback must get this same rectangle in screen coordinates.
        const QRectF rect(reactions->mapToGlobal(QPointF(0, 0)), QSizeF(reactions->size()));
        QTest::mouseClick(reactions, Qt::LeftButton);
        QCOMPARE(at, QList<QRectF>{rect});
        QVERIFY(!host());
    }

    void theTransitionRunsOnlyWithAnimations()
    {
        // Without animations the menu shows and goes at once.
        AnchoredMenuRoute *route =
            openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        QVERIFY(!route->host()->graphicsEffect());
        route->close();
        // The route is hidden straight away but its deletion comes later, which is why it can
        // still be asked here.
        QVERIFY(route->isHidden());

        _context.setAnimationsDisabled(false);
        route = openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), nestedMenu());
        QPointer<AnchoredMenuRoute> guard(route);
        QVERIFY(route->host()->graphicsEffect());
        // The fade is not driven by advancing the manual clock. QTRY_VERIFY keeps the event loop
        // running until the effect has been taken off the host.
        QTRY_VERIFY(!route->host()->graphicsEffect());
        // Closing: no longer the open menu at once, gone after its fade.
        route->close();
        QVERIFY(!host());
        QVERIFY(route->isVisible());
        QTRY_VERIFY(!guard);
    }

    void aSelectionInsideAPopoverKeepsThePopoverOpen()
    {
        QVariantList chosen;
        QPointer<PSelectionMenuButton> button;
        // The last field marks the option already selected, so "Alpha" is expected to show as
        // checked.
        const QList<PMenuOption> options{{QStringLiteral("a"), QStringLiteral("Alpha"), true},
                                         {QStringLiteral("b"), QStringLiteral("Beta"), false}};
        auto builder = [&]() -> QWidget * {
            button = new PSelectionMenuButton(_context, QStringLiteral("choose"), options,
                                              [&chosen](QVariant value) { chosen.append(value); });
            return new PMenuPanel(_context, {button});
        };
        openAnchoredMenu(_context, _window, globalRect(QRectF(100, 100, 80, 30)), builder);
        QPointer<PMenuHost> popover = host();
        button->open();
        QVERIFY(host() != popover);
        // value() gives null when there are too few rows, so the next line fails cleanly instead
        // of reading past the end.
        auto *beta = host()->levelContent(0)->findChildren<PMenuItem *>().value(1);
        QVERIFY(beta);
        QCOMPARE(beta->label(), QStringLiteral("Beta"));
        QVERIFY(host()->levelContent(0)->findChildren<PMenuItem *>().value(0)->isChecked());
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(chosen, QVariantList{QStringLiteral("b")});
        // The choice closes only the nested menu, and the popover holding the button is current
        // again.
        QCOMPARE(host(), popover.data());

        // A narrow window gets the platform's popup menu.
        AnchoredMenuRoute::current()->close();
        auto *narrow = new QWidget;
        narrow->resize(500, 400);
        auto *plain = new PSelectionMenuButton(
            _context, QStringLiteral("choose"), options, [&chosen](QVariant value) { chosen.append(value); }, true, {},
            nullptr, narrow);
        narrow->show();
        QVERIFY(QTest::qWaitForWindowExposed(narrow));
        plain->open();
        QVERIFY(plain->popup());
        QVERIFY(!host());
        // Drawn on the theme's raised surface, not the platform's pale one.
        QCOMPARE(plain->popup()->palette().color(QPalette::Window), _context.surfaces().raised);
        QCOMPARE(plain->popup()->palette().color(QPalette::WindowText), _context.colors().onSurface);
        // Triggers the action directly, without a click on the popup. The choice must still reach
        // the same callback.
        plain->popup()->actions().value(0)->trigger();
        QCOMPARE(chosen.last(), QVariant(QStringLiteral("a")));
        // This window has no parent and cleanup knows only _window, so it is deleted here.
        delete narrow;
    }
};

PLIMOR_UI_TEST_MAIN(MenusTest)
#include "tst_menus.moc"
