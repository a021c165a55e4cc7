/*
 * Exercises the cosmetics catalogue client against a fake feed, and the item parser directly on
 * JSON built in memory. A test publishes a whole edition or queues one raw reply for an exact
 * path, builds a client on the fixture's address and clock, awaits the call and compares the
 * result, the failure message and often the number of requests sent. Slots ending in _data fill
 * the table that Qt Test feeds, row by row, to the slot of the same name without the suffix. The
 * fixture is started before and stopped after every row, so the exact request counts rely on
 * nothing being carried over.
 */
#include "cosmetics/cosmetico_catalogo.h"
#include "support/test_main/test_main.h"

#include "core/argument_error.h"
#include "core/build_constants.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "data/http/http_errors.h"
#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"
#include "support/recording_clock.h"
#include "support/service_fixture.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The request paths in the tests and the address in mediaBase spell this value out again, so
// changing it here means changing those literals too.
const QString edition = u"2026.02.01.2"_s;

// The message a failed call ends with, of whichever kind it failed.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The handlers run from the specific types to std::exception, since the first one that matches
    // wins. The task was created by the caller before this function was entered, so what lands
    // here is an error delivered through the task; one thrown straight from the call would escape
    // the helper.
    try {
        test::await(std::move(task));
    } catch (const FormatError &error) {
        return error.message();
    } catch (const ArgumentError &error) {
        return error.message;
    } catch (const CosmeticoHttpError &error) {
        return error.message();
    } catch (const RequestTimeout &) {
        // Timeouts and transport failures get a fixed word instead of their own text, so the tests
        // check the kind of failure and not its wording.
        return u"timeout"_s;
    } catch (const TransportError &) {
        return u"transport"_s;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    // An empty string means the call succeeded. The tables use QString() as the expected message
    // for rows that must pass.
    return {};
}

// Fixtures write JSON with single quotes, which keeps the tables readable.
QByteArray quoted(const char *text)
{
    // Every apostrophe is replaced, so a fixture passed through here cannot hold one inside its
    // text.
    return QByteArray(text).replace('\'', '"');
}

QUrl mediaBase()
{
    // The trailing slash matters: a file name resolved against an address without it would replace
    // the last segment instead of landing under it.
    return QUrl(u"https://feed.example/c/2026.02.01.2/midia/"_s);
}

// Thirty frames: two pages of the frames' facet, with both rarities.
JsonList frames(int count = 30)
{
    JsonList items;
    // Even numbers are comum and odd ones rara, so the default thirty hold fifteen of each, the
    // figure pagesWalkAFacet expects for the rare facet.
    for (int i = 0; i < count; ++i)
        items.append(fakeCosmeticItem(u"moldura-%1"_s.arg(i), u"moldura"_s, i % 2 ? u"rara"_s : u"comum"_s));
    return items;
}

// Builds a page with schema 1. The next page is taken as Json rather than as a number so that a
// row can also pass null or text, and no argument is checked against another, which lets the rows
// build contradictory pages.
JsonMap pageDocument(int pagina, qint64 total, const Json &proxima, JsonList itens, const QString &versao = edition)
{
    return JsonMap{{u"schema"_s, qint64(1)}, {u"versao"_s, versao},   {u"pagina"_s, qint64(pagina)},
                   {u"total"_s, total},      {u"proxima"_s, proxima}, {u"itens"_s, itens}};
}

} // namespace

