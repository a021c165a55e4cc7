// The narrow layout: the three panels and their swipe, the back step, the
// phone header and the user card.
#include "core/json/json.h"
#include "data/http/api_error.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_states_state.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/composer_field.h"
#include "ui/community/channel_info_page.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/mobile_header.h"
#include "ui/shell/mobile_panels.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QPointingDevice>
#include <QWindow>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Counts the pointer moves that reach a widget.
struct MoveCounter : QObject {
    // Runs on from the moment the filter is installed and is never set back, so a test needs a
    // fresh counter for each drag it measures.
    int moves = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Returning false lets the event go on to the widget, so counting does not change what the
        // widget does. A move that is taken away before it reaches the widget is not counted,
        // which is how a test can tell who got the drag.
        moves += event->type() == QEvent::MouseMove ? 1 : 0;
        return false;
    }
};

// Builds the smallest channel record these tests need. The entries of `extra` go in last, so they
// can add a field such as "unread" and also replace a default: header() passes its own "name" in
// place of "channel-c".
JsonMap channelRecord(const QString &id, const QString &type, JsonMap extra = {})
{
    JsonMap record{{u"id"_s, id}, {u"type"_s, type}, {u"name"_s, u"channel-"_s + id}};
    for (const JsonEntry &entry : extra)
        record.insert(entry.key, entry.value);
    return record;
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of its `_data` slot, with init() and
// cleanup() around every run. A test first puts the state in place, then builds the view from
// `context`, because the panel shown first is chosen from the state at that moment. Slides move
// only when the fixture's clock is advanced. Panel indexes are 1 for the list, 0 for the centre
// and -1 for the members; position() uses the same scale with fractions in between.
class MobilePanelsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by signIn() only. Tests that call fixture.signIn() with a name of their own leave it
    // empty, so they cannot use openChannel().
    FakeSeededAccount account;
    std::unique_ptr<PlimorContext> context;

    PlimorState &state() { return *fixture.state; }

    // Signs in to a newly seeded account through the fixture's service and loads the state as the
    // app would. The wait at the end lets the unread summary finish, so a late answer cannot
    // change the state in the middle of a test.
    void signIn()
    {
        account = fixture.service->seedAccount();
        const FakeSession session = fixture.service->signIn(account.userId);
        await(state().session().acceptSession(fixture.service->sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
    }
    // Needs signIn() first, since the channel comes from the seeded account. The page is set
    // before the channel, and changedInPlace() comes last so that views already on the screen take
    // up both changes at once; openingAChannelShowsTheCentreAtOnce() relies on that.
    void openChannel(const QString &page = u"chat"_s)
    {
        state().navigation().setPage(page);
        // The lookup result is dereferenced without a check, so the seeded channel has to be one
        // the signed-in user can read.
        await(state().chat().selectChannel(*state().chat()._readableChannel(account.unreadChannelId)));
        state().changedInPlace();
    }
    // Changes the page only and selects no channel. platformBack() calls it after openChannel() to
    // move on to another page.
    void open(const QString &page)
    {
        state().navigation().setPage(page);
        state().changedInPlace();
    }
    // Past the end of any slide.
    void settle() { fixture.clock->advance(MobilePanels::duration + Milliseconds(32)); }
    // Returns null when the window never gets exposed, so callers check the pointer before they
    // use it. Being shown also gives the view the window handle that some tests send events
    // through. The width of 420 is the base for the drag distances in this class: a third of it is
    // 140 px.
    std::unique_ptr<MobilePanels> panels()
    {
        // The state has to be ready by now: the new view picks its first panel from the page and
        // the channel.
        auto panels = std::make_unique<MobilePanels>(*context);
        panels->resize(420, 800);
        panels->show();
        if (!QTest::qWaitForWindowExposed(panels.get()))
            return nullptr;
        return panels;
    }
    // A drag on `widget`: down at its centre, then `steps` moves of (dx, dy)
    // pixels, `ms` apart. The pointer stays put on the screen while the
    // widget under it slides with its panel.
    static QPoint drag(QWidget *widget, int dx, int dy, int steps, int ms)
    {
        // Kept in screen coordinates and mapped back to the widget for each event. With fixed
        // widget coordinates, a widget that slides along with its panel would carry the pointer
        // with it, and the distance dragged would come out wrong.
        const QPoint start = widget->mapToGlobal(widget->rect().center());
        QTest::mousePress(widget, Qt::LeftButton, {}, widget->mapFromGlobal(start), ms);
        for (int step = 1; step <= steps; ++step)
            QTest::mouseMove(widget, widget->mapFromGlobal(start + QPoint(dx * step, dy * step)), ms);
        // The button is still down here. The caller has to release it at this point, which is in
        // screen coordinates and so must be mapped to the widget at the time of the release; in
        // between it can look at the drag or cancel it.
        return start + QPoint(dx * steps, dy * steps);
    }

private Q_SLOTS:
    // Runs before each data row as well, so settings, presences and channels set by one row do not
    // reach the next. The context comes second because it and its translation function keep the
    // raw pointer to the state that the fixture provides.
    void init()
    {
        QVERIFY(fixture.start());
        PlimorState *app = fixture.state.get();
        context = std::make_unique<PlimorContext>(app, [app](const QString &key) { return app->t(key); });
    }
    void cleanup()
    {
        // The context goes first, as it still points at the state that the fixture is about to
        // stop. The views are locals of the tests and are gone by now.
        context.reset();
        fixture.stop();
    }

    // With no channel to read, the chat opens on the list, as does home. A chat with a channel,
    // the settings and the store open on the centre.
    void firstPanel_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("channelOpen");
        QTest::addColumn<int>("index");
        QTest::newRow("chat without a channel") << u"chat"_s << false << 1;
        QTest::newRow("home") << u"home"_s << false << 1;
        QTest::newRow("chat with a channel") << u"chat"_s << true << 0;
        QTest::newRow("settings") << u"settings"_s << false << 0;
        QTest::newRow("store") << u"store"_s << false << 0;
    }
    void firstPanel()
    {
        QFETCH(QString, page);
        QFETCH(bool, channelOpen);
        QFETCH(int, index);
        signIn();
        if (channelOpen)
            openChannel(page);
        else
            open(page);
        auto view = panels();
        QVERIFY(view);
        QCOMPARE(view->index(), index);
        // Compared with no clock advance before it: the first panel is simply there and does not
        // slide in.
        QCOMPARE(view->position(), qreal(index));
        // Only the panel in view is built.
        QCOMPARE(view->listPanel() != nullptr, index == 1);
        QVERIFY(!view->membersPanel() || !view->membersPanel()->isVisible());
    }

    // Positions are in panel widths and speeds in px/s, both positive to the right. Above 450 px/s
    // the direction decides: 0.8 at -900 goes to 0, and -0.6 at 900 also stops at 0 and does not
    // run on to the list. At 450 or less the position decides, with the border at a third: 0.34
    // gives 1 and 0.33 gives 0. Without an open channel there is no members panel to reach, so
    // -0.5 ends at 0.
    void settleTarget_data()
    {
        QTest::addColumn<qreal>("position");
        QTest::addColumn<qreal>("velocity");
        QTest::addColumn<bool>("channelOpen");
        QTest::addColumn<int>("target");
        QTest::newRow("a third and a bit") << 0.34 << 0.0 << true << 1;
        QTest::newRow("just under a third") << 0.33 << 0.0 << true << 0;
        QTest::newRow("450 follows the third") << 0.2 << 450.0 << true << 0;
        QTest::newRow("451 flings") << 0.2 << 451.0 << true << 1;
        QTest::newRow("fling right from the centre") << 0.0 << 900.0 << true << 1;
        QTest::newRow("fling right from the members") << -0.6 << 900.0 << true << 0;
        QTest::newRow("fling left from the list") << 0.8 << -900.0 << true << 0;
        QTest::newRow("fling left to the members") << -0.1 << -900.0 << true << -1;
        QTest::newRow("fling left without a channel") << 0.0 << -900.0 << false << 0;
        QTest::newRow("past a third left without a channel") << -0.5 << 0.0 << false << 0;
        QTest::newRow("past a third left") << -0.34 << 0.0 << true << -1;
    }
    void settleTarget()
    {
        QFETCH(qreal, position);
        QFETCH(qreal, velocity);
        QFETCH(bool, channelOpen);
        QFETCH(int, target);
        QCOMPARE(MobilePanels::settleTarget(position, velocity, channelOpen), target);
    }

    // Drags in virtual time on the centre's own search button: a horizontal
    // drag takes the pointer from it (the search never opens), a vertical
    // one is left to it, Escape cancels.
    void dragFromTheCentre_data()
    {
        // Each row makes eight moves. At 20 px each that is 160 px of 420, or 0.38 of the width,
        // just past the third. At 5 px each it is 40 px, or 0.1, at 100 px/s, so neither distance
        // nor speed is enough and the panels return to the centre.
        QTest::addColumn<bool>("channelOpen");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("childSawMoves");
        // 20 px every 50 ms: 400 px/s, slow enough for the one-third rule.
        QTest::newRow("to the list, slowly") << true << 20 << 0 << false << 1 << false;
        // Its first moves stay within the slop and still reach the child.
        QTest::newRow("short, slowly, back") << true << 5 << 0 << false << 0 << true;
        QTest::newRow("to the members") << true << -20 << 0 << false << -1 << false;
        QTest::newRow("left without a channel") << false << -20 << 0 << false << 0 << false;
        QTest::newRow("cancelled midway") << true << 20 << 0 << true << 0 << false;
        QTest::newRow("vertical") << true << 1 << 20 << false << 0 << true;
    }
    void dragFromTheCentre()
    {
        QFETCH(bool, channelOpen);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, cancel);
        QFETCH(int, index);
        QFETCH(bool, childSawMoves);
        signIn();
        if (channelOpen) {
            openChannel();
        } else {
            open(u"home"_s);
        }
        auto view = panels();
        QVERIFY(view);
        // Home without a channel opens on the list, so each row is first brought to the centre,
        // where the search button is.
        view->showPanel(0);
        settle();
        QCOMPARE(view->position(), 0.0);
        auto *search = view->findChild<PIcon *>(u"mobile-header-search"_s);
        QVERIFY(search);
        MoveCounter counter;
        search->installEventFilter(&counter);
        // Remembered so that the end of the test can tell a moved centre from a rebuilt one. The
        // QPointer turns null when its widget is deleted, so a new page that happens to get the
        // old address cannot pass for the old page.
        const int builds = view->center()->builds();
        QPointer<QWidget> page = view->center()->page();

        const QPoint end = drag(search, dx, dy, 8, 50);
        // Holds for the horizontal drags to the right, of 160 and 40 px. Drags to the left are
        // kept out because their position is negative or, without a channel, stays at 0.
        if (dx * 8 > 20 && dy == 0) {
            QVERIFY(view->dragging());
            QVERIFY(view->position() > 0);
        }
        // Checked while the button is still down: without a channel the centre must not follow the
        // pointer to the left at all, not even to spring back later.
        if (!channelOpen)
            QCOMPARE(view->position(), 0.0);
        if (cancel)
            QTest::keyClick(search, Qt::Key_Escape);
        // Sent after Escape too. The cancelled drag had already come 0.38 of the way, so a release
        // that still counted would end on the list and not at index 0.
        QTest::mouseRelease(search, Qt::LeftButton, {}, search->mapFromGlobal(end), 50);
        settle();
        QCOMPARE(view->index(), index);
        QCOMPARE(view->position(), qreal(index));
        QCOMPARE(counter.moves > 0, childSawMoves);
        // A click on the search icon would have set the page to "search", so an unchanged page
        // shows that the release at the end of the drag did not press it.
        QCOMPARE(state().navigation().page(), channelOpen ? u"chat"_s : u"home"_s);
        // The centre was moved, never built again.
        QCOMPARE(view->center()->builds(), builds);
        QCOMPARE(view->center()->page(), page.data());
        QCOMPARE(view->listPanel() != nullptr, index == 1);
    }

    // The whole window, narrowed past the breakpoint, with the pointer
    // events going through the window as the platform's do.
    void aNarrowedWindowSwipes()
    {
        signIn();
        openChannel();
        MainShell shell(*context);
        shell.resize(1100, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // At 1100 px the wide layout is in use and holds no panels at all; they come only with the
        // narrow width.
        QVERIFY(!shell.findChild<MobilePanels *>());
        shell.resize(420, 800);
        // Gives the event loop a turn between the resize and the lookup, for work that the resize
        // has posted.
        QCoreApplication::processEvents();
        auto *view = shell.findChild<MobilePanels *>();
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->index(), 0);
        QWindow *window = shell.windowHandle();
        // From the edge, where a mouse moves the panels even over the
        // messages' text.
        const QPoint start(10, 400);
        // This drag meets both rules: 160 px is 0.38 of the width, and 20 px every 40 ms is 500
        // px/s, above the 450 needed for a fling.
        QTest::mousePress(window, Qt::LeftButton, {}, start, 40);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, start + QPoint(20 * step, 0), 40);
        QVERIFY(view->dragging());
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(160, 0), 40);
        settle();
        QCOMPARE(view->index(), 1);
        QVERIFY(view->listPanel() && view->listPanel()->isVisible());
        // And back again from the list.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(300, 300), 40);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, QPoint(300 - 25 * step, 300), 40);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 300), 40);
        settle();
        QCOMPARE(view->index(), 0);
    }

    void aFlingFollowsTheSpeed()
    {
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        // 60 px in 60 ms: 1000 px/s, far less than a third of the width.
        QWidget *page = view->center()->page();
        const QPoint end = drag(page, 15, 0, 4, 15);
        // 60 of 420 px is 0.14, so by position alone the panels would go back to the centre. The
        // list at the end can only come from the speed.
        QVERIFY(view->position() < 1.0 / 3.0);
        // Let go 1 ms after the last move, so there is next to no standstill between the fling and
        // the release.
        QTest::mouseRelease(page, Qt::LeftButton, {}, page->mapFromGlobal(end), 1);
        settle();
        QCOMPARE(view->index(), 1);
    }

    // A mouse pressed on text keeps its drag for the text: dragged over the
    // composer it selects, and the panels stay. A finger has no other way
    // to move the panels: its drag over the same text moves them.
    void aMouseDragOverTextSelectsIt_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::newRow("mouse") << false;
        QTest::newRow("finger") << true;
    }
    // Both rows drag 160 px, 0.38 of the width and past the third. Had the panels taken the
    // mouse's drag, it would have ended on the list, so index 0 shows that the text kept it.
    void aMouseDragOverTextSelectsIt()
    {
        QFETCH(bool, touch);
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        view->showPanel(0);
        settle();
        auto *field = view->findChild<ComposerField *>();
        QVERIFY(field && field->isVisible());
        field->setFocus();
        field->setPlainText(u"a few words to select with the mouse"_s);
        // A text edit gets its pointer events on its viewport, so the drag is measured from there
        // and not from the frame around it.
        QWidget *target = field->viewport();
        // Starts 6 px in from the left edge so that the drag to the right runs along the words.
        // The view is the top-level widget, so its coordinates are also those of the window the
        // events are sent to.
        const QPoint from = target->mapTo(view.get(), QPoint(6, target->height() / 2));
        QWindow *window = view->windowHandle();
        if (touch) {
            // Static, so that the touch device is registered once and outlives the run that made
            // it.
            static QPointingDevice *finger = QTest::createTouchDevice();
            // Each touchEvent() is a temporary that sends its points when it is destroyed at the
            // end of the statement, so press, moves and release arrive as separate events.
            QTest::touchEvent(window, finger).press(0, from, window);
            for (int step = 1; step <= 8; ++step)
                QTest::touchEvent(window, finger).move(0, from + QPoint(20 * step, 0), window);
            QTest::touchEvent(window, finger).release(0, from + QPoint(160, 0), window);
        } else {
            QTest::mousePress(window, Qt::LeftButton, {}, from, 40);
            for (int step = 1; step <= 8; ++step)
                QTest::mouseMove(window, from + QPoint(20 * step, 0), 40);
            QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(160, 0), 40);
        }
        settle();
        QCOMPARE(view->index(), touch ? 1 : 0);
        if (!touch)
            QVERIFY(field->textCursor().hasSelection());
    }

    void theSlideRunsOnTheInjectedClock()
    {
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        // Only starts the slide: the position is still 0 right after it, and nothing moves until
        // the clock is advanced.
        view->showPanel(1);
        QCOMPARE(view->position(), 0.0);
        QVERIFY(view->animating());
        // A time inside the slide, so the position has to lie strictly between the two panels.
        fixture.clock->advance(Milliseconds(110));
        QVERIFY(view->position() > 0 && view->position() < 1);
        // The list is laid out beside the centre at every step.
        QCOMPARE(view->listPanel()->x(), view->centerPanel()->x() - view->width());
        settle();
        QCOMPARE(view->position(), 1.0);
        QCOMPARE(view->centerPanel()->x(), view->width());
    }

    void reducedMotionJumps()
    {
        signIn();
        openChannel();
        // The change is made on a copy and handed over through setSettings(), before the view is
        // built. With reduced motion on, showPanel() must reach 1.0 at once, with no clock advance
        // and no animation left running.
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"reduce_motion"_s, true);
        state().settings().setSettings(settings);
        auto view = panels();
        QVERIFY(view);
        view->showPanel(1);
        QCOMPARE(view->position(), 1.0);
        QVERIFY(!view->animating());
    }

    void theMembersPanelLeavesTheCentreStrip()
    {
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        view->showPanel(-1);
        settle();
        QWidget *members = view->membersPanel();
        QVERIFY(members && members->isVisible());
        // The members panel does not cover the whole view: it starts membersGap pixels in and
        // reaches the right edge. The strip left over on the left shows the centre under the
        // scrim.
        QCOMPARE(members->x(), MobilePanels::membersGap);
        QCOMPARE(members->width(), view->width() - MobilePanels::membersGap);
        QVERIFY(view->scrim()->isVisible());
        // A tap on the dimmed strip closes the panel.
        QTest::mouseClick(view->scrim(), Qt::LeftButton, {}, QPoint(view->width() - MobilePanels::membersGap / 2, 300));
        settle();
        QCOMPARE(view->index(), 0);
        QVERIFY(!view->scrim()->isVisible());
        QVERIFY(!members->isVisible());
    }

    void theInformationPanelsBackClosesIt()
    {
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        view->showPanel(-1);
        settle();
        auto *info = view->membersPanel()->findChild<ChannelInfoPage *>();
        QVERIFY(info);
        // This button has to go back to the centre panel without a step in the page history, which
        // is why the page is compared below as well.
        QTest::mouseClick(info->findChild<PIcon *>(u"channel-info-back"_s), Qt::LeftButton);
        settle();
        QCOMPARE(view->index(), 0);
        // The panel closes; the page stays where it was.
        QCOMPARE(state().navigation().page(), u"chat"_s);
    }

    void assistiveScrollReplaysADrag()
    {
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        // The interface belongs to Qt's accessibility cache and must not be deleted here.
        // Scrolling right stands for a drag to the right, so from the centre it brings in the
        // list.
        QAccessibleInterface *swipe = QAccessible::queryAccessibleInterface(view->centerPanel());
        QVERIFY(swipe && swipe->actionInterface());
        QVERIFY(swipe->actionInterface()->actionNames().contains(QAccessibleActionInterface::scrollRightAction()));
        swipe->actionInterface()->doAction(QAccessibleActionInterface::scrollRightAction());
        settle();
        QCOMPARE(view->index(), 1);
    }

    void openingAChannelShowsTheCentreAtOnce()
    {
        signIn();
        open(u"chat"_s);
        auto view = panels();
        QVERIFY(view);
        QCOMPARE(view->index(), 1);
        // The view is already up and has to react during this call. The checks below come without
        // settle(), so a slide to the centre would fail them.
        openChannel();
        QCOMPARE(view->index(), 0);
        QCOMPARE(view->position(), 0.0);
        QVERIFY(!view->animating());
        // The list left the view; it is freed once the loop turns.
        QVERIFY(!view->listPanel());
    }

    // The action sleeps for 500 ms. The test looks at the panels after 100 ms, may destroy them
    // there, and then goes on to 600 ms so that the action ends, with or without an error.
    void keepingListWhile_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("disposed");
        QTest::newRow("completes") << false << false;
        QTest::newRow("fails") << true << false;
        QTest::newRow("panels go while it waits") << false << true;
        QTest::newRow("fails after the panels went") << true << true;
    }
    void keepingListWhile()
    {
        QFETCH(bool, fails);
        QFETCH(bool, disposed);
        signIn();
        openChannel();
        auto view = panels();
        QVERIFY(view);
        QCOMPARE(view->index(), 0);
        Clock *clock = fixture.clock.get();
        PlimorState *app = fixture.state.get();
        const QString guildId = account.guildIds.last();
        // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's
        // frame, so that object must last until the coroutine ends. It captures nothing of the
        // view, because two of the rows destroy the view while the action sleeps.
        std::function<QCoro::Task<>()> action = [clock, app, guildId, fails]() -> QCoro::Task<> {
            co_await sleepFor(*clock, Milliseconds(500));
            // Opening a server changes the page while the list is kept.
            app->navigation().setPage(u"guildOverview"_s);
            app->changedInPlace();
            if (fails)
                throw ApiError(u"server_error"_s, u"Server error"_s, 500);
        };
        // A QCoro task starts running when it is called, so the list is already being kept before
        // anything is awaited, and the slide to it is under way after 100 ms.
        QCoro::Task<> task = view->keepingListWhile(action);
        QVERIFY(view->keepList());
        fixture.clock->advance(Milliseconds(100));
        QVERIFY(view->position() > 0);
        // The task is still waiting at this point. What is left of keepingListWhile() must cope
        // with its panels being gone, and an error from the action must still come through.
        if (disposed)
            view.reset();
        fixture.clock->advance(Milliseconds(500));
        bool failed = false;
        try {
            // An error thrown inside the action is stored in the task and thrown again here, in
            // the rows with and without the panels.
            await(std::move(task));
        } catch (const ApiError &error) {
            failed = true;
            QCOMPARE(error.code, u"server_error"_s);
        }
        QCOMPARE(failed, fails);
        if (disposed)
            return;
        // The flag has to be cleared after a failure as well as after success. The action changes
        // the page before it throws, so both cases then end on the list.
        QVERIFY(!view->keepList());
        settle();
        // The page changed while the list was kept: the list stays.
        QCOMPARE(view->index(), 1);
        QVERIFY(view->listPanel());
    }

    // The plain, non-coroutine form: the exception passes through to the caller, and the flag is
    // cleared on the way out. Otherwise the list would stay kept from then on.
    void keepingListFailsOnToTheCaller()
    {
        auto view = panels();
        QVERIFY(view);
        bool thrown = false;
        try {
            view->keepingList([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(!view->keepList());
    }

    // The rows give the order in which a back step is used up: first an open members panel, then a
    // settings section, then the page itself. From the store it takes two steps to reach the list:
    // the first leads to home in the centre, the second from there to the list. On the list
    // nothing changes any more.
    void back_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("pageAfter");
        QTest::addColumn<QString>("sectionAfter");
        QTest::addColumn<int>("indexAfter");
        QTest::newRow("members panel") << u"chat"_s << QString() << -1 << u"chat"_s << QString() << 0;
        QTest::newRow("settings section") << u"settings"_s << u"safety"_s << 0 << u"settings"_s << QString() << 0;
        QTest::newRow("store without history") << u"store"_s << QString() << 0 << u"home"_s << QString() << 0;
        QTest::newRow("home in the centre") << u"home"_s << QString() << 0 << u"home"_s << QString() << 1;
        QTest::newRow("chat on the list") << u"chat"_s << QString() << 1 << u"chat"_s << QString() << 1;
    }
    void back()
    {
        QFETCH(QString, page);
        QFETCH(QString, section);
        QFETCH(int, index);
        QFETCH(QString, pageAfter);
        QFETCH(QString, sectionAfter);
        QFETCH(int, indexAfter);
        signIn();
        // Only the chat has a channel open: the other pages start without
        // any history to go back to.
        if (page == u"chat")
            openChannel();
        else
            open(page);
        state().navigation().setSettingsSection(section);
        auto view = panels();
        QVERIFY(view);
        view->showPanel(index);
        settle();
        view->back();
        settle();
        QCOMPARE(state().navigation().page(), pageAfter);
        QCOMPARE(state().navigation().settingsSection(), sectionAfter);
        QCOMPARE(view->index(), indexAfter);
    }

    // The platform's back request: the mouse's back button and the back key.
    void platformBack_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<int>("indexAfter");
        QTest::newRow("home, centre, button") << u"home"_s << 0 << false << true << 0;
        QTest::newRow("home, centre, key") << u"home"_s << 0 << true << true << 0;
        QTest::newRow("chat, list") << u"chat"_s << 1 << false << true << 1;
        QTest::newRow("chat, members") << u"chat"_s << -1 << true << false << 0;
        QTest::newRow("chat, centre") << u"chat"_s << 0 << false << false << 1;
    }
    void platformBack()
    {
        QFETCH(QString, page);
        QFETCH(int, index);
        QFETCH(bool, key);
        QFETCH(bool, exits);
        QFETCH(int, indexAfter);
        signIn();
        openChannel();
        open(page);
        auto view = panels();
        QVERIFY(view);
        view->showPanel(index);
        settle();
        QCOMPARE(view->exits(), exits);
        // The request goes to the centre's page whichever panel is in view, so it has to work
        // without coming from the panel on the screen.
        QWidget *target = view->center()->page();
        if (key)
            QTest::keyClick(target, Qt::Key_Back);
        else
            QTest::mouseClick(target, Qt::BackButton);
        settle();
        QCOMPARE(view->index(), indexAfter);
        QCOMPARE(state().navigation().page(), page);
    }

    // An empty name stands for no header at all, as on the friends and settings pages, which pass
    // it over.
    void theCentreHeaderFollowsThePage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("channelOpen");
        QTest::addColumn<QString>("header");
        QTest::newRow("home") << u"home"_s << false << u"MobileChannelHeader"_s;
        QTest::newRow("chat with a channel") << u"chat"_s << true << u"MobileChannelHeader"_s;
        QTest::newRow("chat without one") << u"chat"_s << false << QString();
        QTest::newRow("friends") << u"friends"_s << false << QString();
        QTest::newRow("settings") << u"settings"_s << false << QString();
        QTest::newRow("store") << u"store"_s << false << u"mobile-secondary-header"_s;
        QTest::newRow("help") << u"help"_s << false << u"mobile-secondary-header"_s;
    }
    void theCentreHeaderFollowsThePage()
    {
        QFETCH(QString, page);
        QFETCH(bool, channelOpen);
        QFETCH(QString, header);
        signIn();
        if (channelOpen)
            openChannel(page);
        else
            open(page);
        // The centre is built on its own, without the panels around it, so its callback has
        // nothing to do.
        MobileCenter center(*context, [] {});
        QCOMPARE(center.header() ? center.header()->objectName() : QString(), header);
        // Store and help share the secondary header, but only the store's has the balance.
        const bool balance = center.findChild<ShellSlot *>(u"MobilePyrelBalance"_s) != nullptr;
        QCOMPARE(balance, page == u"store");
    }

    // An absent total makes the function count over the channels: in `someUnread` two unread
    // channels give 1 each and the third gives its 3 mentions, 5 in all. A mention count, when
    // there is one, replaces the unread flag, so 0 gives 0 even for an unread channel. Values
    // outside the int range stop at its ends; 1e19 would not even fit a signed 64-bit integer, so
    // it cannot be converted first and limited later.
    void unreadCount_data()
    {
        QTest::addColumn<Json>("total");
        QTest::addColumn<JsonList>("channels");
        QTest::addColumn<int>("count");
        const double inf = std::numeric_limits<double>::infinity();
        const JsonList someUnread{channelRecord(u"1"_s, u"text"_s, {{u"unread"_s, true}}),
                                  channelRecord(u"2"_s, u"text"_s, {{u"unread"_s, true}}),
                                  channelRecord(u"3"_s, u"text"_s, {{u"mention_count"_s, 3}})};
        QTest::newRow("the summary wins") << Json(7) << someUnread << 7;
        QTest::newRow("a fraction is cut") << Json(7.9) << JsonList() << 7;
        QTest::newRow("counted over channels") << Json() << someUnread << 5;
        QTest::newRow("a mention count of 0 adds nothing")
            << Json() << JsonList{channelRecord(u"1"_s, u"text"_s, {{u"unread"_s, true}, {u"mention_count"_s, 0}})}
            << 0;
        QTest::newRow("a total past the int range") << Json(1e300) << JsonList() << std::numeric_limits<int>::max();
        QTest::newRow("an infinite total") << Json(inf) << JsonList() << std::numeric_limits<int>::max();
        QTest::newRow("a total that is no number") << Json(std::numeric_limits<double>::quiet_NaN()) << JsonList() << 0;
        QTest::newRow("a 64-bit total") << Json(std::int64_t(1) << 40) << JsonList() << std::numeric_limits<int>::max();
        QTest::newRow("a mention count past the range")
            << Json() << JsonList{channelRecord(u"1"_s, u"text"_s, {{u"mention_count"_s, 1e19}})}
            << std::numeric_limits<int>::max();
        QTest::newRow("mentions adding up past the range")
            << Json()
            << JsonList{channelRecord(u"1"_s, u"text"_s, {{u"mention_count"_s, std::numeric_limits<int>::max()}}),
                        channelRecord(u"2"_s, u"text"_s, {{u"mention_count"_s, 10}})}
            << std::numeric_limits<int>::max();
        QTest::newRow("a negative infinite mention count")
            << Json() << JsonList{channelRecord(u"1"_s, u"text"_s, {{u"mention_count"_s, -inf}})}
            << std::numeric_limits<int>::min();
    }
    void unreadCount()
    {
        QFETCH(Json, total);
        QFETCH(JsonList, channels);
        QFETCH(int, count);
        // An absent total is not written to the state, since a summary that is there would win
        // over the channels.
        if (!total.isAbsent())
            state().unread().setUnreadSummary(JsonMap{{u"total_unread"_s, total}});
        // The first channel sits in a server, the rest in conversations.
        JsonList guildChannels;
        QList<Channel> conversations;
        // Splitting the records makes the sum run across both sources: of the 5 in `someUnread`, 1
        // comes from the server and 4 from the conversations. In the row that adds up past the
        // range, the server alone reaches the maximum and a conversation brings 10 more.
        for (int i = 0; i < channels.size(); ++i) {
            if (i == 0)
                guildChannels.append(channels[i]);
            else
                conversations.append(Channel(channels[i].toMap()));
        }
        state().guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"g"_s}, {u"channels"_s, guildChannels}})});
        state().directMessages().replaceDms(conversations);
        QCOMPARE(plimor::unreadCount(state()), count);
    }

    // Each person counts once. In the first row these are m1, v2 and the user, so 3, though m1 is
    // both idle and in voice; m2 has no presence and is left out. Shown invisible, the user drops
    // out and 2 remain, unless a presence of their own, here "dnd", overrides the setting. In the
    // last row m1 is offline but still counts through the voice channel, next to v2.
    void onlineMemberCount_data()
    {
        QTest::addColumn<JsonMap>("presences");
        QTest::addColumn<QString>("presenceStatus");
        QTest::addColumn<int>("count");
        const JsonMap idle{{u"status"_s, u"idle"_s}};
        // The member "m1" is idle and also in a voice channel of the open
        // server; "v2" is in that channel only; "x" in another server's.
        QTest::newRow("the user without a presence counts") << JsonMap{{u"m1"_s, idle}} << QString() << 3;
        QTest::newRow("the user shown invisible") << JsonMap{{u"m1"_s, idle}} << u"invisible"_s << 2;
        QTest::newRow("the user's own presence first")
            << JsonMap{{u"m1"_s, idle}, {u"me"_s, JsonMap{{u"status"_s, u"dnd"_s}}}} << u"invisible"_s << 3;
        QTest::newRow("an offline member")
            << JsonMap{{u"m1"_s, JsonMap{{u"status"_s, u"offline"_s}}}} << u"invisible"_s << 2;
    }
    void onlineMemberCount()
    {
        QFETCH(JsonMap, presences);
        QFETCH(QString, presenceStatus);
        QFETCH(int, count);
        // The id has to be "me", because one row sets a presence under that key for the signed-in
        // user.
        fixture.signIn(u"me"_s);
        JsonMap settings = state().settings().settings().copy();
        // Removed first, so that the row with an empty status really tests a user without this
        // setting.
        settings.remove(u"presence_status");
        if (!presenceStatus.isEmpty())
            settings.insert(u"presence_status"_s, presenceStatus);
        state().settings().setSettings(settings);
        for (const JsonEntry &entry : presences)
            state().session().presences().insert(entry.key, entry.value);
        state().guilds().setMembers(JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"m1"_s}}}},
                                             JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"m2"_s}}}}});
        state().navigation().setGuild(
            Guild(JsonMap{{u"id"_s, u"g"_s}, {u"channels"_s, JsonList{channelRecord(u"v"_s, u"voice"_s)}}}));
        // A voice state can name its user in two ways, by "user_id" or by a nested "user" with an
        // "id". One of each is used, and both have to be counted.
        state().voiceStates().setChannelStates(
            u"v"_s, JsonList{JsonMap{{u"user_id"_s, u"m1"_s}}, JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"v2"_s}}}}});
        state().voiceStates().setChannelStates(u"elsewhere"_s, JsonList{JsonMap{{u"user_id"_s, u"x"_s}}});
        QCOMPARE(plimor::onlineMemberCount(state()), count);
    }

    // `shown` and `absent` name only the parts that matter to a row and are not full lists. The
    // search icon has to be there in every row, even where it is not named, because header()
    // clicks it at the end.
    void header_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("inGuild");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("home") << u"home"_s << QString() << false << QStringList{u"mobile-header-search"_s}
                              << QStringList{u"mobile-header-online"_s, u"GuildHeaderActions"_s,
                                             u"ChannelThreadsButton"_s, u"mobile-header-call"_s};
        QTest::newRow("guild channel") << u"chat"_s << u"text"_s << true
                                       << QStringList{u"mobile-header-online"_s, u"GuildHeaderActions"_s,
                                                      u"ChannelThreadsButton"_s, u"mobile-header-search"_s}
                                       << QStringList{u"mobile-header-call"_s, u"ChatGroupSettings"_s};
        QTest::newRow("guild voice channel") << u"voice"_s << u"voice"_s << true << QStringList{u"GuildHeaderActions"_s}
                                             << QStringList{u"ChannelThreadsButton"_s, u"mobile-header-call"_s};
        QTest::newRow("direct message") << u"chat"_s << u"dm"_s << false
                                        << QStringList{u"mobile-header-call"_s, u"mobile-header-search"_s}
                                        << QStringList{u"GuildHeaderActions"_s, u"ChannelThreadsButton"_s,
                                                       u"ChatGroupSettings"_s};
        QTest::newRow("group direct message")
            << u"chat"_s << u"group_dm"_s << false
            << QStringList{u"mobile-header-call"_s, u"ChatGroupSettings"_s, u"mobile-header-search"_s}
            << QStringList{u"GuildHeaderActions"_s, u"ChannelThreadsButton"_s};
    }
    void header()
    {
        QFETCH(QString, page);
        QFETCH(QString, type);
        QFETCH(bool, inGuild);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        fixture.signIn(u"me"_s);
        state().navigation().setPage(page);
        if (inGuild)
            state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"g"_s}, {u"name"_s, u"<b>Lua</b>"_s}}));
        // Both names contain markup on purpose: the title has to give back the tags as they were
        // typed and not take them as formatting.
        if (!type.isEmpty())
            state().navigation().setChannel(Channel(channelRecord(u"c"_s, type, {{u"name"_s, u"<i>geral</i>"_s}})));
        MobileChannelHeader header(*context, !type.isEmpty());
        header.resize(420, 56);
        header.show();
        for (const QString &name : shown)
            QVERIFY2(header.findChild<QWidget *>(name), qPrintable(name));
        for (const QString &name : absent)
            QVERIFY2(!header.findChild<QWidget *>(name), qPrintable(name));
        auto *block = header.findChild<QWidget *>(u"channel-information"_s);
        QVERIFY(block);
        // Only a channel's title is a button, and a channel's name is plain text.
        QCOMPARE(qobject_cast<QAbstractButton *>(block) != nullptr, !type.isEmpty());
        auto *title = header.findChild<QWidget *>(u"mobile-header-title"_s);
        // Without a channel the title is the translated name of the page, looked up with the
        // page's own key.
        QCOMPARE(title->accessibleName(), type.isEmpty() ? state().t(page) : u"<i>geral</i>"_s);
        // The search icon opens the search page.
        header.findChild<PIcon *>(u"mobile-header-search"_s)->click();
        QCOMPARE(state().navigation().page(), u"search"_s);
    }

    void theServersBadge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("badge");
        QTest::newRow("nothing") << 0 << 0 << QString();
        QTest::newRow("requests only") << 0 << 2 << u"2"_s;
        QTest::newRow("capped") << 120 << 0 << u"99+"_s;
    }
    void theServersBadge()
    {
        QFETCH(int, unread);
        QFETCH(int, requests);
        QFETCH(QString, badge);
        fixture.signIn(u"me"_s);
        state().navigation().setPage(u"home"_s);
        JsonList relationships;
        for (int i = 0; i < requests; ++i)
            relationships.append(JsonMap{{u"type"_s, u"incoming"_s}, {u"id"_s, QString::number(i)}});
        // The requests are in place before the header is built, while the unread total comes after
        // it. This way the first is read at construction and the second has to arrive as an
        // update.
        state().directMessages().replaceRelationships(relationships);
        MobileChannelHeader header(*context, false);
        QCOMPARE(header.badgeCount(), requests);
        // A new unread total reaches the badge through its own counter.
        state().unread().setUnreadSummary(JsonMap{{u"total_unread"_s, unread}});
        // Raised by the test itself once the new total is set. The badge is read straight after,
        // with no turn of the event loop, so the header has to follow within this call.
        state().batcher().raise(ChangeBatcher::Signal::unread);
        auto *shown = header.findChild<MentionBadge *>();
        QCOMPARE(shown ? shown->text() : QString(), badge);
    }

    // Without a user the footer still has to be built in full: an empty name, the label for
    // "online", an avatar and no badge.
    void theFooterSignedOut()
    {
        MobileUserFooter footer(*context);
        footer.resize(380, 80);
        footer.show();
        QCOMPARE(footer.name(), QString());
        QCOMPARE(footer.status(), state().t(u"online"_s));
        QVERIFY(footer.findChild<UserAvatar *>());
        QCOMPARE(footer.badgeCount(), 0);
        QVERIFY(footer.height() >= MobileUserFooter::baseHeight);
    }

    void theFooterShowsTheUser()
    {
        // With both flags set, the plan label reads "owner", and the other flag still gets a mark
        // of its own beside it.
        fixture.signIn(u"me"_s, JsonMap{{u"display_name"_s, u"<b>Ana</b>"_s},
                                        {u"flags"_s, JsonMap{{u"owner"_s, true}, {u"pyrel"_s, true}}}});
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"status"_s, u"dnd"_s);
        state().settings().setSettings(settings);
        state().unread().setUnreadSummary(JsonMap{{u"total_unread"_s, 4}});
        auto view = panels();
        QVERIFY(view);
        // The footer is part of the list panel, which exists only while it is in view, so the list
        // has to be shown before the footer can be looked up.
        view->showPanel(1);
        settle();
        auto *footer = view->findChild<MobileUserFooter *>();
        QVERIFY(footer);
        QCOMPARE(footer->name(), u"<b>Ana</b>"_s);
        QCOMPARE(footer->status(), state().t(u"dnd"_s));
        QCOMPARE(footer->badgeCount(), 4);
        QCOMPARE(footer->findChild<QWidget *>(u"mobile-footer-plan"_s)->accessibleName(), state().t(u"owner"_s));
        QVERIFY(footer->findChild<QWidget *>(u"mobile-footer-pyrel"_s));
        // Floating 16 px inside the list panel's edges.
        QCOMPARE(footer->x(), 16);
        // 16 px on each side: in a view 420 wide the footer is 388.
        QCOMPARE(footer->width(), view->width() - 32);
        // The last use of `footer`. The click opens the settings, which brings the centre into
        // view, and the list panel with the footer in it may be freed after that.
        footer->findChild<PIcon *>(u"mobile-footer-settings"_s)->click();
        QCOMPARE(state().navigation().page(), u"settings"_s);
        settle();
        QCOMPARE(view->index(), 0);
    }
};

// The test class is declared in this source file and uses Q_OBJECT, so the generated .moc has to
// be included below it, after the full class.
PLIMOR_UI_TEST_MAIN(MobilePanelsTest)
#include "tst_mobile_panels.moc"
