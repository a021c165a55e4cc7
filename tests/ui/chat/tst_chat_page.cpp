// The chat page: what fits beside the conversation at each width, the
// pane's divider and its drag, and the missed-call bar.
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_conversation.h"
#include "ui/chat/chat_page.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

using namespace plimor;
using namespace Qt::StringLiterals;

// Declared before the tests use them as table cells.

class ChatPageTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built on the fixture's state and handed to the pages by reference, so it has to outlive
    // them.
    std::unique_ptr<PlimorContext> _context;
    // Parent of the pages the tests make, which are never deleted by themselves: deleting the
    // window takes them along.
    QWidget *_window = nullptr;

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1200, 700);
        _window->show();
        // The drag test sends pointer events through this window's handle, so the window has to be
        // on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The order matters: the pages go with the window while their context still exists, then
        // the context goes while the state it was made from is still running.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void layoutByWidth_data()
    {
        QTest::addColumn<ChatPageLayoutInputs>("in");
        QTest::addColumn<ChatPageLayout>("out");
        // Sets what most rows vary and leaves the other inputs at the struct's own defaults; rows
        // that need more change a named copy.
        const auto inputs = [](int width, QString type, bool guild = true) {
            ChatPageLayoutInputs in;
            in.width = width;
            in.channelType = std::move(type);
            in.guildOpen = guild;
            return in;
        };
        // The values are positional: pane, pane alone, pane width, direct message profile, member
        // list, narrow.
        const auto layout = [](bool pane, bool alone, int paneWidth, bool dm, bool members, bool narrow) {
            return ChatPageLayout{pane, alone, paneWidth, dm, members, narrow};
        };
        QTest::newRow("server channel") << inputs(1000, u"text"_s) << layout(false, false, 0, false, true, false);
        QTest::newRow("members need 500") << inputs(499, u"text"_s) << layout(false, false, 0, false, false, false);
        // One object serves three rows and is changed between them. Each row stores a copy when
        // streamed, so later changes don't reach it, but moving a row changes its inputs.
        ChatPageLayoutInputs thread = inputs(1000, u"text"_s);
        thread.thread = true;
        QTest::newRow("thread pane, no members") << thread << layout(true, false, 360, false, false, false);
        thread.width = 525;
        QTest::newRow("thread fills a narrow page") << thread << layout(true, true, 525, false, false, false);
        thread.width = 700;
        // The stored 520 is cut to 454, which leaves 246 of the 700 px beside the pane. The same
        // 246 taken from the 525 above would leave 279, one less than the 280 the divider stops
        // at.
        thread.storedPaneWidth = 520;
        QTest::newRow("stored width kept in range") << thread << layout(true, false, 454, false, false, true);
        ChatPageLayoutInputs phone = inputs(800, u"text"_s);
        phone.desktop = false;
        phone.thread = true;
        QTest::newRow("phone thread without focus") << phone << layout(false, false, 0, false, false, false);
        // On the phone, focus decides whether the thread shows at all, and it then takes the full
        // 800 px instead of a column.
        phone.threadFocused = true;
        QTest::newRow("phone thread with focus") << phone << layout(true, true, 800, false, false, false);
        QTest::newRow("dm with its profile")
            << inputs(1000, u"dm"_s, false) << layout(false, false, 0, true, false, false);
        QTest::newRow("dm narrow beside its profile")
            << inputs(700, u"dm"_s, false) << layout(false, false, 0, true, false, true);
        // The same 700 px as the row before, but not narrow: without the profile beside it the
        // conversation keeps the whole width.
        ChatPageLayoutInputs hidden = inputs(700, u"dm"_s, false);
        hidden.dmProfileWanted = false;
        QTest::newRow("dm profile turned off") << hidden << layout(false, false, 0, false, false, false);
        QTest::newRow("group on the desktop")
            << inputs(1000, u"group_dm"_s, false) << layout(false, false, 0, false, true, false);
        // 800 px is well above the 500 that members need on the desktop, so this row shows that
        // width alone doesn't bring the column.
        ChatPageLayoutInputs phoneMembers = inputs(800, u"text"_s);
        phoneMembers.desktop = false;
        QTest::newRow("no member column on the phone") << phoneMembers << layout(false, false, 0, false, false, false);
        ChatPageLayoutInputs phoneGroup = inputs(800, u"group_dm"_s, false);
        phoneGroup.desktop = false;
        QTest::newRow("group on the phone") << phoneGroup << layout(false, false, 0, false, false, false);
        ChatPageLayoutInputs embedded = inputs(1000, u"dm"_s);
        embedded.embedded = true;
        QTest::newRow("embedded beside a room") << embedded << layout(false, false, 0, false, false, false);
        ChatPageLayoutInputs closed = inputs(1000, u"text"_s);
        closed.membersOpen = false;
        QTest::newRow("member list toggled off") << closed << layout(false, false, 0, false, false, false);
    }
    void layoutByWidth()
    {
        QFETCH(ChatPageLayoutInputs, in);
        QFETCH(ChatPageLayout, out);
        const ChatPageLayout got = chatPageLayout(in);
        // Compared field by field, so that a failure names the part of the layout that differs.
        QCOMPARE(got.pane, out.pane);
        QCOMPARE(got.paneAlone, out.paneAlone);
        QCOMPARE(got.paneWidth, out.paneWidth);
        QCOMPARE(got.dmProfile, out.dmProfile);
        QCOMPARE(got.memberList, out.memberList);
        QCOMPARE(got.narrow, out.narrow);
    }

    void dividerClamps_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stored");
        // The pane lies right of its divider, so a negative dx widens it: 360 - (-40) = 400.
        QTest::newRow("left widens") << 360 << -40 << 1200 << 400;
        QTest::newRow("never past 520 by dragging") << 500 << -100 << 1200 << 520;
        QTest::newRow("never under 280") << 300 << 100 << 1200 << 280;
        // 360 + 200 would be 560, beyond what a 700 px page allows, so the result is 454.
        QTest::newRow("room for the conversation") << 360 << -200 << 700 << 454;
        // The limits conflict here: leaving 246 px for the conversation would give 254, and the
        // minimum of 280 wins.
        QTest::newRow("a small page still allows 280") << 280 << -50 << 500 << 280;
    }
    void dividerClamps()
    {
        QFETCH(int, shown);
        QFETCH(int, dx);
        QFETCH(int, width);
        QFETCH(int, stored);
        QCOMPARE(ChatPage::draggedPaneWidth(shown, dx, width), stored);
    }

    void dividerFollowsADrag_data()
    {
        // A step is the pointer's movement per event, and the widths are those expected after each
        // of six moves, counted from a pane of 360. In the rows that reach a limit the pointer
        // goes on while the width stays.
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("left widens") << -10 << QList<int>{370, 380, 390, 400, 410, 420};
        QTest::newRow("right narrows") << 10 << QList<int>{350, 340, 330, 320, 310, 300};
        QTest::newRow("stops at 280") << 20 << QList<int>{340, 320, 300, 280, 280, 280};
        QTest::newRow("stops at 520") << -30 << QList<int>{390, 420, 450, 480, 510, 520};
    }
    // A press on the divider and moves of the pointer through the window:
    // the pane follows every move, the divider staying under the pointer.
    void dividerFollowsADrag()
    {
        QFETCH(int, step);
        QFETCH(QList<int>, widths);
        PlimorState &state = *_fixture.state;
        // An open channel and an active thread whose root message belongs to it are what make the
        // page show a pane.
        state.navigation().setChannel(Channel(JsonMap{{u"id"_s, u"7"_s}, {u"type"_s, u"text"_s}}));
        const Message root(JsonMap{{u"id"_s, u"70"_s}, {u"channel_id"_s, u"7"_s}, {u"content"_s, u"Where?"_s}});
        state.threads().setActiveThread(std::make_shared<ThreadConversation>(root));
        state.notifyListeners();
        auto *page = new ChatPage(*_context, false, _window);
        page->setGeometry(0, 0, 1200, 700);
        page->show();
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"chat-pane-divider"_s) != nullptr; }));
        // Guarded, so the check after the drag can tell whether the page replaced the divider
        // while the pointer held it.
        const QPointer<QWidget> divider = page->findChild<QWidget *>(u"chat-pane-divider"_s);
        // The widths in the table assume this start.
        QCOMPARE(page->layoutShown().paneWidth, 360);
        // Events go to the window rather than to the divider, so Qt finds the receiver itself, as
        // for a real pointer, and keeps sending moves to the pressed widget.
        QWindow *window = _window->windowHandle();
        QPoint at = divider->mapTo(_window, divider->rect().center());
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QList<int> shown;
        for (qsizetype move = 0; move < widths.size(); ++move) {
            // The position adds up over the moves. The width is read straight after each one,
            // without spinning, so the pane must follow at once and not on a later turn.
            at.rx() += step;
            QTest::mouseMove(window, at);
            shown.append(page->layoutShown().paneWidth);
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        QCOMPARE(shown, widths);
        QVERIFY(divider);
        auto *pane = page->findChild<ThreadPane *>();
        QVERIFY(pane);
        // The earlier widths come from the computed layout; this one confirms that the pane widget
        // really got the last of them.
        QCOMPARE(pane->width(), widths.last());
    }

    // The bar shows only in the channel the notification named, and
    // dismissing it removes it everywhere.
    void missedCallBarFollowsItsChannel()
    {
        PlimorState &state = *_fixture.state;
        const Channel here(JsonMap{{u"id"_s, u"7"_s}, {u"type"_s, u"dm"_s}});
        state.navigation().setChannel(here);
        state.notifyListeners();
        auto *page = new ChatPage(*_context, false, _window);
        page->resize(1000, 600);
        page->show();
        QVERIFY(!page->findChild<QWidget *>(u"chat-missed-call"_s));
        // Waits until the page has built its conversation, so that the notification reaches a page
        // already showing the channel.
        QVERIFY(test::spinUntil([&] { return page->findChild<ChatConversation *>(); }));
        // The same id as the open channel, which is the condition for the bar to show.
        state.notifications()._setMissedCallChannel(u"7"_s);
        state.notifyListeners();
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"chat-missed-call"_s) != nullptr; }));
        auto *close = page->findChild<QWidget *>(u"chat-missed-call-close"_s);
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        // The state must be cleared by the click itself, while the bar's widget may take some
        // turns to go and is waited for.
        QVERIFY(!state.notifications().missedCallChannel());
        QVERIFY(test::spinUntil([&] { return !page->findChild<QWidget *>(u"chat-missed-call"_s); }));
    }
};

PLIMOR_UI_TEST_MAIN(ChatPageTest)
#include "tst_chat_page.moc"
