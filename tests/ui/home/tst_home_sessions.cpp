// The home's two sessions: the feed (shared loads, superseded languages,
// stale users, failures, which cards may show, the hide rule, impressions
// and clicks, reports) and the pulse (first watch, freshness, watchers,
// a user switch, failures, a hidden window).

#include "home_test.h"

#include "core/models/user.h"
#include "data/http/api_error.h"
#include "data/preferences/preference_store.h"
#include "state/change_batcher.h"
#include "state/session/session_state.h"
#include "support/fake_service/fake_faults.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_pulse_session.h"

#include <QSignalSpy>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Faults are armed and requests counted by these paths, so both must match what the sessions ask
// for; a wrong path would leave a fault unused and a count at zero.
const QString feedPath = u"/home/feed"_s;
const QString pulsePath = u"/home/pulse"_s;

// By default a card is unsponsored and of kind house, so it is shown whatever the ad settings and
// its events are sent.
JsonMap card(const QString &id, bool sponsored = false, const QString &kind = u"house"_s)
{
    return JsonMap{{u"id"_s, id}, {u"title"_s, u"Card "_s + id}, {u"kind"_s, kind}, {u"sponsored"_s, sponsored}};
}

// The defaults describe a user who may see ads: sponsored cards on, no plan, and seven days for a
// hidden card area. Tests override only what they examine.
JsonMap feedWith(JsonList hero, bool adsSponsored = true, bool adsOrvane = false, int hideDays = 7)
{
    return JsonMap{{u"hero"_s, hero},
                   {u"hide_days"_s, hideDays},
                   {u"ads"_s, JsonMap{{u"sponsored"_s, adsSponsored}, {u"orvane"_s, adsOrvane}}}};
}

// Order is kept, so a comparison also catches cards that changed places.
QStringList ids(const QList<HomeItem> &items)
{
    QStringList found;
    for (const HomeItem &item : items)
        found.append(item.id);
    return found;
}

} // namespace

