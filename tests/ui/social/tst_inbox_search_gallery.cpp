// Pictures of the inbox (the page, its popover form and its dialog form)
// and of message search: before a search, with results, nothing found, a
// malformed date, a page that failed and more to load; both themes, three
// languages, two text sizes.
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/demo_service/demo_social_pages.h"
#include "support/fake_service/fake_faults.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/social/inbox_page.h"
#include "ui/social/search_page.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Saves one picture of the inbox or the search page for each combination of form or moment, theme,
// language and text size. The _data slots build the combinations with nested loops; the matching
// test starts the fixture, seeds it, builds a context and a window and hands the window to
// shoot(). The tests check that the steps and the saving succeed, not how the picture looks. The
// fixture is started in the test and stopped in cleanup(), so each test destroys its window and
// then its context before it returns.
class InboxSearchGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled anew by start(). seedResults() reads its ids, so it may only run after start().
    FakeSeededAccount _account;

    void start()
    {
        // The order matters: the service must be running before an account can be seeded, and the
        // demo pages, the sign-in and the guilds all use that account's id.
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        seedDemoSocialPages(*_fixture.service, _account);
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}});
        _fixture.loadGuildsOf(_account.userId);
    }

    // Pages of results: more than one page, the words of a conversation.
    void seedResults(int count)
    {
        // A reference into the service's own records, so the appends below change what a search
        // will find. Clearing it first makes the number of results exactly the count asked for,
        // whatever was seeded earlier.
        QList<JsonMap> &found = _fixture.service->records().searchMessages[_account.userId];
        found.clear();
        _fixture.service->records().searchStored.remove(_account.userId);
        const QStringList lines{u"The meetup moves to Friday at 7 pm"_s, u"Who brings the projector?"_s,
                                u"Photos from the meetup are up: https://example.com/album"_s};
        // The texts repeat every 3 entries and the days every 9, which keeps the day to one digit
        // after the fixed "0". Entry 0 is id 70000 on day 01, entry 8 falls on day 09, entry 9 on
        // day 01 again, and entry 29 takes the third text on day 03.
        for (int i = 0; i < count; ++i)
            found.append(JsonMap{{u"id"_s, QString::number(70000 + i)},
                                 {u"channel_id"_s, _account.unreadChannelId},
                                 {u"content"_s, lines.at(i % lines.size())},
                                 {u"author"_s, JsonMap{{u"id"_s, _account.friendId}, {u"username"_s, u"bruno"_s}}},
                                 {u"timestamp"_s, u"2026-02-0"_s + QString::number(1 + i % 9) + u"T18:30:00Z"_s}});
    }

    static void shoot(QWidget *window, const QString &name)
    {
        // Does nothing for the search pictures, whose window is already on screen; the inbox
        // window is shown here for the first time.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // What the pages ask the double for comes back first.
        QTest::qWait(400);
        QVERIFY(saveGalleryShot(window, name));
    }

private Q_SLOTS:
    void cleanup() { _fixture.stop(); }

    void inbox_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Gives 3 × 2 × 3 × 2 = 36 rows, with names such as "page-dark-en-normal".
        for (const char *form : {"page", "popover", "dialog"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", form, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(form) << dark << QString::fromLatin1(language) << large;
    }
    void inbox()
    {
        QFETCH(QString, form);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        // The context is given the fixture's state, so start() has to come first and the context
        // must be gone before cleanup() stops the fixture.
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const bool page = form == u"page";
        // The page is drawn at 900 × 640, the popover at 480 × 560 and the dialog at 540 × 560.
        const QSize size = page ? QSize(900, 640) : QSize(form == u"popover" ? 480 : 540, 560);
        std::unique_ptr<QWidget> window(
            galleryWindow(size, page ? context->theme().scaffoldBackground : context->surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // Both the popover and the dialog use the compact form, so their pictures differ only in
        // width and file name.
        column->addWidget(new InboxPage(*context, !page), 1);
        shoot(window.get(), u"inbox-"_s + form + u'-' + gallerySuffix(dark, language, large));
        // The window goes first because its page was built on the context by reference; the other
        // way round, the page would outlive what it refers to.
        window.reset();
        context.reset();
    }

    void search_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Gives 6 × 2 × 3 × 2 = 72 rows.
        for (const char *moment : {"before", "results", "empty", "bad-date", "failed-page", "more"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", moment, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(moment) << dark << QString::fromLatin1(language) << large;
    }
    void search()
    {
        QFETCH(QString, moment);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        // "empty" finds nothing and "results" finds 3. The other moments get 30, enough to leave a
        // further page for "more" and "failed-page"; "before" and "bad-date" never ask for them.
        seedResults(moment == u"empty" ? 0 : (moment == u"results" ? 3 : 30));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 680), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new SearchPage(*context);
        column->addWidget(page, 1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (moment != u"before") {
            page->queryField()->setText(moment == u"bad-date" ? u"meetup before:2026-02-30"_s : u"meetup"_s);
            page->search();
            // A malformed date starts no search, so waiting for one to finish would only run into
            // the time limit.
            if (moment != u"bad-date")
                QVERIFY(spinUntil([page] { return page->currentSearch() && !page->currentSearch()->loading(); }));
        }
        if (moment == u"failed-page") {
            // Armed only after the first page has arrived, so the fault hits the request for the
            // second. The picture then shows the first results together with the failure.
            _fixture.service->armFault("GET", u"/search"_s, FakeFault::Status500);
            await(page->update([](MessageSearch &search) { return search.more(); }));
        }
        shoot(window.get(), u"search-"_s + moment + u'-' + gallerySuffix(dark, language, large));
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(InboxSearchGalleryTest)
#include "tst_inbox_search_gallery.moc"
