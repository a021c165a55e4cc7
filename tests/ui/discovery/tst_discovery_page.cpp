// The discovery page: how a section loads and pages (queries, repeats, the
// next offset, failures and replies that arrive too late), the user's own
// servers, the grid's columns, the kept layout choice, the empty texts and
// end slots, the footer, the live section and opening a card.

#include "discovery_test.h"

#include "core/models/guild.h"
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "support/memory_preference_store.h"
#include "ui/discovery/discovery_card.h"
#include "ui/discovery/discovery_page.h"
#include "ui/discovery/discovery_page_state.h"
#include "ui/discovery/discovery_sidebar.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrlQuery>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Exercises the discovery page at two levels against a double of the service that is started anew
// for each row: the bare page state, whose load() is awaited directly, and the whole widget in a
// window, driven by clicks, keys and scrolling. Replies are either queued by hand or answered from
// servers listed beforehand, and the requests the double recorded are compared with what the page
// then holds. In the widget tests showPage() comes first, then settled(), then cards(), which
// reads the page that showPage() stored. After each row cleanup() lets the traffic die down before
// anything is destroyed.
const QString discoveryPath = u"/discovery/guilds"_s;

// Keeps the keys in the order they were sent, repeats included, so comparing the result with a
// list checks the order and also shows that no further key was sent.
QStringList queryKeys(const FakeRequest &request)
{
    QStringList keys;
    for (const auto &[key, value] : request.query.queryItems())
        keys.append(key);
    return keys;
}

} // namespace

class DiscoveryPageTest : public DiscoveryTestBase {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    // Only pullToRefresh() fills this. Members are destroyed in reverse order, which would take
    // this context before the window, so cleanup() resets the window by hand first.
    std::unique_ptr<PlimorContext> _phone;
    // Not owned: the window becomes its parent through the layout and deletes it. After the window
    // is reset this pointer dangles until showPage() or cleanup() sets it again. In
    // pullToRefresh() it stays null, because that test keeps its page in a local variable, so
    // cards() cannot be used there.
    DiscoveryPage *_page = nullptr;

    // Returns null when the window was not exposed in time, so callers check the result before
    // they read anything from the page.
    DiscoveryPage *showPage(int width)
    {
        // The assignment deletes the window of an earlier call and the page inside it; pointers
        // taken from that page must not be used afterwards.
        _window = discoveryWindow(width);
        _page = new DiscoveryPage(*context);
        _window->layout()->addWidget(_page);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        return _page;
    }
    // Watches nothing but the loading flag, so whatever starts a load has to be called before
    // this. A new page state begins with the flag raised, which keeps a page that has not loaded
    // yet from being taken for a settled one.
    bool settled(DiscoveryPage *page)
    {
        const bool done = spinUntil([page] { return !page->pageState().loading; });
        // Two rounds, so that work queued while the first one runs, such as layout after a
        // rebuild, gets its turn before a caller measures or looks up widgets.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return done;
    }
    // Leaves out cards that are hidden within the page. Being scrolled out of view does not count
    // as hidden, so a card below the visible part of the list is still returned. The order is that
    // of the child objects, not one worked out from positions.
    QList<DiscoveryGuildCard *> cards() const
    {
        QList<DiscoveryGuildCard *> shown;
        for (DiscoveryGuildCard *card : _page->findChildren<DiscoveryGuildCard *>())
            if (card->isVisibleTo(_page))
                shown.append(card);
        return shown;
    }
    // The user's servers: two owned, two of the host's, one of those pinned.
    void giveOwnServers()
    {
        // Makes the viewer a member whoever owns the server, and returns the new id so that one of
        // them can be pinned.
        const auto add = [this](const QString &name, const QString &owner, const QString &category) {
            JsonMap guild = records().addGuild(name, owner);
            records().addMember(string(guild[u"id"]), discoveryViewerId);
            // The category goes into the map after addGuild() has returned it, so this relies on
            // that map sharing its data with the stored record. It must also happen before
            // loadGuildsOf() below reads the servers.
            if (!category.isEmpty())
                guild.insert(u"category"_s, category);
            return string(guild[u"id"]);
        };
        // Owners, letter case and categories are mixed on purpose: "Alpha Hall" comes before the
        // other unpinned names yet belongs to the host, and three of the four names contain "lofi"
        // in different case. The expected lists in mine_data() depend on exactly these four.
        add(u"Alpha Hall"_s, discoveryHostId, QString());
        add(u"Beta Lofi"_s, discoveryViewerId, QString());
        const QString pinned = add(u"lofi corner"_s, discoveryHostId, u"music"_s);
        add(u"Zen LOFI"_s, discoveryViewerId, u"music"_s);
        // Loaded once all four servers exist; one added after this call would not be among those
        // read here.
        fixture.loadGuildsOf(discoveryViewerId);
        state().settings().setSettings(JsonMap{{u"pinned_guilds"_s, JsonList{pinned}}});
    }

private Q_SLOTS:
    void init() { QVERIFY(startDiscovery()); }
    void cleanup()
    {
        // What a step began (a server's entry asks for its members) is
        // answered before the double and the clock go.
        int seen = -1;
        // Ends only after a full 60 ms without a new request. Starting from -1 forces at least one
        // wait. With 3 requests at first and a fourth arriving during the first wait, seen goes
        // from -1 to 3 to 4, and the loop stops after the second wait.
        while (seen != service().requests().size()) {
            seen = int(service().requests().size());
            QTest::qWait(60);
        }
        // The window goes first and takes the page with it while the contexts and the state they
        // were built on still exist. The double is stopped last, once no widget is left that could
        // ask it for something.
        _window.reset();
        _phone.reset();
        _page = nullptr;
        stopDiscovery();
    }

