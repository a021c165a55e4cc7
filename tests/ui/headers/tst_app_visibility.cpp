/*
 * Checks that a page's animations and its ticking clock stand still while the app is not on screen
 * and carry on afterwards. A visibility property, the application's lifecycle state and the
 * window's exposure feed the root widget, which switches the tickers of the shared context on or
 * off; animations and clocks follow that switch. Most tests build the same small page, change one
 * of these inputs and look at the result. Time for the clocks is moved by hand, while Qt's own
 * animations run in real time.
 */
#include "support/ui_test.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/root/app_visibility.h"

#include <QProperty>
#include <QVariantAnimation>

using namespace plimor;

class AppVisibilityTest : public QObject {
    Q_OBJECT

    // A page as a call page would be: a running animation and a clock.
    struct Page {
        QWidget *widget = nullptr;
        QVariantAnimation *animation = nullptr;
        VisibleClock *clock = nullptr;
        // Raised by the clock's callback, once for each second it counts.
        int ticks = 0;
    };

    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<AppLifecycle> _lifecycle;
    // Plays the part of the app state's own "visible" flag. The test object is shared by all tests
    // and rows, so init sets it back to true.
    QProperty<bool> _visible{true};
    // A raw pointer, as one test deletes the root early to see what goes with it. The page widget
    // is handed to the root and goes when it goes.
    AppVisibility *_root = nullptr;
    Page _page;

    // Takes the flags as they are at the time of the call: a test that wants a page made while
    // hidden sets _visible to false first.
    void buildPage()
    {
        _page.widget = new QWidget;
        _page.animation = new QVariantAnimation(_page.widget);
        _page.animation->setStartValue(0.0);
        _page.animation->setEndValue(1.0);
        _page.animation->setDuration(1000);
        // Loops without end, so the animation never stops by itself and its state is down to the
        // tickers or to an explicit pause.
        _page.animation->setLoopCount(-1);
        _context->followTickers(_page.animation);
        _page.animation->start();
        _page.clock = new VisibleClock(
            *_context, _page.widget, [this] { ++_page.ticks; }, *_clock, _lifecycle.get());
        _root = new AppVisibility(*_context, _page.widget, QBindable<bool>(&_visible), _lifecycle.get());
    }

    // Both run, or both stand still.
    void checkRunning(bool running)
    {
        QCOMPARE(_context->tickersEnabled(), running);
        QCOMPARE(_page.animation->state(), running ? QAbstractAnimation::Running : QAbstractAnimation::Paused);
        QCOMPARE(_page.clock->running(), running);
        const int before = _page.ticks;
        // At one tick a second, 3000 ms give 3 ticks while running and none while hidden.
        // Comparing the difference lets the check be used several times in one test.
        _clock->advance(Milliseconds(3000));
        QCOMPARE(_page.ticks - before, running ? 3 : 0);
    }

private Q_SLOTS:
    void init()
    {
        _context = std::make_unique<PlimorContext>();
        _clock = std::make_unique<ManualClock>();
        _lifecycle = std::make_unique<AppLifecycle>();
        _lifecycle->setState(Qt::ApplicationActive);
        _visible = true;
        // Drops the pointers to widgets deleted with the last root and sets the tick count back to
        // zero.
        _page = Page();
    }
    void cleanup()
    {
        // The root goes first, because its page still uses the clock, the lifecycle and the
        // context. Deleting null is harmless, which covers the tests that build no page or have
        // already deleted it.
        delete _root;
        _root = nullptr;
        _lifecycle.reset();
        _clock.reset();
        _context.reset();
    }

