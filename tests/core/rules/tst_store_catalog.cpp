/*
 * Tests the store's rules: the catalogue cache, item titles, group and promotion keys, how plans
 * relate, and the yearly saving. For the cache, Preferences stands in for storage and SlowService
 * for the network, and time passes only when a test advances its ManualClock. A test queues
 * replies, starts a load, advances 200 ms and then looks at the result, the queries sent and what
 * was stored. This makes it possible to see what a caller gets before and after the answer
 * arrives. The remaining tests call plain functions with fixed inputs.
 */
#include "core/rules/store_catalog.h"
#include "support/test_main/test_main.h"

#include "core/async/clock.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "support/async_test.h"

#include <QTest>

#include <deque>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The preference store the cache is given: a map the test can read and damage.
struct Preferences {
    // Shared, so that the test and the two callbacks given to the cache work on one map.
    std::shared_ptr<QHash<QString, QString>> values = std::make_shared<QHash<QString, QString>>();

    StoreCatalogCache cache() const
    {
        return StoreCatalogCache(
            [values = values](const QString &key) -> std::optional<QString> {
                // An absent key gives no value, while a stored empty string is returned as such.
                // damagedStoredCopy() relies on the difference.
                if (!values->contains(key))
                    return std::nullopt;
                return values->value(key);
            },
            [values = values](QString key, QString text) -> QCoro::Task<> {
                // Nothing is awaited here, so the text is in the map by the time the call returns.
                values->insert(key, text);
                co_return;
            });
    }
};

// A service that answers after 200 ms of virtual time and counts requests.
struct SlowService {
    // Not owned: the clock has to outlive the service and any request still waiting on it.
    ManualClock *clock;
    std::shared_ptr<int> requests = std::make_shared<int>(0);
    std::shared_ptr<std::deque<Json>> replies = std::make_shared<std::deque<Json>>();
    std::shared_ptr<QList<JsonMap>> queries = std::make_shared<QList<JsonMap>>();

    StoreCatalogCache::Fetch fetch() const
    {
        return [clock = clock, requests = requests, replies = replies,
                queries = queries](JsonMap query) -> QCoro::Task<Json> {
            // Counting and recording come before the wait, so a test can inspect a query while its
            // reply is still pending.
            ++*requests;
            queries->append(query);
            co_await sleepFor(*clock, 200ms);
            // Replies are taken in order and the queue must not be empty here, so a test has to
            // queue one for each request it expects. Captures live in the closure and not in the
            // coroutine's frame, so the Fetch must be kept alive until the wait is over.
            Json reply = replies->front();
            replies->pop_front();
            // The text "fail" is a script word that turns the reply into an exception, as if the
            // service could not be reached.
            if (reply.isText() && reply.toText() == u"fail")
                throw std::runtime_error("offline");
            co_return reply;
        };
    }
};

JsonMap catalog(const QString &etag)
{
    // A small catalogue with the two parts the cache looks at: a text etag and a list of
    // decorations.
    return JsonMap{{u"etag"_s, etag}, {u"decorations"_s, JsonList{JsonMap{{u"id"_s, u"frame_nova"_s}}}}};
}

// A translator that knows nothing: getting the key back is how a missing translation shows.
QString identity(const QString &key)
{
    return key;
}

} // namespace

class StoreCatalogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keys()
    {
        // A dash stands in for the missing account, so signed-out users have an entry of their own
        // for each country.
        QCOMPARE(StoreCatalogCache::keyFor(std::nullopt, u"BR"_s), u"-|BR"_s);
        QCOMPARE(StoreCatalogCache::keyFor(u"42"_s, u"JP"_s), u"42|JP"_s);
    }

    void concurrentLoadsShareOneRequest()
    {
        ManualClock clock;
        SlowService service{&clock};
        service.replies->push_back(catalog(u"v1"_s));
        Preferences preferences;
        StoreCatalogCache cache = preferences.cache();
        const QString key = StoreCatalogCache::keyFor(u"42"_s, u"BR"_s);

        Completion<JsonMap> first = share(cache.load(key, u"BR"_s, service.fetch(), {}));
        Completion<JsonMap> second = share(cache.load(key, u"BR"_s, service.fetch(), {}));
        // A refresh joins a load that is already running under the same key. Only one reply is
        // queued, so a second request would have nothing to take.
        Completion<JsonMap> third = share(cache.refresh(key, u"BR"_s, service.fetch()));
        QVERIFY(cache.isRefreshing(key));
        QVERIFY(!first.isDone());
        clock.advance(200ms);
        QCOMPARE(*service.requests, 1);
        QVERIFY(test::result(first).isSameAs(test::result(second)));
        QVERIFY(test::result(first).isSameAs(test::result(third)));
        QVERIFY(!cache.isRefreshing(key));
        // Nothing was cached, so the query names the country and carries no etag.
        QCOMPARE(service.queries->at(0), (JsonMap{{u"country"_s, u"BR"_s}}));
        QVERIFY(preferences.values->contains(u"store_catalog_v1:42|BR"_s));
    }

    void cachedLoadAnswersAtOnceAndRevalidates()
    {
        ManualClock clock;
        SlowService service{&clock};
        Preferences preferences;
        // Puts a copy in storage before the cache is made, as an earlier run would have left it.
        preferences.values->insert(u"store_catalog_v1:42|BR"_s, QString::fromUtf8(encodeJson(catalog(u"v1"_s))));
        StoreCatalogCache cache = preferences.cache();
        const QString key = u"42|BR"_s;
        auto updates = std::make_shared<QList<JsonMap>>();
        const auto onUpdate = [updates](JsonMap newer) { updates->append(newer); };

        // Unchanged: the page keeps what it has.
        service.replies->push_back(JsonMap{{u"unchanged"_s, true}});
        Completion<JsonMap> unchanged = share(cache.load(key, u"BR"_s, service.fetch(), onUpdate));
        // Done before the clock has moved, so the answer came from the stored copy and not from
        // the service.
        QVERIFY(unchanged.isDone());
        QCOMPARE(string(test::result(unchanged)[u"etag"]), u"v1"_s);
        clock.advance(200ms);
        // Sending the cached etag is what lets the service answer "unchanged" instead of a whole
        // catalogue.
        QCOMPARE(service.queries->at(0)[u"etag"].toText(), u"v1"_s);
        QVERIFY(updates->isEmpty());

        // A newer catalogue goes to the page once and becomes the cache.
        service.replies->push_back(catalog(u"v2"_s));
        Completion<JsonMap> stale = share(cache.load(key, u"BR"_s, service.fetch(), onUpdate));
        // This caller still gets v1. The newer v2 arrives only through onUpdate, after the delay.
        QCOMPARE(string(test::result(stale)[u"etag"]), u"v1"_s);
        clock.advance(200ms);
        QCOMPARE(updates->size(), 1);
        QCOMPARE(string(updates->at(0)[u"etag"]), u"v2"_s);
        // The new catalogue has to replace both copies, the one in memory and the one in storage.
        QCOMPARE(string((*cache.peek(key))[u"etag"]), u"v2"_s);
        QVERIFY(preferences.values->value(u"store_catalog_v1:42|BR"_s).contains(u"v2"_s));

        // A failed revalidation is not the page's business.
        service.replies->push_back(u"fail"_s);
        Completion<JsonMap> offline = share(cache.load(key, u"BR"_s, service.fetch(), onUpdate));
        clock.advance(200ms);
        QCOMPARE(string(test::result(offline)[u"etag"]), u"v2"_s);
        // Still the one update from before: a failed request neither reports anything nor drops
        // v2.
        QCOMPARE(updates->size(), 1);
        // The refreshing mark must go after a failure too, or later loads would wait on a request
        // that has already ended.
        QVERIFY(!cache.isRefreshing(key));
    }

    void failureWithoutCacheReachesTheCaller()
    {
        ManualClock clock;
        SlowService service{&clock};
        Preferences preferences;
        StoreCatalogCache cache = preferences.cache();
        service.replies->push_back(u"fail"_s);
        Completion<JsonMap> failed = share(cache.load(u"-|BR"_s, u"BR"_s, service.fetch(), {}));
        clock.advance(200ms);
        // With no copy to fall back on, the service's own exception reaches whoever awaits the
        // load.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::result(failed));
        QVERIFY(!cache.isRefreshing(u"-|BR"_s));

        // The next load asks again; a reply that is no object is refused.
        service.replies->push_back(JsonList{1});
        // A list is valid JSON but not a catalogue, so the error is a FormatError and not the
        // network's.
        Completion<JsonMap> malformed = share(cache.load(u"-|BR"_s, u"BR"_s, service.fetch(), {}));
        clock.advance(200ms);
        // Two requests show that the first failure was not remembered as an answer.
        QCOMPARE(*service.requests, 2);
        QVERIFY_THROWS_EXCEPTION(FormatError, test::result(malformed));
    }

    void damagedStoredCopy_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << u"{\"etag\": \"v1\", \"decor"_s;
        QTest::newRow("a list") << u"[1, 2]"_s;
        // This one parses as an object, so the shape of decorations has to be checked as well.
        QTest::newRow("decorations not a list") << u"{\"etag\":\"v1\",\"decorations\":{}}"_s;
    }

    void damagedStoredCopy()
    {
        QFETCH(QString, stored);
        ManualClock clock;
        SlowService service{&clock};
        Preferences preferences;
        preferences.values->insert(u"store_catalog_v1:7|US"_s, stored);
        StoreCatalogCache cache = preferences.cache();
        // Looking at a damaged copy yields nothing, and the next check shows that it leaves the
        // stored text alone.
        QVERIFY(!cache.peek(u"7|US"_s));
        QCOMPARE(preferences.values->value(u"store_catalog_v1:7|US"_s), stored);

        service.replies->push_back(catalog(u"v3"_s));
        Completion<JsonMap> loaded = share(cache.load(u"7|US"_s, u"US"_s, service.fetch(), {}));
        // Unlike a load with a good copy, this one has to wait for the service.
        QVERIFY(!loaded.isDone());
        clock.advance(200ms);
        QCOMPARE(string(test::result(loaded)[u"etag"]), u"v3"_s);
        // The damaged text may still contain "v1", but sending it could bring back "unchanged"
        // with no usable copy to keep.
        QVERIFY(!service.queries->at(0).contains(u"etag"));
        // The good catalogue overwrites the damaged text, so the next start finds a readable copy.
        QCOMPARE(string(decodeJson(preferences.values->value(u"store_catalog_v1:7|US"_s).toUtf8()).toMap()[u"etag"]),
                 u"v3"_s);
    }

    void catalogueWithoutTagStaysInMemory()
    {
        ManualClock clock;
        SlowService service{&clock};
        Preferences preferences;
        StoreCatalogCache cache = preferences.cache();
        // The etag is a number, not text, so it does not count as a tag.
        service.replies->push_back(JsonMap{{u"decorations"_s, JsonList()}, {u"etag"_s, 5}});
        service.replies->push_back(catalog(u"v1"_s));
        Completion<JsonMap> first = share(cache.refresh(u"1|BR"_s, u"BR"_s, service.fetch()));
        clock.advance(200ms);
        test::result(first);
        // Without a usable tag the catalogue is not written to storage, yet peek() still finds it
        // in memory.
        QVERIFY(preferences.values->isEmpty());
        QVERIFY(cache.peek(u"1|BR"_s));
        Completion<JsonMap> second = share(cache.refresh(u"1|BR"_s, u"BR"_s, service.fetch()));
        clock.advance(200ms);
        // The number 5 must not be sent back as an etag, so the second query goes out without one.
        QVERIFY(!service.queries->at(1).contains(u"etag"));
    }

    void titles_data()
    {
        QTest::addColumn<JsonMap>("item");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        QTest::addColumn<QString>("title");
        // The "T:" prefix marks a key that was found, and a found translation wins over the item's
        // own names.
        QTest::newRow("known item translated")
            << JsonMap{{u"id"_s, u"orvane_month"_s}, {u"names"_s, JsonMap{{u"pt"_s, u"Mensal"_s}}}} << u"pt"_s << true
            << u"T:catalogOrvaneMonth"_s;
        // Here the translator returns the bare key, so the title comes from the name for the
        // language, with its spaces trimmed.
        QTest::newRow("known item without translation")
            << JsonMap{{u"id"_s, u"orvane_month"_s}, {u"names"_s, JsonMap{{u"pt"_s, u" Mensal "_s}}}} << u"pt"_s
            << false << u"Mensal"_s;
        QTest::newRow("decoration name") << JsonMap{{u"id"_s, u"frame_unknown"_s}} << u"ja"_s << false
                                         << u"decor:frame_unknown:ja"_s;
        // Once trimmed the name is just the id, which tells a buyer nothing, so the generic label
        // is used.
        QTest::newRow("name equal to id")
            << JsonMap{{u"id"_s, u"x1"_s}, {u"name"_s, u" x1 "_s}} << QString() << false << u"serverOtherItem"_s;
        QTest::newRow("no name at all") << JsonMap{{u"id"_s, 9}} << QString() << false << u"serverOtherItem"_s;
        // An app identifier in brackets at the end is cut off whatever its case, along with the
        // spaces around it. The next row shows that ordinary brackets such as "(3)" remain.
        QTest::newRow("bundle suffix") << JsonMap{{u"id"_s, u"p"_s}, {u"name"_s, u"Pyrels (COM.Plimor.App)  "_s}}
                                       << QString() << false << u"Pyrels"_s;
        QTest::newRow("other brackets stay")
            << JsonMap{{u"id"_s, u"p"_s}, {u"name"_s, u"Pack (3)"_s}} << QString() << false << u"Pack (3)"_s;
    }

    void titles()
    {
        QFETCH(JsonMap, item);
        QFETCH(QString, language);
        QFETCH(bool, translated);
        QFETCH(QString, title);
        const Translate t = [translated](const QString &key) {
            // The generic label is returned as it is, so its rows expect the same text whether or
            // not translations are on.
            if (key == u"serverOtherItem")
                return key;
            return translated ? u"T:"_s + key : key;
        };
        CatalogTitleOptions options;
        options.language = language;
        options.decorationName = [](const QString &id, const QString &lang) -> std::optional<QString> {
            if (!id.startsWith(u"frame_"))
                return std::nullopt;
            return u"decor:"_s + id + u':' + lang;
        };
        QCOMPARE(catalogTitle(item, t, options), title);
        // With this flag the store's title, trimmed, beats whatever the row gave before. Running
        // it for each row shows that no item data gets in its way.
        options.preferStoreTitle = true;
        options.storeTitle = u" Store title "_s;
        QCOMPARE(catalogTitle(item, t, options), u"Store title"_s);
        // The flag is off here, and the store's title is still used because the item has nothing
        // but an id.
        QCOMPARE(catalogTitle(JsonMap{{u"id"_s, u"zz"_s}}, identity, {.storeTitle = u"From store"_s}), u"From store"_s);
    }

    void groupsAndStatuses()
    {
        QCOMPARE(storeGroupKey(u"gamer"_s), u"collectionGamer"_s);
        // Group names are case-sensitive. Unknown and empty names share the fallback category.
        QCOMPARE(storeGroupKey(u"Gamer"_s), u"serverOtherCategory"_s);
        QCOMPARE(storeGroupKey(u"frame"_s), u"collectionFrames"_s);
        QCOMPARE(storeGroupKey(QString()), u"serverOtherCategory"_s);
        QCOMPARE(promotionStatusKey(u"paused"_s), u"promotionPaused"_s);
        // Promotion states are matched exactly too, with a fallback key of their own.
        QCOMPARE(promotionStatusKey(u"PAUSED"_s), u"promotionUnknown"_s);
    }

    void planRelation_data()
    {
        QTest::addColumn<JsonMap>("subscription");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<OrvanePlanRelation>("relation");
        // The rows reuse this subscriber. From the monthly plan the live monthly plan is an
        // upgrade, while the yearly plan is merely "other".
        const JsonMap monthly{{u"active"_s, true}, {u"current_plan"_s, u"orvane_month"_s}};
        QTest::newRow("upgrade") << monthly << u"orvane_live_month"_s << OrvanePlanRelation::upgrade;
        QTest::newRow("other") << monthly << u"orvane_year"_s << OrvanePlanRelation::other;
        QTest::newRow("current") << monthly << u"orvane_month"_s << OrvanePlanRelation::current;
        // There is no active flag, so the relation is unknown even though the plan names are
        // equal.
        QTest::newRow("inactive") << JsonMap{{u"current_plan"_s, u"orvane_month"_s}} << u"orvane_month"_s
                                  << OrvanePlanRelation::unknown;
        QTest::newRow("unknown offer") << monthly << u"pyrel_1"_s << OrvanePlanRelation::unknown;
        QTest::newRow("live is current") << JsonMap{{u"active"_s, true}, {u"current_plan"_s, u"orvane_live_month"_s}}
                                         << u"orvane_live_month"_s << OrvanePlanRelation::current;
    }

    void planRelation()
    {
        QFETCH(JsonMap, subscription);
        QFETCH(QString, offered);
        QFETCH(OrvanePlanRelation, relation);
        QCOMPARE(orvanePlanRelation(subscription, offered), relation);
    }

    void savings_data()
    {
        QTest::addColumn<double>("annual");
        QTest::addColumn<double>("monthly");
        QTest::addColumn<QString>("percent"); // empty: none
        // Twelve months at 10.90 cost 130.80, so 119.90 saves 10.90, or 8.33 %, and the fraction
        // is dropped.
        QTest::newRow("8 %") << 119.90 << 10.90 << u"8"_s;
        QTest::newRow("no saving") << 130.80 << 10.90 << QString();
        QTest::newRow("exactly 10 %") << 108.0 << 10.0 << u"10"_s;
        // 117.72 is exactly 90 % of 130.80. Neither price has an exact binary form, so plain
        // truncation could slip to 9.
        QTest::newRow("exactly 10 % in cents") << 117.72 << 10.90 << u"10"_s;
        QTest::newRow("exactly 20 %") << 287.04 << 29.90 << u"20"_s;
        QTest::newRow("exactly 1 %") << 118.80 << 10.0 << u"1"_s;
        // The saving is 1.19 of 120, about 0.99 %, and less than one whole percent is not
        // advertised.
        QTest::newRow("just under 1 %") << 118.81 << 10.0 << QString();
        // A yearly price of zero would work out as 100 %, but it is treated as having no saving to
        // show.
        QTest::newRow("free month") << 0.0 << 10.0 << QString();
        QTest::newRow("negative") << 100.0 << -10.0 << QString();
        QTest::newRow("not a number") << qQNaN() << 10.0 << QString();
        QTest::newRow("infinite") << 100.0 << qInf() << QString();
        // Both numbers are finite and the ratio would give 99 %, so a limit on size has to refuse
        // them.
        QTest::newRow("beyond any price") << 1e300 << 1e301 << QString();
    }

    void savings()
    {
        QFETCH(double, annual);
        QFETCH(double, monthly);
        QFETCH(QString, percent);
        // No saving becomes an empty string here, which lets one text column describe both
        // outcomes.
        QCOMPARE(orvaneSavingPercent(annual, monthly).value_or(QString()), percent);
    }

    void savingsCurrencies()
    {
        QCOMPARE(orvaneSavingPercent(119.90, 10.90, u"USD"_s, u"BRL"_s), std::nullopt);
        // Two empty codes are equal but name no currency, so they do not make the prices
        // comparable.
        QCOMPARE(orvaneSavingPercent(119.90, 10.90, u""_s, u""_s), std::nullopt);
        QCOMPARE(orvaneSavingPercent(119.90, 10.90, std::nullopt, u"BRL"_s), std::nullopt);
        QCOMPARE(orvaneSavingPercent(119.90, 10.90, u"BRL"_s, u"BRL"_s), std::optional(u"8"_s));
        // Leaving the last currency out still gives a percentage, whereas an explicit nullopt in
        // third place next to BRL gives none.
        QCOMPARE(orvaneSavingPercent(119.90, 10.90, u"BRL"_s), std::optional(u"8"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(StoreCatalogTest)
#include "tst_store_catalog.moc"
