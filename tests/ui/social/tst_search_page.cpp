// Message search: what a search sends, when it sends nothing, paging, and
// what a change of server or account keeps.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/social/search_page.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Runs the search page in a test window against a fake service and compares the requests it sent
// with the results, filters and buttons it shows. Most tests fill the service's records, or
// install a route that builds the replies, before they open the page; they then set the query,
// call search() and wait in settled(). Paging goes through page->update(), which is awaited so
// that the checks see its outcome. searches() reads the request log, the evidence for how often
// and with which cursor the page asked.
const QString searchViewerId = u"1001"_s;

// Records differ only in id and text: searchRecord(1) is id 9001 with "note 1", and its row is
// found under "search-message-9001". The same n therefore always means the same message, which the
// paging tests use to send one twice.
JsonMap searchRecord(int n)
{
    return JsonMap{{u"id"_s, QString::number(9000 + n)},
                   {u"channel_id"_s, u"77"_s},
                   {u"content"_s, u"note "_s + QString::number(n)},
                   {u"author"_s, JsonMap{{u"id"_s, u"55"_s}, {u"username"_s, u"ana"_s}}},
                   {u"timestamp"_s, u"2026-02-01T10:00:00Z"_s}};
}

} // namespace

class SearchPageTest : public test::StateWindowTest {
    Q_OBJECT

    SearchPage *openPage()
    {
        auto *page = new SearchPage(*_context, _window);
        page->resize(_window->size());
        _window->show();
        return page;
    }

    // Entries are in the order they arrived, so first() is the oldest search and last() the
    // newest.
    QList<test::FakeRequest> searches() const { return _fixture.service->requestsTo("GET", u"/search"_s); }

    // True once there is a current search that is not loading, whether it succeeded or failed.
    // After a second search on the same page it is only meaningful if search() has already
    // replaced the old one or marked it as loading when it returns.
    bool settled(SearchPage *page)
    {
        return test::spinUntil([page] { return page->currentSearch() && !page->currentSearch()->loading(); });
    }

    // Adds to what is already recorded for the viewer and does not clear it, so it should be
    // called once per test and before the search.
    void seedResults(int count)
    {
        QList<JsonMap> &found = service().records().searchMessages[searchViewerId];
        for (int i = 0; i < count; ++i)
            found.append(searchRecord(i));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _fixture.signIn(searchViewerId);
    }
    void cleanup() { closeWindow(); }

    void enterInTheFieldSearchesWithTheFilters()
    {
        seedResults(3);
        SearchPage *page = openPage();
        // The person filter says 55 while the typed operator says 77, so the author id in the
        // request shows which of the two was used.
        page->setPersonFilter(SearchFilterOption{u"55"_s, u"ana"_s, {}});
        page->queryField()->setFocus();
        QTest::keyClicks(page->queryField(), u"from:77 hello"_s);
        QTest::keyClick(page->queryField(), Qt::Key_Return);
        QVERIFY(settled(page));
        // One request in all: typing sends nothing, and Return sends exactly one.
        QCOMPARE(searches().size(), 1);
        const QUrlQuery sent = searches().first().query;
        // The filter wins over the operator.
        QCOMPARE(sent.queryItemValue(u"author_id"_s), u"55"_s);
        // The operator is taken out of the text, so "from:77 hello" leaves only "hello" as the
        // query.
        QCOMPARE(sent.queryItemValue(u"q"_s), u"hello"_s);
        QCOMPARE(page->currentSearch()->results().size(), 3);
        auto *count = page->findChild<QLabel *>(u"message-search-count"_s);
        QVERIFY(count && count->isVisibleTo(page));
        QCOMPARE(count->text(),
                 _context->t(u"searchResultsCount"_s, 3).replace(u"{shown}"_s, u"3"_s).replace(u"{total}"_s, u"3"_s));
    }

    void aMalformedDateSendsNothing_data()
    {
        QTest::addColumn<QString>("text");
        // The first row has the right shape but names a day that does not exist; the second names
        // a real day but lacks the leading zeros. Both must be refused.
        QTest::newRow("no such day") << u"before:2026-02-30"_s;
        QTest::newRow("short month and day") << u"after:2026-2-3"_s;
    }
    void aMalformedDateSendsNothing()
    {
        QFETCH(QString, text);
        SearchPage *page = openPage();
        page->queryField()->setText(text);
        page->search();
        QVERIFY(page->invalidDate());
        QVERIFY(page->findChild<QLabel *>(u"message-search-date-error"_s)->isVisibleTo(page));
        // Leaves time for a wrongly sent request to reach the service; a count of 0 taken at once
        // would prove little.
        QTest::qWait(50);
        QCOMPARE(searches().size(), 0);
    }

