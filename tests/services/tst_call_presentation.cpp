// The compact call window over a recorded main window: what entering changes,
// what restoring gives back, transitions that meet, and window manager
// failures on the way in and out.

#include "core/platform_error.h"
#include "services/window_call_presentation.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A window manager that keeps the window's state, writes down every change,
// and can fail a step or hold it until the test lets it go.
class RecordingCallWindow final : public CallWindow {
public:
    QRect geometry{100, 80, 1200, 800};
    bool isMaximized = false;
    bool isAbove = false;
    bool visible = true;
    // The starting values double as the expected ones after a restore, so the tests repeat 100,80
    // 1200x800 and 800x600.
    QSize minimum{800, 600};
    QStringList changes;

    // Names a step by the first word of its change, so "resize" matches "resize 400x300". Reading
    // the bounds and setting them share the name "bounds", and a failure set there hits both.
    QString failAt;
    QString holdAt;
    // What a held step waits on. Once release has opened it, it stays open for the rest of the
    // test.
    Completion<void> gate;
    // True while a step is waiting at the gate, which lets a test check that a transition really
    // stopped halfway.
    bool holding = false;

    QCoro::Task<QRect> bounds() override
    {
        co_await step(u"bounds"_s);
        co_return geometry;
    }
    QCoro::Task<bool> maximized() override
    {
        co_await step(u"maximized"_s);
        co_return isMaximized;
    }
    QCoro::Task<bool> alwaysOnTop() override
    {
        co_await step(u"alwaysOnTop"_s);
        co_return isAbove;
    }
    QCoro::Task<> setMinimumSize(QSize size) override
    {
        // The state is assigned after the change has gone through, here and in the other setters,
        // so a step that throws leaves the window as it was.
        co_await change(u"minimum %1x%2"_s.arg(size.width()).arg(size.height()));
        minimum = size;
    }
    QCoro::Task<> maximize() override
    {
        co_await change(u"maximize"_s);
        isMaximized = true;
    }
    QCoro::Task<> unmaximize() override
    {
        co_await change(u"unmaximize"_s);
        isMaximized = false;
    }
    QCoro::Task<> resize(QSize size) override
    {
        co_await change(u"resize %1x%2"_s.arg(size.width()).arg(size.height()));
        geometry.setSize(size);
    }
    QCoro::Task<> setBounds(QRect bounds) override
    {
        co_await change(
            u"bounds %1,%2 %3x%4"_s.arg(bounds.x()).arg(bounds.y()).arg(bounds.width()).arg(bounds.height()));
        geometry = bounds;
    }
    QCoro::Task<> setAlwaysOnTop(bool above) override
    {
        // Lowering the window is written as "not above", whose first word is "not". A hold or
        // failure set at "above" therefore hits raising the window but not lowering it.
        co_await change(above ? u"above"_s : u"not above"_s);
        isAbove = above;
    }
    QCoro::Task<> show() override
    {
        co_await change(u"show"_s);
        visible = true;
    }

    void release()
    {
        // Cleared before the gate opens, because opening it may resume the waiting transition,
        // which must not find the old hold still set.
        holdAt.clear();
        holding = false;
        gate.setDone();
    }

private:
    QCoro::Task<> change(QString what)
    {
        // The step comes first, so a change that fails or is still held does not appear in the
        // list.
        co_await step(what.section(u' ', 0, 0));
        changes.append(what);
    }
    // Without a matching name this finishes without suspending, so a whole transition can run to
    // its end inside the call that starts it.
    QCoro::Task<> step(QString name)
    {
        if (name == failAt)
            throw PlatformError(u"window_failed"_s, name);
        if (name == holdAt) {
            holding = true;
            co_await gate;
        }
    }
};

// The window is declared before the presentation, which is built from it. The listener captures
// this, so a fixture has to stay where it was created.
struct Fixture {
    std::shared_ptr<RecordingCallWindow> window = std::make_shared<RecordingCallWindow>();
    WindowCallPresentation presentation{window};
    int notifications = 0;

