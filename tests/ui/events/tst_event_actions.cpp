// What a member does with events: the editor's defaults, rule, checks and
// body, a refused save; the detail's interest and reminder, export links
// and delete; the calendar feed's renewal, stop and streamer mask.

#include "events_test.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "data/http/api_error.h"
#include "state/error_texts.h"
#include "state/settings/settings_state.h"
#include "ui/events/event_detail.h"
#include "ui/events/event_dialog.h"
#include "ui/events/event_texts.h"
#include "ui/events/feed_options.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"

#include <QComboBox>
#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the event editor, the event detail and the calendar feed panel against a service double
// and checks both the widgets and the requests that reached it. Each test gets a fresh fixture
// from init, with the clock and time zone fixed, and cleanup takes it apart again. A view is
// placed in a window by hold, then its methods are awaited directly or, where they stop to ask
// something, run in the background while the test presses the buttons. This helper turns an event
// record into the entry a detail takes, with local times from the zone in force: 15:00Z becomes
// 12:00 in São Paulo.
CalendarEntry entryOf(const JsonMap &event)
{
    CalendarEntry entry;
    entry.event = event;
    entry.start = QDateTime::fromString(string(event[u"starts_at"]), Qt::ISODate).toLocalTime();
    entry.end = QDateTime::fromString(string(event[u"ends_at"]), Qt::ISODate).toLocalTime();
    entry.occurrence = {entry.start.toUTC(), entry.end.toUTC()};
    return entry;
}

} // namespace

// The window belongs to this class, while the context and state its views use belong to the base,
// so the window has to be released before the base is stopped.
class EventActionsTest : public EventsTestBase {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    // Counts how often a view reported a change through the callback made by counter().
    int _changes = 0;

    // Puts the view into a new window, which then owns it, and returns the same pointer. The
    // window held before is deleted with its views, so a second call in one test leaves the
    // earlier pointer dangling; tests that need two views build the second without this.
    template <typename View>
    View *hold(View *view)
    {
        _window = eventsWindow(700);
        _window->layout()->addWidget(view);
        _window->show();
        return view;
    }
    // The callback has to return a task, so this one is a coroutine. It counts and finishes
    // without waiting for anything, so the view that awaits it is not held up.
    EventsChanged counter()
    {
        return [this]() -> QCoro::Task<> {
            ++_changes;
            co_return;
        };
    }
    // Several children may carry the same name, so hidden ones are passed over. Visibility is
    // asked relative to root, which works even when the window is not on screen yet. The result is
    // null when none is shown.
    QWidget *shownChild(QWidget *root, const QString &name)
    {
        for (QWidget *child : root->findChildren<QWidget *>(name))
            if (child->isVisibleTo(root))
                return child;
        return nullptr;
    }
    // Gives an empty text when no visible label has the name, so a check that the text is not
    // empty also proves the label is there.
    QString labelText(QWidget *root, const QString &name)
    {
        for (QLabel *label : root->findChildren<QLabel *>(name))
            if (label->isVisibleTo(root))
                return label->text();
        return {};
    }

private Q_SLOTS:
    // The moment is 14:37:12 UTC, or 11:37:12 in the chosen zone, three hours behind. The odd
    // seconds matter: they show whether a value was kept exactly or cut to the minute.
    void init()
    {
        // The test object lives through all the tests, so the count of the one before has to be
        // cleared.
        _changes = 0;
        QVERIFY(startEvents(QDateTime(QDate(2026, 3, 9), QTime(14, 37, 12), QTimeZone::utc()), "America/Sao_Paulo"));
        openGuild(ownGuild);
    }
    // Replies are let in first, while the views that wait for them still exist. Then the window
    // goes, and only then the context and state its views refer to.
    void cleanup()
    {
        settle();
        _window.reset();
        stopEvents();
    }

    // A new event starts a day from now (86400 seconds), lasts an hour and, should it repeat until
    // a date, ends 90 days after its start (7776000 seconds).
    void newEventDefaults()
    {
        auto *editor = hold(new EventDialog(*context, std::nullopt, std::make_shared<std::optional<ApiError>>()));
        const QDateTime now = fixture.clock->now();
        QCOMPARE(editor->start.toUTC(), now.addSecs(86400));
        QCOMPARE(editor->end, editor->start.addSecs(3600));
        QCOMPARE(editor->until, editor->start.addSecs(7776000));
        QCOMPARE(editor->kind, u"community"_s);
        QCOMPARE(editor->frequency, u"none"_s);
        QCOMPARE(editor->ending, u"never"_s);
        // Without a frequency the rule is absent, which differs from a refused rule: that one
        // throws.
        QCOMPARE(editor->rule(), std::nullopt);
        const JsonMap body = editor->body();
        // The keys are compared as a list, so their order counts too, and a field without a value
        // must still be present.
        QCOMPARE(body.keys(),
                 (QList<QString>{u"name"_s, u"description"_s, u"location"_s, u"kind"_s, u"starts_at"_s, u"ends_at"_s,
                                 u"rrule"_s, u"exdates"_s, u"channel_id"_s, u"age_restricted"_s}));
        // The start goes out in UTC with its seconds and milliseconds: 9 March 14:37:12 plus a
        // day, although the editor works in local time.
        QCOMPARE(string(body[u"starts_at"]), u"2026-03-10T14:37:12.000Z"_s);
        QVERIFY(body[u"rrule"].isNull());
    }

