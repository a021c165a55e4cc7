// The slim inbox list: one header per conversation and day with "today" and
// "yesterday" by the calendar, relative times in whole units, previews that
// streamer mode hides for direct messages, and swipes that act and always
// bring the row back, with the error toast when the action fails.
#include "core/json/readers.h"
#include "core/models/inbox_entry.h"
#include "data/http/api_path.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/slim_inbox_list.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/theme/plimor_context.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Converts to UTC before formatting, so the text ends in "Z" and names the same moment in whatever
// time zone the test runs.
QString iso(const QDateTime &local)
{
    return local.toUTC().toString(Qt::ISODateWithMs);
}

// A message as the inbox lists it, written at a local time.
JsonMap item(const QString &id, const QString &channelId, const QDateTime &at, JsonMap guild = {},
             const QString &content = u"Hello"_s)
{
    // The author's id is derived from the message id, so each message has its own author although
    // all are called Rin.
    JsonMap message{{u"id"_s, id},
                    {u"channel_id"_s, channelId},
                    {u"content"_s, content},
                    {u"created_at"_s, iso(at)},
                    {u"author"_s, JsonMap{{u"id"_s, u"u-"_s + id}, {u"username"_s, u"Rin"_s}}},
                    {u"channel"_s, JsonMap{{u"id"_s, channelId}, {u"name"_s, u"general"_s}}}};
    // A record without the "guild" key is a direct message, so an empty map is left out rather
    // than sent empty.
    if (!guild.isEmpty())
        message.insert(u"guild"_s, guild);
    return message;
}

// The "now" of these tests, in local time because the day headers follow the local calendar. At
// 10:00 an hour earlier is still today, and the first of the month puts yesterday in February.
const QDateTime march1(QDate(2026, 3, 1), QTime(10, 0));

} // namespace

// Each test runs against a clock that stands at march1. init() builds the service, state and
// context, showList() puts a reply on screen, and row() finds what came of it. The list's two
// callbacks only record into _changed and _opened, so a test can tell a reported change from an
// opened message, and nothing reloads the list after an action.
class SlimInboxTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // _scoped refers to this clock, so the clock must be made before it and released after it.
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<ScopedClock> _scoped;
    std::unique_ptr<QWidget> _window;
    FakeSeededAccount _account;
    // Counts how often the list reported a change; it stays 0 when an action fails or nothing was
    // done.
    int _changed = 0;
    // Ids of the messages the list asked to open, in order.
    QList<QString> _opened;

    // Valid only between init() and cleanup(), as the fixture holds the state just for that time.
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Shows a reply in a new window and returns the list, or null if the window never appears. The
    // window owns the list, so the pointer holds only until the next showList() or cleanup().
    SlimInboxList *showList(const Json &reply, const QString &tab = u"mentions"_s, int width = 1000)
    {
        _window = std::make_unique<QWidget>();
        _window->resize(width, 700);
        auto *column = new QVBoxLayout(_window.get());
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *list = new SlimInboxList(
            *_context, reply, tab, [this] { ++_changed; },
            [this](Message message) -> QCoro::Task<> {
                _opened << message.id();
                co_return;
            });
        scroll->setWidget(list);
        column->addWidget(scroll);
        _window->show();
        // QVERIFY returns without a value and can't be used in a function that returns a pointer,
        // so a failure goes back as null for the caller to check.
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        return list;
    }

    // Waits for the row of one message, found by its object name, such as "inbox:c1:7". Gives null
    // if it doesn't turn up in time, so callers check the result before using it.
    SlimInboxRow *row(const QString &channelId, const QString &id)
    {
        SlimInboxRow *found = nullptr;
        // The assignment doubles as the condition: a null result keeps the wait going, and the
        // last lookup is what gets returned.
        spinUntil([&] { return (found = _window->findChild<SlimInboxRow *>(u"inbox:"_s + channelId + u':' + id)); });
        return found;
    }

    // The texts of the toasts held for the test window. It needs a window, so showList() comes
    // first.
    QStringList toasts()
    {
        QStringList texts;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            texts << toast->message;
        return texts;
    }

    // Uses an id of the seeded account, so the guild is one the signed-in user belongs to. An
    // index out of range gives an empty id.
    JsonMap guildOf(int index)
    {
        const QString id = _account.guildIds.value(index);
        return JsonMap{{u"id"_s, id}, {u"name"_s, index == 0 ? u"Alpha"_s : u"Beta"_s}};
    }

