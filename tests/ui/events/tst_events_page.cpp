// The events page: what it asks the service and when, how replies that
// arrive out of order or late are dropped, its keyboard commands, and the
// create controls that follow the right and a refused save.

#include "events_test.h"

#include "core/async/async.h"
#include "state/state_texts.h"
#include "ui/events/event_chip.h"
#include "ui/events/event_dialog.h"
#include "ui/events/events_page.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_segmented.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/page/text_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each test calls openGuild before showPage, so the page is built with a server already chosen.
// The base class supplies the service double, the settable clock and the gateway, and a test
// changes those to see how the page reacts.
class EventsPageTest : public EventsTestBase {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    // Borrowed, not owned: the window's layout makes the page a child of the window, so resetting
    // _window deletes it too.
    EventsPage *_page = nullptr;

    // Returns null when the window is not exposed in time, which is why callers wrap the call in
    // QVERIFY. Tests count loads and events as soon as it returns, so the page's first load has to
    // be over by then; settle() sits before the return for that.
    EventsPage *showPage(int width = 1200, int height = 900)
    {
        _window = eventsWindow(width, height);
        _page = new EventsPage(*context);
        _window->layout()->addWidget(_page);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return _page;
    }
    // Only what is shown: a rebuilt view's old widgets wait for deletion.
    QWidget *named(const QString &name) const
    {
        // isVisibleTo asks whether the widget would show if the page did, so the state of the
        // window itself plays no part. Null means that nothing of this name is shown, and the
        // tests use that to prove a control absent.
        for (QWidget *widget : _page->findChildren<QWidget *>(name))
            if (widget->isVisibleTo(_page))
                return widget;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // The clock stands at noon UTC on Tuesday 10 March 2026. The dates expected further down,
        // such as 1 April for the next month, are counted from here.
        QVERIFY(startEvents(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc())));
        // Added before any page exists, so the first load already brings it. Tests that expect one
        // event on the page mean this one, and the others add theirs on top of it.
        addEvent(ownGuild, u"Club"_s, QDateTime(QDate(2026, 3, 12), QTime(19, 0), QTimeZone::utc()),
                 QDateTime(QDate(2026, 3, 12), QTime(21, 0), QTimeZone::utc()));
    }
    void cleanup()
    {
        // Work still under way runs out while the page exists. The window is then destroyed before
        // stopEvents, so no page is left when the base class ends its side.
        settle();
        _window.reset();
        _page = nullptr;
        stopEvents();
    }

    void withoutServer()
    {
        openGuild(QString());
        QVERIFY(showPage());
        // With no server there is nothing to ask for. The page must also not report itself as
        // loading, since no reply would ever end that state.
        QCOMPARE(loads(ownGuild), 0);
        QVERIFY(!_page->loading());
        QVERIFY(!named(u"calendar-subscribe"_s));
        QVERIFY(!named(u"calendar-create"_s));
        QVERIFY(named(u"calendar-empty-line"_s));
    }

    void loadsTheServersEvents()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        // Exactly one request: building the page and showing it must not each start their own.
        QCOMPARE(loads(ownGuild), 1);
        QCOMPARE(_page->events().size(), 1);
        QVERIFY(named(u"calendar-subscribe"_s));
        QVERIFY(named(u"calendar-create"_s));
        // This search counts hidden chips as well, so one event drawn twice would fail here.
        QCOMPARE(_page->findChildren<EventChip *>().size(), 1);
    }

    void gatewayFrames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("thisServer");
        // How many further loads of the open server the frame should cause. The three event types
        // cause one each when they name this server; another server's id or another frame type
        // causes none.
        QTest::addColumn<int>("extraLoads");
        QTest::newRow("created here") << u"GUILD_EVENT_CREATE"_s << true << 1;
        QTest::newRow("updated here") << u"GUILD_EVENT_UPDATE"_s << true << 1;
        QTest::newRow("deleted here") << u"GUILD_EVENT_DELETE"_s << true << 1;
        QTest::newRow("another server") << u"GUILD_EVENT_UPDATE"_s << false << 0;
        QTest::newRow("another type") << u"MESSAGE_CREATE"_s << true << 0;
    }
    void gatewayFrames()
    {
        QFETCH(QString, type);
        QFETCH(bool, thisServer);
        QFETCH(int, extraLoads);
        openGuild(ownGuild);
        QVERIFY(showPage());
        const int before = loads(ownGuild);
        Q_EMIT fixture.gateway->events(
            JsonMap{{u"t"_s, type}, {u"d"_s, JsonMap{{u"guild_id"_s, thisServer ? ownGuild : otherGuild}}}});
        // A reload starts some time after the frame, so the rows that expect one wait for it
        // first.
        if (extraLoads > 0)
            QVERIFY(spinUntil([&] { return loads(ownGuild) > before; }));
        // This wait is what gives the count below its meaning: a second reload, or one in a row
        // that expects none, has time to show up before the loads are compared.
        QTest::qWait(100);
        settle();
        QCOMPARE(loads(ownGuild) - before, extraLoads);
        // A frame about another server must not make the page read that server either.
        QCOMPARE(loads(otherGuild), 0);
    }

    // A change announced by the service makes the view again under the same
    // toolbar, and a control of the toolbar keeps the focus.
    void gatewayChangeRebuildsOnlyTheView()
    {
        openGuild(ownGuild);
        const QDateTime now = fixture.clock->now();
        addEvent(ownGuild, u"Board night"_s, now.addSecs(3600), now.addSecs(7200));
        QVERIFY(showPage());
        // A QPointer turns null when its widget is deleted. The check after the reload can
        // therefore tell a toolbar that survived from one that was made again under the same name.
        const QPointer<QWidget> toolbar = named(u"calendar-controls"_s);
        QVERIFY(toolbar);
        QWidget *next = named(u"calendar-next"_s);
        QVERIFY(next);
        next->setFocus();
        QCOMPARE(QApplication::focusWidget(), next);
        const qsizetype shownBefore = _page->events().size();
        // This changes the service alone; the page learns of it through the frame sent below. The
        // page held two events, Club and Board night, so the reload has to bring it to three.
        addEvent(ownGuild, u"Quiz"_s, now.addSecs(3 * 3600), now.addSecs(4 * 3600));
        const int before = loads(ownGuild);
        Q_EMIT fixture.gateway->events(
            JsonMap{{u"t"_s, u"GUILD_EVENT_CREATE"_s}, {u"d"_s, JsonMap{{u"guild_id"_s, ownGuild}}}});
        // Waits for the request first and for its result afterwards, because the load is counted
        // before the page has taken in the reply.
        QVERIFY(spinUntil([&] { return loads(ownGuild) > before; }));
        settle();
        // A loaded machine answers the reload late, never wrongly.
        QVERIFY(spinUntil([&] { return _page->events().size() == shownBefore + 1; }, 20000));
        QTest::qWait(50);
        QVERIFY(toolbar);
        // The same widget must also be the one that is shown, not an old toolbar kept alive beside
        // a new one.
        QCOMPARE(named(u"calendar-controls"_s), toolbar.data());
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // The week's hours stay where they were scrolled while the week and
    // its first hour stay; another week opens at its first hour.
    void weekScrollKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("an event later in the day") << u"later"_s << true;
        QTest::newRow("an event earlier opens earlier") << u"earlier"_s << false;
        QTest::newRow("the next week") << u"next"_s << false;
    }
    void weekScrollKept()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        openGuild(ownGuild);
        const QDate today = fixture.clock->now().date();
        const QDateTime ten(today, QTime(10, 0), QTimeZone::utc());
        // At 10:00 this is the earliest entry of the week, as Club starts at 19:00 on Thursday. It
        // sets the hour at which the week opens.
        addEvent(ownGuild, u"Board night"_s, ten, ten.addSecs(3600));
        QVERIFY(showPage());
        _page->command(u"week"_s);
        QScrollArea *hours = nullptr;
        QVERIFY(spinUntil([&] { return (hours = qobject_cast<QScrollArea *>(named(u"calendar-week-hours"_s))); }));
        // The opening scroll position is applied some time after the view appears. Reading the bar
        // too early would give 0 and spoil the comparison below.
        QVERIFY(spinUntil([&] { return hours->verticalScrollBar()->value() > 0; }));
        const int opened = hours->verticalScrollBar()->value();
        // A scroll bar limits a value to its range, so the position is read back instead of
        // assumed. The check after it proves that the view really moved away from its opening
        // position.
        hours->verticalScrollBar()->setValue(opened + 90);
        const int scrolled = hours->verticalScrollBar()->value();
        QVERIFY(scrolled != opened);
        const qsizetype shownBefore = _page->events().size();
        if (change == u"next") {
            _page->command(u"next"_s);
        } else {
            // 15:00 lies after the 10:00 entry and leaves the first hour alone, so the scroll is
            // kept. 06:00 comes before it and gives the week a new first hour, so the scroll is
            // given up.
            const QDateTime at(today, QTime(change == u"later" ? 15 : 6, 0), QTimeZone::utc());
            addEvent(ownGuild, u"Quiz"_s, at, at.addSecs(1800));
            Q_EMIT fixture.gateway->events(
                JsonMap{{u"t"_s, u"GUILD_EVENT_CREATE"_s}, {u"d"_s, JsonMap{{u"guild_id"_s, ownGuild}}}});
            QVERIFY(spinUntil([&] { return _page->events().size() == shownBefore + 1; }));
        }
        settle();
        QScrollArea *again = nullptr;
        // Waits for a different scroll area than the first one. A kept position then means that it
        // was carried over to the rebuilt view, not that the old widget simply stayed.
        QVERIFY(spinUntil([&] {
            again = qobject_cast<QScrollArea *>(named(u"calendar-week-hours"_s));
            return again && again != hours;
        }));
        // Time for a late opening scroll to take effect, which would otherwise overwrite a kept
        // position after the check had passed.
        QTest::qWait(50);
        if (kept)
            QTRY_COMPARE(again->verticalScrollBar()->value(), scrolled);
        else
            QVERIFY(again->verticalScrollBar()->value() != scrolled);
    }

    // The older load's reply, arriving last, never replaces the newer one.
    void repliesInReverseOrder()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        const QString path = u"/guilds/"_s + ownGuild + u"/events"_s;
        // Replies are handed out in the order they are queued: the first load gets "old", which is
        // held back, and the second gets "new" at once. They are queued after showPage so that the
        // page's own first load does not use one up.
        service().enqueue(
            "GET", path,
            FakeReply::json(JsonList{JsonMap{{u"id"_s, u"old"_s}, {u"starts_at"_s, u"2026-03-11T10:00:00Z"_s}}})
                .held());
        service().enqueue(
            "GET", path,
            FakeReply::json(JsonList{JsonMap{{u"id"_s, u"new"_s}, {u"starts_at"_s, u"2026-03-11T10:00:00Z"_s}}}));
        runInBackground(_page->load(), u"first"_s);
        runInBackground(_page->load(), u"second"_s);
        // loading() turns false while the first reply is still held, so the state must follow the
        // newest load and not wait for every request that is open.
        QVERIFY(spinUntil([this] { return !_page->loading(); }));
        QCOMPARE(string(object(_page->events().at(0))[u"id"]), u"new"_s);
        // Now the older reply arrives last. The same check is repeated because a page that took
        // whichever reply came latest would show "old" here.
        service().releaseHeld();
        settle();
        QCOMPARE(string(object(_page->events().at(0))[u"id"]), u"new"_s);
    }

    void languageChangeReloads()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        const int before = loads(ownGuild);
        // A notification without a new language revision must not reload: listeners are called for
        // other changes of the state as well.
        state().notifyListeners();
        settle();
        QCOMPARE(loads(ownGuild), before);
        // The revision is raised before the listeners are told, so the page finds it changed when
        // it looks. One bump has to give one load, as the last comparison checks.
        state().texts().bumpLanguageRevision();
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return loads(ownGuild) > before; }));
        settle();
        QCOMPARE(loads(ownGuild), before + 1);
    }

    void failedLoadShowsTheErrorPanel()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        // Queued after the page has loaded once, so the failure meets a page that already holds an
        // event.
        service().enqueue("GET", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(500, u"server_error"_s, u"down"_s));
        runInBackground(_page->load(), u"load"_s);
        QVERIFY(spinUntil([this] { return !_page->loading(); }));
        QVERIFY(_page->errorText().has_value());
        QVERIFY(named(u"calendar-error"_s));
        // The events loaded before stay.
        QCOMPARE(_page->events().size(), 1);
        // The error panel takes the place of the month grid, although the events themselves are
        // still held.
        QVERIFY(!named(u"calendar-month"_s));
    }

    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("focusInside");
        QTest::addColumn<int>("view");
        QTest::addColumn<QDate>("focused");
        const QDate today(2026, 3, 10);
        QTest::newRow("M keeps month") << int(Qt::Key_M) << 0 << false << int(CalendarView::month) << today;
        QTest::newRow("S is the week") << int(Qt::Key_S) << 0 << false << int(CalendarView::week) << today;
        QTest::newRow("L is the list") << int(Qt::Key_L) << 0 << false << int(CalendarView::list) << today;
        // A step by month lands on the first day of the new month, not on the same day number:
        // from 10 March, right gives 1 April and left gives 1 February.
        QTest::newRow("right is next") << int(Qt::Key_Right) << 0 << false << int(CalendarView::month)
                                       << QDate(2026, 4, 1);
        QTest::newRow("left is previous")
            << int(Qt::Key_Left) << 0 << false << int(CalendarView::month) << QDate(2026, 2, 1);
        // The same key with any of these four modifiers is not the page's command, so both the
        // view and the focused day stay as they were.
        for (const auto &[name, modifier] :
             {std::pair{"shift", Qt::ShiftModifier}, std::pair{"control", Qt::ControlModifier},
              std::pair{"alt", Qt::AltModifier}, std::pair{"meta", Qt::MetaModifier}})
            QTest::newRow((u"L with "_s + QString::fromLatin1(name)).toUtf8().constData())
                << int(Qt::Key_L) << int(modifier) << false << int(CalendarView::month) << today;
        // While a control has the focus, its keys belong to the control. The page must neither
        // switch to the list nor move on a month.
        QTest::newRow("focus on a control") << int(Qt::Key_L) << 0 << true << int(CalendarView::month) << today;
        QTest::newRow("right on a control") << int(Qt::Key_Right) << 0 << true << int(CalendarView::month) << today;
    }
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, focusInside);
        QFETCH(int, view);
        QFETCH(QDate, focused);
        openGuild(ownGuild);
        QVERIFY(showPage());
        // A window-wide shortcut on the same key never sees it first.
        int rootTaken = 0;
        // Stands in for a shortcut elsewhere in the window on the same plain key. The page has to
        // claim the key before this one can fire.
        auto *root = new QShortcut(QKeySequence(key), _window.get());
        connect(root, &QShortcut::activated, this, [&rootTaken] { ++rootTaken; });
        QWidget *target = _page;
        if (focusInside)
            target = _page->findChild<QWidget *>(u"segment-calView_week"_s);
        // The Tab reason marks the focus as reached by keyboard, which is what the focus ring
        // checked at the end goes with. The ring is expected for the page and for a control inside
        // it.
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(spinUntil([target] { return QApplication::focusWidget() == target; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        settle();
        QCOMPARE(int(_page->view()), view);
        QCOMPARE(_page->focusedDay(), focused);
        // Checked just for the rows in which the page itself takes the key. With the focus on a
        // control the page leaves the key alone, and with a modifier the sequence is a different
        // one.
        if (!focusInside && modifiers == 0)
            QCOMPARE(rootTaken, 0);
        QVERIFY(_page->focusRing());
    }

    void forbiddenHidesCreateUntilServerChanges()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        // Queued before the editor opens, so that its save is the request that meets the refusal.
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        // The edit action is run in the background because the test must go on to fill in and save
        // the dialog that the action opens.
        const ActionFactory edit = [this] { return _page->edit(); };
        runInBackground(perform(_page, context.get(), edit), u"edit"_s);
        EventDialog *editor = nullptr;
        QVERIFY(spinUntil([&editor] {
            // The dialog is looked for under every top-level widget, since it need not be a child
            // of the page. The assignment inside the condition keeps the one that was found.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if ((editor = widget->findChild<EventDialog *>()))
                    return true;
            return false;
        }));
        editor->nameField()->setText(u"Party"_s);
        runInBackground(editor->save(), u"save"_s);
        // The refusal overrules the right the page started with: canCreate turns false, and both
        // create controls, in the toolbar and in the empty view, must go.
        QVERIFY(spinUntil([this] { return _page->createForbidden(); }));
        settle();
        QVERIFY(!_page->canCreate());
        QVERIFY(!named(u"calendar-create"_s));
        QVERIFY(!named(u"calendar-empty-create"_s));
        // Leaving the server and coming back clears the refusal, so a member who has been given
        // the right since can try again.
        openGuild(otherGuild);
        settle();
        openGuild(ownGuild);
        settle();
        QVERIFY(_page->canCreate());
        QVERIFY(named(u"calendar-create"_s));
    }

    void memberWithoutTheRightSeesNoCreate()
    {
        openGuild(otherGuild);
        QVERIFY(showPage());
        // Subscribing needs no right to create, so this control stays for a member who may only
        // read. Checking it also shows that the toolbar was built, and that create is not missing
        // merely because everything is.
        QVERIFY(named(u"calendar-subscribe"_s));
        QVERIFY(!named(u"calendar-create"_s));
    }

    // A reply for a server the page left opens nothing.
    void subscribeAfterServerSwitch()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        // Held, so that the server can be changed between the request and its reply.
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/calendar-feed"_s,
                          FakeReply::json(JsonMap{{u"url"_s, u"https://x/feed.ics"_s}}).held());
        runInBackground(_page->subscribe(anchorRectOf(named(u"calendar-subscribe"_s))), u"subscribe"_s);
        // The request must have reached the service before the switch; otherwise the test would
        // not cover a reply that comes too late.
        QVERIFY(spinUntil([this] { return service().heldCount() == 1; }));
        openGuild(otherGuild);
        service().releaseHeld();
        // The other server's page is read too; the test ends after it, or
        // its reply outlives the double that should send it.
        QVERIFY(spinUntil([this] { return !_page->loading(); }));
        settle();
        // The options could open as a window of their own or inside the test window, so both
        // places are searched.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!widget->findChild<QWidget *>(u"feed-options"_s));
        QVERIFY(!_window->findChild<QWidget *>(u"feed-options"_s));
    }

    void tapOnPreviousMonthsDay()
    {
        openGuild(ownGuild);
        QVERIFY(showPage(480));
        // April 2026's grid starts on Sunday 29 March.
        _page->command(u"next"_s);
        // Monday 30 March is shown in April's grid as a day of the month before.
        auto *day = named(u"calendar-day-2026-03-30"_s);
        QVERIFY(day);
        QTest::mouseClick(day, Qt::LeftButton);
        settle();
        QCOMPARE(_page->focusedDay(), QDate(2026, 3, 30));
        // 1 March does not fit in a grid that starts on 29 March. Finding it proves that the tap
        // moved the view back to March as well as moving the focused day.
        QVERIFY(named(u"calendar-day-2026-03-01"_s));
    }

    // The narrow shell's header names the page: the page shows its own
    // title only where the shell is wide, and follows a crossing.
    void theTitleIsShownOnlyInTheWideShell()
    {
        openGuild(ownGuild);
        QVERIFY(showPage(860));
        // Counts the titles instead of looking for one, so a second title left over from a
        // crossing would fail too. The text goes through the context's translation and does not
        // depend on the language.
        const auto titles = [this] {
            int found = 0;
            for (TextView *text : _page->findChildren<TextView *>())
                if (text->isVisibleTo(_page) && text->text() == context->t(u"events"_s))
                    ++found;
            return found;
        };
        // The widths 860 and 1200 lie on either side of the point where the shell turns wide. The
        // comparisons retry because a resize takes effect through the event loop.
        QTRY_COMPARE(titles(), 0);
        _window->resize(1200, 900);
        QTRY_COMPARE(titles(), 1);
        _window->resize(860, 900);
        QTRY_COMPARE(titles(), 0);
    }

    // The zone line names the offset at the state's time, which is not the
    // machine's: a summer day shows the summer offset in any season.
    void theZoneLineFollowsTheStatesClock_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("offset");
        // Berlin is one hour ahead of UTC in January and two in July, when summer time applies.
        // One of the two rows would fail if the machine's own date were used.
        QTest::newRow("winter") << QDateTime(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc()) << u"UTC+1"_s;
        QTest::newRow("summer") << QDateTime(QDate(2026, 7, 15), QTime(12, 0), QTimeZone::utc()) << u"UTC+2"_s;
    }
    void theZoneLineFollowsTheStatesClock()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, offset);
        // The zone and the time are both set before the page is built, as init left the clock in
        // March.
        useTimeZone("Europe/Berlin");
        fixture.clock->setNow(now);
        openGuild(ownGuild);
        QVERIFY(showPage());
        auto *zone = qobject_cast<QLabel *>(named(u"calendar-zone"_s));
        QVERIFY(zone);
        QVERIFY2(zone->text().contains(offset), qPrintable(zone->text()));
    }

    // A band over the end of the week takes no room from the days before
    // it: in the height a laptop's window leaves the page (rows of about
    // 95 pixels), Monday to Thursday each show an entry and their "more"
    // buttons, and the banded Friday, with one row left, an entry as well.
    void aWeekendBandLeavesTheWeekdaysTheirEntries()
    {
        openGuild(ownGuild);
        const QTimeZone utc = QTimeZone::utc();
        // Monday 9 to Friday 13 March get three half-hour entries each, at 9, 10 and 11 o'clock.
        // That is more than a cell shows at this height, so every one of these days needs its
        // "more" button.
        for (int day = 9; day <= 13; ++day)
            for (int hour = 9; hour < 12; ++hour)
                addEvent(ownGuild, u"Entry %1 %2"_s.arg(day).arg(hour),
                         QDateTime(QDate(2026, 3, day), QTime(hour, 0), utc),
                         QDateTime(QDate(2026, 3, day), QTime(hour, 30), utc));
        // The band runs from midnight on Friday to midnight at the start of Sunday, so it covers
        // Friday and Saturday. Friday is the one day in the loop below that shares its cell with
        // it.
        addEvent(ownGuild, u"Weekend fair"_s, QDateTime(QDate(2026, 3, 13), QTime(0, 0), utc),
                 QDateTime(QDate(2026, 3, 15), QTime(0, 0), utc), JsonMap{{u"kind"_s, u"season"_s}});
        QVERIFY(showPage(1280, 680));
        _page->command(u"month"_s);
        settle();
        QTest::qWait(40);
        for (int day = 9; day <= 13; ++day) {
            const QString iso = QDate(2026, 3, day).toString(Qt::ISODate);
            QWidget *area = named(u"calendar-area-"_s + iso);
            QVERIFY(area);
            int chips = 0;
            // A chip counts when its whole rectangle lies inside the day's area. One that is cut
            // off at the edge would otherwise pass as a visible entry.
            for (EventChip *chip : area->findChildren<EventChip *>())
                if (chip->isVisibleTo(area) && area->rect().contains(QRect(chip->mapTo(area, QPoint()), chip->size())))
                    ++chips;
            QVERIFY2(chips >= 1, qPrintable(iso));
            QVERIFY2(named(u"calendar-more-"_s + iso), qPrintable(iso));
        }
    }

    // The week draws entries that share a lane's half hour side by side,
    // and one that starts as the other ends under it at full width.
    void weekLanesAsDrawn_data()
    {
        QTest::addColumn<QTime>("firstStart");
        QTest::addColumn<QTime>("firstEnd");
        QTest::addColumn<QTime>("secondStart");
        QTest::addColumn<QTime>("secondEnd");
        QTest::addColumn<bool>("sideBySide");
        // These two do not overlap in time, but both fall within 09:00 to 09:30 and would cover
        // each other if drawn in one lane.
        QTest::newRow("09:00-09:10 and 09:20-09:30")
            << QTime(9, 0) << QTime(9, 10) << QTime(9, 20) << QTime(9, 30) << true;
        QTest::newRow("09:00-10:00 and 10:00-11:00")
            << QTime(9, 0) << QTime(10, 0) << QTime(10, 0) << QTime(11, 0) << false;
    }
    void weekLanesAsDrawn()
    {
        QFETCH(QTime, firstStart);
        QFETCH(QTime, firstEnd);
        QFETCH(QTime, secondStart);
        QFETCH(QTime, secondEnd);
        QFETCH(bool, sideBySide);
        openGuild(ownGuild);
        const QDate today = fixture.clock->now().date();
        const QTimeZone utc = QTimeZone::utc();
        addEvent(ownGuild, u"Lane one"_s, QDateTime(today, firstStart, utc), QDateTime(today, firstEnd, utc));
        addEvent(ownGuild, u"Lane two"_s, QDateTime(today, secondStart, utc), QDateTime(today, secondEnd, utc));
        QVERIFY(showPage());
        _page->command(u"week"_s);
        settle();
        // The separator after the name ends the match, so a longer title that begins with the same
        // words is not taken for this one. Null is returned until the chip is shown.
        const auto chipNamed = [this](const QString &name) -> QWidget * {
            for (QWidget *widget : _page->findChildren<QWidget *>())
                if (widget->isVisibleTo(_page) && widget->accessibleName().startsWith(name + u" · "_s))
                    return widget;
            return nullptr;
        };
        QWidget *one = nullptr;
        QWidget *two = nullptr;
        QVERIFY(spinUntil([&] { return (one = chipNamed(u"Lane one"_s)) && (two = chipNamed(u"Lane two"_s)); }));
        QTest::qWait(50);
        // Both rectangles are mapped to the page, because positions relative to different parents
        // could not be compared.
        const QRect first(one->mapTo(_page, QPoint()), one->size());
        const QRect second(two->mapTo(_page, QPoint()), two->size());
        if (sideBySide) {
            // QRect::right() is the last column inside the rectangle, so a strict comparison means
            // that the two share no pixel column. The widths may differ by one pixel, as an odd
            // width does not halve evenly.
            QVERIFY2(first.right() < second.left(), qPrintable(u"%1 %2"_s.arg(first.right()).arg(second.left())));
            QVERIFY(std::abs(first.width() - second.width()) <= 1);
        } else {
            QCOMPARE(first.left(), second.left());
            QCOMPARE(first.width(), second.width());
            // Entries that touch in time may touch on screen: the bottom row of the first may at
            // most coincide with the top row of the second.
            QVERIFY(first.bottom() <= second.top());
        }
    }
};

PLIMOR_TEST_MAIN(EventsPageTest)
#include "tst_events_page.moc"