    void tickersFollowWindowAndLifecycle_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<Qt::ApplicationState>("lifecycle");
        QTest::addColumn<bool>("running");
        QTest::newRow("shown and focused") << true << Qt::ApplicationActive << true;
        // Losing the focus alone changes nothing: an inactive app can still be in full view.
        QTest::newRow("shown without focus") << true << Qt::ApplicationInactive << true;
        QTest::newRow("minimised") << false << Qt::ApplicationActive << false;
        QTest::newRow("minimised without focus") << false << Qt::ApplicationInactive << false;
        // Either input is enough to stop the page; the window's flag being true does not outweigh
        // a hidden or suspended app.
        QTest::newRow("app hidden, window still shown") << true << Qt::ApplicationHidden << false;
        QTest::newRow("app suspended") << true << Qt::ApplicationSuspended << false;
    }
    void tickersFollowWindowAndLifecycle()
    {
        QFETCH(bool, visible);
        QFETCH(Qt::ApplicationState, lifecycle);
        QFETCH(bool, running);
        buildPage();
        checkRunning(true);
        _visible = visible;
        _lifecycle->setState(lifecycle);
        checkRunning(running);
        // Back to shown and active: both carry on.
        _visible = true;
        _lifecycle->setState(Qt::ApplicationActive);
        checkRunning(true);
    }

    // The kit's own animations, counted on a clock, hold where they are
    // while hidden and go on from there.
    void clockTweenHoldsWhileHidden_data()
    {
        QTest::addColumn<bool>("startHidden");
        QTest::newRow("hidden halfway") << false;
        QTest::newRow("started while hidden") << true;
    }
    void clockTweenHoldsWhileHidden()
    {
        QFETCH(bool, startHidden);
        qreal value = -1;
        bool done = false;
        ClockTween tween(
            Milliseconds(200), QEasingCurve(QEasingCurve::Linear), [&value](qreal t) { value = t; },
            [&done] { done = true; });
        tween.setClock(*_clock);
        tween.followTickers(*_context);
        _context->setTickersEnabled(!startHidden);
        tween.start();
        // Linear over 200 ms, so 96 ms give 96 / 200 = 0.48. Started while hidden, the tween still
        // reports its first value, 0.0, in place of the -1 set above.
        const qreal reached = startHidden ? 0.0 : 0.48;
        if (!startHidden) {
            _clock->advance(Milliseconds(96));
            QCOMPARE(value, reached);
            _context->setTickersEnabled(false);
        }
        // 25 times the tween's length: if hidden time counted at all, the tween would be finished
        // by now.
        _clock->advance(Milliseconds(5000));
        QCOMPARE(value, reached);
        QVERIFY(tween.running());
        QVERIFY(!done);
        _context->setTickersEnabled(true);
        // From 0.48 another 96 ms lead to about 0.96 and from 0.0 to about 0.48, so in both rows
        // the tween has moved on but is not done. The next 200 ms take it past its end.
        _clock->advance(Milliseconds(96));
        QVERIFY(value > reached && value < 1);
        _clock->advance(Milliseconds(200));
        QCOMPARE(value, 1.0);
        QVERIFY(done);
        QVERIFY(!tween.running());
    }

    // A window the window system no longer shows (unmapped, or reported as
    // not exposed) stops the tickers while the state still counts it as
    // visible; exposed again, they carry on.
    void windowNotExposedStopsTheTickers()
    {
        buildPage();
        _root->resize(200, 200);
        _root->show();
        QVERIFY(QTest::qWaitForWindowExposed(_root));
        QTRY_VERIFY(_context->tickersEnabled());
        // Hiding the window leaves _visible true, as checked below, so the tickers can have
        // stopped only because of the exposure. The checks retry because exposure is reported
        // through the event loop.
        _root->hide();
        QTRY_VERIFY(!_context->tickersEnabled());
        QVERIFY(_visible.value());
        checkRunning(false);
        _root->show();
        QVERIFY(QTest::qWaitForWindowExposed(_root));
        QTRY_VERIFY(_context->tickersEnabled());
        checkRunning(true);
    }

    void animationStartedWhileHiddenWaits()
    {
        buildPage();
        _visible = false;
        QVariantAnimation fade;
        fade.setStartValue(0.0);
        fade.setEndValue(1.0);
        fade.setDuration(200);
        _context->followTickers(&fade);
        fade.start();
        QCOMPARE(fade.state(), QAbstractAnimation::Paused);
        // Longer than the 200 ms the fade lasts, in real time, as this animation does not use the
        // manual clock. Its current time must still be 0 afterwards.
        QTest::qWait(250);
        QCOMPARE(fade.currentTime(), 0);
        _visible = true;
        QCOMPARE(fade.state(), QAbstractAnimation::Running);
        QTRY_COMPARE(fade.state(), QAbstractAnimation::Stopped);
    }

    void ownersPauseOutlastsTheTickers()
    {
        buildPage();
        // Paused by its owner while the tickers run. Hiding and showing must resume just what the
        // tickers paused themselves, or this pause would be lost.
        _page.animation->pause();
        _visible = false;
        _visible = true;
        QCOMPARE(_page.animation->state(), QAbstractAnimation::Paused);
    }

    void clockMadeWhileHiddenStartsOnlyWhenShown()
    {
        _visible = false;
        buildPage();
        QVERIFY(!_page.clock->running());
        _clock->advance(Milliseconds(5000));
        QCOMPARE(_page.ticks, 0);
        // The clock must not merely ignore its ticks while hidden: it may have no timer waiting at
        // all.
        QCOMPARE(_clock->pendingTimers(), 0);
        _visible = true;
        // The first second is counted from the moment of showing. After 999 ms there is no tick,
        // one more millisecond brings it, and the 5000 hidden ones add nothing.
        _clock->advance(Milliseconds(999));
        QCOMPARE(_page.ticks, 0);
        _clock->advance(Milliseconds(1));
        QCOMPARE(_page.ticks, 1);
    }

    void clockEndsWithItsPage()
    {
        buildPage();
        delete _root;
        _root = nullptr;
        // No timer may outlive the page, since its callback would run for a clock that is gone.
        // Advancing the time afterwards would bring such a call to light.
        QCOMPARE(_clock->pendingTimers(), 0);
        _clock->advance(Milliseconds(2000));
        // Gone with its view, the region gives the tickers back.
        QVERIFY(_context->tickersEnabled());
    }

    void replacedVisibilityMovesTheListener()
    {
        buildPage();
        QProperty<bool> other{true};
        _root->followVisibility(QBindable<bool>(&other));
        // The old property no longer has any effect once another one is followed; the change of
        // the new one below does.
        _visible = false;
        QVERIFY(_context->tickersEnabled());
        other = false;
        QVERIFY(!_context->tickersEnabled());
    }
};

PLIMOR_UI_TEST_MAIN(AppVisibilityTest)
#include "tst_app_visibility.moc"
