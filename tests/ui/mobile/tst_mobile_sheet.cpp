// The phone bottom sheet over a window: its size, its ways out (each without
// a value), a value handed back, the drag of its content, its motion on the
// clock and its place above the on-screen keyboard.
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A sheet's wait, run eagerly: the result lands here when the sheet closes.
struct SheetWait {
    // Set after result, so a test that sees it true can read the result. An invalid result
    // together with done means the sheet closed without a value.
    bool done = false;
    QVariant result;
};

// The inner lambda captures nothing and takes everything as parameters. A coroutine copies its
// parameters into its frame, while captures would die with the temporary lambda at its first
// suspension. The shared pointer keeps the SheetWait alive even if the test returns before the
// sheet has closed.
void watch(QCoro::Task<QVariant> task, std::shared_ptr<SheetWait> wait)
{
    [](QCoro::Task<QVariant> running, std::shared_ptr<SheetWait> into) -> QCoro::Task<> {
        into->result = co_await std::move(running);
        into->done = true;
    }(std::move(task), std::move(wait));
}

// At 3000 px the content is taller than the 800 px window, so the scroll area has something to
// scroll at any sheet size.
QWidget *tallContent(PlimorContext &, QScrollArea *)
{
    auto *content = new QWidget;
    content->setObjectName(u"sheet-content"_s);
    content->setMinimumHeight(3000);
    return content;
}

// A drag that starts on `widget`, which may move with the sheet while the
// pointer does: every position is taken from the screen, not the widget.
void drag(QWidget *widget, QPoint from, QPoint to)
{
    // Both ends are fixed on the screen before the press, because the same local point would mean
    // another screen position once the widget has moved.
    const QPoint start = widget->mapToGlobal(from);
    const QPoint end = widget->mapToGlobal(to);
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    const int steps = 6;
    // Each step maps the screen point back afresh. A 300 px pull moves by 50 px a step, and the
    // sixth step lands exactly on the end, so the release adds no movement of its own.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(widget, widget->mapFromGlobal(start + (end - start) * i / steps));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(end));
}

} // namespace

// Each test opens a sheet over a fresh 400 by 800 window, acts on it as a finger or key would, and
// reads the route's size and offset. open() starts the sheet and passes its task to watch(), which
// records the outcome in a SheetWait; route() finds the sheet that is showing. Size is a fraction
// of the available height, while offset is in pixels and is 0 when the sheet is at rest. Closing
// is seen in two steps: the wait finishes, then the route goes away.
class MobileSheetTest : public QObject {
    Q_OBJECT

    PlimorContext _context{nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, true)};
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    // Owned by hand: made in init() and deleted in cleanup(), which QtTest also calls after a
    // failed check.
    QWidget *_window = nullptr;

    std::shared_ptr<SheetWait> open(MobileSheetBuilder builder = tallContent, QString title = {},
                                    qreal size = MobileSheetRoute::defaultSize)
    {
        auto wait = std::make_shared<SheetWait>();
        watch(showMobileSheet(_window, &_context, std::move(builder), std::move(title), size), wait);
        return wait;
    }
    // Looked up on each call, so it gives null once a sheet is gone. Tests that act on a closing
    // sheet keep the pointer from before.
    MobileSheetRoute *route() { return MobileSheetRoute::current(_window); }

