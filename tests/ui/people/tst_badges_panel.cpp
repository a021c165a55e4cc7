/*
 * Opens the badges dialog in a real window for users with different flags and checks which badges
 * stand in the held and locked lists, which one is selected and when unlocking is offered.
 * openDialog() signs the user in, starts the dialog and returns the panel it finds in the window;
 * the other helpers find their widgets by object name. A press on unlock has to close the dialog
 * and move the navigation state to a store page. Fixture, context and window are made anew for
 * each data row.
 */
#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/badges_panel.h"

#include <QAbstractButton>

using namespace plimor;
using namespace Qt::StringLiterals;

class BadgesPanelTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Passed to the dialog as a raw pointer, so it has to outlive both the window and the dialog's
    // task.
    std::unique_ptr<PlimorContext> _context;
    // Owned by the test: created in init() and deleted in cleanup().
    QWidget *_window = nullptr;
    // Keeps the running dialog's task, so that a test can ask whether it has finished.
    std::optional<QCoro::Task<>> _dialog;

    PlimorState &state() { return *_fixture.state; }

    // The badges dialog over the window, for a user with `flags`.
    BadgesPanel *openDialog(JsonMap flags)
    {
        // The sign-in comes first because the panel sorts the badges by the flags of the signed-in
        // user.
        _fixture.signIn(u"100"_s, JsonMap{{u"display_name"_s, u"Ana"_s}, {u"flags"_s, flags}});
        _dialog.emplace(showBadgesDialog(_window, _context.get()));
        QCoreApplication::processEvents();
        return _window->findChild<BadgesPanel *>();
    }

    // Lists the badge keys of one list in child order, cutting the prefix from the object names:
    // "badge-orvane" gives "orvane". A missing list gives one marker entry, so it cannot pass for
    // a list that exists but is empty.
    static QStringList tiles(BadgesPanel *panel, const QString &list)
    {
        QStringList keys;
        auto *box = panel->findChild<QWidget *>(list);
        if (!box)
            return {u"(no list)"_s};
        for (auto *tile : box->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
            keys << tile->objectName().mid(QStringLiteral("badge-").size());
        return keys;
    }

    static bool unlockShown(BadgesPanel *panel) { return panel->findChild<PButton *>(u"badges-unlock"_s); }

    // Taps a tile as the pointer would; the panel rebuilds on the next turn.
    static bool choose(BadgesPanel *panel, const QString &key)
    {
        auto *tile = panel->findChild<QAbstractButton *>(u"badge-"_s + key);
        if (!tile)
            return false;
        // `tile` is not touched after the click, as the rebuild may replace it; the wait asks the
        // panel instead.
        QTest::mouseClick(tile, Qt::LeftButton);
        return test::spinUntil([&] { return panel->selected() && panel->selected()->key == key; });
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window takes the dialog's widgets with it before the task, the context and the state
        // they work on are let go.
        delete _window;
        _dialog.reset();
        _context.reset();
        _fixture.stop();
    }

    void listsAndDefaultSelection_data()
    {
        QTest::addColumn<JsonMap>("flags");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("locked");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("unlock");
        // With nothing held the selection falls on the first locked badge, the one case here that
        // offers unlock.
        QTest::newRow("nothing held") << JsonMap() << QStringList() << QStringList{u"orvane"_s, u"pyrels"_s}
                                      << u"orvane"_s << true;
        // The held badges have an order of their own: orvane comes before staffBadge although
        // staff is given first.
        QTest::newRow("staff with the paid plan")
            << JsonMap{{u"staff"_s, true}, {u"orvane"_s, true}} << QStringList{u"orvane"_s, u"staffBadge"_s}
            << QStringList{u"pyrels"_s} << u"orvane"_s << false;
        QTest::newRow("boost only") << JsonMap{{u"pyrel"_s, true}} << QStringList{u"pyrels"_s}
                                    << QStringList{u"orvane"_s} << u"pyrels"_s << false;
        // A held badge is selected ahead of the locked ones, even though both store badges are
        // still to be had.
        QTest::newRow("game master, nothing bought")
            << JsonMap{{u"gm"_s, true}} << QStringList{u"gameMaster"_s} << QStringList{u"orvane"_s, u"pyrels"_s}
            << u"gameMaster"_s << false;
    }
    void listsAndDefaultSelection()
    {
        QFETCH(JsonMap, flags);
        QFETCH(QStringList, held);
        QFETCH(QStringList, locked);
        QFETCH(QString, selected);
        QFETCH(bool, unlock);
        BadgesPanel *panel = openDialog(flags);
        QVERIFY(panel);
        QCOMPARE(panel->size(), QSize(680, 460));
        // The held list stands under the title even when it is empty.
        QCOMPARE(tiles(panel, u"badges-held"_s), held);
        if (locked.isEmpty())
            QVERIFY(!panel->findChild<QWidget *>(u"badges-locked"_s));
        else
            QCOMPARE(tiles(panel, u"badges-locked"_s), locked);
        QVERIFY(panel->selected());
        QCOMPARE(panel->selected()->key, selected);
        QCOMPARE(unlockShown(panel), unlock);
    }

    void unlockOpensTheStorePage_data()
    {
        QTest::addColumn<QString>("choice"); // empty: the default selection
        QTest::addColumn<QString>("page");
        QTest::newRow("the plan by default") << QString() << u"orvane"_s;
        QTest::newRow("the boost item") << u"pyrels"_s << u"pyrels"_s;
        QTest::newRow("the plan, after another") << u"orvane"_s << u"orvane"_s;
    }
    void unlockOpensTheStorePage()
    {
        QFETCH(QString, choice);
        QFETCH(QString, page);
        BadgesPanel *panel = openDialog(JsonMap());
        QVERIFY(panel);
        // Starts on another page, so the page compared below can only come from the click.
        state().navigation().setPage(u"chat"_s);
        if (!choice.isEmpty()) {
            // orvane is selected from the start. Going to pyrels first makes choosing it a real
            // change; otherwise the wait in choose() would be met at once.
            if (choice == u"orvane")
                QVERIFY(choose(panel, u"pyrels"_s));
            QVERIFY(choose(panel, choice));
        }
        // Looked up only after the choice, since the panel rebuilds on each one.
        auto *unlock = panel->findChild<PButton *>(u"badges-unlock"_s);
        QVERIFY(unlock);
        QTest::mouseClick(unlock, Qt::LeftButton);
        QVERIFY(!DialogRoute::current(_window));
        QCOMPARE(state().navigation().page(), page);
        // The dialog is off the window at once, but its task may need a few more turns to finish.
        QVERIFY(test::spinUntil([&] { return _dialog->isReady(); }));
    }

    void heldEntriesNeverOfferUnlock()
    {
        BadgesPanel *panel =
            openDialog(JsonMap{{u"staff"_s, true}, {u"orvane"_s, true}, {u"owner"_s, true}, {u"gm"_s, true}});
        QVERIFY(panel);
        // Goes through held and unheld entries alike. No `pyrel` flag is set, so the boost badge
        // is still locked and the comparison is tested both ways.
        for (const BadgeEntry &entry : badgeEntries(*_context, *state().session().user())) {
            QVERIFY(choose(panel, entry.key));
            QCOMPARE(unlockShown(panel), !entry.held);
        }
    }

    void closeButtonClosesTheDialog()
    {
        BadgesPanel *panel = openDialog(JsonMap());
        QVERIFY(panel);
        auto *close = panel->findChild<QAbstractButton *>(u"badges-close"_s);
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!DialogRoute::current(_window));
    }
};

PLIMOR_UI_TEST_MAIN(BadgesPanelTest)
#include "tst_badges_panel.moc"
