// The call screens' sheet and the dialog that takes the form of the window:
// the sheet's height above the keyboard, its desktop title row, and the
// popover, sheet or standard dialog by width and layout.
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

using namespace plimor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The task and the pointer are passed as parameters, which the coroutine keeps in its own frame;
// captures would die with the temporary lambda at the end of the statement. The flag must outlive
// the task.
void run(QCoro::Task<QVariant> task, bool *done)
{
    [](QCoro::Task<QVariant> running, bool *into) -> QCoro::Task<> {
        co_await std::move(running);
        *into = true;
    }(std::move(task), done);
}

// The same for a task without a result, which run() cannot take.
void runDialog(QCoro::Task<> task, bool *done)
{
    [](QCoro::Task<> running, bool *into) -> QCoro::Task<> {
        co_await std::move(running);
        *into = true;
    }(std::move(task), done);
}

// The factor is the sheet's share of the window height. The body ignores its context and scroll
// area, since these tests look only at what surrounds it.
CallSheet sheetOf(QString title, qreal factor, bool close)
{
    CallSheet sheet;
    sheet.title = std::move(title);
    sheet.heightFactor = factor;
    sheet.closeControl = close;
    sheet.body = [](PlimorContext &, QScrollArea *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(u"sheet-body"_s);
        return body;
    };
    return sheet;
}

} // namespace

