// The forum page against the service double: the query its filters make,
// pages that overlap, the "more" row, replies that come too late to count,
// status changes, and where the thread pane goes.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/community/forum_page.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// A test opens a forum with openForum(), builds a ForumPage on the channel in the navigation
// state, and judges it by the requests the service saw and the posts the page lists. Delays run on
// the fixture's clock, which stands still until a test advances it, so a delayed reload can be
// pinned to the millisecond. Waits for replies spin the real event loop.
class ForumPageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state, so cleanup() drops it before stopping the fixture.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // The forum that postsPath(), addPost() and loads() work on. A test that changes it moves all
    // three to the other forum, and requests to the first one are no longer counted.
    QString _channelId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString postsPath() const { return u"/channels/"_s + _channelId + u"/forum-posts"_s; }

    // Signs in and opens a new forum in the user's own guild (where the user
    // moderates) or the friend's, holding `posts` posts by the friend.
    void openForum(int posts, bool ownGuild = true)
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        const QString guildId = _account.guildIds.at(ownGuild ? 0 : 1);
        _channelId = string(records().addChannel(guildId, u"ideas"_s, u"forum"_s)[u"id"]);
        // Numbered in the order they are added, so the highest number is the newest post: with 35
        // posts, "Post 35" is listed first and "Post 1" last.
        for (int index = 0; index < posts; ++index)
            addPost(_account.friendId, u"Post %1"_s.arg(index + 1));
        // The guilds are loaded after the forum is added, and navigation then takes the guild from
        // that loaded state, before the channel inside it.
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        state().navigation().setChannel(Channel(records().channelFor(_account.userId, records().channel(_channelId))));
    }

    // The text is the title followed by " text", so a search for a word of the title can match
    // either. Returns the record itself; a caller that hands it to the client's state copies it
    // first.
    JsonMap addPost(const QString &authorId, const QString &title, const QString &status = u"open"_s,
                    JsonList tags = JsonList())
    {
        JsonMap post = records().addMessage(_channelId, authorId, title + u" text"_s);
        post.insert(u"forum"_s, JsonMap{{u"title"_s, title}, {u"status"_s, status}, {u"tags"_s, tags}});
        return post;
    }

    // Counts requests sent, whether or not they have been answered.
    int loads() const { return _fixture.service->count("GET", postsPath()); }

    // Waits for the `count`-th load to be answered and applied.
    bool waitForLoads(ForumPage &page, int count)
    {
        // A request is counted as soon as it is sent, so the page must also have stopped loading
        // before its posts can be checked. The count is a minimum; tests that care about extra
        // loads compare loads() afterwards.
        return spinUntil([&] { return loads() >= count && !page.loading(); });
    }

    // Gives the query of the latest load as decoded pairs in the order they were sent, such as
    // "limit=30 | q=oak glue". The separator is not "&", so an "&" inside a value stays visible as
    // part of that value. Empty if nothing has been sent.
    QString lastQuery() const
    {
        const QList<FakeRequest> sent = _fixture.service->requestsTo("GET", postsPath());
        if (sent.isEmpty())
            return QString();
        QStringList pairs;
        for (const auto &[key, value] : sent.last().query.queryItems(QUrl::FullyDecoded))
            pairs << key + u'=' + value;
        return pairs.join(u" | "_s);
    }

    // Reads the titles in the page's own order, so comparing them checks order as well as content.
    static QStringList titles(const ForumPage &page)
    {
        QStringList shown;
        for (const Message &post : page.posts())
            shown << string(object(post.record()[u"forum"])[u"title"]);
        return shown;
    }