    // An empty expected text stands for a refusal. The rows sit on both sides of each limit:
    // intervals from 1 to 30, counts up to 500, month days from 1 to 31. "01" is refused although
    // its number is in range, so the written form is checked too.
    void ruleLimits_data()
    {
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("monthDay");
        QTest::addColumn<QString>("expected");
        QTest::newRow("interval 1 left out") << u"DAILY"_s << u"1"_s << u"never"_s << u""_s << u""_s << u"FREQ=DAILY"_s;
        QTest::newRow("interval 2 kept") << u"DAILY"_s << u"2"_s << u"never"_s << u""_s << u""_s
                                         << u"FREQ=DAILY;INTERVAL=2"_s;
        QTest::newRow("interval 30") << u"DAILY"_s << u"30"_s << u"never"_s << u""_s << u""_s
                                     << u"FREQ=DAILY;INTERVAL=30"_s;
        QTest::newRow("interval 0") << u"DAILY"_s << u"0"_s << u"never"_s << u""_s << u""_s << QString();
        QTest::newRow("interval 31") << u"DAILY"_s << u"31"_s << u"never"_s << u""_s << u""_s << QString();
        QTest::newRow("interval 01") << u"DAILY"_s << u"01"_s << u"never"_s << u""_s << u""_s << QString();
        QTest::newRow("interval empty") << u"DAILY"_s << u""_s << u"never"_s << u""_s << u""_s << QString();
        QTest::newRow("count 500") << u"DAILY"_s << u"1"_s << u"count"_s << u"500"_s << u""_s
                                   << u"FREQ=DAILY;COUNT=500"_s;
        QTest::newRow("count 501") << u"DAILY"_s << u"1"_s << u"count"_s << u"501"_s << u""_s << QString();
        QTest::newRow("day 31") << u"MONTHLY"_s << u"1"_s << u"never"_s << u""_s << u"31"_s
                                << u"FREQ=MONTHLY;BYMONTHDAY=31"_s;
        QTest::newRow("day 0") << u"MONTHLY"_s << u"1"_s << u"never"_s << u""_s << u"0"_s << QString();
        QTest::newRow("day 32") << u"MONTHLY"_s << u"1"_s << u"never"_s << u""_s << u"32"_s << QString();
    }
    void ruleLimits()
    {
        QFETCH(QString, frequency);
        QFETCH(QString, interval);
        QFETCH(QString, ending);
        QFETCH(QString, count);
        QFETCH(QString, monthDay);
        QFETCH(QString, expected);
        // Set before the editor is made, so the local day and the UTC day of its start are the
        // same and no row depends on a shift between them.
        useTimeZone("UTC");
        auto *editor = hold(new EventDialog(*context, std::nullopt, std::make_shared<std::optional<ApiError>>()));
        editor->frequency = frequency;
        editor->ending = ending;
        editor->intervalField()->setText(interval);
        editor->countField()->setText(count);
        editor->monthDayField()->setText(monthDay);
        std::optional<QString> rule;
        bool refused = false;
        // rule() can end in three ways: a text, nothing at all, or a FormatError. Only the error
        // counts as a refusal; an absent rule fails the check below instead of passing for one.
        try {
            rule = editor->rule();
        } catch (const FormatError &) {
            refused = true;
        }
        QCOMPARE(refused, expected.isEmpty());
        if (!refused) {
            QVERIFY(rule);
            QCOMPARE(*rule, expected);
        }
    }

    // The rule's weekdays are those of the start's UTC day.
    void mondayEveningIsTuesdayInUtc()
    {
        // 01:00Z on Tuesday 10 March is 22:00 on Monday 9 March in São Paulo, so the weekday
        // chosen on screen and the one in the rule differ by a day.
        JsonMap event{
            {u"id"_s, u"e1"_s}, {u"starts_at"_s, u"2026-03-10T01:00:00Z"_s}, {u"ends_at"_s, u"2026-03-10T02:00:00Z"_s}};
        auto *editor = hold(new EventDialog(*context, event, std::make_shared<std::optional<ApiError>>()));
        QCOMPARE(editor->start.date().dayOfWeek(), 1);
        QCOMPARE(editor->start.time(), QTime(22, 0));
        editor->frequency = u"WEEKLY"_s;
        // The editor's list holds local weekdays. Monday is chosen here, and the rule must name
        // Tuesday.
        editor->weekdays = {u"MO"_s};
        QCOMPARE(editor->rule(), std::optional<QString>(u"FREQ=WEEKLY;BYDAY=TU"_s));
        // And read back as the local Monday.
        JsonMap stored = event.copy();
        // Written to a copy, so the record given to the first editor stays without a rule.
        stored.insert(u"rrule"_s, u"FREQ=WEEKLY;BYDAY=TU"_s);
        // Made without hold, which would delete the first editor. It has no parent, so it is
        // deleted by hand below.
        auto *again = new EventDialog(*context, stored, std::make_shared<std::optional<ApiError>>());
        QCOMPARE(again->weekdays, QList<QString>{u"MO"_s});
        delete again;
    }