// Holds one fixture for the whole run. The helpers below reach into it, so they are of use only
// between init and cleanup.
class CosmeticsCatalogTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;

    RecordingClock &clock() { return _fixture.clock(); }
    FakeService &service() { return _fixture.service(); }
    QString root() { return fakeCosmeticsRoot(service()); }
    // Builds a client that takes its time from the fixture's recording clock, which is what lets
    // the stall tests run a ten second limit without waiting. The root is read at construction, so
    // the fixture must be started first.
    std::unique_ptr<CosmeticoCatalogo> catalogue()
    {
        return std::make_unique<CosmeticoCatalogo>(root(), _fixture.clock());
    }
    int feedRequests()
    {
        // Counts by path prefix, so requests to the fake service outside the cosmetics folder do
        // not disturb the exact totals the tests compare.
        int count = 0;
        for (const FakeRequest &request : service().requests())
            count += request.path.startsWith(u"/assets/conteudo/cosmeticos/") ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    // Qt Test runs this before each row of a table as well as before plain tests, and skips the
    // test when the check here fails.
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.stop(); }

    // ---- the root

    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        // Any https host will do, while plain http is accepted for the loopback names and
        // addresses alone.
        QTest::newRow("https") << u"https://cdn.example/assets/conteudo/cosmeticos/"_s << true;
        QTest::newRow("the host's root") << u"https://cdn.example/"_s << true;
        QTest::newRow("http elsewhere") << u"http://cdn.example/c/"_s << false;
        QTest::newRow("http on the loopback") << u"http://127.0.0.1:8080/c/"_s << true;
        QTest::newRow("http on localhost") << u"http://localhost:8080/c/"_s << true;
        QTest::newRow("http on the v6 loopback") << u"http://[::1]:8080/c/"_s << true;
        QTest::newRow("http on a host named like the loopback") << u"http://127.0.0.1.example/c/"_s << false;
        QTest::newRow("no trailing slash") << u"https://cdn.example/c"_s << false;
        QTest::newRow("a query") << u"https://cdn.example/c/?x=1"_s << false;
        // A bare question mark still counts as a query in QUrl, although the query text is empty,
        // so the check cannot look at the text alone.
        QTest::newRow("an empty query") << u"https://cdn.example/c/?"_s << false;
        QTest::newRow("a fragment") << u"https://cdn.example/c/#x"_s << false;
        QTest::newRow("a user") << u"https://me@cdn.example/c/"_s << false;
        QTest::newRow("no host") << u"https:///c/"_s << false;
        QTest::newRow("another scheme") << u"ftp://cdn.example/c/"_s << false;
        QTest::newRow("relative") << u"/c/"_s << false;
    }

    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        // The constructor itself refuses a bad origin. A failing QVERIFY returns from the slot by
        // default instead of throwing, so the handler below does not swallow it.
        try {
            CosmeticoCatalogo client(origin);
            QVERIFY(accepted);
            QCOMPARE(client.origem(), QUrl(origin));
        } catch (const ArgumentError &error) {
            QVERIFY(!accepted);
            // The error carries the parameter's name apart from its message, and the message is
            // the refused origin word for word.
            QCOMPARE(error.name, u"origem"_s);
            QCOMPARE(error.message, origin);
        }
    }

    void defaultOriginIsTheWebHostsFolder()
    {
        // Without an argument the origin follows the build's web host, so the expected address is
        // put together from the same constant.
        CosmeticoCatalogo client;
        QCOMPARE(client.origem().toString(), u"https://"_s + build::webHost + u"/assets/conteudo/cosmeticos/"_s);
    }

    // ---- edition and pages against the double

    void pagesWalkAFacet()
    {
        addFakeCosmeticsEdition(service(), edition, frames());
        auto client = catalogue();
        const CosmeticoEdicao current = test::await(client->edicao());
        QCOMPARE(current.versao(), edition);
        // The counts come with the edition document. The client later relies on them to decide
        // whether a facet exists and what total its pages must state.
        QCOMPARE(current.contagem(u"tipo/moldura"_s), std::optional<qint64>(30));
        QCOMPARE(current.facetas().first().first, u"todos"_s);

        const CosmeticoPagina first = test::await(client->pagina(current, 1, {}, CosmeticoTipo::moldura));
        // Thirty items at 24 to a page leave 6 for the second page, which names no next page.
        // Items 0 to 23 fill the first, so the second opens with moldura-24.
        QCOMPARE(first.itens().size(), 24);
        QCOMPARE(first.proxima(), std::optional<int>(2));
        const CosmeticoPagina second = test::await(client->pagina(current, 2, {}, CosmeticoTipo::moldura));
        QCOMPARE(second.itens().size(), 6);
        QCOMPARE(second.proxima(), std::nullopt);
        const CosmeticoItem &item = second.itens().first();
        QCOMPARE(item.id(), u"moldura-24"_s);
        // The preview's address lies under the edition's own media folder, and the hyphen of the
        // id appears as an underscore in the file name.
        QVERIFY(item.previa().uri().toString().startsWith(root() + edition + u"/midia/moldura_24."_s));

        const CosmeticoPagina rare =
            test::await(client->pagina(current, 1, CosmeticoRaridade::rara, CosmeticoTipo::moldura));
        QCOMPARE(rare.itens().size(), 15);
        // Passes on either of two signs: one GET of the combined facet's path, or four feed
        // requests in all, being one for the edition and three for pages.
        QVERIFY(service().count("GET",
                                u"/assets/conteudo/cosmeticos/2026.02.01.2/tipo/moldura/raridade/rara/1.json"_s) == 1 ||
                feedRequests() == 4);
    }

    void facetKeys_data()
    {
        QTest::addColumn<QString>("raridade");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("key");
        QTest::newRow("none") << QString() << QString() << u"todos"_s;
        QTest::newRow("rarity") << u"epica"_s << QString() << u"raridade/epica"_s;
        QTest::newRow("type") << QString() << u"fundo"_s << u"tipo/fundo"_s;
        // The type comes first in the key although the rarity is the first argument of faceta.
        // These keys are also path segments of the feed, so their order decides which file is
        // asked for.
        QTest::newRow("both") << u"rara"_s << u"fundo"_s << u"tipo/fundo/raridade/rara"_s;
    }

    void facetKeys()
    {
        QFETCH(QString, raridade);
        QFETCH(QString, tipo);
        QFETCH(QString, key);
        QCOMPARE(CosmeticoCatalogo::faceta(raridadeCosmeticaDe(raridade), tipoCosmeticoDe(tipo)), key);
    }

    void unlistedFacetAndPageZeroAskNoOne()
    {
        // Nothing is published here and the edition is built by hand with one facet. A facet it
        // does not list yields the empty page, while page 0 is an error, as pages count from 1;
        // both are settled without a request.
        auto client = catalogue();
        const CosmeticoEdicao current(edition, {{u"todos"_s, 3}});
        const CosmeticoPagina empty = test::await(client->pagina(current, 1, {}, CosmeticoTipo::fundo));
        QVERIFY(empty.isSameAs(CosmeticoPagina::vazia()));
        QVERIFY(empty.itens().isEmpty());
        QCOMPARE(failureOf(client->pagina(current, 0)), u"Página ou faceta inválida"_s);
        QCOMPARE(feedRequests(), 0);
    }

    void inconsistentPages_data()
    {
        QTest::addColumn<JsonMap>("document");
        QTest::addColumn<QString>("message");
        // A single item is enough for the rows that must pass, even with a stated total of 30: the
        // number of items is checked for its range and not against the total.
        const JsonList one{fakeCosmeticItem(u"a"_s, u"moldura"_s, u"comum"_s)};
        JsonList many;
        for (int i = 0; i < 25; ++i)
            many.append(fakeCosmeticItem(u"a%1"_s.arg(i), u"moldura"_s, u"comum"_s));
        QTest::newRow("fine") << pageDocument(1, 30, qint64(2), one) << QString();
        // A null next page is accepted although 30 items would need a second page, so the client
        // does not work out the end of the facet by itself.
        QTest::newRow("last page, null") << pageDocument(1, 30, Json(nullptr), one) << QString();
        // When a next page is given it has to be the current one plus one, here 2.
        QTest::newRow("next skips one") << pageDocument(1, 30, qint64(3), one) << u"Página inconsistente"_s;
        QTest::newRow("another total") << pageDocument(1, 29, qint64(2), one) << u"Página inconsistente"_s;
        // Page 2 followed by 3 agrees with itself; it fails because page 1 was asked for.
        QTest::newRow("another page") << pageDocument(2, 30, qint64(3), one) << u"Página inconsistente"_s;
        QTest::newRow("another edition") << pageDocument(1, 30, qint64(2), one, u"2026.02.01.3"_s)
                                         << u"Página inconsistente"_s;
        // A value of the wrong type is reported under its field's name, unlike a well-typed value
        // that contradicts the request.
        QTest::newRow("next as text") << pageDocument(1, 30, u"2"_s, one) << u"Campo proxima"_s;
        // One more than the 24 a full page holds in pagesWalkAFacet. An empty page fails with the
        // same message.
        QTest::newRow("25 items") << pageDocument(1, 30, qint64(2), many) << u"Quantidade da página"_s;
        QTest::newRow("no item") << pageDocument(1, 30, qint64(2), JsonList{}) << u"Quantidade da página"_s;
        // The second item has an id and nothing else. It is not skipped: its error becomes the
        // error of the whole page, good item included.
        JsonList broken{fakeCosmeticItem(u"b"_s, u"moldura"_s, u"comum"_s), JsonMap{{u"id"_s, u"c"_s}}};
        QTest::newRow("a broken item fails the page") << pageDocument(1, 30, qint64(2), broken) << u"Campo tipo"_s;
        JsonMap noSchema = pageDocument(1, 30, qint64(2), one);
        // Inserting replaces the schema already in the map, so this document differs from the
        // passing one in that number alone.
        noSchema.insert(u"schema"_s, qint64(2));
        QTest::newRow("schema 2") << noSchema << u"Schema"_s;
    }

    void inconsistentPages()
    {
        QFETCH(JsonMap, document);
        QFETCH(QString, message);
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/2026.02.01.2/todos/1.json"_s,
                             FakeReply::json(document));
        auto client = catalogue();
        // Building the edition by hand avoids the request for atual.json. Its count of 30 is what
        // the stated total is held against, which is why the row with 29 fails.
        const CosmeticoEdicao current(edition, {{u"todos"_s, 30}});
        QCOMPARE(failureOf(client->pagina(current, 1)), message);
    }

    void aFacetCountedZeroIsAskedAndFails()
    {
        // A facet listed with a count of zero is not treated like an unlisted one: the page is
        // fetched, and its empty item list then fails the quantity check.
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/2026.02.01.2/todos/1.json"_s,
                             FakeReply::json(pageDocument(1, 0, Json(nullptr), JsonList{})));
        auto client = catalogue();
        QCOMPARE(failureOf(client->pagina(CosmeticoEdicao(edition, {{u"todos"_s, 0}}), 1)), u"Quantidade da página"_s);
        QCOMPARE(feedRequests(), 1);
    }

    void editions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("fine") << QByteArray(
                                     quoted("{'schema':1,'versao':'2025.03.14.2','total':3,'facetas':{'todos':3}}"))
                              << QString();
        // The doubled backslash leaves an escape for the JSON parser, so the decoded version ends
        // in a real line break. A pattern closed with a dollar sign would let that through, as it
        // also matches before a final line break.
        QTest::newRow("version with a line break")
            << QByteArray(quoted("{'schema':1,'versao':'2025.03.14.2\\n','total':3,'facetas':{}}")) << u"Versão"_s;
        // Serials start at 1, so a version ending in 0 is refused even though its shape is
        // otherwise right.
        QTest::newRow("serial 0") << QByteArray(quoted("{'schema':1,'versao':'2025.03.14.0','total':3,'facetas':{}}"))
                                  << u"Versão"_s;
        QTest::newRow("no total") << QByteArray(quoted("{'schema':1,'versao':'2025.03.14.2','facetas':{}}"))
                                  << u"Campo total"_s;
        // The message names the whole map, not the facet whose count is wrong.
        QTest::newRow("a count as text")
            << QByteArray(quoted("{'schema':1,'versao':'2025.03.14.2','total':3,'facetas':{'todos':'3'}}"))
            << u"Campo facetas"_s;
        // The total and the facets are absent as well, yet the schema is what gets reported, so it
        // is checked ahead of them.
        QTest::newRow("schema as text") << QByteArray(quoted("{'schema':'1','versao':'2025.03.14.2'}")) << u"Schema"_s;
        // The number has to be written as an integer; 1.0 is equal in value but is not accepted as
        // schema 1.
        QTest::newRow("schema 1.0") << QByteArray(quoted("{'schema':1.0,'versao':'2025.03.14.2'}")) << u"Schema"_s;
        QTest::newRow("a list") << QByteArray(quoted("[{'schema':1}]")) << u"JSON"_s;
        // The byte C3 opens a two-byte sequence and 28 cannot continue it, so the text fails as
        // UTF-8 before any field is looked at.
        QTest::newRow("bad UTF-8") << QByteArray("{\"schema\":1,\"versao\":\"\xC3\x28\"}") << u"JSON"_s;
        QTest::newRow("cut short") << QByteArray(quoted("{'schema':1,'vers")) << u"JSON"_s;
    }

    void editions()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The body goes out as raw bytes, since several rows are not valid JSON and could not be
        // built from a map.
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/atual.json"_s,
                             FakeReply::bytes(body, "application/json"));
        auto client = catalogue();
        QCOMPARE(failureOf(client->edicao()), message);
    }

    // ---- the wire

    void contentTypes_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("message");
        const QByteArray body = quoted("{'schema':1}");
        QTest::newRow("json") << FakeReply::bytes(body, "application/json") << QString();
        QTest::newRow("with a charset") << FakeReply::bytes(body, "application/json; charset=utf-8") << QString();
        // The type is matched in lower case, either alone or with a semicolon directly after it. A
        // reply of another type fails with its status, hence a message of HTTP 200 for a response
        // that arrived whole.
        QTest::newRow("in capitals") << FakeReply::bytes(body, "APPLICATION/JSON") << u"HTTP 200"_s;
        QTest::newRow("padded") << FakeReply::bytes(body, "application/json ;charset=utf-8") << u"HTTP 200"_s;
        QTest::newRow("another json type") << FakeReply::bytes(body, "application/problem+json") << u"HTTP 200"_s;
        QTest::newRow("text") << FakeReply::bytes(body, "text/json") << u"HTTP 200"_s;
        // Redirects are not followed but reported under their own status. The count of one request
        // in the test shows that the target was never asked for.
        QTest::newRow("a redirect") << FakeReply::redirect(u"/assets/conteudo/cosmeticos/outra.json"_s)
                                    << u"HTTP 302"_s;
        QTest::newRow("a permanent redirect")
            << FakeReply::redirect(u"https://elsewhere.example/x.json"_s, 308) << u"HTTP 308"_s;
        QTest::newRow("not found") << FakeReply::error(404, u"not_found"_s, u"gone"_s) << u"HTTP 404"_s;
        // A right type and a readable body are not enough; a success status other than 200 is
        // refused too.
        QTest::newRow("a 201") << FakeReply::bytes(body, "application/json", 201) << u"HTTP 201"_s;
    }

    void contentTypes()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, message);
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/doc.json"_s, reply);
        auto client = catalogue();
        try {
            const JsonMap document = test::await(client->ler(u"doc.json"_s));
            QVERIFY(message.isEmpty());
            QCOMPARE(document[u"schema"].toInteger(), 1);
        } catch (const CosmeticoHttpError &error) {
            QCOMPARE(error.message(), message);
            // The error holds the address that was requested, which for the redirect rows is not
            // the one in the reply.
            QCOMPARE(error.endereco(), QUrl(root() + u"doc.json"_s));
        }
        // Nothing followed: one request, to the address asked for.
        QCOMPARE(feedRequests(), 1);
        const FakeRequest &sent = service().requests().last();
        // The client asks for JSON and sends neither authorization nor cookies, whatever the
        // outcome of the row.
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
        QVERIFY(sent.header("authorization").isEmpty());
        QVERIFY(sent.header("cookie").isEmpty());
    }

    void bodySizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("message");
        // The cap is 256 times 1024 bytes and is inclusive. The unannounced rows leave out the
        // length, so the client has to count the bytes as they arrive.
        QTest::newRow("at the cap") << qsizetype(262144) << true << QString();
        QTest::newRow("one over") << qsizetype(262145) << true << u"Página do acervo acima do limite"_s;
        QTest::newRow("at the cap, unannounced") << qsizetype(262144) << false << QString();
        QTest::newRow("one over, unannounced") << qsizetype(262145) << false << u"Página do acervo acima do limite"_s;
    }

    void bodySizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, announced);
        QFETCH(QString, message);
        QByteArray body = quoted("{'schema':1,'pad':'");
        // Pads the document to the exact size: the opening takes 19 bytes and the closing quote
        // and brace take 2, so the row at the cap gets 262123 letters.
        body += QByteArray(size - body.size() - 2, 'x');
        body += "\"}";
        QCOMPARE(body.size(), size);
        FakeReply reply = FakeReply::bytes(body, "application/json");
        reply.omitLength = !announced;
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/big.json"_s, reply);
        auto client = catalogue();
        QCOMPARE(failureOf(client->ler(u"big.json"_s)), message);
    }

    void anEndlessBodyIsCutWhileItStreams()
    {
        // The head and a little over the cap go out; the rest would never
        // come. The read fails on the bytes it holds, without waiting.
        QByteArray body = quoted("{'schema':1,'pad':'") + QByteArray(400000, 'x') + "\"}";
        FakeReply reply = FakeReply::bytes(body, "application/json");
        reply.omitLength = true;
        // This is 56 bytes past the cap of 262144, while the whole body would be 400021 bytes, so
        // the limit is crossed before the reply stalls.
        reply.stallAfter = 262200;
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/endless.json"_s, reply);
        auto client = catalogue();
        QCOMPARE(failureOf(client->ler(u"endless.json"_s)), u"Página do acervo acima do limite"_s);
        // A ten second limit was scheduled, but this test never moves the clock, so the failure
        // above cannot have come from a timeout.
        QCOMPARE(clock().scheduledCount(10s) >= 1, true);
    }

    void stallsRunOutInVirtualTime_data()
    {
        QTest::addColumn<bool>("headSent");
        QTest::newRow("head") << false;
        QTest::newRow("a chunk") << true;
    }

    void stallsRunOutInVirtualTime()
    {
        QFETCH(bool, headSent);
        // The first row holds back the whole reply, head included; the second sends four bytes of
        // the body and then goes quiet.
        FakeReply slow = FakeReply::bytes(quoted("{'schema':1,'pad':'xxxxxxxx'}"), "application/json");
        if (headSent)
            slow.stalledAfter(4);
        else
            slow.held();
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/slow.json"_s, slow);
        auto client = catalogue();
        Completion<JsonMap> pending = share(client->ler(u"slow.json"_s));
        QVERIFY(service().waitForRequests(1));
        // Makes sure the four bytes have left before the timers are looked at, so the client is
        // waiting for the next chunk and not for the head.
        if (headSent)
            QVERIFY(spinUntil([&] { return service().stalledCount() == 1; }));
        // The limit has to be scheduled before the clock moves; otherwise it would count from the
        // later time and the steps below would miss it. After a chunk a second ten second wait is
        // expected, so the limit applies to each wait and not to the reply as a whole.
        QVERIFY(clock().waitForScheduled(10s, headSent ? 2 : 1));
        // Stops one millisecond short of the limit to show that the call still waits, and the next
        // step reaches ten seconds exactly.
        clock().advance(9999ms);
        QVERIFY(!pending.isDone());
        clock().advance(1ms);
        // Advancing the clock does not finish the call on the spot, so the event loop has to run
        // until the result is delivered.
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QVERIFY_THROWS_EXCEPTION(RequestTimeout, test::result(pending));
        service().releaseHeld();
    }

    void callsAfterClosingFail()
    {
        // The edition and the card both exist in the feed, so the failures below can only come
        // from the client being closed.
        addFakeCosmeticsEdition(service(), edition, frames(2));
        auto client = catalogue();
        client->fechar();
        QVERIFY(client->fechado());
        QCOMPARE(failureOf(client->edicao()), u"transport"_s);
        QCOMPARE(failureOf(client->ficha(edition, u"moldura-0"_s)), u"transport"_s);
        QCOMPARE(feedRequests(), 0);
        // A closed client remembers no failure.
        QCOMPARE(client->fichasGuardadas(), 0);
    }

    void closingEndsWhatRuns()
    {
        // The reply is held so that the call is surely still running when the client is closed.
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/atual.json"_s,
                             FakeReply::json(JsonMap{{u"schema"_s, qint64(1)}}).held());
        auto client = catalogue();
        Completion<CosmeticoEdicao> pending = share(client->edicao());
        QVERIFY(service().waitForRequests(1));
        client->fechar();
        // Closing does not complete the call from inside fechar; the waiting code learns of it
        // once the event loop runs. Spinning the loop before this check would defeat it.
        QVERIFY(!pending.isDone());
        QVERIFY(spinUntil([&] { return pending.isDone(); }));
        QVERIFY_THROWS_EXCEPTION(TransportError, test::result(pending));
        service().releaseHeld();
    }

    // ---- cards

    void cardReferences_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fine") << edition << u"moldura-0"_s << true;
        QTest::newRow("one-digit month") << u"2026.2.01.2"_s << u"moldura-0"_s << false;
        QTest::newRow("serial 0") << u"2026.02.01.0"_s << u"moldura-0"_s << false;
        QTest::newRow("serial with a leading 0") << u"2026.02.01.02"_s << u"moldura-0"_s << false;
        // These are digits of another script, which QChar::isDigit also accepts, so the version
        // has to be matched against 0 to 9.
        QTest::newRow("other digits") << u"٢٠٢٦.02.01.2"_s << u"moldura-0"_s << false;
        QTest::newRow("id starts with a digit") << edition << u"0moldura"_s << false;
        QTest::newRow("upper case") << edition << u"Moldura"_s << false;
        // One letter and 96 more make 97, one over the longest id allowed. The next row has
        // exactly 96, so it is sent and comes back as a 404.
        QTest::newRow("97 characters") << edition << u"a"_s + QString(96, u'b') << false;
        QTest::newRow("96 characters, missing") << edition << u"a"_s + QString(95, u'b') << true;
        // The id becomes part of the request path, so one that climbs out of the folder has to be
        // stopped before an address is built from it.
        QTest::newRow("a climb") << edition << u"../x"_s << false;
        QTest::newRow("a line break") << edition << u"moldura\n"_s << false;
    }

    void cardReferences()
    {
        QFETCH(QString, version);
        QFETCH(QString, id);
        QFETCH(bool, valid);
        addFakeCosmeticsEdition(service(), edition, frames(2));
        auto client = catalogue();
        const QString message = failureOf(client->ficha(version, id));
        if (valid) {
            // A well-formed reference may or may not exist in the feed. Either way it costs one
            // request, which tells it apart from a reference refused up front.
            QVERIFY(message.isEmpty() || message == u"HTTP 404");
            QCOMPARE(feedRequests(), 1);
        } else {
            QCOMPARE(message, u"Referência do acervo"_s);
            QCOMPARE(feedRequests(), 0);
            // A refused reference leaves no entry among the remembered cards.
            QCOMPARE(client->fichasGuardadas(), 0);
        }
    }

    void aCardOfAnotherItemIsRefused_data()
    {
        QTest::addColumn<QString>("versao");
        QTest::addColumn<QString>("id");
        // Each row changes one of the two values, so both the id and the edition inside the card
        // must match what was asked for.
        QTest::newRow("another item") << edition << u"outra"_s;
        QTest::newRow("another edition") << u"2026.02.01.3"_s << u"estrela"_s;
    }

    void aCardOfAnotherItemIsRefused()
    {
        QFETCH(QString, versao);
        QFETCH(QString, id);
        const JsonMap card{{u"schema"_s, qint64(1)},
                           {u"versao"_s, versao},
                           {u"item"_s, fakeCosmeticItem(id, u"efeito"_s, u"rara"_s, u"pulso"_s)}};
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/2026.02.01.2/id/estrela.json"_s,
                             FakeReply::json(card));
        auto client = catalogue();
        QCOMPARE(failureOf(client->ficha(edition, u"estrela"_s)), u"Ficha inconsistente"_s);
    }

    void overlappingCardsShareOneRequest()
    {
        addFakeCosmeticsEdition(service(), edition, frames(2));
        // Queues the very document the published edition would serve, but held, so that the second
        // call starts while the first is still waiting. The queued reply is used ahead of the
        // published one.
        service().enqueueRaw(
            "GET", u"/assets/conteudo/cosmeticos/2026.02.01.2/id/moldura-1.json"_s,
            FakeReply::json(fakeCosmeticsDocument(service(), edition + u"/id/moldura-1.json"_s)).held());
        auto client = catalogue();
        Completion<CosmeticoItem> first = share(client->ficha(edition, u"moldura-1"_s));
        Completion<CosmeticoItem> second = share(client->ficha(edition, u"moldura-1"_s));
        QVERIFY(service().waitForRequests(1));
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return first.isDone() && second.isDone(); }));
        QCOMPARE(test::result(first).id(), u"moldura-1"_s);
        // Both callers get equal items from the one reply.
        QVERIFY(test::result(first) == test::result(second));
        // And later calls take the remembered card.
        QCOMPARE(test::await(client->ficha(edition, u"moldura-1"_s)).id(), u"moldura-1"_s);
        QCOMPARE(feedRequests(), 1);
    }

    void aFailedCardIsFetchedAgain()
    {
        addFakeCosmeticsEdition(service(), edition, frames(2));
        // The queued error answers one request; the next one for the same path reaches the
        // published card. That is how the second call can succeed.
        service().enqueueRaw("GET", u"/assets/conteudo/cosmeticos/2026.02.01.2/id/moldura-0.json"_s,
                             FakeReply::error(503, u"busy"_s, u"busy"_s));
        auto client = catalogue();
        QCOMPARE(failureOf(client->ficha(edition, u"moldura-0"_s)), u"HTTP 503"_s);
        // A failure is not remembered, otherwise the retry below would repeat the 503 without
        // asking the feed.
        QCOMPARE(client->fichasGuardadas(), 0);
        QCOMPARE(test::await(client->ficha(edition, u"moldura-0"_s)).id(), u"moldura-0"_s);
        QCOMPARE(feedRequests(), 2);
    }

    void theMemoKeepsTheNewest128()
    {
        // One more than the memo holds: cards 0 to 127 fill it and card 128 forces one out.
        addFakeCosmeticsEdition(service(), edition, frames(129));
        auto client = catalogue();
        for (int i = 0; i < 128; ++i)
            test::await(client->ficha(edition, u"moldura-%1"_s.arg(i)));
        // Reading the first again does not make it younger.
        test::await(client->ficha(edition, u"moldura-0"_s));
        // Still 128, because the repeated read of card 0 was answered from memory.
        QCOMPARE(feedRequests(), 128);
        // Card 0 is dropped here, being the oldest by arrival in spite of its recent read. Card 1
        // therefore still costs nothing and the count stays at 129, while card 0 is fetched again
        // and makes it 130. Dropping the least recently used card would have removed card 1
        // instead.
        test::await(client->ficha(edition, u"moldura-128"_s));
        QCOMPARE(client->fichasGuardadas(), 128);
        test::await(client->ficha(edition, u"moldura-1"_s));
        QCOMPARE(feedRequests(), 129);
        test::await(client->ficha(edition, u"moldura-0"_s));
        QCOMPARE(feedRequests(), 130);
    }

    // ---- items

    void cycles_data()
    {
        QTest::addColumn<Json>("animacao");
        QTest::addColumn<qint64>("cycle");
        QTest::addColumn<bool>("moves");
        // Lengths are held between 1200 and 16000 ms: 500 is raised to the lower bound and 20000
        // cut to the upper one. Neither is an error.
        QTest::newRow("500 ms") << Json(JsonMap{{u"tipo"_s, u"pulso"_s}, {u"duracao_ms"_s, qint64(500)}})
                                << qint64(1200) << true;
        QTest::newRow("20 s") << Json(JsonMap{{u"tipo"_s, u"rotacao"_s}, {u"duracao_ms"_s, qint64(20000)}})
                              << qint64(16000) << true;
        QTest::newRow("no length") << Json(JsonMap{{u"tipo"_s, u"flutuar"_s}}) << qint64(3600) << true;
        // An item without animation still reports the default cycle of 3600 ms, so whether it
        // moves has to be read from movimento and not from the length.
        QTest::newRow("no animation") << Json() << qint64(3600) << false;
        QTest::newRow("null animation") << Json(nullptr) << qint64(3600) << false;
    }

    void cycles()
    {
        QFETCH(Json, animacao);
        QFETCH(qint64, cycle);
        QFETCH(bool, moves);
        JsonMap map = fakeCosmeticItem(u"x"_s, u"efeito"_s, u"rara"_s);
        // An absent value leaves the key out, which keeps that row distinct from the one that
        // stores an explicit null.
        if (!animacao.isAbsent())
            map.insert(u"animacao"_s, animacao);
        const CosmeticoItem item = CosmeticoItem::deJson(map, mediaBase());
        QCOMPARE(item.duracao().count(), cycle);
        QCOMPARE(item.movimento().has_value(), moves);
    }

    void badItems_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("width 0") << u"previa"_s << Json(fakeCosmeticMedia(u"p"_s, 0, 10)) << u"Dimensões de mídia"_s;
        QTest::newRow("width 1025") << u"previa"_s << Json(fakeCosmeticMedia(u"p"_s, 1025, 10))
                                    << u"Dimensões de mídia"_s;
        // The width of 0 is wrong as well, yet the file is what gets reported, so the name is
        // checked before the dimensions.
        QTest::newRow("png") << u"previa"_s << Json(fakeCosmeticMedia(u"p"_s, 0, 10, u"png"_s)) << u"Arquivo"_s;
        // One digit short of the sixteen in the row below. The zero width again shows which check
        // comes first.
        QTest::newRow("15 hex digits") << u"visual"_s
                                       << Json(JsonMap{{u"largura"_s, qint64(0)},
                                                       {u"altura"_s, qint64(1)},
                                                       {u"arquivo"_s, u"a.0123456789abcde.webp"_s}})
                                       << u"Arquivo"_s;
        QTest::newRow("a climb") << u"visual"_s
                                 << Json(JsonMap{{u"largura"_s, qint64(10)},
                                                 {u"altura"_s, qint64(10)},
                                                 {u"arquivo"_s, u"../a.0123456789abcdef.webp"_s}})
                                 << u"Arquivo"_s;
        // A plain number conversion would read this key as 256, so the key's characters have to be
        // checked as well.
        QTest::newRow("a size key with a sign")
            << u"tamanhos"_s << Json(JsonMap{{u"+256"_s, fakeCosmeticMedia(u"p"_s, 256, 256)}}) << u"Campo tamanhos"_s;
        QTest::newRow("a licence number")
            << u"licenca"_s << Json(JsonMap{{u"autor"_s, qint64(1)}}) << u"Campo licenca"_s;
        // An absent value tells the test to remove the key. Tags are required, unlike visual and
        // produtos, which optionalKeys passes as null.
        QTest::newRow("no tags") << u"tags"_s << Json() << u"Campo tags"_s;
        QTest::newRow("a product number") << u"produtos"_s << Json(JsonList{qint64(1)}) << u"Campo produtos"_s;
        QTest::newRow("an unknown type") << u"tipo"_s << Json(u"chapeu"_s) << u"Campo tipo"_s;
        // Names are matched with their case: rara is known and Rara is not.
        QTest::newRow("an unknown rarity") << u"raridade"_s << Json(u"Rara"_s) << u"Campo raridade"_s;
        QTest::newRow("an unknown movement")
            << u"animacao"_s << Json(JsonMap{{u"tipo"_s, u"girar"_s}}) << u"Campo animacao"_s;
        QTest::newRow("a length as text")
            << u"animacao"_s << Json(JsonMap{{u"tipo"_s, u"pulso"_s}, {u"duracao_ms"_s, u"500"_s}})
            << u"Campo duracao_ms"_s;
        QTest::newRow("exclusive as a number") << u"exclusivo_de"_s << Json(qint64(1)) << u"Campo exclusivo_de"_s;
    }

    void badItems()
    {
        QFETCH(QString, key);
        QFETCH(Json, value);
        QFETCH(QString, message);
        JsonMap map = fakeCosmeticItem(u"x"_s, u"moldura"_s, u"comum"_s);
        if (value.isAbsent())
            map.remove(key);
        else
            map.insert(key, value);
        try {
            CosmeticoItem::deJson(map, mediaBase());
            // Reached when nothing was thrown, so a bad item that parses fails the test instead of
            // passing unnoticed.
            QFAIL("the item was read");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void names_data()
    {
        QTest::addColumn<JsonMap>("nomes");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        const JsonMap all{{u"pt"_s, u"Estrela"_s}, {u"en"_s, u"Star"_s}};
        // The region is ignored, with a hyphen or an underscore before it, and so is the case of
        // the language.
        QTest::newRow("pt-BR") << all << u"pt-BR"_s << u"Estrela"_s;
        QTest::newRow("pt_BR") << all << u"pt_BR"_s << u"Estrela"_s;
        QTest::newRow("PT") << all << u"PT"_s << u"Estrela"_s;
        QTest::newRow("fr falls to en") << all << u"fr"_s << u"Star"_s;
        // The chain is the language asked for, then English, then the item's id. Portuguese is not
        // a fallback, even when it is the one name present.
        QTest::newRow("fr without en") << JsonMap{{u"pt"_s, u"Estrela"_s}} << u"fr"_s << u"x"_s;
    }

    void names()
    {
        QFETCH(JsonMap, nomes);
        QFETCH(QString, language);
        QFETCH(QString, name);
        JsonMap map = fakeCosmeticItem(u"x"_s, u"efeito"_s, u"comum"_s);
        map.insert(u"nomes"_s, nomes);
        QCOMPARE(CosmeticoItem::deJson(map, mediaBase()).nome(language), name);
    }

    void optionalKeys()
    {
        JsonMap map = fakeCosmeticItem(u"x"_s, u"efeito"_s, u"comum"_s);
        // A null under an optional key reads as if the key were not there: no visual, and an empty
        // product list.
        map.insert(u"visual"_s, nullptr);
        map.insert(u"produtos"_s, nullptr);
        map.insert(u"exclusivo_de"_s, u"plimor"_s);
        const CosmeticoItem item = CosmeticoItem::deJson(map, mediaBase());
        QVERIFY(!item.visual());
        QVERIFY(item.produtos().isEmpty());
        QCOMPARE(item.exclusivoDe(), std::optional(u"plimor"_s));
        QCOMPARE(item.licenca().value(u"autor"_s), u"Plimor Studio"_s);
        // The media address is the base followed directly by the file name, which is why mediaBase
        // has to end in a slash.
        QCOMPARE(item.previa().uri().toString(), mediaBase().toString() + string(object(map[u"previa"])[u"arquivo"]));
    }

    // ---- the picture for a size

    void pictureForASize_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("svgOnly");
        QTest::addColumn<QString>("chosen");
        // The preview serves small requests and is allowed to be stretched a little: 128 pixels
        // still get the 96 pixel picture.
        QTest::newRow("80: preview") << 80 << false << u"96x96"_s;
        QTest::newRow("128: preview") << 128 << false << u"96x96"_s;
        QTest::newRow("200: 256") << 200 << false << u"256x256"_s;
        QTest::newRow("256: 256") << 256 << false << u"256x256"_s;
        // Above the preview's range the smallest size that covers the request wins, so one pixel
        // over 256 moves up to 512. Past the largest size, the largest is used.
        QTest::newRow("257: 512") << 257 << false << u"512x512"_s;
        QTest::newRow("1024: the largest") << 1024 << false << u"512x512"_s;
        QTest::newRow("svg sizes: visual") << 300 << true << u"400x400"_s;
    }

    void pictureForASize()
    {
        QFETCH(int, pixels);
        QFETCH(bool, svgOnly);
        QFETCH(QString, chosen);
        JsonMap map = fakeCosmeticItem(u"x"_s, u"efeito"_s, u"comum"_s);
        if (svgOnly) {
            // Sizes available as svg alone are passed over, although 512 would cover the 300
            // pixels asked for, and the visual is taken instead.
            map.insert(u"tamanhos"_s, JsonMap{{u"512"_s, fakeCosmeticMedia(u"x"_s, 512, 512, u"svg"_s)}});
            map.insert(u"visual"_s, fakeCosmeticMedia(u"x"_s, 400, 400));
        }
        const CosmeticoItem item = CosmeticoItem::deJson(map, mediaBase());
        // The slash, the dots and the full dimensions pin the whole start of the file name, so
        // 96x96 cannot match inside a longer number.
        QVERIFY(item.imagem(pixels).uri().path().contains(u"/x."_s + chosen + u'.'));
    }

    void svgOnlyWithoutVisualGivesThePreview()
    {
        JsonMap map = fakeCosmeticItem(u"x"_s, u"efeito"_s, u"comum"_s);
        // With the svg size passed over and no visual, the preview is the last resort, even for
        // 600 pixels.
        map.insert(u"tamanhos"_s, JsonMap{{u"512"_s, fakeCosmeticMedia(u"x"_s, 512, 512, u"svg"_s)}});
        map.remove(u"visual"_s);
        const CosmeticoItem item = CosmeticoItem::deJson(map, mediaBase());
        QCOMPARE(item.imagem(600), item.previa());
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// after it. Without that, the meta-object through which Qt Test finds the slots would be undefined
// at link time.
PLIMOR_TEST_GUILESS_MAIN(CosmeticsCatalogTest)
#include "tst_cosmetics_catalog.moc"