    // The "keys" column is the exact list of query keys in the order sent. "q" is the decoded
    // search text, left empty where the key must be missing altogether.
    void query_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("q");
        QTest::newRow("blank search") << u"all"_s << QString() << QString()
                                      << QStringList{u"section"_s, u"limit"_s, u"offset"_s} << QString();
        // Three spaces trim down to nothing, so this row expects the same keys as a blank search
        // and no empty "q".
        QTest::newRow("spaces only") << u"new"_s << u"   "_s << QString()
                                     << QStringList{u"section"_s, u"limit"_s, u"offset"_s} << QString();
        QTest::newRow("trimmed search") << u"trending"_s << u"  lo-fi  "_s << QString()
                                        << QStringList{u"section"_s, u"limit"_s, u"offset"_s, u"q"_s} << u"lo-fi"_s;
        QTest::newRow("search and category")
            << u"fans"_s << u"sora"_s << u"anime"_s
            << QStringList{u"section"_s, u"limit"_s, u"offset"_s, u"q"_s, u"category"_s} << u"sora"_s;
    }
    void query()
    {
        QFETCH(QString, section);
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(QStringList, keys);
        QFETCH(QString, q);
        service().enqueue("GET", discoveryPath, discoveryReply({u"1"_s}, Json(nullptr)));
        DiscoveryPageState page(*context);
        // load() takes its section, search and category from these fields, so they are set before
        // the call.
        page.section = section;
        page.search = search;
        page.category = category;
        await(page.load());
        const QList<FakeRequest> sent = discoveryRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(queryKeys(sent[0]), keys);
        QCOMPARE(sent[0].query.queryItemValue(u"section"_s), section);
        QCOMPARE(sent[0].query.queryItemValue(u"limit"_s), u"24"_s);
        QCOMPARE(sent[0].query.queryItemValue(u"offset"_s), u"0"_s);
        // Fully decoded, because the default form of QUrlQuery may leave some characters
        // percent-encoded and the comparison is with plain text.
        QCOMPARE(sent[0].query.queryItemValue(u"q"_s, QUrl::FullyDecoded), q);
        // A missing key also reads as an empty string here, so it is the comparison of the keys
        // above that proves "category" was left out rather than sent empty.
        QCOMPARE(sent[0].query.queryItemValue(u"category"_s), category);
    }

    // The two "Next" columns are raw JSON text that pages() pastes into the reply, so a row can
    // tell 48 from 48.0 and a number from a quoted text. An empty "secondNext" means that no
    // second page is asked for.
    void pages_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QString>("firstNext");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("secondNext");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<qint64>("next");
        // "-" leaves "next_offset" out, "null" sends null; none is -1.
        QTest::newRow("repeats skipped, offset still taken")
            << QStringList{u"1"_s, u"2"_s} << u"24"_s << QStringList{u"2"_s, u"3"_s, u"3"_s, u"1"_s} << u"48"_s
            << QStringList{u"1"_s, u"2"_s, u"3"_s} << qint64(48);
        QTest::newRow("fractional offset truncated")
            << QStringList{u"1"_s} << u"48.0"_s << QStringList() << QString() << QStringList{u"1"_s} << qint64(48);
        // 24.9 becomes 24: the fraction is cut off, where rounding would give 25.
        QTest::newRow("fraction below one")
            << QStringList{u"1"_s} << u"24.9"_s << QStringList() << QString() << QStringList{u"1"_s} << qint64(24);
        QTest::newRow("null ends paging")
            << QStringList{u"1"_s} << u"null"_s << QStringList() << QString() << QStringList{u"1"_s} << qint64(-1);
        QTest::newRow("missing ends paging")
            << QStringList{u"1"_s} << u"-"_s << QStringList() << QString() << QStringList{u"1"_s} << qint64(-1);
        // The quotes belong to the reply, so the offset arrives as a JSON string. It is not
        // converted to 24; paging ends as it does for null.
        QTest::newRow("text is no offset")
            << QStringList{u"1"_s} << u"\"24\""_s << QStringList() << QString() << QStringList{u"1"_s} << qint64(-1);
    }
    void pages()
    {
        QFETCH(QStringList, first);
        QFETCH(QString, firstNext);
        QFETCH(QStringList, second);
        QFETCH(QString, secondNext);
        QFETCH(QStringList, ids);
        QFETCH(qint64, next);
        // Joins the body together from text so that the offset reaches the page exactly as the row
        // spells it. For the first row this gives a "guilds" array with the ids 1 and 2, followed
        // by a "next_offset" of 24.
        const auto reply = [](const QStringList &page, const QString &nextText) {
            JsonList guilds;
            for (const QString &id : page)
                guilds.append(JsonMap{{u"id"_s, id}, {u"name"_s, id}});
            QByteArray body = "{\"guilds\":" + encodeJson(guilds);
            if (nextText != u"-")
                body += ",\"next_offset\":" + nextText.toUtf8();
            body += "}";
            return FakeReply::bytes(body, "application/json");
        };
        service().enqueue("GET", discoveryPath, reply(first, firstNext));
        // Queued before the first load, as replies are handed out in order. In the first row the
        // second page brings 2, 3, 3 and 1; only one 3 is new, so the list ends as 1, 2, 3 while
        // the offset still moves on to 48.
        if (!secondNext.isEmpty())
            service().enqueue("GET", discoveryPath, reply(second, secondNext));
        DiscoveryPageState page(*context);
        await(page.load());
        if (!secondNext.isEmpty()) {
            // The argument asks for a further page: it starts at the offset the last reply gave
            // and adds to the entries instead of replacing them.
            await(page.load(true));
            QCOMPARE(discoveryRequests().last().query.queryItemValue(u"offset"_s), firstNext);
        }
        QCOMPARE(entryIds(page.entries), ids);
        QCOMPARE(page.nextOffset.value_or(-1), next);
        QVERIFY(!page.loading);
        QVERIFY(!page.error);
    }

    // Elements that are no server, or have no id, never become cards.
    void idlessElementsSkipped()
    {
        // Of the seven elements the text, the number, the null, the one without an id and the one
        // with an empty id are dropped. The numeric id 5 counts as the text "5", which makes the
        // last element a repeat of it.
        const QByteArray body =
            R"({"guilds":["x",7,null,{"name":"no id"},{"id":""},{"id":5,"name":"five"},{"id":"5"}],"next_offset":null})";
        service().enqueue("GET", discoveryPath, FakeReply::bytes(body, "application/json"));
        DiscoveryPageState page(*context);
        await(page.load());
        QCOMPARE(entryIds(page.entries), QStringList{u"5"_s});
        // The name shows that the first of the two elements with id 5 was kept, since the later
        // one has none.
        QCOMPARE(string(page.entries.first()[u"name"]), u"five"_s);
    }

    // A failed further page keeps what was listed and the offset, so that
    // "retry" asks for the same page again.
    void failedMoreKeepsTheList()
    {
        service().enqueue("GET", discoveryPath, discoveryReply({u"1"_s, u"2"_s}, Json(qint64(24))));
        DiscoveryPageState page(*context);
        await(page.load());
        // The fault is spent on a single request: the load after it succeeds although nothing
        // clears the fault in between.
        service().armFault("GET", discoveryPath, FakeFault::Status500);
        await(page.load(true));
        QCOMPARE(entryIds(page.entries), (QStringList{u"1"_s, u"2"_s}));
        QCOMPARE(page.nextOffset, std::optional<qint64>(24));
        QVERIFY(page.error);
        QVERIFY(!page.loading);
        service().enqueue("GET", discoveryPath, discoveryReply({u"3"_s}, Json(nullptr)));
        await(page.load(true));
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"offset"_s), u"24"_s);
        QCOMPARE(entryIds(page.entries), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        QVERIFY(!page.error);
        QVERIFY(!page.nextOffset);
    }

    // A failed first page ends loading and leaves nothing listed.
    void failedFirstPage()
    {
        service().armFault("GET", discoveryPath, FakeFault::Status503);
        int rebuilt = 0;
        DiscoveryPageState page(*context, [&rebuilt] { ++rebuilt; });
        // Loading is already true before load() is called, so a page that has not asked yet is not
        // mistaken for one that found nothing.
        QVERIFY(page.loading);
        await(page.load());
        QVERIFY(page.error);
        QVERIFY(!page.loading);
        QVERIFY(page.entries.isEmpty());
        // One call comes when the load begins and one when it ends with the failure. A third would
        // mean a needless rebuild of the page.
        QCOMPARE(rebuilt, 2);
    }

    // The trending reply arriving after the switch to "mine" changes nothing.
    void switchToMineWhileLoading()
    {
        giveOwnServers();
        service().enqueue("GET", discoveryPath, discoveryReply({u"900"_s, u"901"_s}, Json(qint64(24))));
        DiscoveryPageState page(*context);
        page.section = u"trending"_s;
        // A QCoro task starts running at the call and returns at its first wait, so this load has
        // begun under "trending" before the next line changes the section.
        QCoro::Task<> trending = page.load();
        page.section = u"mine"_s;
        await(page.load());
        const QStringList mine = entryIds(page.entries);
        QCOMPARE(mine.size(), 4);
        // Waits for the older load to finish after "mine" has filled the list, which is the moment
        // when a late reply could overwrite it. The task can only be moved, not copied.
        await(std::move(trending));
        // The single request is the trending one; "mine" is answered from the servers the state
        // already holds. The late reply also carried the offset 24, which must not show up in
        // nextOffset.
        QCOMPARE(discoveryRequests().size(), 1);
        QCOMPARE(entryIds(page.entries), mine);
        QVERIFY(!page.loading);
        QVERIFY(!page.error);
        QVERIFY(!page.nextOffset);
    }

    // A page gone before its reply: the reply is dropped, nothing is told.
    void replyAfterDisposal()
    {
        service().enqueue("GET", discoveryPath, discoveryReply({u"1"_s}, Json(nullptr)));
        int rebuilt = 0;
        // Held by pointer so that it can be destroyed while its load is still waiting for the
        // reply.
        auto page = std::make_unique<DiscoveryPageState>(*context, [&rebuilt] { ++rebuilt; });
        QCoro::Task<> loading = page->load();
        QCOMPARE(rebuilt, 1);
        page.reset();
        // The coroutine resumes after its page state is gone, so it has to notice that before it
        // touches a member or the callback. The count stays at the one call made when loading
        // began.
        await(std::move(loading));
        QCOMPARE(rebuilt, 1);
    }

    // The rail order here is "lofi corner", "Alpha Hall", "Beta Lofi", "Zen LOFI". Moving the
    // owned ones to the front while keeping the order within each group gives "Beta Lofi", "Zen
    // LOFI", "lofi corner", "Alpha Hall".
    void mine_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("names");
        // Rail order is the pinned "lofi corner", then by name; owned first.
        QTest::newRow("everything, owned first")
            << QString() << QString() << QStringList{u"Beta Lofi"_s, u"Zen LOFI"_s, u"lofi corner"_s, u"Alpha Hall"_s};
        QTest::newRow("search in capitals")
            << u"LOFI"_s << QString() << QStringList{u"Beta Lofi"_s, u"Zen LOFI"_s, u"lofi corner"_s};
        QTest::newRow("search trimmed") << u"  zen "_s << QString() << QStringList{u"Zen LOFI"_s};
        QTest::newRow("category exactly") << QString() << u"music"_s << QStringList{u"Zen LOFI"_s, u"lofi corner"_s};
        // Unlike the search, the category is compared with its letter case, so "Music" matches
        // neither of the two servers in "music".
        QTest::newRow("category of another case") << QString() << u"Music"_s << QStringList();
    }
    void mine()
    {
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(QStringList, names);
        giveOwnServers();
        DiscoveryPageState page(*context);
        page.section = u"mine"_s;
        page.search = search;
        page.category = category;
        // Stands for a failure left by an earlier section. Loading "mine" has to clear it, or the
        // page would go on showing the unavailable text over a good list.
        page.error = true;
        await(page.load());
        QStringList shown;
        for (const JsonMap &entry : page.entries) {
            shown.append(string(entry[u"name"]));
            QVERIFY(entry[u"member"].isTrue());
            QVERIFY(entry[u"id"].isText());
        }
        QCOMPARE(shown, names);
        QVERIFY(!page.error);
        QVERIFY(!page.loading);
        QVERIFY(discoveryRequests().isEmpty());
    }

    // "live" asks nothing and leaves the list and its failure as they were.
    void liveSendsNothing()
    {
        // The fields are filled by hand to show which of them load() touches for "live": the
        // offset is dropped and loading ends, while the entries and the error stay.
        DiscoveryPageState page(*context);
        page.entries = {JsonMap{{u"id"_s, u"7"_s}}};
        page.nextOffset = 24;
        page.error = true;
        page.section = u"live"_s;
        await(page.load());
        QCOMPARE(entryIds(page.entries), QStringList{u"7"_s});
        QVERIFY(!page.nextOffset);
        QVERIFY(!page.loading);
        QVERIFY(page.error);
        QVERIFY(discoveryRequests().isEmpty());
    }

    // Takes the width on either side of each limit: the third column appears at 600 and the fourth
    // at 1000.
    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("599") << 599 << 2;
        QTest::newRow("600") << 600 << 3;
        QTest::newRow("999") << 999 << 3;
        QTest::newRow("1000") << 1000 << 4;
    }
    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        // Six servers overfill the first row at every width tested: 2, 3 or 4 cards stand in it
        // and the rest go below, so the count reflects the columns and not a lack of cards.
        for (int at = 0; at < 6; ++at)
            listedServer(u"Server "_s + QString::number(at));
        DiscoveryPage *page = showPage(width);
        QVERIFY(page);
        QVERIFY(settled(page));
        QCOMPARE(page->columns(), columns);
        QVERIFY(spinUntil([this] { return cards().size() == 6; }));
        // The first row holds as many cards as there are columns.
        const int top = cards().first()->mapTo(_page, QPoint()).y();
        int inFirstRow = 0;
        // Adds one for each card whose top edge is level with that of the first card found, which
        // therefore has to lie in the first row.
        for (DiscoveryGuildCard *card : cards())
            inFirstRow += card->mapTo(_page, QPoint()).y() == top;
        QCOMPARE(inFirstRow, columns);
    }

    // The list form is remembered: a page made later starts in it.
    void compactKept()
    {
        listedServer(u"Pixel Forge"_s);
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QVERIFY(!page->pageState().compact);
        QTest::mouseClick(page->findChild<QWidget *>(u"discovery-list"_s), Qt::LeftButton);
        QVERIFY(page->pageState().compact);
        // The preference is written after the click has returned, so the test waits for the stored
        // value; the page made later starts from it.
        QVERIFY(spinUntil([this] { return fixture.preferences->boolean(u"discovery.compact"_s) == true; }));
        QVERIFY(spinUntil([this] { return !cards().isEmpty() && cards().first()->compact(); }));
        // Deletes the first page, so "page" must not be used from here on; the later page can know
        // the choice only from the preferences.
        _window.reset();
        DiscoveryPage *later = showPage(1200);
        QVERIFY(later && settled(later));
        QVERIFY(later->pageState().compact);
        QTest::mouseClick(later->findChild<QWidget *>(u"discovery-grid"_s), Qt::LeftButton);
        QVERIFY(spinUntil([this] { return fixture.preferences->boolean(u"discovery.compact"_s) == false; }));
    }

    // An empty "empty" column means the label must be hidden. "end" serves both as the object name
    // of the slot and as the value of its "slot" property.
    void emptyAndEnd_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QString>("end");
        QTest::newRow("nothing found") << u"all"_s << false << u"discoverEmpty"_s << u"empty"_s;
        QTest::newRow("none of mine") << u"mine"_s << false << u"myServersEmpty"_s << u"empty"_s;
        QTest::newRow("a complete list") << u"all"_s << true << QString() << u"content_end"_s;
    }
    void emptyAndEnd()
    {
        QFETCH(QString, section);
        QFETCH(bool, listed);
        QFETCH(QString, empty);
        QFETCH(QString, end);
        if (listed)
            listedServer(u"Pixel Forge"_s);
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        if (section != u"all") {
            page->chooseSection(section);
            QVERIFY(settled(page));
        }
        auto *label = page->findChild<QLabel *>(u"discovery-empty"_s);
        QVERIFY(label);
        QCOMPARE(label->isVisibleTo(page), !empty.isEmpty());
        if (!empty.isEmpty())
            QCOMPARE(label->text(), context->t(empty));
        auto *slot = page->findChild<ShellSlot *>(end);
        QVERIFY(slot);
        QCOMPARE(slot->viewName(), u"DestaqueSlot"_s);
        QCOMPARE(slot->property("slot").toString(), end);
        QVERIFY(page->findChild<QWidget *>(u"discovery-spotlight"_s));
        // The featured slot above the list holds nothing yet, so it takes no
        // room whether or not the list has entries.
        QVERIFY(!page->findChild<ShellSlot *>(u"list_top"_s)->isVisibleTo(page));
    }

    // While more pages remain there is no end slot, and "loadMore" pages on.
    void loadMoreFooter()
    {
        // A page holds 24 entries, so 30 servers leave 6 for a second page, after which the list
        // is complete and the end slot may appear.
        for (int at = 0; at < 30; ++at)
            listedServer(u"Server "_s + QString::number(at));
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QCOMPARE(page->pageState().nextOffset, std::optional<qint64>(24));
        QVERIFY(!page->findChild<ShellSlot *>(u"content_end"_s));
        auto *more = page->findChild<PButton *>(u"discovery-load-more"_s);
        QVERIFY(more);
        QVERIFY(spinUntil([this] { return !cards().isEmpty(); }));
        // A QPointer turns null when its object is deleted, so it shows whether the card survived
        // the second page or was built again.
        const QPointer<DiscoveryGuildCard> first = cards().first();
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(spinUntil([page] { return page->pageState().entries.size() == 30 && !page->pageState().loading; }));
        // A further page adds its rows; the cards already shown stay.
        QVERIFY(first);
        QCOMPARE(string(first->server()[u"id"]), string(page->pageState().entries.first()[u"id"]));
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"offset"_s), u"24"_s);
        QVERIFY(spinUntil([page] { return page->findChild<ShellSlot *>(u"content_end"_s) != nullptr; }));
    }

    // Scrolling near the end of the list asks for the next page once.
    void scrollPagesOn()
    {
        // 60 servers make pages of 24, 24 and 12. A single further request ends at 48 entries, and
        // an unwanted third would bring the list to 60.
        for (int at = 0; at < 60; ++at)
            listedServer(u"Server "_s + QString::number(at));
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        const int before = discoveryRequests().size();
        QCOMPARE(before, 1);
        auto *area = page->findChild<QScrollArea *>(u"discovery-scroll"_s);
        QScrollBar *bar = area->verticalScrollBar();
        // The range of the bar is known only after the cards are laid out, and it must exceed the
        // trigger distance for there to be a position that is not yet near the end.
        QVERIFY(spinUntil([bar] { return bar->maximum() > DiscoveryPage::scrollTrigger; }));
        // Not yet near the end: nothing more is asked for.
        bar->setValue(bar->maximum() - DiscoveryPage::scrollTrigger - 10);
        // Gives a request sent too early the time to reach the double before the count is checked.
        QTest::qWait(30);
        QCOMPARE(discoveryRequests().size(), before);
        bar->setValue(bar->maximum());
        QVERIFY(spinUntil([this, before] { return discoveryRequests().size() > before; }));
        QVERIFY(settled(page));
        QCOMPARE(discoveryRequests()[before].query.queryItemValue(u"offset"_s), u"24"_s);
        QCOMPARE(page->pageState().entries.size(), 48);
    }

    // A failed load shows the unavailable text and "retry" instead of
    // "loadMore"; retry reloads, and the end slot stays hidden meanwhile.
    void failureFooter()
    {
        listedServer(u"Pixel Forge"_s);
        // Armed before the page is made, because the first load starts with the page itself.
        service().armFault("GET", discoveryPath, FakeFault::Status500);
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QVERIFY(page->pageState().error);
        auto *text = page->findChild<QLabel *>(u"discovery-unavailable"_s);
        QVERIFY(text);
        QCOMPARE(text->text(), context->t(u"discoverUnavailable"_s));
        QVERIFY(!page->findChild<PButton *>(u"discovery-load-more"_s));
        QVERIFY(!page->findChild<ShellSlot *>(u"empty"_s));
        QVERIFY(!page->findChild<QLabel *>(u"discovery-empty"_s)->isVisibleTo(page));
        QTest::mouseClick(page->findChild<PButton *>(u"discovery-retry"_s), Qt::LeftButton);
        QVERIFY(spinUntil([page] { return !page->pageState().error && !page->pageState().loading; }));
        // No page had arrived, so there is no offset to go on from and retry starts at 0. After a
        // failed further page it repeats that page's offset instead, as failedMoreKeepsTheList()
        // shows.
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"offset"_s), u"0"_s);
        QCOMPARE(page->pageState().entries.size(), 1);
    }

    // Choosing another section resets the category and loads that section.
    void sectionResetsCategory()
    {
        // More servers than one page holds, so an offset of 24 is waiting when the category and
        // section change. Only then can the check at the end show that this old offset is not used
        // for the new list.
        for (int at = 0; at < 30; ++at)
            listedServer(u"Server "_s + QString::number(at));
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QCOMPARE(page->pageState().nextOffset, std::optional<qint64>(24));
        QTest::mouseClick(page->findChild<QWidget *>(u"discovery-category-music"_s), Qt::LeftButton);
        QVERIFY(settled(page));
        QCOMPARE(page->pageState().category, u"music"_s);
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"category"_s), u"music"_s);
        QTest::mouseClick(page->findChild<QWidget *>(u"discovery-section-fans"_s), Qt::LeftButton);
        QVERIFY(settled(page));
        QCOMPARE(page->pageState().category, QString());
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"section"_s), u"fans"_s);
        QVERIFY(!discoveryRequests().last().query.hasQueryItem(u"category"_s));
        QVERIFY(qobject_cast<ChoiceChip *>(page->findChild<QWidget *>(u"discovery-section-fans"_s))->chosen());
        QVERIFY(qobject_cast<ChoiceChip *>(page->findChild<QWidget *>(u"discovery-category-all"_s))->chosen());
        // A new choice starts its list at the top; the old list's next page
        // is never asked for under it.
        for (const FakeRequest &request : discoveryRequests())
            QCOMPARE(request.query.queryItemValue(u"offset"_s), u"0"_s);
    }

    // Typing alone sends nothing; Enter sends the search.
    void searchOnSubmit()
    {
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        const int before = discoveryRequests().size();
        auto *editor = page->findChild<QLineEdit *>(u"discovery-search"_s);
        QVERIFY(editor && editor->isVisible());
        // The field itself stops input at 200 characters, so a longer search cannot be typed.
        QCOMPARE(editor->maxLength(), 200);
        QTest::keyClicks(editor, u"forge"_s);
        QTest::qWait(20);
        QCOMPARE(discoveryRequests().size(), before);
        QTest::keyClick(editor, Qt::Key_Return);
        // Compared for equality, so a submit that sent two requests at once could be caught here.
        QVERIFY(spinUntil([this, before] { return discoveryRequests().size() == before + 1; }));
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"q"_s), u"forge"_s);
        QVERIFY(settled(page));
    }

    // The search icon submits what was typed; the section bar's reload icon
    // asks for the first page again.
    void iconsLoad_data()
    {
        // Both rows expect the typed text in "q" although Enter was never pressed: the reload icon
        // also sends what stands in the search field.
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("q");
        QTest::newRow("search icon") << u"discovery-search-go"_s << u"forge"_s;
        QTest::newRow("reload icon") << u"discovery-reload"_s << u"forge"_s;
    }
    void iconsLoad()
    {
        QFETCH(QString, icon);
        QFETCH(QString, q);
        // Every name contains the search text, so all 30 match and the first page is full again
        // with 24 entries.
        for (int at = 0; at < 30; ++at)
            listedServer(u"Forge "_s + QString::number(at));
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QCOMPARE(page->pageState().entries.size(), 24);
        QTest::keyClicks(page->findChild<QLineEdit *>(u"discovery-search"_s), q);
        QTest::mouseClick(page->findChild<QWidget *>(icon), Qt::LeftButton);
        QVERIFY(spinUntil([this] { return discoveryRequests().size() == 2; }));
        QVERIFY(settled(page));
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"q"_s), q);
        QCOMPARE(discoveryRequests().last().query.queryItemValue(u"offset"_s), u"0"_s);
        QCOMPARE(page->pageState().entries.size(), 24);
    }

    // The live directory arrives with the live screens: its chip says so
    // and the list stays as it was.
    void theLiveChipSaysTheDirectoryIsNotAvailableYet()
    {
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        const int before = discoveryRequests().size();
        auto *chip = page->findChild<ChoiceChip *>(u"discovery-section-live"_s);
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        // The notice is the sign that the click was handled; only after it do the unchanged
        // section and request count mean anything.
        QVERIFY(spinUntil([&] { return !PToasts::of(page, *context)->toasts().isEmpty(); }));
        QCOMPARE(PToasts::of(page, *context)->toasts().first()->message, context->t(u"notAvailableYet"_s));
        QCOMPARE(page->pageState().section, u"all"_s);
        QVERIFY(page->findChild<QWidget *>(u"discovery-results"_s));
        QCOMPARE(discoveryRequests().size(), before);
    }

    // "live" (a section restored as it was left) shows the chips and the
    // live directory only.
    void liveShowsTheDirectory()
    {
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        const int before = discoveryRequests().size();
        // Called directly, because a click on the chip only shows the notice and leaves the
        // section as it was.
        page->chooseSection(u"live"_s);
        QCoreApplication::processEvents();
        QVERIFY(page->findChild<ShellSlot *>(u"LiveDirectory"_s));
        QVERIFY(page->findChild<QWidget *>(u"discovery-sections"_s));
        // Each of these may be either absent or merely hidden; the name is printed on failure to
        // tell which one was still showing.
        for (const QString &gone : {u"discovery-search-field"_s, u"discovery-hint"_s, u"discovery-categories"_s,
                                    u"discovery-results"_s, u"discovery-footer"_s})
            QVERIFY2(!page->findChild<QWidget *>(gone) || !page->findChild<QWidget *>(gone)->isVisibleTo(page),
                     qPrintable(gone));
        QCOMPARE(discoveryRequests().size(), before);
    }

    // In "mine", one of the user's servers opens at once; a card elsewhere
    // opens the preview and changes nothing.
    void openingACard()
    {
        giveOwnServers();
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        page->chooseSection(u"mine"_s);
        QVERIFY(settled(page));
        // With the servers of giveOwnServers() this is "Beta Lofi", the first of the owned ones.
        const JsonMap first = page->pageState().entries.first();
        page->preview(first, QRectF(10, 10, 100, 100));
        // The server may open only after preview() has returned, so the test waits for the
        // navigation to name it instead of checking at once.
        QVERIFY(spinUntil([this, first] {
            const std::optional<Guild> &open = state().navigation().guild();
            return open && open->id() == string(first[u"id"]);
        }));
    }

    // Coming back to the page key "explore" loads the section again; other
    // changes of the state do not.
    void returningReloads()
    {
        // Set before the page is made, so that the page starts out as the current one and its
        // first load is the only request up to the notification below.
        state().navigation().open(u"explore"_s);
        DiscoveryPage *page = showPage(1200);
        QVERIFY(page && settled(page));
        QCOMPARE(discoveryRequests().size(), 1);
        state().notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(discoveryRequests().size(), 1);
        // The reload depends on the page key changing to "explore", so the page has to be left
        // before coming back can count as a return.
        state().navigation().open(u"missions"_s);
        QCoreApplication::processEvents();
        state().navigation().open(u"explore"_s);
        QVERIFY(spinUntil([this] { return discoveryRequests().size() == 2; }));
        QVERIFY(settled(page));
    }

    // In the phone layout a drag down from the top reloads; a short one
    // does not.
    void pullToRefresh()
    {
        const PlimorTheme &phone = plimorTheme(Brightness::light, u"en"_s, true);
        PlimorState *app = fixture.state.get();
        // The shared context has the theme of the wide layout, so this test builds its own over
        // the same state. That is also why it does not use showPage(), which always takes the
        // shared one.
        _phone = std::make_unique<PlimorContext>(
            app, [app](const QString &key) { return app->t(key); }, &phone);
        _phone->setAnimationsDisabled(true);
        _window = discoveryWindow(420);
        auto *page = new DiscoveryPage(*_phone);
        _window->layout()->addWidget(page);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QVERIFY(settled(page));
        QWidget *viewport = page->findChild<QScrollArea *>(u"discovery-scroll"_s)->viewport();
        // Presses at a height of 40, moves down by the distance and releases there. The page has
        // not been scrolled, so the drag starts with the list at its top, as a pull needs.
        const auto drag = [viewport](int distance) {
            QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 40));
            QTest::mouseMove(viewport, QPoint(100, 40 + distance));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 40 + distance));
        };
        drag(20);
        QCoreApplication::processEvents();
        QCOMPARE(discoveryRequests().size(), 1);
        // Ten pixels past the threshold, while the drag of 20 before it fell short and left the
        // count at the first load.
        drag(DiscoveryPage::pullDistance + 10);
        QVERIFY(spinUntil([this] { return discoveryRequests().size() == 2; }));
        QVERIFY(settled(page));
    }

    // The sidebar's servers row is always selected; missions leaves the
    // server behind.
    void sidebar()
    {
        giveOwnServers();
        // A server has to be open at the start, or the checks could not tell a row that keeps it
        // from one that closes it. The servers row is clicked first for the same reason, since
        // missions clears the server and the channel.
        state().navigation().setGuild(state().guilds().guilds().first());
        DesktopDiscoverySidebar bar(*context);
        QTest::mouseClick(bar.findChild<QWidget *>(u"discovery-sidebar-servers"_s), Qt::LeftButton);
        QCOMPARE(state().navigation().page(), u"explore"_s);
        QVERIFY(state().navigation().guild());
        QTest::mouseClick(bar.findChild<QWidget *>(u"discovery-sidebar-missions"_s), Qt::LeftButton);
        QCOMPARE(state().navigation().page(), u"missions"_s);
        QVERIFY(!state().navigation().guild());
        QVERIFY(!state().navigation().channel());
    }
};

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included here at the end, after the class is complete.
PLIMOR_UI_TEST_MAIN(DiscoveryPageTest)
#include "tst_discovery_page.moc"