private Q_SLOTS:
    void init()
    {
        // The clock is put in place before the fixture starts, so whatever the fixture sets up
        // already reads the fixed time.
        _clock = std::make_unique<ManualClock>(march1.toUTC());
        _scoped = std::make_unique<ScopedClock>(*_clock);
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        // One test object serves all tests and data rows, so what an earlier one recorded must be
        // cleared.
        _changed = 0;
        _opened.clear();
    }
    void cleanup()
    {
        // The reverse of init(): widgets go before the context they use, the context before the
        // state behind it, and the scoped clock before the clock it refers to.
        _window.reset();
        _context.reset();
        _fixture.stop();
        _scoped.reset();
        _clock.reset();
    }

    void headersByConversationAndDay()
    {
        const JsonMap alpha{{u"id"_s, u"g1"_s}, {u"name"_s, u"Alpha"_s}};
        // The reply is deliberately out of order, so the list has to do the grouping and sorting.
        // Seen from 10:00, message 1 is from 09:00, message 3 from 09:50, and messages 4 and 5
        // from 09:58 and 09:59.
        const JsonList reply{
            item(u"1"_s, u"c1"_s, march1.addSecs(-3600), alpha),
            // The evening before, across the end of February.
            item(u"2"_s, u"c1"_s, QDateTime(QDate(2026, 2, 28), QTime(22, 0)), alpha),
            item(u"3"_s, u"c2"_s, march1.addSecs(-600), alpha),
            // Two direct conversations on the same day.
            item(u"4"_s, u"dm-b"_s, march1.addSecs(-120)),
            item(u"5"_s, u"dm-a"_s, march1.addSecs(-60)),
            // Long ago.
            item(u"6"_s, u"c1"_s, QDateTime(QDate(2026, 1, 20), QTime(9, 0)), alpha),
        };
        SlimInboxList *list = showList(reply);
        QVERIFY(list);
        const QString today = _context->t(u"today"_s);
        const QString dms = _context->t(u"directMessages"_s);
        // Direct conversations sort before servers by their scope text, and
        // the two of them by theirs.
        const QStringList expected{dms + u" · "_s + today, dms + u" · "_s + today, u"Alpha · "_s + today,
                                   u"Alpha · "_s + _context->t(u"yesterday"_s),
                                   u"Alpha · "_s + formatDate(QDate(2026, 1, 20), u"yMMMd", u"en"_s)};
        // Six messages give five headers. The two direct conversations keep one each although the
        // text is the same, while messages 1 and 3 share "Alpha" for today despite different
        // channels. Message 2 is only twelve hours old but falls on the day before, so it is under
        // yesterday.
        QCOMPARE(list->headers(), expected);
        // Under one header the newest comes first: 3 (09:50) before 1 (09:00).
        QStringList order;
        for (const InboxEntry &entry : list->entries())
            order << entry.message.id();
        QCOMPARE(order, (QStringList{u"5"_s, u"4"_s, u"3"_s, u"1"_s, u"2"_s, u"6"_s}));
    }

    void reminderDueTomorrowHasItsDate()
    {
        // Three days before 1 March 2026 is 26 February, so the message's day and the reminder's
        // day can't be confused.
        const JsonMap message = item(u"7"_s, u"c1"_s, march1.addDays(-3));
        // A reminder wraps its message, and here the guild stands beside the message rather than
        // inside it.
        const JsonList reply{JsonMap{{u"id"_s, u"r1"_s},
                                     {u"remind_at"_s, iso(march1.addDays(1))},
                                     {u"guild"_s, JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"Alpha"_s}}},
                                     {u"message"_s, message}}};
        SlimInboxList *list = showList(reply, u"reminders"_s);
        QVERIFY(list);
        // The header follows remind_at, 2 March, and shows it as a plain date: only today and
        // yesterday have words in these headers.
        QCOMPARE(list->headers(), QStringList{u"Alpha · "_s + formatDate(QDate(2026, 3, 2), u"yMMMd", u"en"_s)});
        // The row's time is the message's, not the reminder's.
        SlimInboxRow *reminder = row(u"c1"_s, u"7"_s);
        QVERIFY(reminder);
        QCOMPARE(reminder->relativeTime(*_context), _context->t(u"daysAgo"_s, 3));
    }

    void emptyReplyShowsTheEmptyState()
    {
        SlimInboxList *list = showList(JsonList{});
        QVERIFY(list);
        // Looks for the placeholder inside the list itself, and below for the absence of any
        // header or row.
        QVERIFY(list->findChild<EmptyState *>());
        QVERIFY(list->headers().isEmpty());
        QVERIFY(!list->findChild<SlimInboxRow *>());
    }

    void unknownChannelStillShows()
    {
        JsonMap message = item(u"1"_s, u"c-unknown"_s, march1.addSecs(-60));
        // With the map gone, the record offers only a channel id, and the seeded data doesn't use
        // that id. The row can still be found because its object name is built from ids alone.
        message.remove(u"channel"_s);
        SlimInboxList *list = showList(JsonList{message});
        QVERIFY(list);
        SlimInboxRow *shown = row(u"c-unknown"_s, u"1"_s);
        QVERIFY(shown);
        // No channel name to show: no "#" with nothing after it.
        QCOMPARE(shown->findChild<ElidedLine *>(u"inbox-title"_s)->text(), u"Rin"_s);
    }

    void titlesNameTheConversation_data()
    {
        // The guild decides the form of a channel name: "#general" in a server, a bare "Trip" for
        // a named group. Without a name only the author remains.
        QTest::addColumn<JsonMap>("channel");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("title");
        QTest::newRow("server channel") << JsonMap{{u"id"_s, u"c1"_s}, {u"name"_s, u"general"_s}} << true
                                        << u"Rin · #general"_s;
        QTest::newRow("direct conversation") << JsonMap{{u"id"_s, u"d1"_s}, {u"type"_s, u"dm"_s}} << false << u"Rin"_s;
        QTest::newRow("named group") << JsonMap{{u"id"_s, u"g1"_s}, {u"type"_s, u"group_dm"_s}, {u"name"_s, u"Trip"_s}}
                                     << false << u"Rin · Trip"_s;
        QTest::newRow("server channel not known") << JsonMap{{u"id"_s, u"c9"_s}} << true << u"Rin"_s;
    }
    void titlesNameTheConversation()
    {
        QFETCH(JsonMap, channel);
        QFETCH(bool, server);
        QFETCH(QString, title);
        // The entry is put together by hand and given straight to inboxTitle, so these rows need
        // no window or list.
        InboxEntry entry{Message(item(u"1"_s, string(channel[u"id"]), march1)),
                         Channel(channel),
                         server ? guildOf(0) : JsonMap(),
                         false,
                         std::nullopt,
                         std::nullopt};
        QCOMPARE(inboxTitle(entry), title);
    }

    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("count");
        // Units are cut, not rounded: 3'599'000 ms is 59 minutes 59 seconds and reads as 59
        // minutes, 90 minutes as 1 hour and 47 hours as 1 day. A time in the future counts as just
        // now.
        QTest::newRow("30 s") << qint64(30'000) << u"justNow"_s << QString();
        QTest::newRow("future") << qint64(-5 * 60'000) << u"justNow"_s << QString();
        QTest::newRow("1 min") << qint64(60'000) << u"minutesAgo"_s << u"1"_s;
        QTest::newRow("59 min 59 s") << qint64(3'599'000) << u"minutesAgo"_s << u"59"_s;
        QTest::newRow("90 min") << qint64(90 * 60'000) << u"hoursAgo"_s << u"1"_s;
        QTest::newRow("23 h 59 min") << qint64(86'340'000) << u"hoursAgo"_s << u"23"_s;
        QTest::newRow("47 h") << qint64(47 * 3'600'000LL) << u"daysAgo"_s << u"1"_s;
        QTest::newRow("9 d") << qint64(9 * 86'400'000LL) << u"daysAgo"_s << u"9"_s;
    }
    void relativeTimes()
    {
        QFETCH(qint64, agoMs);
        QFETCH(QString, key);
        QFETCH(QString, count);
        const QDateTime now = march1.toUTC();
        // The current time is passed in, so the result depends only on the distance. For "future",
        // agoMs is negative and the subtraction lands five minutes ahead. An empty count turns
        // into 0.
        QCOMPARE(inboxRelativeTime(*_context, now.addMSecs(-agoMs), now), _context->t(key, count.toLongLong()));
    }

    void previews_data()
    {
        // "where" picks the kind of conversation: "dm" has no guild, "server" has one, and "both"
        // puts a guild on the user's own direct channel. "preview" is either the expected text or
        // one of two translation keys.
        QTest::addColumn<bool>("streamer");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("preview");
        QTest::newRow("streamer, direct message") << true << u"dm"_s << u"secret"_s << u"hiddenPreview"_s;
        QTest::newRow("streamer, server") << true << u"server"_s << u"public"_s << u"public"_s;
        // A server map on a channel that is one of the user's conversations.
        QTest::newRow("streamer, server map on a DM channel") << true << u"both"_s << u"secret"_s << u"hiddenPreview"_s;
        QTest::newRow("plain, direct message")
            << false << u"dm"_s << u"  two\n\n lines\t here "_s << u"two lines here"_s;
        QTest::newRow("blanks only") << false << u"server"_s << u" \n\t "_s << u"attach"_s;
        QTest::newRow("streamer, blanks only in a server") << true << u"server"_s << u"\n"_s << u"attach"_s;
        // Markup reads as the conversation shows it.
        QTest::newRow("mention of a friend") << false << u"dm"_s << u"<@4242> look"_s << u"@bruno look"_s;
        QTest::newRow("mention of nobody known") << false << u"server"_s << u"<@999> hi"_s << u"@999 hi"_s;
        QTest::newRow("the row's channel") << false << u"server"_s << u"see <#c1>"_s << u"see #general"_s;
        QTest::newRow("emoji and emphasis")
            << false << u"server"_s << u"<:wave:123> **big** news"_s << u":wave: big news"_s;
    }
    void previews()
    {
        QFETCH(bool, streamer);
        QFETCH(QString, where);
        QFETCH(QString, content);
        QFETCH(QString, preview);
        // Settings, conversations and friends are set before the list is built, so the row has
        // them from the start.
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streamer}});
        // Makes the seeded channel one of the user's conversations, which is how the "both" row
        // can still be known as private despite its guild.
        state().directMessages().replaceDms({Channel(JsonMap{{u"id"_s, _account.dmId}})});
        // Gives id 4242 a name, so a mention of it reads "@bruno". Nobody has id 999, so that
        // mention keeps its number.
        state().directMessages().setRelationships(JsonList{JsonMap{
            {u"type"_s, u"friend"_s}, {u"user"_s, JsonMap{{u"id"_s, u"4242"_s}, {u"username"_s, u"bruno"_s}}}}});
        // The two tests differ on purpose: only "server" leaves the direct channel and only "dm"
        // drops the guild, so "both" gets the direct channel together with a guild.
        const QString channelId = where == u"server" ? u"c1"_s : _account.dmId;
        const JsonMap guild = where == u"dm" ? JsonMap() : guildOf(0);
        const JsonList reply{item(u"1"_s, channelId, march1.addSecs(-60), guild, content)};
        QVERIFY(showList(reply));
        SlimInboxRow *shown = row(channelId, u"1"_s);
        QVERIFY(shown);
        // Only these two values are translation keys; all others are compared as they stand, so a
        // row expecting either word as literal text wouldn't work.
        const QString expected = preview == u"hiddenPreview" || preview == u"attach" ? _context->t(preview) : preview;
        QCOMPARE(shown->preview(), expected);
    }

    void buttonsByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide") << 1000 << true;
        QTest::newRow("narrow") << 600 << false;
    }
    void buttonsByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        // The message is unread and in a server for both widths, so the width alone decides which
        // buttons show.
        JsonMap message = item(u"1"_s, u"c1"_s, march1.addSecs(-60), guildOf(0));
        message.insert(u"unread"_s, true);
        const JsonList reply{JsonMap{{u"id"_s, u"r1"_s}, {u"remind_at"_s, iso(march1)}, {u"message"_s, message}}};
        QVERIFY(showList(reply, u"reminders"_s, width));
        SlimInboxRow *shown = row(u"c1"_s, u"1"_s);
        QVERIFY(shown);
        // isVisibleTo asks about the icon within its row, whatever the window's own state. The
        // hidden icons must still exist in the narrow row, as the lookup is used without a null
        // check.
        QCOMPARE(shown->findChild<PIcon *>(u"inbox-mark-read"_s)->isVisibleTo(shown), wide);
        QCOMPARE(shown->findChild<PIcon *>(u"inbox-mute"_s)->isVisibleTo(shown), wide);
        QVERIFY(shown->findChild<PIcon *>(u"inbox-delete"_s)->isVisibleTo(shown));
    }

    void deleteReminderCountsAGoneOneAsDone()
    {
        // The slash in the id would split the path in two if it weren't escaped. The test never
        // gives the service such a reminder, so the deletion meets one that is already gone.
        const JsonList reply{JsonMap{{u"id"_s, u"r/1"_s},
                                     {u"remind_at"_s, iso(march1)},
                                     {u"message"_s, item(u"1"_s, u"c1"_s, march1.addSecs(-60), guildOf(0))}}};
        QVERIFY(showList(reply, u"reminders"_s));
        SlimInboxRow *shown = row(u"c1"_s, u"1"_s);
        QVERIFY(shown);
        QTest::mouseClick(shown->findChild<PIcon *>(u"inbox-delete"_s), Qt::LeftButton);
        QTRY_COMPARE(_changed, 1);
        // The id went into the path as one escaped segment.
        QCOMPARE(service().count("DELETE", apiPathOf(u"inbox"_s, u"reminders"_s, u"r/1"_s)), 1);
        // Checked after the change was reported, so the action has finished by now: a missing
        // reminder counts as deleted and raises no error.
        QVERIFY(toasts().isEmpty());
    }

    void tapOpensTheMessage()
    {
        QVERIFY(showList(JsonList{item(u"1"_s, u"c1"_s, march1.addSecs(-60), guildOf(0))}));
        SlimInboxRow *shown = row(u"c1"_s, u"1"_s);
        QVERIFY(shown);
        // Press and release fall on the same point, so this is a tap and not a swipe.
        QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(60, shown->height() / 2));
        QTRY_COMPARE(_opened, QList<QString>{u"1"_s});
    }

    void swipes_data()
    {
        // dx is in screen pixels, positive to the right in either layout direction. "request"
        // names the expected action, and an empty one means that nothing may be sent.
        QTest::addColumn<bool>("wheel");
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("drag to the end marks read") << false << 400 << false << u"ack"_s << false;
        QTest::newRow("sideways scroll to the start mutes") << true << -400 << false << u"mute"_s << false;
        QTest::newRow("drag to the start, mute fails") << false << -400 << true << u"mute"_s << false;
        QTest::newRow("sideways scroll, mute fails") << true << -400 << true << u"mute"_s << false;
        QTest::newRow("short drag does nothing") << false << 60 << false << QString() << false;
        // Right to left, the end side is the left.
        QTest::newRow("right to left: drag right mutes") << false << 400 << false << u"mute"_s << true;
        QTest::newRow("right to left: drag left marks read") << false << -400 << false << u"ack"_s << true;
    }
    void swipes()
    {
        QFETCH(bool, wheel);
        QFETCH(int, dx);
        QFETCH(bool, fails);
        QFETCH(QString, request);
        QFETCH(bool, rightToLeft);
        // A channel of the seeded account is needed here, because the actions send real requests
        // to the fake service.
        const QString channelId = _account.channelIds.value(_account.guildIds.first()).first();
        const QString mutePath = apiPathOf(u"channels"_s, channelId, u"notification-settings"_s);
        // The failing route replaces the service's own answer for this one path only; the other
        // rows use the normal reply.
        if (fails)
            service().route("PATCH", mutePath,
                            [](const FakeRequest &) { return FakeReply::error(500, u"internal"_s, u"Broken"_s); });
        QVERIFY(showList(JsonList{item(u"1"_s, channelId, march1.addSecs(-60), guildOf(0))}));
        // Set on the shown window, and the row takes the direction over from it.
        if (rightToLeft)
            _window->setLayoutDirection(Qt::RightToLeft);
        SlimInboxRow *shown = row(channelId, u"1"_s);
        QVERIFY(shown);
        // The starting point comes from the row's width, so the test waits until the layout has
        // given the row its size.
        QTRY_VERIFY(shown->width() > 500);
        // Forgets the requests from signing in and loading, so the checks below see just what the
        // swipe caused.
        service().clearRequests();
        const QPoint start(shown->width() / 2, shown->height() / 2);
        if (wheel) {
            const QPoint at = start;
            const QPoint global = shown->mapToGlobal(at);
            const QList<Qt::ScrollPhase> phases{Qt::ScrollBegin, Qt::ScrollUpdate, Qt::ScrollEnd};
            for (qsizetype i = 0; i < phases.size(); ++i) {
                // The first event only opens the gesture, and the other two carry half the
                // distance each: for -400 that is 0, -200 and -200.
                const int step = i == 0 ? 0 : dx / 2;
                QWheelEvent event(at, global, QPoint(step, 0), QPoint(step * 2, 0), Qt::NoButton, Qt::NoModifier,
                                  phases[i], false);
                QApplication::sendEvent(shown, &event);
            }
        } else {
            QTest::mousePress(shown, Qt::LeftButton, {}, start);
            // The drag takes two steps, to half the distance and then to all of it, so a short
            // drag of 60 goes through 30.
            QMouseEvent move(QEvent::MouseMove, start + QPoint(dx / 2, 0),
                             shown->mapToGlobal(start + QPoint(dx / 2, 0)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(shown, &move);
            QMouseEvent further(QEvent::MouseMove, start + QPoint(dx, 0), shown->mapToGlobal(start + QPoint(dx, 0)),
                                Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(shown, &further);
            // The offset equals the full distance of the pointer, with nothing taken off for the
            // start of the drag, and its sign follows the screen even from right to left.
            QCOMPARE(shown->swipeOffset(), qreal(dx));
            QTest::mouseRelease(shown, Qt::LeftButton, {}, start + QPoint(dx, 0));
        }
        // Whatever happened, the row is back in its place and still listed.
        QTRY_VERIFY(!shown->swipeBusy());
        QTRY_COMPARE(shown->swipeOffset(), 0.0);
        // The same pointer shows that the row itself slid back, and that it wasn't removed and
        // built anew.
        QCOMPARE(row(channelId, u"1"_s), shown);
        // Letting go after a drag must not count as a tap, not even after the short one.
        QVERIFY(_opened.isEmpty());
        if (request == u"ack") {
            QTRY_COMPARE(_changed, 1);
            bool acknowledged = false;
            // Only the end of the path is compared, and one matching request among all that were
            // sent is enough.
            for (const FakeRequest &sent : service().requests())
                acknowledged |= sent.method == "POST" && sent.path.endsWith(u"/ack"_s);
            QVERIFY(acknowledged);
        } else if (request == u"mute") {
            QTRY_COMPARE(service().count("PATCH", mutePath), 1);
            // A swipe mutes without a time limit, so the body holds just this one field.
            QCOMPARE(service().requestsTo("PATCH", mutePath).first().json(),
                     Json(JsonMap{{u"mute_for"_s, u"forever"_s}}));
            if (fails) {
                // The toast is awaited first; once it is there the failure has been handled, and a
                // change reported by mistake would already be counted.
                QTRY_COMPARE(toasts().size(), 1);
                QCOMPARE(_changed, 0);
            } else {
                QTRY_COMPARE(_changed, 1);
                QVERIFY(toasts().isEmpty());
            }
        } else {
            // Something that must not happen can't be waited for, so the test allows a short time
            // for a stray request to arrive.
            QTest::qWait(30);
            QVERIFY(service().requests().isEmpty());
            QCOMPARE(_changed, 0);
        }
    }
};

PLIMOR_UI_TEST_MAIN(SlimInboxTest)
#include "tst_slim_inbox.moc"
