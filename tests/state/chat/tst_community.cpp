// Announcements and the attention strip, message polls and onboarding
// questionnaires, against the service double in virtual time.

#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "data/repositories/community_live_api.h"
#include "data/repositories/media_library.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/unread_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Drives the client state through its public calls and compares the copies of messages, records
// and questionnaires it holds with the requests and records on the service side. Most slots begin
// with bootstrap(), which signs a seeded account in, then open a channel or choose a server, and
// only then act. Requests are counted before and after a step, so a test can tell a local refusal
// from one the service gave. Changes that arrive by realtime event are awaited with spinUntil,
// since no call of the test completes with them.
class CommunityTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by bootstrap(). The slot that runs without a REST client never calls it and therefore
    // works with literal ids.
    FakeSeededAccount account;

    // These accessors go through the fixture on each call, so no reference is carried over from
    // one start of the fixture to the next.
    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    ChatState &chat() { return fixture.state->chat(); }
    ChatAttentionState &attention() { return fixture.state->chatAttention(); }
    CommunityLiveState &community() { return fixture.state->communityLive(); }

    // The order matters: the account must exist before it can sign in, and the session must be
    // accepted before the state can load anything for it.
    void bootstrap()
    {
        account = service().seedAccount();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        // The unread summary is still loading after bootstrap returns. Waiting for it keeps that
        // load from overlapping the steps of a test.
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
        QVERIFY(fixture.waitForReady());
    }

    // The ids below come from the seeded account, so they need bootstrap() first. The positions
    // are fixed: the first guild must have at least three channels, with general at index 0 and
    // the voice channel lounge at index 2.
    QString guild() const { return account.guildIds.first(); }
    QString general() const { return account.channelIds.value(guild()).at(0); }
    QString lounge() const { return account.channelIds.value(guild()).at(2); }
    // Dereferences the lookup without a check, so the id must name a channel the state can already
    // read.
    Channel channelOf(const QString &id) { return *chat()._readableChannel(id); }

    // Every copy the state holds of a message, wherever it is.
    QList<Message> copies(const QString &channelId, const QString &messageId)
    {
        // One message can be held in several places at once, for example in the channel's list and
        // in the window around it, and each place yields its own entry here.
        return community()._communityMessages(channelId, messageId);
    }

    // What each copy says of the poll: the viewer's choice, the votes per
    // option, and whether it is closed.
    QStringList pollViews(const QString &channelId, const QString &messageId)
    {
        // One string per copy, in the order copies() gives them. With two options and the viewer's
        // vote on the second, a copy reads "me=1 votes=0,1"; before any vote it reads "me=
        // votes=0,0".
        QStringList views;
        for (const Message &copy : copies(channelId, messageId)) {
            const std::optional<MessagePoll> poll = copy.poll();
            if (!poll) {
                // A copy without a poll still takes its place in the list, so the number of views
                // equals the number of copies.
                views << u"none"_s;
                continue;
            }
            QStringList votes;
            for (const PollOption &option : poll->options)
                votes << QString::number(option.votes);
            QStringList voted;
            for (const std::int64_t index : poll->voted)
                voted << QString::number(index);
            views << u"me=%1 votes=%2%3"_s.arg(voted.join(u','), votes.join(u','), poll->closed ? u" closed"_s : u""_s);
        }
        return views;
    }

    // Posts into whichever channel is open, because createPoll takes no channel. The caller must
    // have selected channelId first, or the wait below looks at the wrong path.
    Message createPollIn(const QString &channelId)
    {
        const JsonMap body{{u"question"_s, u"Lunch?"_s}, {u"options"_s, JsonList{u"Soup"_s, u"Salad"_s}}};
        const QString attentionPath = u"/channels/%1/attention"_s.arg(channelId);
        // Read before the poll is posted: the event may arrive while createPoll is still being
        // awaited, and a later reading would already include its request.
        const int attentionLoads = service().count("GET", attentionPath);
        await(community().createPoll(body));
        // The gateway's copy of the new poll makes the open channel ask for
        // its attention once; the tests start after that, not during it.
        if (!spinUntil([&] { return service().count("GET", attentionPath) > attentionLoads; }))
            qFatal("the poll's event never arrived");
        // Returns the first message with a poll, which is the new one only as long as the channel
        // held none before.
        for (const Message &message : chat().messages(channelId)) {
            if (message.poll())
                return message;
        }
        qFatal("no poll was created");
    }

    // The friend's own client, to vote from another account.
    QCoro::Task<JsonMap> friendVotes(QString channelId, QString messageId, qint64 option)
    {
        // A client of its own with the friend's token, so the token of the state under test stays
        // untouched. It lives in the coroutine's frame and thus lasts until the reply is in. The
        // ids are taken by value for the same reason.
        HttpApi other(*fixture.clock);
        other.setBaseUrl(service().baseUrl());
        other.setAccessToken(service().signIn(account.friendId).access);
        QList<qint64> options;
        options.append(option);
        JsonMap poll = co_await CommunityLiveApi::updateMessagePoll(other, channelId, messageId, options);
        co_return poll;
    }

