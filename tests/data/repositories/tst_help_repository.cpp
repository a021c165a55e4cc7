// Help articles: the service's list and articles, the built-in copies they
// fall back to, and what each distribution channel may show.

#include "data/repositories/help_repository.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Builds one article with the five fields that the built-in copies must also fill in. The category
// comes last among the parameters, though second in the map, so that most callers can leave it
// out. All four are strings, so swapped arguments would still compile.
JsonMap article(const QString &slug, const QString &title, const QString &body = u"Text."_s,
                const QString &category = u"basics"_s)
{
    return JsonMap{{u"slug"_s, slug},
                   {u"category"_s, category},
                   {u"title"_s, title},
                   {u"summary"_s, u"Summary."_s},
                   {u"body_md"_s, body}};
}

// Keeps the order of the articles, so comparing two results checks their sequence as well as their
// content.
QStringList slugs(const QList<JsonMap> &articles)
{
    QStringList list;
    for (const JsonMap &entry : articles)
        list << string(entry[u"slug"]);
    return list;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a _data partner once per row. Every test
// builds its own HelpRepository on the fixture's api, with the distribution channel as second
// argument.
class HelpRepositoryTest : public QObject {
    Q_OBJECT

    ServiceFixture fixture;

    FakeService &service() { return fixture.service(); }

private Q_SLOTS:
    // Runs before every test and every data row, not once for the class. If the fixture does not
    // start, Qt Test skips the body of that test.
    void init() { QVERIFY(fixture.start()); }
    void cleanup() { fixture.stop(); }

    void builtInArticlesExistInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << u"en"_s;
        QTest::newRow("pt") << u"pt"_s;
        QTest::newRow("ja") << u"ja"_s;
    }

    void builtInArticlesExistInEveryLanguage()
    {
        QFETCH(QString, language);
        HelpRepository help(fixture.api(), u"site"_s);
        const QList<JsonMap> articles = help.builtIn(language);
        // Two empty lists would compare equal below, so the size is checked first.
        QVERIFY(articles.size() >= 3);
        // The same articles in every language, so a link to one works in all.
        QCOMPARE(slugs(articles), slugs(help.builtIn(u"en"_s)));
        for (const JsonMap &entry : articles) {
            for (const QString &key : {u"slug"_s, u"category"_s, u"title"_s, u"summary"_s, u"body_md"_s})
                QVERIFY2(!string(entry[key]).isEmpty(), qPrintable(string(entry[u"slug"]) + u" "_s + key));
        }
    }

    void aLanguageWithoutArticlesFallsBackToEnglish()
    {
        HelpRepository help(fixture.api(), u"site"_s);
        const QList<JsonMap> english = help.builtIn(u"en"_s);
        const QList<JsonMap> french = await(help.articles(u"fr"_s));
        QCOMPARE(slugs(french), slugs(english));
        // The slugs are the same in every language, so only a text field such as the title can
        // show that the English copies were returned.
        QCOMPARE(string(french.first()[u"title"]), string(english.first()[u"title"]));
    }

    void theListFallsBackToTheBuiltInCopies_data()
    {
        QTest::addColumn<FakeReply>("reply");
        // Four ways to get no usable list: a valid but empty one, an error status, a 200 whose
        // body is not JSON, and valid JSON with an object where the list should be.
        QTest::newRow("empty list") << FakeReply::json(JsonList());
        QTest::newRow("refused") << FakeReply::error(403, u"forbidden"_s, u"No"_s);
        QTest::newRow("not json") << FakeReply::text(200, "<html>");
        QTest::newRow("not a list") << FakeReply::json(JsonMap{{u"articles"_s, JsonList()}});
    }

    void theListFallsBackToTheBuiltInCopies()
    {
        QFETCH(FakeReply, reply);
        service().seed("GET", u"/help/articles"_s, reply);
        HelpRepository help(fixture.api(), u"site"_s);
        QCOMPARE(slugs(await(help.articles(u"pt"_s))), slugs(help.builtIn(u"pt"_s)));
    }

    void theServedListIsFilteredNotReplaced()
    {
        service().records().helpArticles.insert(
            u"en"_s, {article(u"pix"_s, u"Paying"_s), article(u"apk"_s, u"Side loading"_s, u"Get the APK."_s)});
        HelpRepository store(fixture.api(), u"appstore"_s);
        // The service did send articles, but the filter refuses both for this channel. The result
        // stays empty: the built-in copies stand in for a missing list, not for one that the
        // filter has emptied.
        QCOMPARE(await(store.articles(u"en"_s)), QList<JsonMap>());
        HelpRepository site(fixture.api(), u"site"_s);
        QCOMPARE(slugs(await(site.articles(u"en"_s))), (QStringList{u"pix"_s, u"apk"_s}));
    }

    void oneArticleFromTheServiceOrTheBuiltInCopy()
    {
        service().records().helpArticles.insert(u"en"_s, {article(u"voice-channels"_s, u"Served voice"_s)});
        HelpRepository help(fixture.api(), u"site"_s);
        QCOMPARE(string(await(help.article(u"voice-channels"_s, u"en"_s))[u"title"]), u"Served voice"_s);
        // Unknown to the service, known to the client.
        QCOMPARE(string(await(help.article(u"keyboard-shortcuts"_s, u"ja"_s))[u"title"]),
                 u"キーボードショートカット"_s);
        // Caught by hand because the code and the status are checked too, not just the exception
        // type.
        try {
            await(help.article(u"nowhere"_s, u"en"_s));
            QFAIL("an unknown article was found");
        } catch (const ApiError &error) {
            QCOMPARE(error.code, u"not_found"_s);
            QCOMPARE(error.status, 404);
        }
    }

    void aSlugIsOneSegment()
    {
        service().setStrict(false);
        HelpRepository help(fixture.api(), u"site"_s);
        QVERIFY_THROWS_EXCEPTION(ApiError, await(help.article(u"../../users/@me"_s, u"en"_s)));
        // The slug must reach the service as a single path segment. If its slashes were sent as
        // separators, the last segment would be "@me" instead of the whole text.
        const FakeRequest sent = service().requests().last();
        QCOMPARE(sent.pathSegments().last(), u"../../users/@me"_s);
    }

    void aRefusedServedArticleFallsBackToItsBuiltInCopy()
    {
        // The service's copy mentions a payment provider the store build may
        // not show; the built-in copy of the slug is shown instead.
        service().records().helpArticles.insert(
            u"en"_s, {article(u"notifications"_s, u"Alerts"_s, u"Pay with Stripe for more."_s)});
        HelpRepository help(fixture.api(), u"appstore"_s);
        const JsonMap shown = await(help.article(u"notifications"_s, u"en"_s));
        // The title tells the two copies apart: "Alerts" would mean that the refused text was
        // shown.
        QCOMPARE(string(shown[u"title"]), u"Notifications and the tray"_s);
    }

    void theChannelFilter_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("allowed");
        const QString plain = u"Open the settings."_s;
        // Combines a slug, a category and words that are refused on other channels, to show that
        // none of them matters here.
        QTest::newRow("site shows everything")
            << u"site"_s << u"pix"_s << u"orvane-store-payments"_s << u"Stripe APK"_s << true;
        QTest::newRow("plain article") << u"flathub"_s << u"voice-channels"_s << u"voice"_s << plain << true;
        // The slug "x" and the plain body are harmless, so the category alone causes the refusal.
        // The rows below isolate the slug or a word in the same way.
        QTest::newRow("payments category") << u"flathub"_s << u"x"_s << u"orvane-store-payments"_s << plain << false;
        QTest::newRow("refused slug") << u"flathub"_s << u"beginner-guide"_s << u"basics"_s << plain << false;
        QTest::newRow("store-only slug elsewhere")
            << u"flathub"_s << u"screen-problems"_s << u"voice"_s << plain << true;
        QTest::newRow("store-only slug in store")
            << u"appstore"_s << u"screen-share-golive"_s << u"voice"_s << plain << false;
        // Matching ignores case.
        QTest::newRow("provider word") << u"flathub"_s << u"x"_s << u"basics"_s << u"Pay with STRIPE."_s << false;
        // Only whole words count: "pixel" contains "pix" and "apkx" contains "apk", yet the
        // article is allowed.
        QTest::newRow("word inside another") << u"flathub"_s << u"x"_s << u"basics"_s << u"A pixel apkx."_s << true;
        // This row and the next differ only in the channel, so the word is refused by the store's
        // own rule.
        QTest::newRow("android elsewhere") << u"flathub"_s << u"x"_s << u"basics"_s << u"On Android too."_s << true;
        QTest::newRow("android in store") << u"appstore"_s << u"x"_s << u"basics"_s << u"On Android too."_s << false;
        // The line break and the space between the two words must count as one gap, or a phrase
        // wrapped in the Markdown source would slip through.
        QTest::newRow("google play in store")
            << u"appstore"_s << u"x"_s << u"basics"_s << u"Find it on Google\n Play."_s << false;
        QTest::newRow("google play elsewhere")
            << u"flathub"_s << u"x"_s << u"basics"_s << u"Find it on Google Play."_s << true;
    }

    void theChannelFilter()
    {
        QFETCH(QString, channel);
        QFETCH(QString, slug);
        QFETCH(QString, category);
        QFETCH(QString, body);
        QFETCH(bool, allowed);
        HelpRepository help(fixture.api(), channel);
        // Asks the filter directly, without a request. The fixed title holds no refused word, so
        // it cannot affect the outcome. The body goes before the category here, unlike in the
        // columns.
        QCOMPARE(help.allowed(article(slug, u"Title"_s, body, category)), allowed);
    }

    void closingTheRepositoryDuringARequestEndsTheCall_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<FakeReply>("reply");
        const FakeReply one = FakeReply::json(article(u"voice-channels"_s, u"Served voice"_s));
        const FakeReply list = FakeReply::json(JsonList{article(u"voice-channels"_s, u"Served voice"_s)});
        // A failed request normally leads to the built-in copies. With the repository gone, the
        // failed rows must end just as the served ones do.
        const FakeReply refused = FakeReply::error(500, u"internal"_s, u"Down"_s);
        QTest::newRow("list served") << u"/help/articles"_s << list;
        QTest::newRow("list failed") << u"/help/articles"_s << refused;
        QTest::newRow("article served") << u"/help/articles/{slug}"_s << one;
        QTest::newRow("article failed") << u"/help/articles/{slug}"_s << refused;
    }

    void closingTheRepositoryDuringARequestEndsTheCall()
    {
        QFETCH(QString, route);
        QFETCH(FakeReply, reply);
        auto help = std::make_unique<HelpRepository>(fixture.api(), u"site"_s);
        // The help page closes while the reply is on its way.
        service().route("GET", route, [&help, reply](const FakeRequest &) {
            help.reset();
            return reply;
        });
        // The two calls end differently: a list can end as an empty one, while a single article
        // has no such neutral value and throws HelpRepositoryClosed.
        if (route.endsWith(u"{slug}"))
            QVERIFY_THROWS_EXCEPTION(HelpRepositoryClosed, await(help->article(u"voice-channels"_s, u"en"_s)));
        else
            QCOMPARE(await(help->articles(u"en"_s)), QList<JsonMap>());
        // Confirms that the handler ran, and so that the repository really was closed during the
        // call.
        QVERIFY(!help);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc must be included below,
// after the class definition.
PLIMOR_TEST_GUILESS_MAIN(HelpRepositoryTest)
#include "tst_help_repository.moc"
