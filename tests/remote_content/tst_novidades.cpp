// The what's-new notes: both document forms, the feed's image rule, the
// merge with the built-in history, the fallbacks of a load and the choice of
// the notes a user has not seen.

#include "core/json/json.h"
#include "remote_content/fonte_novidades.h"
#include "support/async_test.h"
#include "support/fake_service/fake_http.h"
#include "support/memory_preference_store.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

const QString feedUrl = u"https://plimor.app/novidades.json"_s;

// One language's text with all three members filled. A note counts as complete only when its texts
// are, so emptying a single member, as the row "ja without items" does, is enough to keep the note
// from being shown.
JsonMap textoCompleto(const QString &titulo)
{
    return JsonMap{{u"titulo"_s, titulo}, {u"frase"_s, u"Uma frase."_s}, {u"itens"_s, JsonList{u"Um item"_s}}};
}

// A feed entry complete in the three languages.
JsonMap entrada(const QString &versao, const QString &tipo = QString(), const QString &publicado = QString())
{
    // Each title carries its language and version, as in "pt 0.3.87", so a test can tell which
    // language and which source a text came from.
    JsonMap nota{{u"versao"_s, versao},
                 {u"textos"_s, JsonMap{{u"pt"_s, textoCompleto(u"pt "_s + versao)},
                                       {u"en"_s, textoCompleto(u"en "_s + versao)},
                                       {u"ja"_s, textoCompleto(u"ja "_s + versao)}}}};
    // An optional member not asked for is left out entirely, so the reader meets a missing member
    // and not an empty one. The version is different: an empty one is still written, as the row
    // with the message "cedo" uses.
    if (!tipo.isEmpty())
        nota.insert(u"tipo"_s, tipo);
    if (!publicado.isEmpty())
        nota.insert(u"publicado_em"_s, publicado);
    return nota;
}

// Encodes the entries to text, so the tests go through the same parsing as a fetched body and not
// around it.
QString feed(const JsonList &versoes)
{
    return QString::fromUtf8(encodeJson(JsonMap{{u"versoes"_s, versoes}}));
}

// Keeps the order of the notes, so comparing the result checks the sorting as well as the choice.
// A plain note's key is its version; a service message's is "srv:" and its id, or its version when
// it has no id.
QStringList chaves(const QList<Novidade> &notas)
{
    QStringList lista;
    for (const Novidade &nota : notas)
        lista.append(nota.chave());
    return lista;
}

// A source over a history file of the test's and a feed it answers itself.
struct Fonte {
    // Deleted with this object, so a source made here has to load its history while this object
    // lives.
    QTemporaryDir pasta;
    // Shared by address with the sources made here; time passes for them only when a test advances
    // it.
    ManualClock clock;
    // What the fetch gives: a body, or no value when the service had nothing to give.
    std::optional<QString> resposta;
    bool falha = false;
    // Makes the fetch wait on the clock before it answers, to play a service that is too slow.
    bool parada = false;
    // Counted before any waiting, so a test can tell that a fetch has begun even while it is
    // stalled.
    int pedidos = 0;

    // Writes the history anew at each call, replacing the one before, and wires a source to this
    // object's clock and answer. The source keeps pointers to both, so this object must outlive it
    // and any fetch it began. The default is a valid history with no notes.
    FonteNovidades fonte(const QString &historia = u"[]"_s)
    {
        const QString caminho = pasta.filePath(u"history.json"_s);
        QFile arquivo(caminho);
        arquivo.open(QIODevice::WriteOnly);
        arquivo.write(historia.toUtf8());
        arquivo.close();
        FonteNovidades fonte;
        fonte.asset = caminho;
        fonte.url = feedUrl;
        fonte.clock = &clock;
        // Not a coroutine itself: a fetch given up on resumes after the
        // source that held this lambda is gone.
        fonte.buscar = [this](QString) { return buscarDe(this); };
        return fonte;
    }