private Q_SLOTS:
    void init()
    {
        _context.setAnimationsDisabled(true);
        _scope = std::make_unique<ScopedClock>(_clock);
        MobileSheetRoute::setKeyboardRectangleSource({});
        _window = new QWidget;
        _window->resize(400, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window goes while the manual clock is still installed, so sheets that are still open
        // are torn down under the clock they were made with.
        delete _window;
        // The source is static and outlives the test. The keyboard test's source refers to a local
        // variable, so it must not stay behind for the next sheet to call.
        MobileSheetRoute::setKeyboardRectangleSource({});
        _scope.reset();
    }

    void opensAtItsClampedSize_data()
    {
        QTest::addColumn<qreal>("asked");
        QTest::addColumn<qreal>("fraction");
        // Sizes are held between 0.3 and 0.95: asking for 0.2 gives 240 px of the 800, and asking
        // for 1.0 gives 760.
        QTest::newRow("below the smallest") << 0.2 << 0.3;
        QTest::newRow("above the largest") << 1.0 << 0.95;
        // The negative value is a marker in this table, never passed on: the test then calls
        // open() without a size.
        QTest::newRow("default") << -1.0 << 0.78;
        QTest::newRow("a caller's size") << 0.55 << 0.55;
    }
    void opensAtItsClampedSize()
    {
        QFETCH(qreal, asked);
        QFETCH(qreal, fraction);
        const auto wait = asked < 0 ? open() : open(tallContent, {}, asked);
        QVERIFY(route());
        const QRect sheet = route()->sheet()->geometry();
        QCOMPARE(sheet.height(), qRound(fraction * 800));
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
        QCOMPARE(sheet.bottom() + 1, 800);
        QVERIFY(!wait->done);
    }

    void dismissesWithoutAValue_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("tap outside") << u"outside"_s;
        QTest::newRow("drag down") << u"drag"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("grab bar") << u"handle"_s;
    }
    void dismissesWithoutAValue()
    {
        QFETCH(QString, how);
        const auto wait = open(tallContent, {}, 0.5);
        MobileSheetRoute *sheetRoute = route();
        QVERIFY(sheetRoute);
        MobileSheet *sheet = sheetRoute->sheet();
        QVERIFY(sheet->handle()->tappable());
        if (how == u"outside") {
            // At half size the sheet covers y from 400 to 800, so a click at y = 100 lands on the
            // route outside it.
            QTest::mouseClick(sheetRoute, Qt::LeftButton, {}, QPoint(200, 100));
        } else if (how == u"drag") {
            MobileSheetHandle *handle = sheet->handle();
            drag(handle, handle->rect().center(), handle->rect().center() + QPoint(0, 300));
        } else if (how == u"escape") {
            QTest::keyClick(sheetRoute, Qt::Key_Escape);
        } else {
            QTest::mouseClick(sheet->handle(), Qt::LeftButton);
        }
        // The waiting coroutine resumes from the event loop, so done is not yet expected right
        // after the gesture.
        QCoreApplication::processEvents();
        QVERIFY(wait->done);
        QVERIFY(!wait->result.isValid());
        QTRY_VERIFY(!route());
    }

    // A short pull settles back: the sheet stays open.
    void aShortDragKeepsTheSheet()
    {
        const auto wait = open(tallContent, {}, 0.5);
        MobileSheetHandle *handle = route()->sheet()->handle();
        drag(handle, handle->rect().center(), handle->rect().center() + QPoint(0, 40));
        QCoreApplication::processEvents();
        QVERIFY(!wait->done);
        QCOMPARE(route()->offset(), 0.0);
        // The pull is taken from the size, not the offset: 0.5 - 40 / 800 = 0.45, still above the
        // smallest size of 0.3. The tolerance allows for rounding in the fraction.
        QVERIFY(qAbs(route()->size() - 0.45) < 1e-9);
    }

    void returnsTheValueItWasClosedWith()
    {
        const MobileSheetBuilder builder = [](PlimorContext &, QScrollArea *) {
            auto *choose = new QPushButton(u"Blue"_s);
            choose->setObjectName(u"choose"_s);
            QObject::connect(choose, &QPushButton::clicked, choose,
                             [choose] { MobileSheetRoute::of(choose)->close(u"blue"_s); });
            return choose;
        };
        // An empty optional could mean either a sheet still open or one closed without a value, so
        // a separate flag tells when the task has finished.
        auto value = std::make_shared<std::optional<QString>>();
        auto finished = std::make_shared<bool>(false);
        [](QCoro::Task<std::optional<QString>> task, std::shared_ptr<std::optional<QString>> into,
           std::shared_ptr<bool> done) -> QCoro::Task<> {
            *into = co_await std::move(task);
            *done = true;
        }(showMobileSheetFor<QString>(_window, &_context, builder, u"Colour"_s), value, finished);
        auto *choose = route()->findChild<QPushButton *>(u"choose"_s);
        QVERIFY(choose);
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_VERIFY(*finished);
        QCOMPARE(value->value_or(QString()), u"blue"_s);
    }

    void anEmptyTitleShowsOnlyTheGrabBar()
    {
        const auto wait = open();
        QVERIFY(!route()->findChild<QLabel *>(u"mobile-sheet-title"_s));
        // The untitled sheet is still open here, so the title is found only if route() leads to
        // the newer one.
        const auto titled = open(tallContent, u"Options"_s);
        auto *title = route()->findChild<QLabel *>(u"mobile-sheet-title"_s);
        QVERIFY(title);
        QCOMPARE(title->textFormat(), Qt::PlainText);
    }

    // The content scrolls first; only at its top does a pull move the sheet.
    void contentDragsTheSheetOnlyFromItsTop()
    {
        const auto wait = open(tallContent, {}, 0.78);
        MobileSheetRoute *sheetRoute = route();
        QScrollArea *area = sheetRoute->sheet()->controller();
        QWidget *viewport = area->viewport();
        // Scrolled down by 500, the content can take the whole 60 px pull itself, so neither size
        // nor offset may change.
        area->verticalScrollBar()->setValue(500);
        const QPoint start = viewport->rect().center();
        drag(viewport, start, start + QPoint(0, 60));
        QCOMPARE(sheetRoute->size(), 0.78);
        QCOMPARE(sheetRoute->offset(), 0.0);

        area->verticalScrollBar()->setValue(0);
        drag(viewport, start, start + QPoint(0, 80));
        // From the top the pull shrinks the sheet: 80 of 800 px is 0.1, which leaves 0.68.
        QVERIFY(qAbs(sheetRoute->size() - (0.78 - 80.0 / 800)) < 1e-9);
        QCOMPARE(sheetRoute->offset(), 0.0);
        QCoreApplication::processEvents();
        QVERIFY(!wait->done);
    }

    void movesOnTheClock_data()
    {
        QTest::addColumn<bool>("animations");
        QTest::newRow("animations on") << true;
        QTest::newRow("animations off") << false;
    }
    void movesOnTheClock()
    {
        QFETCH(bool, animations);
        _context.setAnimationsDisabled(!animations);
        const auto wait = open(tallContent, {}, 0.5);
        MobileSheetRoute *sheetRoute = route();
        if (!animations) {
            QCOMPARE(sheetRoute->offset(), 0.0);
            QCOMPARE(_clock.pendingTimers(), 0);
            QTest::keyClick(sheetRoute, Qt::Key_Escape);
            QCOMPARE(_clock.pendingTimers(), 0);
            QTRY_VERIFY(!route());
            return;
        }
        // An opening sheet starts pushed down by its full height, 0.5 * 800 = 400 px, and slides
        // up to 0 in the 250 ms stepped below.
        QCOMPARE(sheetRoute->offset(), 400.0);
        _clock.advance(120ms);
        QVERIFY(sheetRoute->offset() > 0);
        // Ease-out: past the halfway mark at half the time.
        QVERIFY(sheetRoute->offset() < 200);
        _clock.advance(130ms);
        QCOMPARE(sheetRoute->offset(), 0.0);
        QTest::keyClick(sheetRoute, Qt::Key_Escape);
        // The wait resumes on the event loop; the sheet slides out meanwhile.
        QCoreApplication::processEvents();
        QVERIFY(wait->done);
        _clock.advance(100ms);
        QVERIFY(sheetRoute->offset() > 0 && sheetRoute->offset() < 400);
        // The QPointer turns null when the route is deleted, so the poll below never touches a
        // dead object.
        QPointer<MobileSheetRoute> closing(sheetRoute);
        _clock.advance(200ms);
        QTRY_VERIFY(!closing);
    }

    void sitsAboveTheKeyboard()
    {
        QRectF keyboard(0, 500, 400, 300);
        MobileSheetRoute::setKeyboardRectangleSource([&keyboard] { return keyboard; });
        const auto wait = open(tallContent, {}, 0.5);
        // The keyboard's top edge at 500 becomes the bottom of the usable space. The fraction
        // applies to that space, so the sheet is 0.5 * 500 = 250 px tall, not 400.
        QCOMPARE(route()->availableHeight(), 500);
        QCOMPARE(route()->sheet()->geometry().bottom() + 1, 500);
        QCOMPARE(route()->sheet()->height(), 250);
        keyboard = QRectF();
        // The source reads the variable by reference and would return the new value, but the route
        // has to be told to ask again. This signal does that, and the sheet returns to the
        // window's bottom edge.
        Q_EMIT QGuiApplication::inputMethod()->keyboardRectangleChanged();
        QCOMPARE(route()->sheet()->geometry().bottom() + 1, 800);
    }
};

PLIMOR_UI_TEST_MAIN(MobileSheetTest)
#include "tst_mobile_sheet.moc"
