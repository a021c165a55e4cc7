// The inbox: its tabs, the invitations tile and marking everything read.
#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/social/inbox_page.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Opens an inbox page in a test window over a fake service, then checks what the page shows and
// which requests the service logged. Qt Test runs init() and cleanup() around each data row, so a
// row starts with its own window and a signed-in viewer. Tests put what they need into the service
// or the state first, open the page and usually wait in loaded() before they look at it. Reloads
// are counted from the request log, so they are judged by what was really asked for.
const QString inboxViewerId = u"1001"_s;

} // namespace

class InboxPageTest : public test::StateWindowTest {
    Q_OBJECT

    InboxPage *openPage(bool compact = false)
    {
        auto *page = new InboxPage(*_context, compact, _window);
        page->resize(_window->size());
        _window->show();
        return page;
    }

    // Counts requests logged for one tab's path since the fixture started, so tab "all" counts
    // GETs to /inbox/all, the first load of the page included.
    int listLoads(const QString &tab) { return int(service().requestsTo("GET", u"/inbox/"_s + tab).size()); }

    // Looks up page->list() again on each try, since the page may have put another widget there in
    // the meantime; a list that is missing or not an AsyncContent just means waiting on. Whatever
    // phase follows idle and loading ends the wait, so a failed load counts as loaded too.
    bool loaded(InboxPage *page)
    {
        return test::spinUntil([page] {
            auto *list = qobject_cast<AsyncContent *>(page->list());
            return list && list->phase() != AsyncContent::Phase::loading && list->phase() != AsyncContent::Phase::idle;
        });
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _fixture.signIn(inboxViewerId);
    }
    void cleanup() { closeWindow(); }

    void marksAllReadAndReloadsAfterEachRequest_data()
    {
        QTest::addColumn<int>("presses");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("reloads");
        // Without a refusal, n presses give n POSTs and n reloads. The refused row still sends its
        // one POST but must leave the list as it was, with no reload.
        QTest::newRow("once") << 1 << false << 1;
        QTest::newRow("twice quickly") << 2 << false << 2;
        QTest::newRow("refused") << 1 << true << 0;
    }
    void marksAllReadAndReloadsAfterEachRequest()
    {
        QFETCH(int, presses);
        QFETCH(bool, refused);
        QFETCH(int, reloads);
        if (refused)
            service().armFault("POST", u"/inbox/read-all"_s, test::FakeFault::Status500);
        InboxPage *page = openPage();
        QVERIFY(loaded(page));
        // The tasks are collected first so that every press has started before any is awaited.
        // Awaiting inside the first loop would run the presses one after another and lose the
        // overlap that "twice quickly" is about.
        std::vector<QCoro::Task<>> runs;
        for (int i = 0; i < presses; ++i)
            runs.push_back(page->markAllRead());
        for (QCoro::Task<> &run : runs)
            test::await(std::move(run));
        QCOMPARE(int(service().requestsTo("POST", u"/inbox/read-all"_s).size()), presses);
        QCOMPARE(page->reloadCounter(), reloads);
        // A reload's request reaches the service a turn of the loop after
        // the counter moves; until then the list still reads as loaded. A
        // reload that a later one overtakes before it is sent may never go
        // out: what counts is that the list is read again after the last
        // request, and never more often than it was asked.
        const int wanted = reloads > 0 ? 2 : 1;
        // For "refused" the first load already satisfies this. For the other rows it holds the
        // test until at least one reload has reached the service.
        QVERIFY(test::spinUntil([&] { return listLoads(u"all"_s) >= wanted; }));
        QVERIFY(loaded(page));
        QVERIFY(listLoads(u"all"_s) >= wanted);
        // The ceiling is the first load plus one per reload: two presses allow 2 or 3 loads, a
        // refused one exactly 1.
        QVERIFY(listLoads(u"all"_s) <= 1 + reloads);
    }

