// The thread pane against the double: a reply link opening at the reply, a
// failed page with its retry, Enter in the side pane and on the full page,
// one send at a time, a closed forum post, and rows that keep their widgets
// when a reply arrives.
#include "core/json/readers.h"
#include "data/gateway/socket_gateway.h"
#include "state/chat/chat_state.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_page.h"
#include "ui/chat/message_tile.h"
#include "ui/chat/open_thread.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/page/lazy_rows.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Tests the thread pane on its own, on the narrow page and inside the chat page. Most tests
// connect first, seed a root with replies in the service, open the thread through the state and
// then put a pane in a window. The pane finds its thread in the state, so the thread has to be
// active before a pane can show it. Replies made by a test reach the pane as gateway events, which
// need the fixture's clock to advance.
class ThreadPaneTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString general() const { return _account.channelIds.value(_account.guildIds.first()).first(); }

    // Signs the account in and returns once the gateway has said READY. The name hides QObject's
    // own connect within this class, which is why the signal calls below are written out in full.
    void connect()
    {
        _account = service().seedAccount();
        const FakeSession session = service().signIn(_account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        bool ready = false;
        // Listening starts before bootstrap so that an early READY is not missed.
        QObject::connect(_fixture.gateway.get(), &SocketGateway::events, this,
                         [&ready](const JsonMap &event) { ready = ready || string(event[u"t"]) == u"READY"; });
        await(state().bootstrap());
        QVERIFY(spinUntil([&] { return ready; }));
        // The handler writes to a local variable, so it must be gone before this method returns.
        QObject::disconnect(_fixture.gateway.get(), &SocketGateway::events, this, nullptr);
        // Runs what is already due on the clock, so the context starts from a settled state.
        _fixture.clock->advance(Milliseconds(0));
        _context = test::stateContext(_fixture.state.get());
    }

    // A root by the friend with `count` replies from the friend and the other
    // member in turn.
    JsonMap seedThread(int count, JsonMap extra = JsonMap())
    {
        JsonMap root = records().addMessage(general(), _account.friendId, u"Where do we meet?"_s);
        // Extra fields, such as the forum data of a post, go on the root before its replies are
        // added.
        for (const JsonEntry &entry : extra)
            root.insert(entry.key, entry.value);
        for (int index = 0; index < count; ++index)
            records().addMessage(general(), index % 2 ? _account.memberId : _account.friendId, u"reply %1"_s.arg(index),
                                 std::nullopt, string(root[u"id"]));
        // A root without replies gets no thread entry at all, instead of one with a count of 0.
        if (count > 0)
            root.insert(u"thread"_s, JsonMap{{u"count"_s, count}});
        return root;
    }

    // Gives the ids in the order the service stores them, which is the order in which seedThread
    // added them. Index 0 is therefore the oldest reply.
    QStringList replyIds(const QString &rootId)
    {
        QStringList ids;
        for (const JsonMap &message : records().messages.value(general())) {
            if (string(message[u"thread_root_id"]) == rootId)
                ids.append(string(message[u"id"]));
        }
        return ids;
    }

    // Ends only when the state lists the channel among those with threads; opening one before that
    // would be too early.
    void openChannel()
    {
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.first()));
        await(state().chat().selectChannel(*state().chat()._readableChannel(general())));
        QVERIFY(spinUntil([&] { return state().threads().threadChannels().contains(general()); }));
    }

    // Opens the channel and the thread of `root` as the chip would.
    std::shared_ptr<ThreadConversation> openThread(const JsonMap &root)
    {
        // The channel must be selected first, since the thread is opened within it. The result may
        // be null, and callers check it.
        openChannel();
        await(state().threads().openThread(Message(root)));
        return state().threads().activeThread();
    }

    // Lets the state's once-a-frame flush of realtime events run.
    bool settle(const std::function<bool()> &done)
    {
        // The clock is advanced on every poll, by zero, so whatever has come due runs before the
        // condition is looked at.
        return spinUntil([&] {
            _fixture.clock->advance(Milliseconds(0));
            return done();
        });
    }

    // The window a pane is shown in, as wide as a side pane.
    static std::unique_ptr<QWidget> paneWindow(QWidget *pane, QSize size = QSize(380, 560))
    {
        // The layout makes the window the pane's parent, so the pane dies with the returned
        // pointer and callers must keep that alive. The window is already shown, but not
        // necessarily exposed.
        auto window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(pane);
        window->resize(size);
        window->show();
        return window;
    }

    // The pane's row 1: the paging row as built now.
    static QWidget *pagingRow(ThreadPane *pane)
    {
        // Looked up anew for each use, because the row is rebuilt as the paging state changes and
        // a kept pointer could be stale. It is null while the list has no live widget for the row.
        return pane->rows()->liveRowFor(QString::fromLatin1(ThreadPane::olderKey));
    }

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start(true, true)); }
    // The context uses the fixture's state and is released before the fixture stops.
    void cleanup()
    {
        _context.reset();
        _fixture.stop();
    }

    // Selecting the channel with a reply's id must open that reply's thread without a separate
    // call. The target is number 21 of 60, so there are older replies above it and many below.
    void aReplyLinkOpensAtTheReply()
    {
        connect();
        const QString rootId = string(seedThread(60)[u"id"]);
        const QString focused = replyIds(rootId).at(20);
        await(state().chat().selectChannel(*state().chat()._readableChannel(general()), focused));
        const std::shared_ptr<ThreadConversation> thread = state().threads().activeThread();
        QVERIFY(thread && thread->focusedReplyId == focused);

        auto *pane = new ThreadPane(*_context, rootId, false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(pane->keys().first(), QString::fromLatin1(ThreadPane::rootKey));
        QCOMPARE(pane->keys().at(1), QString::fromLatin1(ThreadPane::olderKey));

        // The focused reply stands at the top of the view...
        QWidget *viewport = pane->rows()->scrollArea()->viewport();
        QVERIFY(spinUntil([&] {
            // The position is measured in the viewport, and up to 8 px off the top edge is
            // accepted.
            MessageTile *tile = pane->tileFor(focused);
            return tile && tile->isVisible() && std::abs(tile->mapTo(viewport, QPoint()).y()) <= 8;
        }));
        // The list builds only rows near the view, so a missing root tile shows that the pane did
        // not start at the top.
        QVERIFY(!pane->tileFor(rootId));
        // ...and the root and the older replies are above it.
        QVERIFY(pane->rows()->distanceToTop() > 0);
        pane->rows()->scrollArea()->verticalScrollBar()->setValue(0);
        // Reply 19 comes directly before the focused one, so its tile shows that the older replies
        // had been loaded too and not just the root.
        QVERIFY(spinUntil([&] { return pane->tileFor(rootId) && pane->tileFor(replyIds(rootId).at(19)); }));
        QVERIFY(pane->tileFor(rootId)->options().compact);
        // The root offers no reply action, unlike the replies below it.
        QVERIFY(!pane->tileFor(rootId)->options().onReply);
    }

    // The focus is at index 10, which leaves 19 newer replies in a thread of 30 and 49 in one of
    // 60. The first fits into the loaded window, the second does not and needs the row for newer
    // replies.
    void newerRepliesLoadUntilTheThreadEnds_data()
    {
        QTest::addColumn<int>("replies");
        QTest::addColumn<bool>("newerFirst");
        QTest::newRow("the window holds the rest") << 30 << false;
        QTest::newRow("more beyond the window") << 60 << true;
    }
    void newerRepliesLoadUntilTheThreadEnds()
    {
        QFETCH(int, replies);
        QFETCH(bool, newerFirst);
        connect();
        const QString rootId = string(seedThread(replies)[u"id"]);
        // The channel talks on after the thread.
        for (int index = 0; index < 40; ++index)
            records().addMessage(general(), _account.friendId, u"later %1"_s.arg(index));
        // The channel's 40 later messages are newer than the whole thread, so the end of the
        // thread cannot be mistaken for the end of the channel.
        await(state().chat().selectChannel(*state().chat()._readableChannel(general()), replyIds(rootId).at(10)));
        QVERIFY(state().threads().activeThread());

        auto *pane = new ThreadPane(*_context, rootId, false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString newer = QString::fromLatin1(ThreadPane::newerKey);
        QCOMPARE(pane->keys().last() == newer, newerFirst);
        if (!newerFirst)
            return;
        // The button exists only while its row is live, so the list has to be scrolled down to it
        // first.
        pane->rows()->scrollToBottom();
        QVERIFY(spinUntil([&] { return pane->rows()->liveRowFor(newer); }));
        pane->rows()->liveRowFor(newer)->findChild<PButton *>(u"thread-load-newer"_s)->click();
        QVERIFY(spinUntil([&] { return pane->keys().last() != newer; }));
        // The first two keys are the root and the paging row. The rest must equal the stored
        // replies, which rules out gaps, repeats and messages from outside the thread.
        QCOMPARE(pane->keys().mid(2), replyIds(rootId));
    }

    void aFailedPageShowsItsErrorAndRetries()
    {
        connect();
        const JsonMap root = seedThread(3);
        // The usual handler is kept so that the replacement can pass on what it does not fail.
        const FakeHandler page = service().routeHandler("GET", u"/channels/{id}/messages"_s);
        bool failing = true;
        // Only requests with a "thread" parameter fail, so the channel itself still loads. The
        // flag is captured by reference: setting it to false later mends the route without
        // replacing it again.
        service().route("GET", u"/channels/{id}/messages"_s, [&failing, page](const FakeRequest &request) {
            if (failing && request.query.hasQueryItem(u"thread"_s))
                return FakeReply::error(500, u"internal"_s, u"Broken"_s);
            return page(request);
        });
        const std::shared_ptr<ThreadConversation> thread = openThread(root);
        QVERIFY(thread && thread->error);

        auto *pane = new ThreadPane(*_context, string(root[u"id"]), false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(spinUntil([&] { return pagingRow(pane); }));
        auto *error = pagingRow(pane)->findChild<QLabel *>(u"thread-error"_s);
        QVERIFY(error);
        // The row must show the error the conversation holds, word for word.
        QCOMPARE(error->text(), *thread->error);
        // No composer under a failed page.
        QVERIFY(!pane->composer());

        failing = false;
        // The same button loads earlier replies and retries; after a failure just its label
        // differs.
        auto *retry = pagingRow(pane)->findChild<PButton *>(u"thread-load-earlier"_s);
        QVERIFY(retry);
        QCOMPARE(retry->label(), u"retry"_s);
        retry->click();
        // Five keys are the root, the paging row and three replies. The loading flag must be down
        // as well, so the checks below do not run in the middle of the retry.
        QVERIFY(spinUntil([&] { return pane->keys().size() == 5 && !thread->loading; }));
        QVERIFY(!thread->error);
        QVERIFY(spinUntil([&] { return pagingRow(pane) && !pagingRow(pane)->findChild<QLabel *>(u"thread-error"_s); }));
        // Once the page has loaded, the composer comes back.
        QVERIFY(pane->composer());
    }

    // Enter sends in the side pane and makes a line break on the full page. Shift+Enter makes a
    // line break in the side pane, and spaces alone neither send nor gain a break.
    void enterSendsOnlyBesideTheConversation_data()
    {
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sends");
        QTest::newRow("side pane, Enter") << false << int(Qt::NoModifier) << u" See you there "_s << true;
        QTest::newRow("side pane, Shift+Enter") << false << int(Qt::ShiftModifier) << u"See you"_s << false;
        QTest::newRow("side pane, only spaces") << false << int(Qt::NoModifier) << u"   "_s << false;
        QTest::newRow("full page, Enter") << true << int(Qt::NoModifier) << u"See you"_s << false;
    }
    void enterSendsOnlyBesideTheConversation()
    {
        QFETCH(bool, fullScreen);
        QFETCH(int, modifiers);
        QFETCH(QString, typed);
        QFETCH(bool, sends);
        connect();
        const JsonMap root = seedThread(2);
        const QString rootId = string(root[u"id"]);
        QVERIFY(openThread(root));
        auto *pane = new ThreadPane(*_context, rootId, fullScreen);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ThreadComposerField *field = pane->composer();
        QVERIFY(field);
        // Typed keys go through the field's own key handling, which is what is tested here, so it
        // gets the focus as it would in use.
        field->setFocus();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));

        const QString path = u"/channels/"_s + general() + u"/messages"_s;
        if (sends) {
            QVERIFY(spinUntil([&] { return service().count("POST", path) == 1; }));
            const JsonMap body = object(service().requestsTo("POST", path).first().json());
            // The text goes out trimmed, " See you there " as "See you there", and names the root
            // it belongs to.
            QCOMPARE(string(body[u"content"]), typed.trimmed());
            QCOMPARE(string(body[u"thread_root_id"]), rootId);
            QVERIFY(spinUntil([&] { return field->toPlainText().isEmpty() && !pane->sending(); }));
            // Two replies were seeded, so the root, the paging row and three replies make five
            // keys once the sent one has arrived.
            QVERIFY(settle([&] { return pane->keys().size() == 5; }));
            return;
        }
        // Nothing can be waited for when no request is expected, so a short pause gives an
        // unwanted one time to show up.
        QTest::qWait(50);
        QCOMPARE(service().count("POST", path), 0);
        // Whatever did not send stays in the field, with the line break the
        // key made.
        const bool lineBreak = modifiers == int(Qt::ShiftModifier) || fullScreen;
        // Shift+Enter and Enter on the full page leave "See you" with a line break behind it,
        // while the three spaces stay exactly as typed.
        QCOMPARE(field->toPlainText(), lineBreak ? typed + u"\n"_s : typed);
    }

    // Sends a reply aimed at another reply, tries a second send while the first is under way, and
    // checks that one request went out with the right target.
    void oneSendAtATimeWithTheReplyTarget()
    {
        connect();
        const JsonMap root = seedThread(2);
        const QString rootId = string(root[u"id"]);
        QVERIFY(openThread(root));
        auto *pane = new ThreadPane(*_context, rootId, false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString target = replyIds(rootId).at(1);
        QVERIFY(spinUntil([&] { return pane->tileFor(target); }));
        // The reply action of a reply row aims the composer at it.
        pane->tileFor(target)->options().onReply();
        QVERIFY(pane->replyTarget() && pane->replyTarget()->id() == target);
        QVERIFY(pane->findChild<QWidget *>(u"thread-reply-line"_s)->isVisible());

        pane->composer()->setPlainText(u"On my way"_s);
        pane->send();
        // Sending must be true as soon as send returns, before any event is handled, because this
        // is what holds back the second call below.
        QVERIFY(pane->sending());
        QVERIFY(!pane->composer()->isEnabled());
        QVERIFY(!pane->sendButton()->isEnabled());
        // This call is made directly, as the disabled button alone would not prove that send
        // guards itself.
        pane->send();
        const QString path = u"/channels/"_s + general() + u"/messages"_s;
        QVERIFY(spinUntil([&] { return !pane->sending(); }));
        // Counted after the first send has ended, so a second request would have been seen by now.
        QCOMPARE(service().count("POST", path), 1);
        QCOMPARE(string(object(service().requestsTo("POST", path).first().json())[u"reply_to"]), target);
        // Success clears the target along with the text, so the next message does not answer the
        // same reply by accident.
        QVERIFY(!pane->replyTarget());
        QVERIFY(pane->composer()->toPlainText().isEmpty());
    }

    // After an error the text must survive and the button work again, so the same reply can be
    // sent once more without retyping it.
    void aFailedSendKeepsTheText()
    {
        connect();
        const JsonMap root = seedThread(1);
        QVERIFY(openThread(root));
        auto *pane = new ThreadPane(*_context, string(root[u"id"]), false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The answer is prepared for this exact path before sending, so the first POST to it meets
        // the error.
        service().seed("POST", u"/channels/"_s + general() + u"/messages"_s,
                       FakeReply::error(500, u"internal"_s, u"Broken"_s));
        pane->composer()->setPlainText(u"Still here"_s);
        pane->send();
        QVERIFY(spinUntil([&] { return !pane->sending(); }));
        QCOMPARE(pane->composer()->toPlainText(), u"Still here"_s);
        QVERIFY(pane->sendButton()->isEnabled());
    }

    // A closed post keeps its composer for a manager and loses it for a plain member. The open row
    // goes on to close the post while the pane is showing.
    void aClosedPostTakesRepliesOnlyFromManagers_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("manages");
        QTest::addColumn<bool>("composer");
        QTest::newRow("open post") << u"open"_s << false << true;
        QTest::newRow("closed, member") << u"closed"_s << false << false;
        QTest::newRow("closed, manager") << u"closed"_s << true << true;
    }
    void aClosedPostTakesRepliesOnlyFromManagers()
    {
        QFETCH(QString, status);
        QFETCH(bool, manages);
        QFETCH(bool, composer);
        connect();
        const JsonMap root =
            seedThread(1, JsonMap{{u"forum"_s, JsonMap{{u"title"_s, u"Match day"_s}, {u"status"_s, status}}}});
        QVERIFY(openThread(root));
        // The server is someone else's, and its members may read and write.
        JsonMap guild = state().navigation().guild()->record();
        // The account would otherwise own the server. With the friend as owner, its rights come
        // from the role set below.
        guild.insert(u"owner_id"_s, _account.friendId);
        // A manager gets one more bit, 7 in place of 3, and nothing else differs between the rows
        // for closed posts.
        const qint64 rights = 0x1 | 0x2 | (manages ? 0x4 : 0);
        // The role carries the guild's own id, which marks it as the one that applies to all
        // members. The changed map is not handed back, so the edits count on record() sharing its
        // data with the state, and they are made before the pane is built.
        guild.insert(u"roles"_s,
                     JsonList{JsonMap{
                         {u"id"_s, string(guild[u"id"])}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, rights}}});
        auto *pane = new ThreadPane(*_context, string(root[u"id"]), false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(pane->findChild<QLabel *>(u"thread-title"_s)->text(), u"Match day"_s);
        QCOMPARE(pane->findChild<QLabel *>(u"thread-closed"_s)->isVisible(), status == u"closed");
        QCOMPARE(bool(pane->composer()), composer);

        // Closing it later takes the composer away from a member at once.
        if (status == u"open" && !manages) {
            // The status is changed on the active thread's own record, and the notification is
            // what makes the pane look at it again. The check follows directly without a wait, so
            // the composer must go within that call.
            JsonMap record = state().threads().activeThread()->root.record();
            record.insert(u"forum"_s, JsonMap{{u"title"_s, u"Match day"_s}, {u"status"_s, u"closed"_s}});
            state().notifyListeners();
            QVERIFY(!pane->composer());
        }
    }

    // A new reply must add a row and leave the others alone. Rebuilding them would lose their
    // widget state and make the list flicker.
    void anArrivalKeepsTheOtherRows()
    {
        connect();
        const JsonMap root = seedThread(3);
        const QString rootId = string(root[u"id"]);
        QVERIFY(openThread(root));
        auto *pane = new ThreadPane(*_context, rootId, false);
        // Taller than a usual side pane, so that the tiles of all three replies are live at once
        // and can be compared.
        const std::unique_ptr<QWidget> window = paneWindow(pane, QSize(380, 900));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QStringList ids = replyIds(rootId);
        QVERIFY(spinUntil([&] { return pane->tileFor(ids.last()); }));
        // QPointer turns null when its widget is deleted, so a tile replaced by a new one is
        // noticed even if the new one gets the same address.
        QList<QPointer<MessageTile>> before;
        for (const QString &id : ids)
            before.append(pane->tileFor(id));

        const JsonMap late =
            records().addMessage(general(), _account.memberId, u"Late but here"_s, std::nullopt, rootId);
        // The event carries a copy, so the service's stored record and the one the state receives
        // stay apart.
        service().publishToChannel(u"THREAD_MESSAGE_CREATE"_s, late.copy(), general());
        const QString lateId = string(late[u"id"]);
        QVERIFY(settle([&] { return pane->tileFor(lateId); }));
        QCOMPARE(pane->keys().last(), lateId);
        for (qsizetype index = 0; index < ids.size(); ++index) {
            QVERIFY(before.at(index));
            // Alive is not enough: the pane must also still use that same tile for the id.
            QCOMPARE(pane->tileFor(ids.at(index)), before.at(index).data());
        }
    }

    // In a narrow window the thread opens as a page of its own. Going back must close the thread
    // in the state and delete the page.
    void theNarrowPageClosesItsThread()
    {
        connect();
        const JsonMap root = seedThread(2);
        openChannel();
        QWidget window;
        window.resize(400, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Started in the background so that the test can go on and look for the page while the
        // task is still running.
        runInBackground(openMessageThread(QPointer<QWidget>(&window), _context.get(), Message(root)), u"open thread"_s);
        QVERIFY(spinUntil([&] { return window.findChild<ThreadPage *>(); }));
        auto *page = window.findChild<ThreadPage *>();
        QVERIFY(page->pane()->fullScreen());
        // The page has its own title and back button, so the pane's header stays hidden.
        QVERIFY(!page->pane()->findChild<QWidget *>(u"thread-header"_s)->isVisible());
        QCOMPARE(page->findChild<QLabel *>(u"thread-page-title"_s)->text(), _context->t(u"chatThread"_s));
        // The root, the paging row and two replies make four keys.
        QVERIFY(spinUntil([&] { return page->pane()->keys().size() == 4; }));

        const QPointer<ThreadPage> shown(page);
        page->findChild<PIcon *>(u"thread-page-back"_s)->click();
        QVERIFY(spinUntil([&] { return !state().threads().activeThread(); }));
        // Objects given to deleteLater are removed by a deferred event. Delivering it here makes
        // the pointer check below independent of timing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shown);
    }

    // The pane is moved, not rebuilt, when the chat page changes its layout, so a half-written
    // reply is not lost.
    void theChatPageKeepsItsPaneAcrossARebuild()
    {
        connect();
        const JsonMap root = seedThread(2);
        QVERIFY(openThread(root));
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new ChatPage(*_context, false);
        column->addWidget(page);
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(spinUntil([&] { return page->findChild<ThreadPane *>(); }));
        const QPointer<ThreadPane> pane = page->findChild<ThreadPane *>();
        QCOMPARE(pane->rootId(), string(root[u"id"]));
        QVERIFY(!pane->fullScreen());
        pane->composer()->setPlainText(u"Half written"_s);
        // The pane's parent is watched as well. It has to be deleted by the rebuild, or the test
        // would not show that the pane outlived the widget around it.
        const QPointer<QWidget> shownRow = pane->parentWidget();

        // The page is put together again for something else it shows: the
        // pane stays, with what was being written.
        state().navigation().setMembersOpen(false);
        // The notification makes the page rebuild for the closed member list; the deferred
        // deletions are then delivered so that the old row is really gone.
        state().notifyListeners();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shownRow);
        QVERIFY(pane);
        // Finding this very pane also shows that the rebuild did not put a second one in its place
        // first.
        QCOMPARE(page->findChild<ThreadPane *>(), pane.data());
        QVERIFY(spinUntil([&] { return pane->isVisible(); }));
        QCOMPARE(pane->composer()->toPlainText(), u"Half written"_s);

        // Closing the thread takes the pane away.
        state().threads().closeThread();
        // Here the pane is expected to be deleted itself, so the deferred deletions must run
        // before the pointer is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!pane);
    }

    // Once its root is no longer the active thread, the pane stays in place but shows the empty
    // label and no composer.
    void aPaneForAnotherRootShowsNothing()
    {
        connect();
        const JsonMap root = seedThread(1);
        QVERIFY(openThread(root));
        auto *pane = new ThreadPane(*_context, string(root[u"id"]), false);
        const std::unique_ptr<QWidget> window = paneWindow(pane);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(pane->showsThread());
        pane->findChild<PIcon *>(u"thread-close"_s)->click();
        // Closing takes effect within the click, so these checks follow without waiting.
        QVERIFY(!state().threads().activeThread());
        QVERIFY(!pane->showsThread());
        QVERIFY(pane->findChild<QLabel *>(u"thread-empty"_s)->isVisible());
        QVERIFY(!pane->composer());
    }
};

PLIMOR_UI_TEST_MAIN(ThreadPaneTest)
#include "tst_thread_pane.moc"
