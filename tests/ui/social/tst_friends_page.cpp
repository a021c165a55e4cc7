// The friends page: which relationships each tab lists, the line under a
// name, what counts as an e-mail address, and the add-friend form against
// the service double (one request per press, the neutral replies).
#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/change_batcher.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/phone/mobile_friend_row.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/social/friends_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Builds only the fields the page reads in these tests: the type at the top level, the id and name
// under "user". relation("4", "Caio", "incoming") gives {type: incoming, user: {id: 4, username:
// Caio}}.
JsonMap relation(const QString &id, const QString &name, const QString &type)
{
    return JsonMap{{u"type"_s, type}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name}}}};
}

// Keeps the order of the list, so comparing the result with an expected list checks the sorting as
// well as the membership.
QStringList idsOf(const QList<JsonMap> &listed)
{
    QStringList ids;
    for (const JsonMap &relationship : listed)
        ids << string(object(relationship[u"user"])[u"id"]);
    return ids;
}

// Three friends, then one each of incoming, outgoing and blocked. "ana" is found in both "Ana" and
// "mariana", which the search rows rely on, and many expected lists below are written in terms of
// these ids and this order.
JsonList sample()
{
    return JsonList{relation(u"1"_s, u"Ana"_s, u"friend"_s),    relation(u"2"_s, u"mariana"_s, u"friend"_s),
                    relation(u"3"_s, u"Bruno"_s, u"friend"_s),  relation(u"4"_s, u"Caio"_s, u"incoming"_s),
                    relation(u"5"_s, u"Duda"_s, u"outgoing"_s), relation(u"6"_s, u"Eli"_s, u"blocked"_s)};
}

// "4" is online but only an incoming request, so a filter that looked at presence without the type
// would let it into the online tab.
JsonMap presences()
{
    // "3" has no record at all: invisible to the filter.
    return JsonMap{{u"1"_s, JsonMap{{u"status"_s, u"online"_s}}},
                   {u"2"_s, JsonMap{{u"status"_s, u"idle"_s}}},
                   {u"4"_s, JsonMap{{u"status"_s, u"online"_s}}}};
}

} // namespace

// QtTest runs init() and cleanup() around each test and around each row of a _data table, so no
// relationship, tab or request carries over from one row to the next.
class FriendsPageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state, so it is made after the fixture starts and released before it
    // stops.
    std::unique_ptr<PlimorContext> _context;
    // The seeded ids: userId signs in, friendId is used for the phone row, and memberId is the one
    // the form sends a request to.
    FakeSeededAccount _account;

    // Both accessors dereference what the fixture holds, so they are valid only between init() and
    // cleanup().
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // The width decides what the page builds: tests of the phone form pass 700, the others mostly
    // take the default. The page is its own top-level window here, so this is also the window's
    // width.
    std::unique_ptr<FriendsPage> shown(int width = 1000)
    {
        auto page = std::make_unique<FriendsPage>(*_context);
        page->resize(width, 600);
        page->show();
        // QVERIFY returns without a value and so does not fit a function that returns a pointer.
        // The failure is passed on as null, which callers check with their own QVERIFY(page).
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        return page;
    }

    // The phone form keeps its own tab, picked from its chips.
    static void pickPhoneTab(FriendsPage *page, const QString &tab)
    {
        // The chips are found by object name, "friends-tab-" plus the tab's key, so renaming
        // either breaks the lookup.
        auto *chip = page->findChild<QWidget *>(u"friends-tab-"_s + tab);
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QCOMPARE(page->tab(), tab);
    }

    // Called before shown(): the tab is set in the state, and the page made afterwards opens on
    // the form with its field and buttons in place.
    void addFriendTab()
    {
        state().notifications().pickFriendsTab(u"addFriend"_s);
        state().notifyListeners();
    }

