// The wiki client against the double's wiki: what it accepts, what it
// refuses, when it falls back to the stored copy, and how the store is kept
// small.
#include "data/public/learning_wiki.h"

#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/wiki.h"
#include "data/http/http_errors.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_wiki_routes.h"
#include "support/memory_preference_store.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QRegularExpression>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A cache that keeps its keys in the order they were first written, and
// can be told to refuse writes.
class ListCache final : public WikiCache {
public:
    // A list rather than a map, so that keys() reports insertion order, which the eviction test
    // depends on. Tests also append here directly, which bypasses write() and leaves the counter
    // below untouched.
    QList<std::pair<QString, QString>> entries;
    bool failWrites = false;
    // Counts attempts, not successes: write() raises it before it checks failWrites.
    int writes = 0;

    std::optional<QString> read(const QString &key) const override
    {
        for (const auto &entry : entries)
            if (entry.first == key)
                return entry.second;
        return std::nullopt;
    }
    // The exception leaves from inside a coroutine, so the caller meets it when it awaits the
    // task. Nothing in the list has changed by then.
    QCoro::Task<> write(QString key, QString text) override
    {
        ++writes;
        if (failWrites)
            throw std::runtime_error("disk full");
        for (auto &entry : entries)
            if (entry.first == key) {
                // Overwriting in place keeps the key's position, so writing a key again does not
                // make it younger in keys().
                entry.second = text;
                co_return;
            }
        entries.append({key, text});
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        entries.removeIf([&key](const auto &entry) { return entry.first == key; });
        co_return;
    }
    QStringList keys() const override
    {
        QStringList all;
        for (const auto &entry : entries)
            all.append(entry.first);
        return all;
    }
};

// Turns an outcome into one string that a data row can hold. An empty result means that run
// returned normally. The std::exception handler has to stay last, because the first matching
// handler wins and it would catch any specific type derived from it.
QString failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const FormatError &error) {
        return error.message();
    } catch (const RequestTimeout &) {
        return u"timeout"_s;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

QString textOf(const JsonMap &document)
{
    return QString::fromUtf8(encodeJson(Json(document)));
}

} // namespace

