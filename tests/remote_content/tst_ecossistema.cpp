// The maker's brands feed: what a document must hold to be taken, the links
// it lists once each, and when the stored copy is replaced.

#include "remote_content/ecossistema.h"
#include "support/async_test.h"
#include "support/fake_service/fake_http.h"
#include "support/memory_preference_store.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// The documents below write "/" as JSON's "\/": moc reads a "//" inside a
// raw string as the start of a comment and loses the class.
QString marcas(const QString &lista, const QString &resto = QString())
{
    // The first text goes inside the array of brands, the second after it in the same object, so
    // resto has to bring its own leading comma. Passing both to one arg call fills them in a
    // single pass, and a percent sign inside lista is not taken for a placeholder.
    return u"{\"marcas\": [%1]%2}"_s.arg(lista, resto);
}

// A refused document and a document without brands both give an empty list, so the rows below need
// not tell them apart.
QStringList ids(const std::optional<EcossistemaDados> &dados)
{
    QStringList lista;
    if (dados)
        for (const EcossistemaMarca &marca : dados->marcas)
            lista.append(marca.id);
    return lista;
}

} // namespace

// The parsing tests hand texts straight to analisar. The two on refreshing work on a store in
// memory with a clock moved by hand, one against a local HTTP server and one with a counting
// function in place of the request.
class EcossistemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aDocumentKeepsOnlyValidBrands_data()
    {
        QTest::addColumn<QString>("documento");
        QTest::addColumn<QStringList>("ids");
        // One reason for each entry: no name, an address without https, a host that is just
        // localhost, and a value that is no object.
        QTest::newRow("only invalid entries")
            << marcas(
                   uR"({"url": "https:\/\/a.com"}, {"nome": "B", "url": "http:\/\/b.com"}, {"nome": "C", "url": "https:\/\/localhost"}, 7)"_s)
            << QStringList();
        // Also reads "name" and "site" in place of "nome" and "url". The blanks around the name
        // are gone before the id is made from it.
        QTest::newRow("id defaults to the lower-cased name")
            << marcas(uR"({"name": " Orvane Plus ", "site": "https:\/\/orvane.com"})"_s)
            << QStringList{u"orvane plus"_s};
        QTest::newRow("the first of two ids")
            << marcas(
                   uR"({"id": "a", "nome": "Um", "url": "https:\/\/a.com"}, {"id": "a", "nome": "Dois", "url": "https:\/\/b.com"})"_s)
            << QStringList{u"a"_s};
        // "a" is dropped by the boolean and "c" by the English member name. "b" stays, since the
        // text "false" is not a boolean.
        QTest::newRow("ativo false drops, the text false does not")
            << marcas(
                   uR"({"id": "a", "nome": "A", "url": "https:\/\/a.com", "ativo": false}, {"id": "b", "nome": "B", "url": "https:\/\/b.com", "ativo": "false"}, {"id": "c", "nome": "C", "url": "https:\/\/c.com", "active": false})"_s)
            << QStringList{u"b"_s};
        // "items" is a number and is passed over, so the list is found under "produtos".
        QTest::newRow("later brand member names")
            << uR"({"items": 3, "produtos": [{"titulo": "P", "link": "https:\/\/p.com", "slug": "p"}]})"_s
            << QStringList{u"p"_s};
        // Both the name and the address skip a number and take the next member that is text; the
        // id then follows from "Alpha".
        QTest::newRow("a name that is no text gives way to the next")
            << marcas(uR"({"nome": 5, "name": "Alpha", "url": 7, "site": "https:\/\/alpha.com"})"_s)
            << QStringList{u"alpha"_s};
        // A blank id does not lead straight to the name: "key" comes first, otherwise the id would
        // be "a".
        QTest::newRow("a blank id gives way to the next")
            << marcas(uR"({"id": " ", "key": "k", "nome": "A", "url": "https:\/\/a.com"})"_s) << QStringList{u"k"_s};
        QTest::newRow("not an object") << u"[]"_s << QStringList();
        QTest::newRow("not JSON") << u"{"_s << QStringList();
        // Unlike a name of the wrong type, which gives way to the next member, a wrong "logos" or
        // "redes" leaves no brand at all, although the name and address are good.
        QTest::newRow("logos of the wrong kind")
            << marcas(uR"({"nome": "A", "url": "https:\/\/a.com", "logos": "x"})"_s) << QStringList();
        QTest::newRow("links of the wrong kind")
            << marcas(uR"({"nome": "A", "url": "https:\/\/a.com", "redes": 5})"_s) << QStringList();
    }
    void aDocumentKeepsOnlyValidBrands()
    {
        QFETCH(QString, documento);
        QFETCH(QStringList, ids);
        // The leading colons are needed: QFETCH declares a local variable named ids, which hides
        // the function.
        QCOMPARE(::ids(EcossistemaDados::analisar(documento)), ids);
    }

    void accentColoursAreSixHexDigits_data()
    {
        QTest::addColumn<QString>("cor");
        // Wide enough for a colour with its top byte set, such as 0xFF1A2B3C, to stay positive; an
        // empty value stands for a colour that is refused.
        QTest::addColumn<std::optional<qint64>>("argb");
        QTest::newRow("lower case") << u"#1a2b3c"_s << std::optional<qint64>(0xFF1A2B3C);
        QTest::newRow("upper case accent") << u"#ABCDEF"_s << std::optional<qint64>(0xFFABCDEF);
        QTest::newRow("five digits") << u"#12345"_s << std::optional<qint64>();
        QTest::newRow("no hash") << u"123456"_s << std::optional<qint64>();
        // A colour cannot bring its own alpha; the accepted ones all get FF in front of their six
        // digits.
        QTest::newRow("eight digits") << u"#80123456"_s << std::optional<qint64>();
    }
    void accentColoursAreSixHexDigits()
    {
        QFETCH(QString, cor);
        QFETCH(std::optional<qint64>, argb);
        const auto dados =
            EcossistemaDados::analisar(marcas(uR"({"nome": "A", "url": "https:\/\/a.com", "cor": "%1"})"_s.arg(cor)));
        // A bad colour costs the brand nothing but the colour: the document must still be taken in
        // every row.
        QVERIFY(dados);
        const std::optional<quint32> lida = dados->marcas[0].cor;
        // Widened from 32 to 64 bits because QCOMPARE wants the same type on both sides.
        QCOMPARE(lida ? std::optional<qint64>(*lida) : std::nullopt, argb);
    }

    // Texts are trimmed and cut at 160 characters (a plain description is
    // not cut), logos come from "logos" first, and the company falls back on
    // the snapshot.
    void valuesFollowTheTextRules()
    {
        // Longer than the limit of 160, so a cut text can be told from a whole one. It fills the
        // first brand's name and description and the second's English text.
        const QString longo(200, QLatin1Char('x'));
        const auto dados = EcossistemaDados::analisar(marcas(
            uR"({"nome": " %1 ", "url": "https:\/\/a.com", "descricao": " %1 ", "logos": {"branco": {"webp": "https:\/\/cdn.a.com/b.webp"}}, "logo": "https:\/\/cdn.a.com/c.png", "logo_branco": "https:\/\/cdn.a.com/ignored.png"}, {"nome": "B", "url": "https:\/\/b.com", "description": {"en": "%1", "ja": 3}, "logo_url": "http:\/\/b.com/x.png"})"_s
                .arg(longo),
            uR"(, "empresa": {"razao": "Empresa", "cnpj": 1})"_s));
        QVERIFY(dados);
        const EcossistemaMarca &a = dados->marcas[0];
        // Shows the order as well: trimming first leaves 200 letters to cut down to 160, while
        // cutting first would spend one place on the leading blank and end with 159.
        QCOMPARE(a.nome, QString(160, QLatin1Char('x')));
        // A description given as plain text has no language, so asking for Japanese returns it
        // whole.
        QCOMPARE(a.texto(u"ja"_s), longo);
        // The nested "webp" under "branco" wins over "logo_branco". For the colour logo "logos"
        // has no entry, so "logo" supplies it.
        QCOMPARE(a.logoBranco, u"https://cdn.a.com/b.webp"_s);
        QCOMPARE(a.logoCor, u"https://cdn.a.com/c.png"_s);
        const EcossistemaMarca &b = dados->marcas[1];
        QCOMPARE(b.texto(u"en"_s), QString(160, QLatin1Char('x')));
        // The English text does not stand in for a missing Portuguese one.
        QCOMPARE(b.texto(u"pt"_s), std::nullopt);
        // The address without https is dropped, while the brand itself stays.
        QVERIFY(!b.logoCor);
        QCOMPARE(dados->razaoSocial, u"Empresa"_s);
        // The feed gives this as a number, not text, so the snapshot's value is kept even though
        // the name beside it came from the feed.
        QCOMPARE(dados->cnpj, ecossistemaRetrato().cnpj);
    }

    // Each address is listed once, with its first label: the company's
    // before the brands'.
    void linksAreListedOnceEach()
    {
        // The Instagram address stands in both places and keeps the company's label. The entry
        // with an empty name and the ftp address are left out. A network may be a plain address or
        // an object with a "url", and its name is matched whatever its case.
        const auto dados = EcossistemaDados::analisar(marcas(
            uR"({"nome": "Orvane", "url": "https:\/\/orvane.com", "redes": [{"rede": "instagram", "link": "https:\/\/instagram.com/wendax"}, {"name": "mastodon", "url": "https:\/\/social.example/@orvane"}, {"name": "", "url": "https:\/\/x.com/a"}]})"_s,
            uR"(, "social": {"INSTAGRAM": "https:\/\/instagram.com/wendax", "linkedin": {"url": "https:\/\/linkedin.com/c/w"}, "youtube": "ftp:\/\/y.com"})"_s));
        QVERIFY(dados);
        using Par = QPair<QString, QString>;
        // The order counts too. The outer parentheses keep the commas of the braced list from
        // splitting the macro's arguments.
        QCOMPARE(dados->todasRedes(), (QList<Par>{{u"Instagram"_s, u"https://instagram.com/wendax"_s},
                                                  {u"LinkedIn"_s, u"https://linkedin.com/c/w"_s},
                                                  {u"Mastodon · Orvane"_s, u"https://social.example/@orvane"_s}}));
    }

    void labelsAndDescriptionsFallBack_data()
    {
        QTest::addColumn<QString>("idioma");
        QTest::addColumn<QString>("titulo");
        QTest::addColumn<QString>("descricao");
        const auto &plimor = ecossistemaDescricoes().value(u"plimor"_s);
        QTest::newRow("ja") << u"ja"_s << u"Wendax エコシステム"_s << plimor.value(u"ja"_s);
        // The two fall back differently: an unknown language gets the English title but the
        // Portuguese description.
        QTest::newRow("es") << u"es"_s << u"Wendax ecosystem"_s << plimor.value(u"pt"_s);
        QTest::newRow("pt") << u"pt"_s << u"Ecossistema Wendax"_s << plimor.value(u"pt"_s);
    }
    void labelsAndDescriptionsFallBack()
    {
        QFETCH(QString, idioma);
        QFETCH(QString, titulo);
        QFETCH(QString, descricao);
        QCOMPARE(rotuloEcossistema(u"titulo"_s, idioma), titulo);
        // Relies on the snapshot's first brand being the one whose descriptions the rows were
        // built from.
        QCOMPARE(ecossistemaRetrato().marcas[0].texto(idioma), descricao);
    }

    // Only a 200 within 524 288 bytes of valid UTF-8 that validates replaces
    // the stored copy and its time; a fresh copy asks nothing.
    void aRefreshStoresOnlyAValidFeed_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("guardado");
        const QByteArray valido = R"({"marcas": [{"nome": "A", "url": "https://a.com"}]})";
        // Trailing spaces are allowed in JSON, so the padding changes the size and nothing else.
        // The wanted size must not be below that of the document.
        const auto preenchido = [&valido](qsizetype tamanho) {
            return valido + QByteArray(tamanho - valido.size(), ' ');
        };
        // The limit is inclusive: 524288 bytes pass, and the next row with one byte more does not.
        QTest::newRow("524288 bytes") << FakeReply::bytes(preenchido(524288)) << true;
        QTest::newRow("524289 bytes") << FakeReply::bytes(preenchido(524289)) << false;
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("invalid UTF-8") << FakeReply::bytes(valido + "\xff") << false;
        // The body is good and 203 is a success status, yet 200 alone is accepted.
        QTest::newRow("another status") << FakeReply::bytes(valido, "application/json", 203) << false;
        QTest::newRow("no brand") << FakeReply::bytes(R"({"marcas": []})") << false;
        QTest::newRow("cut off") << FakeReply::dropped() << false;
    }
    void aRefreshStoresOnlyAValidFeed()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, guardado);
        QByteArray accept;
        FakeHttpServer server(
            [reply, &accept](const FakeRequest &request) {
                accept = request.header("accept");
                return reply;
            },
            false);
        QVERIFY(server.start());
        ManualClock clock;
        MemoryPreferenceStore preferencias;
        const QString antigo = uR"({"marcas": [{"nome": "Velha", "url": "https:\/\/v.com"}]})"_s;
        preferencias.seed(EcossistemaFonte::chaveFeed, antigo);
        // Exactly six hours old, the first age at which a refresh asks the service.
        preferencias.seed(EcossistemaFonte::chaveQuando, std::int64_t(clock.nowMs() - 21600000));
        const EcossistemaFonte fonte =
            EcossistemaFonte::padrao(u"http://127.0.0.1:%1"_s.arg(server.serverPort()), clock);
        const std::optional<EcossistemaDados> dados = await(fonte.atualizar(preferencias));
        QCOMPARE(accept, QByteArray("application/json"));
        QCOMPARE(dados.has_value(), guardado);
        // The stored text, its time and the result must change together or not at all.
        QCOMPARE(preferencias.text(EcossistemaFonte::chaveFeed) != antigo, guardado);
        QCOMPARE(preferencias.integer(EcossistemaFonte::chaveQuando) == clock.nowMs(), guardado);
        // After a failed refresh the old copy still has to be readable; its id is the lower-cased
        // "Velha".
        if (!guardado)
            QCOMPARE(ids(await(fonte.carregarRapido(preferencias))), QStringList{u"velha"_s});
    }

    void aFreshCopyAsksNothing()
    {
        ManualClock clock;
        MemoryPreferenceStore preferencias;
        preferencias.seed(EcossistemaFonte::chaveFeed, u"{}"_s);
        // One millisecond short of six hours, so the copy still counts as fresh.
        preferencias.seed(EcossistemaFonte::chaveQuando, std::int64_t(clock.nowMs() - 21599999));
        int pedidos = 0;
        EcossistemaFonte fonte;
        fonte.clock = &clock;
        // Counts the requests and answers with an empty reply, so no network is involved and the
        // refresh that does ask still yields nothing.
        fonte.buscar = [&pedidos](QString, Milliseconds, qint64) -> QCoro::Task<EcossistemaFonte::Resposta> {
            ++pedidos;
            co_return EcossistemaFonte::Resposta{};
        };
        QVERIFY(!await(fonte.atualizar(preferencias)));
        QCOMPARE(pedidos, 0);
        // The stored copy does not validate, yet only its time decides.
        QVERIFY(!await(fonte.carregarRapido(preferencias)));
        // Brings the age to 21600000 ms, which is enough for the next call to ask.
        clock.advance(Milliseconds(1));
        QVERIFY(!await(fonte.atualizar(preferencias)));
        QCOMPARE(pedidos, 1);
    }
};

PLIMOR_TEST_MAIN(EcossistemaTest)

#include "tst_ecossistema.moc"
