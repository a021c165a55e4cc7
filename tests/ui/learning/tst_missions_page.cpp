// The missions page in its three layouts: the phone cards' order and tabs,
// the narrow list, and the desktop filters with their empty state.
#include "core/json/json.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/phone/mobile_mission_card.h"
#include "ui/kit/phone/mobile_text_tabs.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/learning/missions_page.h"
#include "ui/sections/desktop_hover_card.h"
#include "ui/sections/desktop_section_bar.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString signedInId = u"500"_s;

// Builds the five missions without any state, so layout tests can choose the done marks directly.
// The string must have at least five characters: "01010" marks indexes 1 and 3 as done. The
// actions do nothing.
QList<MissionTask> tasksDone(const QString &marks)
{
    static const QStringList keys{u"missionProfile"_s, u"missionServer"_s, u"missionMessage"_s, u"missionCall"_s,
                                  u"missionMfa"_s};
    QList<MissionTask> tasks;
    for (int index = 0; index < 5; ++index)
        tasks.append({keys[index], marks[index] == u'1', [] {}});
    return tasks;
}

// Collects the children that would be visible if root were, so a root that is not on screen still
// gives an answer. Cards kept alive in a hidden tab or view are left out, and the result keeps the
// order of findChildren, which callers rely on when they take the last card or the one at an
// index.
template <typename T>
QList<T *> shown(QWidget *root)
{
    QList<T *> visible;
    for (T *child : root->findChildren<T *>())
        if (child->isVisibleTo(root))
            visible.append(child);
    return visible;
}

} // namespace

class MissionsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        // The context is made from the fixture's state, so the fixture must have started first.
        // cleanup undoes the two in the opposite order, so the context never outlives the state it
        // was built on.
        _context = test::stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    void phoneOrder_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<bool>("showDone");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("profile done is listed last") << u"10000"_s << false << QList<int>{1, 2, 3, 4, 0};
        QTest::newRow("none done keeps list order") << u"00000"_s << false << QList<int>{0, 1, 2, 3, 4};
        // The order holds indexes into the task list: open missions come first and done ones
        // after, each group in list order. With "01010" that is 0, 2, 4 and then 1, 3.
        QTest::newRow("mixed") << u"01010"_s << false << QList<int>{0, 2, 4, 1, 3};
        QTest::newRow("done tab lists only the done") << u"01010"_s << true << QList<int>{1, 3};
        // With nothing done the tab yields an empty order; it does not fall back to the full list.
        QTest::newRow("done tab with none done") << u"00000"_s << true << QList<int>{};
    }

    void phoneOrder()
    {
        QFETCH(QString, marks);
        QFETCH(bool, showDone);
        QFETCH(QList<int>, order);
        // Called without creating a page, so the ordering is checked apart from any widget.
        QCOMPARE(MissionsPage::phoneOrder(tasksDone(marks), showDone), order);
    }

    // A full profile and nothing else: on the phone the profile card is the
    // last one, and the "done" tab leaves only it.
    void phoneCards()
    {
        // These three fields together complete the profile mission. No guild, message, call or
        // two-factor flag is set, so it stays the only one done.
        _fixture.signIn(signedInId, JsonMap{{u"display_name"_s, u"Ana"_s},
                                            {u"bio"_s, u"Hi"_s},
                                            {u"avatar_url"_s, u"https://cdn.example/a.png"_s}});
        // The theme is set before the page is built, so the page takes its first layout from it.
        _context->setTheme(plimorTheme(Brightness::dark, u"en"_s, true));
        MissionsPage page(*_context);
        page.resize(390, 800);
        page.show();
        QCOMPARE(page.shownLayout(), MissionsPage::Layout::phone);
        QList<MobileMissionCard *> cards = shown<MobileMissionCard>(&page);
        QCOMPARE(cards.size(), 5);
        // The profile is first in the task list, so finding a completed card at the end shows that
        // the page really uses the phone order.
        QVERIFY(cards.last()->completed());
        auto *tabs = page.findChild<MobileTextTabs *>();
        QVERIFY(tabs);
        // The second tab is the one for done missions, which the showDone check below confirms.
        tabs->buttons().at(1)->click();
        // Runs the pending events before the cards are looked up again; the earlier pointers are
        // replaced rather than reused, since the tab may have changed which cards exist.
        QCoreApplication::processEvents();
        QVERIFY(page.showDone());
        cards = shown<MobileMissionCard>(&page);
        QCOMPARE(cards.size(), 1);
        QVERIFY(cards.first()->completed());
    }

    void desktopFilters_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("cards");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("allSelected");
        // "01100" has two missions done and three open, so the three filters must show 5, 3 and 2
        // cards.
        QTest::newRow("all") << u"01100"_s << u"all"_s << 5 << false << true;
        // There are two tabs for three filters. The first stays selected for both "all" and
        // "available", and the second is selected only for "completed".
        QTest::newRow("available") << u"01100"_s << u"available"_s << 3 << false << true;
        QTest::newRow("completed") << u"01100"_s << u"completed"_s << 2 << false << false;
        // A filter that matches nothing swaps the cards for one empty state. The row after this
        // one reaches the same result from the other side.
        QTest::newRow("available with all done") << u"11111"_s << u"available"_s << 0 << true << true;
        QTest::newRow("completed with none done") << u"00000"_s << u"completed"_s << 0 << true << false;
    }

    void desktopFilters()
    {
        QFETCH(QString, marks);
        QFETCH(QString, filter);
        QFETCH(int, cards);
        QFETCH(bool, empty);
        QFETCH(bool, allSelected);
        DesktopMissions missions(*_context, tasksDone(marks));
        missions.resize(1100, 900);
        missions.show();
        missions.setFilter(filter);
        QCoreApplication::processEvents();
        // Only visible cards are counted, so it does not matter whether a filter hides the others
        // or removes them.
        QCOMPARE(shown<DesktopHoverCard>(&missions).size(), cards);
        QCOMPARE(shown<EmptyState>(&missions).size(), empty ? 1 : 0);
        const QList<DesktopTextTab *> tabs = shown<DesktopTextTab>(&missions);
        QCOMPARE(tabs.size(), 2);
        QCOMPARE(tabs[0]->selected(), allSelected);
        // The second tab must be the exact opposite of the first, so the two can never be selected
        // together or both be off.
        QCOMPARE(tabs[1]->selected(), !allSelected);
    }

    // A card's tap runs its mission's action.
    void desktopCardRunsAction()
    {
        QList<MissionTask> tasks = tasksDone(u"00000"_s);
        QString ran;
        // Each action keeps its own copy of the title key, because the loop variable is gone by
        // the time a card is clicked. The result is captured by reference and must outlive the
        // missions view.
        for (MissionTask &task : tasks)
            task.action = [&ran, key = task.titleKey] { ran = key; };
        DesktopMissions missions(*_context, tasks);
        missions.resize(1100, 900);
        missions.show();
        // Waits for the window to be on screen, so the card has its final size before the click
        // position is worked out from its width.
        QVERIFY(QTest::qWaitForWindowExposed(&missions));
        // No mission is done and no filter has been set, so the third card stands for index 2,
        // missionMessage.
        DesktopHoverCard *card = shown<DesktopHoverCard>(&missions).at(2);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 20));
        QCOMPARE(ran, u"missionMessage"_s);
    }

    // Crossing 900 pixels switches the layout and keeps what was worked out.
    void resizeAcrossTheBreakpoint()
    {
        // A guild and a bare sign-in complete exactly one mission, the server one. That single
        // mark is what must survive both layout changes below.
        _fixture.state->guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Guild"_s}})});
        _fixture.signIn(signedInId);
        MissionsPage page(*_context);
        page.resize(1200, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(page.shownLayout(), MissionsPage::Layout::desktop);
        QVERIFY(qobject_cast<DesktopMissions *>(page.content()));
        page.resize(800, 800);
        QCoreApplication::processEvents();
        QCOMPARE(page.shownLayout(), MissionsPage::Layout::narrow);
        // Accepts either way of leaving the desktop layout: the view may be deleted, or kept as a
        // hidden child.
        QVERIFY(!page.findChild<DesktopMissions *>() || !page.findChild<DesktopMissions *>()->isVisibleTo(&page));
        QCOMPARE(page.tasks()[1].done, true);
        page.resize(1000, 800);
        QCoreApplication::processEvents();
        QCOMPARE(page.shownLayout(), MissionsPage::Layout::desktop);
        // Counted again after returning to the desktop width, so a mark lost or doubled on the way
        // would show.
        QCOMPARE(missionsDone(page.tasks()), 1);
    }

    // A mark made elsewhere reaches the desktop view it shows: the filter
    // the person chose stays, and so does the view.
    void aNewMarkKeepsTheFilter()
    {
        _fixture.signIn(signedInId);
        MissionsPage page(*_context);
        page.resize(1200, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // QPointer becomes null if the view is deleted, so the later check can tell a view that
        // was kept from one that was rebuilt.
        QPointer<DesktopMissions> missions = qobject_cast<DesktopMissions *>(page.content());
        QVERIFY(missions);
        missions->setFilter(u"completed"_s);
        QCoreApplication::processEvents();
        // Nothing is done yet, so the completed filter starts out empty. This is what gives the
        // disappearance of the empty state at the end its meaning.
        QVERIFY(!shown<EmptyState>(missions).isEmpty());
        _fixture.state->guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Guild"_s}})});
        // The guild is put in place first and the listeners are told afterwards, so the page reads
        // the new guild when it works the missions out again.
        _fixture.state->notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(missionsDone(page.tasks()), 1);
        QVERIFY(missions);
        // Comparing the pointer as well shows that the page still has the same view as its
        // content, not merely that the old one is alive somewhere.
        QCOMPARE(page.content(), missions.data());
        QCOMPARE(missions->filter(), u"completed"_s);
        // The completed list shows the new mark.
        QVERIFY(test::spinUntil([&] { return shown<EmptyState>(missions).isEmpty(); }));
    }

    // A message sent elsewhere reaches the page without a reload.
    void followsTheState()
    {
        _fixture.signIn(signedInId);
        MissionsPage page(*_context);
        page.resize(800, 800);
        page.show();
        // Reads zero first, so the one at the end must have come from the notification and not
        // from building the page.
        QCOMPARE(missionsDone(page.tasks()), 0);
        _fixture.state->guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Guild"_s}})});
        _fixture.state->notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(missionsDone(page.tasks()), 1);
    }

private:
    test::StateFixture _fixture;
    // Declared after the fixture, so it is destroyed before it, matching the order in cleanup.
    std::unique_ptr<PlimorContext> _context;
};

PLIMOR_UI_TEST_MAIN(MissionsPageTest)
#include "tst_missions_page.moc"
