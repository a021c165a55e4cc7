// Thread panes against the double's REST routes and gateway, in virtual
// time: opening and paging a pane, live replies and summaries, the jump to a
// reply or a forum post, channels without threads, and the voice preview a
// selection sets.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/voice/voice_preview.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace plimor::test {
// Declared by hand, so a signature that drifts from the definition shows up as a link error rather
// than a compile error.
void publishThreadSummary(FakeService &service, const QString &channelId, const QString &rootId);
}

// Each test starts from a fresh fixture, calls connect() to sign in, then seeds records and opens
// a pane. Writing a record and publishing its gateway event are separate steps, so a test decides
// whether the client learns of a message by REST, by event or by both.
class ThreadsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Qt Test runs all the tests on one object, so this holds the previous test's ids until
    // connect() seeds a new account.
    FakeSeededAccount account;
    // Event types in order of arrival, repeats included, which is what lets waitFor() count them.
    QStringList received;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return fixture.service->records(); }
    ThreadsState &threads() { return fixture.state->threads(); }
    // Valid only once connect() has seeded the account, because first() needs a non-empty list.
    QString general() const { return account.channelIds.value(account.guildIds.first()).first(); }

    // Counts from the start of the test, not from the call: an event that has already arrived
    // satisfies the wait at once, and waiting for a second one of the same type needs `count` 2.
    bool waitFor(const QString &type, int count = 1)
    {
        return spinUntil([&] { return received.count(type) >= count; });
    }

    // `prepare` shapes the records before the client reads them.
    void connect(const std::function<void()> &prepare = {})
    {
        // Seeding comes before `prepare`, since the callbacks look up their channel through
        // general(), which reads this account.
        account = service().seedAccount();
        if (prepare)
            prepare();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        // A failed QVERIFY returns from this helper only. The test body goes on, though Qt Test
        // has already marked it as failed.
        QVERIFY(waitFor(u"READY"_s));
        // Moves virtual time by nothing, so work that is due now can run without any later timer
        // firing.
        fixture.clock->advance(Milliseconds(0));
    }

    // A root by the friend with `count` replies, carrying its summary as the
    // service keeps it.
    JsonMap seedThread(const QString &channelId, int count)
    {
        // The map shares its data with the stored record, so fields inserted afterwards, here or
        // by a caller, are what the service hands out.
        JsonMap root = records().addMessage(channelId, account.friendId, u"root"_s);
        for (int index = 0; index < count; ++index)
            records().addMessage(channelId, account.friendId, u"reply %1"_s.arg(index), std::nullopt,
                                 string(root[u"id"]));
        // A root without replies gets no `thread` key at all, which is the starting point for the
        // "first reply" case.
        if (count > 0)
            root.insert(u"thread"_s, JsonMap{{u"count"_s, count}});
        return root;
    }

    // Walks the service's records in stored order, so for seeded threads the result is the
    // expected oldest-first list to compare a pane with.
    QStringList replyIds(const QString &channelId, const QString &rootId)
    {
        QStringList ids;
        for (const JsonMap &message : records().messages.value(channelId)) {
            if (string(message[u"thread_root_id"]) == rootId)
                ids.append(string(message[u"id"]));
        }
        return ids;
    }

    void openChannel(const QString &channelId)
    {
        // The lookup is dereferenced unchecked, so the channel must be one the account can read.
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        // Selecting the channel is not enough: openThread() on the state opens nothing while
        // threads are not known to be available there, so wait until the channel is listed.
        QVERIFY(spinUntil([&] { return threads().threadChannels().contains(channelId); }));
    }

    // Looks in the client's list for the channel, not in the service's records, so nullopt means
    // the client does not hold the message there.
    std::optional<Message> cached(const QString &channelId, const QString &id)
    {
        for (const Message &message : state().chat().messages(channelId)) {
            if (message.id() == id)
                return message;
        }
        return std::nullopt;
    }

    // Returns null if the root is not among the channel's cached messages or no pane became
    // active. Callers check the pointer before using it.
    std::shared_ptr<ThreadConversation> openThread(const QString &channelId, const QString &rootId)
    {
        openChannel(channelId);
        const std::optional<Message> root = cached(channelId, rootId);
        if (!root)
            return nullptr;
        await(threads().openThread(*root));
        return threads().activeThread();
    }

    static QStringList idsOf(const QList<Message> &messages)
    {
        QStringList ids;
        for (const Message &message : messages)
            ids.append(message.id());
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start(true, true));
        // The list outlives a test, and a READY left over from the last one would end the wait in
        // connect() too early.
        received.clear();
        // Qualified because the class's own connect() hides QObject::connect. The hook is set
        // before sign-in so that READY is recorded, and again for each test because it belongs to
        // that fixture's gateway.
        QObject::connect(fixture.gateway.get(), &SocketGateway::events, this,
                         [this](const JsonMap &event) { received.append(string(event[u"t"])); });
    }
    // Qt Test calls this after a failed test as well, so the next init() starts from a stopped
    // fixture.
    void cleanup() { fixture.stop(); }

    void paneOpensAndPagesOlderReplies_data()
    {
        QTest::addColumn<int>("replies");
        // The total number of replies held after opening and then after each further page.
        QTest::addColumn<QList<int>>("loaded");
        QTest::newRow("a short page ends the paging") << 49 << QList<int>{49};
        // Exactly 50 replies fill the first page, so the client cannot tell that it has them all.
        // The second request brings nothing and the total stays at 50.
        QTest::newRow("a full page asks once more") << 50 << QList<int>{50, 50};
        // Two full pages of 50, then a short one of 20 that ends the paging.
        QTest::newRow("three pages") << 120 << QList<int>{50, 100, 120};
    }
    void paneOpensAndPagesOlderReplies()
    {
        QFETCH(int, replies);
        QFETCH(QList<int>, loaded);
        connect();
        const QString rootId = string(seedThread(general(), replies)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        QList<int> sizes{int(thread->replies().size())};
        while (thread->hasOlder) {
            // Bounds the loop: if hasOlder never turned false, the test would fail here instead of
            // spinning forever.
            QVERIFY(sizes.size() <= loaded.size());
            await(threads().loadThread(thread));
            sizes.append(int(thread->replies().size()));
        }
        QCOMPARE(sizes, loaded);
        // Every reply once, oldest first, nothing of the channel itself.
        QCOMPARE(idsOf(thread->replies()), replyIds(general(), rootId));
        QVERIFY(!thread->loading);
        QVERIFY(!thread->error);
        // Nothing newer to load: the pane started at the live end.
        const qint64 revision = thread->revision();
        // The flag asks for newer replies. With none to load, the call must leave the revision
        // alone, or the pane would count as changed for nothing.
        await(threads().loadThread(thread, true));
        QCOMPARE(thread->revision(), revision);
    }

    void openingNeedsThreadsInTheOpenChannel()
    {
        // Set through `prepare`, so the channel is already marked when the client first reads it.
        connect([&] { records().channel(general()).insert(u"threads"_s, u"unsupported"_s); });
        const QString rootId = string(seedThread(general(), 3)[u"id"]);
        // openChannel() would not do here, as it insists on the channel turning up in
        // threadChannels().
        await(state().chat().selectChannel(*state().chat()._readableChannel(general())));
        // Only gives a request for the thread list time to arrive; the checks below decide the
        // result.
        spinUntil([&] { return service().count("GET", u"/channels/%1/threads"_s.arg(general())) > 0; });
        fixture.clock->advance(Milliseconds(0));
        QVERIFY(!threads().threadsAvailable());
        await(threads().openThread(*cached(general(), rootId)));
        // Asks for the held thread, not just the active one: the refused call must not leave even
        // a hidden conversation behind.
        QVERIFY(!threads().heldThread());
    }

    void liveReplyReachesThePaneAndTheSummary_data()
    {
        QTest::addColumn<int>("before");
        QTest::newRow("the first reply") << 0;
        QTest::newRow("one more reply") << 3;
    }
    void liveReplyReachesThePaneAndTheSummary()
    {
        QFETCH(int, before);
        connect();
        const QString rootId = string(seedThread(general(), before)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        QCOMPARE(thread->replies().size(), before);
        // Both revisions are taken before anything is published, so the later comparisons see only
        // the effect of the live events.
        const qint64 paneRevision = thread->revision();
        const qint64 messageRevision = state().chat().messageRevision(general());

        const JsonMap reply = records().addMessage(general(), account.friendId, u"live"_s, std::nullopt, rootId);
        // The event carries a copy, so the client never shares data with the service's record.
        service().publishToChannel(u"THREAD_MESSAGE_CREATE"_s, reply.copy(), general());
        publishThreadSummary(service(), general(), rootId);
        // The summary goes out last, so its arrival means the reply event before it was delivered
        // too.
        QVERIFY(waitFor(u"THREAD_UPDATE"_s));

        QCOMPARE(thread->replies().size(), before + 1);
        QCOMPARE(thread->replies().last().id(), string(reply[u"id"]));
        QVERIFY(thread->revision() > paneRevision);
        // Every cached copy of the root carries the new summary.
        QCOMPARE(cached(general(), rootId)->thread()->count, before + 1);
        // The pane keeps its own root besides the one in the channel's list, and an update that
        // reached only one would show two different counts.
        QCOMPARE(thread->root.thread()->count, before + 1);
        // The chip shows the count: every new count is a change of the root.
        QVERIFY(state().chat().messageRevision(general()) > messageRevision);
        // The reply stays out of the channel's own list.
        QVERIFY(!cached(general(), string(reply[u"id"])));
        // The stored copy follows once the write interval is over.
        fixture.clock->advance(ChatState::storedHistoryInterval);
        // History is stored per user and channel as JSON text. With 3 replies before, the text
        // must contain "count":4, written without a space after the colon.
        const QString stored =
            fixture.preferences->text(u"messages.%1.%2"_s.arg(account.userId, general())).value_or(QString());
        QVERIFY(stored.contains(u"\"count\":%1"_s.arg(before + 1)));
    }

    void liveEventsWhilePagedAwayFromTheNewest()
    {
        connect();
        const QString rootId = string(seedThread(general(), 3)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        // Set by hand to put the pane in the paged-away state; three replies fit in one page, so
        // opening it left nothing newer.
        thread->hasNewer = true;
        // A new reply would open a gap; an edit of a loaded one is merged.
        const JsonMap fresh = records().addMessage(general(), account.friendId, u"new"_s, std::nullopt, rootId);
        service().publishToChannel(u"THREAD_MESSAGE_CREATE"_s, fresh.copy(), general());
        // Edits a copy. Changing the loaded record itself could make the last check pass without
        // any merge taking place.
        JsonMap edited = thread->replies().first().record().copy();
        edited.insert(u"content"_s, u"edited"_s);
        service().publishToChannel(u"THREAD_MESSAGE_UPDATE"_s, edited, general());
        // The edit was published after the new reply, so once it is here the reply has had its
        // chance to be added wrongly.
        QVERIFY(waitFor(u"THREAD_MESSAGE_UPDATE"_s));
        QCOMPARE(thread->replies().size(), 3);
        QVERIFY(!thread->holds(string(fresh[u"id"])));
        QCOMPARE(thread->replies().first().content(), u"edited"_s);
    }

    void deletedReplyAndDeletedRoot()
    {
        connect();
        const QString rootId = string(seedThread(general(), 3)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        const QString replyId = thread->replies().at(1).id();
        // The event names the root as well as the reply, and removes one entry while the same
        // conversation object stays active.
        service().publishToChannel(
            u"THREAD_MESSAGE_DELETE"_s,
            JsonMap{{u"id"_s, replyId}, {u"channel_id"_s, general()}, {u"thread_root_id"_s, rootId}}, general());
        QVERIFY(waitFor(u"THREAD_MESSAGE_DELETE"_s));
        QCOMPARE(thread->replies().size(), 2);
        QVERIFY(!thread->holds(replyId));
        QCOMPARE(threads().activeThread(), thread);

        // The root is an ordinary channel message, so its deletion comes as MESSAGE_DELETE without
        // a root id. The pane has to match the id against its own root and close.
        service().publishToChannel(u"MESSAGE_DELETE"_s, JsonMap{{u"id"_s, rootId}, {u"channel_id"_s, general()}},
                                   general());
        QVERIFY(waitFor(u"MESSAGE_DELETE"_s));
        QVERIFY(!threads().heldThread());
    }

    void reactionOnAReplyBumpsThePane()
    {
        connect();
        const QString rootId = string(seedThread(general(), 2)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        const QString replyId = thread->replies().first().id();
        const qint64 revision = thread->revision();
        const qint64 messageRevision = state().chat().messageRevision(general());
        // The payload names only channel and message, not the thread, so the reply has to be found
        // by its id among those the pane holds.
        service().publishToChannel(u"REACTION_ADD"_s,
                                   JsonMap{{u"channel_id"_s, general()},
                                           {u"message_id"_s, replyId},
                                           {u"emoji"_s, u"👍"_s},
                                           {u"user_id"_s, account.friendId}},
                                   general());
        QVERIFY(waitFor(u"REACTION_ADD"_s));
        QCOMPARE(objects(thread->replies().first().record()[u"reactions"]).size(), 1);
        // Exactly one step: a single reaction must not be applied or announced twice.
        QCOMPARE(thread->revision(), revision + 1);
        // A reply is not one of the channel's messages.
        QCOMPARE(state().chat().messageRevision(general()), messageRevision);
    }

    void pageFailure_data()
    {
        QTest::addColumn<int>("status");
        // Whether the failure also clears the replies already shown: a 403 takes them away, a 500
        // leaves the 50 loaded ones in place.
        QTest::addColumn<bool>("emptied");
        QTest::newRow("hidden thread") << 403 << true;
        QTest::newRow("service fault") << 500 << false;
    }
    void pageFailure()
    {
        QFETCH(int, status);
        QFETCH(bool, emptied);
        connect();
        // With 60 replies, opening loads 50 and leaves 10, so there is a second page to fail.
        const QString rootId = string(seedThread(general(), 60)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        QCOMPARE(thread->replies().size(), 50);
        // Queued after the pane has opened, so it answers the next page and not the first one.
        service().enqueue("GET", u"/channels/%1/messages"_s.arg(general()),
                          FakeReply::error(status, u"failed"_s, u"No page"_s));
        await(threads().loadThread(thread));
        QCOMPARE(thread->replies().isEmpty(), emptied);
        QVERIFY(thread->error);
        QVERIFY(!thread->loading);
        // Stays true after either failure, so the same page can be requested again.
        QVERIFY(thread->hasOlder);
    }

    void aPageForAnOlderAccessIsDropped()
    {
        connect();
        const QString rootId = string(seedThread(general(), 60)[u"id"]);
        const std::shared_ptr<ThreadConversation> thread = openThread(general(), rootId);
        QVERIFY(thread);
        // Keeps the normal handler, because the route is replaced below and the replacement still
        // has to produce a real page.
        const FakeHandler page = service().routeHandler("GET", u"/channels/{id}/messages"_s);
        // The rights change while the page is on its way.
        service().route("GET", u"/channels/{id}/messages"_s, [&, page](const FakeRequest &request) {
            // Runs while the request is being answered, so the client asked under the old
            // generation and receives the page under the new one.
            state().session().bumpMessageAccessGeneration();
            return page(request);
        });
        await(threads().loadThread(thread));
        // Had the page been merged, there would be 60 replies. Dropping it must also keep hasOlder
        // set and clear the loading flag, or the pane could not ask again.
        QCOMPARE(thread->replies().size(), 50);
        QVERIFY(thread->hasOlder);
        QVERIFY(!thread->loading);
    }

    void jumpToAReplyOpensItsThread()
    {
        connect();
        const QString rootId = string(seedThread(general(), 5)[u"id"]);
        // The third of five replies, so neither the first nor the last entry can match by
        // accident.
        const QString replyId = replyIds(general(), rootId).at(2);
        await(state().chat().selectChannel(*state().chat()._readableChannel(general()), replyId));
        const std::shared_ptr<ThreadConversation> thread = threads().activeThread();
        QVERIFY(thread);
        QCOMPARE(thread->rootId(), rootId);
        QCOMPARE(thread->focusedReplyId, std::optional(replyId));
        QVERIFY(thread->fromContext);
        QCOMPARE(idsOf(thread->replies()), replyIds(general(), rootId));
        // The target is shown in the pane, so the channel's own message context must be neither
        // set nor left loading.
        QVERIFY(!state().chat().messageContext());
        QVERIFY(!state().chat().loadingMessageContext());
        QVERIFY(threads().threadChannels().contains(general()));
        QVERIFY(!state().errorText());

        // Another channel hides the pane and drops it.
        const QString other = account.channelIds.value(account.guildIds.first()).at(1);
        await(state().chat().selectChannel(*state().chat()._readableChannel(other)));
        QVERIFY(!threads().heldThread());
    }

    void jumpToAForumPostOpensThePost()
    {
        // The type is changed before sign-in, so the client knows the channel as a forum from its
        // first read.
        connect([&] { records().channel(general()).insert(u"type"_s, u"forum"_s); });
        JsonMap post = seedThread(general(), 4);
        // Added after seeding, which works because the returned map shares the stored record.
        post.insert(u"forum"_s, JsonMap{{u"title"_s, u"Ideas"_s}});
        const QString postId = string(post[u"id"]);
        await(state().chat().selectChannel(*state().chat()._readableChannel(general()), postId));
        const std::shared_ptr<ThreadConversation> thread = threads().activeThread();
        QVERIFY(thread);
        QCOMPARE(thread->rootId(), postId);
        QVERIFY(thread->fromContext);
        // The jump target is the post itself, the root of the thread, so there is no reply to
        // focus.
        QVERIFY(!thread->focusedReplyId);
        // The replies may still be loading when the selection completes, hence the wait.
        QVERIFY(spinUntil([&] { return thread->replies().size() == 4 && !thread->loading; }));
        QVERIFY(!state().chat().messageContext());
    }

    void voiceChannelOpensAsPreview_data()
    {
        QTest::addColumn<bool>("previewVoice");
        QTest::newRow("preview") << true;
        QTest::newRow("no preview") << false;
    }
    void voiceChannelOpensAsPreview()
    {
        QFETCH(bool, previewVoice);
        connect();
        // Takes the first voice channel found in any guild; later matches are ignored.
        std::optional<Channel> lounge;
        for (const Guild &guild : state().guilds().guilds()) {
            for (const Channel &channel : guild.channels()) {
                if (channel.voice() && !lounge)
                    lounge = channel;
            }
        }
        QVERIFY(lounge);
        await(state().chat().selectChannel(*lounge, std::nullopt, previewVoice));
        // The result is ignored on purpose: without a preview nothing is ever prepared and the
        // wait runs to its limit, which gives an unwanted call time to show up.
        spinUntil([&] { return fixture.voice->prepared > 0; }, 200);
        QCOMPARE(state().voicePreview().voicePreviewChannelId().has_value(), previewVoice);
        // The engine cannot warm up yet; the selection still completes.
        QCOMPARE(fixture.voice->prepared, previewVoice ? 1 : 0);
        // The voice page opens in both cases; the flag decides only whether a preview is set and
        // the engine prepared.
        QCOMPARE(state().navigation().page(), u"voice"_s);
        QVERIFY(!state().errorText());
    }
};

// The moc include after this line is needed because a Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
PLIMOR_TEST_GUILESS_MAIN(ThreadsTest)
#include "tst_threads.moc"