    void aFilterChangedAfterASearchKeepsTheResults()
    {
        seedResults(2);
        SearchPage *page = openPage();
        page->queryField()->setText(u"note"_s);
        page->search();
        QVERIFY(settled(page));
        // A filter set after a search waits for the next one: the 2 results stay and the log still
        // holds a single request.
        page->setPersonFilter(SearchFilterOption{u"55"_s, u"ana"_s, {}});
        QCOMPARE(page->currentSearch()->results().size(), 2);
        QCOMPARE(searches().size(), 1);
    }

    void aScopeChangeClearsWhatItShould_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("textAfter");
        // Changing the server keeps what was typed, while changing the user clears it. The results
        // and both filters go in either case.
        QTest::newRow("another server keeps the text") << false << u"note"_s;
        QTest::newRow("another user clears it") << true << QString();
    }
    void aScopeChangeClearsWhatItShould()
    {
        QFETCH(bool, otherUser);
        QFETCH(QString, textAfter);
        seedResults(2);
        SearchPage *page = openPage();
        page->setPersonFilter(SearchFilterOption{u"55"_s, u"ana"_s, {}});
        page->queryField()->setText(u"note"_s);
        page->search();
        QVERIFY(settled(page));
        if (otherUser) {
            _fixture.signIn(u"2002"_s);
        } else {
            state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"8080"_s}, {u"name"_s, u"Elsewhere"_s}}));
        }
        // Tells the page's listeners that the state has changed, so that it compares its scope
        // again after either kind of change.
        state().notifyListeners();
        // Reads currentSearch() without a null check: after a change of scope the page is expected
        // to hold a search that has not been run, not none at all.
        QVERIFY(test::spinUntil([page] { return !page->currentSearch()->searched(); }));
        QCOMPARE(page->queryField()->text(), textAfter);
        QVERIFY(!page->personFilter());
        QVERIFY(!page->channelFilter());
    }

    void aChannelFilterNoLongerOfferedIsDropped()
    {
        SearchPage *page = openPage();
        page->queryField()->setText(u"note"_s);
        // This test never seeds a channel 4040, so the option is not among those on offer. The
        // filter must be gone as soon as the setter returns, and the typed text must survive.
        page->setChannelFilter(SearchFilterOption{u"4040"_s, u"gone"_s, {}});
        QVERIFY(!page->channelFilter());
        QCOMPARE(page->queryField()->text(), u"note"_s);
    }

    void pagingEndsAndCountsAsTheReplySays_data()
    {
        QTest::addColumn<bool>("cursorRepeated");
        QTest::addColumn<bool>("withTotal");
        QTest::addColumn<bool>("moreShown");
        QTest::addColumn<QString>("total");
        QTest::newRow("a next page") << false << true << true << u"40"_s;
        QTest::newRow("next_before equal to the cursor") << true << true << false << u"40"_s;
        // Without a total in the reply, the count falls back on the results received, here the 2
        // messages of the first page.
        QTest::newRow("no total counts what came") << false << false << true << u"2"_s;
    }
    void pagingEndsAndCountsAsTheReplySays()
    {
        QFETCH(bool, cursorRepeated);
        QFETCH(bool, withTotal);
        QFETCH(bool, moreShown);
        QFETCH(QString, total);
        // The flags are captured by value because the service keeps the handler and calls it
        // later, once per request.
        service().route("GET", u"/search"_s, [cursorRepeated, withTotal](const test::FakeRequest &request) {
            const QString cursor = request.query.queryItemValue(u"cursor"_s);
            JsonMap reply{{u"messages"_s, JsonList{searchRecord(cursor.isEmpty() ? 0 : 5), searchRecord(1)}}};
            // The first request has no cursor and is told "c2". If the second, sent with "c2", is
            // told "c2" again, following it would fetch the same page for ever, so the page must
            // treat that as the end.
            reply.insert(u"next_before"_s, cursorRepeated && !cursor.isEmpty() ? cursor : u"c2"_s);
            if (withTotal)
                reply.insert(u"total"_s, 40);
            return test::FakeReply::json(reply);
        });
        SearchPage *page = openPage();
        page->queryField()->setText(u"note"_s);
        page->search();
        QVERIFY(settled(page));
        // Only this row goes past the first page; the others are judged on the first reply alone.
        if (cursorRepeated) {
            // The second page names the cursor it was asked with: no more.
            test::await(page->update([](MessageSearch &search) { return search.more(); }));
            test::await(page->update([](MessageSearch &search) { return search.more(); }));
            QVERIFY(!page->currentSearch()->nextCursor() || !moreShown);
        }
        auto *more = page->findChild<PButton *>(u"message-search-more"_s);
        QCOMPARE(more->isVisibleTo(page), moreShown);
        auto *count = page->findChild<QLabel *>(u"message-search-count"_s);
        QVERIFY(count->text().contains(total));
    }

    void aFailedSecondPageIsAskedForAgain()
    {
        // The first page holds message 9000 and points to "c2"; the second holds 9001 and names no
        // next page. The total is 2 in both replies.
        service().route("GET", u"/search"_s, [](const test::FakeRequest &request) {
            const QString cursor = request.query.queryItemValue(u"cursor"_s);
            JsonMap reply{{u"messages"_s, JsonList{searchRecord(cursor.isEmpty() ? 0 : 1)}}, {u"total"_s, 2}};
            if (cursor.isEmpty())
                reply.insert(u"next_before"_s, u"c2"_s);
            return test::FakeReply::json(reply);
        });
        SearchPage *page = openPage();
        page->queryField()->setText(u"note"_s);
        page->search();
        QVERIFY(settled(page));
        // Armed after the first page has settled, so it is the second page that fails. The retry
        // below succeeds without disarming anything, so the fault must strike only once.
        service().armFault("GET", u"/search"_s, test::FakeFault::Status500);
        test::await(page->update([](MessageSearch &search) { return search.more(); }));
        QVERIFY(page->findChild<PButton *>(u"message-search-retry"_s)->isVisibleTo(page));
        // The failure must not cost the result already shown.
        QCOMPARE(page->currentSearch()->results().size(), 1);
        test::await(page->update([](MessageSearch &search) { return search.retry(); }));
        // The retry asks with the cursor that failed and does not start over, so 9001 is added to
        // 9000 and there are 2 results.
        QCOMPARE(searches().last().query.queryItemValue(u"cursor"_s), u"c2"_s);
        QCOMPARE(page->currentSearch()->results().size(), 2);
        QVERIFY(!page->findChild<PButton *>(u"message-search-retry"_s)->isVisibleTo(page));
    }

    // A next page adds its own rows: the rows shown keep their widgets, a
    // result the page sends again in a new form is built anew, and a new
    // search starts the list over.
    // The whole card opens the message: its text as much as its margin,
    // and the message's own controls do not stand in the way.
    void aClickOnAResultOpensIt_data()
    {
        QTest::addColumn<bool>("onTheText");
        QTest::newRow("on the message") << true;
        QTest::newRow("on the margin") << false;
    }
    void aClickOnAResultOpensIt()
    {
        QFETCH(bool, onTheText);
        const test::FakeSeededAccount account = service().seedAccount(searchViewerId);
        _fixture.loadGuildsOf(searchViewerId);
        // A seeded message is used because its channel has to exist for the click to open it.
        // last() needs that channel to have at least one message.
        const JsonMap message = service().records().messages.value(account.unreadChannelId).last();
        service().records().searchMessages[searchViewerId].append(message);
        SearchPage *page = openPage();
        page->queryField()->setText(u"x"_s);
        page->search();
        QVERIFY(settled(page));
        const QString key = u"search-message-"_s + string(message[u"id"]);
        QWidget *card = nullptr;
        // Laid out and on screen, where a person would click it.
        QVERIFY(test::spinUntil(
            [&] { return (card = page->findChild<QWidget *>(key)) && !card->visibleRegion().isEmpty(); }));
        // Delivered as the window would: to the widget under the pointer.
        const QPoint at = card->mapTo(_window, onTheText ? card->rect().center() : QPoint(4, 4));
        // childAt() gives the innermost child at that point, which may be a control inside the
        // card, so the click also proves that such a control lets it through.
        QWidget *target = _window->childAt(at);
        QVERIFY(target);
        // mouseClick() expects coordinates of the widget it is given, hence the mapping back from
        // the window.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(_window, at));
        QVERIFY(test::spinUntil([&] {
            return state().navigation().channel() && state().navigation().channel()->id() == account.unreadChannelId;
        }));
    }

    void aNextPageAddsOnlyItsRows()
    {
        service().route("GET", u"/search"_s, [](const test::FakeRequest &request) {
            const QString query = request.query.queryItemValue(u"q"_s);
            const bool second = !request.query.queryItemValue(u"cursor"_s).isEmpty();
            JsonList messages;
            if (query == u"other")
                messages = JsonList{searchRecord(7)};
            else if (!second)
                messages = JsonList{searchRecord(0), searchRecord(1)};
            else {
                JsonMap edited = searchRecord(1);
                edited.insert(u"content"_s, u"note 1, edited"_s);
                // The second page sends 9001 again with new text and adds 9002, so one row is
                // replaced and one is new.
                messages = JsonList{edited, searchRecord(2)};
            }
            JsonMap reply{{u"messages"_s, messages}, {u"total"_s, 3}};
            if (!second && query != u"other")
                reply.insert(u"next_before"_s, u"c2"_s);
            return test::FakeReply::json(reply);
        });
        SearchPage *page = openPage();
        // Fetched once and used to the end, so the page must keep this same list widget across
        // pages and searches.
        auto *rows = page->findChild<LazyRows *>(u"message-search-results"_s);
        QVERIFY(rows);
        page->queryField()->setText(u"note"_s);
        page->search();
        QVERIFY(settled(page));
        // Rows get their widgets some time after the results arrive, so the test waits for the
        // later of the two before it remembers either.
        QVERIFY(test::spinUntil([rows] { return rows->liveRowFor(u"search-message-9001"_s); }));
        const QPointer<QWidget> first = rows->liveRowFor(u"search-message-9000"_s);
        // A QPointer turns null when its widget is deleted. If the rebuilt row happened to get the
        // old one's address, the comparison below would still tell them apart.
        const QPointer<QWidget> replaced = rows->liveRowFor(u"search-message-9001"_s);
        QVERIFY(first);

        test::await(page->update([](MessageSearch &search) { return search.more(); }));
        // The pages sent 2 + 2 messages, but 9001 came twice and keeps a single row, which leaves
        // 9000, 9001 and 9002.
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->indexOf(u"search-message-9002"_s), 2);
        QCOMPARE(rows->liveRowFor(u"search-message-9000"_s), first.data());
        QWidget *rebuilt = rows->liveRowFor(u"search-message-9001"_s);
        QVERIFY(rebuilt && rebuilt != replaced.data());

        // The new query finds only 9007. It must take index 0, and 9000 must no longer be found,
        // rather than 9007 being added below the old rows.
        page->queryField()->setText(u"other"_s);
        page->search();
        QVERIFY(settled(page));
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(rows->indexOf(u"search-message-9007"_s), 0);
        QCOMPARE(rows->indexOf(u"search-message-9000"_s), -1);
    }

    void aLateReplyOfAnOlderSearchIsDropped()
    {
        service().route("GET", u"/search"_s, [](const test::FakeRequest &request) {
            const bool first = request.query.queryItemValue(u"q"_s) == u"first"_s;
            JsonMap reply{{u"messages"_s, JsonList{searchRecord(first ? 1 : 2)}}, {u"total"_s, 1}};
            return test::FakeReply::json(reply);
        });
        // Holds back the reply to the first search only; the second must be answered normally for
        // settled() to return.
        service().armFault("GET", u"/search"_s, test::FakeFault::Stall);
        SearchPage *page = openPage();
        page->queryField()->setText(u"first"_s);
        page->search();
        // The first request has to reach the service before the second search starts, or the stall
        // could catch the wrong one.
        QVERIFY(test::spinUntil([this] { return searches().size() == 1; }));
        page->queryField()->setText(u"second"_s);
        page->search();
        QVERIFY(test::spinUntil([this] { return searches().size() == 2; }));
        QVERIFY(settled(page));
        // The held reply, carrying message 9001, is let go only after the second search has
        // finished. The wait that follows gives it time to arrive, and the page must still show
        // just 9002.
        service().releaseHeld();
        QTest::qWait(100);
        QCOMPARE(page->currentSearch()->results().size(), 1);
        QCOMPARE(page->currentSearch()->results().first().id(), u"9002"_s);
    }
};

PLIMOR_UI_TEST_MAIN(SearchPageTest)
#include "tst_search_page.moc"
