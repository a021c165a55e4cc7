// The call mosaic: the grid rule, the focused layout's sizes, real clicks and
// keys through the window's shortcuts, cards kept across updates, and the
// full-window page's life (one at a time, the hook around it, a mosaic that
// goes away under it).
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/voice/call_mosaic.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The texts differ from one another, so a test that reads one back, as the ended page's test does,
// cannot match the wrong label.
const MosaicLabels labels{u"Back to grid"_s, u"Full screen"_s, u"Exit full screen"_s, u"This stream has ended."_s};

MosaicTile tile(const QString &id, bool canFullscreen = true, MosaicKind kind = MosaicKind::camera,
                bool speaking = false)
{
    MosaicTile made;
    made.id = id;
    made.label = u"Tile "_s + id;
    made.kind = kind;
    made.speaking = speaking;
    made.canFullscreen = canFullscreen;
    // The key starts out equal to the id. A test that wants the view rebuilt changes the key alone
    // and keeps the tile's identity.
    made.contentKey = id;
    // The id is captured by value because the mosaic calls the builder long after tile() has
    // returned. Slot and id go into the object name, so "view-1-main" tells which tile was built
    // for which place.
    made.builder = [id](MosaicSlot slot) {
        auto *view = new QWidget;
        view->setObjectName(u"view-"_s + id + u"-"_s + mosaicSlotName(slot));
        return view;
    };
    return made;
}

// Ids count from 1 while list positions count from 0, so shown[1] in the tests below is tile "2".
QList<MosaicTile> tiles(int count)
{
    QList<MosaicTile> made;
    for (int index = 0; index < count; ++index)
        made.append(tile(QString::number(index + 1)));
    return made;
}

// Counts the Escapes that came up to the shell unhandled. Installed on the
// application after the shortcuts, it hears them first.
class EscapeWitness : public QObject {
public:
    // The witness outlives each test's window. The QPointer turns null with the scope, and a null
    // scope matches no watched object.
    QPointer<QWidget> scope;
    int reached = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A key nobody accepts is offered to one parent after another, and an application filter
        // sees each delivery. Counting only those to the scope leaves out an Escape that the
        // mosaic or its page consumed.
        if (watched == scope && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            ++reached;
        // Returning false lets the event go on, so watching changes nothing in what the shortcuts
        // receive.
        return false;
    }
};

} // namespace

// Every test gets a new context from init(). Those that need widgets then call show(), which
// builds window, scope and mosaic, and cleanup() takes all of it down in reverse order.
class CallMosaicTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // The window owns the scope, which owns the mosaic. The two raw pointers below are therefore
    // valid only between show() and cleanup().
    std::unique_ptr<QWidget> _window;
    QWidget *_scope = nullptr;
    CallMosaic *_mosaic = nullptr;
    EscapeWitness _witness;
    // Counts calls of the system full-screen hook, on entering and on leaving alike, so a page
    // that opened and closed leaves 2.
    int _hookCalls = 0;

    // The mosaic inside a shell scope with the window's shortcuts, as the
    // signed-in window has them.
    void show(QSize size, QList<MosaicTile> shown, bool compact = false)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(size);
        _scope = new QWidget(_window.get());
        _scope->setGeometry(_window->rect());
        new RootShortcuts(*_context, _scope);
        _witness.scope = _scope;
        qApp->installEventFilter(&_witness);
        CallMosaic::Options options;
        options.labels = labels;
        options.speakingColor = QColor(0x3B, 0xA5, 0x5D);
        options.compact = compact;
        // The flag is ignored and the coroutine ends at once, so the hook never delays the page.
        options.systemFullscreen = [this](bool) -> QCoro::Task<> {
            ++_hookCalls;
            co_return;
        };
        _mosaic = new CallMosaic(*_context, options, _scope);
        _mosaic->setGeometry(_scope->rect());
        _mosaic->setTiles(std::move(shown));
        _window->show();
        // Qt reports a focus widget only in an active window, and pressKey() depends on one.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QCoreApplication::processEvents();
    }

    static void pressKey(int key)
    {
        // The key goes to whatever has the focus and travels up from there, as a typed key would.
        // Sending it to the mosaic directly would skip the order that the Escape tests are about.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key(key));
        QCoreApplication::processEvents();
    }

    // Starts the page for `id` and leaves it running.
    struct Opening {
        bool done = false;
        bool failed = false;
    };
    // The parameters are taken by value because the coroutine outlives the call. Callers drop the
    // returned task, which leaves the coroutine running. The mosaic pointer is used only to start
    // the page, so a test may delete the mosaic while this waits.
    static QCoro::Task<> open(CallMosaic *mosaic, QString id, std::shared_ptr<Opening> state)
    {
        try {
            co_await mosaic->fullscreen(std::move(id));
        } catch (...) {
            // Nobody awaits the dropped task, so an exception would otherwise go unnoticed.
            state->failed = true;
        }
        // Set after success and failure alike, so a test can wait for the end first and then ask
        // how it went.
        state->done = true;
    }