// Tests of late replies share one sequence: arm a Stall, start the load without awaiting it, wait
// until its request is counted, change the state, then advance the clock by 3500 ms and await the
// load. Awaiting earlier would leave nothing under way to supersede.
class HomeSessionsTest : public HomeTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(startHome()); }
    void cleanup() { stopHome(); }

    // Calls of one language share one request; once it has ended, a
    // further call asks again.
    void loadsShareOneRequest()
    {
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        QCOMPARE(homeFeedSession(state()), session);
        // A session without a feed reports loading before this test calls load, so that state
        // cannot be mistaken for an empty feed.
        QVERIFY(session->loading());
        // Both loads are started before either is awaited. A QCoro task runs at once up to its
        // first suspension, so the second call finds the first one's request still open.
        QCoro::Task<> first = session->load();
        QCoro::Task<> second = session->load();
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(requestsTo("GET", feedPath), 1);
        QCOMPARE(service().requestsTo("GET", feedPath).first().query.queryItemValue(u"locale"_s), u"en"_s);
        QVERIFY(!session->loading());
        // Sharing ends with the request: this call is not answered from the feed already held but
        // goes out as the second one.
        await(session->load());
        QCOMPARE(requestsTo("GET", feedPath), 2);
    }

    // A load in another language supersedes the one under way: its late
    // reply is dropped and loading lasts until the new one ends.
    void laterLanguageWins()
    {
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        records().homeFeed = feedWith({card(u"en-card"_s)});
        // Armed for one request only, so the English load takes it and the Portuguese one is
        // answered normally.
        service().armFault("GET", feedPath, FakeFault::Stall);
        QCoro::Task<> english = session->load();
        // The stalled request must have arrived before the next load starts; otherwise the
        // Portuguese request could take the fault and the order of replies would be reversed.
        QVERIFY(spinUntil([&] { return requestsTo("GET", feedPath) == 1; }));
        records().homeFeed = feedWith({card(u"pt-card"_s)});
        // No language is passed to load; the session picks up the changed system language by
        // itself on the next call.
        fixture.systemLanguages = QStringList{u"pt-BR"_s};
        QCoro::Task<> portuguese = session->load();
        QVERIFY(spinUntil([&] { return requestsTo("GET", feedPath) == 2; }));
        await(std::move(portuguese));
        QCOMPARE(ids(session->items()), QStringList{u"pt-card"_s});
        // Loading is already over although the English request is still open, so it follows the
        // newest load and not the number of open ones.
        QVERIFY(!session->loading());
        // Lets the stalled reply come in after the newer one. The settle after it gives a wrongly
        // applied feed the time to show.
        clock().advance(Milliseconds(3500));
        await(std::move(english));
        settle();
        QCOMPARE(ids(session->items()), QStringList{u"pt-card"_s});
    }

    // A reply for a user who has signed out since is not applied, and the
    // next call hands out a fresh session.
    void replyAfterSignOut()
    {
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        records().homeFeed = feedWith({card(u"a"_s)});
        service().armFault("GET", feedPath, FakeFault::Stall);
        QCoro::Task<> load = session->load();
        QVERIFY(spinUntil([&] { return requestsTo("GET", feedPath) == 1; }));
        // The user goes while the request is open, so the session has to compare users when the
        // reply arrives and not only when it asks.
        state().session().setUser(std::nullopt);
        clock().advance(Milliseconds(3500));
        await(std::move(load));
        QVERIFY(!session->feed());
        std::shared_ptr<HomeFeedSession> fresh = homeFeedSession(state());
        // A session belongs to one user, here to nobody, so holding on to the old pointer across a
        // sign-out keeps a feed that is no longer updated.
        QVERIFY(fresh != session);
        QVERIFY(fresh->loading());
        QVERIFY(!fresh->userId());
    }

    // A failed load after a good one leaves no feed behind.
    void failureClearsFeed()
    {
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        records().homeFeed = feedWith({card(u"a"_s)});
        await(session->load());
        QCOMPARE(session->items().size(), 1);
        // Attached after the good load, so it counts only what the failing one emits.
        QSignalSpy changed(session.get(), &HomeFeedSession::changed);
        service().armFault("GET", feedPath, FakeFault::Status500);
        // Armed twice so that a second attempt at the same GET fails as well and cannot bring back
        // a good feed.
        service().armFault("GET", feedPath, FakeFault::Status500);
        QVERIFY(drive(session->load()));
        QVERIFY(!session->feed());
        QVERIFY(session->items().isEmpty());
        QVERIFY(!session->loading());
        // Dropping the feed and ending the loading are announced together, in a single signal.
        QCOMPARE(changed.size(), 1);
    }

    // A sponsored card needs all three conditions: ads switched on, no plan according to the feed,
    // and no plan in the user's own flags. Either source of the plan is enough to remove it, and
    // the other cards keep their order.
    void sponsoredCards_data()
    {
        QTest::addColumn<bool>("adsSponsored");
        QTest::addColumn<bool>("adsOrvane");
        QTest::addColumn<bool>("userOrvane");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("allowed") << true << false << false << QStringList{u"a"_s, u"ad"_s, u"b"_s};
        QTest::newRow("ads off") << false << false << false << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("feed says plan") << true << true << false << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("user holds plan") << true << false << true << QStringList{u"a"_s, u"b"_s};
    }
    void sponsoredCards()
    {
        QFETCH(bool, adsSponsored);
        QFETCH(bool, adsOrvane);
        QFETCH(bool, userOrvane);
        QFETCH(QStringList, shown);
        // Signing in comes before the session is fetched, because the session is tied to the user
        // of that moment.
        fixture.signIn(homeUserId, JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, userOrvane}}}});
        records().homeFeed = feedWith({card(u"a"_s), card(u"ad"_s, true), card(u"b"_s)}, adsSponsored, adsOrvane);
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        await(session->load());
        QCOMPARE(ids(session->items()), shown);
    }

    void hiddenValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("orvane");
        QTest::addColumn<bool>("hidden");
        // The value forever holds only as long as the plan does; the next row has the same stored
        // value without the plan, and the cards are back.
        QTest::newRow("forever, plan") << u"forever"_s << true << true;
        QTest::newRow("forever, no plan") << u"forever"_s << false << false;
        // A value that cannot be read as a date counts as not hidden, so a damaged preference
        // cannot hide the cards for good.
        QTest::newRow("unparsable") << u"next week"_s << false << false;
        QTest::newRow("past") << u"2025-12-31T12:00:00.000Z"_s << false << false;
        QTest::newRow("future") << u"2026-01-02T12:00:00.000Z"_s << false << true;
        QTest::newRow("absent") << QString() << true << false;
    }
    void hiddenValues()
    {
        QFETCH(QString, value);
        QFETCH(bool, orvane);
        QFETCH(bool, hidden);
        // The two dated rows lie one day before and one day after this moment, written in UTC like
        // the stored values.
        const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // A null string stands for a preference that was never stored and becomes nullopt; an
        // empty but non-null one would be passed on as a value.
        const std::optional<QString> stored = value.isNull() ? std::nullopt : std::optional<QString>(value);
        QCOMPARE(HomeHidePolicy::isHidden(stored, orvane, now), hidden);
    }

    void hidePeriods_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("orvane");
        QTest::addColumn<QString>("stored");
        // The feed's days are held between 1 and 365: zero still hides until the next day, and a
        // thousand ends on 1 January 2027, 365 days after the start.
        QTest::newRow("zero days") << 0 << false << u"2026-01-02T12:00:00.000Z"_s;
        QTest::newRow("a thousand") << 1000 << false << u"2027-01-01T12:00:00.000Z"_s;
        // With the plan the feed's seven days are not used; the word forever is stored in place of
        // a date.
        QTest::newRow("plan") << 7 << true << u"forever"_s;
    }
    // What `hide` stores, through the session and its preference write.
    void hidePeriods()
    {
        QFETCH(int, days);
        QFETCH(bool, orvane);
        QFETCH(QString, stored);
        // The stored end is the clock's time plus the period, so the clock has to stand at a known
        // moment for the text to match exactly.
        clock().setNow(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        fixture.signIn(homeUserId, JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, orvane}}}});
        records().homeFeed = feedWith({card(u"a"_s)}, true, false, days);
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        await(session->load());
        QSignalSpy changed(session.get(), &HomeFeedSession::changed);
        await(session->hide());
        QCOMPARE(fixture.preferences->text(u"home.hero.hiddenUntil"_s).value_or(QString()), stored);
        QCOMPARE(changed.size(), 1);
        QVERIFY(session->hidden());
        await(session->show());
        // Showing the cards again removes the preference altogether instead of storing a date in
        // the past.
        QVERIFY(!fixture.preferences->text(u"home.hero.hiddenUntil"_s));
        QVERIFY(!session->hidden());
    }

    void dataSaverToggles()
    {
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        QVERIFY(!session->dataSaver());
        await(session->toggleDataSaver());
        QVERIFY(session->dataSaver());
        // The optional tells a stored true apart from a preference that was never written, so this
        // proves the write and not merely the session's own flag.
        QCOMPARE(fixture.preferences->boolean(u"home.dataSaver"_s), std::optional<bool>(true));
        await(session->toggleDataSaver());
        QVERIFY(!session->dataSaver());
    }

    void events_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("sent");
        // An impression is sent once for a card however often it is seen, while each click counts,
        // and a local card sends nothing at all.
        QTest::newRow("impressions once") << u"house"_s << u"impression"_s << 1;
        QTest::newRow("clicks each time") << u"house"_s << u"click"_s << 2;
        QTest::newRow("local cards never") << u"local"_s << u"click"_s << 0;
    }
    void events()
    {
        QFETCH(QString, kind);
        QFETCH(QString, type);
        QFETCH(int, sent);
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        const HomeItem item = HomeItem::fromJson(card(u"c1"_s, false, kind));
        session->event(item, type);
        session->event(item, type);
        settle();
        QVERIFY(spinUntil([&] { return records().homeFeedEvents.size() == sent; }, 500) || sent == 0);
        // The wait above ends as soon as the expected number is reached, and at once when it is
        // zero. Settling again gives a surplus event the time to arrive, so the exact comparison
        // can catch it.
        settle();
        QCOMPARE(records().homeFeedEvents.size(), sent);
        for (const JsonMap &event : std::as_const(records().homeFeedEvents)) {
            QCOMPARE(string(event[u"id"]), u"c1"_s);
            QCOMPARE(string(event[u"type"]), type);
        }
    }

    // A reported card is gone for the session, across reloads; a failed
    // report changes nothing and reaches the caller.
    void reports()
    {
        records().homeFeed = feedWith({card(u"a"_s), card(u"ad"_s, true)});
        std::shared_ptr<HomeFeedSession> session = homeFeedSession(state());
        await(session->load());
        // The ad is the last card in the feed, and it is visible because the feed's defaults allow
        // sponsored cards.
        const HomeItem ad = session->items().last();
        // One fault only, so the first report fails and the second, of the same card, goes
        // through.
        service().armFault("POST", u"/home/feed/report"_s, FakeFault::Status500);
        // Waited for without moving the clock: a slow double would reach the
        // request's own time limit first and fail it for another reason.
        bool failed = false;
        // The session, the item and the pointer are parameters because a coroutine copies its
        // parameters into its own frame, whereas captures would stay in the temporary lambda
        // object. The pointer's target outlives the await.
        await([](std::shared_ptr<HomeFeedSession> on, HomeItem item, bool *failure) -> QCoro::Task<> {
            try {
                co_await on->report(item, u"scam"_s);
            } catch (const ApiError &error) {
                *failure = error.status == 500;
            }
        }(session, ad, &failed));
        QVERIFY(failed);
        // The extra parentheses keep the comma inside the braces from being read as another macro
        // argument.
        QCOMPARE(ids(session->items()), (QStringList{u"a"_s, u"ad"_s}));
        await(session->report(ad, u"scam"_s));
        QCOMPARE(ids(session->items()), QStringList{u"a"_s});
        QCOMPARE(string(records().homeFeedReports.last()[u"reason"]), u"scam"_s);
        // The service still delivers the reported card, so its absence afterwards comes from what
        // the session remembers.
        await(session->load());
        QCOMPARE(ids(session->items()), QStringList{u"a"_s});
    }

    // First watch: one request, loading until it ends, a 45 s period.
    void firstWatch()
    {
        std::shared_ptr<HomePulseSession> session = homePulseSession(state());
        QSignalSpy changed(session.get(), &HomePulseSession::changed);
        session->watch();
        QVERIFY(session->loading());
        // Before any snapshot has given a lifetime of its own, the period is 45 seconds.
        QCOMPARE(session->periodSeconds(), std::optional<int>(45));
        QVERIFY(spinUntil([&] { return !changed.isEmpty(); }));
        QCOMPARE(requestsTo("GET", pulsePath), 1);
        QVERIFY(session->pulse());
        QVERIFY(!session->loading());
        // Exactly one period: the second request must be due at 45 s, not later.
        clock().advance(Milliseconds(45'000));
        QVERIFY(spinUntil([&] { return requestsTo("GET", pulsePath) == 2; }));
    }

    // A snapshot is stale only once its age exceeds the lifetime, so at exactly 60 of 60 seconds a
    // new watcher still uses it and at 61 it fetches.
    void freshness_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("30 s of 60") << 30 << false;
        QTest::newRow("exactly 60") << 60 << false;
        QTest::newRow("61 s of 60") << 61 << true;
    }
    void freshness()
    {
        QFETCH(int, age);
        QFETCH(bool, fetches);
        records().homePulse = JsonMap{{u"ttl"_s, 60}};
        std::shared_ptr<HomePulseSession> session = homePulseSession(state());
        // Loaded without a watcher, so no periodic tick runs while the clock moves and a second
        // request can only come from watch below.
        await(session->load());
        QCOMPARE(requestsTo("GET", pulsePath), 1);
        clock().advance(Milliseconds(qint64(age) * 1000));
        session->watch();
        settle();
        QCOMPARE(requestsTo("GET", pulsePath), fetches ? 2 : 1);
        // The period follows the lifetime the snapshot names, 60 here, in place of the initial 45.
        QCOMPARE(session->periodSeconds(), std::optional<int>(60));
    }

    void watchers()
    {
        std::shared_ptr<HomePulseSession> session = homePulseSession(state());
        session->watch();
        session->watch();
        // Watchers are counted: after two watches and one unwatch the period must still run, and
        // it stops only with the last one.
        session->unwatch();
        QVERIFY(session->periodSeconds());
        session->unwatch();
        QVERIFY(!session->periodSeconds());
        // One unwatch too many leaves the count at 0. At -1 the next watch would only bring it
        // back to 0.
        session->unwatch();
        QCOMPARE(session->watchers(), 0);
    }

    // Another user signs in while a fetch runs: a new session, and the old
    // one's reply is dropped without a word.
    void userSwitchMidFetch()
    {
        std::shared_ptr<HomePulseSession> old = homePulseSession(state());
        QSignalSpy told(old.get(), &HomePulseSession::changed);
        service().armFault("GET", pulsePath, FakeFault::Stall);
        QCoro::Task<> fetch = old->load();
        QVERIFY(spinUntil([&] { return requestsTo("GET", pulsePath) == 1; }));
        fixture.signIn(homeFriendId);
        std::shared_ptr<HomePulseSession> fresh = homePulseSession(state());
        QVERIFY(fresh != old);
        // The replaced session is stopped even though the test still holds a pointer to it; being
        // referenced does not keep it active.
        QVERIFY(old->stopped());
        clock().advance(Milliseconds(3500));
        await(std::move(fetch));
        QVERIFY(!old->pulse());
        QCOMPARE(told.size(), 0);
        // The late reply must not end up in the new user's session either.
        QVERIFY(!fresh->pulse());
    }

    void failureWithoutSnapshot()
    {
        std::shared_ptr<HomePulseSession> session = homePulseSession(state());
        QSignalSpy changed(session.get(), &HomePulseSession::changed);
        service().armFault("GET", pulsePath, FakeFault::Status500);
        service().armFault("GET", pulsePath, FakeFault::Status500);
        QVERIFY(drive(session->load()));
        QVERIFY(!session->pulse());
        QVERIFY(!session->loading());
        // A failure without an earlier snapshot still ends the loading and says so once, so a
        // listener is not left waiting for a first result.
        QCOMPARE(changed.size(), 1);
    }

    // A hidden or minimised window costs no requests; shown again, the
    // next tick asks.
    void ticksWhileHidden()
    {
        std::shared_ptr<HomePulseSession> session = homePulseSession(state());
        session->watch();
        // The first fetch has to finish before the window is hidden, so that the count of 1 below
        // is this request and nothing is left open.
        QVERIFY(spinUntil([&] { return !session->loading(); }));
        state().batcher().setAppVisible(false);
        // Each step is longer than the 45 s period, so ticks do fall due while hidden and are let
        // pass without a request.
        clock().advance(Milliseconds(60'000));
        clock().advance(Milliseconds(60'000));
        settle();
        QCOMPARE(requestsTo("GET", pulsePath), 1);
        state().batcher().setAppVisible(true);
        // Becoming visible need not fetch at once, so the clock moves on a second at a time until
        // a tick asks. More than one may fall due meanwhile, hence at least 2.
        QVERIFY(spinUntil([&] {
            clock().advance(Milliseconds(1000));
            return requestsTo("GET", pulsePath) >= 2;
        }));
    }
};

PLIMOR_UI_TEST_MAIN(HomeSessionsTest)
#include "tst_home_sessions.moc"
