// Menus whose control the action hides or builds again while it runs, in a
// shown window over the service double: each opens next to the control as
// it was when pressed, and none reads its place from a control gone by
// then.

#include "call_page/call_page_support.h"
#include "core/json/readers.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/empty_anchors.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/events/event_chip.h"
#include "ui/events/events_page.h"
#include "ui/events/feed_options.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_hero.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/call_page.h"

#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>
#include <ctime>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The signed-in account of each row. It also owns the server that eventsPage() adds, and it is the
// participant who is still ringing in the call that the share row answers.
const QString viewerId = u"100"_s;

// Global coordinates make rectangles comparable even when a menu lives in another window than its
// control. The QRectF keeps right() at left plus width, so edges that meet give a gap of exactly
// 0.
QRectF globalRect(const QWidget *widget)
{
    return QRectF(widget->mapToGlobal(QPointF(0, 0)), QSizeF(widget->size()));
}

// How far apart two rectangles are: zero when they touch or overlap.
qreal gapBetween(const QRectF &a, const QRectF &b)
{
    // At most one of the two differences is positive, and the 0.0 covers overlap on that axis. A
    // control spanning x 100 to 140 and a menu starting at x 150 give dx 10; if they share some
    // height, dy is 0 and the gap is 10.
    const qreal dx = std::max({0.0, b.left() - a.right(), a.left() - b.right()});
    const qreal dy = std::max({0.0, b.top() - a.bottom(), a.top() - b.bottom()});
    return std::hypot(dx, dy);
}

// The shown widget called `name` in any window, as a person sees it: a
// body made again keeps its old widgets, hidden, until the loop turns.
template <typename T = QWidget>
T *visible(const QString &name = QString())
{
    // Only descendants of the top-level widgets are searched, not those widgets themselves.
    // Without a name, the first visible widget of type T is taken.
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *widget : top->findChildren<T *>(name))
            if (widget->isVisible())
                return widget;
    return nullptr;
}

} // namespace