    void invitationBadgeShowsTheCountCapped_data()
    {
        QTest::addColumn<int>("incoming");
        QTest::addColumn<QString>("badge");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << u"1"_s;
        QTest::newRow("past the cap") << 120 << u"99+"_s;
    }
    void invitationBadgeShowsTheCountCapped()
    {
        QFETCH(int, incoming);
        QFETCH(QString, badge);
        JsonList relationships;
        // The ids run up from 5000, so 120 entries are 120 different users and not one user
        // repeated.
        for (int i = 0; i < incoming; ++i)
            relationships.append(
                JsonMap{{u"type"_s, u"incoming"_s}, {u"user"_s, JsonMap{{u"id"_s, QString::number(5000 + i)}}}});
        // Set before the page is opened, so the count is already in the state when the tile is
        // built.
        state().directMessages().setRelationships(relationships);
        InboxPage *page = openPage();
        QVERIFY(loaded(page));
        QWidget *tile = page->findChild<QWidget *>(u"inbox-invitations"_s);
        QVERIFY(tile);
        auto *shown = tile->findChild<MentionBadge *>();
        // A tile without a badge reads as empty text, so the "none" row passes whether the badge
        // is left out or blank.
        QCOMPARE(shown ? shown->text() : QString(), badge);
    }

    void compactFormLeavesTheTitleToItsHolder_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("routed") << false;
        QTest::newRow("compact") << true;
    }
    void compactFormLeavesTheTitleToItsHolder()
    {
        QFETCH(bool, compact);
        InboxPage *page = openPage(compact);
        QVERIFY(loaded(page));
        const QString title = _context->t(u"inbox"_s);
        bool titled = false;
        // The search covers text views at any depth, so a title anywhere inside the page counts.
        // The expected text comes from the same context as the page, which keeps the test
        // independent of the language.
        for (TextView *text : page->findChildren<TextView *>())
            if (text->text() == title)
                titled = true;
        QCOMPARE(titled, !compact);
    }

    // Opening an entry shows its conversation behind the compact inbox,
    // which stays for the next one.
    void theCompactInboxStaysAsAnEntryOpens()
    {
        const int width = 1000;
        const test::FakeSeededAccount account = service().seedAccount(inboxViewerId);
        _fixture.loadGuildsOf(inboxViewerId);
        // last() needs a non-empty list, so the seeded account must have at least one message in
        // its unread channel. Using that message ties the inbox entry to a channel the click can
        // really open.
        const JsonMap message = service().records().messages.value(account.unreadChannelId).last();
        service().records().inboxTabs[inboxViewerId].insert(u"all"_s, JsonList{message});
        _window->resize(width, 800);
        auto *anchor = new QWidget(_window);
        // With a width of 1000 the anchor spans x 940 to 980, close to the right edge but still
        // inside the window.
        anchor->setGeometry(width - 60, 10, 40, 30);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // Not awaited here, because the test has to click inside the inbox while it is open.
        runInBackground(showInbox(anchor, _context.get()), u"inbox"_s);
        QWidget *row = nullptr;
        QVERIFY(test::spinUntil([&] {
            const QList<QWidget *> rows = _window->findChildren<QWidget *>(u"inbox-row-content"_s);
            row = rows.isEmpty() ? nullptr : rows.first();
            return row && row->isVisible();
        }));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        QVERIFY(test::spinUntil([&] {
            return state().navigation().channel() && state().navigation().channel()->id() == account.unreadChannelId;
        }));
        // Gives a popover that closes late the time to do so; checked at once, it could still be
        // visible and the test would prove nothing.
        QTest::qWait(100);
        QWidget *shown = _window->findChild<QWidget *>(u"inbox-popover"_s);
        QVERIFY(shown && shown->isVisible());
    }

    void aTabLoadsItsOwnList()
    {
        service().records().inboxTabs[inboxViewerId].insert(u"mentions"_s, JsonList());
        InboxPage *page = openPage();
        QVERIFY(loaded(page));
        page->setTab(u"mentions"_s);
        QVERIFY(loaded(page));
        QCOMPARE(listLoads(u"mentions"_s), 1);
        // Choosing the tab that is already shown is expected to leave the request count at 1.
        page->setTab(u"mentions"_s);
        QCOMPARE(listLoads(u"mentions"_s), 1);
        QCOMPARE(page->tab(), u"mentions"_s);
    }
};

// The test class has Q_OBJECT inside a .cpp file, so the .moc include has to stay below the class
// for its meta-object code to be built.
PLIMOR_UI_TEST_MAIN(InboxPageTest)
#include "tst_inbox_page.moc"