// Each test runs a real client against the double, with a clock moved by hand. The class lives in
// a .cpp file, so the moc output has to be included at the end.
class LearningWikiTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // Shared with the client under test, so a test can seed entries before a load and inspect them
    // afterwards.
    std::shared_ptr<ListCache> _cache;

    FakeService &service() { return _fixture.service(); }
    RecordingClock &clock() { return _fixture.clock(); }

    // Reads the double's origin at the time of the call, so the fixture must already be started. A
    // null cache gives a client with no stored copy to fall back on.
    std::unique_ptr<LearningWiki> wiki(std::shared_ptr<WikiCache> cache)
    {
        return std::make_unique<LearningWiki>(std::move(cache), clock(), QUrl(service().origin()));
    }

    JsonMap guide(const QString &slug) { return JsonMap{{u"slug"_s, slug}, {u"titulo"_s, u"Guide "_s + slug}}; }

    // Puts up an English index and the one article it lists. Tests that need another answer set a
    // cue on top of this.
    void publish()
    {
        addFakeWikiDocument(service(), u"en"_s, u"indice"_s,
                            fakeWikiIndex(u"en"_s, JsonList{guide(u"primeiros-passos"_s)}));
        addFakeWikiDocument(service(), u"en"_s, u"primeiros-passos"_s,
                            fakeWikiArticle(u"primeiros-passos"_s, u"en"_s, u"First steps"_s, u"# Hello"_s));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so no row sees
    // entries or cues left by another.
    void init()
    {
        // A reply failed twice (aborting one that already carries an error)
        // is a fault of ours that Qt only warns about.
        QTest::failOnWarning(QRegularExpression(u"must only be called once"_s));
        QVERIFY(_fixture.start());
        _cache = std::make_shared<ListCache>();
        publish();
    }
    void cleanup()
    {
        _cache.reset();
        _fixture.stop();
    }

    void networkOutcomes_data()
    {
        // The cue travels as an int and is cast back to FakeWikiCue in the test body.
        QTest::addColumn<int>("cue");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("offline");
        QTest::newRow("served") << int(FakeWikiCue::serve) << false << QString() << false;
        // 2 097 152 is 2 * 1024 * 1024. This row and the next pin the limit as inclusive: that
        // size passes, one byte more is refused.
        QTest::newRow("exactly 2 097 152 bytes") << int(FakeWikiCue::exactlyAtLimit) << false << QString() << false;
        QTest::newRow("one byte more") << int(FakeWikiCue::oneByteTooMany) << false << u"Wiki too large"_s << false;
        QTest::newRow("one byte more, stored copy served")
            << int(FakeWikiCue::oneByteTooMany) << true << QString() << true;
        QTest::newRow("301 is not followed") << int(FakeWikiCue::moved) << false << u"Wiki unavailable"_s << false;
        QTest::newRow("304 is unavailable") << int(FakeWikiCue::notModified) << false << u"Wiki unavailable"_s << false;
        QTest::newRow("304 with a stored copy") << int(FakeWikiCue::notModified) << true << QString() << true;
        QTest::newRow("another locale") << int(FakeWikiCue::otherLocale) << false << u"Wrong wiki locale"_s << false;
        QTest::newRow("checksum that does not match")
            << int(FakeWikiCue::wrongChecksum) << false << u"Wiki checksum mismatch"_s << false;
    }

    void networkOutcomes()
    {
        QFETCH(int, cue);
        QFETCH(bool, stored);
        QFETCH(QString, failure);
        QFETCH(bool, offline);
        const QString key = LearningWiki::key(u"primeiros-passos"_s, u"en"_s);
        // Seeded straight into the list, so writes is still 0 and the count checked below belongs
        // to the client alone.
        if (stored)
            _cache->entries.append(
                {key, textOf(fakeWikiArticle(u"primeiros-passos"_s, u"en"_s, u"Stored"_s, u"old"_s))});
        setFakeWikiCue(service(), u"primeiros-passos"_s, FakeWikiCue(cue));
        auto client = wiki(_cache);
        std::optional<WikiArticle> article;
        QCOMPARE(failureOf([&] { article = await(client->article(u"primeiros-passos"_s, u"en"_s)); }), failure);
        // Checked before the early return, so the rows that fail also prove that a failure with no
        // stored copy does not set offline.
        QCOMPARE(client->offline(), offline);
        // On a failure row article holds no value, and reading it below would be undefined.
        if (!failure.isEmpty())
            return;
        // The title tells the source. Each row with a stored copy also has a failing network cue,
        // so "Stored" must come back there and "First steps" elsewhere.
        QCOMPARE(article->guide().title(), stored ? u"Stored"_s : u"First steps"_s);
        // Only a checked network answer is stored.
        QCOMPARE(_cache->writes, offline ? 0 : 1);
        QVERIFY(_cache->read(key));
    }

    // The head at once, then nine seconds of silence in the body.
    void pauseInTheBody()
    {
        setFakeWikiCue(service(), u"primeiros-passos"_s, FakeWikiCue::pauseInBody);
        auto client = wiki(nullptr);
        // Held as a completion instead of awaited, because the test has to move the clock while
        // the load is still under way. With no cache the timeout reaches the caller.
        Completion<WikiArticle> pending = share(client->article(u"primeiros-passos"_s, u"en"_s));
        QVERIFY(spinUntil([&] { return service().stalledCount() == 1; }));
        // The head's wait and then a wait in the body: on a loaded machine
        // the head may still be on its way when the double stalls.
        QVERIFY(clock().waitForScheduled(8s, 2));
        QTest::qWait(100);
        // One millisecond short of the 8 s wait. Processing events then gives a timeout that fired
        // too early the chance to show. The next step brings the total to 9000 ms, past the limit.
        clock().advance(7999ms);
        QCoreApplication::processEvents();
        QVERIFY(!pending.isDone());
        clock().advance(1001ms);
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QCOMPARE(failureOf([&] { (void)result(pending); }), u"timeout"_s);
        service().releaseHeld();
    }

    void documentCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        QTest::newRow("as published") << QString() << QString();
        QTest::newRow("numeric checksum") << u"numeric"_s << u"Wiki checksum mismatch"_s;
        QTest::newRow("upper-case checksum") << u"upper"_s << u"Wiki checksum mismatch"_s;
        QTest::newRow("another slug") << u"slug"_s << u"Wiki checksum mismatch"_s;
        // Key order in an object is not part of what the checksum covers, whereas the order of a
        // list, in the next row, is.
        QTest::newRow("keys reordered keep the checksum") << u"reorder"_s << QString();
        QTest::newRow("list reordered breaks it") << u"list"_s << u"Wiki checksum mismatch"_s;
        QTest::newRow("text altered") << u"alter"_s << u"Wiki checksum mismatch"_s;
        QTest::newRow("not an object") << u"array"_s << u"Wiki object required"_s;
    }

    void documentCheck()
    {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        JsonMap article = fakeWikiArticle(u"guia"_s, u"pt"_s, u"Guia"_s, u"texto"_s);
        article.insert(u"tags"_s, JsonList{u"a"_s, u"b"_s});
        // Sealed after the tags are added, so the unchanged document passes. The edits below come
        // after the seal and leave the checksum as it was, unless they replace it themselves.
        sealFakeWikiArticle(article);
        QString slug = u"guia"_s;
        QString text = textOf(article);
        if (change == u"numeric")
            article.insert(u"checksum"_s, qint64(12));
        if (change == u"upper")
            article.insert(u"checksum"_s, string(article[u"checksum"]).toUpper());
        // The document stays intact and only the slug asked for differs, yet the refusal is the
        // same checksum message.
        if (change == u"slug")
            slug = u"outro"_s;
        if (change == u"list")
            article.insert(u"tags"_s, JsonList{u"b"_s, u"a"_s});
        if (change == u"alter")
            article.insert(u"markdown"_s, u"outro texto"_s);
        text = textOf(article);
        if (change == u"reorder") {
            JsonMap reordered;
            QStringList keys;
            // Prepending reverses the order: keys a, b, c are inserted again as c, b, a, with
            // their values unchanged.
            for (const JsonEntry &entry : article)
                keys.prepend(entry.key);
            for (const QString &key : keys)
                reordered.insert(key, article[key]);
            text = textOf(reordered);
        }
        // Valid JSON, so the refusal comes from the top-level type and not from parsing.
        if (change == u"array")
            text = u"[1, 2]"_s;
        QCOMPARE(failureOf([&] { LearningWiki::checkDocument(text, slug, u"pt"_s, true); }), failure);
    }

    // A language the wiki has no documents for asks for, and stores as,
    // English.
    void otherLanguagesAreEnglish()
    {
        auto client = wiki(_cache);
        const WikiIndex index = await(client->index(u"fr"_s));
        QCOMPARE(index.guides().size(), 1);
        QCOMPARE(_cache->keys(), QStringList{u"wiki.plimor.v1.en.indice"_s});
        QCOMPARE(LearningWiki::key(u"x"_s, u"fr"_s), u"wiki.plimor.v1.en.x"_s);
    }

    // 80 others of one language: the first in the store's order goes, the
    // index and the other language stay.
    void eviction()
    {
        _cache->entries.append({u"wiki.plimor.v1.en.indice"_s, u"{}"_s});
        _cache->entries.append({u"wiki.plimor.v1.pt.a0"_s, u"{}"_s});
        // Index 0 gives z79 and index 79 gives z0, so store order is the reverse of number order.
        // Were the victim chosen by name, z0 would go instead of z79.
        for (int index = 0; index < 80; ++index)
            _cache->entries.append({u"wiki.plimor.v1.en.z%1"_s.arg(79 - index), u"{}"_s});
        _cache->entries.append({u"other.setting"_s, u"x"_s});
        auto client = wiki(_cache);
        (void)await(client->article(u"primeiros-passos"_s, u"en"_s));
        const QStringList keys = _cache->keys();
        QVERIFY(!keys.contains(u"wiki.plimor.v1.en.z79"_s));
        QVERIFY(keys.contains(u"wiki.plimor.v1.en.z78"_s));
        QVERIFY(keys.contains(u"wiki.plimor.v1.en.z0"_s));
        QVERIFY(keys.contains(u"wiki.plimor.v1.en.indice"_s));
        QVERIFY(keys.contains(u"wiki.plimor.v1.pt.a0"_s));
        QVERIFY(keys.contains(u"other.setting"_s));
        QVERIFY(keys.contains(u"wiki.plimor.v1.en.primeiros-passos"_s));
        // The index, the Portuguese entry, 79 of the 80 English guides, the unrelated setting and
        // the new article: 83 keys.
        QCOMPARE(keys.size(), 1 + 1 + 79 + 1 + 1);
    }

    // The preference store's cache lists every key the store holds, in the
    // store's own order.
    void preferenceCacheKeys()
    {
        auto store = std::make_shared<MemoryPreferenceStore>();
        await(store->load());
        await(store->setText(u"b"_s, u"1"_s));
        await(store->setText(u"wiki.plimor.v1.en.a"_s, u"2"_s));
        await(store->setBoolean(u"c"_s, true));
        PreferenceWikiCache cache(store);
        // An empty prefix matches every key, so this compares against the store's full list.
        QCOMPARE(cache.keys(), store->keysStartingWith(QString()));
        QCOMPARE(cache.keys().size(), 3);
        QCOMPARE(cache.read(u"wiki.plimor.v1.en.a"_s), std::optional<QString>(u"2"_s));
        // The key exists but holds a boolean, and the cache reads it as absent.
        QCOMPARE(cache.read(u"c"_s), std::nullopt);
    }

    // Without a store every failure reaches the caller.
    void withoutAStore()
    {
        setFakeWikiCueForAll(service(), FakeWikiCue::unavailable);
        auto client = wiki(nullptr);
        QCOMPARE(failureOf([&] { (void)await(client->index(u"en"_s)); }), u"Wiki unavailable"_s);
        QVERIFY(!client->offline());
    }

    // Offline after a failure answered from the store, online again after
    // the next good load.
    void offlineAndBack()
    {
        // This good load fills the cache that the next index call falls back on.
        auto client = wiki(_cache);
        (void)await(client->index(u"en"_s));
        QVERIFY(!client->offline());
        setFakeWikiCueForAll(service(), FakeWikiCue::unavailable);
        QCOMPARE(await(client->index(u"en"_s)).guides().size(), 1);
        QVERIFY(client->offline());
        // The load that clears offline is for a different document, so the flag belongs to the
        // client and not to one document.
        setFakeWikiCueForAll(service(), FakeWikiCue::serve);
        (void)await(client->article(u"primeiros-passos"_s, u"en"_s));
        QVERIFY(!client->offline());
    }

    // A stored article whose text was changed is not served.
    void alteredStoredCopyRefused()
    {
        JsonMap altered = fakeWikiArticle(u"primeiros-passos"_s, u"en"_s, u"Stored"_s, u"old"_s);
        // The text changes without a new seal, so the checksum in the stored copy no longer fits
        // it.
        altered.insert(u"markdown"_s, u"changed on disk"_s);
        _cache->entries.append({LearningWiki::key(u"primeiros-passos"_s, u"en"_s), textOf(altered)});
        setFakeWikiCueForAll(service(), FakeWikiCue::unavailable);
        auto client = wiki(_cache);
        // The network fails as well, but the caller gets the stored copy's error and not "Wiki
        // unavailable".
        QCOMPARE(failureOf([&] { (void)await(client->article(u"primeiros-passos"_s, u"en"_s)); }),
                 u"Wiki checksum mismatch"_s);
    }

    // A store that refuses the write after the wiki answered: the checked
    // document is shown online, the stored copy stays as it was.
    void failedCacheWriteKeepsTheFreshDocument()
    {
        const QString key = LearningWiki::key(u"primeiros-passos"_s, u"en"_s);
        const QString old = textOf(fakeWikiArticle(u"primeiros-passos"_s, u"en"_s, u"Stored"_s, u"old"_s));
        _cache->entries.append({key, old});
        _cache->failWrites = true;
        auto client = wiki(_cache);
        // Has to be registered before the load. It also makes the warning compulsory, since Qt
        // Test fails a test whose expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not store the wiki document"_s));
        const WikiArticle article = await(client->article(u"primeiros-passos"_s, u"en"_s));
        QCOMPARE(article.guide().title(), u"First steps"_s);
        QVERIFY(!client->offline());
        QCOMPARE(_cache->read(key), std::optional<QString>(old));
    }

    // A slug outside the wiki's pattern never reaches the network.
    void invalidSlugNeverRequested()
    {
        auto client = wiki(nullptr);
        QCOMPARE(failureOf([&] { (void)await(client->article(u"../etc"_s, u"en"_s)); }), u"Invalid wiki slug"_s);
        // The double counts requests per slug, so zero shows that the refusal came before anything
        // was sent.
        QCOMPARE(fakeWikiRequests(service(), u"../etc"_s), 0);
    }
};

PLIMOR_TEST_MAIN(LearningWikiTest)
#include "tst_learning_wiki.moc"
