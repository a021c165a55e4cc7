// When a reminder is set for: each preset counted from the moment of the
// choice, "tomorrow" as a fixed day of minutes, the custom day and time read
// as local time and sent in UTC; the chooser's two forms; and follow-ups
// dropped once the view that asked is gone. Local time is Berlin's, so that
// both offsets and a daylight-saving change are in reach.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/reminder_dialog.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QTimeEdit>

#include <ctime>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Tests start either reminderDialog, the chooser, or customReminder, which goes straight to the
// date picker and then the time picker. What was chosen is judged by the requests the service
// received. The fixture's clock, not the real one, supplies the present: 12:00 UTC on 1 January
// 2026, which is 13:00 in Berlin.
class ReminderDialogTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    // Stands for the view that asked for the reminder. Some tests delete it early; the pointer
    // then turns null and the window no longer has it as a child, so cleanup does not delete it
    // twice.
    QPointer<QWidget> _row;
    Message _message{JsonMap()};

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    PMenuHost *host() { return qobject_cast<PMenuHost *>(currentMenuHost()); }

    // The times of all reminders sent so far, in the order given by the service. An empty list
    // means that nothing was sent, so tests use it both to wait for a request and to prove there
    // was none.
    QStringList sentTimes()
    {
        QStringList times;
        for (const FakeRequest &request : service().requestsTo("POST", u"/inbox/reminders"_s))
            times.append(string(request.json().toMap()[u"remind_at"]));
        return times;
    }

    // Waits until the current dialog holds a child of this type and name, and returns null if none
    // turns up in time. Asking for the child and not just for a dialog matters between the two
    // pickers, when the current dialog may still be the old one.
    template <typename T>
    T *inDialog(const QString &name)
    {
        if (!spinUntil(
                [&] { return DialogRoute::current(_window) && DialogRoute::current(_window)->findChild<T *>(name); }))
            return nullptr;
        return DialogRoute::current(_window)->findChild<T *>(name);
    }

    void confirmDialog()
    {
        DialogRoute *dialog = DialogRoute::current(_window);
        QVERIFY(dialog);
        dialog->findChild<QAbstractButton *>(u"picker-confirm"_s)->click();
        // The current dialog may become null or the next picker; either counts as closed. The old
        // pointer is only compared here, not used, since the dialog may already be deleted.
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window) != dialog; }));
    }