private Q_SLOTS:
    // Also runs after tests that never started the fixture, hence the check on the state.
    void cleanup()
    {
        _context.reset();
        if (_fixture.state)
            _fixture.stop();
    }

    // `before` is a status chosen ahead of the row's other filters, to see that it can be taken
    // back; `status` is the final choice, and empty means all. The expected text fixes the order
    // of the pairs too: limit, q, forum_tag, forum_status.
    void theFiltersMakeTheQuery_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("query");
        QTest::newRow("nothing chosen") << QString() << QString() << QString() << QString() << u"limit=30"_s;
        // Spaces and tabs alone count as no filter: the key is left out instead of being sent with
        // an empty value.
        QTest::newRow("blank search and tag") << u"   "_s << u" \t "_s << QString() << QString() << u"limit=30"_s;
        QTest::newRow("trimmed search") << u"  oak glue "_s << QString() << QString() << QString()
                                        << u"limit=30 | q=oak glue"_s;
        QTest::newRow("every filter") << u"bench"_s << u" outdoor "_s << QString() << u"resolved"_s
                                      << u"limit=30 | q=bench | forum_tag=outdoor | forum_status=resolved"_s;
        // Put into the address unescaped, this text would split at "&" into a second filter and
        // end at "#". It has to come back as one q value, and the "+" must not turn into a space.
        QTest::newRow("search holding query characters") << u"a&forum_status=closed#b+c"_s << QString() << QString()
                                                         << QString() << u"limit=30 | q=a&forum_status=closed#b+c"_s;
        // Going from closed back to all must drop forum_status from the query.
        QTest::newRow("all after closed") << QString() << QString() << u"closed"_s << QString() << u"limit=30"_s;
    }
    void theFiltersMakeTheQuery()
    {
        QFETCH(QString, search);
        QFETCH(QString, tag);
        QFETCH(QString, before);
        QFETCH(QString, status);
        QFETCH(QString, query);
        openForum(2);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        QCOMPARE(lastQuery(), u"limit=30"_s);
        // The earlier status makes a load of its own, the second after the page's first, and its
        // query is checked so that the later removal proves something.
        if (!before.isEmpty()) {
            page.setStatusFilter(before);
            QVERIFY(waitForLoads(page, 2));
            QCOMPARE(lastQuery(), u"limit=30 | forum_status="_s + before);
        }
        page.findChild<PField *>(u"forum-search"_s)->setText(search);
        page.findChild<PField *>(u"forum-tag-filter"_s)->setText(tag);
        // Counted after the fields are set, so the wait below is for a load sent from here on. The
        // clock stands still, so the pause after typing cannot run out and send one by itself.
        const int sent = loads();
        // Sends the load that carries all three filters. Rows without a status rely on it
        // reloading even when the status stays the same.
        page.setStatusFilter(status);
        QVERIFY(waitForLoads(page, sent + 1));
        QCOMPARE(lastQuery(), query);
    }

    // Each key press starts the wait anew. By the first check 400 ms have passed since "gl" but
    // only 200 since "ue", so nothing may be sent; 80 more make 280 since the last key, and the
    // load goes out.
    void typingReloadsOnceItPauses()
    {
        openForum(3);
        addPost(_account.userId, u"Glue for oak"_s);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        QCOMPARE(page.posts().size(), 4);
        auto *field = page.findChild<PField *>(u"forum-search"_s)->editor();
        QTest::keyClicks(field, u"gl"_s);
        _fixture.clock->advance(Milliseconds(200));
        QTest::keyClicks(field, u"ue"_s);
        _fixture.clock->advance(Milliseconds(200));
        // Gives a reload that was wrongly due the chance to be sent before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(loads(), 1);
        _fixture.clock->advance(Milliseconds(80));
        QVERIFY(waitForLoads(page, 2));
        QCOMPARE(lastQuery(), u"limit=30 | q=glue"_s);
        QCOMPARE(titles(page), QStringList{u"Glue for oak"_s});
        // Still two: the half-typed "gl" never became a request of its own.
        QCOMPARE(loads(), 2);
    }

    // A page holds 30 posts, and a full one is taken as a sign that more may follow. With exactly
    // 30 the row therefore shows although nothing is left, and the empty second page removes it;
    // with 35 the second page brings the last five.
    void theMoreRowFollowsAFullPage_data()
    {
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("moreAtFirst");
        QTest::addColumn<int>("afterMore");
        QTest::newRow("fewer than a page") << 12 << false << 12;
        QTest::newRow("exactly a page") << 30 << true << 30;
        QTest::newRow("a page and some") << 35 << true << 35;
    }
    void theMoreRowFollowsAFullPage()
    {
        QFETCH(int, posts);
        QFETCH(bool, moreAtFirst);
        QFETCH(int, afterMore);
        openForum(posts);
        ForumPage page(*_context, *state().navigation().channel());
        page.resize(800, 4000);
        page.show();
        QVERIFY(waitForLoads(page, 1));
        QCOMPARE(page.posts().size(), std::min(posts, 30));
        // Newest first, as the service sends them.
        QCOMPARE(titles(page).first(), u"Post %1"_s.arg(posts));
        QCOMPARE(page.hasMore(), moreAtFirst);
        // The posts are applied before the row need exist as a widget, so this one is waited for.
        QTRY_COMPARE(bool(page.findChild<QWidget *>(u"forum-more"_s)), moreAtFirst);
        if (!moreAtFirst)
            return;
        // The last listed post marks where the next page starts. With 35 posts that is "Post 6",
        // so the reply holds "Post 5" to "Post 1".
        const QString lastId = page.posts().last().id();
        runInBackground(page.load(true), u"test"_s);
        // A second append while one runs is ignored.
        runInBackground(page.load(true), u"test"_s);
        QVERIFY(waitForLoads(page, 2));
        // An append that was not ignored would have made this three.
        QCOMPARE(loads(), 2);
        QVERIFY(lastQuery().endsWith(u" | before="_s + lastId));
        QCOMPARE(page.posts().size(), afterMore);
        QVERIFY(!page.hasMore());
        QTRY_VERIFY(!page.findChild<QWidget *>(u"forum-more"_s));
    }

    // Of 33 posts the first page lists "Post 33" to "Post 4", which leaves three for the second.
    // The altered reply holds six entries: 5 and 4 again, then 3, 2 and 1, then 3 once more. After
    // dropping the repeats the list must come to 33, still in order.
    void overlappingPagesListEachPostOnce()
    {
        openForum(33);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        const QList<Message> first = page.posts();
        // The next page repeats two listed posts and one of its own.
        const FakeHandler real = service().routeHandler("GET", u"/channels/{id}/forum-posts"_s);
        // The wrapper calls the handler saved above, which must be fetched before this replaces
        // it. The repeated posts are copied so that the reply shares no record with the list it is
        // merged into.
        service().route("GET", u"/channels/{id}/forum-posts"_s, [real, first](const FakeRequest &request) {
            FakeReply reply = real(request);
            JsonList posts = decodeJson(reply.body).toList();
            JsonList overlapping{first.at(28).record().copy(), first.at(29).record().copy()};
            for (const Json &post : posts)
                overlapping.append(post);
            overlapping.append(posts.at(0));
            return FakeReply::json(overlapping);
        });
        await(page.load(true));
        QCOMPARE(page.posts().size(), 33);
        QStringList ids;
        for (const Message &post : page.posts())
            ids << post.id();
        // The set drops equal ids, so a size of 33 shows that no post is listed twice.
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 33);
        QCOMPARE(titles(page).mid(28), (QStringList{u"Post 5"_s, u"Post 4"_s, u"Post 3"_s, u"Post 2"_s, u"Post 1"_s}));
    }

    void aLateReplyIsDropped_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a newer load") << u"newer load"_s;
        QTest::newRow("sign-out") << u"sign-out"_s;
        QTest::newRow("access changed") << u"access"_s;
        QTest::newRow("another forum") << u"channel"_s;
    }
    // Leaves one load unanswered, lets something happen that makes its reply worthless, then
    // releases the reply and checks that the list stays as it was.
    void aLateReplyIsDropped()
    {
        QFETCH(QString, meanwhile);
        openForum(3);
        addPost(_account.userId, u"Closed one"_s, u"closed"_s);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        QCOMPARE(page.posts().size(), 4);
        // The next load's reply waits on the wire.
        const FakeHandler real = service().routeHandler("GET", u"/channels/{id}/forum-posts"_s);
        // Holds back replies to loads without a status filter. The newer load asks for closed
        // posts and so is answered at once, overtaking the older one; the page's first load was
        // answered before this took effect.
        service().route("GET", u"/channels/{id}/forum-posts"_s, [real](const FakeRequest &request) {
            FakeReply reply = real(request);
            return request.query.hasQueryItem(u"forum_status"_s) ? reply : reply.held();
        });
        runInBackground(page.load(), u"test"_s);
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        QVERIFY(page.loading());
        // A load that is not an append empties the list when it starts, not when its reply comes.
        QVERIFY(page.posts().isEmpty());
        if (meanwhile == u"newer load") {
            page.setStatusFilter(u"closed"_s);
            // The third load after the first and the held one. The page must count as done loading
            // here although the older reply is still out, so the loading state belongs to the
            // latest load.
            QVERIFY(waitForLoads(page, 3));
            QCOMPARE(titles(page), QStringList{u"Closed one"_s});
        } else if (meanwhile == u"sign-out") {
            await(state().logout(false));
        } else if (meanwhile == u"access") {
            // The page learns of the changed access through the listeners, so the notification has
            // to follow the bump.
            state().session().bumpMessageAccessGeneration();
            state().notifyListeners();
        } else {
            // The other forum's first load is held too; only it may land.
            _channelId = string(records().addChannel(_account.guildIds.first(), u"more"_s, u"forum"_s)[u"id"]);
            addPost(_account.friendId, u"Elsewhere"_s);
            _fixture.loadGuildsOf(_account.userId);
            const Channel other(records().channelFor(_account.userId, records().channel(_channelId)));
            state().navigation().setChannel(other);
            page.setChannel(other);
            // The first forum's posts must be gone at once, before the new forum has answered.
            QVERIFY(page.posts().isEmpty());
            // One held reply belongs to the old forum and one to the new. Both are released
            // together below, so the page itself has to tell them apart.
            QVERIFY(spinUntil([&] { return service().heldCount() == 2; }));
        }
        // Taken before the release. In the channel case the list is still empty at this point, so
        // the new forum's single post is named outright.
        const QStringList before = meanwhile == u"channel" ? QStringList{u"Elsewhere"_s} : titles(page);
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return service().heldCount() == 0 && !page.loading(); }));
        // A reply that is dropped leaves nothing to wait for, so this gives a wrongly applied one
        // time to show up in the list.
        QTest::qWait(50);
        QCOMPARE(titles(page), before);
        QVERIFY(!page.loading());
    }

    // Nothing is waited for after the logout, so the list must be empty and the page's main part
    // hidden as soon as it completes.
    void signingOutEmptiesTheList()
    {
        openForum(3);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        QCOMPARE(page.posts().size(), 3);
        await(state().logout(false));
        QVERIFY(page.posts().isEmpty());
        QVERIFY(!page.hasMore());
        // The page is never shown here, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the widget would show if the page did.
        QVERIFY(!page.findChild<QWidget *>(u"forum-main"_s)->isVisibleTo(&page));
    }

    // Thirty posts fill a page, so there is a next page to ask for. The failed append must leave
    // the thirty in place and show the error beside them; a later load that succeeds clears the
    // error again.
    void aFailedLoadKeepsTheListedPosts()
    {
        openForum(30);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        // Queued after the first load has been answered, so the append gets it. It serves one
        // request, and the plain load further down is answered normally.
        service().enqueue("GET", postsPath(), FakeReply::error(503, u"unavailable"_s, u"Down"_s));
        await(page.load(true));
        QCOMPARE(page.posts().size(), 30);
        QCOMPARE(page.errorText(), std::optional<QString>(state().t(u"offline"_s)));
        QVERIFY(page.findChild<QWidget *>(u"forum-error"_s)->isVisibleTo(&page));
        await(page.load());
        QVERIFY(!page.errorText());
        QVERIFY(!page.findChild<QWidget *>(u"forum-error"_s)->isVisibleTo(&page));
    }

    void aNewMessageRefreshesTheListLater()
    {
        openForum(2);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        // A message of the open channel arrives.
        state().chat()._upsert(Message(addPost(_account.friendId, u"New"_s).copy()));
        // The page hears of the message through the listeners. The events are processed before the
        // clock moves, so that its wait begins at zero.
        state().notifyListeners();
        QCoreApplication::processEvents();
        // One millisecond short of the 280 ms delay: nothing may have been sent yet, and the
        // single millisecond that follows must set the load off.
        _fixture.clock->advance(Milliseconds(279));
        QCoreApplication::processEvents();
        QCOMPARE(loads(), 1);
        _fixture.clock->advance(Milliseconds(1));
        QVERIFY(waitForLoads(page, 2));
        // addPost() also stored the post with the service, so the reload lists it with the first
        // two.
        QCOMPARE(page.posts().size(), 3);
    }

    void aStatusChangeReloadsOnlyWhenTaken_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("taken") << false;
        QTest::newRow("refused") << true;
    }
    // The user moderates this guild and so may change the friend's post. If the service takes the
    // change, a second load brings the new status; if it answers 403, there is no reload and the
    // listed post stays open.
    void aStatusChangeReloadsOnlyWhenTaken()
    {
        QFETCH(bool, refused);
        openForum(2);
        ForumPage page(*_context, *state().navigation().channel());
        QVERIFY(waitForLoads(page, 1));
        const Message post = page.posts().first();
        const QString path = postsPath() + u"/"_s + post.id();
        if (refused)
            service().enqueue("PATCH", path, FakeReply::error(403, u"forbidden"_s, u"No"_s));
        // The load count is compared right after this without another wait, so the reload has to
        // be part of what changeStatus() completes.
        await(page.changeStatus(post, u"resolved"_s));
        const QList<FakeRequest> sent = service().requestsTo("PATCH", path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(encodeJson(sent.first().json()), QByteArray(R"({"status":"resolved"})"));
        QCOMPARE(loads(), refused ? 1 : 2);
        QCOMPARE(string(object(page.posts().first().record()[u"forum"])[u"status"]),
                 refused ? u"open"_s : u"resolved"_s);
    }

    // Editing and posting are separate rights: in the friend's guild an author keeps the controls
    // on their own post although the button for a new one is disabled.
    void onlyAuthorsAndModeratorsGetThePostControls_data()
    {
        QTest::addColumn<bool>("ownGuild");
        QTest::addColumn<bool>("ownPost");
        QTest::addColumn<bool>("controls");
        // The friend's guild grants its members nothing, sending included.
        QTest::addColumn<bool>("mayPost");
        QTest::newRow("moderator, someone's post") << true << false << true << true;
        QTest::newRow("member, own post") << false << true << true << false;
        QTest::newRow("member, someone's post") << false << false << false << false;
    }
    void onlyAuthorsAndModeratorsGetThePostControls()
    {
        QFETCH(bool, ownGuild);
        QFETCH(bool, ownPost);
        QFETCH(bool, controls);
        QFETCH(bool, mayPost);
        // Opened without posts, so the one added next is the only one listed and a control that is
        // found can belong to no other.
        openForum(0, ownGuild);
        addPost(ownPost ? _account.userId : _account.friendId, u"Mine or not"_s, u"open"_s,
                JsonList{u"glue"_s, u"oak"_s});
        ForumPage page(*_context, *state().navigation().channel());
        page.resize(800, 600);
        page.show();
        QVERIFY(waitForLoads(page, 1));
        // Waits for the post's own widget first. Without that, missing controls could just mean
        // that the row had not been built yet.
        QTRY_VERIFY(page.findChild<QWidget *>(u"forum-post-"_s + page.posts().first().id()));
        QCOMPARE(bool(page.findChild<QWidget *>(u"forum-post-edit"_s)), controls);
        QCOMPARE(bool(page.findChild<QWidget *>(u"forum-post-status-menu"_s)), controls);
        QCOMPARE(page.findChild<QWidget *>(u"forum-create"_s)->isEnabled(), mayPost);
        // A tag chip filters by its tag at once.
        const QList<QAbstractButton *> chips = page.findChildren<QAbstractButton *>(u"forum-tag-chip"_s);
        QCOMPARE(chips.size(), 2);
        // The last chip is "oak", the second tag of the post. The clock is not advanced, so the
        // load cannot come from the pause that typing waits for.
        chips.last()->click();
        QVERIFY(waitForLoads(page, 2));
        QCOMPARE(lastQuery(), u"limit=30 | forum_tag=oak"_s);
        QCOMPARE(page.tagFilterText(), u"oak"_s);
    }

    // `pane` tells whether the thread shows inside the page, `alone` whether it takes the list's
    // place. On desktop the turning point lies between 625, where the pane stands alone, and 626,
    // where the list fits beside it. On a phone the page holds the thread only if it came from a
    // link.
    void theThreadPaneTakesItsPlace_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("fromContext");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<bool>("alone");
        QTest::newRow("no thread") << false << false << true << 1000 << false << false;
        QTest::newRow("desktop, beside") << true << false << true << 1000 << true << false;
        QTest::newRow("desktop, narrow page") << true << false << true << 625 << true << true;
        QTest::newRow("desktop, just wide enough") << true << false << true << 626 << true << false;
        QTest::newRow("phone, pushed as a page") << true << false << false << 400 << false << false;
        QTest::newRow("phone, from a link") << true << true << false << 400 << true << true;
    }
    // Calls the layout function directly with the row's values, so no forum, page or service is
    // needed.
    void theThreadPaneTakesItsPlace()
    {
        QFETCH(bool, active);
        QFETCH(bool, fromContext);
        QFETCH(bool, desktop);
        QFETCH(int, width);
        QFETCH(bool, pane);
        QFETCH(bool, alone);
        QCOMPARE(forumPaneLayout(active, fromContext, desktop, width), (ForumPaneLayout{pane, alone}));
    }

    void anOpenThreadStandsBesideTheList()
    {
        openForum(2);
        ForumPage page(*_context, *state().navigation().channel());
        // Wide enough for list and pane side by side; the table above puts the limit at 626.
        page.resize(1000, 700);
        page.show();
        QVERIFY(waitForLoads(page, 1));
        // Pressing a post opens its thread beside the list.
        const Message root = page.posts().first();
        QTRY_VERIFY(page.findChild<QWidget *>(u"forum-post-"_s + root.id()));
        page.findChild<QWidget *>(u"forum-post-"_s + root.id())
            ->findChild<QAbstractButton *>(u"forum-post-tile"_s)
            ->click();
        // Opening goes through the shared thread state: the click sets the active thread, and the
        // page then builds its pane for it, so each step is waited for in turn.
        QTRY_VERIFY(state().threads().activeThread());
        QCOMPARE(state().threads().activeThread()->rootId(), root.id());
        QTRY_VERIFY(page.findChild<QWidget *>(u"forum-thread-pane"_s));
        auto *pane = page.findChild<ThreadPane *>(u"forum-thread-pane"_s);
        QVERIFY(pane);
        QCOMPARE(pane->rootId(), root.id());
        // The pane can exist before the layout has given it its final width.
        QTRY_COMPARE(pane->width(), ForumPage::paneWidth);
        QVERIFY(page.findChild<QWidget *>(u"forum-main"_s)->isVisibleTo(&page));
        // A thread opened from a link stays in a narrow window, alone.
        state().threads().setActiveThread(std::make_shared<ThreadConversation>(root, std::nullopt, true));
        state().notifyListeners();
        QCoreApplication::processEvents();
        // Below the 626 at which list and pane fit together, so the pane that stood beside the
        // list must now hide it.
        page.resize(500, 700);
        QCoreApplication::processEvents();
        QVERIFY(page.paneLayout().paneAlone);
        QVERIFY(!page.findChild<QWidget *>(u"forum-main"_s)->isVisibleTo(&page));
        // Closing removes the pane and has to bring the list back, even though the window is still
        // narrow.
        state().threads().closeThread();
        QCoreApplication::processEvents();
        QTRY_VERIFY(!page.findChild<QWidget *>(u"forum-thread-pane"_s));
        QVERIFY(page.findChild<QWidget *>(u"forum-main"_s)->isVisibleTo(&page));
    }
};

PLIMOR_UI_TEST_MAIN(ForumPageTest)
#include "tst_forum_page.moc"