    // Static with the owner as a parameter, because a coroutine copies its parameters into its own
    // frame and so does not depend on the caller's lambda. The owner itself is only pointed to and
    // must still exist on resuming.
    static QCoro::Task<std::optional<QString>> buscarDe(Fonte *dono)
    {
        ++dono->pedidos;
        // A minute, far beyond the four seconds the source is expected to wait. The failure flag
        // and the answer are read after this wait, so a stalled fetch sees them as they stand when
        // it resumes.
        if (dono->parada)
            co_await sleepFor(dono->clock, Milliseconds(60000));
        if (dono->falha)
            throw std::runtime_error("offline");
        co_return dono->resposta;
    }
};

} // namespace

// Qt Test runs each private slot as a test and pairs it by name with the slot ending in "_data",
// which gives its rows; rename both together. Each test builds its own source and preferences, so
// none depends on another having run.
class NovidadesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected value is the sign of comparing the first with the second. Pieces compare as
    // numbers, so 1.10 comes after 1.9 because 10 > 9, where plain text order would say the
    // reverse. A dash begins a further piece: "beta" counts as 0 and equals a missing piece, while
    // the 2 in "1.0-2" beats the 1 in "1.0-1". What follows a plus is ignored.
    void versionsCompareByTheirNumbers_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sinal");
        QTest::newRow("1.10 after 1.9") << u"1.10"_s << u"1.9"_s << 1;
        QTest::newRow("missing piece is 0") << u"0.3.88"_s << u"0.3.88.0"_s << 0;
        QTest::newRow("words after a dash are 0") << u"0.3.88-beta"_s << u"0.3.88"_s << 0;
        QTest::newRow("the build does not count") << u"0.3.88+7"_s << u"0.3.88"_s << 0;
        QTest::newRow("older patch") << u"0.3.87"_s << u"0.3.88"_s << -1;
        QTest::newRow("words equal zero") << u"novo"_s << u"0"_s << 0;
        QTest::newRow("empty is zero") << QString() << u"0.0.1"_s << -1;
        QTest::newRow("a second release candidate") << u"1.0-2"_s << u"1.0-1"_s << 1;
    }
    void versionsCompareByTheirNumbers()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sinal);
        const int resultado = compararVersoes(a, b);
        // Only the sign is compared, so the function may return any size of number: 5 becomes 1
        // and -3 becomes -1.
        QCOMPARE((resultado > 0) - (resultado < 0), sinal);
        // Swapping the arguments must flip the sign, which sorting by this comparison relies on.
        QCOMPARE(-((compararVersoes(b, a) > 0) - (compararVersoes(b, a) < 0)), sinal);
    }

    // The history form: Portuguese from the plain members when the language
    // maps lack it, builds from integer texts, empty texts dropped.
    void theHistoryFormFallsBackOnItsPlainMembers()
    {
        // Of the six entries three survive. The second takes its version from "noAr", and the last
        // needs none because it is a service message with an id. Dropped are the one with a title
        // but no version, the one with a version but no text, and the one that is no object.
        const QList<Novidade> notas = lerNovidades(uR"({"releases": [
            {"version": " 0.3.87 ", "build": "12", "title": "Título", "frase": " Frase ",
             "notes": ["  um ", "", "dois"], "titles": {"en": "Title"}, "frases": {"en": "Phrase"},
             "changesByLanguage": {"en": ["one"], "ja": []}, "plataformas": ["Linux", "MacOS"],
             "publishedAt": "2025-03-06T23:30:00Z", "imagem": "   "},
            {"noAr": "0.3.86", "titles": {"pt": "Só pt"}},
            {"title": "sem versão"},
            {"version": "0.3.85"},
            "not an object",
            {"tipo": "servidor", "id": "aviso", "title": "Aviso", "build": 1.5}
        ]})"_s);
        QCOMPARE(notas.size(), 3);
        const Novidade &primeira = notas[0];
        QCOMPARE(primeira.versao, u"0.3.87"_s);
        QCOMPARE(primeira.build, 12);
        // Texts are trimmed before the empty ones are dropped: "  um ", "" and "dois" become two
        // items.
        QCOMPARE(primeira.texto(u"pt"_s), (TextoNovidade{u"Título"_s, u"Frase"_s, {u"um"_s, u"dois"_s}}));
        QCOMPARE(primeira.textos.value(u"en"_s), (TextoNovidade{u"Title"_s, u"Phrase"_s, {u"one"_s}}));
        // An empty list of changes, with no title or phrase beside it, does not make a language
        // present.
        QVERIFY(!primeira.textos.contains(u"ja"_s));
        // Platform names are put in lower case on reading, which is why "Linux" matches the
        // "linux" asked for below.
        QCOMPARE(*primeira.plataformas, (QStringList{u"linux"_s, u"macos"_s}));
        QVERIFY(primeira.valeEm(u"linux"_s));
        QCOMPARE(primeira.publicadoEm->toUTC(), QDateTime(QDate(2025, 3, 6), QTime(23, 30), Qt::UTC));
        QVERIFY(primeira.imagem.isEmpty());
        QCOMPARE(notas[1].versao, u"0.3.86"_s);
        QCOMPARE(notas[2].chave(), u"srv:aviso"_s);
        // A build of 1.5 is not whole, so the note has no build rather than a rounded one.
        QVERIFY(!notas[2].build);
    }

    // The feed form gives each of the three languages whose member is an
    // object a text, even an empty one; the history form read from an
    // object with "versoes" is the feed form.
    void theFeedFormTakesEveryLanguageObject()
    {
        // The second entry is dropped because its texts hold no language. The third has neither id
        // nor version and still stays, as a service message whose key is the bare prefix "srv:".
        const QList<Novidade> notas = lerNovidades(uR"({"versoes": [
            {"versao": "0.3.88", "build": "7", "textos": {"pt": {"titulo": "T", "frase": "F", "itens": ["i"]},
             "en": {}, "ja": "não é objeto", "es": {"titulo": "E"}}, "plataformas": "linux"},
            {"versao": "0.3.87", "textos": {}},
            {"tipo": "servidor", "textos": {"pt": {"titulo": "Sem versão"}}}
        ]})"_s);
        QCOMPARE(notas.size(), 2);
        // "ja" is missing because its member is text and not an object, and "es" because it is not
        // one of the three languages.
        QCOMPARE(notas[0].textos.keys(), (QStringList{u"en"_s, u"pt"_s}));
        QCOMPARE(notas[0].textos.value(u"en"_s), TextoNovidade{});
        // Stricter than the history form, where the text "12" gives a build: here "7" gives none.
        // In the same way a platform given as plain text yields no list at all, not a list of one.
        QVERIFY(!notas[0].build);
        QVERIFY(!notas[0].plataformas);
        QVERIFY(!notas[0].completa());
        QCOMPARE(notas[1].chave(), u"srv:"_s);
    }

    // Each row must make the whole document fail, not just one note. Compare the test above, where
    // a single language of the wrong kind costs only that language.
    void aTextMemberOfTheWrongKindSpoilsTheDocument_data()
    {
        QTest::addColumn<QString>("documento");
        QTest::newRow("history titles as text") << uR"([{"version": "1", "titles": "x"}])"_s;
        QTest::newRow("history changes as a list") << uR"([{"version": "1", "changesByLanguage": []}])"_s;
        QTest::newRow("feed textos as text") << uR"({"versoes": [{"versao": "1", "textos": "x"}]})"_s;
        QTest::newRow("not a list of notes") << uR"({"outra": []})"_s;
        QTest::newRow("not JSON") << u"{"_s;
    }
    void aTextMemberOfTheWrongKindSpoilsTheDocument()
    {
        QFETCH(QString, documento);
        // The exception is what lets a load tell a broken feed from a good one and turn to its
        // stored copy.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, lerNovidades(documento));
    }

    // An empty second column means the image is refused. Accepted images come out as full
    // addresses: "assets/novidades/nova.webp" gains the feed's scheme and host. The escaped row
    // matters because "%2e%2e%2f" decodes to "../", so the rule cannot look at the raw text alone.
    void theFeedNamesImagesOnlyInItsOwnFolder_data()
    {
        QTest::addColumn<QString>("imagem");
        QTest::addColumn<QString>("resolvida");
        const QString aceita = u"https://plimor.app/assets/novidades/nova.webp"_s;
        QTest::newRow("relative webp") << u"assets/novidades/nova.webp"_s << aceita;
        QTest::newRow("absolute path") << u"/assets/novidades/nova.webp"_s << aceita;
        QTest::newRow("absolute address") << aceita << aceita;
        // 443 is the default port of https, so this is the same origin as the feed; the address
        // keeps the port as it was written.
        QTest::newRow("explicit port 443") << u"https://plimor.app:443/assets/novidades/nova.webp"_s
                                           << u"https://plimor.app:443/assets/novidades/nova.webp"_s;
        QTest::newRow("another host") << u"https://outro.app/assets/novidades/nova.webp"_s << QString();
        QTest::newRow("another port") << u"https://plimor.app:8443/assets/novidades/nova.webp"_s << QString();
        QTest::newRow("gif") << u"/assets/novidades/nova.gif"_s << QString();
        QTest::newRow("climb out") << u"/assets/novidades/../segredo.png"_s << QString();
        QTest::newRow("escaped climb") << u"/assets/novidades/%2e%2e%2fsegredo.png"_s << QString();
        QTest::newRow("deeper folder") << u"/assets/novidades/a/b.png"_s << QString();
        QTest::newRow("plain http") << u"http://plimor.app/assets/novidades/nova.png"_s << QString();
        QTest::newRow("query") << u"/assets/novidades/nova.png?x=1"_s << QString();
        QTest::newRow("fragment") << u"/assets/novidades/nova.png#x"_s << QString();
        QTest::newRow("user") << u"https://eu@plimor.app/assets/novidades/nova.png"_s << QString();
    }
    void theFeedNamesImagesOnlyInItsOwnFolder()
    {
        QFETCH(QString, imagem);
        QFETCH(QString, resolvida);
        JsonMap nota = entrada(u"0.3.88"_s);
        nota.insert(u"imagem"_s, imagem);
        FonteNovidades fonte;
        fonte.url = feedUrl;
        // Reads the feed directly, so neither a fetch nor a clock is needed.
        const QList<Novidade> notas = fonte._lerRemotas(feed(JsonList{nota}));
        // A refused image costs the note only its picture; the note itself stays.
        QCOMPARE(notas.size(), 1);
        QCOMPARE(notas[0].imagem, resolvida);
    }

    // Remote notes replace built-in ones of the same key, the built-in image
    // kept as the fallback (or shown, when preferred); the rest are appended
    // and all ordered newest first.
    void theMergeKeepsTheBuiltInImageAsAFallback()
    {
        Novidade remota = *novidadeDoFeed(entrada(u"0.3.87"_s));
        remota.imagem = u"https://plimor.app/assets/novidades/r.png"_s;
        // A copy, so both notes share the key 0.3.87. They differ in image and Portuguese title,
        // which shows afterwards whose value won.
        Novidade local = remota;
        local.imagem = u"novidades/l.png"_s;
        local.textos[u"pt"_s].titulo = u"local"_s;
        const Novidade antiga = *novidadeDoFeed(entrada(u"0.3.85"_s));
        const Novidade nova = *novidadeDoFeed(entrada(u"0.3.88"_s));
        // The built-in notes go in as 85, 87, 88 and must come out as 88, 87, 85, so the order has
        // to come from sorting and not from the input.
        const QList<Novidade> juntas = FonteNovidades::_juntar({remota}, {antiga, local, nova});
        QCOMPARE(chaves(juntas), (QStringList{u"0.3.88"_s, u"0.3.87"_s, u"0.3.85"_s}));
        QCOMPARE(juntas[1].texto(u"pt"_s).titulo, u"pt 0.3.87"_s);
        QCOMPARE(juntas[1].imagem, remota.imagem);
        QCOMPARE(juntas[1].imagemLocal, local.imagem);
        // The last argument asks for the built-in image first, as a load does when it works from
        // its stored copy.
        const QList<Novidade> offline = FonteNovidades::_juntar({remota}, {local}, true);
        QCOMPARE(offline[0].imagem, local.imagem);
    }

    // A fresh feed is kept as received; a failed, slow or empty one falls
    // back on the kept copy, with the built-in images; without a copy, the
    // history alone.
    void aLoadFallsBackOnTheStoredCopyThenTheHistory()
    {
        // The steps build on each other: the first load stores the copy that the next ones fall
        // back on, and the count of requests runs through all of them.
        Fonte fonte;
        MemoryPreferenceStore preferencias;
        JsonMap historia = entrada(u"0.3.80"_s);
        const QString documentoHistoria = feed(JsonList{historia});
        const QString bom = feed(JsonList{entrada(u"0.3.88"_s)});
        fonte.resposta = bom;
        QCOMPARE(chaves(await(fonte.fonte(documentoHistoria).carregar(preferencias))),
                 (QStringList{u"0.3.88"_s, u"0.3.80"_s}));
        // The copy is the body exactly as received, not the merged list, so history notes do not
        // find their way into it.
        QCOMPARE(preferencias.text(ServicoNovidades::chaveCache), bom);

        // An empty list is valid JSON but brings no notes, so it must neither hide the stored ones
        // nor overwrite them.
        fonte.resposta = feed(JsonList{});
        QCOMPARE(chaves(await(fonte.fonte(documentoHistoria).carregar(preferencias))),
                 (QStringList{u"0.3.88"_s, u"0.3.80"_s}));
        QCOMPARE(preferencias.text(ServicoNovidades::chaveCache), bom);

        // The fetch succeeds but the reading fails, since "textos" is a list. The stored copy must
        // remain, so a body may be stored only after it has been read.
        fonte.resposta = uR"({"versoes": [{"versao": "9", "textos": []}]})"_s;
        QCOMPARE(chaves(await(fonte.fonte(documentoHistoria).carregar(preferencias))).size(), 2);
        QCOMPARE(preferencias.text(ServicoNovidades::chaveCache), bom);

        fonte.parada = true;
        std::optional<QList<Novidade>> lenta;
        // Started without being awaited, so that the test can move the clock while the load is
        // pending. The lambda captures nothing: it is a temporary, and captures would be gone when
        // the coroutine resumes, while parameters live in its frame.
        [](FonteNovidades source, PreferenceStore *store, std::optional<QList<Novidade>> *out) -> QCoro::Task<> {
            out->emplace(co_await source.carregar(*store));
        }(fonte.fonte(documentoHistoria), &preferencias, &lenta);
        // Three loads came before, so the fourth request is this one. The clock must not move
        // until the fetch has begun, or the time would pass before anyone waits on it.
        QVERIFY(spinUntil([&] { return fonte.pedidos == 4; }));
        // Pins the time-out at 4000 ms: at 3999 the load is still pending, and one more
        // millisecond ends it.
        fonte.clock.advance(Milliseconds(3999));
        QVERIFY(spinUntil([] { return true; }));
        QVERIFY(!lenta);
        fonte.clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return lenta.has_value(); }));
        QCOMPARE(lenta->size(), 2);
        // The fetch given up on still waits on the clock: it runs out too.
        fonte.clock.advance(Milliseconds(60000));
        QVERIFY(spinUntil([] { return true; }));

        // Changed only after the stalled fetch has run out, because that fetch reads the failure
        // flag when it resumes.
        fonte.parada = false;
        fonte.falha = true;
        // Removes the stored copy, leaving the history as the last thing to fall back on.
        preferencias.values.clear();
        QCOMPARE(chaves(await(fonte.fonte(documentoHistoria).carregar(preferencias))), QStringList{u"0.3.80"_s});
        // With the feed failing and the history unreadable, the load gives an empty list instead
        // of throwing.
        QCOMPARE(await(fonte.fonte(u"não é JSON"_s).carregar(preferencias)).size(), 0);
    }

    void theNotesToShowAreTheUnseenOnes_data()
    {
        QTest::addColumn<JsonList>("notas");
        QTest::addColumn<std::optional<QString>>("vista");
        QTest::addColumn<QStringList>("vistas");
        QTest::addColumn<QStringList>("esperadas");
        // The running version in this test is 0.3.88, so 0.3.89 is there to prove that a note
        // newer than the program is held back.
        const JsonList historia{entrada(u"0.3.85"_s), entrada(u"0.3.86"_s), entrada(u"0.3.87"_s), entrada(u"0.3.88"_s),
                                entrada(u"0.3.89"_s)};
        QTest::newRow("first start: only this version")
            << historia << std::optional<QString>() << QStringList() << QStringList{u"0.3.88"_s};
        QTest::newRow("first start without a note of this version")
            << JsonList{entrada(u"0.3.87"_s)} << std::optional<QString>() << QStringList() << QStringList();
        // The range leaves out the version last seen and includes the running one: after 0.3.85
        // and up to 0.3.88 gives 88, 87 and 86.
        QTest::newRow("update from 0.3.85") << historia << std::optional<QString>(u"0.3.85"_s) << QStringList()
                                            << QStringList{u"0.3.88"_s, u"0.3.87"_s, u"0.3.86"_s};
        QTest::newRow("already seen") << historia << std::optional<QString>(u"0.3.88"_s) << QStringList()
                                      << QStringList();
        // Its version is empty and "noAr" says 0.3.90, which is beyond the running 0.3.88, so the
        // message waits.
        JsonMap cedo = entrada(QString(), u"servidor"_s, u"2026-01-02T10:00:00Z"_s);
        cedo.insert(u"id"_s, u"cedo"_s);
        cedo.insert(u"noAr"_s, u"0.3.90"_s);
        // Old enough by version, but without a publication instant a service message is not shown.
        JsonMap semData = entrada(u"0.3.80"_s, u"servidor"_s);
        semData.insert(u"id"_s, u"sem-data"_s);
        // Shown although 0.3.80 lies below the version last seen: service messages are judged by
        // the list of seen keys, not by that version.
        JsonMap aviso = entrada(u"0.3.80"_s, u"servidor"_s, u"2026-01-02T10:00:00Z"_s);
        aviso.insert(u"id"_s, u"aviso"_s);
        QTest::newRow("service messages: too new, no instant, fine")
            << JsonList{cedo, semData, aviso} << std::optional<QString>(u"0.3.88"_s) << QStringList()
            << QStringList{u"srv:aviso"_s};
        QTest::newRow("a seen service message")
            << JsonList{aviso} << std::optional<QString>(u"0.3.88"_s) << QStringList{u"srv:aviso"_s} << QStringList();
        // A copy of its own, so the messages appended here stay out of the list the earlier rows
        // use.
        JsonList cinco = historia.copy();
        // The day fills a single digit after a zero, so the loop must stay below 10 for the dates
        // to be valid.
        for (int dia = 1; dia <= 3; ++dia) {
            JsonMap mensagem = entrada(u"0.3.88"_s, u"servidor"_s, u"2026-01-0%1T10:00:00Z"_s.arg(dia));
            mensagem.insert(u"id"_s, u"m%1"_s.arg(dia));
            cinco.append(mensagem);
        }
        // After 0.3.86 the notes 0.3.87 and 0.3.88 and the three messages qualify, and three is
        // the most shown at once. All messages share version 0.3.88 with a note that has no date,
        // and they come before it, latest date first.
        QTest::newRow("five eligible: the three newest")
            << cinco << std::optional<QString>(u"0.3.86"_s) << QStringList()
            << QStringList{u"srv:m3"_s, u"srv:m2"_s, u"srv:m1"_s};
        JsonMap japonesIncompleto = entrada(u"0.3.88"_s);
        // Edits the nested map in place: these maps share their contents when handed out, so the
        // change reaches the entry. One incomplete language hides the note for everyone, whatever
        // language they use.
        japonesIncompleto.value(u"textos"_s).toMap().value(u"ja"_s).toMap().insert(u"itens"_s, JsonList{});
        QTest::newRow("ja without items")
            << JsonList{japonesIncompleto} << std::optional<QString>() << QStringList() << QStringList();
        JsonMap ios = entrada(u"0.3.88"_s);
        ios.insert(u"plataformas"_s, JsonList{u"ios"_s});
        QTest::newRow("another platform")
            << JsonList{ios} << std::optional<QString>() << QStringList() << QStringList();
        // Counterpart of the row above: the name matches regardless of case. It expects the
        // program under test to count its platform as "linux".
        JsonMap maiusculas = entrada(u"0.3.88"_s);
        maiusculas.insert(u"plataformas"_s, JsonList{u"LINUX"_s});
        QTest::newRow("platform in capitals")
            << JsonList{maiusculas} << std::optional<QString>() << QStringList() << QStringList{u"0.3.88"_s};
    }
    void theNotesToShowAreTheUnseenOnes()
    {
        QFETCH(JsonList, notas);
        QFETCH(std::optional<QString>, vista);
        QFETCH(QStringList, vistas);
        QFETCH(QStringList, esperadas);
        Fonte fonte;
        MemoryPreferenceStore preferencias;
        // Left unset when the row has no value, since a missing version is what marks a first
        // start.
        if (vista)
            preferencias.seed(ServicoNovidades::chaveVersaoVista, *vista);
        // Seen keys are stored as the text of a JSON list, so the rows have to be seeded in that
        // form.
        JsonList guardadas;
        for (const QString &chave : vistas)
            guardadas.append(chave);
        preferencias.seed(ServicoNovidades::chaveServidorVistas, QString::fromUtf8(encodeJson(guardadas)));
        fonte.resposta = feed(notas);
        QCOMPARE(chaves(await(ServicoNovidades::paraMostrar(fonte.fonte(), preferencias, u"0.3.88"_s))), esperadas);
    }

    // What was shown is marked: the version only moves up, the seen set only
    // grows, and two messages without an id share one mark.
    void markingRecordsWhatWasShown()
    {
        Fonte fonte;
        MemoryPreferenceStore preferencias;
        // The first two messages have no id, so both take the key "srv:0.3.80" from their version;
        // the third has its own.
        JsonMap a = entrada(u"0.3.80"_s, u"servidor"_s, u"2026-01-01T10:00:00Z"_s);
        JsonMap b = entrada(u"0.3.80"_s, u"servidor"_s, u"2026-01-02T10:00:00Z"_s);
        JsonMap c = entrada(u"0.3.80"_s, u"servidor"_s, u"2026-01-03T10:00:00Z"_s);
        c.insert(u"id"_s, u"c"_s);
        fonte.resposta = feed(JsonList{a, b, c, entrada(u"0.3.88"_s)});
        const QList<Novidade> primeiras =
            await(ServicoNovidades::paraMostrar(fonte.fonte(), preferencias, u"0.3.88"_s));
        QCOMPARE(chaves(primeiras), (QStringList{u"0.3.88"_s, u"srv:c"_s, u"srv:0.3.80"_s}));
        // Leaves out "srv:c" on purpose: the next call must return just that one. The message of
        // January 1 must not turn up in place of its twin, as the shared key covers both.
        await(ServicoNovidades::marcarVista({primeiras[0], primeiras[2]}, preferencias, u"0.3.88"_s));
        QCOMPARE(preferencias.text(ServicoNovidades::chaveVersaoVista), u"0.3.88"_s);
        QCOMPARE(chaves(await(ServicoNovidades::paraMostrar(fonte.fonte(), preferencias, u"0.3.88"_s))),
                 QStringList{u"srv:c"_s});
        // Marks with 0.3.70, below the stored 0.3.88, as after going back to an older program. The
        // stored version must stay, or notes already seen would return.
        await(ServicoNovidades::marcarVista({primeiras[1]}, preferencias, u"0.3.70"_s));
        QCOMPARE(preferencias.text(ServicoNovidades::chaveVersaoVista), u"0.3.88"_s);
        // The new key is added behind the old one, which a later marking must not lose.
        QCOMPARE(preferencias.text(ServicoNovidades::chaveServidorVistas), uR"(["srv:0.3.80","srv:c"])"_s);
    }

    // The feed is read within a bound: a body past 1 MiB is no feed, and a
    // status other than 200 gives nothing.
    void theFeedIsFetchedWithinItsBound_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("falha");
        QTest::addColumn<std::optional<QString>>("texto");
        // The bound is inclusive: a body of exactly the limit is accepted whole.
        QTest::newRow("at the bound") << FakeReply::bytes(QByteArray(FonteNovidades::limiteFeed, 'a')) << false
                                      << std::optional<QString>(QString(FonteNovidades::limiteFeed, u'a'));
        // Without an announced length the excess shows only while reading, so this row covers the
        // count of received bytes; the next one covers the announced length.
        FakeReply semTamanho = FakeReply::bytes(QByteArray(FonteNovidades::limiteFeed + 1, 'a'));
        semTamanho.omitLength = true;
        QTest::newRow("one byte over, no length") << semTamanho << true << std::optional<QString>();
        QTest::newRow("announced over") << FakeReply::bytes(QByteArray(FonteNovidades::limiteFeed + 1, 'a')) << true
                                        << std::optional<QString>();
        // A refused status gives no value and does not throw, unlike a body over the bound. A
        // redirect counts as such a status and its target is not asked.
        QTest::newRow("not found") << FakeReply::text(404, "{}") << false << std::optional<QString>();
        QTest::newRow("redirect not followed")
            << FakeReply::redirect(u"https://outro.app/novidades.json"_s) << false << std::optional<QString>();
    }
    void theFeedIsFetchedWithinItsBound()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, falha);
        QFETCH(std::optional<QString>, texto);
        FakeHttpServer server([reply](const FakeRequest &) { return reply; }, false);
        QVERIFY(server.start());
        // Stands still throughout, so no time-out measured on it can end these fetches.
        ManualClock clock;
        const QString url = u"http://127.0.0.1:%1/novidades.json"_s.arg(server.serverPort());
        if (falha) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(FonteNovidades::_buscarHttp(url, &clock)));
            return;
        }
        QCOMPARE(await(FonteNovidades::_buscarHttp(url, &clock)), texto);
    }

    // A fetch given up at the source's time-out runs on to its end without
    // the clock of the page that asked, which may be gone by then.
    void aFetchGivenUpOutlivesTheClockOfThePage()
    {
        // 32 KiB at 32 KiB per second takes about one second of real time, long enough for the
        // load to give up while the body is still arriving.
        FakeReply slow = FakeReply::bytes(QByteArray(32 * 1024, 'a'));
        slow.pacedBytesPerSecond = 32 * 1024;
        int asked = 0;
        FakeHttpServer server(
            [&](const FakeRequest &) {
                ++asked;
                return slow;
            },
            false);
        QVERIFY(server.start());
        // On the heap so that it can be destroyed in the middle of the test, while the fetch is
        // still running.
        auto clock = std::make_unique<ManualClock>();
        const FonteNovidades fonte = plimorNewsSource(u"http://127.0.0.1:%1"_s.arg(server.serverPort()), *clock);
        MemoryPreferenceStore preferencias;
        QCoro::Task<QList<Novidade>> loading = fonte.carregar(preferencias);
        // The request must have reached the server before the time runs out, or there would be no
        // exchange left to outlive the clock.
        QVERIFY(spinUntil([&] { return asked == 1; }));
        clock->advance(fonte.tempoLimite);
        // Nothing is stored in the preferences, so the notes that come back are those of the
        // built-in history.
        QVERIFY(!await(std::move(loading)).isEmpty());
        // From here on the fetch may not touch the clock. The wait that follows is longer than the
        // second the body needs and keeps the event loop running, so any such use would happen
        // within the test.
        clock.reset();
        // The paced body takes a second; the exchange reads it to its end.
        QTest::qWait(1500);
    }

    // The history built into this build has a complete note of its version.
    void theBuiltInHistoryCoversThisVersion()
    {
        // Reads only the built-in history, so the result does not depend on a feed.
        const QList<Novidade> notas = plimorNewsSource()._doAsset();
        // A first start shows just the note of the running version, so without a complete one for
        // this platform a new user offline would see nothing. Raising the program's version
        // therefore calls for a new history note along with it.
        QVERIFY(std::any_of(notas.begin(), notas.end(), [](const Novidade &nota) {
            return compararVersoes(nota.versao, versaoDoCliente()) == 0 && nota.completa() &&
                   nota.valeEm(plataformaNovidades);
        }));
    }
};

PLIMOR_TEST_MAIN(NovidadesTest)

#include "tst_novidades.moc"