private Q_SLOTS:
    // Qt Test runs this before every slot and every data row. Rows that expect exactly one POST
    // rely on that fresh start.
    void init() { QVERIFY(fixture.start(true, true)); }
    void cleanup() { fixture.stop(); }

    // ---- polls

    void aPollIsCreatedVotedAndEndedInEveryCopy()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        const Message poll = createPollIn(general());
        // A second copy: the window around the poll message.
        await(chat().selectChannel(channelOf(general()), poll.id()));
        // Confirms that the second copy exists. Without the window, the lists compared below would
        // have one entry instead of two.
        QVERIFY(chat().browsingMessageContext());
        QCOMPARE(pollViews(general(), poll.id()), (QStringList{u"me= votes=0,0"_s, u"me= votes=0,0"_s}));

        // Options are numbered from zero, so 1 is "Salad" and the second count rises: "votes=0,1".
        await(community().changePoll(poll, QList<qint64>{1}));
        QCOMPARE(pollViews(general(), poll.id()), (QStringList{u"me=1 votes=0,1"_s, u"me=1 votes=0,1"_s}));

        // Another member's vote arrives as a realtime update and keeps the
        // viewer's own choice.
        await(friendVotes(general(), poll.id(), 0));
        // The friend votes for option 0, which turns "0,1" into "1,1" while "me=1" stays. Only the
        // first copy is waited for; the last one is compared at once, so both have to change in
        // the same step.
        QVERIFY(spinUntil([&] { return pollViews(general(), poll.id()).first() == u"me=1 votes=1,1"_s; }));
        QCOMPARE(pollViews(general(), poll.id()).last(), u"me=1 votes=1,1"_s);

        // Passing no choice at all ends the poll instead of voting. The counts and the viewer's
        // choice survive the closing.
        await(community().changePoll(poll, std::nullopt));
        QCOMPARE(pollViews(general(), poll.id()),
                 (QStringList{u"me=1 votes=1,1 closed"_s, u"me=1 votes=1,1 closed"_s}));
        // The stored copy of the channel follows.
        await(chat()._cache(general()));
        // Looks into the raw text stored under the account's and the channel's id. The search
        // needs JSON written without a space after the colon, and a missing entry becomes an empty
        // text that fails the check.
        QVERIFY(fixture.preferences->text(u"messages."_s + account.userId + u"."_s + general())
                    .value_or(QString())
                    .contains(u"\"closed\":true"_s));
    }

    void aVoteOnAPollClosedMeanwhileMarksItClosedAndFails()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        const Message poll = createPollIn(general());
        // Closed at the service without the event reaching this client.
        JsonMap stored = *service().records().message(general(), poll.id())[u"poll"].asMap();
        stored.insert(u"closed"_s, true);
        try {
            await(community().changePoll(poll, QList<qint64>{0}));
            QFAIL("the vote was taken");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"poll_closed"_s);
        }
        // Only the channel's list holds the message here, hence one view. Since no event told the
        // client, the closed mark can come only from the refused vote, and the counts stay at
        // zero.
        QCOMPARE(pollViews(general(), poll.id()), (QStringList{u"me= votes=0,0 closed"_s}));
    }

    void aVoteThatReturnsNothingChangesNothing()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        const Message poll = createPollIn(general());
        // Replaces the service's answer to the vote with an empty object: a success that carries
        // no poll to take over.
        service().seed("PUT", u"/channels/%1/polls/%2/votes"_s.arg(general(), poll.id()), FakeReply::json(JsonMap()));
        const int attentionLoads = service().count("GET", u"/channels/%1/attention"_s.arg(general()));
        await(community().changePoll(poll, QList<qint64>{0}));
        QCOMPARE(pollViews(general(), poll.id()), (QStringList{u"me= votes=0,0"_s}));
        // The empty reply must not set off a reload of the attention record either, so the count
        // taken just before the vote still holds.
        QCOMPARE(service().count("GET", u"/channels/%1/attention"_s.arg(general())), attentionLoads);
    }

    void aServiceWithoutPollsSwitchesThemOff_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("off");
        // 404, 405 and 501 all mean that the service does not know polls. 400 refuses only this
        // one request, so the feature stays on and the service's own code reaches the caller.
        QTest::newRow("404") << 404 << true;
        QTest::newRow("405") << 405 << true;
        QTest::newRow("501") << 501 << true;
        QTest::newRow("400") << 400 << false;
    }

    void aServiceWithoutPollsSwitchesThemOff()
    {
        QFETCH(int, status);
        QFETCH(bool, off);
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        const QString path = u"/channels/%1/polls"_s.arg(general());
        service().seed("POST", path, FakeReply::error(status, u"nope"_s, u"No"_s));
        // Gives the code of the failure, or an empty string if the call succeeded. Neither
        // expected code is empty, so a success can never pass for the right failure.
        const auto failureOf = [&] {
            try {
                await(community().createPoll(JsonMap{{u"question"_s, u"?"_s}}));
            } catch (const ApiError &error) {
                return error.code;
            }
            return QString();
        };
        // Nothing was posted, so the caller must not see a success.
        QCOMPARE(failureOf(), off ? u"polls_unavailable"_s : u"nope"_s);
        // The row 404 expects pollsAvailable() false and pollsSwitchedOff() true; the row 400
        // expects the reverse.
        QCOMPARE(community().pollsAvailable(), !off);
        QCOMPARE(community().pollsSwitchedOff(), off);
        if (!off)
            return;
        QCOMPARE(state().errors().errorMessage(ApiError(u"polls_unavailable"_s, u"x"_s, status)),
                 state().texts().t(u"pollsUnavailable"));
        // Once off, the next attempt fails the same way without asking.
        QCOMPARE(failureOf(), u"polls_unavailable"_s);
        // Two attempts but one POST: the second was refused from what the first had taught the
        // state.
        QCOMPARE(service().count("POST", path), 1);
    }

    void aPollThatCannotBePostedFails_data()
    {
        QTest::addColumn<bool>("channelOpen");
        QTest::addColumn<bool>("maySend");
        QTest::addColumn<QString>("code");
        // Each row breaks exactly one condition, so the expected code shows which check refused
        // the poll.
        QTest::newRow("no channel") << false << true << u"polls_unavailable"_s;
        QTest::newRow("may not send") << true << false << u"forbidden"_s;
    }
    void aPollThatCannotBePostedFails()
    {
        QFETCH(bool, channelOpen);
        QFETCH(bool, maySend);
        QFETCH(QString, code);
        bootstrap();
        if (channelOpen)
            await(chat().selectChannel(channelOf(general())));
        else
            state().navigation().setChannel(std::nullopt);
        // A sanction on the session is what takes away the right to send; the open channel itself
        // stays readable.
        if (!maySend)
            state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        QString raised;
        try {
            await(community().createPoll(JsonMap{{u"question"_s, u"?"_s}}));
        } catch (const ApiError &error) {
            raised = error.code;
        }
        QCOMPARE(raised, code);
        // Both refusals are decided locally, before any request goes out.
        QCOMPARE(service().count("POST", u"/channels/%1/polls"_s.arg(general())), 0);
    }

    void aVoiceChannelOffersPollsOnceItHasAttention()
    {
        bootstrap();
        // Selecting the voice channel this way leaves its attention unknown, so polls stay off
        // until the explicit load below. In a text channel they are offered right after selection.
        await(chat().selectChannel(channelOf(lounge()), std::nullopt, false, true));
        QVERIFY(!community().pollsAvailable());
        QVERIFY(!attention().canDecide());
        await(attention().loadChatAttention(lounge()));
        QVERIFY(community().pollsAvailable());
        QVERIFY(attention().canDecide());
    }

    // ---- announcements and attention

    // Every accepted reply is a record of its own, even with equal values,
    // so that views can tell a reload from what they already saw; a refused
    // reload keeps the very record that was there.
    void eachAcceptedReloadIsANewRecord()
    {
        bootstrap();
        state().navigation().setGuild(state().navigation().hooks.findGuild(guild()));
        await(chat().selectChannel(channelOf(general())));
        await(attention().loadChatAttention(general()));
        // Holding the shared pointer keeps the first record alive after it is replaced. Otherwise
        // the next record could be allocated at the same address and the comparison of pointers
        // would prove nothing.
        const std::shared_ptr<const ChatAttention> first = attention().attentionRecord(general());
        QVERIFY(first);
        QCOMPARE(attention().attention(general()), first.get());
        await(attention().loadChatAttention(general()));
        const std::shared_ptr<const ChatAttention> second = attention().attentionRecord(general());
        QVERIFY(second && second != first);
        QCOMPARE(second->pendingCount, first->pendingCount);
        service().enqueue("GET", u"/channels/%1/attention"_s.arg(general()),
                          FakeReply::error(400, u"bad_request"_s, u"Later"_s));
        await(attention().loadChatAttention(general()));
        // Compares the pointers, not the values: a refused reload must not even swap in an equal
        // record.
        QCOMPARE(attention().attentionRecord(general()), second);
    }

    void anAnnouncementIsPostedReadAndCountedInEveryCopy()
    {
        bootstrap();
        state().navigation().setGuild(state().navigation().hooks.findGuild(guild()));
        await(chat().selectChannel(channelOf(general())));
        // Without the attention feature known, nothing is offered or sent.
        QVERIFY(!attention().canAnnounce());
        // Refused on the client, as the count of zero POSTs below confirms; the same call succeeds
        // once the attention record is loaded.
        QVERIFY_THROWS_EXCEPTION(ApiError, await(attention().createAnnouncement(JsonMap{{u"content"_s, u"Hi"_s}})));
        QCOMPARE(service().count("POST", u"/channels/%1/announcements"_s.arg(general())), 0);

        await(attention().loadChatAttention(general()));
        QVERIFY(attention().canAnnounce());
        await(attention().createAnnouncement(JsonMap{{u"content"_s, u"Server moves tonight"_s}}));
        // The gateway's copy of the new message asks for the record again;
        // when that load is the later one, it is the one that lands. An
        // announcement is listed there, and no decision waits.
        QVERIFY(spinUntil([&] {
            const ChatAttention *pending = attention().attention(general());
            return pending && pending->announcements.size() == 1;
        }));
        // Fetched again after the wait, because each reload replaces the record and a pointer kept
        // from earlier may no longer be the current one.
        const ChatAttention *record = attention().attention(general());
        QCOMPARE(record->pendingCount, 0);
        // Kept as a value of its own, so the rest of the test does not depend on the record, which
        // a reload can replace.
        const Message announcement = record->announcements.first();
        // The channel's list and the strip's record.
        QCOMPARE(copies(general(), announcement.id()).size(), 2);

        await(attention().readAnnouncement(announcement));
        // Reading must raise the count from 0 to 1 in both copies, not just in the one that was
        // handed to the call.
        for (const Message &copy : copies(general(), announcement.id()))
            QCOMPARE(object(copy.record()[u"announcement"])[u"read_count"], Json(1));
        // A late reply never lowers the count.
        attention()._applyAnnouncement(general(), announcement.id(), JsonMap{{u"read_count"_s, 0}, {u"seen"_s, true}});
        // The fields of a late reply are merged separately: its count of 0 loses against the 1
        // already held, while its "seen" is still taken over.
        for (const Message &copy : copies(general(), announcement.id())) {
            QCOMPARE(object(copy.record()[u"announcement"])[u"read_count"], Json(1));
            QVERIFY(object(copy.record()[u"announcement"])[u"seen"].isTrue());
        }
    }

    void attentionReplies_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("kept"); // the earlier record stays
        QTest::addColumn<bool>("removed");
        // A reply of the wrong shape is treated like a failed load: the count must be a number,
        // and "next" must belong to the channel that was asked about.
        QTest::newRow("count as text") << FakeReply::json(JsonMap{{u"pending_count"_s, u"2"_s}}) << true << false;
        QTest::newRow("next from another channel")
            << FakeReply::json(JsonMap{{u"pending_count"_s, 1},
                                       {u"next"_s, JsonMap{{u"id"_s, u"5"_s}, {u"channel_id"_s, u"elsewhere"_s}}}})
            << true << false;
        // A 500 says nothing about the channel, so the earlier record stays. The three rows after
        // it say the record is not to be had, which removes it.
        QTest::newRow("server error") << FakeReply::error(500, u"internal"_s, u"Down"_s) << true << false;
        QTest::newRow("not found") << FakeReply::error(404, u"not_found"_s, u"No"_s) << false << true;
        QTest::newRow("forbidden") << FakeReply::error(403, u"forbidden"_s, u"No"_s) << false << true;
        QTest::newRow("not implemented") << FakeReply::error(501, u"nope"_s, u"No"_s) << false << true;
        // Neither kept nor removed: the record is replaced and shows the reply's 7.
        QTest::newRow("accepted") << FakeReply::json(JsonMap{{u"pending_count"_s, 7}}) << false << false;
    }

    void attentionReplies()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, kept);
        QFETCH(bool, removed);
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        await(attention().loadChatAttention(general()));
        // The baseline has to differ from the 7 of the accepted row, or a kept record could not be
        // told from a new one.
        QCOMPARE(attention().attention(general())->pendingCount, 0);
        // A route answers every such request alike, unlike an enqueued reply. The reply is
        // captured by value because the service keeps the handler beyond this statement.
        service().route("GET", u"/channels/{id}/attention"_s, [reply](const FakeRequest &) { return reply; });
        await(attention().loadChatAttention(general()));
        const ChatAttention *record = attention().attention(general());
        // A removed record shows as a null pointer, which is why the count is compared only if
        // there is one.
        QCOMPARE(record == nullptr, removed);
        if (record)
            QCOMPARE(record->pendingCount, kept ? 0 : 7);
    }

    void onlyTheLaterOfTwoAttentionLoadsIsStored()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        // Replies are handed out in the order they are queued. The first request gets the held
        // reply with count 1, the second gets 2 at once, so the older load finishes last.
        service().enqueue("GET", u"/channels/%1/attention"_s.arg(general()),
                          FakeReply::json(JsonMap{{u"pending_count"_s, 1}}).held());
        service().enqueue("GET", u"/channels/%1/attention"_s.arg(general()),
                          FakeReply::json(JsonMap{{u"pending_count"_s, 2}}));
        bool firstDone = false;
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine's frame. Captures would live in the temporary lambda object, which is gone
        // after this statement while the coroutine is still suspended.
        runInBackground(
            [](ChatAttentionState *area, QString channelId, bool *done) -> QCoro::Task<> {
                co_await area->loadChatAttention(channelId);
                *done = true;
            }(&attention(), general(), &firstDone),
            u"first load"_s);
        // The first request must have reached the service before the second load starts; otherwise
        // the second could take the held reply and never return.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        await(attention().loadChatAttention(general()));
        QCOMPARE(attention().attention(general())->pendingCount, 2);
        service().releaseHeld();
        // Waits until the late reply has been dealt with. Checking right after the release could
        // pass before its count of 1 had any chance to overwrite the 2.
        QVERIFY(spinUntil([&] { return firstDone; }));
        QCOMPARE(attention().attention(general())->pendingCount, 2);
    }

    // ---- the composer's media library

    void theMediaLibraryFollowsTheAccountNotTheToken()
    {
        bootstrap();
        service().records().libraryItems.insert(u"gifs"_s, {JsonMap{{u"id"_s, u"g1"_s}, {u"title"_s, u"Wave"_s}}});
        const std::unique_ptr<MediaLibrary> library = state().openMediaLibrary();
        await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s));
        const std::optional<QString> token = state().services().api->accessToken();
        // Refreshing gives the same account a new access token. The library must stay usable
        // across that, as the search for "wave" then shows by finding the one item.
        QVERIFY(await(state().session().refresh()));
        QVERIFY(state().services().api->accessToken() != token);
        QVERIFY(library->current());
        const JsonMap page = await(library->catalog(u"gifs"_s, std::nullopt, u"wave"_s, u"recent"_s));
        QCOMPARE(objects(page[u"items"]).size(), 1);

        await(state().logout());
        QVERIFY(!library->current());
        // Drops the requests made so far, including those of the logout, so that any request left
        // at the end would come from the library call.
        service().clearRequests();
        QVERIFY_THROWS_EXCEPTION(LibrarySessionChanged,
                                 await(library->catalog(u"gifs"_s, std::nullopt, QString(), u"recent"_s)));
        QVERIFY(service().requests().isEmpty());
    }

    // ---- without a REST client

    void withoutARestClientTheStateFailsInsteadOfCrashing()
    {
        // init() has already started a fixture with a client, so that one is stopped first.
        // cleanup() then stops the one started here.
        fixture.stop();
        QVERIFY(fixture.start(false));
        fixture.signIn(u"7"_s);
        const JsonMap channel{{u"id"_s, u"2"_s}, {u"guild_id"_s, u"1"_s}, {u"type"_s, u"text"_s}};
        // Server, channel and message are put in by hand, since nothing can be loaded without a
        // client.
        state().guilds().setGuilds(
            {Guild(JsonMap{{u"id"_s, u"1"_s}, {u"owner_id"_s, u"7"_s}, {u"channels"_s, JsonList{channel}}})});
        chat()._upsert(Message(JsonMap{{u"id"_s, u"31"_s}, {u"channel_id"_s, u"2"_s}}));
        int notifications = 0;
        connect(&state(), &PlimorState::changed, this, [&] { ++notifications; });
        // The cached messages show; the latest page cannot be asked for.
        await(chat().selectChannel(Channel(channel)));
        QCOMPARE(state().navigation().channel()->id(), u"2"_s);
        QCOMPARE(chat().messages(u"2"_s).size(), 1);
        QCOMPARE(state().errorText(), std::optional(state().t(u"offline")));
        QVERIFY(notifications > 0);
        // Loads stay quiet; what the user asked for fails with the same error.
        await(attention().loadChatAttention(u"2"_s));
        QVERIFY(!attention().attention(u"2"_s));
        await(community().loadOnboarding(u"1"_s));
        QVERIFY(!community().onboarding(u"1"_s));
        // This message carries no poll, only its ids. That is enough, because the call has to fail
        // with "offline" whatever the message holds.
        const Message poll(JsonMap{{u"id"_s, u"31"_s}, {u"channel_id"_s, u"2"_s}});
        try {
            await(community().changePoll(poll, QList<qint64>{0}));
            QFAIL("a vote was reported as taken");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"offline"_s);
        }
    }

    // ---- onboarding

    void onboardingIsAnsweredAndReloaded()
    {
        bootstrap();
        const JsonMap question{{u"id"_s, u"q1"_s},
                               {u"title"_s, u"What brings you here?"_s},
                               {u"required"_s, true},
                               {u"options"_s, JsonList{JsonMap{{u"id"_s, u"games"_s}}, JsonMap{{u"id"_s, u"art"_s}}}}};
        service().records().onboarding.insert(guild(),
                                              JsonMap{{u"enabled"_s, true}, {u"questions"_s, JsonList{question}}});
        state().navigation().setGuild(*state().navigation().hooks.findGuild(guild()));
        await(community().loadOnboarding(guild()));
        await(community().loadOnboarding(guild()));
        const QString path = u"/guilds/%1/onboarding"_s.arg(guild());
        // Two loads but one request: the second is answered from what the state already holds.
        QCOMPARE(service().count("GET", path), 1);
        // The outer optional says whether the server has been asked, the inner one whether it has
        // a questionnaire. The outer one is dereferenced here because the load has completed.
        std::optional<GuildOnboarding> loaded = *community().onboarding(guild());
        QVERIFY(loaded && !loaded->answered());
        QCOMPARE(loaded->questions().size(), 1);

        // A required question left out is refused and nothing changes.
        QVERIFY_THROWS_EXCEPTION(ApiError, await(community().submitOnboarding(guild(), JsonMap())));
        QCOMPARE(service().count("GET", path), 1);

        // Taken before the answers are sent, because opening the server may already have loaded
        // the members.
        const int memberLoads = service().count("GET", u"/guilds/%1/members"_s.arg(guild()));
        await(community().submitOnboarding(guild(), JsonMap{{u"q1"_s, JsonList{u"art"_s}}}));
        // Submitting reads the questionnaire again, which is how the answers below come to be in
        // the state.
        QCOMPARE(service().count("GET", path), 2);
        loaded = *community().onboarding(guild());
        QVERIFY(loaded && loaded->answered());
        QCOMPARE(loaded->answers().value(u"q1"_s), (QList<QString>{u"art"_s}));
        // Answers can grant roles: the open server's members are reloaded.
        QCOMPARE(service().count("GET", u"/guilds/%1/members"_s.arg(guild())), memberLoads + 1);
    }

    // The service gives the roles of the chosen options and tells the
    // server's members; a repeat that grants nothing new tells nobody.
    void answersGrantTheChosenOptionsRoles()
    {
        bootstrap();
        const JsonMap question{
            {u"id"_s, u"q1"_s},
            {u"title"_s, u"What brings you here?"_s},
            {u"multiple"_s, true},
            {u"options"_s, JsonList{JsonMap{{u"id"_s, u"games"_s}, {u"role_ids"_s, JsonList{u"r-games"_s}}},
                                    JsonMap{{u"id"_s, u"art"_s}, {u"role_ids"_s, JsonList{u"r-art"_s, u"r-draw"_s}}}}}};
        service().records().onboarding.insert(guild(),
                                              JsonMap{{u"enabled"_s, true}, {u"questions"_s, JsonList{question}}});
        state().navigation().setGuild(*state().navigation().hooks.findGuild(guild()));
        // Counts the member updates the gateway sent about this account. The check of the user id
        // leaves out updates about other members.
        const auto updates = [&] {
            int count = 0;
            for (const JsonMap &frame : service().gateway().sentFrames(0))
                if (string(frame.value(u"t")) == u"GUILD_MEMBER_UPDATE" &&
                    string(object(frame.value(u"d").toMap().value(u"user"))[u"id"]) == account.userId)
                    ++count;
            return count;
        };
        const int before = updates();
        await(community().submitOnboarding(guild(), JsonMap{{u"q1"_s, JsonList{u"art"_s}}}));
        // Only "art" was chosen, so both of its roles are there in the option's order and
        // "r-games" is not.
        QCOMPARE(service().records().member(guild(), account.userId)[u"roles"].toList(),
                 (JsonList{u"r-art"_s, u"r-draw"_s}));
        QCOMPARE(updates(), before + 1);
        await(community().submitOnboarding(guild(), JsonMap{{u"q1"_s, JsonList{u"art"_s}}}));
        QCOMPARE(updates(), before + 1);
    }

    void aServerWithoutOnboardingIsNotAskedAgain()
    {
        bootstrap();
        await(community().loadOnboarding(guild()));
        // The outer optional is set and the inner one is empty: the server was asked and has no
        // questionnaire. That remembered answer is what prevents a second request.
        QVERIFY(community().onboarding(guild()).has_value());
        QVERIFY(!community().onboarding(guild())->has_value());
        await(community().loadOnboarding(guild()));
        const QString path = u"/guilds/%1/onboarding"_s.arg(guild());
        QCOMPARE(service().count("GET", path), 1);
        // The second argument forces a new request despite the remembered answer.
        await(community().loadOnboarding(guild(), true));
        QCOMPARE(service().count("GET", path), 2);
    }

    void anotherAccountForgetsWhatTheFirstOneLoaded()
    {
        bootstrap();
        await(community().loadOnboarding(guild()));
        QVERIFY(community().onboarding(guild()));
        // Returns true only for the first mark of a server, so the caller knows whether to bring
        // up the questions. The second call finds the mark and returns false.
        QVERIFY(community().markPrompted(guild()));
        QVERIFY(!community().markPrompted(guild()));
        // The friend's session replaces the first one without a logout in between, so accepting it
        // must itself clear what belonged to the first account.
        await(state().session().acceptSession(service().sessionRecord(service().signIn(account.friendId))));
        QVERIFY(!community().onboarding(guild()));
        // The other account's questions come up by themselves again.
        QVERIFY(!community().prompted(guild()));
    }

    void anOnboardingUpdateReloadsALoadedQuestionnaire()
    {
        bootstrap();
        // A questionnaire that exists but is switched off, unlike a server without one. The inner
        // optional therefore holds a value, which the checks below dereference.
        service().records().onboarding.insert(guild(), JsonMap{{u"enabled"_s, false}, {u"questions"_s, JsonList()}});
        await(community().loadOnboarding(guild()));
        QVERIFY(!(*community().onboarding(guild()))->enabled());
        // The owner switches it on from another device.
        HttpApi other(*fixture.clock);
        other.setBaseUrl(service().baseUrl());
        other.setAccessToken(service().signIn(account.userId).access);
        await(CommunityLiveApi::saveGuildOnboarding(other, guild(), true, JsonList()));
        // The state's own client sent nothing to cause this, so the change must come through the
        // realtime event and the reload it starts.
        QVERIFY(spinUntil([&] { return (*community().onboarding(guild()))->enabled(); }));
    }
};

// The test class is declared in a source file, so the moc output is included below it; without
// that, the definitions behind Q_OBJECT would be missing when linking.
PLIMOR_TEST_GUILESS_MAIN(CommunityTest)
#include "tst_community.moc"