    Fixture()
    {
        presentation.addListener([this] { ++notifications; });
    }
};

// Gives the message of a PlatformError, which for the recording window is the name of the failed
// step, or an empty string when the task succeeds. Other exceptions pass through to the test.
QString failureOf(QCoro::Task<> task)
{
    try {
        test::await(std::move(task));
    } catch (const PlatformError &error) {
        return error.message;
    }
    return {};
}

} // namespace

class CallPresentationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entersAndGivesBack_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("above");

        QTest::newRow("normal window") << false << false;
        QTest::newRow("maximised") << true << false;
        QTest::newRow("already above") << false << true;
        QTest::newRow("maximised and above") << true << true;
    }
    void entersAndGivesBack()
    {
        QFETCH(bool, maximized);
        QFETCH(bool, above);
        Fixture fixture;
        RecordingCallWindow &window = *fixture.window;
        window.isMaximized = maximized;
        window.isAbove = above;
        // Hidden at first, so the later visibility check proves that entering shows the window.
        window.visible = false;

        test::await(fixture.presentation.enter());
        QVERIFY(fixture.presentation.presenting());
        QCOMPARE(fixture.notifications, 1);
        // The top left corner stays at 100,80; the size alone shrinks.
        QCOMPARE(window.geometry, QRect(100, 80, 400, 300));
        QCOMPARE(window.minimum, QSize(320, 240));
        QVERIFY(!window.isMaximized);
        QVERIFY(window.isAbove);
        QVERIFY(window.visible);
        // A window that was not maximised must not be unmaximised needlessly, so the call is
        // expected in the maximised rows alone.
        QCOMPARE(window.changes.contains(u"unmaximize"_s), maximized);

        window.changes.clear();
        test::await(fixture.presentation.restore());
        QVERIFY(!fixture.presentation.presenting());
        QCOMPARE(fixture.notifications, 2);
        QCOMPARE(window.geometry, QRect(100, 80, 1200, 800));
        QCOMPARE(window.minimum, QSize(800, 600));
        QCOMPARE(window.isMaximized, maximized);
        QCOMPARE(window.isAbove, above);
        // The size goes back before the window is maximised, so that
        // unmaximising later finds it.
        QCOMPARE(window.changes.last(), maximized ? u"maximize"_s : u"bounds 100,80 1200x800"_s);

        // Given back once: a second restore leaves the window alone.
        window.changes.clear();
        test::await(fixture.presentation.restore());
        QCOMPARE(window.changes, QStringList());
        // Listeners are told again even though the window was not touched.
        QCOMPARE(fixture.notifications, 3);
    }

    void secondEnterChangesNothing_data()
    {
        QTest::addColumn<bool>("duringTransition");

        QTest::newRow("already compact") << false;
        QTest::newRow("while entering") << true;
    }
    // In the first row the first enter has already finished when the second starts; in the other
    // it is held at the resize. Either way the second one must return without touching the window.
    void secondEnterChangesNothing()
    {
        QFETCH(bool, duringTransition);
        Fixture fixture;
        RecordingCallWindow &window = *fixture.window;
        if (duringTransition)
            window.holdAt = u"resize"_s;

        QCoro::Task<> first = fixture.presentation.enter();
        QCOMPARE(window.holding, duringTransition);
        // Awaited while the first may still be held, so a second enter that waited for the first
        // would hang here.
        test::await(fixture.presentation.enter());
        if (duringTransition)
            window.release();
        test::await(std::move(first));

        // A single set of changes and, below, a single notification: the second request added
        // neither.
        QCOMPARE(window.changes, QStringList({u"minimum 320x240"_s, u"resize 400x300"_s, u"above"_s, u"show"_s}));
        QVERIFY(fixture.presentation.presenting());
        QCOMPARE(fixture.notifications, 1);
    }

    void restoreWaitsForRunningEnter()
    {
        Fixture fixture;
        RecordingCallWindow &window = *fixture.window;
        window.isMaximized = true;
        // Held at the last change but one, when the window is already small but not yet raised.
        window.holdAt = u"above"_s;

        QCoro::Task<> entering = fixture.presentation.enter();
        QVERIFY(window.holding);
        // Started but not awaited, since it cannot finish before the release.
        QCoro::Task<> restoring = fixture.presentation.restore();
        // Nothing is put back until the window has finished shrinking.
        QCOMPARE(window.changes, QStringList({u"minimum 320x240"_s, u"unmaximize"_s, u"resize 400x300"_s}));

        window.release();
        test::await(std::move(entering));
        test::await(std::move(restoring));
        QVERIFY(!fixture.presentation.presenting());
        QCOMPARE(window.geometry, QRect(100, 80, 1200, 800));
        QVERIFY(window.isMaximized);
        QVERIFY(!window.isAbove);
        QCOMPARE(window.minimum, QSize(800, 600));
    }

    void restoreWithoutEnterLeavesWindow()
    {
        Fixture fixture;
        test::await(fixture.presentation.restore());
        QVERIFY(!fixture.presentation.presenting());
        QCOMPARE(fixture.window->changes, QStringList());
        // The listener is told even though there was nothing to give back.
        QCOMPARE(fixture.notifications, 1);
    }

    void failedEnterPutsWindowBack_data()
    {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<QStringList>("putBack");

        // Reading comes before the first change, so a failure there leaves nothing to undo.
        QTest::newRow("reading the window") << u"maximized"_s << QStringList();
        // The undo is the same wherever a change fails: the window is lowered here although it had
        // not been raised yet.
        QTest::newRow("resizing") << u"resize"_s
                                  << QStringList({u"not above"_s, u"minimum 800x600"_s, u"bounds 100,80 1200x800"_s});
        QTest::newRow("showing") << u"show"_s
                                 << QStringList({u"not above"_s, u"minimum 800x600"_s, u"bounds 100,80 1200x800"_s});
    }
    void failedEnterPutsWindowBack()
    {
        QFETCH(QString, failAt);
        QFETCH(QStringList, putBack);
        Fixture fixture;
        RecordingCallWindow &window = *fixture.window;
        window.failAt = failAt;

        QCOMPARE(failureOf(fixture.presentation.enter()), failAt);
        QVERIFY(!fixture.presentation.presenting());
        QCOMPARE(fixture.notifications, 0);
        // Compares the end of the list, past the changes made before the failure. When resizing
        // fails there are four entries, the first being "minimum 320x240", and the undo starts at
        // index 1.
        QCOMPARE(window.changes.mid(window.changes.size() - putBack.size()), putBack);
        QCOMPARE(window.geometry, QRect(100, 80, 1200, 800));
        QVERIFY(!window.isAbove);

        // The flags were cleared: the next request runs.
        window.failAt.clear();
        test::await(fixture.presentation.enter());
        QVERIFY(fixture.presentation.presenting());
    }

    void failedRestoreCanBeTriedAgain()
    {
        Fixture fixture;
        RecordingCallWindow &window = *fixture.window;
        test::await(fixture.presentation.enter());
        // Set after entering, because entering reads the bounds under the same name and would fail
        // first.
        window.failAt = u"bounds"_s;

        QCOMPARE(failureOf(fixture.presentation.restore()), u"bounds"_s);
        // The compact page goes away all the same, or the next call would
        // open on it.
        QVERIFY(!fixture.presentation.presenting());
        // One for entering and one for the failed restore, so listeners learn that the compact
        // page is gone.
        QCOMPARE(fixture.notifications, 2);

        window.failAt.clear();
        // The failed attempt must have kept the saved state, since the window's own size was still
        // the compact one.
        test::await(fixture.presentation.restore());
        QCOMPARE(window.geometry, QRect(100, 80, 1200, 800));
        QCOMPARE(window.minimum, QSize(800, 600));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallPresentationTest)
#include "tst_call_presentation.moc"