private Q_SLOTS:
    // tzset makes the C library read the changed variable. This runs before any test converts a
    // local time, so the expected offsets hold on a machine in another time zone: one hour ahead
    // of UTC in winter, two in summer.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        const FakeSeededAccount account = service().seedAccount();
        _fixture.signIn(account.userId);
        const QString channelId = account.channelIds.value(account.guildIds.first()).first();
        // A copy, so that the message under test is separate from the service's record.
        _message = Message(service().records().addMessage(channelId, account.friendId, u"Ping me"_s).copy());
        _window = new QWidget;
        _window->resize(1000, 700);
        _row = new QWidget(_window);
        _row->setGeometry(100, 100, 600, 40);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Widgets first, then the context, then the state beneath it.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void aPresetCountsFromTheChoice_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("sent");
        // The clock reads 12:00 UTC and moves 5 minutes while the menu is open.
        QTest::newRow("20 minutes") << u"remind20"_s << u"2026-01-01T12:25:00.000Z"_s;
        QTest::newRow("1 hour") << u"remind60"_s << u"2026-01-01T13:05:00.000Z"_s;
        QTest::newRow("3 hours") << u"remind180"_s << u"2026-01-01T15:05:00.000Z"_s;
        // Tomorrow is 1440 minutes after the choice: 12:05 on the next day, not a fixed hour of
        // the morning.
        QTest::newRow("tomorrow") << u"tomorrow"_s << u"2026-01-02T12:05:00.000Z"_s;
    }
    void aPresetCountsFromTheChoice()
    {
        QFETCH(QString, preset);
        QFETCH(QString, sent);
        runInBackground(reminderDialog(_row, _context.get(), _message), u"reminder"_s);
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        QWidget *panel = host()->levelContent(0);
        QCOMPARE(panel->width(), 220);
        QVERIFY(panel->findChild<QLabel *>(u"reminder-menu-title"_s));
        QStringList rows;
        for (auto *item : panel->findChildren<PMenuItem *>())
            rows.append(item->objectName());
        // Compared as a whole list, so a missing, extra or moved row fails.
        QCOMPARE(rows, (QStringList{u"reminder-remind20"_s, u"reminder-remind60"_s, u"reminder-remind180"_s,
                                    u"reminder-tomorrow"_s, u"reminder-custom"_s}));
        // The clock moves between opening and choosing. A time worked out on opening would send
        // 12:20 for the 20 minute preset, where 12:25 is expected.
        _fixture.clock->advance(5min);
        panel->findChild<PMenuItem *>(u"reminder-"_s + preset)->click();
        QVERIFY(spinUntil([&] { return !sentTimes().isEmpty(); }));
        // Comparing with a list of one also catches a reminder sent twice.
        QCOMPARE(sentTimes(), QStringList{sent});
        QCOMPARE(string(service().requestsTo("POST", u"/inbox/reminders"_s).first().json().toMap()[u"message_id"]),
                 _message.id());
    }

    void tomorrowIsAFixedDayOfMinutes()
    {
        // Berlin moves its clocks forward in the night to 29 March 2026.
        const QDateTime before(QDate(2026, 3, 28), QTime(12, 0));
        // Noon on the 28th is 11:00 UTC. Adding 1440 minutes gives 11:00 UTC on the 29th, which is
        // 13:00 in Berlin by then, so the clock on the wall shows an hour more although exactly
        // 86400 seconds have passed.
        const QDateTime after = reminderAfter(before, reminderPresets().last().minutes);
        // Makes sure that the last preset, whose minutes were just used, really is the one for
        // tomorrow.
        QCOMPARE(reminderPresets().last().key, u"tomorrow"_s);
        QCOMPARE(before.secsTo(after), 86400);
        QCOMPARE(after.toLocalTime().time(), QTime(13, 0));
    }

    void aCustomLocalTimeTravelsInUtc_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("sent");
        // The same local time, 9:30, becomes 8:30 UTC in winter and 7:30 in summer. The offset
        // must be that of the chosen day and not of today, which is in winter.
        QTest::newRow("winter") << QDate(2026, 1, 15) << QTime(9, 30) << u"2026-01-15T08:30:00.000Z"_s;
        QTest::newRow("summer") << QDate(2026, 7, 10) << QTime(9, 30) << u"2026-07-10T07:30:00.000Z"_s;
        // Today, earlier than now (13:00 local): sent as it is.
        QTest::newRow("already past") << QDate(2026, 1, 1) << QTime(8, 0) << u"2026-01-01T07:00:00.000Z"_s;
    }
    void aCustomLocalTimeTravelsInUtc()
    {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(QString, sent);
        runInBackground(customReminder(_row, _context.get(), _message), u"custom"_s);
        auto *calendar = inDialog<QCalendarWidget>(u"date-picker-calendar"_s);
        QVERIFY(calendar);
        // From today to a year ahead, opened at today (all local).
        QCOMPARE(calendar->selectedDate(), QDate(2026, 1, 1));
        QCOMPARE(calendar->minimumDate(), QDate(2026, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2027, 1, 1));
        // Confirming the date closes the first picker and brings up the time picker; the request
        // goes out after the second confirmation.
        calendar->setSelectedDate(date);
        confirmDialog();
        auto *clock = inDialog<QTimeEdit>(u"time-picker-time"_s);
        QVERIFY(clock);
        // The time picker opens at the present local time: 12:00 UTC is 13:00 in Berlin.
        QCOMPARE(clock->time(), QTime(13, 0));
        clock->setTime(time);
        confirmDialog();
        QVERIFY(spinUntil([&] { return !sentTimes().isEmpty(); }));
        QCOMPARE(sentTimes(), QStringList{sent});
    }

    // The second row confirms the date first, so it also checks that a chosen date without a time
    // sends nothing.
    void cancellingAPickerSendsNothing_data()
    {
        QTest::addColumn<bool>("atTheTime");
        QTest::newRow("the date") << false;
        QTest::newRow("the time") << true;
    }
    void cancellingAPickerSendsNothing()
    {
        QFETCH(bool, atTheTime);
        runInBackground(customReminder(_row, _context.get(), _message), u"custom"_s);
        QVERIFY(inDialog<QCalendarWidget>(u"date-picker-calendar"_s));
        if (atTheTime) {
            confirmDialog();
            QVERIFY(inDialog<QTimeEdit>(u"time-picker-time"_s));
        }
        DialogRoute::current(_window)->findChild<QAbstractButton *>(u"picker-cancel"_s)->click();
        // Nothing is expected to happen, so there is no event to wait for. The pause gives an
        // unwanted second picker or request time to appear.
        QTest::qWait(50);
        QVERIFY(!DialogRoute::current(_window));
        QVERIFY(sentTimes().isEmpty());
    }

    // The custom row closes the menu's part of the work and hands over to the same date picker
    // that customReminder opens directly.
    void customFromTheChooserOpensTheDatePicker()
    {
        runInBackground(reminderDialog(_row, _context.get(), _message), u"reminder"_s);
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        host()->levelContent(0)->findChild<PMenuItem *>(u"reminder-custom"_s)->click();
        QVERIFY(inDialog<QCalendarWidget>(u"date-picker-calendar"_s));
    }

    // One row for each point at which the user's answer would lead to a next step: choosing a
    // preset, confirming the date and confirming the time.
    void followUpsNeedTheViewThatAsked_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("the chooser") << u"chooser"_s;
        QTest::newRow("the date picker") << u"date"_s;
        QTest::newRow("the time picker") << u"time"_s;
    }
    void followUpsNeedTheViewThatAsked()
    {
        QFETCH(QString, step);
        if (step == u"chooser") {
            runInBackground(reminderDialog(_row, _context.get(), _message), u"reminder"_s);
            QVERIFY(spinUntil([&] { return host() != nullptr; }));
            // Deleting the row may take the open menu with it, so the item is held by a pointer
            // that turns null and is clicked only if it is still there. Either way, nothing may be
            // sent.
            QPointer<PMenuItem> item = host()->levelContent(0)->findChild<PMenuItem *>(u"reminder-remind20"_s);
            delete _row.data();
            if (item)
                item->click();
        } else {
            runInBackground(customReminder(_row, _context.get(), _message), u"custom"_s);
            QVERIFY(inDialog<QCalendarWidget>(u"date-picker-calendar"_s));
            if (step == u"time") {
                confirmDialog();
                QVERIFY(inDialog<QTimeEdit>(u"time-picker-time"_s));
            }
            // The pickers belong to the window and outlive the row, so the user can still confirm
            // one. After the date that must not open the time picker, and after the time it must
            // not send the reminder.
            delete _row.data();
            DialogRoute::current(_window)->findChild<QAbstractButton *>(u"picker-confirm"_s)->click();
        }
        QTest::qWait(100);
        QVERIFY(!DialogRoute::current(_window));
        QVERIFY(sentTimes().isEmpty());
    }

    void closingTheChooserDoesNothing()
    {
        runInBackground(reminderDialog(_row, _context.get(), _message), u"reminder"_s);
        QVERIFY(spinUntil([&] { return host() != nullptr; }));
        // Closing without a choice must neither send a preset nor go on to the date picker.
        host()->dismiss();
        QTest::qWait(100);
        QVERIFY(!DialogRoute::current(_window) && !currentMenuHost());
        QVERIFY(sentTimes().isEmpty());
    }

    // At a width of 600 the same five choices appear as dialog rows with the same object names.
    // The clock is not moved here, so one hour from 12:00 UTC gives 13:00, where the menu test
    // expects 13:05.
    void theNarrowChooserIsADialog()
    {
        _window->resize(600, 800);
        runInBackground(reminderDialog(_row, _context.get(), _message), u"reminder"_s);
        auto *row = inDialog<MobileGroupRow>(u"reminder-remind60"_s);
        QVERIFY(row);
        QCOMPARE(DialogRoute::current(_window)->findChildren<MobileGroupRow *>().size(), 5);
        row->click();
        QVERIFY(spinUntil([&] { return !sentTimes().isEmpty(); }));
        QCOMPARE(sentTimes(), QStringList{u"2026-01-01T13:00:00.000Z"_s});
    }
};

PLIMOR_UI_TEST_MAIN(ReminderDialogTest)
#include "tst_reminder_dialog.moc"