private Q_SLOTS:
    void init()
    {
        // The order matters: starting the fixture gives the state and the service, the context
        // needs the state, and the sign-in needs the id that seeding returns.
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        // Starts from an empty list whatever the sign-in left there. doublePressSendsOne() depends
        // on it, since it waits for the list to stop being empty.
        state().directMessages().replaceRelationships(JsonList());
    }
    void cleanup()
    {
        // The context goes first because it refers to the state that stop() takes down.
        _context.reset();
        _fixture.stop();
    }

    // Each row is a tab, a search text and the ids expected in order, all against sample() and
    // presences().
    void tabFilter_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("online skips idle-less, no presence and requests")
            << u"online"_s << QString() << QStringList{u"1"_s, u"2"_s};
        QTest::newRow("all friends, any presence") << u"all"_s << QString() << QStringList{u"1"_s, u"2"_s, u"3"_s};
        QTest::newRow("pending both ways") << u"pending"_s << QString() << QStringList{u"4"_s, u"5"_s};
        QTest::newRow("blocked") << u"blocked"_s << QString() << QStringList{u"6"_s};
        QTest::newRow("the form lists nobody") << u"addFriend"_s << QString() << QStringList{};
        // "ARI" has to match inside "mariana", so the search ignores case and is not tied to the
        // start of the name.
        QTest::newRow("upper-case letters in the middle of a name") << u"all"_s << u"ARI"_s << QStringList{u"2"_s};
        // With the leading space neither "Ana" nor "mariana" matches. Trimming would turn the text
        // into "ana" and list 1 and 2.
        QTest::newRow("search is not trimmed") << u"all"_s << u" ana"_s << QStringList{};
    }
    void tabFilter()
    {
        QFETCH(QString, tab);
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        // Calls the filter as a plain function, without a page. rowsFollowTabSearchAndPresence()
        // checks the same rules through the widget.
        QCOMPARE(idsOf(listedRelationships(sample(), presences(), tab, search)), ids);
    }

    // The rows walk the order in which a subtitle is chosen: the request's direction first, then a
    // written text, the activity's name and at last the status.
    void subtitle_data()
    {
        QTest::addColumn<JsonMap>("relationship");
        QTest::addColumn<JsonMap>("presence");
        QTest::addColumn<QString>("shown");
        const JsonMap plain = relation(u"9"_s, u"Ana"_s, u"friend"_s);
        // The same friend as plain, but with a text on the user record, which is used when there
        // is no presence to override it.
        const JsonMap withOwnText{
            {u"type"_s, u"friend"_s},
            {u"user"_s, JsonMap{{u"id"_s, u"9"_s}, {u"username"_s, u"Ana"_s}, {u"status_text"_s, u"own words"_s}}}};
        QTest::newRow("incoming") << relation(u"9"_s, u"Ana"_s, u"incoming"_s) << JsonMap() << u"incomingRequest"_s;
        QTest::newRow("outgoing") << relation(u"9"_s, u"Ana"_s, u"outgoing"_s) << JsonMap() << u"outgoingRequest"_s;
        QTest::newRow("no presence: invisible") << plain << JsonMap() << u"invisible"_s;
        QTest::newRow("no presence: the user's own text") << withOwnText << JsonMap() << u"own words"_s;
        // The presence has a status_text key, though empty, so "own words" is not used. The line
        // then falls to the activity, and "Chess" comes before the status "dnd".
        QTest::newRow("presence text wins, even empty over the user's")
            << withOwnText
            << JsonMap{{u"status"_s, u"dnd"_s},
                       {u"status_text"_s, u""_s},
                       {u"activity"_s, JsonMap{{u"name"_s, u"Chess"_s}}}}
            << u"Chess"_s;
        QTest::newRow("status last") << plain << JsonMap{{u"status"_s, u"idle"_s}} << u"idle"_s;
        // "offline" alone is the connection notice's text.
        QTest::newRow("offline reads as a status")
            << plain << JsonMap{{u"status"_s, u"offline"_s}} << u"offlineStatus"_s;
    }
    void subtitle()
    {
        QFETCH(JsonMap, relationship);
        QFETCH(JsonMap, presence);
        QFETCH(QString, shown);
        // Presences are keyed by user id, here the "9" that each relationship in the table uses.
        const JsonMap all{{u"9"_s, presence}};
        // An empty presence column means no record at all, so an empty map is passed rather than a
        // map with an empty entry for "9". The translator returns its key, which lets the table
        // name keys instead of translated words.
        QCOMPARE(
            friendSubtitle(relationship, presence.isEmpty() ? JsonMap() : all, [](const QString &key) { return key; }),
            shown);
    }

    // An at sign is not enough to make an address: the handle and the profile link both carry one
    // and still count as no e-mail. Spaces around the text do not matter.
    void emailLike_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("email");
        QTest::newRow("address") << u"a@b.c"_s << true;
        QTest::newRow("address with spaces around") << u"  a@b.c "_s << true;
        QTest::newRow("handle with its at sign") << u"@ana"_s << false;
        QTest::newRow("profile link") << u"https://plimor.app/@ana"_s << false;
        QTest::newRow("plain handle") << u"ana"_s << false;
    }
    void emailLike()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, email);
        QCOMPARE(emailIdentifier(identifier), email);
    }

    // Presses the button twice with no wait between, and counts what reached the service.
    void doublePressSendsOne()
    {
        addFriendTab();
        auto page = shown();
        QVERIFY(page);
        // The name is read from the service's own records, so the request is for a user it knows
        // and is accepted.
        const QString name = string(service().records().user(_account.memberId)[u"username"]);
        page->identifierField()->setText(u"@"_s + name);
        auto *send = page->findChild<PButton *>(u"friends-send"_s);
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        // Checked straight after the first click, before spinning: the page has to turn busy and
        // disable the button at once, or the second click would send again.
        QVERIFY(page->busy());
        QVERIFY(!send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        // Counting only after the page is idle again lets a second request, had there been one,
        // show up in the number.
        QVERIFY(spinUntil([&] { return !page->busy(); }));
        QCOMPARE(service().requestsTo("POST", u"/relationships"_s).size(), 1);
        // The handle went as typed; the field is cleared and the list holds
        // the new outgoing request.
        QCOMPARE(string(object(service().requestsTo("POST", u"/relationships"_s).first().json())[u"identifier"]),
                 u"@"_s + name);
        QCOMPARE(page->identifierField()->text(), QString());
        // Waited for separately, since the list may be filled after the page has stopped being
        // busy.
        QVERIFY(spinUntil([&] { return !state().directMessages().relationships().isEmpty(); }));
    }

    void neutralReplies_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("kept");
        QTest::newRow("request by address keeps it") << false << u"ana@example.com"_s;
        QTest::newRow("withdrawal clears it") << true << QString();
    }
    void neutralReplies()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, kept);
        addFriendTab();
        auto page = shown();
        QVERIFY(page);
        page->identifierField()->setText(u"ana@example.com"_s);
        auto *withdraw = page->findChild<PButton *>(u"friends-cancel-email"_s);
        // The withdraw button has to be visible once the field holds an address, otherwise the
        // click below would prove nothing about the form as a user sees it.
        QVERIFY(withdraw && withdraw->isVisible());
        QTest::mouseClick(cancel ? withdraw : page->findChild<PButton *>(u"friends-send"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !page->busy(); }));
        QCOMPARE(page->identifierField()->text(), kept);
    }

    void enterSends()
    {
        addFriendTab();
        auto page = shown();
        QVERIFY(page);
        const QString name = string(service().records().user(_account.memberId)[u"username"]);
        page->identifierField()->setText(name);
        // The key press goes to the line edit inside the field, which is the widget that takes the
        // typing, not to the field around it.
        page->identifierField()->editor()->setFocus();
        QTest::keyClick(page->identifierField()->editor(), Qt::Key_Return);
        // Being idle is not enough to wait for, because the page is also idle before the request
        // starts. The recorded POST shows that Return did send.
        QVERIFY(
            spinUntil([&] { return !page->busy() && !service().requestsTo("POST", u"/relationships"_s).isEmpty(); }));
    }

    // No seeded user has this name, so the service refuses. The text stays for the user to
    // correct, and the relationships are not fetched again.
    void refusedKeepsTheIdentifier()
    {
        addFriendTab();
        auto page = shown();
        QVERIFY(page);
        page->identifierField()->setText(u"nobody-here"_s);
        QTest::mouseClick(page->findChild<PButton *>(u"friends-send"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !page->busy(); }));
        QCOMPARE(page->identifierField()->text(), u"nobody-here"_s);
        QCOMPARE(service().requestsTo("GET", u"/relationships"_s).size(), 0);
    }

    // The phone row's parts: a tap opens the profile, a hold only the
    // actions, the call button calls the friend's conversation.
    void phoneRowActions_data()
    {
        // The action picks the gesture and the three flags say what may follow. Each row sets a
        // single flag, so the test also proves that the other two effects stay away.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<bool>("call");
        QTest::newRow("tap") << u"tap"_s << true << false << false;
        QTest::newRow("hold") << u"hold"_s << false << true << false;
        QTest::newRow("voice call") << u"call"_s << false << false << true;
    }
    void phoneRowActions()
    {
        QFETCH(QString, action);
        QFETCH(bool, profile);
        QFETCH(bool, sheet);
        QFETCH(bool, call);
        // Uses the seeded friend rather than an id from sample(), because the call has to reach a
        // user the service knows.
        state().directMessages().replaceRelationships(JsonList{relation(_account.friendId, u"bruno"_s, u"friend"_s)});
        auto page = shown(700);
        QVERIFY(page);
        pickPhoneTab(page.get(), u"all"_s);
        // Rows are built lazily, so the row can be looked up only once it is live.
        QVERIFY(spinUntil([&] { return page->rows()->liveRowCount() == 1; }));
        auto *row = page->findChild<MobileFriendRow *>(u"friend-row-"_s + _account.friendId);
        QVERIFY(row);
        // Drops the requests made so far, so that the counts below belong to the gesture alone.
        service().clearRequests();
        const QPoint middle(row->width() / 3, row->height() / 2);
        if (action == u"tap") {
            QTest::mouseClick(row, Qt::LeftButton, {}, middle);
        } else if (action == u"hold") {
            // The manual clock is in place before the press, so the hold is timed by it and
            // advancing by longPressDelay completes it without real waiting. The scoped clock ends
            // with this branch.
            ManualClock clock;
            ScopedClock scoped(clock);
            QTest::mousePress(row, Qt::LeftButton, {}, middle);
            clock.advance(ContextRegion::longPressDelay);
            // The release after a completed hold must not count as a tap: the hold row expects no
            // profile.
            QTest::mouseRelease(row, Qt::LeftButton, {}, middle);
        } else {
            auto *button = row->findChild<QWidget *>(u"mobile-friend-row-voiceCall"_s);
            QVERIFY(button && button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // Waits first for the effect the row expects; the checks for what must be absent come
        // after.
        if (call)
            QVERIFY(spinUntil([&] { return !service().requestsTo("POST", u"/calls"_s).isEmpty(); }));
        if (profile)
            QVERIFY(spinUntil([&] { return page->findChild<QWidget *>(u"profile-page-layer"_s) != nullptr; }));
        if (sheet)
            QVERIFY(spinUntil([&] { return MobileSheetRoute::current(page.get()) != nullptr; }));
        // Gives an unwanted second effect time to appear. Without this pause the checks for
        // absence could pass merely by running too early.
        QTest::qWait(50);
        QCOMPARE(page->findChild<QWidget *>(u"profile-page-layer"_s) != nullptr, profile);
        QCOMPARE(MobileSheetRoute::current(page.get()) != nullptr, sheet);
        // Counts the sheets too, since current() would look the same if the hold had opened two.
        QCOMPARE(page->findChildren<MobileSheetRoute *>().size(), sheet ? 1 : 0);
        if (call) {
            const QList<FakeRequest> starts = service().requestsTo("POST", u"/calls"_s);
            QCOMPARE(starts.size(), 1);
            // The call must go to the conversation that navigation is on by now, and the single
            // POST to /dms shows that this conversation was asked for once.
            QCOMPARE(string(starts.first().json().toMap()[u"channel_id"]), state().navigation().channel()->id());
            QCOMPARE(service().requestsTo("POST", u"/dms"_s).size(), 1);
        }
    }

    // What the phone list shows around its rows: the empty state when a tab
    // lists nobody, the strip of friends in a named game.
    void phoneListSurroundings_data()
    {
        // The game column has three meanings: empty for no friend at all, "-" for a friend whose
        // activity has no name, and anything else for the game's name.
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("game");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("strip");
        QTest::newRow("no friends") << u"all"_s << QString() << true << false;
        QTest::newRow("a friend, no game") << u"all"_s << u"-"_s << false << false;
        QTest::newRow("a friend in a game") << u"all"_s << u"Chess"_s << false << true;
        // The friend in a game still exists here, but the blocked tab lists nobody, so the empty
        // state shows and the strip stays hidden.
        QTest::newRow("a game, but the blocked tab") << u"blocked"_s << u"Chess"_s << true << false;
    }
    void phoneListSurroundings()
    {
        QFETCH(QString, tab);
        QFETCH(QString, game);
        QFETCH(bool, empty);
        QFETCH(bool, strip);
        if (!game.isEmpty()) {
            state().directMessages().replaceRelationships(JsonList{relation(u"1"_s, u"Ana"_s, u"friend"_s)});
            JsonMap presence{{u"status"_s, u"online"_s}};
            // "-" stands for an activity without a name.
            presence.insert(u"activity"_s, game == u"-" ? JsonMap() : JsonMap{{u"name"_s, game}});
            // Set before the page exists, so no presence signal is needed for it to be seen.
            state().session().presences().insert(u"1"_s, presence);
        }
        auto page = shown(700);
        QVERIFY(page);
        pickPhoneTab(page.get(), tab);
        QVERIFY(page->emptyState() && page->nowPlaying());
        // The picked tab's column shows once the loop turns.
        QTRY_COMPARE(page->emptyState()->isVisible(), empty);
        QTRY_COMPARE(page->nowPlaying()->isVisible(), strip);
        // Looks for the friend's own entry as well, so a visible but empty strip would not pass.
        QCOMPARE(page->findChild<QWidget *>(u"now-playing-1"_s) != nullptr, strip);
    }

    // Active now is made again on each presence change, and its title stays
    // where it was.
    void activeNowKeepsItsPlace()
    {
        state().directMessages().replaceRelationships(sample());
        auto page = shown(1000);
        QVERIFY(page);
        // Looks the label up on each call, because the column is made again and a kept pointer
        // would refer to the old title.
        const auto title = [&] { return page->activeNow()->findChild<QLabel *>(u"active-now-title"_s); };
        QVERIFY(spinUntil([&] { return title() && title()->isVisible(); }));
        const QPoint place = title()->mapTo(page.get(), QPoint(0, 0));
        for (int round = 0; round < 3; ++round) {
            // A QPointer turns null when the old label is deleted, so a new label that happens to
            // get the same address is still told apart.
            QPointer<QLabel> before = title();
            state().session().presences().insert(
                u"1"_s, JsonMap{{u"status"_s, u"online"_s},
                                {u"activity"_s, JsonMap{{u"name"_s, u"Game "_s + QString::number(round)}}}});
            // The presence map was written directly, so the signal is raised by hand. Adding one
            // makes the value differ, and a bindable tells its observers only of a change.
            state().batcher().bindablePresenceSignal().setValue(state().batcher().presenceSignal() + 1);
            QVERIFY(spinUntil([&] { return title() && title() != before.data() && title()->isVisible(); }));
            // Leaves time for a late layout pass, which could still move the new title after it
            // became visible.
            QTest::qWait(20);
            QCOMPARE(title()->mapTo(page.get(), QPoint(0, 0)), place);
        }
        QVERIFY(page->activeNow()->findChild<QWidget *>(u"active-now-1"_s));
    }

    // The two rows sit on either side of the limit: 760 is the first width that shows the column.
    void activeColumnFromWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("column");
        QTest::newRow("759") << 759 << false;
        QTest::newRow("760") << 760 << true;
    }
    void activeColumnFromWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, column);
        auto page = shown(width);
        QVERIFY(page);
        QCOMPARE(page->activeNow()->isVisible(), column);
    }

    // The shell makes the page before it has its window: the page takes
    // the form of the window it is shown in (the phone form carries the
    // tabs as chips, "Add friend" among them), and the other form once per
    // crossing of the breakpoint.
    void formComesFromTheWindowItIsShownIn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::newRow("860") << 860 << true;
        QTest::newRow("1280") << 1280 << false;
    }
    void formComesFromTheWindowItIsShownIn()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        // Made without a parent, as the page has no window yet. addWidget() below hands it to the
        // window, which deletes it at the end of the test.
        auto *page = new FriendsPage(*_context);
        // Nothing is built before the page is shown, since the form is not known until then.
        QVERIFY(!page->findChild<QWidget *>(u"friends-list-column"_s));
        QWidget window;
        window.resize(width, 600);
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The "Add friend" chip exists only in the phone form, so it serves as the sign of which
        // form is built.
        const auto chips = [page] { return page->findChild<QWidget *>(u"friends-tab-addFriend"_s) != nullptr; };
        const auto column = [page] { return page->findChild<QWidget *>(u"friends-list-column"_s); };
        QCOMPARE(chips(), phone);
        QPointer<QWidget> built = column();
        QVERIFY(built);
        // Resizes on one side of the line build nothing again.
        window.resize(phone ? 700 : 1000, 600);
        // Lets a rebuild that should not happen take place before the pointer is compared. The
        // resizes are 860 to 700 and 1280 to 1000.
        QTest::qWait(20);
        QCOMPARE(column(), built.data());
        window.resize(phone ? 1280 : 860, 600);
        QVERIFY(spinUntil([&] { return chips() != phone; }));
        QPointer<QWidget> crossed = column();
        // The other form must have a column of its own, not the old one moved over.
        QVERIFY(crossed && crossed != built);
        QTest::qWait(20);
        // Still the same column after another pause, so the crossing built the form once and not
        // twice.
        QCOMPARE(column(), crossed.data());
    }

    // A notification's wish holds until a tab is picked, across pages.
    void pendingWishHoldsUntilPicked()
    {
        // The wish is set without any page, and both the helper function and the pages made later
        // must read it from the state.
        state().notifications().askPendingFriends();
        QCOMPARE(effectiveFriendsTab(*_context), u"pending"_s);
        {
            // This page is destroyed at the end of the block. Showing the pending tab must not use
            // up the wish, which the second page proves.
            auto page = shown();
            QVERIFY(page);
            QCOMPARE(page->tab(), u"pending"_s);
        }
        auto again = shown();
        QCOMPARE(again->tab(), u"pending"_s);
        // Picking a tab is what ends the wish: the open page follows to "blocked" and the flag is
        // cleared.
        state().notifications().pickFriendsTab(u"blocked"_s);
        state().notifyListeners();
        QCOMPARE(again->tab(), u"blocked"_s);
        QVERIFY(!state().notifications().showPendingFriends());
    }

    // One friend's presence changes: only that row is built again.
    void presenceTouchesOneRow()
    {
        state().directMessages().replaceRelationships(sample());
        state().notifications().pickFriendsTab(u"all"_s);
        auto page = shown();
        QVERIFY(page);
        // The "all" tab lists the three friends of sample(), and all three rows must be live
        // before two of them are looked up.
        QVERIFY(spinUntil([&] { return page->rows()->liveRowCount() == 3; }));
        QWidget *first = page->findChild<QWidget *>(u"friend-row-1"_s);
        QWidget *second = page->findChild<QWidget *>(u"friend-row-2"_s);
        QVERIFY(first && second);
        // The guards tell whether a row was deleted; the plain pointer is used only to compare
        // identity once its guard has been checked.
        QPointer<QWidget> firstGuard(first);
        QPointer<QWidget> secondGuard(second);
        state().session().presences().insert(u"2"_s, JsonMap{{u"status"_s, u"dnd"_s}});
        state().batcher().bindablePresenceSignal().setValue(state().batcher().presenceSignal() + 1);
        // A replaced row may be hidden before it is deleted, so either counts as gone.
        QVERIFY(spinUntil([&] { return !secondGuard || secondGuard->isHidden(); }));
        QVERIFY(firstGuard);
        QCOMPARE(page->findChild<QWidget *>(u"friend-row-1"_s), first);
        // The row built again tells the new status.
        QVERIFY(spinUntil([&] {
            // While the row is being built again there may be no live row for the key, so a
            // missing row or line means "not yet" and the wait goes on.
            auto *line = page->rows()->liveRowFor(u"friend-2"_s)
                             ? page->rows()->liveRowFor(u"friend-2"_s)->findChild<ElidedLine *>(u"friend-subtitle-2"_s)
                             : nullptr;
            return line && line->text() == state().t(u"dnd"_s);
        }));
    }

    // The rows the page keeps between updates follow the tab, the search
    // and each presence as the list's own rules do.
    void rowsFollowTabSearchAndPresence_data()
    {
        // "changed" and "status" describe one presence written after the page is shown, and the
        // ids are the list expected once that and the search have taken effect.
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("online, one goes offline")
            << u"online"_s << QString() << u"2"_s << u"offline"_s << QStringList{u"1"_s};
        // "3" starts without a record and so outside the tab. It has to come in at its own place,
        // giving 1, 2, 3.
        QTest::newRow("online, one without presence comes")
            << u"online"_s << QString() << u"3"_s << u"online"_s << QStringList{u"1"_s, u"2"_s, u"3"_s};
        QTest::newRow("all, a search in another case")
            << u"all"_s << u"ANA"_s << u"1"_s << u"dnd"_s << QStringList{u"1"_s, u"2"_s};
        QTest::newRow("pending ignores presence")
            << u"pending"_s << QString() << u"4"_s << u"offline"_s << QStringList{u"4"_s, u"5"_s};
    }
    void rowsFollowTabSearchAndPresence()
    {
        QFETCH(QString, tab);
        QFETCH(QString, search);
        QFETCH(QString, changed);
        QFETCH(QString, status);
        QFETCH(QStringList, ids);
        state().directMessages().replaceRelationships(sample());
        const JsonMap start = presences();
        // These go in before the page is made, so its first rows already reflect them. Only the
        // later change needs the signal.
        for (const JsonEntry &entry : start)
            state().session().presences().insert(entry.key, entry.value);
        state().notifications().pickFriendsTab(tab);
        auto page = shown();
        QVERIFY(page);
        // Once shown, so that a kept line has to give way to the change.
        QVERIFY(spinUntil([&] { return page->rows()->liveRowCount() > 0; }));
        // The search and the presence change follow each other without a wait, so the rows must
        // settle on the result of both.
        page->searchField()->setText(search);
        state().session().presences().insert(changed, JsonMap{{u"status"_s, status}});
        state().batcher().bindablePresenceSignal().setValue(state().batcher().presenceSignal() + 1);
        QStringList keys;
        for (const QString &id : ids)
            keys << u"friend-"_s + id;
        // Asks for the row count and the index of each key rather than for live widgets, so rows
        // not yet built count too. Equal counts with each key at its own index mean exactly this
        // list in this order.
        QVERIFY(spinUntil([&] {
            if (page->rows()->rowCount() != keys.size())
                return false;
            for (int index = 0; index < keys.size(); ++index)
                if (page->rows()->indexOf(keys.at(index)) != index)
                    return false;
            return true;
        }));
    }
};

// Supplies main() for the test class. The moc file is included after it because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same unit.
PLIMOR_TEST_MAIN(FriendsPageTest)
#include "tst_friends_page.moc"
