// Sending, a message's menu actions and paging through history, against the
// service double in virtual time.

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "support/failure.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Drives the real chat state against an in-process service double and checks three places after an
// action: the requests the double recorded, the double's own records, and the client's message
// cache. Most tests go through the same path: seed an account, add channels if needed,
// bootstrap(), select a channel, then call MessageActions and compare. Order matters, because
// channels must exist before bootstrap() to be listed, and a channel must be selected before
// sending or paging. Races are staged by holding one reply at the service, changing something
// meanwhile, and then letting the reply through. The fixture and the seeded account are the shared
// state, and init() resets them.
class MessageActionsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Empty until seed() runs; an empty userId is how bootstrap() knows that the test has not
    // seeded yet.
    FakeSeededAccount account;

    // These accessors look the object up on each call instead of keeping a reference, because the
    // fixture is started and stopped around each test.
    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    ChatState &chat() { return fixture.state->chat(); }
    MessageActions &actions() { return fixture.state->messageActions(); }

    // Call this directly when a test needs its own channels: seed(), then channelWith(), then
    // bootstrap(). Otherwise bootstrap() does the seeding itself.
    void seed() { account = service().seedAccount(); }

    // Signs in and loads everything; channels made before it are listed.
    void bootstrap()
    {
        // Seeding a second time would replace the ids that a test has already used to build its
        // channels, so an account made earlier is kept.
        if (account.userId.isEmpty())
            seed();
        const FakeSession session = service().signIn(account.userId);
        // The session has to be accepted before the state's own bootstrap, which loads on behalf
        // of the signed-in user.
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        // The unread summary can still be loading after bootstrap() completes. Waiting for it
        // keeps its traffic out of what follows, where tests count requests and expect exactly one
        // held reply.
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
        QVERIFY(fixture.waitForReady());
    }

    // The lookup's result is dereferenced unchecked, so call this after bootstrap() and with the
    // id of a channel the signed-in user can read.
    Channel channelOf(const QString &id) { return *chat()._readableChannel(id); }

    // Gives the first channel of the first seeded guild. The account must be seeded by then, since
    // first() may not be called on an empty list.
    QString general() const { return account.channelIds.value(account.guildIds.first()).first(); }

    // A channel of `count` messages by the user, a minute apart; made before
    // the bootstrap.
    QString channelWith(int count)
    {
        // The channel goes into the first seeded guild, so seed() must have run. Message number
        // index is stamped index minutes after midnight UTC: "message 40" is from 00:40. Tests
        // rely on this to work out which indices a page of fifty holds.
        const QString guildId = account.guildIds.first();
        const QString channelId = string(service().records().addChannel(guildId, u"long"_s)[u"id"]);
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        for (int index = 0; index < count; ++index)
            service().records().addMessage(channelId, account.userId, u"message %1"_s.arg(index),
                                           start.addSecs(60 * index));
        return channelId;
    }

    // Counts reads of the channel's plain message list. Windows around a message are read from a
    // path ending in "/context" and are not part of this number.
    int messageRequests(const QString &channelId)
    {
        return service().count("GET", u"/channels/%1/messages"_s.arg(channelId));
    }

    // Searches what the client holds for the channel, not the service's records. An empty result
    // means the message is not cached, so check it before dereferencing.
    std::optional<Message> cached(const QString &channelId, const QString &messageId)
    {
        for (const Message &message : chat().messages(channelId)) {
            if (message.id() == messageId)
                return message;
        }
        return std::nullopt;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, on the same test
    // object. The account is therefore cleared here, or bootstrap() would sign in with a user id
    // from the previous run.
    void init()
    {
        QVERIFY(fixture.start(true, true));
        account = FakeSeededAccount();
    }
    void cleanup() { fixture.stop(); }

    // A selection's page is read when it is asked for: an edit and a delete
    // heard while it is on its way stay, instead of the page's older copies.
    void aPageReadBeforeAnEditOrDeleteDoesNotUndoIt()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        const QList<Message> before = chat().messages(channelId);
        // The first and last messages play different parts, so two are needed: with a single one,
        // the edited and the deleted message would be the same.
        QVERIFY(before.size() >= 2);
        const QString editedId = before.last().id();
        const QString deletedId = before.first().id();

        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        // The selection is started but not awaited, so the test can act while it is under way. A
        // held count of 1 shows that the request has reached the service and that its reply is
        // waiting.
        const Completion<void> selected = share(chat().selectChannel(channelOf(channelId)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        JsonMap edited = service().records().message(channelId, editedId);
        edited.insert(u"content"_s, u"edited meanwhile"_s);
        edited.insert(u"edited_at"_s, FakeRecords::timestamp(fixture.clock->now()));
        // The event is handed straight to the state's gateway handler, so the edit has been heard
        // before the older page is let through.
        state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_UPDATE"_s}, {u"d"_s, edited.copy()}});
        // The service's records lose the message too, so the service and the client agree on the
        // delete; the held page, read earlier, still lists it.
        service().records().messages[channelId].removeIf(
            [&](const JsonMap &message) { return string(message[u"id"]) == deletedId; });
        state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_DELETE"_s},
                                 {u"d"_s, JsonMap{{u"id"_s, deletedId}, {u"channel_id"_s, channelId}}}});
        // The clock is virtual, so the stalled reply comes through only when the test moves time
        // forward. The spin that follows lets the client finish handling it.
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return selected.isDone(); }));
        result(selected);

        QVERIFY(!cached(channelId, deletedId));
        QVERIFY(cached(channelId, editedId));
        QCOMPARE(cached(channelId, editedId)->content(), u"edited meanwhile"_s);
    }

    // A message heard while the page was on its way, of the same
    // millisecond as the page's newest but later, is newer than the page too.
    void aMessageOfThePagesLastMillisecondStays()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        const Message newest = chat().messages(channelId).last();
        JsonMap later = newest.record().copy();
        // The copy keeps the newest message's times and differs in its id, which sorts later: an
        // id "123" becomes "1230", greater both as text and as a number. Comparing times alone
        // could not tell the two apart.
        later.insert(u"id"_s, newest.id() + u"0"_s);
        later.insert(u"content"_s, u"heard meanwhile"_s);
        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        const Completion<void> selected = share(chat().selectChannel(channelOf(channelId)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // The message is put into the client's cache and not into the service's records. The page
        // cannot bring it, so finding it afterwards shows that merging the page kept it.
        chat()._upsert(Message(later));
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return selected.isDone(); }));
        result(selected);
        QVERIFY(cached(channelId, newest.id() + u"0"_s));
        QCOMPARE(chat().messages(channelId).last().content(), u"heard meanwhile"_s);
    }

    // A delete elsewhere while a selection's page is on its way makes the
    // page stale, not the selection: it is read again, with what came since.
    void aPageMadeStaleOnItsWayIsReadAgain()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        service().armFault("GET", u"/channels/{id}/messages"_s, FakeFault::Stall);
        // Counted after the first selection has finished, so the two further reads expected below
        // are the stalled page and the one that replaces it.
        const int reads = messageRequests(channelId);
        const Completion<void> selected = share(chat().selectChannel(channelOf(channelId)));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // Added once the stalled page had already been read, so that page does not contain it. The
        // second read is what has to pick it up.
        const QString later = string(service().records().addMessage(channelId, account.friendId, u"later"_s)[u"id"]);
        // Stands in for the delete elsewhere. A page remembers which access generation it was
        // asked under, and one that comes back under a newer generation is not used.
        state().session().bumpMessageAccessGeneration();
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return selected.isDone(); }));
        result(selected);
        QCOMPARE(messageRequests(channelId), reads + 2);
        QVERIFY(cached(channelId, later));
    }

    // Both sends do reach the service, as the count of two POSTs shows. What makes them one
    // message is the shared nonce, and the cache grows by one. The spaces around the text must
    // survive as typed.
    void aRetryWithTheSameNonceGivesOneMessage()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        const qsizetype before = chat().messages(channelId).size();
        MessageActions::SendOptions options;
        options.nonce = u"1001-42"_s;
        await(actions().sendMessage(u"  hello  "_s, std::nullopt, options));
        await(actions().sendMessage(u"  hello  "_s, std::nullopt, options));
        // The gateway's copy of the same message merges by id as well.
        QTest::qWait(100);
        const QList<Message> messages = chat().messages(channelId);
        QCOMPARE(messages.size(), before + 1);
        QCOMPARE(messages.last().content(), u"  hello  "_s);
        QCOMPARE(service().count("POST", u"/channels/%1/messages"_s.arg(channelId)), 2);
        // A successful send also leaves a per-user flag in the preferences. A missing flag reads
        // as false here and fails the test.
        QVERIFY(fixture.preferences->boolean(u"mission:message:"_s + account.userId).value_or(false));
    }

    // With no nonce in the options the client makes its own, starting with the user's id and a
    // dash. The test reads it from the body of the recorded request, since the caller is not told
    // of it.
    void aSendWithoutNonceMakesOneFromTheUserAndTime()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        await(actions().sendMessage(u"hi"_s));
        const QList<FakeRequest> sent = service().requestsTo("POST", u"/channels/%1/messages"_s.arg(general()));
        QCOMPARE(sent.size(), 1);
        const QString nonce = string(sent.first().json().toMap()[u"nonce"]);
        QVERIFY(nonce.startsWith(account.userId + u"-"_s));
    }

    // The clock reads whole milliseconds and this one never moves: each send
    // is still its own, not a retry of the one before.
    void twoSendsInOneMillisecondGiveTwoMessages()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        // Two starting counts are taken: what the service stores and what the client shows. Both
        // must grow by two. Text, user, channel and time are the same for both sends, which leaves
        // the nonce to tell them apart.
        const qsizetype stored = service().records().messages.value(channelId).size();
        const qsizetype shown = chat().messages(channelId).size();
        await(actions().sendMessage(u"one"_s));
        await(actions().sendMessage(u"one"_s));
        const QList<FakeRequest> sent = service().requestsTo("POST", u"/channels/%1/messages"_s.arg(channelId));
        QCOMPARE(sent.size(), 2);
        QVERIFY(string(sent.at(0).json().toMap()[u"nonce"]) != string(sent.at(1).json().toMap()[u"nonce"]));
        QCOMPARE(service().records().messages.value(channelId).size(), stored + 2);
        // The gateway's copies merge by id, so they add nothing more.
        QTest::qWait(100);
        QCOMPARE(chat().messages(channelId).size(), shown + 2);
    }

    // Each row spoils a library message in one way: text beside it, an attachment beside it, or a
    // kind that is not accepted. The last row leaves text and attachments empty, so the kind alone
    // causes the refusal.
    void anInvalidLibraryMessageSendsNothing_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("attachments");
        QTest::addColumn<QString>("kind");
        QTest::newRow("with text") << u"look"_s << QStringList() << u"gif"_s;
        QTest::newRow("with attachments") << QString() << QStringList{u"a1"_s} << u"sticker"_s;
        QTest::newRow("unknown kind") << QString() << QStringList() << u"image"_s;
    }

    void anInvalidLibraryMessageSendsNothing()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, attachments);
        QFETCH(QString, kind);
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        MessageActions::SendOptions options;
        options.attachments = attachments;
        // The library id is the same in all rows and is what makes the send a library message.
        options.libraryId = u"lib-1"_s;
        options.libraryKind = kind;
        const std::optional<ArgumentError> failure =
            failureOf<ArgumentError>(actions().sendMessage(content, std::nullopt, options));
        QVERIFY(failure);
        QCOMPARE(failure->message, u"Invalid library message"_s);
        // A count of zero shows that the check runs in the client before anything is sent, not as
        // a refusal by the service.
        QCOMPARE(service().count("POST", u"/channels/%1/messages"_s.arg(general())), 0);
    }

    // The caller names the user it was writing as. If another user is signed in when the send
    // runs, it fails with the 401 a service would give, yet no POST is recorded, so the error is
    // made locally.
    void aSendForAnEarlierUserFailsBeforeAnyRequest()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        MessageActions::SendOptions options;
        options.expectedUserId = u"someone-else"_s;
        const ApiError error = *failureOf<ApiError>(actions().sendMessage(u"hi"_s, std::nullopt, options));
        QCOMPARE(error.code, u"unauthorized"_s);
        QCOMPARE(error.status, 401);
        QCOMPARE(service().count("POST", u"/channels/%1/messages"_s.arg(general())), 0);
    }

    // Nothing sent is a failure with its reason, never a quiet return the
    // composer would take for a send.
    void aSendThatSendsNothingFailsWithItsReason_data()
    {
        // The cause is a word the test below turns into one broken condition. The code is both the
        // expected error code and the key of its translated message.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("code");
        QTest::newRow("no conversation open") << u"closed"_s << MessageActions::unsentNoConversation;
        QTest::newRow("the thread is no longer open") << u"thread"_s << MessageActions::unsentThreadClosed;
        QTest::newRow("the send right gone") << u"right"_s << MessageActions::unsentNoPermission;
    }
    void aSendThatSendsNothingFailsWithItsReason()
    {
        QFETCH(QString, cause);
        QFETCH(QString, code);
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        MessageActions::SendOptions options;
        // One condition is broken per row, after a channel was selected normally: the open channel
        // is cleared, a thread root is named while no thread was opened, or a sanction is placed
        // on the session.
        if (cause == u"closed")
            fixture.state->navigation().setChannel(std::nullopt);
        if (cause == u"thread")
            options.threadRootId = u"12345"_s;
        if (cause == u"right")
            fixture.state->session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        const std::optional<ApiError> error =
            failureOf<ApiError>(actions().sendMessage(u"hi"_s, std::nullopt, options));
        QVERIFY(error);
        QCOMPARE(error->code, code);
        QCOMPARE(error->message, fixture.state->t(code));
        // The helper must recognise the code as meaning that nothing was sent, so a caller can
        // tell this failure from one the service reported.
        QVERIFY(MessageActions::unsent(error->code));
        QCOMPARE(service().count("POST", u"/channels/%1/messages"_s.arg(general())), 0);
    }

    // One refusal has to reach both places that hold the conversation: the direct message list and
    // the channel open in navigation. Once the block is recorded there, sending again fails at
    // once with the same code and status.
    void aBlockReportedByTheServiceMarksTheConversation()
    {
        bootstrap();
        const QString dmId = account.dmId;
        await(chat().selectChannel(channelOf(dmId)));
        // Replies are queued per method and path, so this refusal answers the first POST and the
        // queued channel record answers the GET that follows it.
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(dmId),
                          FakeReply::error(403, u"dm_blocked"_s, u"Blocked"_s));
        // The send state read again afterwards agrees with the refusal.
        service().enqueue(
            "GET", u"/channels/%1"_s.arg(dmId),
            FakeReply::json(JsonMap{
                {u"id"_s, dmId}, {u"type"_s, u"dm"_s}, {u"can_send"_s, false}, {u"dm_send_code"_s, u"dm_blocked"_s}}));
        const ApiError error = *failureOf<ApiError>(actions().sendMessage(u"hi"_s));
        QCOMPARE(error.code, u"dm_blocked"_s);
        std::optional<Channel> listed;
        for (const Channel &channel : state().directMessages().dms()) {
            if (channel.id() == dmId)
                listed = channel;
        }
        QVERIFY(listed);
        QCOMPARE(listed->dmSendCode(), std::optional<QString>(u"dm_blocked"_s));
        QCOMPARE(state().navigation().channel()->dmSendCode(), std::optional<QString>(u"dm_blocked"_s));
        // The next send is refused here, without a request.
        const int sent = service().count("POST", u"/channels/%1/messages"_s.arg(dmId));
        const ApiError again = *failureOf<ApiError>(actions().sendMessage(u"hi"_s));
        QCOMPARE(again.code, u"dm_blocked"_s);
        QCOMPARE(again.status, 403);
        QCOMPARE(service().count("POST", u"/channels/%1/messages"_s.arg(dmId)), sent);
    }

    void aMutedSenderIsSentToSafety()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        // The service's code is a plain "forbidden", accompanied by an end time and a case id. The
        // caller sees "messageMuted" instead, while the status stays 403.
        service().enqueue("POST", u"/channels/%1/messages"_s.arg(general()),
                          FakeReply::json(JsonMap{{u"error"_s, JsonMap{{u"code"_s, u"forbidden"_s},
                                                                       {u"until"_s, u"2030-01-01T00:00:00Z"_s},
                                                                       {u"case_id"_s, u"c1"_s}}}},
                                          403));
        const ApiError error = *failureOf<ApiError>(actions().sendMessage(u"hi"_s));
        QCOMPARE(error.code, u"messageMuted"_s);
        QCOMPARE(error.status, 403);
        // The failure also moves the user: navigation ends on the safety page, and the translated
        // text is shown as the state's error.
        QCOMPARE(state().navigation().page(), u"safety"_s);
        QCOMPARE(state().errorText(), std::optional<QString>(state().t(u"messageMuted")));
    }

    void editReactionAndDeleteReachTheCacheAndTheWindow()
    {
        seed();
        const QString channelId = channelWith(80);
        bootstrap();
        // This refers to the service's live list and is no snapshot, so the ids needed later are
        // copied out before anything is changed or deleted.
        const QList<JsonMap> &held = service().records().messages[channelId];
        const QString target = string(held.at(40)[u"id"]);
        // The window around an older message and the channel's own latest page
        // both hold the message edited below.
        await(chat().selectChannel(channelOf(channelId)));
        // With eighty messages and a page of fifty, the newest page holds indices 30 to 79. Index
        // 50 is in it and also lies close to the window's centre at 40, so both lists contain it.
        const QString latest = string(held.at(50)[u"id"]);
        await(chat().selectChannel(channelOf(channelId), target));
        QVERIFY(chat().browsingMessageContext());

        // Looks the message up in the context window afresh on each call, so it sees changes made
        // since. It needs an open window, because the context is dereferenced unchecked.
        const auto inWindow = [&](const QString &id) -> std::optional<JsonMap> {
            for (const JsonMap &message : chat().messageContext()->messages()) {
                if (string(message[u"id"]) == id)
                    return message;
            }
            return std::nullopt;
        };
        QVERIFY(cached(channelId, latest));
        QVERIFY(inWindow(latest));
        const Message message = *cached(channelId, latest);
        await(actions().messageAction(message, u"edit"_s, u"changed"_s));
        QCOMPARE(cached(channelId, latest)->content(), u"changed"_s);
        QCOMPARE(string((*inWindow(latest))[u"content"]), u"changed"_s);

        // The revision is read before the reaction so that the test can see it grow; a changed
        // reaction has to count as a change to the channel's messages.
        const qint64 revision = chat().messageRevision(channelId);
        await(actions().messageAction(message, u"reaction"_s, u"👍"_s));
        // Unlike the edit, whose text is checked as soon as the action returns, the reaction may
        // appear a little later, so the test waits for it.
        QVERIFY(spinUntil([&] { return !objects(cached(channelId, latest)->record()[u"reactions"]).isEmpty(); }));
        QVERIFY(chat().messageRevision(channelId) > revision);
        QCOMPARE(
            service().requestsTo("PUT", u"/channels/%1/messages/%2/reactions/👍/@me"_s.arg(channelId, latest)).size(),
            1);

        // Deleting raises the access generation, the same counter that makes a page already on its
        // way stale. That keeps such a page from bringing the deleted message back.
        const qint64 access = state().session().messageAccessGeneration();
        await(actions().messageAction(message, u"delete"_s));
        QVERIFY(!cached(channelId, latest));
        QVERIFY(!inWindow(latest));
        QVERIFY(state().session().messageAccessGeneration() > access);
    }

    void aReactionIsTakenBackAndAGoneOneCountsAsDone()
    {
        bootstrap();
        const QString channelId = general();
        await(chat().selectChannel(channelOf(channelId)));
        const Message message = chat().messages(channelId).last();
        // Reads the reactions from the cache on each call rather than from the message taken
        // above. The message must still be cached, as the lookup is dereferenced unchecked.
        const auto reactions = [&] { return objects(cached(channelId, message.id())->record()[u"reactions"]); };
        const QString path = u"/channels/%1/messages/%2/reactions/🔥/@me"_s.arg(channelId, message.id());

        await(actions().messageAction(message, u"reaction"_s, u"🔥"_s));
        QVERIFY(spinUntil([&] { return reactions().size() == 1; }));
        // The viewer's own reaction carries a "me" mark, which sets it apart from one given by
        // somebody else.
        QVERIFY(reactions().at(0).toMap()[u"me"].isTrue());

        const qint64 revision = chat().messageRevision(channelId);
        await(actions().messageAction(message, u"removeReaction"_s, u"🔥"_s));
        QCOMPARE(service().requestsTo("DELETE", path).size(), 1);
        QVERIFY(chat().messageRevision(channelId) > revision);
        // The service's event takes the viewer's reaction off the message.
        QVERIFY(spinUntil([&] { return reactions().isEmpty(); }));

        // Taken back elsewhere already: the service's not-found is no failure.
        await(actions().messageAction(message, u"removeReaction"_s, u"🔥"_s));
        // The second DELETE is really sent; the client does not skip it because the reaction is
        // gone locally. The await above would fail if the not-found were passed on as an error.
        QCOMPARE(service().requestsTo("DELETE", path).size(), 2);
        QVERIFY(reactions().isEmpty());
    }

    void deletingAMessageAlreadyGoneStillRemovesIt()
    {
        seed();
        const QString channelId = channelWith(3);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        const Message message = chat().messages(channelId).last();
        // The message is taken from the service's records behind the client's back, so the delete
        // names something the service no longer has while the client still shows it.
        service().records().messages[channelId].removeLast();
        await(actions().messageAction(message, u"delete"_s));
        QVERIFY(!cached(channelId, message.id()));
    }

    void anEditRewritesTheStoredCopy()
    {
        seed();
        const QString channelId = channelWith(3);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        // Lets a write still due from the selection happen first, so it is not mistaken for the
        // one the edit asks for.
        fixture.clock->advance(ChatState::storedHistoryInterval);
        const QString key = u"messages.%1.%2"_s.arg(account.userId, channelId);
        const Message message = chat().messages(channelId).last();
        // Answered without the service's echo: only the edit itself can ask
        // for the rewrite.
        JsonMap edited = message.record().copy();
        edited.insert(u"content"_s, u"changed"_s);
        service().enqueue("PATCH", u"/channels/%1/messages/%2"_s.arg(channelId, message.id()), FakeReply::json(edited));
        await(actions().messageAction(message, u"edit"_s, u"changed"_s));
        fixture.clock->advance(ChatState::storedHistoryInterval);
        const QString stored = fixture.preferences->text(key).value_or(QString());
        // The stored history is searched as raw text. With three messages the last one reads
        // "message 2", so the new text must be there and that old text must be gone.
        QVERIFY(stored.contains(u"changed"));
        QVERIFY(!stored.contains(u"message 2"));
    }

    // A newer page that replaced the cache while an edit was on its way left
    // the edited message behind: put back, it would stand above a hole that
    // paging back never fills.
    void anEditThatOutlivedItsPageWaitsForPagingBack()
    {
        seed();
        const QString channelId = channelWith(52);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        // Of 52 messages the page holds indices 2 to 51, so the oldest one cached is "message 2".
        // After three more arrive, the newest page covers 5 to 54. Putting "message 2" back would
        // leave 3 and 4 missing below it.
        const Message oldest = chat().messages(channelId).first();
        service().armFault("PATCH", u"/channels/{id}/messages/{message}"_s, FakeFault::Stall);
        const Completion<void> edit = share(actions().messageAction(oldest, u"edit"_s, u"changed"_s));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        for (int index = 0; index < 3; ++index)
            service().records().addMessage(channelId, account.friendId, u"later %1"_s.arg(index));
        // Only the edit's route is stalled, so this selection completes and replaces the cached
        // page while the edit is still held.
        await(chat().selectChannel(channelOf(channelId)));
        const QString pageStart = chat().messages(channelId).first().id();
        QVERIFY(pageStart != oldest.id());
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return edit.isDone(); }));
        result(edit);
        QVERIFY(!cached(channelId, oldest.id()));
        QCOMPARE(chat().messages(channelId).first().id(), pageStart);
        QCOMPARE(chat().messages(channelId).size(), 50);
    }

    void anEditThatOutlivedTheMessagesDeleteLeavesItGone_data()
    {
        // Where the message stands among the channel's five.
        QTest::addColumn<int>("index");
        // Index 4 is the harder case: once it is gone the page ends at index 3, so the target
        // looks like a message that came after the page was read. Index 2 has listed neighbours on
        // both sides.
        QTest::newRow("the newest, past the page's end") << 4;
        QTest::newRow("inside the page") << 2;
    }
    // Another device deleted the message while this one's edit was on its
    // way, and this session never heard the delete (a session refused its
    // resume): the newest page, which no longer lists it, is the only news
    // of the delete, and the edit's late reply must not bring it back.
    void anEditThatOutlivedTheMessagesDeleteLeavesItGone()
    {
        QFETCH(int, index);
        seed();
        const QString channelId = channelWith(5);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        const Message target = chat().messages(channelId).at(index);
        service().armFault("PATCH", u"/channels/{id}/messages/{message}"_s, FakeFault::Stall);
        const Completion<void> edit = share(actions().messageAction(target, u"edit"_s, u"changed"_s));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // Removed directly from the records, with no delete event handed to the client.
        service().records().messages[channelId].removeIf(
            [&](const JsonMap &message) { return string(message[u"id"]) == target.id(); });
        await(chat().selectChannel(channelOf(channelId)));
        // Checked before the edit's reply is let through, so that the same check after it shows
        // what the late reply did. Five messages less the deleted one leave four.
        QVERIFY(!cached(channelId, target.id()));
        fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] { return edit.isDone(); }));
        result(edit);
        QVERIFY(!cached(channelId, target.id()));
        QCOMPARE(chat().messages(channelId).size(), 4);
    }

    // The composer compares the drafts' generation: drafts forgotten with a
    // new session family or a sign-out change its scope.
    void composerScopeFollowsTheDrafts()
    {
        bootstrap();
        await(chat().selectChannel(channelOf(general())));
        SessionTextDrafts &drafts = chat().textDrafts();
        // A save names the generation it was written under, which ties the draft to the current
        // scope.
        drafts.save(account.userId, general(), u"half a thought"_s, drafts.generation());
        const qint64 first = actions().chatComposerScope().drafts;
        QCOMPARE(first, qint64(drafts.generation()));

        // The same user signs in again, so it is the new session and not a change of user that
        // clears the draft and raises the generation.
        const FakeSession other = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(other)));
        QCOMPARE(drafts.read(account.userId, general()), QString());
        const qint64 second = actions().chatComposerScope().drafts;
        QVERIFY(second > first);

        drafts.save(account.userId, general(), u"another"_s, drafts.generation());
        await(state().logout());
        QCOMPARE(drafts.read(account.userId, general()), QString());
        QVERIFY(actions().chatComposerScope().drafts > second);
    }

    void pinningTwiceUnpins()
    {
        seed();
        const QString channelId = channelWith(2);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        const Message message = chat().messages(channelId).last();
        const QString path = u"/channels/%1/pins/%2"_s.arg(channelId, message.id());
        await(actions().messageAction(message, u"pin"_s));
        // The test's own message value shows the new flag, so the action changes the record behind
        // it. The second call, given the same value, finds it pinned and sends a DELETE to the
        // path that was first sent a PUT.
        QVERIFY(message.record()[u"pinned"].isTrue());
        await(actions().messageAction(message, u"pin"_s));
        QVERIFY(message.record()[u"pinned"].isFalse());
        QCOMPARE(service().count("PUT", path), 1);
        QCOMPARE(service().count("DELETE", path), 1);
    }

    void favouriteAndReminder()
    {
        seed();
        const QString channelId = channelWith(1);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        const Message message = chat().messages(channelId).last();
        await(actions().messageAction(message, u"favorite"_s));
        QVERIFY(service().records().favorites.value(account.userId).contains(message.id()));
        // A local time goes out as UTC.
        const QDateTime at(QDate(2026, 3, 1), QTime(9, 30), QTimeZone(3600));
        await(actions().messageAction(message, u"remind"_s, at));
        const JsonMap reminder = service().records().reminders.value(account.userId).first();
        QCOMPARE(string(reminder[u"message_id"]), message.id());
        QCOMPARE(string(reminder[u"remind_at"]), u"2026-03-01T08:30:00.000Z"_s);
    }

    // Of 120 messages, selecting loads 50 and the two history calls add 50 and 20. The short third
    // page does not yet mark the channel as exhausted; the next call, which finds nothing older,
    // does. After that, paging in either direction sends no message request.
    void pagingReachesTheFirstMessageAndStops()
    {
        seed();
        const QString channelId = channelWith(120);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        QCOMPARE(chat().messages(channelId).size(), 50);
        await(actions().history());
        await(actions().history());
        QCOMPARE(chat().messages(channelId).size(), 120);
        const QList<Message> all = chat().messages(channelId);
        // Compares neighbours to show that older pages were joined in order; equal times are
        // allowed.
        for (qsizetype index = 1; index < all.size(); ++index)
            QVERIFY(all.at(index - 1).time() <= all.at(index).time());
        QVERIFY(!chat().historyExhausted().contains(channelId));
        await(actions().history());
        QVERIFY(chat().historyExhausted().contains(channelId));
        const int requests = messageRequests(channelId);
        await(actions().history());
        await(actions().history(true));
        QCOMPARE(messageRequests(channelId), requests);
    }

    void newerPagesOnlyInsideAContextWindow()
    {
        seed();
        const QString channelId = channelWith(200);
        bootstrap();
        const QList<JsonMap> &held = service().records().messages[channelId];
        const QString target = string(held.at(20)[u"id"]);
        // The window opens around index 20 of 200, far from the newest message, so there are newer
        // pages to read.
        await(chat().selectChannel(channelOf(channelId), target));
        QVERIFY(actions().hasNewerContext());
        int pages = 0;
        // The cap of ten turns a window that never reaches the end into a failed check instead of
        // an endless loop.
        while (actions().hasNewerContext() && pages < 10) {
            await(actions().history(true));
            ++pages;
        }
        QVERIFY(!actions().hasNewerContext());
        // Only newer pages were asked for, so a total of 200 also shows that the first window
        // reached back to index 0.
        QCOMPARE(actions().messages().size(), 200);
        QCOMPARE(actions().messages().last().id(), string(held.last()[u"id"]));
        // Context reads are counted before and after one more call at the end of the window; equal
        // counts show that the call sent no further context request.
        int contextRequests = 0;
        for (const FakeRequest &request : service().requests())
            contextRequests += request.path.endsWith(u"/context"_s) ? 1 : 0;
        await(actions().history(true));
        int after = 0;
        for (const FakeRequest &request : service().requests())
            after += request.path.endsWith(u"/context"_s) ? 1 : 0;
        QCOMPARE(after, contextRequests);
    }

    void aMissingChannelWhilePagingDropsItsHistory()
    {
        seed();
        const QString channelId = channelWith(60);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        // Queued after the selection has loaded its page, so it is the older page that gets the
        // 404. The paging call itself completes without failing; the error appears in the state's
        // error text and the channel's cached history is dropped.
        service().enqueue("GET", u"/channels/%1/messages"_s.arg(channelId),
                          FakeReply::error(404, u"not_found"_s, u"Unknown channel"_s));
        await(actions().history());
        QVERIFY(!chat().messageCache().contains(channelId));
        QVERIFY(state().errorText().has_value());
    }

    void aPageThatArrivesAfterSwitchingChannelIsDropped()
    {
        seed();
        const QString channelId = channelWith(60);
        bootstrap();
        await(chat().selectChannel(channelOf(channelId)));
        // The existing handler is kept and wrapped: it still builds the replies, but those for
        // this one channel are held. The general channel uses the same route, and its page must
        // get through while the other waits.
        const FakeHandler messages = service().routeHandler("GET", u"/channels/{id}/messages"_s);
        service().route("GET", u"/channels/{id}/messages"_s, [messages, channelId](const FakeRequest &request) {
            FakeReply reply = messages(request);
            if (request.param(u"id"_s) == channelId)
                reply.held();
            return reply;
        });
        bool done = false;
        // The coroutine runs up to its first wait at once and goes on after the returned task is
        // dropped. It takes what it needs as parameters, not captures, because the lambda object
        // is gone by the time it resumes. The flag it writes lives in this function, which waits
        // for it before returning.
        [](MessageActions &area, bool *finished) -> QCoro::Task<> {
            co_await area.history();
            *finished = true;
        }(actions(), &done);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // The switch is finished before the held page is released, so the page arrives when
        // another channel is open.
        await(chat().selectChannel(channelOf(general())));
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return done; }));
        // The channel's page holds indices 10 to 59. Had the late page been merged, the ten older
        // messages would have made it 60.
        QCOMPARE(chat().messages(channelId).size(), 50);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be included
// here, after the class.
PLIMOR_TEST_GUILESS_MAIN(MessageActionsTest)
#include "tst_message_actions.moc"