// Each row opens a sheet or dialog in a window of its own, checks it, closes it and waits for the
// awaiting coroutine to set its flag. Time comes from a clock moved by hand.
class CallSheetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // Declared before the scope that installs it, so it is destroyed after that scope.
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    std::unique_ptr<QWidget> _window;

    // The phone layout is chosen through the theme, independent of the window's size. Animations
    // are off because the tests measure a sheet right after opening it, without advancing the
    // clock.
    void showWindow(QSize size, bool phone)
    {
        _context = std::make_unique<PlimorContext>(nullptr, TranslateFunction{},
                                                   &plimorTheme(Brightness::dark, u"en"_s, phone));
        _context->setAnimationsDisabled(true);
        _window = std::make_unique<QWidget>();
        _window->resize(size);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    MobileSheetRoute *route() { return MobileSheetRoute::current(_window.get()); }

private Q_SLOTS:
    void init()
    {
        _scope = std::make_unique<ScopedClock>(_clock);
        // The source is static and would otherwise carry over from one test to the next.
        MobileSheetRoute::setKeyboardRectangleSource({});
    }
    void cleanup()
    {
        // The window goes first because the sheets in it were handed a pointer to the context. The
        // clock's scope goes last, so the manual clock is still in place while the widgets are
        // torn down.
        _window.reset();
        _context.reset();
        MobileSheetRoute::setKeyboardRectangleSource({});
        _scope.reset();
    }

    // The sheet takes its share of the window, less what the keyboard
    // covers, and sits on the keyboard.
    void theHeightLeavesOutTheKeyboard_data()
    {
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<int>("keyboard");
        QTest::addColumn<int>("height");
        // 0.85 of 800 is 680, less 300 for the keyboard leaves 380. In the last row 0.4 gives 320,
        // less 500 would be -180, and the height stops at 0.
        QTest::newRow("0.85 of 800 over a 300 keyboard") << 0.85 << 300 << 380;
        QTest::newRow("0.85 of 800 without one") << 0.85 << 0 << 680;
        QTest::newRow("0.4 over a keyboard taller than it") << 0.4 << 500 << 0;
    }
    void theHeightLeavesOutTheKeyboard()
    {
        QFETCH(qreal, factor);
        QFETCH(int, keyboard);
        QFETCH(int, height);
        showWindow(QSize(400, 800), true);
        // The keyboard fills the bottom of the window, so 300 puts its top at y 500; an empty
        // rectangle stands for no keyboard. The height is captured by value because the source is
        // stored and called later.
        MobileSheetRoute::setKeyboardRectangleSource(
            [keyboard] { return keyboard ? QRectF(0, 800 - keyboard, 400, keyboard) : QRectF(); });
        bool done = false;
        run(showCallSheet(_window.get(), _context.get(), sheetOf(u"Sounds"_s, factor, false)), &done);
        QVERIFY(route());
        QCOMPARE(route()->sheet()->height(), height);
        // QRect::bottom() is one less than the real edge, hence the 1 added. A sheet 380 high over
        // a 300 keyboard runs from y 120 to 500. With no height there is no edge to compare.
        if (height > 0)
            QCOMPARE(route()->sheet()->geometry().bottom() + 1, 800 - keyboard);
        route()->close();
        QTRY_VERIFY(done);
    }

    // Outside the phone layout the sheet draws its own title row, with the
    // close control when asked; the phone sheet's handle closes it there.
    void theDesktopFormHasItsTitleRow_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("row");
        QTest::addColumn<bool>("closeShown");
        QTest::newRow("desktop, titled, close") << false << u"Sounds"_s << true << true << true;
        QTest::newRow("desktop, untitled, no close") << false << QString() << false << false << false;
        // The phone form gets neither the title label nor the close control, although both a title
        // and the flag are passed.
        QTest::newRow("phone ignores the close flag") << true << u"Sounds"_s << true << false << false;
    }
    void theDesktopFormHasItsTitleRow()
    {
        QFETCH(bool, phone);
        QFETCH(QString, title);
        QFETCH(bool, close);
        QFETCH(bool, row);
        QFETCH(bool, closeShown);
        showWindow(QSize(800, 700), phone);
        // Both branches below wait for this flag, so the coroutine has finished writing to it
        // before the local goes out of scope.
        bool done = false;
        run(showCallSheet(_window.get(), _context.get(), sheetOf(title, 0.6, close)), &done);
        QVERIFY(route());
        QCOMPARE(route()->findChild<QLabel *>(u"call-sheet-title"_s) != nullptr, row);
        auto *closeControl = route()->findChild<PIcon *>(u"call-sheet-close"_s);
        QCOMPARE(closeControl != nullptr, closeShown);
        if (closeControl) {
            QTest::mouseClick(closeControl, Qt::LeftButton);
            // The manual clock stands still until advanced, so the closing gets its 300 ms here;
            // QTRY_VERIFY then runs the event loop until the flag is set.
            _clock.advance(300ms);
            QTRY_VERIFY(done);
        } else {
            route()->close();
            QTRY_VERIFY(done);
        }
    }

    // The phone sheet rounds its top by 24 and its handle closes it; other
    // layouts round by 28 and show the quieter handle, which takes no tap.
    void theFormSetsCornersAndHandle_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<bool>("tappable");
        QTest::newRow("phone") << true << 24.0 << true;
        QTest::newRow("desktop") << false << 28.0 << false;
    }
    void theFormSetsCornersAndHandle()
    {
        QFETCH(bool, phone);
        QFETCH(qreal, radius);
        QFETCH(bool, tappable);
        showWindow(QSize(800, 700), phone);
        bool done = false;
        run(showCallSheet(_window.get(), _context.get(), sheetOf(u"Sounds"_s, 0.6, false)), &done);
        QVERIFY(route());
        MobileSheet *sheet = route()->sheet();
        QCOMPARE(sheet->look().cornerRadius, radius);
        MobileSheetHandle *handle = sheet->handle();
        QCOMPARE(handle->tappable(), tappable);
        QCOMPARE(handle->look(), phone ? MobileSheetHandle::Look::phone : MobileSheetHandle::Look::desktop);
        // The height is the same in both looks, which puts the middle of the bar at y 12, where
        // its colour is read below.
        QCOMPARE(handle->sizeHint().height(), 24);
        // The painted corner: (7, 7) lies inside a curve of 24 and outside
        // one of 28; both leave (5, 5) clear and fill the top edge past it.
        QImage shot(sheet->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared first. DrawChildren alone leaves
        // out the window background, which would otherwise fill the corners.
        shot.fill(Qt::transparent);
        sheet->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // Measured from pixel centres, (7, 7) is 16.5 × √2, about 23.3, from the centre of the 24
        // curve and so inside it; for 28 it is about 29.0, outside. (5, 5) is about 26.2 and 31.8
        // away, outside both.
        QCOMPARE(qAlpha(shot.pixel(5, 5)), 0);
        QCOMPARE(qAlpha(shot.pixel(7, 7)) > 0, phone);
        // Two pixels past the end of the curve, x 26 or 30, where the top edge is straight.
        QVERIFY(qAlpha(shot.pixel(int(radius) + 2, 1)) > 0);
        // The bar is half the strength of its colour away from the phone.
        const QImage bar = handle->grab().toImage();
        const QRgb middle = bar.pixel(bar.width() / 2, 12);
        const QColor variant = _context->colors().onSurfaceVariant;
        // Only red, green and blue are compared. Away from the phone the test asks just for a
        // different colour, not for an exact blend.
        if (phone)
            QCOMPARE(QColor(middle).rgb(), variant.rgb());
        else
            QVERIFY(QColor(middle).rgb() != variant.rgb());
        route()->close();
        QTRY_VERIFY(done);
    }

    void theDialogTakesTheFormOfTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("form");
        // 899 and 900 lie on either side of the width where the popover takes over. The phone row
        // is below it too, yet gets a sheet instead of the dialog, so the layout decides there and
        // not the width.
        QTest::newRow("899 on the desktop theme") << 899 << false << u"dialog"_s;
        QTest::newRow("900") << 900 << false << u"popover"_s;
        QTest::newRow("phone layout") << 860 << true << u"sheet"_s;
    }
    void theDialogTakesTheFormOfTheWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        QFETCH(QString, form);
        showWindow(QSize(width, 700), phone);
        bool done = false;
        // Takes the close function out of the builder, so that the test can end whichever form was
        // opened in the same way.
        std::function<void()> closeIt;
        runDialog(adaptiveCallDialog(_window.get(), _context.get(),
                                     [&closeIt](PlimorContext &context, std::function<void()> close) {
                                         closeIt = close;
                                         CallDialog dialog;
                                         dialog.title = u"Output"_s;
                                         dialog.content = new QLabel(u"Speakers"_s);
                                         Q_UNUSED(context);
                                         return dialog;
                                     }),
                  &done);
        // Lets queued work run before the lookups. Each of the three is compared with the expected
        // form, so a second form open beside the right one fails as well.
        QCoreApplication::processEvents();
        QCOMPARE(route() != nullptr, form == u"sheet");
        QCOMPARE(AnchoredMenuRoute::current() != nullptr, form == u"popover");
        QCOMPARE(_window->findChild<DialogRoute *>() != nullptr, form == u"dialog");
        if (form == u"popover")
            // Without actions there is nothing to divide from the content.
            QVERIFY(!AnchoredMenuRoute::current()->findChild<PMenuDivider *>());
        // Set only once the builder has run; calling an empty std::function would throw.
        QVERIFY(closeIt);
        closeIt();
        _clock.advance(300ms);
        QTRY_VERIFY(done);
    }
};

PLIMOR_UI_TEST_MAIN(CallSheetTest)
#include "tst_call_sheet.moc"