    // The limit of 100 applies to the text as typed, before trimming: 100 letters and a space are
    // 101 characters and refused, while 99 letters and a space are 100 and pass. Spaces alone
    // leave no name and are refused.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("100") << QString(100, u'a') << true;
        QTest::newRow("100 and a space") << QString(100, u'a') + u' ' << false;
        QTest::newRow("101") << QString(101, u'a') << false;
        QTest::newRow("spaces") << u"    "_s << false;
        QTest::newRow("99 and a space") << QString(99, u'a') + u' ' << true;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, sent);
        auto *editor = hold(new EventDialog(*context, std::nullopt, std::make_shared<std::optional<ApiError>>()));
        editor->nameField()->setText(name);
        await(editor->save());
        // Lets any request come out before they are counted, so a refused name that was sent all
        // the same would be noticed.
        settle();
        const QList<FakeRequest> posts = service().requestsTo("POST", u"/guilds/"_s + ownGuild + u"/events"_s);
        QCOMPARE(posts.size(), sent ? 1 : 0);
        // The name sent is the trimmed one: 99 letters and a space arrive as 99 letters.
        if (sent)
            QCOMPARE(string(object(posts.first().json())[u"name"]), name.trimmed());
        else if (editor)
            QCOMPARE(editor->error, std::optional<QString>(context->t(u"calInvalidFields"_s)));
    }

    // An exception is kept only while it falls on an occurrence of the rule; rebuild() drops the
    // others.
    void pruningDropsStaleExceptions()
    {
        JsonMap event{{u"id"_s, u"e2"_s},
                      {u"starts_at"_s, u"2026-03-10T15:00:00Z"_s},
                      {u"ends_at"_s, u"2026-03-10T16:00:00Z"_s},
                      {u"rrule"_s, u"FREQ=DAILY"_s},
                      {u"exdates"_s, JsonList{u"2026-03-11T15:00:00Z"_s, u"2026-03-12T15:00:00Z"_s, 42}}};
        auto *editor = hold(new EventDialog(*context, event, std::make_shared<std::optional<ApiError>>()));
        // The list has three items, but 42 is no date text and is left out on reading.
        QCOMPARE(editor->exceptions.size(), 2);
        // Half an hour later the daily occurrences fall at 15:30Z, so the exceptions at 15:00Z
        // match none of them.
        editor->start = editor->start.addSecs(1800);
        editor->end = editor->end.addSecs(1800);
        editor->rebuild();
        QVERIFY(editor->exceptions.isEmpty());
        // With no repetition the body still has the exceptions' key, now with an empty list.
        editor->frequency = u"none"_s;
        editor->rebuild();
        QVERIFY(object(editor->body())[u"exdates"].toList().isEmpty());
    }

    void storedFieldsSentBack_data()
    {
        QTest::addColumn<bool>("teen");
        QTest::newRow("adult") << false;
        QTest::newRow("teen") << true;
    }
    // What the editor doesn't offer or can't show must survive a save: the body repeats the stored
    // kind, channel and age mark instead of resetting them.
    void storedFieldsSentBack()
    {
        QFETCH(bool, teen);
        // Signs the viewer in again as a teen. The age group outweighs the verified flag, which is
        // still set, so the age control is missing.
        if (teen)
            fixture.signIn(eventsViewerId,
                           JsonMap{{u"age_group"_s, u"teen"_s}, {u"flags"_s, JsonMap{{u"verified_adult"_s, true}}}});
        JsonMap event{{u"id"_s, u"e3"_s},
                      {u"starts_at"_s, u"2026-03-10T15:00:00Z"_s},
                      {u"kind"_s, u"update"_s},
                      {u"channel_id"_s, textChannel},
                      {u"age_restricted"_s, true}};
        auto *editor = hold(new EventDialog(*context, event, std::make_shared<std::optional<ApiError>>()));
        QCOMPARE(editor->findChild<QWidget *>(u"event-adult"_s) != nullptr, !teen);
        // The stored channel isn't selected, as the box stays on its first entry, yet the body
        // below sends the stored id.
        QCOMPARE(editor->findChild<QComboBox *>(u"event-channel"_s)->currentIndex(), 0);
        const JsonMap body = editor->body();
        QCOMPARE(string(body[u"kind"]), u"update"_s);
        QCOMPARE(string(body[u"channel_id"]), textChannel);
        QVERIFY(body[u"age_restricted"].isTrue());
    }

    // A save the service refuses must leave the editor usable: no longer saving, the texts still
    // in place and an error on show.
    void serverErrorKeepsTheInputs()
    {
        auto *editor = hold(new EventDialog(*context, std::nullopt, std::make_shared<std::optional<ApiError>>()));
        editor->nameField()->setText(u"Quiz night"_s);
        editor->locationField()->setText(u"Hall"_s);
        // Queued before the save, so the editor's POST is answered with this failure.
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(500, u"server_error"_s, u"down"_s));
        await(editor->save());
        settle();
        QVERIFY(editor);
        QVERIFY(!editor->saving);
        QVERIFY(editor->error.has_value());
        QCOMPARE(editor->nameField()->text(), u"Quiz night"_s);
        QCOMPARE(editor->locationField()->text(), u"Hall"_s);
        QVERIFY(!labelText(editor, u"event-error"_s).isEmpty());
    }

    // A reminder of -1 calls interest() with no value, while 0 is a real choice of no reminder.
    // Without a value the call switches the mark: on with 15 minutes, or off through DELETE. With
    // 0 it marks interest and sends 0. A sentMinutes of -1 means there is no body to check.
    void interest_data()
    {
        QTest::addColumn<bool>("interested");
        QTest::addColumn<Json>("stored");
        QTest::addColumn<int>("reminder"); // -1: none chosen
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("sentMinutes");
        QTest::addColumn<bool>("nowInterested");
        QTest::addColumn<qint64>("count");
        QTest::newRow("mark without a reminder")
            << false << Json() << -1 << u"PUT"_s << qint64(15) << true << qint64(1);
        QTest::newRow("no reminder while not interested")
            << false << Json() << 0 << u"PUT"_s << qint64(0) << true << qint64(1);
        QTest::newRow("remove") << true << Json(30) << -1 << u"DELETE"_s << qint64(-1) << false << qint64(0);
    }
    void interest()
    {
        QFETCH(bool, interested);
        QFETCH(Json, stored);
        QFETCH(int, reminder);
        QFETCH(QString, method);
        QFETCH(qint64, sentMinutes);
        QFETCH(bool, nowInterested);
        QFETCH(qint64, count);
        JsonMap event = addEvent(ownGuild, u"Club"_s, fixture.clock->now().addDays(1),
                                 fixture.clock->now().addDays(1).addSecs(3600));
        // Tells the double that the viewer is already interested, so its answer to the removal
        // starts from the same state as the view.
        if (interested)
            event.insert(u"double_interest"_s, JsonMap{{eventsViewerId, stored}});
        // The view gets a copy with the viewer's own fields added: the mark, the count and the
        // reminder. The count starts at 1 or 0 to match the mark.
        JsonMap shown = event.copy();
        shown.insert(u"interested"_s, interested);
        shown.insert(u"interest_count"_s, qint64(interested ? 1 : 0));
        shown.insert(u"remind_minutes"_s, stored);
        auto *detail = hold(new EventDetail(*context, entryOf(shown), counter(), false, std::nullopt));
        await(detail->interest(reminder < 0 ? std::nullopt : std::optional<int>(reminder)));
        const QString path = u"/events/"_s + string(event[u"id"]) + u"/interest"_s;
        QCOMPARE(service().requestsTo(method.toLatin1(), path).size(), 1);
        if (sentMinutes >= 0)
            QCOMPARE(object(service().requestsTo("PUT", path).first().json())[u"remind_minutes"].toInteger(-1),
                     sentMinutes);
        QCOMPARE(detail->event()[u"interested"].isTrue(), nowInterested);
        QCOMPARE(detail->event()[u"interest_count"].toInteger(-1), count);
        // The callback must run exactly once for each change, whichever request was sent.
        QCOMPARE(_changes, 1);
        const ChoiceRow *row = detail->findChild<ChoiceRow *>();
        QVERIFY(row);
    }

    // A stored reminder of 10 minutes appears as 15 in the choice row, so the value shown needn't
    // be the value stored.
    void storedTenShowsFifteen()
    {
        JsonMap event = addEvent(ownGuild, u"Club"_s, fixture.clock->now().addDays(1),
                                 fixture.clock->now().addDays(1).addSecs(3600),
                                 JsonMap{{u"interested"_s, true}, {u"remind_minutes"_s, 10}});
        auto *detail = hold(new EventDetail(*context, entryOf(event), counter(), false, std::nullopt));
        QCOMPARE(detail->findChild<ChoiceRow *>()->shownValue(), u"15"_s);
    }

    // The event's own file is found by turning the feed's .ics ending into a folder: /a/feed.ics
    // with the id ev/1 gives /a/feed/ev%2F1.ics. The slash of the id is escaped so it can't split
    // the path, and escapes already in the feed's path stay. A path without .ics, or another
    // scheme such as ftp, is refused.
    void links_data()
    {
        QTest::addColumn<QString>("feedUrl");
        QTest::addColumn<QString>("opened");
        QTest::newRow("per event file") << u"https://cal.example/a/feed.ics"_s
                                        << u"https://cal.example/a/feed/ev%2F1.ics"_s;
        QTest::newRow("an escaped path") << u"https://cal.example/my%20cal/feed.ics"_s
                                         << u"https://cal.example/my%20cal/feed/ev%2F1.ics"_s;
        QTest::newRow("no ics path") << u"https://cal.example/a/feed"_s << QString();
        QTest::newRow("another scheme") << u"ftp://cal.example/a/feed.ics"_s << QString();
    }
    void links()
    {
        QFETCH(QString, feedUrl);
        // Hides the member of the same name, the list of links handed to the opener, which is
        // therefore reached through this-> below.
        QFETCH(QString, opened);
        JsonMap event{{u"id"_s, u"ev/1"_s},
                      {u"guild_id"_s, ownGuild},
                      {u"starts_at"_s, u"2026-03-10T15:00:00Z"_s},
                      {u"ends_at"_s, u"2026-03-10T16:00:00Z"_s}};
        // The detail asks the service for the feed link before it can derive the event's own, so
        // the row's link is queued as that answer.
        service().enqueue("POST", u"/guilds/"_s + ownGuild + u"/calendar-feed"_s,
                          FakeReply::json(JsonMap{{u"url"_s, feedUrl}}));
        auto *detail = hold(new EventDetail(*context, entryOf(event), counter(), false, std::nullopt));
        bool failed = false;
        try {
            await(detail->calendar(QRectF(), true));
        } catch (const ApiErrorDisplay &error) {
            failed = true;
            QCOMPARE(error.message, context->t(u"calLinkUnavailable"_s));
        }
        // A refused link must fail with the message and also open nothing, so both are checked.
        QCOMPARE(failed, opened.isEmpty());
        QCOMPARE(this->opened.size(), opened.isEmpty() ? 0 : 1);
        // Compared fully encoded, because the default text form of a QUrl may decode escapes such
        // as %20 and hide a lost one.
        if (!opened.isEmpty())
            QCOMPARE(this->opened.first().toString(QUrl::FullyEncoded), opened);
    }

    // `opened`: the link as the browser or calendar gets it, encoded; empty
    // when the link is refused.
    void launchSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << u"https://example.com/x"_s << u"https://example.com/x"_s;
        QTest::newRow("an encoded space") << u"https://example.com/my%20event"_s << u"https://example.com/my%20event"_s;
        QTest::newRow("webcal") << u"webcal://example.com/x.ics"_s << u"webcal://example.com/x.ics"_s;
        QTest::newRow("webcal in a query")
            << u"https://calendar.google.com/calendar/r?cid=webcal%3A%2F%2Fa.example%2Fx"_s
            << u"https://calendar.google.com/calendar/r?cid=webcal%3A%2F%2Fa.example%2Fx"_s;
        // The rows from here on are refused. The space shows that only the encoded form passes,
        // and the webcal rows show that the scheme alone is not enough: a user name or a missing
        // host rules the link out as well.
        QTest::newRow("a decoded space") << u"https://example.com/my event"_s << QString();
        QTest::newRow("a user name") << u"https://someone@example.com/x"_s << QString();
        QTest::newRow("webcal with a user name") << u"webcal://someone@example.com/x.ics"_s << QString();
        QTest::newRow("webcal with no host") << u"webcal:///x.ics"_s << QString();
        QTest::newRow("http") << u"http://example.com/x"_s << QString();
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void launchSchemes()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        bool failed = false;
        // Both steps are inside the try, so a refusal counts whether it comes from reading the
        // text or from launching the link.
        try {
            await(launchEventLink(context.get(), eventLink(url)));
        } catch (const ApiErrorDisplay &error) {
            failed = true;
            QCOMPARE(error.message, context->t(u"calLinkUnavailable"_s));
        }
        QCOMPARE(failed, opened.isEmpty());
        QCOMPARE(this->opened.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(this->opened.first().toString(QUrl::FullyEncoded), opened);
    }

    // Nothing took the link: the page hears it, for https and webcal alike.
    void launchWithNoBrowserFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << u"https://example.com/my%20event"_s;
        QTest::newRow("webcal") << u"webcal://example.com/x.ics"_s;
    }
    void launchWithNoBrowserFails()
    {
        QFETCH(QString, url);
        // Replaces the opener that init installed with one that declines each link. The next test
        // builds a new state, so this doesn't carry over.
        state().services().openUrl = answeringOpener([](QUrl) { return false; });
        try {
            await(launchEventLink(context.get(), eventLink(url)));
            // QFAIL leaves the test by returning, so the handler below doesn't take it for the
            // expected error.
            QFAIL("no failure");
        } catch (const ApiError &error) {
            // A well-formed link that nothing opened has a code of its own, and its text is looked
            // up through the error texts. A refused link instead carries its message directly.
            QCOMPARE(error.code, u"browser_unavailable"_s);
            QCOMPARE(state().errors().errorMessage(error), context->t(u"browserUnavailable"_s));
        }
    }

    // The panel's calendar buttons hand on the service's links as they were
    // encoded: a link inside a query keeps its escapes.
    void feedButtonsOpenTheLinksAsEncoded()
    {
        const QString google =
            u"https://calendar.google.com/calendar/r?cid=webcal%3A%2F%2Fcal.example%2Fmy%20cal.ics"_s;
        const QString webcal = u"webcal://cal.example/my%20cal.ics"_s;
        const QString outlook = u"https://outlook.live.com/calendar/0/addfromweb?url=webcal%3A%2F%2Fcal.example%2Fx"_s;
        JsonMap feed{{u"url"_s, u"https://cal.example/my%20cal.ics"_s},
                     {u"google_subscribe"_s, google},
                     {u"webcal"_s, webcal},
                     {u"outlook_subscribe"_s, outlook}};
        // A guarded pointer, so the waits below see null if a press makes the panel go away.
        QPointer<FeedOptions> options = hold(new FeedOptions(*context, ownGuild, feed));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QStringList expected;
        for (const auto &[button, link] :
             {std::pair(u"feed-calFeedGoogle"_s, google), std::pair(u"feed-calFeedApple"_s, webcal),
              std::pair(u"feed-calFeedOutlook"_s, outlook)}) {
            // The panel may still be busy with the press before, so the next button waits until it
            // is free.
            QVERIFY(spinUntil([&] { return options && !options->busy(); }));
            auto *control = qobject_cast<PButton *>(shownChild(options, button));
            QVERIFY2(control, qPrintable(button));
            QTest::mouseClick(control, Qt::LeftButton);
            expected.append(link);
            // The opener runs some time after the press. Waiting for the count keeps the links in
            // the order of the buttons, which the final comparison needs.
            QVERIFY(spinUntil([&] { return opened.size() == expected.size(); }));
        }
        QStringList encoded;
        for (const QUrl &url : opened)
            encoded.append(url.toString(QUrl::FullyEncoded));
        QCOMPARE(encoded, expected);
    }

    void deletingAGoneEventCountsAsDone()
    {
        // This event was never added to the records, so the deletion meets an id the double
        // doesn't know.
        JsonMap event{{u"id"_s, u"gone"_s},
                      {u"can_edit"_s, true},
                      {u"starts_at"_s, u"2026-03-10T15:00:00Z"_s},
                      {u"ends_at"_s, u"2026-03-10T16:00:00Z"_s}};
        auto *detail = hold(new EventDetail(*context, entryOf(event), counter(), false, std::nullopt));
        service().setStrict(false);
        // remove() asks first and goes on only after the answer. Awaited here, it would keep the
        // test from ever reaching the press on yes.
        runInBackground(detail->remove(), u"remove"_s);
        QWidget *yes = nullptr;
        QVERIFY(spinUntil([&yes] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if ((yes = widget->findChild<QWidget *>(u"event-question-yes"_s)))
                    return true;
            return false;
        }));
        QTest::mouseClick(yes, Qt::LeftButton);
        // The change is reported although there was nothing left to delete, so the list around the
        // detail gets the chance to refresh.
        QVERIFY(spinUntil([this] { return _changes == 1; }));
        QCOMPARE(service().requestsTo("DELETE", u"/events/gone"_s).size(), 1);
    }

    void recurrenceSentence()
    {
        JsonMap once{{u"starts_at"_s, u"2026-03-10T15:00:00Z"_s}};
        QCOMPARE(recurrenceText(*context, once), context->t(u"calOnce"_s));
        // The rule names no weekday, so the start supplies it, taken in local time: 01:00Z on
        // Tuesday is still Monday in São Paulo, which is weekday 0 here.
        JsonMap weekly{{u"starts_at"_s, u"2026-03-10T01:00:00Z"_s}, {u"rrule"_s, u"FREQ=WEEKLY"_s}};
        QVERIFY(recurrenceText(*context, weekly).endsWith(weekdayName(*context, 0)));
        // An unknown frequency must give a sentence for the reader and not an exception.
        JsonMap broken{{u"starts_at"_s, u"2026-03-10T15:00:00Z"_s}, {u"rrule"_s, u"FREQ=NEVER"_s}};
        QCOMPARE(recurrenceText(*context, broken), context->t(u"calInvalidRule"_s));
    }

    void feedRotateAndMask()
    {
        JsonMap feed{{u"url"_s, u"https://cal.example/one.ics"_s}};
        auto *options = hold(new FeedOptions(*context, ownGuild, feed));
        QCOMPARE(labelText(options, u"feed-link"_s), u"https://cal.example/one.ics"_s);
        // Called directly, rotate() doesn't ask first; the question belongs to the button.
        await(options->rotate());
        // The rotate=1 in the query is what tells a renewal from a plain fetch, as both are a POST
        // to the same path.
        QCOMPARE(service()
                     .requestsTo("POST", u"/guilds/"_s + ownGuild + u"/calendar-feed"_s)
                     .first()
                     .query.queryItemValue(u"rotate"_s),
                 u"1"_s);
        const QString renewed = string(options->feed()[u"url"]);
        QVERIFY(renewed.endsWith(u".ics"_s));
        QCOMPARE(labelText(options, u"feed-link"_s), renewed);
        // Streamer mode is switched on before the second panel is built, so that panel must hide
        // the link from the start.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, true}});
        auto *masked = new FeedOptions(*context, ownGuild, feed);
        // Added beside the first panel instead of through hold, which would replace the window.
        _window->layout()->addWidget(masked);
        QCOMPARE(labelText(masked, u"feed-link"_s), u"••••••"_s);
        QVERIFY(!labelText(masked, u"feed-link"_s).contains(u"cal.example"_s));
    }

    // Subscribing again after a stop gives a link of its own: the stopped
    // one must not come back. Fetching a live feed keeps its link.
    void aStoppedFeedComesBackWithAnotherLink()
    {
        const QString path = u"/guilds/"_s + ownGuild + u"/calendar-feed"_s;
        HttpApi &api = *state().services().api;
        // The same POST the panel uses, but without rotate. Called twice in a row it must give the
        // same link.
        const auto subscribe = [&] { return string(object(await(api.request(HttpMethod::Post, path)))[u"url"]); };
        const QString first = subscribe();
        QVERIFY(first.endsWith(u".ics"_s));
        QCOMPARE(subscribe(), first);
        auto *options = hold(new FeedOptions(*context, ownGuild, JsonMap{{u"url"_s, first}}));
        // Ends the feed without the question, so the next subscription starts from a stopped one.
        await(options->stop());
        QCOMPARE(service().requestsTo("DELETE", path).size(), 1);
        const QString again = subscribe();
        QVERIFY(again.endsWith(u".ics"_s));
        QVERIFY2(again != first, qPrintable(again));
    }

    // The renew and stop buttons ask first: only a yes sends the request,
    // a no or a dismissal sends nothing, and a stop the service refuses
    // keeps the options where they are.
    void feedConfirmations_data()
    {
        // An empty answer stands for a dismissal, and a stopStatus of 0 for no prepared failure.
        // The last column is the number of requests that may reach the service after the answer.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("stopStatus");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("requests");
        QTest::newRow("renew, yes") << u"feed-calRotateLink"_s << u"event-question-yes"_s << 0 << QByteArray("POST")
                                    << 1;
        QTest::newRow("renew, cancel") << u"feed-calRotateLink"_s << u"event-question-no"_s << 0 << QByteArray("POST")
                                       << 0;
        QTest::newRow("renew, dismissed") << u"feed-calRotateLink"_s << u""_s << 0 << QByteArray("POST") << 0;
        QTest::newRow("stop, cancel") << u"feed-calStopSubscription"_s << u"event-question-no"_s << 0
                                      << QByteArray("DELETE") << 0;
        QTest::newRow("stop, yes, refused")
            << u"feed-calStopSubscription"_s << u"event-question-yes"_s << 500 << QByteArray("DELETE") << 1;
    }
    void feedConfirmations()
    {
        QFETCH(QString, button);
        QFETCH(QString, answer);
        QFETCH(int, stopStatus);
        QFETCH(QByteArray, method);
        QFETCH(int, requests);
        const QString path = u"/guilds/"_s + ownGuild + u"/calendar-feed"_s;
        // Prepared before the press, so the DELETE that follows a yes meets the refusal.
        if (stopStatus)
            service().enqueue("DELETE", path, FakeReply::error(stopStatus, u"server_error"_s, u"down"_s));
        JsonMap feed{{u"url"_s, u"https://cal.example/one.ics"_s}};
        // Guarded, so that a panel wrongly closed fails the checks below instead of leaving a
        // dangling pointer.
        QPointer<FeedOptions> options = hold(new FeedOptions(*context, ownGuild, feed));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        auto *control = qobject_cast<PButton *>(shownChild(options, button));
        QVERIFY(control);
        QTest::mouseClick(control, Qt::LeftButton);
        DialogRoute *route = nullptr;
        // The question opens some time after the press, so the test waits until the window has a
        // current dialog and keeps it.
        QVERIFY(spinUntil([&] { return (route = DialogRoute::current(_window.get())) != nullptr; }));
        if (answer.isEmpty()) {
            route->close();
        } else {
            QWidget *reply = nullptr;
            QVERIFY(spinUntil([&] { return (reply = route->findChild<QWidget *>(answer)) && reply->isVisible(); }));
            QTest::mouseClick(reply, Qt::LeftButton);
        }
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window.get()) == nullptr; }));
        // The answer's request leaves once the dialog has closed, which a
        // slow machine may take longer than the quiet spell settle() waits.
        QVERIFY(spinUntil([&] { return service().requestsTo(method, path).size() >= requests; }));
        // For the rows that expect no request the wait above is over at once, since zero is
        // already reached. This quiet spell is what gives an unwanted request time to show itself.
        settle();
        QCOMPARE(service().requestsTo(method, path).size(), requests);
        QVERIFY(options);
        QVERIFY(options->isVisible());
        // The reply is read a while after the request went out.
        QVERIFY(spinUntil([&] { return options && !options->busy(); }));
        // Only a confirmed renewal changes the link. After a no, a dismissal or a refused stop the
        // panel must still hold the one it was given.
        if (method == "POST" && requests == 1)
            QVERIFY(string(options->feed()[u"url"]) != u"https://cal.example/one.ics"_s);
        else
            QCOMPARE(string(options->feed()[u"url"]), u"https://cal.example/one.ics"_s);
    }

    // The anchored options still close on a press beside them, and on
    // Escape, after their question was asked and answered, and after one
    // the barrier dismissed: the keys come back to the panel.
    void feedClosesAfterAQuestion_data()
    {
        // Three answers with two ways of closing make six rows. An empty answer here means a press
        // on the barrier behind the question.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("escape");
        for (const bool escape : {false, true}) {
            const char *how = escape ? "Escape" : "press beside";
            QTest::addRow("renewed, %s", how) << u"event-question-yes"_s << escape;
            QTest::addRow("cancelled, %s", how) << u"event-question-no"_s << escape;
            QTest::addRow("dismissed, %s", how) << QString() << escape;
        }
    }
    void feedClosesAfterAQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, escape);
        // An empty widget plays the page the panel is anchored to. showFeed puts the panel up
        // itself, so it isn't passed to hold.
        auto *page = hold(new QWidget);
        _window->resize(900, 700);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        const QRectF anchor(page->mapToGlobal(QPointF(20, 20)), QSizeF(40, 40));
        JsonMap feed{{u"url"_s, u"https://cal.example/one.ics"_s}};
        // Shared: the wait may end after the test, as the window goes.
        const auto done = std::make_shared<bool>(false);
        // The coroutine gets what it needs as parameters, which are copied into its frame.
        // Captures would live in the temporary lambda and be gone once this statement ends, while
        // the coroutine is still waiting.
        runInBackground(
            [](QPointer<QWidget> context, PlimorContext *plimor, QString guild, QRectF at, JsonMap options,
               std::shared_ptr<bool> finished) -> QCoro::Task<> {
                // Goes on only when the panel has closed, so the flag set next tells the test
                // whether the panel is still up.
                co_await showFeed(context, plimor, guild, at, options);
                *finished = true;
            }(page, context.get(), ownGuild, anchor, feed, done),
            u"feed"_s);
        FeedOptions *options = nullptr;
        QVERIFY(spinUntil([&] { return (options = _window->findChild<FeedOptions *>()) && options->isVisible(); }));
        QTest::mouseClick(qobject_cast<PButton *>(shownChild(options, u"feed-calRotateLink"_s)), Qt::LeftButton);
        DialogRoute *route = nullptr;
        QVERIFY(spinUntil([&] { return (route = DialogRoute::current(_window.get())) != nullptr; }));
        if (answer.isEmpty()) {
            // Near the corner of the route, away from the dialog in its middle, so the press lands
            // on the barrier.
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            QWidget *reply = nullptr;
            QVERIFY(spinUntil([&] { return (reply = route->findChild<QWidget *>(answer)) && reply->isVisible(); }));
            QTest::mouseClick(reply, Qt::LeftButton);
        }
        QVERIFY(spinUntil([&] { return DialogRoute::current(_window.get()) == nullptr; }));
        settle();
        // No longer being current isn't enough: the wait goes on until the dialog object itself
        // has left the window, so it can't take the key or press that follows.
        QVERIFY(spinUntil([&] { return _window->findChildren<DialogRoute *>().isEmpty(); }));
        // Answering the question must not have closed the panel behind it.
        QVERIFY(!*done);
        if (escape) {
            // The key goes to whatever holds the focus, as it would from a real keyboard. If the
            // focus had not returned to the panel, the check on its ancestry would fail here.
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            QVERIFY2(options->isAncestorOf(focused) || focused == options, qPrintable(focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Escape);
        } else {
            // A press far from the panel, where the page lies under the menu.
            const QPoint beside(_window->width() - 10, _window->height() - 10);
            // Sent to the native window and not to a chosen widget, so Qt decides who receives the
            // press, as with a real mouse.
            QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, beside);
        }
        QVERIFY(spinUntil([&] { return *done; }));
    }

    // The start is chosen with the keys alone: a day on with the arrow in
    // the calendar, an hour on with the arrow in the time field, and Space
    // on the focused confirm button; the end keeps the length.
    void pickersByKeyboard()
    {
        auto *editor = hold(new EventDialog(*context, std::nullopt, std::make_shared<std::optional<ApiError>>()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        const QDateTime start = editor->start;
        // Kept from before the change, so the end can be shown to have moved along with the start.
        const qint64 length = editor->start.secsTo(editor->end);
        // Runs in the background, as pick() waits for a date dialog and then a time dialog, both
        // answered below.
        runInBackground(editor->pick(u"start"_s), u"pick"_s);
        // Answers one dialog: presses the key in its focused field, then confirms with Space. It
        // reports trouble by returning false, because QVERIFY returns no value and can't be used
        // in a lambda that must give one.
        const auto answer = [this](Qt::Key key) {
            DialogRoute *route = nullptr;
            QWidget *field = nullptr;
            if (!spinUntil([&] { return (route = DialogRoute::current(_window.get())) != nullptr; }))
                return false;
            // The dialog may be current before the focus has moved into it, and a key sent too
            // soon would go to the widget behind.
            if (!spinUntil([&] {
                    field = QApplication::focusWidget();
                    return field && route->isAncestorOf(field);
                }))
                return false;
            QTest::keyClick(field, key);
            QWidget *confirm = route->findChild<QWidget *>(u"picker-confirm"_s);
            if (!confirm)
                return false;
            confirm->setFocus();
            QTest::keyClick(confirm, Qt::Key_Space);
            // Done when this dialog is no longer the current one. Waiting for no dialog at all
            // could miss the moment, since the time picker may follow the date picker directly.
            return spinUntil([&] { return DialogRoute::current(_window.get()) != route; });
        };
        // Right moves the calendar on by a day, and in the second dialog Up moves the time on by
        // an hour.
        QVERIFY(answer(Qt::Key_Right));
        QVERIFY(answer(Qt::Key_Up));
        QVERIFY(spinUntil([&] { return editor->start != start; }));
        settle();
        // The pickers choose whole minutes.
        const QDateTime expected = start.addDays(1).addSecs(3600);
        // From 10 March 14:37:12 UTC, a day and an hour on is 11 March 15:37:12, and dropping the
        // 12 seconds gives 15:37:00.
        QCOMPARE(editor->start, expected.addSecs(-expected.time().second()));
        QCOMPARE(editor->start.secsTo(editor->end), length);
    }
};

PLIMOR_TEST_MAIN(EventActionsTest)
#include "tst_event_actions.moc"