private Q_SLOTS:
    void init()
    {
        _context = galleryContext(true, u"en"_s, false);
        QVERIFY(_context);
        // The witness and the counters belong to the test object, which lives through all tests,
        // so they have to be reset by hand.
        _witness.reached = 0;
        _hookCalls = 0;
    }
    void cleanup()
    {
        // show() installs the filter anew each time. For tests that never called it, removing it
        // has no effect.
        qApp->removeEventFilter(&_witness);
        _window.reset();
        // Widgets given to deleteLater() are destroyed here, while the context they were built
        // with still exists. Resetting the context first would leave them with a dangling
        // reference.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _context.reset();
    }

    void gridChoosesTheLargestTiles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("width");
        const double unbounded = std::numeric_limits<double>::infinity();
        QTest::newRow("no tiles") << 0 << QSizeF(1000, 600) << false << 1 << 0.0;
        QTest::newRow("no width") << 3 << QSizeF(0, 600) << false << 1 << 0.0;
        QTest::newRow("compact, one") << 1 << QSizeF(600, 400) << true << 1 << 600.0;
        QTest::newRow("compact, two") << 2 << QSizeF(600, 400) << true << 1 << 600.0;
        // Compact grids look at the width alone: with a gap of 8, two columns get (600 - 8) / 2 =
        // 296, even though the area is only 40 high.
        QTest::newRow("compact, three, height ignored") << 3 << QSizeF(600, 40) << true << 2 << 296.0;
        QTest::newRow("four on 1000x600") << 4 << QSizeF(1000, 600) << false << 2 << 496.0;
        QTest::newRow("one, capped") << 1 << QSizeF(1920, 1080) << false << 1 << 960.0;
        // One column and two would both reach the cap of 960. On a tie the smaller number of
        // columns wins.
        QTest::newRow("two at the cap keep one column") << 2 << QSizeF(2200, 1300) << false << 1 << 960.0;
        // Three columns give (1280 - 16) / 3 = 421.33. Two columns need three rows, each (720 -
        // 16) / 3 = 234.67 high, which at 16:9 is only 417.2 wide.
        QTest::newRow("five on 1280x720") << 5 << QSizeF(1280, 720) << false << 3 << 421.333;
        // Three columns would leave (500 - 16) / 3 = 161.3, below the 180 passed by the test, so
        // two of 246 are kept and the height overflows.
        QTest::newRow("nine too small: scrolls") << 9 << QSizeF(500, 200) << false << 2 << 246.0;
        QTest::newRow("twelve too small: scrolls") << 12 << QSizeF(1000, 300) << false << 5 << 193.6;
        QTest::newRow("unbounded height") << 3 << QSizeF(800, unbounded) << false << 1 << 800.0;
        // A height of NaN must act like an unbounded one: only the width limits the tile.
        QTest::newRow("not a number height") << 3 << QSizeF(800, std::nan("")) << false << 1 << 800.0;
    }
    void gridChoosesTheLargestTiles()
    {
        QFETCH(int, count);
        QFETCH(QSizeF, area);
        QFETCH(bool, compact);
        QFETCH(int, columns);
        QFETCH(double, width);
        const MosaicGrid grid = mosaicGrid(count, area, compact, compact ? 120 : 180);
        QCOMPARE(grid.columns, columns);
        // The expected widths are rounded, such as 421.333, so an exact comparison would fail.
        QVERIFY2(std::abs(grid.tileWidth - width) < 0.01, qPrintable(QString::number(grid.tileWidth)));
    }

    // A grid taller than its area scrolls; its columns are chosen for the
    // width the scroll bar leaves, so the tiles still share their runs.
    void aScrollingGridKeepsItsColumns_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("scrolls");
        QTest::addColumn<int>("perRun");
        // Two columns of (836 - 8) / 2 = 414 are about 233 high, so two rows and the gap need some
        // 474, more than the 458 available. That is close to fitting, so the room taken by the
        // scroll bar matters.
        QTest::newRow("four compact in the phone stage at 860x700") << 4 << QSize(836, 458) << true << true << 2;
        QTest::newRow("four compact with room") << 4 << QSize(860, 700) << true << false << 2;
        QTest::newRow("nine too small on 500x200") << 9 << QSize(500, 200) << false << true << 2;
        QTest::newRow("twelve too small on 1000x300") << 12 << QSize(1000, 300) << false << true << 5;
    }
    void aScrollingGridKeepsItsColumns()
    {
        QFETCH(int, count);
        QFETCH(QSize, area);
        QFETCH(bool, compact);
        QFETCH(bool, scrolls);
        QFETCH(int, perRun);
        show(area, tiles(count), compact);
        auto *scroll = _mosaic->findChild<QScrollArea *>(u"call-mosaic-scroll"_s);
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        // Cards with the same top edge form a run. The map is sorted by that edge, so first() is
        // the top run, which must be full.
        QMap<int, int> runs;
        for (int index = 1; index <= count; ++index) {
            detail::MosaicCard *card = _mosaic->card(MosaicSlot::grid, QString::number(index));
            QVERIFY(card);
            // QRect::right() is the last pixel inside, so a card may end exactly at the viewport's
            // edge but not beyond it.
            QVERIFY2(card->geometry().right() < scroll->viewport()->width(),
                     qPrintable(u"card %1 ends at %2"_s.arg(index).arg(card->geometry().right())));
            ++runs[card->y()];
        }
        QCOMPARE(runs.first(), perRun);
        // The division rounds up for a last run that is not full: nine cards at two per run give
        // 5, twelve at five give 3.
        QCOMPARE(runs.size(), (count + perRun - 1) / perRun);
    }

    void focusedLayoutSizes_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSize>("main");
        QTest::addColumn<QSize>("strip");
        // The strip's 112, a gap of 8 and the main card's 600 add up to 720. At 16:9 the heights
        // give the widths 1067 and 199.
        QTest::newRow("four tiles") << 4 << QSize(1067, 600) << QSize(199, 112);
        // The invalid QSize stands for "no strip". A lone tile gets the whole 16:9 area.
        QTest::newRow("one tile, no strip") << 1 << QSize(1280, 720) << QSize();
    }
    void focusedLayoutSizes()
    {
        QFETCH(int, count);
        QFETCH(QSize, main);
        QFETCH(QSize, strip);
        show(QSize(1280, 720), tiles(count));
        _mosaic->focus(u"1"_s);
        QCOMPARE(_mosaic->card(MosaicSlot::main, u"1"_s)->size(), main);
        if (strip.isValid()) {
            detail::MosaicCard *other = _mosaic->card(MosaicSlot::strip, u"2"_s);
            QVERIFY(other);
            QCOMPARE(other->size(), strip);
            // The strip lies along the bottom edge.
            QCOMPARE(other->mapTo(_mosaic, QPoint(0, 0)).y() + strip.height(), 720);
        }
        // Focusing moves the tile out of the grid, so it must not keep a second card there.
        QVERIFY(!_mosaic->card(MosaicSlot::grid, u"1"_s));
    }

    // A click on a grid card focuses it; Escape, heard by the mosaic before
    // the window's shortcuts, returns to the grid; unfocused, Escape goes on
    // to the shell.
    void clicksAndEscapeThroughTheWindow()
    {
        show(QSize(1000, 600), tiles(4));
        detail::MosaicCard *card = _mosaic->card(MosaicSlot::grid, u"3"_s);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        QVERIFY(test::spinUntil([&] { return _mosaic->focusedId() == u"3"_s; }));
        QVERIFY(_mosaic->card(MosaicSlot::main, u"3"_s));
        // The main card takes no press and offers the way back.
        QCOMPARE(_mosaic->card(MosaicSlot::main, u"3"_s)->focusPolicy(), Qt::NoFocus);
        QVERIFY(_mosaic->card(MosaicSlot::main, u"3"_s)->findChild<QWidget *>(u"mosaic-back-to-grid"_s));
        // The main card is not pressable, so assistive technology must see a group, while the
        // strip's cards are buttons named after their tile.
        QCOMPARE(QAccessible::queryAccessibleInterface(_mosaic->card(MosaicSlot::main, u"3"_s))->role(),
                 QAccessible::Grouping);
        QCOMPARE(QAccessible::queryAccessibleInterface(_mosaic->card(MosaicSlot::strip, u"1"_s))->role(),
                 QAccessible::Button);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(_mosaic->card(MosaicSlot::strip, u"1"_s))->text(QAccessible::Name),
            u"Tile 1"_s);
        // The first Escape is used up by leaving the focused layout, so the shell must not hear
        // it. The second finds nothing to leave and comes through.
        pressKey(Qt::Key_Escape);
        QCOMPARE(_mosaic->focusedId(), std::nullopt);
        QCOMPARE(_witness.reached, 0);
        QVERIFY(_mosaic->card(MosaicSlot::grid, u"3"_s));
        pressKey(Qt::Key_Escape);
        QCOMPARE(_witness.reached, 1);
    }

    void aStripClickMovesTheFocusAndTheKeyboardActivates()
    {
        show(QSize(1000, 600), tiles(3));
        _mosaic->focus(u"1"_s);
        detail::MosaicCard *strip = _mosaic->card(MosaicSlot::strip, u"2"_s);
        QVERIFY(strip);
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(test::spinUntil([&] { return _mosaic->focusedId() == u"2"_s; }));
        _mosaic->focus(std::nullopt);
        detail::MosaicCard *grid = _mosaic->card(MosaicSlot::grid, u"3"_s);
        // The reason matters: focus that arrives by Tab shows the highlight and its border of 2.
        grid->setFocus(Qt::TabFocusReason);
        QVERIFY(grid->focusHighlight());
        QCOMPARE(grid->borderWidth(), 2.0);
        QTest::keyClick(grid, Qt::Key_Return);
        QVERIFY(test::spinUntil([&] { return _mosaic->focusedId() == u"3"_s; }));
    }

    void theBackButtonAndALeavingTileReturnToTheGrid()
    {
        show(QSize(1000, 600), tiles(3));
        _mosaic->focus(u"2"_s);
        auto *back = _mosaic->card(MosaicSlot::main, u"2"_s)->findChild<QAbstractButton *>(u"mosaic-back-to-grid"_s);
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(_mosaic->focusedId(), std::nullopt);
        _mosaic->focus(u"2"_s);
        QList<MosaicTile> left = tiles(3);
        // Takes out tile "2", the focused one. The mosaic must drop the focus itself, since no
        // card is left to show for it.
        left.removeAt(1);
        _mosaic->setTiles(left);
        QCOMPARE(_mosaic->focusedId(), std::nullopt);
        QVERIFY(_mosaic->card(MosaicSlot::grid, u"3"_s));
    }

    // A speaking change keeps every card and view: a press under way and a
    // renderer in a card outlive it.
    void cardsAreKeptAcrossASpeakingChange_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("border");
        QTest::newRow("camera: the ring shows") << int(MosaicKind::camera) << 3.0;
        QTest::newRow("person: the ring shows") << int(MosaicKind::person) << 3.0;
        QTest::newRow("screen: never a ring") << int(MosaicKind::screen) << 0.0;
    }
    void cardsAreKeptAcrossASpeakingChange()
    {
        QFETCH(int, kind);
        QFETCH(double, border);
        QList<MosaicTile> shown = tiles(4);
        shown[1].kind = MosaicKind(kind);
        show(QSize(1000, 600), shown);
        // The QPointers turn null if card or view is deleted, and cardsMade() also reveals a card
        // that was built in addition.
        QPointer<detail::MosaicCard> card = _mosaic->card(MosaicSlot::grid, u"2"_s);
        QPointer<QWidget> view = card->content();
        const int made = _mosaic->cardsMade();
        // The press stays down across the update. Only if the same card receives the release does
        // it count as a click and focus the tile.
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
        shown[1].speaking = true;
        _mosaic->setTiles(shown);
        QCoreApplication::processEvents();
        QVERIFY(card);
        QCOMPARE(card->content(), view.data());
        QCOMPARE(_mosaic->cardsMade(), made);
        QCOMPARE(card->borderWidth(), border);
        QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(test::spinUntil([&] { return _mosaic->focusedId() == u"2"_s; }));
    }

    void aNewContentKeyBuildsTheViewAgain()
    {
        QList<MosaicTile> shown = tiles(2);
        show(QSize(1000, 600), shown);
        QPointer<QWidget> view = _mosaic->card(MosaicSlot::grid, u"1"_s)->content();
        // Only the key changes, not the id, so the card keeps its place while its view has to be
        // built again.
        shown[0].contentKey = u"watched"_s;
        _mosaic->setTiles(shown);
        // The old view may be waiting in deleteLater(), so the queue is flushed before the test
        // asks whether it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!view);
        QVERIFY(_mosaic->card(MosaicSlot::grid, u"1"_s)->content());
    }

    // The page opens over the window, its card turns black, a second
    // request opens nothing, Escape and the hook close it cleanly.
    void theFullWindowPageOpensOnceAndClosesWithEscape()
    {
        show(QSize(1000, 600), tiles(3));
        _mosaic->focus(u"1"_s);
        auto *full = _mosaic->card(MosaicSlot::main, u"1"_s)->findChild<QAbstractButton *>(u"fullscreen-1"_s);
        QVERIFY(full);
        QTest::mouseClick(full, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return _mosaic->fullscreenPage() != nullptr; }));
        QPointer<QWidget> page = _mosaic->fullscreenPage();
        QCOMPARE(page->objectName(), u"call-mosaic-fullscreen"_s);
        QCOMPARE(page->geometry(), _window->rect());
        QVERIFY(page->findChild<QWidget *>(u"view-1-fullscreen"_s));
        // The tile's view is shown on the page meanwhile, so the card holds a blank in its place
        // until the page closes.
        QCOMPARE(_mosaic->card(MosaicSlot::main, u"1"_s)->content()->objectName(), u"mosaic-blank"_s);
        QCOMPARE(_hookCalls, 1);

        auto second = std::make_shared<Opening>();
        open(_mosaic, u"2"_s, second);
        // The refused request finishes without suspending, so it is done as soon as the call
        // returns, and neither the page nor the hook count changes.
        QVERIFY(second->done);
        QCOMPARE(_mosaic->fullscreenPage(), page.data());
        QCOMPARE(_hookCalls, 1);

        // The page follows the tiles after the frame.
        QList<MosaicTile> moved = tiles(3);
        moved[0].contentKey = u"new"_s;
        _mosaic->setTiles(moved);
        QVERIFY(test::spinUntil([&] { return page->findChildren<QWidget *>(u"view-1-fullscreen"_s).size() == 1; }));

        // The page must hold the focus, or Escape would go to the mosaic beneath and end the
        // focused layout instead.
        QCOMPARE(QApplication::focusWidget(), page.data());
        pressKey(Qt::Key_Escape);
        QCOMPARE(_witness.reached, 0);
        QVERIFY(test::spinUntil([&] { return !_mosaic->fullscreenId(); }));
        QCOMPARE(_hookCalls, 2);
        // The tile is still focused after the page has closed, and the main card has its own view
        // back in place of the blank.
        QCOMPARE(_mosaic->card(MosaicSlot::main, u"1"_s)->content()->objectName(), u"view-1-main"_s);
    }

    void thePageFadesInAndClosesAtOnce()
    {
        // The fade needs animations, so they are turned on before show() builds the mosaic.
        _context->setAnimationsDisabled(false);
        show(QSize(1000, 600), tiles(2));
        auto opening = std::make_shared<Opening>();
        open(_mosaic, u"1"_s, opening);
        QVERIFY(test::spinUntil([&] { return _mosaic->fullscreenPage() != nullptr; }));
        QPointer<QWidget> page = _mosaic->fullscreenPage();
        // The graphics effect exists only during the fade. Its removal, awaited on the next line,
        // marks the page as fully shown.
        QVERIFY(page->graphicsEffect());
        QVERIFY(test::spinUntil([&] { return !page->graphicsEffect(); }));
        pressKey(Qt::Key_Escape);
        // There is no fade on the way out: right after the key the page is either already deleted
        // or hidden.
        QVERIFY(!page || page->isHidden());
        QVERIFY(test::spinUntil([&] { return opening->done; }));
    }

    void aTileThatMayNotOpenOpensNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no such tile") << u"9"_s;
        QTest::newRow("not allowed") << u"2"_s;
    }
    void aTileThatMayNotOpenOpensNothing()
    {
        QFETCH(QString, id);
        // Tile "2" is made with canFullscreen false. An unknown id and a forbidden tile must end
        // alike: done at once, no error, no hook.
        show(QSize(1000, 600), {tile(u"1"_s), tile(u"2"_s, false)});
        auto opening = std::make_shared<Opening>();
        open(_mosaic, id, opening);
        QVERIFY(opening->done);
        QVERIFY(!opening->failed);
        QCOMPARE(_hookCalls, 0);
        QVERIFY(!_mosaic->fullscreenPage());
    }

    void aFailedOpeningStillRestores()
    {
        show(QSize(1000, 600), tiles(2));
        // The window is hidden so that the page fails to open.
        _window->hide();
        auto opening = std::make_shared<Opening>();
        open(_mosaic, u"1"_s, opening);
        QVERIFY(test::spinUntil([&] { return opening->done; }));
        QVERIFY(opening->failed);
        // The hook was called on entering, so it must be called again after the failure, or the
        // system would stay in full screen.
        QCOMPARE(_hookCalls, 2);
        QCOMPARE(_mosaic->fullscreenId(), std::nullopt);
    }

    // The mosaic goes while its page is open: the page says the stream has
    // ended, and closing it still calls the hook.
    void aMosaicGoneUnderThePageEndsIt()
    {
        show(QSize(1000, 600), tiles(2));
        auto opening = std::make_shared<Opening>();
        open(_mosaic, u"1"_s, opening);
        QVERIFY(test::spinUntil([&] { return _mosaic->fullscreenPage() != nullptr; }));
        QPointer<QWidget> page = _mosaic->fullscreenPage();
        // The page has to outlive the mosaic, so it cannot be one of its children. Clearing the
        // pointer keeps the test from using the deleted object.
        delete _mosaic;
        _mosaic = nullptr;
        QVERIFY(test::spinUntil([&] { return page->findChild<QLabel *>(u"mosaic-fullscreen-ended"_s) != nullptr; }));
        QCOMPARE(page->findChild<QLabel *>(u"mosaic-fullscreen-ended"_s)->text(), labels.ended);
        // The tile's view must go with the mosaic; only the ended message and the exit button
        // remain useful.
        QVERIFY(!page->findChild<QWidget *>(u"view-1-fullscreen"_s));
        auto *exit = page->findChild<QAbstractButton *>(u"mosaic-exit-fullscreen"_s);
        QVERIFY(exit);
        QTest::mouseClick(exit, Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return opening->done; }));
        QVERIFY(!opening->failed);
        // The second call comes after the mosaic is gone, so the hook must have been kept apart
        // from the mosaic object.
        QCOMPARE(_hookCalls, 2);
    }
};

PLIMOR_UI_TEST_MAIN(CallMosaicTest)
#include "tst_call_mosaic.moc"
