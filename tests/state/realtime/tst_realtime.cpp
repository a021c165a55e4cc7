// The realtime dispatcher driven through the double's gateway, in virtual
// time: READY, bursts, unread counting, edits and deletes, read states,
// typing, revocation, and an event whose handling fails.

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/voice/voice_states_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Plays a whole client against a fake service and checks what the state holds after realtime
// events. Events reach it two ways: published at the double, so that they travel through the
// gateway, or handed straight to the state as a map with a type in "t" and a payload in "d".
// init() starts a fresh fixture and hooks two recorders, one for event types and one for change
// notifications, which the wait helpers and the counting tests read. Timers follow the fixture's
// virtual clock and move when a test advances it, while sockets need real time, so many tests spin
// and advance in turn. Tests that go through the gateway call connect() first, and openChannel()
// before they count notifications.
class RealtimeTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Filled by seedAccount() in connect() or in the test itself; tests that sign in with a
    // literal id such as "7" leave it alone.
    FakeSeededAccount account;
    // The session the double issued. Tests use its family to end or revoke it from the service's
    // side, and its refresh token to start up from the vault.
    FakeSession current;
    // Event types in the order the gateway emitted them, one entry per event, so count(type) tells
    // how many have come since init().
    QStringList received;
    // How often the state said it changed. connect() and settle() set it back to zero, so a test
    // counts from the last of these calls.
    int notifications = 0;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    ChangeBatcher &batcher() { return fixture.state->batcher(); }

    // Waits until the state has been handed `count` events of this type.
    bool waitFor(const QString &type, int count = 1)
    {
        // The count is a total since init(), not since the last call: a test waiting for its
        // second READ_STATE_UPDATE passes 2. More events than asked for also satisfy it, so an
        // exact number needs a QCOMPARE of its own.
        return spinUntil([&] { return received.count(type) >= count; });
    }

    // The seeded account signs in, bootstraps and gets its READY.
    void connect()
    {
        // The order matters: the account must exist before it can sign in at the double, and the
        // state must hold the session before bootstrap() can load anything with it.
        account = service().seedAccount();
        current = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(current)));
        await(state().bootstrap());
        QVERIFY(waitFor(u"READY"_s));
        // Change notifications are batched on a zero-length timer of the virtual clock. Advancing
        // by nothing lets the pending one out now, so that it is not counted against the test
        // after the reset below.
        fixture.clock->advance(Milliseconds(0));
        notifications = 0;
    }

    // Empty when the state holds no readable channel with this id. readState() and openChannel()
    // dereference the result unchecked, so they need an id the state already knows.
    std::optional<Channel> channel(const QString &id) { return state().chat()._readableChannel(id); }
    ReadState readState(const QString &id) { return state().unread().readState(*channel(id)); }

    // A message by someone else, stored at the double and announced.
    JsonMap announce(const QString &channelId, const QString &content, const QString &author = {})
    {
        // Storing comes first, so a page read after the event lists the message too. With no
        // author given the message comes from the account's friend, which makes it someone else's
        // and lets it count as unread.
        const JsonMap message =
            service().records().addMessage(channelId, author.isEmpty() ? account.friendId : author, content);
        service().publishToChannel(u"MESSAGE_CREATE"_s, message, channelId);
        return message;
    }

    // Selects the channel and waits for its page, then settles. On return the notification count
    // is zero, and what the test does next is all that it counts.
    void openChannel(const QString &id)
    {
        await(state().chat().selectChannel(*channel(id)));
        settle();
    }

    // Replies to what READY and the selection started (summaries,
    // invitations, voice states) may still be landing on a busy machine; the
    // counting starts once the service has gone quiet.
    void settle()
    {
        // No request count equals -1, so the body runs at least once. With 5 requests the loop
        // notes 5 and waits; if 2 more came in meanwhile, 7 differs from 5 and it goes round
        // again, until a wait of 100 ms brings none.
        qsizetype seen = -1;
        while (seen != service().requests().size()) {
            seen = service().requests().size();
            fixture.clock->advance(Milliseconds(0));
            QTest::qWait(100);
        }
        // Replies that landed during the last wait may have left a notification pending. It has to
        // go out before the count is cleared, or the test would see one too many.
        fixture.clock->advance(Milliseconds(0));
        notifications = 0;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, all on the same object, so
    // whatever a former test left in the members must be cleared here.
    void init()
    {
        QVERIFY(fixture.start(true, true));
        received.clear();
        notifications = 0;
        // Written with its class because connect() of this test class hides the inherited name.
        // Tests read the state right after waitFor(), which relies on the state having handled an
        // event by the time its type is recorded here.
        QObject::connect(fixture.gateway.get(), &SocketGateway::events, this,
                         [this](const JsonMap &event) { received.append(string(event[u"t"])); });
        // Counts emissions, not changes: many changes within one frame add one.
        QObject::connect(fixture.state.get(), &PlimorState::changed, this, [this] { ++notifications; });
    }
    void cleanup() { fixture.stop(); }

    // Checks the caches after the first READY, plants a server and a presence the service knows
    // nothing of, then breaks the connection. After the second READY both must be gone, which
    // shows that READY replaces the caches and does not merge into them.
    void readyFillsEveryCacheAndReplacesTheLastConnection()
    {
        connect();
        QCOMPARE(state().guilds().guilds().size(), 2);
        QCOMPARE(state().directMessages().dms().size(), 1);
        QCOMPARE(state().directMessages().relationships().size(), 2);
        QVERIFY(batcher().presenceSignal() >= 1);
        QVERIFY(readState(account.unreadChannelId).unread);
        QCOMPARE(readState(account.unreadChannelId).mentionCount, Json(1));
        QVERIFY(!readState(account.readChannelId).unread);
        QVERIFY(state().unread().readState(state().directMessages().dms().first()).unread);
        // The client told the new session whether its window has the focus.
        QVERIFY(spinUntil([&] { return !service().gateway().framesWithOp(0, u"focus"_s).isEmpty(); }));

        // Something only this connection knew; the next READY replaces it.
        QList<Guild> guilds = state().guilds().guilds();
        // Raises the held servers from 2 to 3. The final check for 2 would mean nothing without
        // it.
        guilds.append(Guild(JsonMap{{u"id"_s, u"999"_s}}));
        state().guilds().setGuilds(guilds);
        state().session().presences().insert(u"999"_s, JsonMap());
        service().gateway().endFamily(current.family, 4000);
        // The reconnect delay runs on virtual time and the connection itself on real time, so each
        // turn advances one and then waits on the other. The 20 turns allow 20 x 500 ms, or 10 s,
        // of virtual delay.
        for (int step = 0; step < 20 && received.count(u"READY"_s) < 2; ++step) {
            fixture.clock->advance(Milliseconds(500));
            spinUntil([&] { return received.count(u"READY"_s) >= 2; }, 200);
        }
        // The loop leaves at two or more; this line makes sure that one break led to exactly one
        // new session.
        QCOMPARE(received.count(u"READY"_s), 2);
        QCOMPARE(state().guilds().guilds().size(), 2);
        QVERIFY(!state().session().presences().contains(u"999"));
    }

    // The virtual clock stands still while 1000 messages arrive, so all of them fall into one
    // frame. The single advance afterwards then has to give one notification for the lot.
    void aBurstGivesOneNotificationPerFrameInOrder()
    {
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        // What the opening page brought. The burst is expected behind it, so this number serves
        // both the size check and the offset where the new messages begin.
        const qsizetype before = state().chat().messages(general).size();
        QStringList ids;
        for (int index = 0; index < 1000; ++index)
            ids.append(string(announce(general, u"burst %1"_s.arg(index))[u"id"]));
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s, 1000));
        // All events are handled by now, yet nothing has been announced: the batch waits for the
        // clock.
        QCOMPARE(notifications, 0);
        fixture.clock->advance(Milliseconds(0));
        QCOMPARE(notifications, 1);
        const QList<Message> messages = state().chat().messages(general);
        QCOMPARE(messages.size(), before + 1000);
        QStringList cached;
        // Starts at the first message of the burst and compares ids one by one, since the right
        // number of messages could still stand in the wrong order.
        for (const Message &message : messages.mid(before))
            cached.append(message.id());
        QCOMPARE(cached, ids);
    }

    // marked is what the two conditions lead to: a message stays unread unless its channel is open
    // and the window has the focus. The row with both true is the one that expects false.
    void messageInTheOpenChannelAgainstAnother_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("marked");
        QTest::newRow("open and focused") << true << true << false;
        QTest::newRow("open, window in the background") << true << false << true;
        QTest::newRow("another channel") << false << true << true;
    }
    void messageInTheOpenChannelAgainstAnother()
    {
        QFETCH(bool, open);
        QFETCH(bool, windowActive);
        QFETCH(bool, marked);
        connect();
        // The second channel of the first server receives the message in each row. The rows differ
        // in whether this channel or the account's unread one is open.
        const QString target = account.channelIds.value(account.guildIds.first()).at(1);
        openChannel(open ? target : account.unreadChannelId);
        state().setWindowActive(windowActive);
        // Taken before the message is sent, because the comparison at the end asks whether the
        // counter rose through it.
        const qint64 unreadBefore = batcher().unreadSignal();
        // The text names the signed-in user in the <@id> form, so a marked message has to raise
        // the mention count to 1 as well as the unread flag.
        const JsonMap message = announce(target, u"<@%1> look"_s.arg(account.userId));
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s));
        // The clock has not moved since openChannel(), so the focus change and the arrival share
        // one frame and at most one notification comes of them.
        fixture.clock->advance(Milliseconds(0));
        const JsonMap record = channel(target)->record();
        QCOMPARE(readState(target).unread, marked);
        QCOMPARE(readState(target).mentionCount.toInteger(), marked ? 1 : 0);
        if (marked)
            QCOMPARE(record[u"last_message_id"], message[u"id"]);
        // Only the open channel's view rebuilds; another one raises the
        // unread counter alone.
        QCOMPARE(notifications, open ? 1 : 0);
        // Greater than, not plus one: the test asks that the counter moved, not by how many steps.
        if (!open)
            QVERIFY(batcher().unreadSignal() > unreadBefore);
    }

    // Follows one message through create, edit and delete, looking each time at the held list and
    // at the copy in the preferences. That copy is written with a delay, so the clock moves on by
    // one interval before each look at it.
    void editAndDeleteReachTheCacheAndTheStoredCopy()
    {
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        const JsonMap message = announce(general, u"first draft"_s);
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s));
        // The stored copy has a key per user and channel, messages.<user id>.<channel id>. Both
        // ids are part of it, so two accounts on one device keep separate copies.
        const QString key = u"messages.%1.%2"_s.arg(account.userId, general);
        fixture.clock->advance(ChatState::storedHistoryInterval);
        QVERIFY(fixture.preferences->text(key)->contains(u"first draft"));

        // JsonMap values share their content when plainly assigned, so an insert would also change
        // the message announced before. copy() gives the edit a map of its own.
        JsonMap edited = message.copy();
        edited.insert(u"content"_s, u"final words"_s);
        service().publishToChannel(u"MESSAGE_UPDATE"_s, edited, general);
        QVERIFY(waitFor(u"MESSAGE_UPDATE"_s));
        QCOMPARE(state().chat().messages(general).last().content(), u"final words"_s);
        fixture.clock->advance(ChatState::storedHistoryInterval);
        QVERIFY(fixture.preferences->text(key)->contains(u"final words"));
        // The old text has to be gone as well: the stored list is rewritten with the edited
        // message, and the edit is not put beside the draft.
        QVERIFY(!fixture.preferences->text(key)->contains(u"first draft"));

        const QString id = string(message[u"id"]);
        service().publishToChannel(u"MESSAGE_DELETE"_s, JsonMap{{u"id"_s, id}, {u"channel_id"_s, general}}, general);
        QVERIFY(waitFor(u"MESSAGE_DELETE"_s));
        // The id must leave the set of ids known from the service as well as the list checked
        // below.
        QVERIFY(!state().chat().serverMessageIds().contains(id));
        for (const Message &held : state().chat().messages(general))
            QVERIFY(held.id() != id);
        // A deleted text does not stay on disk.
        fixture.clock->advance(ChatState::storedHistoryInterval);
        // The delete alone has to cause another write; no later message comes that could carry it
        // along.
        QVERIFY(!fixture.preferences->text(key)->contains(u"final words"));
    }

    // Thirty messages arrive while the clock stands still, then one interval passes. One write is
    // expected, and it has to hold the last text, "chatter 29", so the copy is taken when the
    // interval ends and not when it starts.
    void storedCopyIsWrittenOncePerInterval()
    {
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        const QString key = u"messages.%1.%2"_s.arg(account.userId, general);
        // Opening the channel may have written already; counting starts from here.
        fixture.preferences->writes.clear();
        for (int index = 0; index < 30; ++index)
            announce(general, u"chatter %1"_s.arg(index));
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s, 30));
        fixture.clock->advance(ChatState::storedHistoryInterval);
        QCOMPARE(fixture.preferences->writes.count(key), 1);
        QVERIFY(fixture.preferences->text(key)->contains(u"chatter 29"));
    }

    // Moves the read position of one channel by events and checks flag and position after each,
    // then compares the badge total with the double's own summary.
    void readStatesAndUnreadTotals()
    {
        connect();
        const QString clips = account.readChannelId;
        const JsonMap first = announce(clips, u"one"_s, account.memberId);
        const JsonMap second = announce(clips, u"two"_s, account.memberId);
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s, 2));
        QVERIFY(readState(clips).unread);

        // count is the total of read state events so far, as waitFor() counts from the start of
        // the test: 1, 2, then 3. The mention count sent is 0 throughout, so the unread flag rests
        // on the position alone.
        const auto readUpTo = [&](const JsonMap &message, int count) {
            service().publish(
                u"READ_STATE_UPDATE"_s,
                JsonMap{{u"channel_id"_s, clips}, {u"last_read_id"_s, message[u"id"]}, {u"mention_count"_s, 0}},
                {account.userId});
            QVERIFY(waitFor(u"READ_STATE_UPDATE"_s, count));
        };
        // Read up to the first of two new messages leaves the second unread; the flag goes only
        // when the position reaches the second.
        readUpTo(first, 1);
        QVERIFY(readState(clips).unread);
        readUpTo(second, 2);
        QVERIFY(!readState(clips).unread);
        // An older position never moves the marker back.
        readUpTo(first, 3);
        // The third event named the first message again. The position stays at the second, and
        // with it the channel stays read.
        QCOMPARE(readState(clips).lastReadId, string(second[u"id"]));
        QVERIFY(!readState(clips).unread);

        // The totals follow the service's summary.
        service().records().setReadState(account.userId, clips, string(second[u"id"]));
        // A refresh already under way may have been answered from the record as it was before.
        // Waiting for it to end means that the one awaited next asks after the record changed.
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
        await(state().unread().refreshUnreadSummary());
        const JsonMap expected = service().records().unreadSummaryOf(account.userId);
        QCOMPARE(state().unread().unreadBadgeCount(), expected[u"badge_count"].toInteger());
    }

    // Entries last 7000 ms from the latest event. The first comes at 0 and a second at 5000, so at
    // 11999 the user is still listed, which the first event alone would not explain, and at 12000
    // the entry ends.
    void typingEntriesExpire()
    {
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        const auto typing = [&](int count) {
            service().publish(u"TYPING_START"_s, JsonMap{{u"channel_id"_s, general}, {u"user_id"_s, account.friendId}},
                              {account.userId});
            QVERIFY(waitFor(u"TYPING_START"_s, count));
        };
        typing(1);
        QVERIFY(state().typing().typingUsers().contains(account.friendId));
        fixture.clock->advance(Milliseconds(5000));
        typing(2);
        fixture.clock->advance(Milliseconds(6999));
        QVERIFY(state().typing().typingUsers().contains(account.friendId));
        // Read one millisecond before the entry ends, so the single step seen afterwards belongs
        // to the expiry.
        const qint64 signal = batcher().typingSignal();
        fixture.clock->advance(Milliseconds(1));
        QVERIFY(state().typing().typingUsers().isEmpty());
        // Expiry empties the list at once, but the counter rises with the batch, which needs this
        // further advance.
        fixture.clock->advance(Milliseconds(0));
        QCOMPARE(batcher().typingSignal(), signal + 1);
    }

    // A resume the service refuses starts a new session, which replays
    // nothing: the open channel reads what it missed (a message, an edit, a
    // delete) again instead of going on without it.
    void aNewSessionCatchesUpTheOpenChannel_data()
    {
        // How the service first answers the read of what was missed; the
        // catch-up asks again until it gets the page.
        QTest::addColumn<std::optional<FakeFault>>("firstAnswer");
        // How many reads in a row get that answer.
        QTest::addColumn<int>("times");
        // Whether the newest message held is the one deleted, with nothing
        // sent after it: the page then ends before it.
        QTest::addColumn<bool>("newestDeleted");
        QTest::newRow("at once") << std::optional<FakeFault>() << 0 << false;
        QTest::newRow("rate limited") << std::optional<FakeFault>(FakeFault::Status429) << 1 << false;
        QTest::newRow("unavailable") << std::optional<FakeFault>(FakeFault::Status503) << 1 << false;
        // The read renews the token and tries once more, and is refused
        // again: the session is still signed in, so the page is still due.
        QTest::newRow("unauthorized after its renewal")
            << std::optional<FakeFault>(FakeFault::UnauthorizedOnce) << 2 << false;
        QTest::newRow("the newest message deleted") << std::optional<FakeFault>() << 0 << true;
    }
    // Breaks the connection with a refused resume ahead, changes the channel while nobody listens,
    // and lets the client return. The missed events are not sent again, so what the channel shows
    // afterwards must come from a page it read itself.
    void aNewSessionCatchesUpTheOpenChannel()
    {
        QFETCH(std::optional<FakeFault>, firstAnswer);
        QFETCH(int, times);
        QFETCH(bool, newestDeleted);
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        const QList<Message> before = state().chat().messages(general);
        // The first and the last message play two parts, one changed and one deleted, so they have
        // to be different messages.
        QVERIFY(before.size() >= 2);
        FakeGateway &gateway = service().gateway();
        // Armed before the connections close, since the client's next attempt is the one to be
        // refused.
        gateway.armNextConnection(FakeFault::RefuseResume);
        gateway.closeConnections(4000);
        // With a connection still open, the events published below could reach the client after
        // all, and the test would prove nothing about catching up.
        QVERIFY(spinUntil([&] { return gateway.openConnectionCount() == 0; }));

        // Meanwhile, heard only by the session that is about to be refused.
        const QString missed = newestDeleted ? QString() : string(announce(general, u"while away"_s)[u"id"]);
        // The two parts swap with the row. Normally the last message is changed and the first
        // deleted; with newestDeleted the first is changed and the last deleted, and no new
        // message follows it.
        const QString changed = (newestDeleted ? before.first() : before.last()).id();
        // The map shares its content with the double's record, so the insert below changes what
        // the next page will list. The event gets a copy.
        JsonMap edited = service().records().message(general, changed);
        edited.insert(u"content"_s, u"changed while away"_s);
        service().publishToChannel(u"MESSAGE_UPDATE"_s, edited.copy(), general);
        const QString deleted = (newestDeleted ? before.last() : before.first()).id();
        // Taken out of the records as well as announced as deleted: the page must no longer list
        // it, as the page is what the client will learn this from.
        service().records().messages[general].removeIf(
            [&](const JsonMap &message) { return string(message[u"id"]) == deleted; });
        service().publishToChannel(u"MESSAGE_DELETE"_s, JsonMap{{u"id"_s, deleted}, {u"channel_id"_s, general}},
                                   general);

        // Each armed fault spoils one read, so a row with times 2 arms two. Arming waits until the
        // channel is open, or the opening read would use them up. Rows without a fault skip the
        // loop.
        for (int time = 0; firstAnswer && time < times; ++time)
            service().armFault("GET", u"/channels/{id}/messages"_s, *firstAnswer);
        for (int step = 0; step < 20 && received.count(u"READY"_s) < 2; ++step) {
            fixture.clock->advance(Milliseconds(500));
            spinUntil([&] { return received.count(u"READY"_s) >= 2; }, 200);
        }
        QCOMPARE(received.count(u"READY"_s), 2);
        // Confirms that the second READY came after a refused resume.
        QCOMPARE(gateway.faultCounts().value(FakeFault::RefuseResume), 1);
        const auto shown = [&] {
            QStringList ids;
            for (const Message &message : state().chat().messages(general))
                ids.append(message.id());
            return ids;
        };
        // The edit reached only the refused session: seeing it shows the
        // page has been read.
        const auto caughtUp = [&] {
            // False while the changed message is missing or still has its old text, so it tells
            // apart a page not yet read from one that has arrived.
            for (const Message &message : state().chat().messages(general)) {
                if (message.id() == changed)
                    return message.content() == u"changed while away"_s;
            }
            return false;
        };
        // A read that was refused is tried again after a delay on the virtual clock. Each turn
        // first gives the current attempt real time, then moves the clock towards the next.
        for (int step = 0; step < 20 && !caughtUp(); ++step) {
            spinUntil(caughtUp, 200);
            fixture.clock->advance(Milliseconds(500));
        }
        QVERIFY(spinUntil(caughtUp));
        // Exactly as many faults as were armed must have been met. Fewer would mean the page came
        // without the retries this row is about.
        if (firstAnswer)
            QCOMPARE(service().faultCounts().value(*firstAnswer), times);
        QVERIFY(!shown().contains(deleted));
        // The missed message has to stand last, in its place by age, and not merely somewhere in
        // the list.
        if (!missed.isEmpty())
            QCOMPARE(shown().last(), missed);
    }

    // A copy kept on disk can hold a message deleted while the program was
    // closed; the channel's first page must not leave it standing because
    // it is newer than everything the page lists.
    void aStoredCopyLosesItsNewestMessageDeletedMeanwhile()
    {
        // Builds the stored copy by hand: everything the service has, plus one message it does not
        // have. The copy is written before the channel is opened, so that opening finds it.
        connect();
        const QString general = account.unreadChannelId;
        JsonList stored;
        QString newest;
        for (const JsonMap &record : service().records().messages.value(general)) {
            stored.append(record.copy());
            newest = string(record[u"created_at"]);
        }
        QVERIFY(!stored.isEmpty());
        // newest holds the time of the last record in the list. Sixty seconds more puts the extra
        // message after all the others, where no listed message follows it to show that it is
        // missing.
        const QDateTime later = QDateTime::fromString(newest, Qt::ISODateWithMs).addSecs(60);
        stored.append(JsonMap{{u"id"_s, u"999999999"_s},
                              {u"channel_id"_s, general},
                              {u"content"_s, u"deleted while closed"_s},
                              {u"created_at"_s, later.toString(Qt::ISODateWithMs)}});
        await(fixture.preferences->setText(u"messages.%1.%2"_s.arg(account.userId, general),
                                           QString::fromUtf8(encodeJson(Json(stored)))));
        openChannel(general);
        // An empty list would pass the loop below without testing anything.
        QVERIFY(!state().chat().messages(general).isEmpty());
        for (const Message &message : state().chat().messages(general))
            QVERIFY2(message.id() != u"999999999"_s, "a message the service no longer has is shown");
    }

    // The service ends the session, and the user must land at the login step with a notice, and
    // with servers and conversations cleared.
    void revokedSessionEndsSignedOut()
    {
        connect();
        service().signOut(current.family);
        QVERIFY(waitFor(u"SESSION_REVOKED"_s));
        // Signing out and setting the notice go on after the event has been received, so each is
        // waited for on its own.
        QVERIFY(spinUntil([&] { return !state().session().signedIn(); }));
        QVERIFY(spinUntil([&] { return state().signIn().notice().has_value(); }));
        QCOMPARE(*state().signIn().notice(), state().t(u"sessionRevoked"));
        QCOMPARE(state().signIn().authStep(), u"login"_s);
        QVERIFY(state().guilds().guilds().isEmpty());
        QVERIFY(state().directMessages().dms().isEmpty());
    }

    // A revocation event makes the client try to renew its session before giving up. A renewal
    // that fails with a 500 is no proof that the session is gone: the user stays signed in and the
    // connection is tried again after the back-off.
    void aFailedRenewalReconnectsAfterTheBackOff()
    {
        connect();
        // Queued before the event below, as the event sets off the renewal that is to receive this
        // reply.
        service().enqueue("POST", u"/auth/refresh"_s, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        const int connections = service().gateway().connectionCount();
        // Handed to the state directly. The double has not ended the session, so the later
        // connection can succeed.
        state()._gateway(JsonMap{{u"t"_s, u"SESSION_REVOKED"_s}, {u"d"_s, JsonMap()}});
        // The renewal failed and its first back-off step is under way.
        QVERIFY(spinUntil([&] { return state().session().renewalBackoff().delay() == Milliseconds(2000); }));
        QVERIFY(state().session().signedIn());
        // No new connection yet: the back-off of 2000 ms is virtual and the clock has not moved.
        QCOMPARE(service().gateway().connectionCount(), connections);
        fixture.clock->advance(Milliseconds(2000));
        QVERIFY(spinUntil([&] { return service().gateway().connectionCount() > connections; }));
    }

    void startUpWithAStoredTokenReachesReady()
    {
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        account = service().seedAccount();
        current = service().signIn(account.userId);
        // The vault holds the refresh token and nothing else is signed in, so initialize() has to
        // get from this token to a live session without connect().
        fixture.vault->store(current.refresh);
        await(state().initialize());
        QVERIFY(state().initialized());
        QVERIFY(waitFor(u"READY"_s));
        QCOMPARE(state().guilds().guilds().size(), 2);
        QVERIFY(fixture.gateway->isConnected());
        QVERIFY(spinUntil([&] { return service().count("GET", u"/users/@me/guild-rail"_s) == 1; }));
    }

    // An edit of a message older than the channel holds would stand above a
    // hole that paging back never fills; it waits for its page instead.
    void anEditOlderThanTheHeldMessagesWaitsForItsPage()
    {
        // No connection here: the fixture signs in a user by id and events go straight to the
        // state, so the channel holds just what the test puts in.
        fixture.signIn(u"7"_s);
        // The seconds of the creation time come from the id: "5" gives 10:00:05 and "11" gives
        // 10:00:11. Order by id and order by time therefore agree.
        const auto record = [](const QString &id, const QString &content) {
            return JsonMap{{u"id"_s, id},
                           {u"channel_id"_s, u"5"_s},
                           {u"content"_s, content},
                           {u"created_at"_s, u"2026-12-16T10:00:%1Z"_s.arg(id.toInt() % 60, 2, 10, QChar(u'0'))}};
        };
        state().chat()._upsert(Message(record(u"10"_s, u"ten"_s)));
        state().chat()._upsert(Message(record(u"11"_s, u"eleven"_s)));
        // Message 5 is not held and is older than 10, the oldest held, so its edit is left out.
        // The next line edits 11, which is held, and that edit has to be applied.
        state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, record(u"5"_s, u"five, edited"_s)}});
        state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, record(u"11"_s, u"eleven, edited"_s)}});
        QStringList shown;
        for (const Message &message : state().chat().messages(u"5"_s))
            shown.append(message.content());
        QCOMPARE(shown, (QStringList{u"ten"_s, u"eleven, edited"_s}));
    }

    // An edit heard while a page is on its way, of a message the channel
    // does not hold yet, must outlive the page: the page was read before
    // the edit and brings the message with its older text.
    void anEditHeardWhileAPageIsOnItsWayStays_data()
    {
        // Whether the page is an older one, paged back to, or the channel's
        // first, while the channel holds only a message heard since.
        QTest::addColumn<bool>("older");
        QTest::newRow("the first page") << false;
        QTest::newRow("an older page") << true;
    }
    // Holds back the reply with a page, sends an edit of a message in that page, and lets the page
    // arrive last. The edited text must survive although the page is handled after the edit.
    void anEditHeardWhileAPageIsOnItsWayStays()
    {
        QFETCH(bool, older);
        connect();
        const QString general = account.unreadChannelId;
        // Sixty more messages make the channel longer than its first page, so that something older
        // remains to page back to. They are stored without an event.
        for (int index = 0; index < (older ? 60 : 0); ++index)
            service().records().addMessage(general, account.friendId, u"filler %1"_s.arg(index));
        if (older)
            openChannel(general);
        else
            announce(general, u"heard before the channel was opened"_s);
        QVERIFY(spinUntil([&] { return !state().chat().messages(general).isEmpty(); }));
        // Older than everything the channel holds.
        const QString oldestHeld = state().chat().messages(general).first().id();
        JsonMap target;
        for (const JsonMap &record : service().records().messages.value(general)) {
            // Ends with the last record below the oldest held, which is the one directly before it
            // and so in the next page back.
            if (compareIds(string(record[u"id"]), oldestHeld) < 0)
                target = record;
        }
        QVERIFY(!target.isEmpty());

        // Armed after the channel was opened, so the stall catches the read started below and no
        // earlier one.
        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        // Started but not awaited: the reply is held back, and waiting here would leave no room to
        // send the edit in between. The handle is asked later whether it is done.
        const Completion<void> page =
            older ? share(state().messageActions().history()) : share(state().chat().selectChannel(*channel(general)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        target.insert(u"content"_s, u"edited while the page was on its way"_s);
        // The edit time tells the state which of two copies is the later one; the page's copy was
        // made without it.
        target.insert(u"edited_at"_s, FakeRecords::timestamp(fixture.clock->now()));
        service().publishToChannel(u"MESSAGE_UPDATE"_s, target.copy(), general);
        QVERIFY(waitFor(u"MESSAGE_UPDATE"_s));
        // The held read ends only after virtual time has passed.
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return page.isDone(); }));
        result(page);
        bool found = false;
        for (const Message &message : state().chat().messages(general)) {
            if (message.id() == string(target[u"id"])) {
                found = true;
                QCOMPARE(message.content(), u"edited while the page was on its way"_s);
            }
        }
        // Without the flag a page that failed to bring the message would pass, as the comparison
        // in the loop would not have run.
        QVERIFY(found);
    }

    // The reply to a send can come after another device of the account has
    // edited or deleted the message it made: the reply is the older news.
    void aSlowSendReplyDoesNotUndoWhatCameAfter_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("edited meanwhile") << false;
        QTest::newRow("deleted meanwhile") << true;
    }
    // Stalls the reply to a send, lets an edit or a delete of that message arrive by the gateway,
    // then lets the reply come. What came by the gateway has to stand.
    void aSlowSendReplyDoesNotUndoWhatCameAfter()
    {
        QFETCH(bool, deleted);
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        service().armFault("POST", u"/channels/{id}/messages"_s, FakeFault::Stall);
        const Completion<void> send = share(state().messageActions().sendMessage(u"from this device"_s));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        JsonMap made;
        // The double has stored the message although its reply is still held. Its id is not yet
        // known from the reply, so the record is found by its text.
        for (const JsonMap &record : service().records().messages.value(general)) {
            if (string(record[u"content"]) == u"from this device"_s)
                made = record.copy();
        }
        QVERIFY(!made.isEmpty());
        const QString id = string(made[u"id"]);
        // The client hears of its own message by event first. Waiting for it makes sure that the
        // edit or delete below arrives after the message and not before.
        QVERIFY(waitFor(u"MESSAGE_CREATE"_s));
        if (deleted) {
            service().records().messages[general].removeIf(
                [&](const JsonMap &message) { return string(message[u"id"]) == id; });
            service().publishToChannel(u"MESSAGE_DELETE"_s, JsonMap{{u"id"_s, id}, {u"channel_id"_s, general}},
                                       general);
            QVERIFY(waitFor(u"MESSAGE_DELETE"_s));
        } else {
            made.insert(u"content"_s, u"edited on the other device"_s);
            // One second after the present virtual time, so the edit counts as later than the
            // message the reply describes.
            made.insert(u"edited_at"_s, FakeRecords::timestamp(fixture.clock->now().addSecs(1)));
            service().publishToChannel(u"MESSAGE_UPDATE"_s, made.copy(), general);
            QVERIFY(waitFor(u"MESSAGE_UPDATE"_s));
        }
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return send.isDone(); }));
        result(send);
        QStringList shown;
        for (const Message &message : state().chat().messages(general)) {
            if (message.id() == id)
                shown.append(message.content());
        }
        // Compares the whole list of texts for this id: empty after a delete, one edited text
        // otherwise. A second copy of the message added by the reply would fail it too.
        QCOMPARE(shown, deleted ? QStringList() : QStringList{u"edited on the other device"_s});
    }

    // A delete heard while the channel's page is failing must not hide the
    // failure: the channel would stay as it was, without what it missed,
    // and nobody would open it again.
    void aPageThatFailedWhileADeleteWasHeardSaysSo()
    {
        connect();
        const QString general = account.unreadChannelId;
        openChannel(general);
        // The error checked at the end must come from the failed page, so none may be set before.
        QVERIFY(!state().errorText());
        // Each read of the page from here on gets a 500, retries included. The stall armed below
        // holds back the first, which leaves time for the delete to be heard.
        service().route("GET", u"/channels/{id}/messages"_s, [](const FakeRequest &) {
            return FakeReply::error(500, u"server_error"_s, u"Try again later"_s);
        });
        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        const Completion<void> page = share(state().chat().selectChannel(*channel(general)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // A message the channel holds, so the delete really changes the list while the page is
        // under way.
        const QString deleted = state().chat().messages(general).first().id();
        service().records().messages[general].removeIf(
            [&](const JsonMap &message) { return string(message[u"id"]) == deleted; });
        service().publishToChannel(u"MESSAGE_DELETE"_s, JsonMap{{u"id"_s, deleted}, {u"channel_id"_s, general}},
                                   general);
        QVERIFY(waitFor(u"MESSAGE_DELETE"_s));
        // The read may be tried again with growing waits before it gives up, so the clock moves on
        // up to 20 times by 3000 ms, 60 s in all.
        for (int step = 0; step < 20 && !page.isDone(); ++step) {
            fixture.clock->advance(Milliseconds(3000));
            spinUntil([&] { return page.isDone(); }, 100);
        }
        QVERIFY(page.isDone());
        result(page);
        QVERIFY(state().errorText());
    }

    // A change held on its way (a replay, a slow reply) is older than the
    // copy a page brought since: the later edit stays, a newer one wins, and
    // none brings back a deleted message.
    void aLateChangeDoesNotUndoALaterOne()
    {
        // All the events concern message 10 and differ in text and edit time. Held is the edit of
        // 10:05; the one of 10:04 is dropped, the one of 10:06 replaces it, and after the delete
        // even the one of 10:07 must not bring the message back.
        fixture.signIn(u"7"_s);
        const auto record = [](const QString &content, const QString &editedAt) {
            return JsonMap{{u"id"_s, u"10"_s},
                           {u"channel_id"_s, u"5"_s},
                           {u"content"_s, content},
                           {u"created_at"_s, u"2026-12-16T10:00:10Z"_s},
                           {u"edited_at"_s, editedAt}};
        };
        state().chat()._upsert(Message(record(u"edited twice"_s, u"2026-12-16T10:05:00Z"_s)));
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, record(u"edited once"_s, u"2026-12-16T10:04:00Z"_s)}});
        QCOMPARE(state().chat().messages(u"5"_s).first().content(), u"edited twice"_s);
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, record(u"edited thrice"_s, u"2026-12-16T10:06:00Z"_s)}});
        QCOMPARE(state().chat().messages(u"5"_s).first().content(), u"edited thrice"_s);
        // An edit replaces the message with its id; it must not add another.
        QCOMPARE(state().chat().messages(u"5"_s).size(), 1);
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_DELETE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"10"_s}, {u"channel_id"_s, u"5"_s}}}});
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, record(u"edited again"_s, u"2026-12-16T10:07:00Z"_s)}});
        QVERIFY(state().chat().messages(u"5"_s).isEmpty());
    }

    // Makes the handling of a voice event throw, then sends a harmless presence event. The
    // dispatcher has to count the failure and go on.
    void aFailingEventDoesNotStopTheNext()
    {
        connect();
        VoiceStatesState &voice = state().voiceStates();
        // Puts the user in "lounge", the channel the event below names, so that the presence hook,
        // which throws, is reached.
        voice.hooks.voiceChannelId = [] { return std::optional<QString>(u"lounge"_s); };
        voice.hooks.presence = [](const JsonList &) { throw std::runtime_error("engine gone"); };
        service().publish(u"VOICE_STATE_UPDATE"_s,
                          JsonMap{{u"user_id"_s, account.friendId}, {u"channel_id"_s, u"lounge"_s}}, {account.userId});
        service().publish(u"PRESENCE_UPDATE"_s, JsonMap{{u"user_id"_s, account.friendId}, {u"status"_s, u"idle"_s}},
                          {account.userId});
        QVERIFY(waitFor(u"PRESENCE_UPDATE"_s));
        QCOMPARE(state().dispatcher().failedEvents(), 1);
        QCOMPARE(string(state().session().presences()[account.friendId].toMap()[u"status"]), u"idle"_s);
    }

    // ---- single rules, handed to the dispatcher directly

    void accessChangeGuard_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("bumped");
        QTest::addColumn<bool>("typingKept");
        QTest::addColumn<bool>("attentionKept");
        QTest::newRow("open channel changed") << u"CHANNEL_UPDATE"_s << u"open"_s << true << false << false;
        QTest::newRow("another channel changed") << u"CHANNEL_UPDATE"_s << u"other"_s << false << true << true;
        QTest::newRow("message deleted in the open channel")
            << u"MESSAGE_DELETE"_s << u"open"_s << true << true << true;
        QTest::newRow("open server changed") << u"GUILD_UPDATE"_s << u"open"_s << true << false << false;
        QTest::newRow("another server changed") << u"GUILD_UPDATE"_s << u"other"_s << false << true << true;
        QTest::newRow("session revoked") << u"SESSION_REVOKED"_s << u"other"_s << true << false << false;
        // READY replaces the typing entries with its own.
        QTest::newRow("ready") << u"READY"_s << u"other"_s << true << false << false;
    }
    void accessChangeGuard()
    {
        QFETCH(QString, type);
        QFETCH(QString, target);
        QFETCH(bool, bumped);
        QFETCH(bool, typingKept);
        QFETCH(bool, attentionKept);
        // Sets up one open channel, 20 in server 10, with a typing user and a pending
        // announcement, then hands over one event and looks at what is left of them.
        fixture.signIn(u"7"_s);
        const JsonMap open{{u"id"_s, u"20"_s}, {u"guild_id"_s, u"10"_s}};
        state().guilds().setGuilds(
            {Guild(JsonMap{{u"id"_s, u"10"_s}, {u"owner_id"_s, u"7"_s}, {u"channels"_s, JsonList{open}}})});
        state().navigation().setGuild(state().guilds().guilds().first());
        state().navigation().setChannel(Channel(open));
        state().typing().receiveTyping(JsonMap{{u"channel_id"_s, u"20"_s}, {u"user_id"_s, u"8"_s}});
        // An announcement waiting in the open channel, offered until the
        // rights it was read under change.
        service().seed("GET", u"/channels/20/attention"_s, FakeReply::json(JsonMap{{u"pending_count"_s, 1}}));
        await(state().chatAttention().loadChatAttention(u"20"_s));
        QVERIFY(state().chatAttention().attention(u"20"_s));
        const qint64 generation = state().session().messageAccessGeneration();
        // "open" becomes 10 for a server event and 20 for a channel event; "other" becomes 99,
        // which the state does not hold.
        const QString id = target == u"open" ? (type == u"GUILD_UPDATE" ? u"10"_s : u"20"_s) : u"99"_s;
        JsonMap data{{u"id"_s, id}};
        // A deleted message names its channel in channel_id, and its own id is that of the
        // message, so the id chosen above moves to the other field.
        if (type == u"MESSAGE_DELETE")
            data = JsonMap{{u"id"_s, u"5"_s}, {u"channel_id"_s, id}};
        // Both events start requests that this test has not seeded, a renewal after the revocation
        // and summaries after READY, so the double must not be strict about them.
        if (type == u"SESSION_REVOKED" || type == u"READY")
            service().setStrict(false);
        state()._gateway(JsonMap{{u"t"_s, type}, {u"d"_s, data}});
        // Only whether the generation rose counts, not by how much.
        QCOMPARE(state().session().messageAccessGeneration() > generation, bumped);
        QCOMPARE(!state().typing().typingUsers().isEmpty(), typingKept);
        QCOMPARE(state().chatAttention().attention(u"20"_s) != nullptr, attentionKept);
    }

    // Fifty member updates of the open server arrive in one frame, for users 100 to 149. Each
    // could change who may see the channel's announcement, but one request for the lot has to be
    // enough.
    void aBurstOfMemberUpdatesReloadsTheAttentionOnce()
    {
        fixture.signIn(u"7"_s);
        const JsonMap open{{u"id"_s, u"20"_s}, {u"guild_id"_s, u"10"_s}};
        state().guilds().setGuilds(
            {Guild(JsonMap{{u"id"_s, u"10"_s}, {u"owner_id"_s, u"7"_s}, {u"channels"_s, JsonList{open}}})});
        state().navigation().setGuild(state().guilds().guilds().first());
        state().navigation().setChannel(Channel(open));
        service().seed("GET", u"/channels/20/attention"_s, FakeReply::json(JsonMap{{u"pending_count"_s, 1}}));
        for (int index = 0; index < 50; ++index)
            state()._gateway(JsonMap{{u"t"_s, u"GUILD_MEMBER_UPDATE"_s},
                                     {u"d"_s, JsonMap{{u"guild_id"_s, u"10"_s},
                                                      {u"user"_s, JsonMap{{u"id"_s, QString::number(100 + index)}}},
                                                      {u"nick"_s, u"nick %1"_s.arg(index)}}}});
        fixture.clock->advance(Milliseconds(0));
        QVERIFY(spinUntil([&] { return state().chatAttention().attention(u"20"_s) != nullptr; }));
        // A wait that is meant to run out: a second request may come a little after the first
        // reply, and a count taken at once would miss it.
        QVERIFY(!spinUntil([&] { return service().count("GET", u"/channels/20/attention"_s) > 1; }, 300));
        QCOMPARE(service().count("GET", u"/channels/20/attention"_s), 1);
    }

    // No sign-in here, so the event must leave neither a presence nor a pending notification.
    // flushPending() answers false when there is nothing to send.
    void eventsWhileSignedOutChangeNothing()
    {
        state()._gateway(JsonMap{{u"t"_s, u"PRESENCE_UPDATE"_s}, {u"d"_s, JsonMap{{u"user_id"_s, u"8"_s}}}});
        QVERIFY(!batcher().flushPending());
        QVERIFY(state().session().presences().isEmpty());
    }

    // A caller that hands the state an event may go on writing the map it
    // built; the state's record must not follow. A frame the gateway decoded
    // is written by no one else, so the state keeps its payload as it is.
    void aHandedPayloadIsTheStatesOwnOnlyFromTheGateway_data()
    {
        QTest::addColumn<bool>("fromGateway");
        QTest::newRow("a caller's map") << false;
        QTest::newRow("a gateway frame") << true;
    }

    // The event shares its payload with the map below. After the hand-over the test writes "dnd"
    // into that map: a state that kept the payload now shows "dnd", one that took a copy still
    // shows "idle".
    void aHandedPayloadIsTheStatesOwnOnlyFromTheGateway()
    {
        QFETCH(bool, fromGateway);
        fixture.signIn(u"7"_s);
        JsonMap payload{{u"user_id"_s, u"8"_s}, {u"status"_s, u"idle"_s}};
        const JsonMap event{{u"t"_s, u"PRESENCE_UPDATE"_s}, {u"d"_s, payload}};
        if (fromGateway)
            state()._gatewayFrame(event);
        else
            state()._gateway(event);
        payload.insert(u"status"_s, u"dnd"_s);
        const JsonMap *held = state().session().presences()[u"8"].asMap();
        QVERIFY(held);
        // Asks whether both are the same map, not whether they are equal, so it tells sharing from
        // copying even apart from the changed status.
        QCOMPARE(held->isSameAs(payload), fromGateway);
        QCOMPARE(string((*held)[u"status"]), fromGateway ? u"dnd"_s : u"idle"_s);
    }

    void anUnknownEventNotifiesOnce()
    {
        fixture.signIn(u"7"_s);
        // Two events of a type the dispatcher has no handler for, one with text as payload and one
        // with no payload. Neither may count as failed, and being in one frame they give one
        // notification.
        state()._gateway(JsonMap{{u"t"_s, u"UVO_REPORT_UPDATE"_s}, {u"d"_s, u"not an object"_s}});
        state()._gateway(JsonMap{{u"t"_s, u"UVO_REPORT_UPDATE"_s}});
        fixture.clock->advance(Milliseconds(0));
        QCOMPARE(notifications, 1);
        QCOMPARE(state().dispatcher().failedEvents(), 0);
    }

    // The event carries just the id and a new name. The owner has to stay from the record held
    // before, and both the server list and the open server have to show the new name, since each
    // holds the server for itself.
    void aPartialGuildUpdateKeepsTheOtherFields()
    {
        fixture.signIn(u"7"_s);
        const JsonMap record{{u"id"_s, u"10"_s}, {u"name"_s, u"Old"_s}, {u"owner_id"_s, u"7"_s}};
        state().guilds().setGuilds({Guild(record)});
        state().navigation().setGuild(Guild(record));
        state()._gateway(
            JsonMap{{u"t"_s, u"GUILD_UPDATE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"10"_s}, {u"name"_s, u"New"_s}}}});
        const Guild updated = state().guilds().guilds().first();
        QCOMPARE(updated.name(), u"New"_s);
        QCOMPARE(string(updated.record()[u"owner_id"]), u"7"_s);
        QCOMPARE(state().navigation().guild()->name(), u"New"_s);
    }

    void memberEventsEditTheOpenServersList()
    {
        fixture.signIn(u"7"_s);
        state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"10"_s}}));
        state().guilds().setMembers(JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"8"_s}}}, {u"nick"_s, u"old"_s}},
                                             JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"9"_s}}}}});
        const auto member = [&](const QString &type, const QString &guild, const QString &nick) {
            state()._gateway(JsonMap{
                {u"t"_s, type},
                {u"d"_s, JsonMap{{u"guild_id"_s, guild}, {u"user"_s, JsonMap{{u"id"_s, u"8"_s}}}, {u"nick"_s, nick}}}});
        };
        // Server 11 is not the open one, so the list stays as it was although user 8 is in it.
        member(u"GUILD_MEMBER_UPDATE"_s, u"11"_s, u"elsewhere"_s);
        QCOMPARE(string(state().guilds().members().at(0).toMap()[u"nick"]), u"old"_s);
        const qint64 revision = state().guilds().membersRevision();
        member(u"GUILD_MEMBER_UPDATE"_s, u"10"_s, u"new"_s);
        QCOMPARE(state().guilds().members().size(), 2);
        // An update takes the member's record out and puts the new one at the end, so user 8 moves
        // from index 0 to index 1 and the size stays 2.
        QCOMPARE(string(state().guilds().members().at(1).toMap()[u"nick"]), u"new"_s);
        QVERIFY(state().guilds().membersRevision() > revision);
        member(u"GUILD_MEMBER_REMOVE"_s, u"10"_s, QString());
        QCOMPARE(state().guilds().members().size(), 1);
    }

    // The open server's list as another part of the state may leave it
    // between member events; each event still leaves one record per user.
    void memberEventsFollowTheListAsItStands_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("nicks");
        QTest::newRow("unchanged") << u""_s << u"GUILD_MEMBER_UPDATE"_s << QStringList{u"nine"_s, u"new"_s};
        QTest::newRow("a new list") << u"replaced list"_s << u"GUILD_MEMBER_UPDATE"_s
                                    << QStringList{u"other"_s, u"new"_s};
        QTest::newRow("a record replaced")
            << u"replaced record"_s << u"GUILD_MEMBER_UPDATE"_s << QStringList{u"nine"_s, u"new"_s};
        QTest::newRow("a user listed twice")
            << u"appended twin"_s << u"GUILD_MEMBER_UPDATE"_s << QStringList{u"nine"_s, u"new"_s};
        QTest::newRow("removed") << u""_s << u"GUILD_MEMBER_REMOVE"_s << QStringList{u"nine"_s};
        QTest::newRow("removed after a twin")
            << u"appended twin"_s << u"GUILD_MEMBER_REMOVE"_s << QStringList{u"nine"_s};
    }
    void memberEventsFollowTheListAsItStands()
    {
        QFETCH(QString, change);
        QFETCH(QString, type);
        QFETCH(QStringList, nicks);
        fixture.signIn(u"7"_s);
        state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"10"_s}}));
        const auto record = [](const QString &user, const QString &nick) {
            return JsonMap{{u"user"_s, JsonMap{{u"id"_s, user}}}, {u"nick"_s, nick}};
        };
        const auto event = [&](const QString &eventType, const QString &nick) {
            state()._gateway(JsonMap{
                {u"t"_s, eventType},
                {u"d"_s,
                 JsonMap{{u"guild_id"_s, u"10"_s}, {u"user"_s, JsonMap{{u"id"_s, u"8"_s}}}, {u"nick"_s, nick}}}});
        };
        state().guilds().setMembers(JsonList{record(u"8"_s, u"old"_s), record(u"9"_s, u"nine"_s)});
        // A first update, so that whatever the state remembers about the list is in place before
        // the list is changed behind it. It turns old, nine into nine, first.
        event(u"GUILD_MEMBER_UPDATE"_s, u"first"_s);
        // Read after the first update, which put user 8 last, so index 1 below is that user's
        // record.
        JsonList members = state().guilds().members();
        if (change == u"replaced list")
            state().guilds().setMembers(JsonList{record(u"11"_s, u"other"_s), record(u"8"_s, u"again"_s)});
        else if (change == u"replaced record")
            members.set(1, record(u"8"_s, u"replaced"_s));
        else if (change == u"appended twin")
            members.append(record(u"8"_s, u"twin"_s));
        // With the twin appended the list reads nine, first, twin, where the last two are user 8.
        // An update has to leave nine, new and a removal just nine, so both records of the user
        // must go.
        event(type, u"new"_s);
        QStringList held;
        for (const Json &member : state().guilds().members())
            held.append(string(member.toMap()[u"nick"]));
        QCOMPARE(held, nicks);
    }

    // The open conversation is deleted by the service. It has to leave the list, and the
    // navigation must not go on pointing at it.
    void deletingTheOpenConversationGoesHome()
    {
        fixture.signIn(u"7"_s);
        const Channel dm(JsonMap{{u"id"_s, u"30"_s}, {u"type"_s, u"dm"_s}});
        state().directMessages().setDms({dm});
        state().navigation().setChannel(dm);
        state()._gateway(
            JsonMap{{u"t"_s, u"CHANNEL_DELETE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"30"_s}, {u"type"_s, u"dm"_s}}}});
        QVERIFY(state().directMessages().dms().isEmpty());
        QVERIFY(!state().navigation().channel());
        QCOMPARE(state().navigation().page(), u"home"_s);
    }

    void aFriendRequestIsAnnouncedOnce()
    {
        fixture.signIn(u"7"_s);
        int announced = 0;
        // Stands in for the notification shown to the user, so the test can count the
        // announcements.
        state().dispatcher().hooks.deliverNotification = [&](const JsonMap &data, bool) {
            QCOMPARE(string(data[u"kind"]), u"friend_request"_s);
            ++announced;
        };
        const JsonMap request{{u"type"_s, u"incoming"_s}, {u"user"_s, JsonMap{{u"id"_s, u"8"_s}}}};
        state()._gateway(JsonMap{{u"t"_s, u"RELATIONSHIP_ADD"_s}, {u"d"_s, request}});
        // A copy has equal content but is another map, so the repetition has to be recognised by
        // what it says.
        state()._gateway(JsonMap{{u"t"_s, u"RELATIONSHIP_ADD"_s}, {u"d"_s, request.copy()}});
        QCOMPARE(announced, 1);
        QCOMPARE(state().directMessages().relationships().size(), 1);
    }

    // Two users react with the same emoji and take it back. The count goes 1, 2, 1, and the entry
    // disappears with the last reaction instead of staying at 0.
    void reactions()
    {
        fixture.signIn(u"7"_s);
        state().chat()._upsert(Message(JsonMap{{u"id"_s, u"50"_s}, {u"channel_id"_s, u"20"_s}}));
        // Hands over the event and returns the reactions as the message then holds them, so each
        // step can be checked from the result.
        const auto react = [&](const QString &type, const QString &user) {
            state()._gateway(JsonMap{{u"t"_s, type},
                                     {u"d"_s, JsonMap{{u"channel_id"_s, u"20"_s},
                                                      {u"message_id"_s, u"50"_s},
                                                      {u"emoji"_s, u"🔥"_s},
                                                      {u"user_id"_s, user}}}});
            return objects(state().chat().messages(u"20"_s).first().record()[u"reactions"]);
        };
        JsonList reactions = react(u"REACTION_ADD"_s, u"7"_s);
        QCOMPARE(reactions.size(), 1);
        QCOMPARE(reactions.at(0).toMap()[u"count"], Json(1));
        // Set because user 7, who is signed in, is the one who reacted.
        QVERIFY(reactions.at(0).toMap()[u"me"].isTrue());
        reactions = react(u"REACTION_ADD"_s, u"8"_s);
        QCOMPARE(reactions.at(0).toMap()[u"count"], Json(2));
        react(u"REACTION_REMOVE"_s, u"8"_s);
        QVERIFY(react(u"REACTION_REMOVE"_s, u"7"_s).isEmpty());
    }

    void aSuspensionSignsOutWithItsLetter()
    {
        fixture.signIn(u"7"_s);
        service().setStrict(false);
        // The text of the letter is what the user gets to see as the reason, so it has to outlast
        // the sign-out it causes.
        state()._gateway(
            JsonMap{{u"t"_s, u"STANDING_UPDATE"_s},
                    {u"d"_s, JsonMap{{u"action"_s, u"suspensao"_s}, {u"letter"_s, JsonMap{{u"body"_s, u"Spam"_s}}}}}});
        QVERIFY(spinUntil([&] { return !state().session().signedIn(); }));
        QCOMPARE(string((*state().session().sanction())[u"reason"]), u"Spam"_s);
    }

    void voiceStatesFollowTheirUser()
    {
        fixture.signIn(u"7"_s);
        const auto voice = [&](const QString &type, JsonMap data) {
            state()._gateway(JsonMap{{u"t"_s, type}, {u"d"_s, data}});
        };
        voice(u"VOICE_STATE_UPDATE"_s,
              JsonMap{{u"user_id"_s, u"8"_s}, {u"channel_id"_s, u"A"_s}, {u"self_mute"_s, true}});
        voice(u"VOICE_ACTIVITY_UPDATE"_s,
              JsonMap{{u"user_id"_s, u"8"_s}, {u"channel_id"_s, u"A"_s}, {u"speaking"_s, true}});
        // The activity event names no mute state. Finding both fields shows that it was merged
        // into the record and did not replace it.
        JsonMap inA = state().voiceStates().voiceStates().value(u"A"_s).at(0).toMap();
        QVERIFY(inA[u"self_mute"].isTrue());
        QVERIFY(inA[u"speaking"].isTrue());
        // A new voice state replaces the old one. The user leaves A, and the mute flag, not
        // repeated here, must be absent in B and not carried over.
        voice(u"VOICE_STATE_UPDATE"_s, JsonMap{{u"user_id"_s, u"8"_s}, {u"channel_id"_s, u"B"_s}});
        QVERIFY(state().voiceStates().voiceStates().value(u"A"_s).isEmpty());
        QVERIFY(state().voiceStates().voiceStates().value(u"B"_s).at(0).toMap()[u"self_mute"].isAbsent());
        // Leaving is told by the flag: the event still names channel B, and without regard to it
        // the user would be entered there again.
        voice(u"VOICE_STATE_UPDATE"_s, JsonMap{{u"user_id"_s, u"8"_s}, {u"channel_id"_s, u"B"_s}, {u"left"_s, true}});
        QVERIFY(state().voiceStates().voiceStates().value(u"B"_s).isEmpty());
    }

    void theEndOfAnOlderBroadcastKeepsTheNewer()
    {
        fixture.signIn(u"7"_s);
        const auto live = [&](JsonMap data) { state()._gateway(JsonMap{{u"t"_s, u"LIVE_STATE"_s}, {u"d"_s, data}}); };
        live(JsonMap{{u"user_id"_s, u"8"_s}, {u"live"_s, true}, {u"live_id"_s, u"b"_s}});
        // The end of broadcast "a" arrives while "b" is running, as a late event might. The ids
        // differ, so the entry of user 8 stays until the end of "b" itself comes.
        live(JsonMap{{u"user_id"_s, u"8"_s}, {u"live"_s, false}, {u"live_id"_s, u"a"_s}});
        QVERIFY(state().voiceStates().livesByUser().contains(u"8"_s));
        live(JsonMap{{u"user_id"_s, u"8"_s}, {u"live"_s, false}, {u"live_id"_s, u"b"_s}});
        QVERIFY(!state().voiceStates().livesByUser().contains(u"8"_s));
    }

    void gameMasterBadgesReachEveryCopy()
    {
        fixture.signIn(u"7"_s);
        const JsonMap author{{u"id"_s, u"8"_s}, {u"badges"_s, JsonList{u"early"_s}}};
        state().chat()._upsert(Message(JsonMap{{u"id"_s, u"50"_s}, {u"channel_id"_s, u"20"_s}, {u"author"_s, author}}));
        // Holds the same user as the quoted author in another channel. The copy makes it a map of
        // its own, so changing the first author's record does not change this one by itself.
        state().chat()._upsert(Message(JsonMap{
            {u"id"_s, u"60"_s}, {u"channel_id"_s, u"21"_s}, {u"reply_to"_s, JsonMap{{u"author"_s, author.copy()}}}}));
        const auto announce = [&] {
            state()._gateway(
                JsonMap{{u"t"_s, u"USER_BADGES_UPDATE"_s}, {u"d"_s, JsonMap{{u"user_id"_s, u"8"_s}, {u"gm"_s, true}}}});
        };
        announce();
        const User rewritten = state().chat().messages(u"20"_s).first().author();
        QVERIFY(rewritten.gm());
        // The new badge is added after the one already held, which must not be lost.
        QCOMPARE(rewritten.record()[u"badges"], Json(JsonList{u"early"_s, u"gm"_s}));
        const JsonMap quoted = object(state().chat().messages(u"21"_s).first().record()[u"reply_to"]);
        QVERIFY(User(object(quoted[u"author"])).gm());
        const qint64 revision = state().chat().messageRevision(u"20"_s);
        announce();
        // The second announcement says nothing new. An unchanged revision shows that the messages
        // were not rewritten for it.
        QCOMPARE(state().chat().messageRevision(u"20"_s), revision);
    }

    // A badge change of the signed-in user reloads the profile, whose flags
    // decide what the user may do; another user's does not.
    void ownBadgeChangeReloadsTheProfile_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("reloads");
        QTest::newRow("signed-in user") << u"7"_s << 1;
        QTest::newRow("another user") << u"8"_s << 0;
    }
    void ownBadgeChangeReloadsTheProfile()
    {
        QFETCH(QString, userId);
        QFETCH(int, reloads);
        fixture.signIn(u"7"_s);
        state()._gateway(
            JsonMap{{u"t"_s, u"USER_BADGES_UPDATE"_s}, {u"d"_s, JsonMap{{u"user_id"_s, userId}, {u"gm"_s, true}}}});
        // The badge itself is remembered in both rows; they differ only in the profile request
        // that follows.
        QVERIFY(state().badges().hasGameMasterBadge(User(JsonMap{{u"id"_s, userId}})));
        if (reloads)
            QVERIFY(spinUntil([&] { return service().count("GET", u"/users/@me"_s) == reloads; }));
        else
            QVERIFY(!spinUntil([&] { return service().count("GET", u"/users/@me"_s) > 0; }, 300));
    }

    void socialInvitationsExpireOnOneTimer()
    {
        fixture.signIn(u"7"_s);
        // The double lists no invitations for this user, so a reload from the service cannot add
        // any to the two that come by event.
        service().records().socialInvitations.insert(u"7"_s, {});
        const QDateTime now = fixture.clock->now();
        // Hands over a pending invitation that runs out the given number of minutes after the
        // test's start.
        const auto pending = [&](const QString &id, int minutes) {
            state()._gateway(JsonMap{
                {u"t"_s, u"SOCIAL_INVITATION_UPDATE"_s},
                {u"d"_s, JsonMap{{u"id"_s, id},
                                 {u"state"_s, u"pending"_s},
                                 {u"invitation"_s,
                                  JsonMap{{u"id"_s, id},
                                          {u"kind"_s, u"contact"_s},
                                          {u"expires_at"_s, now.addSecs(60 * minutes).toString(Qt::ISODate)}}}}}});
        };
        pending(u"contact-8"_s, 10);
        pending(u"contact-9"_s, 15);
        QCOMPARE(state().socialInvitations().socialInvitations().size(), 2);
        // Ten minutes bring the clock to the end of the first invitation. The second has five
        // minutes left, so the timer has to be set again for it, which expiryScheduled() confirms.
        fixture.clock->advance(Milliseconds(10 * 60 * 1000));
        QCOMPARE(state().socialInvitations().socialInvitations().size(), 1);
        QCOMPARE(state().socialInvitations().socialInvitations().first().id, u"contact-9"_s);
        QVERIFY(state().socialInvitations().expiryScheduled());
        state()._gateway(JsonMap{{u"t"_s, u"SOCIAL_INVITATION_UPDATE"_s},
                                 {u"d"_s, JsonMap{{u"id"_s, u"contact-9"_s}, {u"state"_s, u"resolved"_s}}}});
        QVERIFY(state().socialInvitations().socialInvitations().isEmpty());
        // A resolved invitation must not be taken up again: remembering it once more is refused.
        QVERIFY(!state().socialInvitations()._rememberSocialInvitation(u"contact-9"_s));
    }

    // The channels' last message is 20 in each row. The expected flag follows from the position
    // read to: 10 is behind it, 20 is level with it, and no position at all counts as unread with
    // no mentions.
    void readyMarksEachChannelFromItsReadState_data()
    {
        QTest::addColumn<QByteArray>("readStates");
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<Json>("mentions");
        QTest::addColumn<QString>("lastRead");
        QTest::newRow("behind the last message")
            << QByteArray(R"([{"channel_id":"c1","last_read_id":"10","mention_count":2}])") << u"c1"_s << true
            << Json(2) << u"10"_s;
        QTest::newRow("at the last message")
            << QByteArray(R"([{"channel_id":"c1","last_read_id":"20","mention_count":0}])") << u"c1"_s << false
            << Json(0) << u"20"_s;
        QTest::newRow("neither count nor position")
            << QByteArray(R"([{"channel_id":"c1"}])") << u"c1"_s << true << Json(0) << QString();
        QTest::newRow("listed twice, the last counts")
            << QByteArray(R"([{"channel_id":"c1","last_read_id":"10","mention_count":2},)"
                          R"({"channel_id":"c1","last_read_id":"20","mention_count":0}])")
            << u"c1"_s << false << Json(0) << u"20"_s;
        QTest::newRow("a conversation") << QByteArray(R"([{"channel_id":"d1","last_read_id":"10","mention_count":1}])")
                                        << u"d1"_s << true << Json(1) << u"10"_s;
        // c2 is not in the list of read states and keeps what its own record says, 15 and 4. The
        // text in place of an entry must be passed over without spoiling the entry before it.
        QTest::newRow("a channel without one keeps its record")
            << QByteArray(R"([{"channel_id":"c1","last_read_id":"10","mention_count":2},"not a read state"])")
            << u"c2"_s << true << Json(4) << u"15"_s;
    }
    void readyMarksEachChannelFromItsReadState()
    {
        QFETCH(QByteArray, readStates);
        QFETCH(QString, channelId);
        QFETCH(bool, unread);
        QFETCH(Json, mentions);
        QFETCH(QString, lastRead);
        fixture.signIn(u"7"_s);
        const Json channels = decodeJson(R"([{"id":"c1","type":"text","last_message_id":"20"},
                                             {"id":"c2","type":"text","last_message_id":"20",
                                              "last_read_id":"15","mention_count":4,"unread":true}])");
        const Json dms = decodeJson(R"([{"id":"d1","type":"dm","last_message_id":"20"}])");
        state()._gateway(
            JsonMap{{u"t"_s, u"READY"_s},
                    {u"d"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"g1"_s}, {u"channels"_s, channels}}}},
                                     {u"dms"_s, dms},
                                     {u"read_states"_s, decodeJson(readStates)}}}});
        std::optional<JsonMap> record;
        // The row's channel may be in a server or among the conversations, so both are searched.
        for (const Channel &held : state().guilds().guilds().first().channels())
            if (held.id() == channelId)
                record = held.record();
        for (const Channel &held : state().directMessages().dms())
            if (held.id() == channelId)
                record = held.record();
        QVERIFY(record);
        // The read state is asked for with a channel built anew from the held record, so the
        // answer cannot depend on a particular Channel object.
        const ReadState held = state().unread().readState(Channel(*record));
        QCOMPARE(held.unread, unread);
        QCOMPARE(held.mentionCount, mentions);
        QCOMPARE(held.lastReadId, lastRead);
    }

    // What waits to be read in a channel read to "20": late events of
    // messages already read, and mentions deleted before they were read.
    void mentionsWaitOnlyAfterTheReadPosition_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<Json>("mentions");
        const QByteArray mention21 = R"({"t":"MESSAGE_CREATE","d":{"id":"21","channel_id":"c1",)"
                                     R"("author":{"id":"8"},"content":"hi <@7>"}})";
        const QByteArray mention22 = R"({"t":"MESSAGE_CREATE","d":{"id":"22","channel_id":"c1",)"
                                     R"("author":{"id":"8"},"content":"and <@7>"}})";
        const QByteArray plain22 = R"({"t":"MESSAGE_CREATE","d":{"id":"22","channel_id":"c1",)"
                                   R"("author":{"id":"8"},"content":"hi"}})";
        const auto list = [](const QList<QByteArray> &events) { return "[" + events.join(",") + "]"; };
        QTest::newRow("a mention after the read position") << list({mention21}) << true << Json(1);
        QTest::newRow("a late mention before the read position")
            << list({R"({"t":"MESSAGE_CREATE","d":{"id":"19","channel_id":"c1","author":{"id":"8"},)"
                     R"("content":"hi <@7>"}})"})
            << false << Json(0);
        QTest::newRow("a late mention at the read position")
            << list({R"({"t":"MESSAGE_CREATE","d":{"id":"20","channel_id":"c1","author":{"id":"8"},)"
                     R"("content":"hi <@7>"}})"})
            << false << Json(0);
        // Two mentions are waiting and one is deleted, which leaves 2 - 1 = 1.
        QTest::newRow("a deleted mention")
            << list({mention21, mention22, R"({"t":"MESSAGE_DELETE","d":{"id":"21","channel_id":"c1"}})"}) << true
            << Json(1);
        // The deleted message did not mention the user, so the count stays at 1 and must not go
        // down with each delete.
        QTest::newRow("a deleted message without a mention")
            << list({mention21, plain22, R"({"t":"MESSAGE_DELETE","d":{"id":"22","channel_id":"c1"}})"}) << true
            << Json(1);
        // Reading up to 21 has already brought the count to 0; the delete that follows must not
        // take it below.
        QTest::newRow("a mention read before it was deleted")
            << list({mention21,
                     R"({"t":"READ_STATE_UPDATE","d":{"channel_id":"c1","last_read_id":"21",)"
                     R"("mention_count":0}})",
                     R"({"t":"MESSAGE_DELETE","d":{"id":"21","channel_id":"c1"}})"})
            << false << Json(0);
        // Message 23 was not held, so the state cannot tell whether it mentioned the user, and the
        // count stays.
        QTest::newRow("a deleted message the channel never held")
            << list({mention21, R"({"t":"MESSAGE_DELETE","d":{"id":"23","channel_id":"c1"}})"}) << true << Json(1);
        // The count of 1 came from the service and the delete cannot lower it, as above. The last
        // event repeats position 21 with a count of 0, so an equal position has to be accepted and
        // not dropped as old.
        QTest::newRow("the service takes back a mention the channel never held")
            << list({R"({"t":"READ_STATE_UPDATE","d":{"channel_id":"c1","last_read_id":"21","mention_count":1}})",
                     R"({"t":"MESSAGE_DELETE","d":{"id":"23","channel_id":"c1"}})",
                     R"({"t":"READ_STATE_UPDATE","d":{"channel_id":"c1","last_read_id":"21","mention_count":0}})"})
            << false << Json(0);
    }
    void mentionsWaitOnlyAfterTheReadPosition()
    {
        QFETCH(QByteArray, events);
        QFETCH(bool, unread);
        QFETCH(Json, mentions);
        fixture.signIn(u"7"_s);
        const Json channels = decodeJson(R"([{"id":"c1","guild_id":"g1","type":"text","last_message_id":"20"}])");
        // READY has to come first: it brings the channel and the position that the row's events
        // are measured against.
        state()._gateway(
            JsonMap{{u"t"_s, u"READY"_s},
                    {u"d"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"g1"_s}, {u"channels"_s, channels}}}},
                                     {u"read_states"_s, decodeJson(R"([{"channel_id":"c1","last_read_id":"20",)"
                                                                   R"("mention_count":0}])")}}}});
        for (const Json &event : decodeJson(events).toList())
            state()._gateway(event.toMap());
        const ReadState held = state().unread().readState(state().guilds().guilds().first().channels().first());
        QCOMPARE(held.unread, unread);
        QCOMPARE(held.mentionCount, mentions);
    }

    // Each row sends a channel update and asks for the read state afterwards. Where the update
    // says nothing of reading, the state held before has to stay; where it does, as in the row
    // with last_read_id 20, the update's word counts.
    void aReplacedChannelRecordKeepsItsReadState_data()
    {
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<Json>("mentions");
        QTest::addColumn<QString>("lastRead");
        QTest::newRow("held from READY")
            << QByteArray(R"({"id":"c1","guild_id":"g1","type":"text","name":"renamed","last_message_id":"20"})")
            << u"c1"_s << true << Json(2) << u"10"_s;
        QTest::newRow("carried by the record it replaces")
            << QByteArray(R"({"id":"c2","guild_id":"g1","type":"text","name":"renamed","last_message_id":"20"})")
            << u"c2"_s << true << Json(4) << u"15"_s;
        // c3 was read to 20 and then received message 21 without a mention: unread, no mentions,
        // position still 20.
        QTest::newRow("after an arrival")
            << QByteArray(R"({"id":"c3","guild_id":"g1","type":"text","name":"renamed","last_message_id":"21"})")
            << u"c3"_s << true << Json(0) << u"20"_s;
        QTest::newRow("an update that says where the viewer read to")
            << QByteArray(R"({"id":"c1","guild_id":"g1","type":"text","last_message_id":"20",)"
                          R"("last_read_id":"20","mention_count":0,"unread":false})")
            << u"c1"_s << false << Json(0) << u"20"_s;
        QTest::newRow("a conversation") << QByteArray(R"({"id":"d1","type":"dm","name":"renamed"})") << u"d1"_s << true
                                        << Json(1) << u"10"_s;
    }
    void aReplacedChannelRecordKeepsItsReadState()
    {
        QFETCH(QByteArray, update);
        QFETCH(QString, channelId);
        QFETCH(bool, unread);
        QFETCH(Json, mentions);
        QFETCH(QString, lastRead);
        fixture.signIn(u"7"_s);
        // c2 carries its own read state, as a server's channels fetched on
        // their own do; the others have theirs from READY's list.
        const Json channels = decodeJson(R"([{"id":"c1","guild_id":"g1","type":"text","last_message_id":"20"},
                                             {"id":"c2","guild_id":"g1","type":"text","last_message_id":"20",
                                              "last_read_id":"15","mention_count":4,"unread":true},
                                             {"id":"c3","guild_id":"g1","type":"text","last_message_id":"20"}])");
        const Json dms = decodeJson(R"([{"id":"d1","type":"dm","last_message_id":"20"}])");
        const Json readStates = decodeJson(R"([{"channel_id":"c1","last_read_id":"10","mention_count":2},
                                               {"channel_id":"c3","last_read_id":"20"},
                                               {"channel_id":"d1","last_read_id":"10","mention_count":1}])");
        state()._gateway(
            JsonMap{{u"t"_s, u"READY"_s},
                    {u"d"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"g1"_s}, {u"channels"_s, channels}}}},
                                     {u"dms"_s, dms},
                                     {u"read_states"_s, readStates}}}});
        // The arrival for c3 comes before the update, so that the update has an unread mark to
        // preserve. It goes out in each row and leaves the other channels alone.
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_CREATE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"21"_s}, {u"channel_id"_s, u"c3"_s}}}});
        state()._gateway(JsonMap{{u"t"_s, u"CHANNEL_UPDATE"_s}, {u"d"_s, decodeJson(update)}});
        std::optional<Channel> held;
        for (const Channel &channel : state().guilds().guilds().first().channels())
            if (channel.id() == channelId)
                held = channel;
        for (const Channel &channel : state().directMessages().dms())
            if (channel.id() == channelId)
                held = channel;
        // The server's channels and the conversations were both searched, so a missing channel
        // means the update dropped it.
        QVERIFY(held);
        // The record is the update's.
        QCOMPARE(held->record()[u"name"], decodeJson(update).toMap()[u"name"]);
        // Read from the record the update put in place, so a state kept on the old record alone
        // would be missed here.
        const ReadState readState = state().unread().readState(*held);
        QCOMPARE(readState.unread, unread);
        QCOMPARE(readState.mentionCount, mentions);
        QCOMPARE(readState.lastReadId, lastRead);
    }

    // Two READYs bring equal channels in separate records. An arrival after the second must mark
    // the record now shown, not the one from the first, which an index made earlier could still
    // point to.
    void anArrivalAfterAnotherReadyMarksTheNewRecord()
    {
        fixture.signIn(u"7"_s);
        // Decodes its channels anew on each call, so the second READY shares no record with the
        // first.
        const auto ready = [&] {
            const Json channels = decodeJson(R"([{"id":"c1","type":"text","last_message_id":"20"}])");
            state()._gateway(JsonMap{
                {u"t"_s, u"READY"_s},
                {u"d"_s, JsonMap{{u"guilds"_s, JsonList{JsonMap{{u"id"_s, u"g1"_s}, {u"channels"_s, channels}}}},
                                 {u"read_states"_s, decodeJson(R"([{"channel_id":"c1","last_read_id":"20"}])")}}}});
            fixture.clock->advance(Milliseconds(0));
        };
        ready();
        // The first arrival builds the channel index over this payload.
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_CREATE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"21"_s}, {u"channel_id"_s, u"c1"_s}}}});
        ready();
        const Channel before = state().guilds().guilds().first().channels().first();
        // The second READY says read to 20 with 20 as the last message. Message 21, which arrived
        // before it, no longer counts.
        QVERIFY(!state().unread().readState(before).unread);
        state()._gateway(
            JsonMap{{u"t"_s, u"MESSAGE_CREATE"_s}, {u"d"_s, JsonMap{{u"id"_s, u"22"_s}, {u"channel_id"_s, u"c1"_s}}}});
        // Fetched again after the arrival, so that the check looks at what the server list holds
        // now and not at the channel taken before it.
        const Channel after = state().guilds().guilds().first().channels().first();
        QVERIFY(state().unread().readState(after).unread);
        QCOMPARE(after.record()[u"last_message_id"], Json(u"22"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(RealtimeTest)
#include "tst_realtime.moc"
