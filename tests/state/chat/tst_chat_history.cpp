// Channel selection and its history, direct conversations, the unread
// summary, the server rail and the bootstrap's per-device choices, against
// the service double in virtual time.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "support/state_fixture.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class ChatHistoryTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by signIn() or by the test itself. init() does not clear it, so a test that reads it
    // has to seed an account first.
    FakeSeededAccount account;
    // Counts the state's change signals since init(). settle() uses it to tell when things are
    // quiet, and one test uses it to show that a dropped reply changes nothing.
    int notifications = 0;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    ChatState &chat() { return fixture.state->chat(); }

    // Stops at an accepted session, so a test that needs to prepare something before the
    // bootstrap, or to do without it, calls this alone.
    void signIn()
    {
        account = service().seedAccount();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
    }

    // Waits for the unread summary as well, which may still be on its way when the bootstrap
    // itself is done; a later count of requests or signals would otherwise include it.
    void bootstrap()
    {
        signIn();
        await(state().bootstrap());
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
    }

    // The result is dereferenced unchecked, so the id must be of a channel the signed-in account
    // can read, and bootstrap() must have run.
    Channel channelOf(const QString &id) { return *chat()._readableChannel(id); }

    // A selection's side loads (its threads, the server's questionnaire)
    // land when they land; a count of what a later step changes starts once
    // neither the service nor the state has moved for a while.
    void settle()
    {
        // Quiet means five rounds of 50 ms in a row, about 250 ms, without a signal or a request;
        // one of either starts the count again. After 200 rounds, about ten seconds, it gives up
        // without failing. It does not advance the fixture's clock, so a test that waits for a
        // delayed action has to do that itself.
        int quiet = 0;
        int seen = notifications;
        qsizetype served = service().requests().size();
        for (int round = 0; round < 200 && quiet < 5; ++round) {
            QTest::qWait(50);
            const bool still = notifications == seen && service().requests().size() == served;
            quiet = still ? quiet + 1 : 0;
            seen = notifications;
            served = service().requests().size();
        }
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        notifications = 0;
        connect(fixture.state.get(), &PlimorState::changed, this, [this] { ++notifications; });
    }
    void cleanup() { fixture.stop(); }

    // Holds back the reply for the first channel, selects a second one, then lets the first reply
    // go. The late page must not move the selection, enter the cache or send out a change.
    void aNewerSelectionDropsTheOlderReply()
    {
        bootstrap();
        const QString older = account.readChannelId;
        const QString newer = account.unreadChannelId;
        // The double's usual handler is fetched before the route is replaced, so the replacement
        // can build the real reply and hold it for one channel while the others go through.
        const FakeHandler messages = service().routeHandler("GET", u"/channels/{id}/messages"_s);
        service().route("GET", u"/channels/{id}/messages"_s, [messages, older](const FakeRequest &request) {
            FakeReply reply = messages(request);
            if (request.param(u"id"_s) == older)
                reply.held();
            return reply;
        });
        bool olderDone = false;
        // The lambda takes what it needs as parameters and captures nothing. The closure is a
        // temporary that is gone after this statement, while the parameters live on in the
        // coroutine's frame. The flag it points to is a local of the test, which waits for it
        // below.
        [](ChatState &area, Channel channel, bool *done) -> QCoro::Task<> {
            co_await area.selectChannel(channel);
            *done = true;
        }(chat(), channelOf(older), &olderDone);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        await(chat().selectChannel(channelOf(newer)));
        QVERIFY(!chat().messages(newer).isEmpty());
        // The newer channel's side loads must be over before the signals are counted, or they
        // would be blamed on the late reply.
        settle();
        const int before = notifications;
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return olderDone; }));
        QCOMPARE(state().navigation().channel()->id(), newer);
        QVERIFY(!chat().messageCache().contains(older));
        QCOMPARE(notifications, before);
    }

    // Two messages enter the cache while a second load of the same page is held: one newer than
    // the page, one the service does not list. When the page lands, the newer one stays and the
    // other goes.
    void theLatestPageKeepsNewerCachedMessages()
    {
        bootstrap();
        const QString general = account.unreadChannelId;
        await(chat().selectChannel(channelOf(general)));
        const qsizetype fetched = chat().messages(general).size();
        // Arrived by the gateway while the page was on its way, and an older one
        // the service no longer lists.
        JsonMap later{{u"id"_s, u"99999999999"_s},
                      {u"channel_id"_s, general},
                      {u"content"_s, u"late"_s},
                      {u"created_at"_s, u"2030-01-01T00:00:00Z"_s}};
        JsonMap gone{{u"id"_s, u"1"_s},
                     {u"channel_id"_s, general},
                     {u"content"_s, u"gone"_s},
                     {u"created_at"_s, u"2000-01-01T00:00:00Z"_s}};
        // The stalled reply is what makes the order certain: the page is already asked for when
        // the two messages are put in. Advancing the clock by three seconds afterwards lets it
        // arrive.
        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        const Completion<void> selected = share(chat().selectChannel(channelOf(general)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        chat()._upsert(Message(later));
        chat()._upsert(Message(gone));
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return selected.isDone(); }));
        result(selected);
        const QList<Message> messages = chat().messages(general);
        // With 30 messages fetched at first, the cache holds 32 while the reply is out and 31
        // after it: the page and the late one.
        QCOMPARE(messages.size(), fetched + 1);
        QCOMPARE(messages.last().id(), u"99999999999"_s);
        QVERIFY(!chat().serverMessageIds().contains(u"1"_s));
    }

    void selectingAChannelLoadsTheQuestionnaireOfItsServer_data()
    {
        QTest::addColumn<bool>("conversation");
        QTest::newRow("server channel") << false;
        QTest::newRow("direct conversation, first server's") << true;
    }
    void selectingAChannelLoadsTheQuestionnaireOfItsServer()
    {
        QFETCH(bool, conversation);
        bootstrap();
        const QString friendsGuild = account.guildIds.last();
        // A direct conversation has no server of its own, so the first server in the client's list
        // is expected to be asked. The channel row uses the account's last server, so that a load
        // that took the first one regardless would not pass.
        const QString guildId = conversation ? state().guilds().guilds().first().id() : friendsGuild;
        const QString channelId = conversation ? account.dmId : account.channelIds.value(friendsGuild).first();
        await(chat().selectChannel(channelOf(channelId)));
        QVERIFY(spinUntil([&] { return state().communityLive().onboarding(guildId).has_value(); }));
        // Once per server: selecting again asks nothing more.
        await(chat().selectChannel(channelOf(channelId)));
        QCOMPARE(service().count("GET", u"/guilds/"_s + guildId + u"/onboarding"_s), 1);
    }

    // The first selection fills the cache in memory and the copy in the preferences. The 403 on
    // the second must clear both, mark the channel as denied and show an error; a copy left in the
    // preferences would outlive the lost access.
    void aRefusedChannelLosesItsHistory()
    {
        bootstrap();
        const QString general = account.unreadChannelId;
        await(chat().selectChannel(channelOf(general)));
        QVERIFY(fixture.preferences->contains(u"messages.%1.%2"_s.arg(account.userId, general)));
        // Queued after the first load, so it answers the second selection.
        service().enqueue("GET", u"/channels/%1/messages"_s.arg(general),
                          FakeReply::error(403, u"forbidden"_s, u"Missing access"_s));
        await(chat().selectChannel(channelOf(general)));
        QVERIFY(chat().historyDenied().contains(general));
        QVERIFY(!chat().messageCache().contains(general));
        QVERIFY(!fixture.preferences->contains(u"messages.%1.%2"_s.arg(account.userId, general)));
        QVERIFY(state().errorText().has_value());
    }

    // Signs in without the bootstrap, so the two conversations made here are the ones whose
    // lookups are counted.
    void twoLookupsOfOneRecipientShareOneRequest()
    {
        signIn();
        service().records().user(account.friendId).insert(u"avatar_url"_s, nullptr);
        const JsonMap recipient{{u"id"_s, account.friendId}};
        // The recipient carries just an id, which is why a lookup is needed. A JsonMap shares its
        // data between copies, so copy() gives each conversation its own record; filling in one
        // would otherwise fill in the other.
        const auto conversation = [&](const QString &id) {
            return Channel(JsonMap{{u"id"_s, id},
                                   {u"type"_s, u"dm"_s},
                                   {u"recipients"_s, JsonList{JsonMap{{u"id"_s, account.userId}}, recipient.copy()}}});
        };
        state().directMessages().setDms({conversation(u"501"_s), conversation(u"502"_s)});
        await(state().directMessages().hydrateDmRecipients());
        QVERIFY(spinUntil([&] { return state().directMessages().runningLookups() == 0; }));
        QCOMPARE(service().count("GET", u"/users/%1"_s.arg(account.friendId)), 1);
        // The name was in neither record, so finding it in both shows that the single reply
        // reached both conversations.
        for (const Channel &dm : state().directMessages().dms())
            QCOMPARE(User(*dm.recipient()).username(), u"bruno"_s);
    }

    // A recipient the service cannot show keeps the conversation and its
    // place on the page: only the service's channel events remove one.
    void aFailedRecipientLookupKeepsTheConversation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("not found") << 404 << u"not_found"_s;
        QTest::newRow("server error") << 500 << u"internal"_s;
    }
    void aFailedRecipientLookupKeepsTheConversation()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        signIn();
        service().seed("GET", u"/users/424242"_s, FakeReply::error(status, code, u"No"_s));
        const Channel dm(JsonMap{
            {u"id"_s, u"501"_s}, {u"type"_s, u"dm"_s}, {u"recipients"_s, JsonList{JsonMap{{u"id"_s, u"424242"_s}}}}});
        // The page, the list and the selected channel are all set first, as each of them could be
        // lost when the lookup fails.
        state().navigation().setPage(u"chat"_s);
        state().directMessages().setDms({dm});
        state().navigation().setChannel(dm);
        QVERIFY(spinUntil([&] { return service().count("GET", u"/users/424242"_s) > 0; }));
        QVERIFY(spinUntil([&] { return state().directMessages().runningLookups() == 0; }));
        // Asks once more by hand after the first lookup has failed, so a repeated failure is
        // covered as well.
        await(state().directMessages().hydrateDmRecipients());
        QCOMPARE(state().directMessages().dms().size(), 1);
        QCOMPARE(state().navigation().channel()->id(), u"501"_s);
        QCOMPARE(state().navigation().page(), u"chat"_s);
        // The recipient keeps the bare id it came with. The fallback to an empty map turns a
        // missing recipient into a failed comparison instead of a read of an empty optional.
        QCOMPARE(string(state().directMessages().dms().first().recipient().value_or(JsonMap())[u"id"]), u"424242"_s);
    }

    // Ten calls make two requests: the first goes out and is held, and the nine that come
    // meanwhile share one follow-up. The follow-up is needed because the summary may have changed
    // after the first was read.
    void unreadSummaryRequestsCoalesce()
    {
        signIn();
        // The queued reply answers the first request with a badge of 1. The second gets the
        // double's own summary, so the badge at the end tells which reply was kept.
        service().enqueue("GET", u"/users/@me/unread-summary"_s,
                          FakeReply::json(JsonMap{{u"badge_count"_s, 1}}).held());
        for (int call = 0; call < 10; ++call)
            runInBackground(state().unread().refreshUnreadSummary(), u"unread summary"_s);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
        QCOMPARE(service().count("GET", u"/users/@me/unread-summary"_s), 2);
        // Only the newer reply counts.
        const JsonMap expected = service().records().unreadSummaryOf(account.userId);
        QCOMPARE(state().unread().unreadBadgeCount(), expected[u"badge_count"].toInteger());
    }

    // The badge stays between 0 and the largest 32-bit signed number: 5000000000 becomes
    // 2147483647 and -3 becomes 0. A number written as text is not parsed and counts as 0, and 4.7
    // loses its fraction.
    void badgeCount_data()
    {
        QTest::addColumn<Json>("count");
        QTest::addColumn<qint64>("badge");
        QTest::newRow("beyond 32 bits") << Json(std::int64_t(5000000000)) << qint64(2147483647);
        QTest::newRow("negative") << Json(-3) << qint64(0);
        QTest::newRow("text") << Json(u"7"_s) << qint64(0);
        QTest::newRow("fraction") << Json(4.7) << qint64(4);
    }
    void badgeCount()
    {
        QFETCH(Json, count);
        QFETCH(qint64, badge);
        fixture.signIn(u"7"_s);
        state().unread().setUnreadSummary(JsonMap{{u"badge_count"_s, count}});
        QCOMPARE(state().unread().unreadBadgeCount(), badge);
    }

    // The cached rail only shows the rail early; a damaged copy must not
    // keep the service's rail from loading.
    void aDamagedCachedRailStillFetchesTheServers()
    {
        signIn();
        // Put in place before the load, under the key made from the account's id, so that the load
        // meets the broken text first.
        fixture.preferences->seed(u"guild-rail:"_s + account.userId, u"[{not json"_s);
        const JsonList items{JsonMap{{u"type"_s, u"guild"_s}, {u"id"_s, account.guildIds.first()}}};
        service().records().guildRails.insert(account.userId, JsonMap{{u"revision"_s, 3}, {u"items"_s, items}});
        await(state().unread().loadGuildRail());
        QCOMPARE(service().count("GET", u"/users/@me/guild-rail"_s), 1);
        QCOMPARE(state().unread().railRevision(), 3);
        QCOMPARE(state().unread().railItems().size(), 1);
    }

    // Follows one rail through its revisions: 5 is loaded, 4 is ignored, a second 5 is taken, and
    // the sign-out sets it back to 0. Without that last step the next account's lower revisions
    // would be ignored as old.
    void railRevisionsOnlyRiseAndEndWithTheAccount()
    {
        signIn();
        const JsonList items{JsonMap{{u"type"_s, u"guild"_s}, {u"id"_s, account.guildIds.first()}}};
        service().records().guildRails.insert(account.userId, JsonMap{{u"revision"_s, 5}, {u"items"_s, items}});
        await(state().unread().loadGuildRail());
        QCOMPARE(state().unread().railRevision(), 5);
        QVERIFY(!state().unread().railItems().isEmpty());
        // A pinned server leaves the rail for the pinned section.
        state().guilds().setGuilds({Guild(JsonMap{{u"id"_s, account.guildIds.first()}})});
        // This local shares its data with the state's settings, so the insert below changes what
        // the state reads and nothing is set back. The pinned server is the one entry of the rail,
        // hence the empty shown rail while the stored items stay.
        JsonMap settings = state().settings().settings();
        settings.insert(u"pinned_guilds"_s, JsonList{account.guildIds.first()});
        QVERIFY(state().unread().shownRail().isEmpty());
        // Revision 4 is below the 5 already held, so its empty list is dropped. The next event has
        // the same number as the held one and does replace the items.
        state().unread()._receiveRail(JsonMap{{u"revision"_s, 4}, {u"items"_s, JsonList()}});
        QVERIFY(!state().unread().railItems().isEmpty());
        state().unread()._receiveRail(JsonMap{{u"revision"_s, 5}, {u"items"_s, JsonList()}});
        QVERIFY(state().unread().railItems().isEmpty());
        await(state().logout(false));
        QCOMPARE(state().unread().railRevision(), 0);
    }

    // Gains from 0 to 2 are kept, both ends included. Anything else falls back to 1 and is not
    // pulled to the nearest end: 2.5 gives 1, not 2. The row that is not a number matters because
    // comparisons with it are false, so a check written as "below 0 or above 2" would let it
    // through.
    void microphoneGainFromThisDevice_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("gain");
        QTest::newRow("nothing") << std::optional<double>() << 1.0;
        QTest::newRow("too loud") << std::optional<double>(2.5) << 1.0;
        QTest::newRow("not a number") << std::optional<double>(std::nan("")) << 1.0;
        QTest::newRow("silent") << std::optional<double>(0.0) << 0.0;
        QTest::newRow("loudest") << std::optional<double>(2.0) << 2.0;
    }
    void microphoneGainFromThisDevice()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, gain);
        account = service().seedAccount();
        // The key holds the account's id, so the account is seeded first; the value is stored
        // before the bootstrap, which is when the state picks it up. The first row stores nothing
        // at all.
        if (stored)
            await(fixture.preferences->setNumber(u"microphone-gain:"_s + account.userId, *stored));
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        // The fallback of -1 matches no expected gain, so a missing value cannot pass for the
        // silent row's 0.
        QCOMPARE(object(state().settings().settings()[u"voice"])[u"microphone_gain"].toNumber(-1), gain);
    }

    // As text "100" sorts before "99", so ids made of digits are compared by value. Ids that are
    // not numbers are at the same place when they are equal and otherwise not ordered: "abc"
    // against "abd" is false. An empty position is before nothing.
    void readPositionsCompareAsIntegers_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("atOrBefore");
        QTest::newRow("99 before 100") << u"99"_s << u"100"_s << true;
        QTest::newRow("100 after 99") << u"100"_s << u"99"_s << false;
        QTest::newRow("empty") << QString() << u"5"_s << false;
        QTest::newRow("same text") << u"abc"_s << u"abc"_s << true;
        QTest::newRow("other texts") << u"abc"_s << u"abd"_s << false;
        // These have 21 digits, while the largest unsigned 64-bit number has 20. A comparison that
        // first converts to 64 bits would fail on both.
        QTest::newRow("beyond 64 bits") << u"123456789012345678901"_s << u"123456789012345678902"_s << true;
    }
    void readPositionsCompareAsIntegers()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, atOrBefore);
        QCOMPARE(ChatState::_atOrBefore(a, b), atOrBefore);
    }

    // Messages arriving out of time order end as a sort by time leaves
    // them: earlier times first.
    void upsertsKeepTimeOrder()
    {
        // The minute is padded to two digits, so 3 gives "10:03:00"; without the zero the time
        // would not be well formed.
        const auto sent = [](const QString &id, int minute) {
            return Message(JsonMap{{u"id"_s, id},
                                   {u"channel_id"_s, u"5"_s},
                                   {u"created_at"_s, u"2026-12-16T10:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0'))}});
        };
        const QList<std::pair<QString, int>> arrivals{{u"a"_s, 3}, {u"b"_s, 1}, {u"c"_s, 3}, {u"d"_s, 1},
                                                      {u"e"_s, 0}, {u"f"_s, 4}, {u"g"_s, 1}};
        for (const auto &[id, minute] : arrivals)
            chat()._upsert(sent(id, minute));
        // An edit that keeps its time keeps its place.
        chat()._upsert(sent(u"d"_s, 1));
        QStringList order;
        for (const Message &message : chat().messages(u"5"_s))
            order.append(message.id());
        // By minute: e at 0; b, d and g at 1; a and c at 3; f at 4. Messages of one minute stand
        // by id, which here is also the order they came in.
        QCOMPARE(order, (QStringList{u"e"_s, u"b"_s, u"d"_s, u"g"_s, u"a"_s, u"c"_s, u"f"_s}));
    }

    // All messages of a row carry the same time, so the id alone decides the order. The first
    // row's ids differ in the last of 18 digits, which a double could not tell apart.
    void equalTimesFollowTheIds_data()
    {
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QStringList>("order");
        // Another person's event and the reply to one's own send of the same
        // millisecond come on different connections, in either order.
        QTest::newRow("the newer arrived first") << QStringList{u"100000000000000039"_s, u"100000000000000038"_s}
                                                 << QStringList{u"100000000000000038"_s, u"100000000000000039"_s};
        QTest::newRow("ids compare as integers") << QStringList{u"100"_s, u"99"_s} << QStringList{u"99"_s, u"100"_s};
        // The second "6" replaces the first, so four arrivals leave three messages.
        QTest::newRow("an edit keeps its place")
            << QStringList{u"7"_s, u"5"_s, u"6"_s, u"6"_s} << QStringList{u"5"_s, u"6"_s, u"7"_s};
    }
    void equalTimesFollowTheIds()
    {
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, order);
        for (const QString &id : arrivals)
            chat()._upsert(Message(
                JsonMap{{u"id"_s, id}, {u"channel_id"_s, u"5"_s}, {u"created_at"_s, u"2026-12-16T10:00:00.250Z"_s}}));
        QStringList shown;
        for (const Message &message : chat().messages(u"5"_s))
            shown.append(message.id());
        QCOMPARE(shown, order);
    }

    // Each row: the held messages and a page as "id@minute" words, and the
    // order after the merge. A held copy wins over the page's.
    void olderPagesMergeInTimeOrder_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("order");
        QTest::newRow("a page before the oldest") << u"c@5 d@6"_s << u"a@1 b@2"_s << u"a b c d"_s;
        QTest::newRow("a page in any order") << u"c@5"_s << u"b@2 a@1"_s << u"a b c"_s;
        QTest::newRow("a page overlapping what is held") << u"b@2 d@6"_s << u"a@1 b@2 c@4"_s << u"a b c d"_s;
        // The page's d@3 belongs between the held b@2 and c@5, so the merge cannot just put the
        // page in front: the result is a, b, d, c.
        QTest::newRow("a page reaching past the oldest") << u"b@2 c@5"_s << u"a@1 d@3"_s << u"a b d c"_s;
        QTest::newRow("a page into an empty list") << QString() << u"b@2 a@1"_s << u"a b"_s;
        QTest::newRow("an empty page") << u"a@1"_s << QString() << u"a"_s;
        // The x is held, then deleted, and the page read earlier still lists it. The merge has to
        // remember the deletion, or the message would come back.
        QTest::newRow("a deleted message stays gone") << u"c@5 x@6"_s << u"a@1 x@6"_s << u"a c"_s;
    }
    void olderPagesMergeInTimeOrder()
    {
        QFETCH(QString, held);
        QFETCH(QString, page);
        QFETCH(QString, order);
        // Turns "b@2" into a message with id b at 10:02. The content tells where a message came
        // from, which is how the test sees which copy won. An empty string gives an empty list.
        const auto list = [](const QString &words, const QString &content) {
            QList<Message> messages;
            for (const QString &word : words.split(u' ', Qt::SkipEmptyParts)) {
                const QStringList parts = word.split(u'@');
                messages.append(Message(
                    JsonMap{{u"id"_s, parts[0]},
                            {u"channel_id"_s, u"5"_s},
                            {u"content"_s, content},
                            {u"created_at"_s, u"2026-12-16T10:%1:00Z"_s.arg(parts[1].toInt(), 2, 10, QChar(u'0'))}}));
            }
            return messages;
        };
        for (const Message &message : list(held, u"held"_s))
            chat()._upsert(message);
        // Runs for every row, though one alone holds an x; in the others there is nothing to
        // delete.
        chat().removeMessage(u"5"_s, u"x"_s);
        chat().mergeOlderPage(u"5"_s, list(page, u"page"_s));
        QStringList shown;
        for (const Message &message : chat().messages(u"5"_s)) {
            shown.append(message.id());
            // Looks for the id followed by "@" in the row's own words: "b@" is found in "b@2 d@6",
            // so b must still have the held content after the merge.
            if (held.contains(message.id() + u'@'))
                QCOMPARE(message.content(), u"held"_s);
        }
        QCOMPARE(shown.join(u' '), order);
        // Every message is found where it stands.
        for (qsizetype at = 0; at < shown.size(); ++at)
            QCOMPARE(chat().messageIndex(u"5"_s, shown[at]), at);
    }

    // What a view needs to follow the list without reading all of it: the
    // ids each change touched since the revision it last read.
    void changesNameTheMessagesTheyTouched()
    {
        const auto sent = [](const QString &id, int minute) {
            return Message(JsonMap{{u"id"_s, id},
                                   {u"channel_id"_s, u"5"_s},
                                   {u"created_at"_s, u"2026-12-16T10:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0'))}});
        };
        chat()._upsert(sent(u"b"_s, 2));
        chat()._upsert(sent(u"c"_s, 3));
        // The view's side of the contract: keep the revision last read and ask for what changed
        // since. An empty set means nothing did, a set names the messages to look at, and no value
        // means the whole list has to be read again.
        const qint64 read = chat().messageRevision(u"5"_s);
        QCOMPARE(chat().messageChangesSince(u"5"_s, read), QSet<QString>());
        chat()._upsert(sent(u"d"_s, 4));
        chat().removeMessage(u"5"_s, u"b"_s);
        // One message of this page is new and one is already held. The a must be named because it
        // was added; c is named in any case, through the reaction that follows.
        chat().mergeOlderPage(u"5"_s, {sent(u"a"_s, 1), sent(u"c"_s, 3)});
        QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, JsonMap{{u"channel_id"_s, u"5"_s},
                                                                {u"message_id"_s, u"c"_s},
                                                                {u"emoji"_s, u"x"_s},
                                                                {u"user_id"_s, u"someone"_s}}));
        // The d came by an upsert, b by its removal, a by the page and c by the reaction. A
        // removed message is named too, so a view knows to drop it.
        QCOMPARE(chat().messageChangesSince(u"5"_s, read), (QSet<QString>{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        const qint64 later = chat().messageRevision(u"5"_s);
        QCOMPARE(chat().messageChangesSince(u"5"_s, later), QSet<QString>());
        // A change that names nothing: the whole list is to be read.
        chat()._messageChanged(u"5"_s);
        // Even a reader that was up to date a moment ago gets no value here, since the change in
        // between cannot be put into ids.
        QCOMPARE(chat().messageChangesSince(u"5"_s, later), std::nullopt);
        const qint64 reloaded = chat().messageRevision(u"5"_s);
        QCOMPARE(chat().messageChangesSince(u"5"_s, reloaded), QSet<QString>());
        // Other channels know nothing of it.
        QCOMPARE(chat().messageChangesSince(u"6"_s, 0), QSet<QString>());
        // A view far behind no longer learns what changed.
        for (int minute = 10; minute < 400; ++minute)
            chat()._upsert(sent(u"m%1"_s.arg(minute), 5));
        QCOMPARE(chat().messageChangesSince(u"5"_s, reloaded), std::nullopt);
        QCOMPARE(chat().messageChangesSince(u"5"_s, chat().messageRevision(u"5"_s) - 1), QSet<QString>{u"m399"_s});
    }

    // The cache lists the channels it holds an entry for, and only those: a
    // channel that was only told of a delete, or whose history went, is
    // still remembered (its deletes, its revisions) but holds no entry.
    void theCacheListsOnlyTheChannelsItHolds()
    {
        const auto sent = [](const QString &channelId, const QString &id) {
            return Message(
                JsonMap{{u"id"_s, id}, {u"channel_id"_s, channelId}, {u"created_at"_s, u"2026-12-16T10:00:00Z"_s}});
        };
        chat()._upsert(sent(u"5"_s, u"a"_s));
        chat()._upsert(sent(u"6"_s, u"b"_s));
        chat().removeMessage(u"6"_s, u"b"_s);
        chat().removeMessage(u"7"_s, u"c"_s);
        await(chat()._discardChannelHistory(u"5"_s));
        QStringList listed;
        for (auto held = chat().messageCache().cbegin(); held != chat().messageCache().cend(); ++held)
            listed.append(held.key() + u':' + QString::number(held.value().size()));
        // The channel whose one message went keeps its entry, empty.
        QCOMPARE(listed, QStringList{u"6:0"_s});
        QVERIFY(!chat().messageCache().contains(u"5"_s));
        QVERIFY(chat().messageCache().contains(u"6"_s));
        QVERIFY(!chat().messageCache().contains(u"7"_s));
        QVERIFY(chat().messages(u"5"_s).isEmpty());
        QCOMPARE(chat().messageIndex(u"5"_s, u"a"_s), -1);
        // The delete heard first still keeps its message out.
        QVERIFY(!chat()._upsertChange(sent(u"7"_s, u"c"_s)));
        QVERIFY(!chat().messageCache().contains(u"7"_s));
        chat()._upsert(sent(u"5"_s, u"d"_s));
        QCOMPARE(chat().messageIndex(u"5"_s, u"d"_s), 0);
        QVERIFY(chat().messageCache().contains(u"5"_s));
        chat().clearSignedOut();
        QVERIFY(chat().messageCache().isEmpty());
        QVERIFY(chat().messages(u"6"_s).isEmpty());
    }

    // A page read after the user's own reaction already counts it; the
    // event that comes later (held on the wire, or replayed by a resume)
    // must not count it again. Another user's event is a change.
    void reactionEventOverAPageThatHasIt_data()
    {
        // The expected text is the emoji, its count and "me" when the user's own reaction is in
        // it. The page starts with one other person's reaction, so its count is 2 with the user's
        // own and 1 without.
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("pageHasMine");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own add, counted") << u"REACTION_ADD"_s << true << true << u"x 2 me"_s;
        QTest::newRow("own add, not yet counted") << u"REACTION_ADD"_s << true << false << u"x 2 me"_s;
        QTest::newRow("own removal, already gone") << u"REACTION_REMOVE"_s << true << false << u"x 1"_s;
        QTest::newRow("own removal, still counted") << u"REACTION_REMOVE"_s << true << true << u"x 1"_s;
        // Another person's event is applied whatever the page says: 2 becomes 3, and the user's
        // own mark stays.
        QTest::newRow("someone else's add") << u"REACTION_ADD"_s << false << true << u"x 3 me"_s;
    }
    void reactionEventOverAPageThatHasIt()
    {
        QFETCH(QString, type);
        QFETCH(bool, mine);
        QFETCH(bool, pageHasMine);
        QFETCH(QString, expected);
        // The state has to know who the user is, or it could not tell an event about the user's
        // own reaction from someone else's.
        signIn();
        const QString me = account.userId;
        // One other person's reaction, and the user's own when the page has it.
        chat()._upsert(Message(JsonMap{
            {u"id"_s, u"c"_s},
            {u"channel_id"_s, u"5"_s},
            {u"created_at"_s, u"2026-12-16T10:03:00Z"_s},
            {u"reactions"_s,
             JsonList{JsonMap{{u"emoji"_s, u"x"_s}, {u"count"_s, pageHasMine ? 2 : 1}, {u"me"_s, pageHasMine}}}}}));
        // For the user's own events the "me" mark decides. An add with the mark set leaves 2 as it
        // is, and without it 1 becomes 2; a removal without the mark leaves 1, and with it 2
        // becomes 1.
        QVERIFY(chat().applyReaction(type, JsonMap{{u"channel_id"_s, u"5"_s},
                                                   {u"message_id"_s, u"c"_s},
                                                   {u"emoji"_s, u"x"_s},
                                                   {u"user_id"_s, mine ? me : u"someone"_s}}));
        QStringList shown;
        for (const Json &entry : objects(chat().messages(u"5"_s).first().record()[u"reactions"])) {
            const JsonMap reaction = entry.toMap();
            shown.append(u"%1 %2%3"_s.arg(string(reaction[u"emoji"]))
                             .arg(reaction[u"count"].toInteger(0))
                             .arg(reaction[u"me"].isTrue() ? u" me"_s : u""_s));
        }
        QCOMPARE(shown.join(u", "_s), expected);
    }

    // What a message of a channel shows of its reactions, as "emoji count".
    QString reactionsShown(const QString &channelId, const QString &messageId)
    {
        QStringList shown;
        // A message that is not held gives a text of its own, so that it cannot be mistaken for a
        // held message without reactions, which gives an empty one.
        const qsizetype at = chat().messageIndex(channelId, messageId);
        if (at < 0)
            return u"not held"_s;
        for (const Json &entry : objects(chat().messages(channelId).at(at).record()[u"reactions"])) {
            const JsonMap reaction = entry.toMap();
            shown.append(u"%1 %2"_s.arg(string(reaction[u"emoji"])).arg(reaction[u"count"].toInteger(0)));
        }
        return shown.join(u", "_s);
    }

    JsonMap reactionBy(const QString &channelId, const QString &messageId, const QString &userId)
    {
        return JsonMap{
            {u"channel_id"_s, channelId}, {u"message_id"_s, messageId}, {u"emoji"_s, u"x"_s}, {u"user_id"_s, userId}};
    }

    // Another person's reaction event carries no count: one that crossed a
    // page of its channel is counted twice (the page was read after the
    // reaction) or undone (the page was read before it and landed after
    // it). The message's reactions are read again once they are quiet.
    void aReactionEventThatCrossedAPageIsReadAgain_data()
    {
        // The second column is what the message shows right after the crossing, before the
        // re-read: "x 2" where the reaction was counted twice, nothing where the page undid it.
        // Both rows must end at "x 1".
        QTest::addColumn<bool>("pageReadFirst");
        QTest::addColumn<QString>("crossed");
        QTest::newRow("the page already counts it") << false << u"x 2"_s;
        QTest::newRow("the page was read before it") << true << QString();
    }
    void aReactionEventThatCrossedAPageIsReadAgain()
    {
        QFETCH(bool, pageReadFirst);
        QFETCH(QString, crossed);
        bootstrap();
        const QString general = account.unreadChannelId;
        const QString messageId = string(service().records().messages.value(general).last()[u"id"]);
        const QString contextPath = u"/channels/%1/messages/%2/context"_s.arg(general, messageId);
        // A reference into the service's own records, keyed by message and emoji: inserting a user
        // here changes what the double's later pages and re-reads report.
        QSet<QString> &reacted = service().records().reactions[messageId + u"/x"_s];
        if (pageReadFirst) {
            await(chat().selectChannel(channelOf(general)));
            // The first selection has shown the message without a reaction. The stalled second
            // page is read before the reaction is recorded and lands after its event, which takes
            // the count from 1 back to none.
            service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
            const Completion<void> selected = share(chat().selectChannel(channelOf(general)));
            QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
            reacted.insert(account.friendId);
            QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, reactionBy(general, messageId, account.friendId)));
            QCOMPARE(reactionsShown(general, messageId), u"x 1"_s);
            fixture.clock->advance(Milliseconds(3000));
            QVERIFY(spinUntil([&] { return selected.isDone(); }));
            result(selected);
        } else {
            // Recorded before the page is read, so the page already says 1 and the event makes it
            // 2.
            reacted.insert(account.friendId);
            await(chat().selectChannel(channelOf(general)));
            QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, reactionBy(general, messageId, account.friendId)));
        }
        QCOMPARE(reactionsShown(general, messageId), crossed);
        // Nothing is asked for at once; the re-read waits for its delay on the fixture's clock.
        QCOMPARE(service().count("GET", contextPath), 0);
        fixture.clock->advance(ChatState::reactionRereadDelay);
        QVERIFY(spinUntil([&] { return reactionsShown(general, messageId) == u"x 1"_s; }));
        QCOMPARE(service().count("GET", contextPath), 1);
        // The saved copy of the history is still there after the re-read.
        QVERIFY(fixture.preferences->text(u"messages.%1.%2"_s.arg(account.userId, general)).has_value());
        // Quiet reactions ask nothing more.
        fixture.clock->advance(ChatState::reactionSettleTime * 2);
        settle();
        QCOMPARE(service().count("GET", contextPath), 1);
    }

    // A re-read is kept for events that may have crossed a page, and asked
    // for once.
    void reactionsAreReadAgainOnlyWhenAPageMayCountThem_data()
    {
        // The event long after its page is simply counted, giving 1 without a request. In the two
        // failing rows the page already had the reaction, so the event makes it 2, and the refused
        // re-read leaves that as it is and is not tried again.
        QTest::addColumn<bool>("longAfterThePage");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an event long after the page") << true << 200 << 0 << u"x 1"_s;
        QTest::newRow("a failed re-read changes nothing") << false << 500 << 1 << u"x 2"_s;
        QTest::newRow("a message deleted meanwhile") << false << 404 << 1 << u"x 2"_s;
    }
    void reactionsAreReadAgainOnlyWhenAPageMayCountThem()
    {
        QFETCH(bool, longAfterThePage);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(QString, shown);
        bootstrap();
        const QString general = account.unreadChannelId;
        const QString messageId = string(service().records().messages.value(general).last()[u"id"]);
        const QString contextPath = u"/channels/%1/messages/%2/context"_s.arg(general, messageId);
        QSet<QString> &reacted = service().records().reactions[messageId + u"/x"_s];
        // Decides whether the page already counts the reaction. In the other case it is recorded
        // after the page, once the settle time has passed.
        if (!longAfterThePage)
            reacted.insert(account.friendId);
        await(chat().selectChannel(channelOf(general)));
        if (longAfterThePage) {
            fixture.clock->advance(ChatState::reactionSettleTime);
            reacted.insert(account.friendId);
        }
        if (status != 200)
            service().enqueue("GET", contextPath, FakeReply::error(status, u"refused"_s, u"No"_s));
        QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, reactionBy(general, messageId, account.friendId)));
        // Four rounds of the longest delay give a late or repeated request time to show, so the
        // count below also proves that a failure is not retried.
        for (int round = 0; round < 4; ++round) {
            fixture.clock->advance(ChatState::reactionRereadLongest);
            settle();
        }
        QCOMPARE(service().count("GET", contextPath), requests);
        QCOMPARE(reactionsShown(general, messageId), shown);
    }

    // A send's or an edit's reply, read before another person's reaction,
    // can come after the reaction's event: the reaction stays.
    void aSlowReplyKeepsTheReactionsHeardSince_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("editedAt");
        QTest::newRow("the send's reply") << u"hello"_s << QString();
        QTest::newRow("an edit's reply") << u"hello again"_s << u"2026-12-16T10:04:00Z"_s;
    }
    void aSlowReplyKeepsTheReactionsHeardSince()
    {
        QFETCH(QString, content);
        QFETCH(QString, editedAt);
        // The record carries no reactions, as a reply read before the reaction would not. Put in
        // place of the held message as it stands, it would wipe the one heard since.
        const auto message = [](const QString &text, const QString &edited) {
            JsonMap record{{u"id"_s, u"c"_s},
                           {u"channel_id"_s, u"5"_s},
                           {u"content"_s, text},
                           {u"created_at"_s, u"2026-12-16T10:03:00Z"_s}};
            if (!edited.isEmpty())
                record.insert(u"edited_at"_s, edited);
            return Message(record);
        };
        chat()._upsert(message(u"hello"_s, QString()));
        QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, reactionBy(u"5"_s, u"c"_s, u"someone"_s)));
        // Reports a change in both rows, including the one where the reply repeats the held text.
        QVERIFY(chat()._upsertChange(message(content, editedAt)));
        QCOMPARE(chat().messages(u"5"_s).first().content(), content);
        QCOMPARE(reactionsShown(u"5"_s, u"c"_s), u"x 1"_s);
    }

    // A re-read asked for before a sign-out is not the next session's: its
    // reply, read before the sign-out, must not put back what changed since.
    void aReactionRereadOfAnEndedSessionIsDropped()
    {
        // The re-read's reply is built while the friend's reaction still exists, then held over
        // the sign-out. By the time it is let go the reaction is gone and the same account has
        // signed in again with the same channel open, so nothing but the ended session marks the
        // reply as stale.
        bootstrap();
        const QString general = account.unreadChannelId;
        const QString messageId = string(service().records().messages.value(general).last()[u"id"]);
        QSet<QString> &reacted = service().records().reactions[messageId + u"/x"_s];
        reacted.insert(account.friendId);
        await(chat().selectChannel(channelOf(general)));
        QVERIFY(chat().applyReaction(u"REACTION_ADD"_s, reactionBy(general, messageId, account.friendId)));
        const FakeHandler context = service().routeHandler("GET", u"/channels/{id}/messages/{message}/context"_s);
        service().route("GET", u"/channels/{id}/messages/{message}/context"_s, [context](const FakeRequest &request) {
            // The content is fixed when the request is served, before the hold. Clearing the
            // reactions later does not change the reply.
            FakeReply reply = context(request);
            reply.held();
            return reply;
        });
        fixture.clock->advance(ChatState::reactionRereadDelay);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        await(state().logout(false));
        // Makes the service differ from the held reply. Without it both would say "x 1", and a
        // reply applied by mistake would not show.
        reacted.clear();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        await(chat().selectChannel(channelOf(general)));
        // Checked before the release too, so that the same result afterwards can be put down to
        // the dropped reply.
        QCOMPARE(reactionsShown(general, messageId), QString());
        service().releaseHeld();
        settle();
        QCOMPARE(reactionsShown(general, messageId), QString());
    }

    // The order of a map's keys does not matter, the order of a list does, and a list is not equal
    // to a map that has its positions as keys.
    void deepComparison()
    {
        const JsonMap ordered{{u"a"_s, 1}, {u"b"_s, JsonList{1, 2}}};
        const JsonMap reordered{{u"b"_s, JsonList{1, 2}}, {u"a"_s, 1}};
        QVERIFY(ChatState::_sameJson(ordered, reordered));
        QVERIFY(!ChatState::_sameJson(JsonList{1}, JsonMap{{u"0"_s, 1}}));
        QVERIFY(!ChatState::_sameJson(JsonList{1, 2}, JsonList{2, 1}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(ChatHistoryTest)
#include "tst_chat_history.moc"