// Each row presses a real control in a shown window, having noted its global rectangle first, then
// waits for the menu and measures the gap between the two. Requests are answered by the fixture's
// service double and delayed work runs on its manual clock, so nothing proceeds unless the helpers
// turn both the clock and the event loop.
class MenuAnchorsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Declared after the fixture and before the window: members are destroyed in reverse, so the
    // views go before the context they were built with, and the context before the state.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // Empty until eventsPage() has added the server.
    QString _guildId;

    FakeRecords &records() { return _fixture.service->records(); }
    PlimorState &state() { return *_fixture.state; }

    template <typename View>
    View *shown(View *view)
    {
        // The window takes ownership of the view through the layout, and a second call would
        // delete the earlier window along with its view. Null means the window was never exposed,
        // so callers check the result.
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        _window->resize(1200, 800);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return view;
    }
    // Lets every request, its reply and the clock's zero-delay work run out.
    void settle()
    {
        // No count equals -1, so at least one pass runs. The loop ends only after a whole pass of
        // four rounds has brought no new request: going from 3 requests to 5 forces another pass,
        // staying at 5 ends it.
        qsizetype seen = -1;
        while (seen != _fixture.service->requests().size()) {
            seen = _fixture.service->requests().size();
            for (int round = 0; round < 4; ++round) {
                // Advancing by zero fires what is already due without moving the time; the wait
                // then turns the event loop so that replies can arrive.
                _fixture.clock->advance(Milliseconds(0));
                QTest::qWait(10);
            }
        }
    }
    template <typename T = QWidget>
    T *waitFor(const QString &name = QString())
    {
        // Stays null when the wait runs out, so callers must check it before use. The search is
        // repeated on every poll because the widget may be built, or built again, between two
        // polls.
        T *found = nullptr;
        spinUntil([&] {
            _fixture.clock->advance(Milliseconds(0));
            return (found = visible<T>(name)) != nullptr;
        });
        return found;
    }

    // A server of the viewer's own with one event on 12 March, its calendar
    // open on that month (the clock stands on 10 March).
    EventsPage *eventsPage()
    {
        _guildId = string(records().addGuild(u"Corner"_s, viewerId)[u"id"]);
        records().addChannel(_guildId, u"general"_s);
        // The event is recorded before the page exists, so the page's own loading can find it.
        records().guildEvents[_guildId].append(JsonMap{{u"id"_s, records().nextId()},
                                                       {u"guild_id"_s, _guildId},
                                                       {u"name"_s, u"Club"_s},
                                                       {u"kind"_s, u"community"_s},
                                                       {u"starts_at"_s, u"2026-03-12T19:00:00Z"_s},
                                                       {u"ends_at"_s, u"2026-03-12T21:00:00Z"_s}});
        _fixture.loadGuildsOf(viewerId);
        // The server is looked up in the loaded state, so this has to follow loadGuildsOf().
        state().navigation().setGuild(state().guilds().guild(_guildId));
        state().notifyListeners();
        auto *page = shown(new EventsPage(*_context));
        return page && spinUntil([page] { return !page->loading(); }) ? page : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // Local time is pinned to UTC so that the event stays on 12 March on every machine; nine
        // hours further east, 19:00 UTC would already be 04:00 on the 13th.
        qputenv("TZ", "UTC");
        tzset();
        QVERIFY(_fixture.start());
        // Before the sign-in, whose tokens end on this clock.
        _fixture.clock->setNow(QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()));
        records().addUser(viewerId, u"viewer"_s);
        _fixture.signIn(viewerId);
        _context = test::stateContext(_fixture.state.get());
        _context->setAnimationsDisabled(true);
        recordEmptyAnchors();
        // The result is dropped on purpose: entries left from an earlier row must not count
        // against this one.
        takeEmptyAnchors();
    }
    void cleanup()
    {
        // Pending work runs out while the window, context and state still exist. After that the
        // views go first, then their context, and the fixture stops last.
        settle();
        setEmptyAnchorHook(nullptr);
        _window.reset();
        _context.reset();
        if (_fixture.state && _fixture.state->services().api)
            _fixture.state->services().api->dispose();
        _fixture.stop();
    }

    void menusOpenAtTheirControl_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("call share") << u"share"_s;
        QTest::newRow("subscribe in the event detail") << u"detail subscribe"_s;
        QTest::newRow("subscribe in an event chip's menu") << u"chip subscribe"_s;
        QTest::newRow("calendar feed panel") << u"feed"_s;
        QTest::newRow("hero options") << u"hero options"_s;
        QTest::newRow("hero options, then why") << u"hero why"_s;
    }
    void menusOpenAtTheirControl()
    {
        QFETCH(QString, menu);
        // Filled before the press in each branch and kept as a plain value, because the action may
        // hide or rebuild the control and its widget could no longer tell where it stood.
        QRectF control;
        QWidget *opened = nullptr;
        if (menu == u"share") {
            QVERIFY(answerCall(
                _fixture, {{u"2"_s, u"Bruno"_s, u"bruno"_s, u"joined"_s}, {viewerId, u"Me"_s, u"me"_s, u"ringing"_s}}));
            _fixture.callEngine->readings.started = true;
            _fixture.voice->desktopSources = {{u"screen:1"_s, u"Built-in display"_s, u"screen"_s, {}}};
            auto *page = shown(new CallPage(*_context, false));
            QVERIFY(page);
            auto *share = page->findChild<PControl *>(u"call-control-share"_s);
            QVERIFY(share && share->isVisible());
            control = globalRect(share);
            QTest::mouseClick(share, Qt::LeftButton);
            opened = waitFor(u"call-share-menu"_s);
        } else if (menu == u"detail subscribe" || menu == u"chip subscribe") {
            QVERIFY(eventsPage());
            auto *chip = waitFor<EventChip>();
            QVERIFY(chip);
            const bool fromMenu = menu == u"chip subscribe";
            // A left press opens the event's detail and a right press its context menu; both offer
            // the same subscribe action, so the rest of the branch is shared.
            QTest::mouseClick(chip, fromMenu ? Qt::RightButton : Qt::LeftButton);
            const QString detailName = fromMenu ? u"event-context-menu"_s : u"event-detail"_s;
            QWidget *detail = waitFor(detailName);
            QVERIFY(detail);
            QWidget *subscribe = waitFor(u"event-action-calSubscribe"_s);
            QVERIFY(subscribe);
            control = globalRect(subscribe);
            QTest::mouseClick(subscribe, Qt::LeftButton);
            opened = waitFor<FeedOptions>();
            // The feed options open over the detail, which stays.
            QVERIFY(opened);
            QVERIFY(visible(detailName));
            // One route for the detail and one for the feed options: the second menu was added and
            // did not replace the first.
            QCOMPARE(_window->findChildren<AnchoredMenuRoute *>().size(), 2);
        } else if (menu == u"feed") {
            EventsPage *page = eventsPage();
            QVERIFY(page);
            QWidget *subscribe = waitFor(u"calendar-subscribe"_s);
            QVERIFY(subscribe);
            control = globalRect(subscribe);
            QTest::mouseClick(subscribe, Qt::LeftButton);
            opened = waitFor<FeedOptions>();
        } else {
            // Both hero rows land here. The feed needs a card before the hero is built.
            records().homeFeed =
                JsonMap{{u"hero"_s,
                         JsonList{JsonMap{{u"id"_s, u"a"_s},
                                          {u"title"_s, u"Card a"_s},
                                          {u"kind"_s, u"house"_s},
                                          {u"sponsored"_s, false},
                                          {u"cta"_s, JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, u"explore"_s}}}}}},
                        {u"news"_s, JsonList()},
                        {u"rotate_seconds"_s, 8}};
            records().homePulse = JsonMap{{u"ttl"_s, 300}};
            auto *hero = shown(new HomeHero(*_context, false, u"home"_s));
            QVERIFY(hero);
            QVERIFY(spinUntil([&] {
                _fixture.clock->advance(Milliseconds(0));
                return !homeFeedSession(state())->loading() && hero->moreButton();
            }));
            settle();
            // Fetched again after settling, since a rebuild in between could have replaced the
            // button that the wait saw.
            QWidget *more = hero->moreButton();
            control = globalRect(more);
            QTest::mouseClick(more, Qt::LeftButton);
            opened = waitFor<PMenuItem>(u"home-choice-hide"_s);
            if (menu == u"hero why") {
                QVERIFY(opened);
                // The control's rectangle is left as it was, so the explanation that follows the
                // choice is still measured against the hero's button and not against the menu
                // item.
                QTest::mouseClick(waitFor<PMenuItem>(u"home-choice-why"_s), Qt::LeftButton);
                opened = waitFor(u"home-why-text"_s);
            }
        }
        QVERIFY(opened);
        const QRectF placed = globalRect(opened);
        // Up to 40 pixels of distance pass: a control ending at y 200 with a menu starting at y
        // 236 is 36 away and passes, one starting at y 245 fails. The message gives both places
        // relative to the window.
        QVERIFY2(gapBetween(control, placed) <= 40,
                 qPrintable(u"control at %1,%2, menu at %3,%4"_s.arg(control.x() - _window->x())
                                .arg(control.y() - _window->y())
                                .arg(placed.x() - _window->x())
                                .arg(placed.y() - _window->y())));
        // Taken at the press: no control was asked for its place after the
        // action had retired it.
        const QStringList unanchored = takeEmptyAnchors();
        QVERIFY2(unanchored.isEmpty(), qPrintable(unanchored.join(u"; "_s)));
    }
};

PLIMOR_UI_TEST_MAIN(MenuAnchorsTest)
#include "tst_menu_anchors.moc"
