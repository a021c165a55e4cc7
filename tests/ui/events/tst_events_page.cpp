// The events page: what it asks the service and when, how replies that
// arrive out of order or late are dropped, its keyboard commands, and the
// create controls that follow the right and a refused save.

#include "events_test.h"

#include "core/async/async.h"
#include "state/state_texts.h"
#include "ui/events/event_dialog.h"
#include "ui/events/events_page.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_segmented.h"

#include <QLineEdit>
#include <QShortcut>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class EventsPageTest : public EventsTestBase {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    EventsPage *_page = nullptr;

    EventsPage *showPage(int width = 1200)
    {
        _window = eventsWindow(width);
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
        for (QWidget *widget : _page->findChildren<QWidget *>(name))
            if (widget->isVisibleTo(_page))
                return widget;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(startEvents(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc())));
        addEvent(ownGuild, u"Club"_s, QDateTime(QDate(2026, 3, 12), QTime(19, 0), QTimeZone::utc()),
                 QDateTime(QDate(2026, 3, 12), QTime(21, 0), QTimeZone::utc()));
    }
    void cleanup()
    {
        settle();
        _window.reset();
        _page = nullptr;
        stopEvents();
    }

    void withoutServer()
    {
        openGuild(QString());
        QVERIFY(showPage());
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
        QCOMPARE(loads(ownGuild), 1);
        QCOMPARE(_page->events().size(), 1);
        QVERIFY(named(u"calendar-subscribe"_s));
        QVERIFY(named(u"calendar-create"_s));
        QCOMPARE(_page->findChildren<EventChip *>().size(), 1);
    }

    void gatewayFrames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("thisServer");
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
        if (extraLoads > 0)
            QVERIFY(spinUntil([&] { return loads(ownGuild) > before; }));
        QTest::qWait(100);
        settle();
        QCOMPARE(loads(ownGuild) - before, extraLoads);
        QCOMPARE(loads(otherGuild), 0);
    }

    // The older load's reply, arriving last, never replaces the newer one.
    void repliesInReverseOrder()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        const QString path = u"/guilds/"_s + ownGuild + u"/events"_s;
        service().enqueue(
            "GET", path,
            FakeReply::json(JsonList{JsonMap{{u"id"_s, u"old"_s}, {u"starts_at"_s, u"2026-03-11T10:00:00Z"_s}}})
                .held());
        service().enqueue(
            "GET", path,
            FakeReply::json(JsonList{JsonMap{{u"id"_s, u"new"_s}, {u"starts_at"_s, u"2026-03-11T10:00:00Z"_s}}}));
        runInBackground(_page->load(), u"first"_s);
        runInBackground(_page->load(), u"second"_s);
        QVERIFY(spinUntil([this] { return !_page->loading(); }));
        QCOMPARE(string(object(_page->events().at(0))[u"id"]), u"new"_s);
        service().releaseHeld();
        settle();
        QCOMPARE(string(object(_page->events().at(0))[u"id"]), u"new"_s);
    }

    void languageChangeReloads()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        const int before = loads(ownGuild);
        state().notifyListeners();
        settle();
        QCOMPARE(loads(ownGuild), before);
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
        service().enqueue("GET", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(500, u"server_error"_s, u"down"_s));
        runInBackground(_page->load(), u"load"_s);
        QVERIFY(spinUntil([this] { return !_page->loading(); }));
        QVERIFY(_page->errorText().has_value());
        QVERIFY(named(u"calendar-error"_s));
        // The events loaded before stay.
        QCOMPARE(_page->events().size(), 1);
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
        QTest::newRow("right is next") << int(Qt::Key_Right) << 0 << false << int(CalendarView::month)
                                       << QDate(2026, 4, 1);
        QTest::newRow("left is previous")
            << int(Qt::Key_Left) << 0 << false << int(CalendarView::month) << QDate(2026, 2, 1);
        for (const auto &[name, modifier] :
             {std::pair{"shift", Qt::ShiftModifier}, std::pair{"control", Qt::ControlModifier},
              std::pair{"alt", Qt::AltModifier}, std::pair{"meta", Qt::MetaModifier}})
            QTest::newRow((u"L with "_s + QString::fromLatin1(name)).toUtf8().constData())
                << int(Qt::Key_L) << int(modifier) << false << int(CalendarView::month) << today;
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
        auto *root = new QShortcut(QKeySequence(key), _window.get());
        connect(root, &QShortcut::activated, this, [&rootTaken] { ++rootTaken; });
        QWidget *target = _page;
        if (focusInside)
            target = _page->findChild<QWidget *>(u"segment-calView_week"_s);
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(spinUntil([target] { return QApplication::focusWidget() == target; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        settle();
        QCOMPARE(int(_page->view()), view);
        QCOMPARE(_page->focusedDay(), focused);
        if (!focusInside && modifiers == 0)
            QCOMPARE(rootTaken, 0);
        QVERIFY(_page->focusRing());
    }

    void forbiddenHidesCreateUntilServerChanges()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        const ActionFactory edit = [this] { return _page->edit(); };
        runInBackground(perform(_page, context.get(), edit), u"edit"_s);
        EventDialog *editor = nullptr;
        QVERIFY(spinUntil([&editor] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if ((editor = widget->findChild<EventDialog *>()))
                    return true;
            return false;
        }));
        editor->nameField()->setText(u"Party"_s);
        runInBackground(editor->save(), u"save"_s);
        QVERIFY(spinUntil([this] { return _page->createForbidden(); }));
        settle();
        QVERIFY(!_page->canCreate());
        QVERIFY(!named(u"calendar-create"_s));
        QVERIFY(!named(u"calendar-empty-create"_s));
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
        QVERIFY(named(u"calendar-subscribe"_s));
        QVERIFY(!named(u"calendar-create"_s));
    }

    // A reply for a server the page left opens nothing.
    void subscribeAfterServerSwitch()
    {
        openGuild(ownGuild);
        QVERIFY(showPage());
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/calendar-feed"_s,
                          FakeReply::json(JsonMap{{u"url"_s, u"https://x/feed.ics"_s}}).held());
        runInBackground(_page->subscribe(named(u"calendar-subscribe"_s)), u"subscribe"_s);
        QVERIFY(spinUntil([this] { return service().heldCount() == 1; }));
        openGuild(otherGuild);
        service().releaseHeld();
        settle();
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
        auto *day = named(u"calendar-day-2026-03-30"_s);
        QVERIFY(day);
        QTest::mouseClick(day, Qt::LeftButton);
        settle();
        QCOMPARE(_page->focusedDay(), QDate(2026, 3, 30));
        QVERIFY(named(u"calendar-day-2026-03-01"_s));
    }
};

PLIMOR_TEST_MAIN(EventsPageTest)
#include "tst_events_page.moc"
