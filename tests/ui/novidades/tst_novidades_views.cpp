// The what's-new dialog and page: pages, marks and buttons, what a close
// records, the module's own labels and dates, the picture's fallbacks, and
// their gallery pictures.

#include "remote_content/fonte_novidades.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/novidades/imagem_novidade.h"
#include "ui/novidades/modal_novidades.h"
#include "ui/novidades/rotulos_novidades.h"
#include "ui/novidades/tela_novidades.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Builds a complete note, with texts in every language of the module. An empty tipo or id leaves
// that field as Novidade makes it. Noon UTC keeps the local date on 6 March from twelve hours west
// of UTC to just under twelve hours east, so the labels expected below do not depend on the
// machine's zone.
Novidade nota(const QString &versao, const QString &tipo = QString(), const QString &id = QString())
{
    Novidade n;
    n.versao = versao;
    if (!tipo.isEmpty())
        n.tipo = tipo;
    if (!id.isEmpty())
        n.id = id;
    n.publicadoEm = QDateTime(QDate(2026, 3, 6), QTime(12, 0), Qt::UTC);
    // The title opens with the language code and ends with the version, as in "en título 0.3.88".
    // Tests read the first two letters to learn which language was picked, and the ending to learn
    // which note is on show.
    const auto texto = [&versao](const QString &idioma) {
        return TextoNovidade{idioma + u" título "_s + versao,
                             idioma + u" frase."_s,
                             {idioma + u" primeiro item"_s, idioma + u" segundo item, um pouco mais longo"_s}};
    };
    // A test that needs an incomplete note removes one of these entries afterwards.
    for (const QString &idioma : idiomasNovidades)
        n.textos.insert(idioma, texto(idioma));
    return n;
}

// Writes notes in the JSON form that both the feed and the history file use. Only the version,
// date, texts, type and id are written, so any other field set on a note is lost on the way. The
// date is read without a check and must be set, as nota() does.
QString feedDe(const QList<Novidade> &notas)
{
    JsonList versoes;
    for (const Novidade &n : notas) {
        JsonMap textos;
        for (auto it = n.textos.begin(); it != n.textos.end(); ++it) {
            JsonList itens;
            for (const QString &item : it->itens)
                itens.append(item);
            textos.insert(it.key(), JsonMap{{u"titulo"_s, it->titulo}, {u"frase"_s, it->frase}, {u"itens"_s, itens}});
        }
        JsonMap entrada{
            {u"versao"_s, n.versao}, {u"publicado_em"_s, n.publicadoEm->toString(Qt::ISODate)}, {u"textos"_s, textos}};
        // The type and id keys are left out when unset, so the reader meets a missing key and not
        // an empty value.
        if (n.tipo)
            entrada.insert(u"tipo"_s, *n.tipo);
        if (n.id)
            entrada.insert(u"id"_s, *n.id);
        versoes.append(entrada);
    }
    return QString::fromUtf8(encodeJson(JsonMap{{u"versoes"_s, versoes}}));
}

// The window of the test now running; each test makes its own.
QPointer<QWidget> janelaAtual;

// Finds the first visible widget of this type and name in the current window. Hidden matches are
// passed over, so a null result means "not on show", whether the widget is hidden, was never made,
// or the window itself has gone. Only janelaAtual is searched, so making a second Janela moves all
// the helpers over to it.
template <typename T>
T *achar(const QString &nome)
{
    if (!janelaAtual)
        return nullptr;
    for (T *widget : janelaAtual->findChildren<T *>(nome))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

// A dialog open and not closing (a closing one fades out first).
bool modalAberto()
{
    // The closing mark is on the parent of the named widget, not on the widget itself. A dialog
    // that is fading out is still visible, so achar alone would count it as open.
    const auto *modal = achar<QWidget>(QStringLiteral("novidades-modal"));
    return modal && !modal->parentWidget()->property("closing").toBool();
}

// Waits for the control to appear, then clicks its centre; false means it never became visible
// with a size. Because it waits, a test can call it straight after opening a dialog or a page.
bool clicar(const QString &nome)
{
    QWidget *alvo = nullptr;
    // Found once placed: a control the layout has not sized yet takes no
    // click.
    if (!spinUntil([&] { return (alvo = achar<QWidget>(nome)) != nullptr && !alvo->rect().isEmpty(); }))
        return false;
    QTest::mouseClick(alvo, Qt::LeftButton, {}, alvo->rect().center());
    return true;
}

// Tries a button first, then a label. An empty result can mean either an empty text or no visible
// widget of that name.
QString textoDe(const QString &nome)
{
    if (auto *button = achar<QAbstractButton>(nome))
        return button->text();
    if (auto *label = achar<QLabel>(nome))
        return label->text();
    return QString();
}

// What the dialog's run reports; shared with the run, which a dialog left
// open ends only as its window goes, after the test's own frame.
struct Desfecho {
    bool fechado = false;
    bool verTodas = false;
};

// A window to hold the dialog, and the dialog's run.
struct Janela {
    // The order of these members matters. The two references point into desfecho, and the window
    // takes its colour from context, so both must be built earlier. Members go in reverse order,
    // so the window and its children end before the context they were made with.
    std::shared_ptr<Desfecho> desfecho = std::make_shared<Desfecho>();
    bool &fechado = desfecho->fechado;
    bool &verTodas = desfecho->verTodas;
    std::unique_ptr<PlimorContext> context = galleryContext(false, u"en"_s, false);
    std::unique_ptr<QWidget> janela{galleryWindow(QSize(900, 800), context->colors().surface)};

    // Makes this window the one that achar, clicar and textoDe search.
    Janela()
    {
        janela->show();
        janelaAtual = janela.get();
    }

    // Starts the dialog's run and returns while the dialog is still open; the outcome arrives
    // later through fechado and verTodas. With comVerTodas false the action stays an empty
    // function, which is how the dialog is told to offer no see-all link.
    void abrir(QList<Novidade> notas, const QString &idioma, bool comVerTodas = true)
    {
        std::function<void()> acao;
        if (comVerTodas)
            acao = [visto = desfecho] { visto->verTodas = true; };
        // Everything the run needs is passed as a parameter and nothing is captured. The lambda
        // object is gone at the end of this statement, while the coroutine keeps its own copies of
        // its parameters across the wait.
        [](QPointer<QWidget> host, PlimorContext *ctx, QString language, QList<Novidade> lista,
           std::function<void()> seeAll, std::shared_ptr<Desfecho> visto) -> QCoro::Task<> {
            co_await mostrarNovidades(host, ctx, language, lista, TemaNovidades::doCliente(*ctx), seeAll);
            // Reached only when mostrarNovidades has finished, so fechado tells of the end of the
            // whole run and not just of the click.
            visto->fechado = true;
        }(janela.get(), context.get(), idioma, std::move(notas), acao, desfecho);
    }
};

} // namespace

class NovidadesViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One note: no marks and no previous, the main button closes from the
    // start. Three: previous from page 2, next until page 3.
    void theDialogPagesThroughItsNotes()
    {
        // The one-note case. Waiting for the main button first gives meaning to the two checks for
        // missing widgets, which would also pass before the dialog was built.
        Janela janela;
        janela.abrir({nota(u"0.3.88"_s)}, u"en"_s);
        QVERIFY(spinUntil([] { return achar<QWidget>(u"novidades-ok"_s) != nullptr; }));
        QVERIFY(!achar<QWidget>(u"novidades-marcas"_s));
        QVERIFY(!achar<QWidget>(u"novidades-anterior"_s));
        QCOMPARE(textoDe(u"novidades-ok"_s), u"Got it"_s);
        QVERIFY(clicar(u"novidades-ok"_s));
        QVERIFY(spinUntil([&] { return janela.fechado; }));
        QVERIFY(!janela.verTodas);

        // From here the helpers search this second window; the first stays alive but is no longer
        // looked at.
        Janela tres;
        tres.abrir({nota(u"0.3.88"_s), nota(u"0.3.87"_s), nota(u"0.3.86"_s)}, u"en"_s);
        QVERIFY(spinUntil([] { return achar<QWidget>(u"novidades-marcas"_s) != nullptr; }));
        // The main button's text on pages 0, 1 and 2: only the last page offers to close.
        const QStringList esperados{u"Next"_s, u"Next"_s, u"Got it"_s};
        for (int pagina = 0; pagina < 3; ++pagina) {
            QCOMPARE(achar<ModalNovidades>(u"novidades-modal"_s)->indice(), pagina);
            QCOMPARE(textoDe(u"novidades-ok"_s), esperados[pagina]);
            QCOMPARE(achar<QWidget>(u"novidades-anterior"_s) != nullptr, pagina >= 1);
            // Page 0 expects 0.3.88, page 1 gives 8 - 1 = 7 and so 0.3.87, and page 2 expects
            // 0.3.86, the order in which the notes were passed.
            QVERIFY(textoDe(u"novidades-titulo"_s).endsWith(nota(u"0.3.8"_s + QString::number(8 - pagina)).versao));
            // There is no click on the last page, where the same button would close the dialog.
            // The step back below therefore starts at index 2 and lands on 1.
            if (pagina < 2)
                QVERIFY(clicar(u"novidades-ok"_s));
        }
        QVERIFY(clicar(u"novidades-anterior"_s));
        QCOMPARE(achar<ModalNovidades>(u"novidades-modal"_s)->indice(), 1);
        QVERIFY(!tres.fechado);
    }

    // The see-all link closes the dialog, then runs its action; without an
    // action there is no link.
    void seeAllClosesThenOpens()
    {
        Janela janela;
        janela.abrir({nota(u"0.3.88"_s)}, u"pt"_s);
        QVERIFY(clicar(u"novidades-ver-todas"_s));
        QVERIFY(spinUntil([&] { return janela.fechado; }));
        // Read after the run has ended, so the action must have been carried out by then.
        QVERIFY(janela.verTodas);

        Janela semLink;
        semLink.abrir({nota(u"0.3.88"_s)}, u"pt"_s, false);
        // The dialog must be up before the missing link proves anything.
        QVERIFY(spinUntil([] { return achar<QWidget>(u"novidades-ok"_s) != nullptr; }));
        QVERIFY(!achar<QWidget>(u"novidades-ver-todas"_s));
    }

    // However the dialog is closed, the start-up check marks every note
    // shown; so skip on page 1 of 3 records all three.
    void skippingRecordsEveryNoteShown()
    {
        Janela janela;
        QTemporaryDir pasta;
        QFile historia(pasta.filePath(u"h.json"_s));
        QVERIFY(historia.open(QIODevice::WriteOnly));
        // An empty history, so the notes can come only from the feed below.
        historia.write("[]");
        historia.close();
        FonteNovidades fonte;
        fonte.asset = historia.fileName();
        fonte.url = u"https://plimor.app/novidades.json"_s;
        // Two notes share a version and differ only in id, so the result shows that service notes
        // are told apart by id.
        const QString feed = feedDe({nota(u"0.3.88"_s, u"servidor"_s, u"a"_s), nota(u"0.3.88"_s, u"servidor"_s, u"b"_s),
                                     nota(u"0.3.80"_s, u"servidor"_s, u"c"_s)});
        // Takes the place of the network: it answers at once with the feed, whatever address it is
        // given.
        fonte.buscar = [feed](QString) -> QCoro::Task<std::optional<QString>> { co_return feed; };
        auto preferencias = std::make_shared<MemoryPreferenceStore>();
        // The version mark is already at the client's own, while no service note has been recorded
        // as seen.
        preferencias->seed(ServicoNovidades::chaveVersaoVista, versaoDoCliente());
        bool terminou = false;
        [](QPointer<QWidget> host, PlimorContext *ctx, FonteNovidades source, std::shared_ptr<PreferenceStore> store,
           bool *done) -> QCoro::Task<> {
            // An empty action, so no see-all link. It lives in the coroutine's frame and so stays
            // valid through the wait on the next line.
            const std::function<void()> semVerTodas;
            co_await verificarNovidades(host, ctx, semVerTodas, source, u"en"_s, TemaNovidades::doCliente(*ctx), store);
            *done = true;
        }(janela.janela.get(), janela.context.get(), fonte, preferencias, &terminou);
        // A single click on the first page; pages 2 and 3 are never visited.
        QVERIFY(clicar(u"novidades-pular"_s));
        QVERIFY(spinUntil([&] { return terminou; }));
        // Each service note is recorded as "srv:" and its id, in feed order, including the two
        // that were never paged to.
        QCOMPARE(preferencias->text(ServicoNovidades::chaveServidorVistas), uR"(["srv:a","srv:b","srv:c"])"_s);
        // Nothing left: the check opens no dialog.
        terminou = false;
        [](QPointer<QWidget> host, PlimorContext *ctx, FonteNovidades source, std::shared_ptr<PreferenceStore> store,
           bool *done) -> QCoro::Task<> {
            // The second run gets the same source and the same store, so only what the first run
            // recorded can make a difference.
            const std::function<void()> semVerTodas;
            co_await verificarNovidades(host, ctx, semVerTodas, source, u"en"_s, TemaNovidades::doCliente(*ctx), store);
            *done = true;
        }(janela.janela.get(), janela.context.get(), fonte, preferencias, &terminou);
        // Nothing is clicked this time, so a dialog waiting for its reader would keep the run from
        // ending.
        QVERIFY(spinUntil([&] { return terminou; }));
        // Uses modalAberto because the first dialog may still be fading out in this window.
        QVERIFY(!modalAberto());
    }

    // The Spanish row expects the same strings as the Portuguese one, since the module has no
    // Spanish and falls back to Portuguese. Each language has its own date order: 06/03/2026,
    // 2026-03-06 and 2026/03/06.
    void labelsAndDatesFollowTheModulesLanguages_data()
    {
        QTest::addColumn<QString>("idioma");
        QTest::addColumn<QString>("versao");
        QTest::addColumn<QString>("servidor");
        QTest::newRow("pt") << u"pt"_s << u"Versão 0.3.88 · 06/03/2026"_s << u"Novidade no app · 06/03/2026"_s;
        QTest::newRow("en") << u"en"_s << u"Version 0.3.88 · 2026-03-06"_s << u"New in the app · 2026-03-06"_s;
        QTest::newRow("ja") << u"ja"_s << u"バージョン 0.3.88 · 2026/03/06"_s << u"アプリの新機能 · 2026/03/06"_s;
        QTest::newRow("es is Portuguese")
            << u"es"_s << u"Versão 0.3.88 · 06/03/2026"_s << u"Novidade no app · 06/03/2026"_s;
    }
    void labelsAndDatesFollowTheModulesLanguages()
    {
        QFETCH(QString, idioma);
        QFETCH(QString, versao);
        QFETCH(QString, servidor);
        QCOMPARE(rotuloNovidade(nota(u"0.3.88"_s), idioma), versao);
        // A service message shows its label, never its version.
        QCOMPARE(rotuloNovidade(nota(u"0.3.88"_s, u"servidor"_s), idioma), servidor);
        // The title begins with the code of the language it was written for, so "es" must yield a
        // title that starts with "pt".
        QCOMPARE(nota(u"0.3.88"_s).texto(idioma).titulo.left(2), idioma == u"es" ? u"pt"_s : idioma);
        // A note without a date gives an empty text, not a placeholder date.
        QCOMPARE(_data(std::nullopt, idioma), QString());
    }

    // 23:30 UTC on 6 March is the 7th an hour east of UTC.
    void datesAreLocal()
    {
        // Kept so that the zone can be put back for the tests that follow.
        const QByteArray antes = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library takes up a changed TZ when tzset is called, so it is called after the
        // change and again after the return.
        tzset();
        // Berlin is one hour ahead of UTC on this date, so 23:30 on the 6th becomes 00:30 on the
        // 7th.
        const QString data = _data(QDateTime(QDate(2025, 3, 6), QTime(23, 30), Qt::UTC), u"en"_s);
        // The zone is restored before the comparison, because a failing QCOMPARE leaves the
        // function at once. A zone that was unset before is removed again, not set to an empty
        // value.
        if (antes.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", antes);
        tzset();
        // The English form is year, month, day; a date taken in UTC would end in 06.
        QCOMPARE(data, u"2025-03-07"_s);
    }

    // The fonte column holds the enum as an int, so it needs no type of its own in the test table.
    // The rows cover three outcomes of a remote or relative address: the built-in picture takes
    // over, there is none to take over, or no picture was asked for at all.
    void thePictureFallsBack_data()
    {
        QTest::addColumn<QString>("imagem");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("fonte");
        const QString remota = u"https://plimor.app/assets/novidades/a.png"_s;
        const QString asset = u"assets/brand/symbol-color.svg"_s;
        QTest::newRow("remote fails, built-in shown") << remota << asset << int(ImagemNovidade::Fonte::local);
        QTest::newRow("remote fails, nothing built in") << remota << QString() << int(ImagemNovidade::Fonte::nenhuma);
        QTest::newRow("no picture") << QString() << QString() << int(ImagemNovidade::Fonte::nenhuma);
        QTest::newRow("built-in only") << QString() << asset << int(ImagemNovidade::Fonte::local);
        QTest::newRow("missing built-in")
            << u"assets/novidades/nenhuma.png"_s << QString() << int(ImagemNovidade::Fonte::nenhuma);
        QTest::newRow("a climb out of the resources")
            << u"../segredo.png"_s << QString() << int(ImagemNovidade::Fonte::nenhuma);
    }
    void thePictureFallsBack()
    {
        QFETCH(QString, imagem);
        QFETCH(QString, local);
        QFETCH(int, fonte);
        Janela janela;
        Novidade n = nota(u"0.3.88"_s);
        // Both fields are set in every row, to an empty text where the row has no picture.
        n.imagem = imagem;
        n.imagemLocal = local;
        // No client here: a remote picture fails as one from a host the
        // allow-list refuses does.
        auto *view = new ImagemNovidade(*janela.context, n, u"en"_s, 14, TemaNovidades::doCliente(*janela.context),
                                        QString(), janela.janela.get());
        view->resize(320, 180);
        view->show();
        // The view may hold the expected source for a moment on its way to another. The short wait
        // and second comparison check that it has settled there.
        QVERIFY(spinUntil([&] { return int(view->fonte()) == fonte; }));
        QTest::qWait(20);
        QCOMPARE(int(view->fonte()), fonte);
        // The picture keeps a 16 to 9 shape: 320 * 9 / 16 = 180.
        QCOMPARE(view->heightForWidth(320), 180);
        // The title serves as the accessible name in every row, also when no picture could be
        // shown.
        QCOMPARE(view->accessibleName(), n.texto(u"en"_s).titulo);
    }

    // Each note built into the client brings its own art, so the first
    // dialog after an update shows a picture, never the placeholder.
    void theBuiltInNotesShowTheirArt()
    {
        Janela janela;
        const QList<Novidade> notas = plimorNewsSource()._doAsset();
        // An empty list would let the loop below pass without checking a single note.
        QVERIFY(!notas.isEmpty());
        for (const Novidade &n : notas) {
            auto *view = new ImagemNovidade(*janela.context, n, u"en"_s, 14, TemaNovidades::doCliente(*janela.context),
                                            QString(), janela.janela.get());
            view->resize(320, 180);
            view->show();
            // The view holds a PlimorImage when it has a picture to try; without one the failure
            // names the note by its key.
            auto *imagem = view->findChild<PlimorImage *>();
            QVERIFY2(imagem, qPrintable(n.chave()));
            // Waits for any end of loading, good or bad, so that a failed load reports the image's
            // own error and not just a timeout.
            QVERIFY(spinUntil([&] { return imagem->phase() != PlimorImage::Phase::loading; }));
            QVERIFY2(imagem->phase() == PlimorImage::Phase::loaded, qPrintable(imagem->error()));
            QCOMPARE(view->fonte(), ImagemNovidade::Fonte::local);
            // Each view goes before the next is made. If a check fails first, the window that is
            // its parent deletes it.
            delete view;
        }
    }

    // The page lists every complete note for the platform, in load order;
    // an empty load shows the empty line; a pull past the top reloads.
    void thePageListsTheNotesAndReloads()
    {
        // Three loads in turn: the first list, a reload by wheel that replaces it, and a second
        // page whose source has nothing to give.
        Janela janela;
        QTemporaryDir pasta;
        QFile historia(pasta.filePath(u"h.json"_s));
        QVERIFY(historia.open(QIODevice::WriteOnly));
        historia.write("[]");
        historia.close();
        // A note that lacks one of the module's languages counts as incomplete and must not be
        // listed.
        Novidade incompleta = nota(u"0.3.85"_s);
        incompleta.textos.remove(u"ja"_s);
        Novidade outra = nota(u"0.3.84"_s);
        outra.plataformas = QStringList{u"ios"_s};
        int pedidos = 0;
        QString feed = feedDe({nota(u"0.3.88"_s), nota(u"0.3.80"_s, u"servidor"_s, u"x"_s), incompleta});
        FonteNovidades fonte;
        fonte.asset = historia.fileName();
        fonte.url = u"https://plimor.app/novidades.json"_s;
        // Captures by reference on purpose: each fetch is counted, and assigning to feed later
        // changes what the next fetch returns.
        fonte.buscar = [&feed, &pedidos](QString) -> QCoro::Task<std::optional<QString>> {
            ++pedidos;
            co_return feed;
        };
        auto *tela = new TelaNovidades(*janela.context, fonte, u"en"_s, TemaNovidades::doCliente(*janela.context),
                                       u"linux"_s, std::make_shared<MemoryPreferenceStore>(), janela.janela.get());
        tela->resize(800, 700);
        tela->show();
        QVERIFY(spinUntil([&] { return tela->estado() == TelaNovidades::Estado::lista; }));
        // Three notes went in; 0.3.85 has no Japanese text and drops out, which leaves two.
        QCOMPARE(tela->_lista().size(), 2);
        // A card is named after its note's key: the bare version for an ordinary note, "srv:" and
        // the id for a service note.
        QVERIFY(achar<QWidget>(u"novidades-cartao-0.3.88"_s));
        QVERIFY(achar<QWidget>(u"novidades-cartao-srv:x"_s));
        // The page is 800 wide, but a card stops growing at 720.
        QVERIFY(achar<QWidget>(u"novidades-cartao-0.3.88"_s)->width() <= 720);

        // Changes only the next answer; the page keeps its two notes until it loads again.
        feed = feedDe({nota(u"0.3.89"_s)});
        QWidget *lista = achar<QWidget>(u"novidades-lista"_s);
        QVERIFY(lista);
        // Wheel events go to the viewport, the inner widget of a scroll area. The cast relies on
        // the named list being one.
        QWidget *viewport = static_cast<QAbstractScrollArea *>(lista)->viewport();
        const auto puxar = [viewport] {
            // An angle of 120 is one notch of an ordinary wheel, here upwards, while the list is
            // already at its top.
            QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton,
                              {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        };
        // One notch past the top is not enough, so the count stays at the 1 of the first load. The
        // second notch starts the reload within the event itself, which is why the count can be
        // compared at once.
        puxar();
        QCOMPARE(pedidos, 1);
        puxar();
        QCOMPARE(pedidos, 2);
        // The new list takes the old one's place and is not added to it: one note, not three.
        QVERIFY(spinUntil([&] { return tela->_lista().size() == 1; }));
        QVERIFY(achar<QWidget>(u"novidades-cartao-0.3.89"_s));
        QVERIFY(!achar<QWidget>(u"novidades-cartao-0.3.88"_s));

        // The same empty history file, but now the feed gives nothing either.
        FonteNovidades semNada = fonte;
        semNada.buscar = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        auto *vazia = new TelaNovidades(*janela.context, semNada, u"en"_s, TemaNovidades::doCliente(*janela.context),
                                        u"linux"_s, std::make_shared<MemoryPreferenceStore>(), janela.janela.get());
        // Both pages use the same widget names and achar takes the first visible match, so the
        // first page has to be out of sight.
        tela->hide();
        vazia->resize(800, 700);
        vazia->show();
        QVERIFY(spinUntil([&] { return vazia->estado() == TelaNovidades::Estado::vazio; }));
        QCOMPARE(textoDe(u"novidades-vazio"_s), u"No updates here yet."_s);
    }

    // A card opens its note alone, without the see-all link, and marks
    // nothing.
    void aCardOpensItsNoteAlone()
    {
        // The notes come from the history file this time, and buscar is not set.
        Janela janela;
        QTemporaryDir pasta;
        QFile historia(pasta.filePath(u"h.json"_s));
        QVERIFY(historia.open(QIODevice::WriteOnly));
        historia.write(feedDe({nota(u"0.3.88"_s), nota(u"0.3.87"_s)}).toUtf8());
        historia.close();
        FonteNovidades fonte;
        fonte.asset = historia.fileName();
        fonte.url = u"https://plimor.app/novidades.json"_s;
        auto preferencias = std::make_shared<MemoryPreferenceStore>();
        // The store is kept in a local as well, so that its list of writes can be read at the end.
        auto *tela = new TelaNovidades(*janela.context, fonte, u"en"_s, TemaNovidades::doCliente(*janela.context),
                                       u"linux"_s, preferencias, janela.janela.get());
        tela->resize(800, 700);
        tela->show();
        QVERIFY(clicar(u"novidades-cartao-0.3.87"_s));
        QVERIFY(spinUntil([] { return achar<QWidget>(u"novidades-ok"_s) != nullptr; }));
        // Two notes are listed, but a dialog without page marks holds just the one that was
        // clicked.
        QVERIFY(!achar<QWidget>(u"novidades-marcas"_s));
        QVERIFY(!achar<QWidget>(u"novidades-ver-todas"_s));
        QVERIFY(textoDe(u"novidades-titulo"_s).endsWith(u"0.3.87"_s));
        QVERIFY(clicar(u"novidades-x"_s));
        // Satisfied as soon as the dialog starts to close; the fade need not be over.
        QVERIFY(spinUntil([] { return !modalAberto(); }));
        // Neither opening nor closing the note may write anything to the store.
        QVERIFY(preferencias->writes.isEmpty());
    }

    // Pictures: the dialog with one note and on each page of three (the
    // notes have no picture, so the placeholder shows), the page with its
    // cards and empty; both themes, three languages and Spanish (the
    // module's Portuguese), two text sizes, and the dialog narrow.
    void gallery_data()
    {
        // Two themes, four languages and two text sizes make 16 rows, each named by the suffix its
        // files carry.
        QTest::addColumn<bool>("escuro");
        QTest::addColumn<QString>("idioma");
        QTest::addColumn<bool>("grande");
        for (const bool escuro : {false, true})
            for (const QString &idioma : {u"en"_s, u"pt"_s, u"ja"_s, u"es"_s})
                for (const bool grande : {false, true})
                    QTest::newRow(qPrintable(gallerySuffix(escuro, idioma, grande))) << escuro << idioma << grande;
    }
    void gallery()
    {
        QFETCH(bool, escuro);
        QFETCH(QString, idioma);
        QFETCH(bool, grande);
        const QString sufixo = gallerySuffix(escuro, idioma, grande);
        Janela janela;
        // The client's own texts stand at English for the Spanish row, while the module is still
        // given "es" and answers in Portuguese. The new context comes before the new window, which
        // takes its colour from it.
        janela.context = galleryContext(escuro, idioma == u"es" ? u"en"_s : idioma, grande);
        janela.janela.reset(galleryWindow(QSize(900, 760), janela.context->colors().surface));
        janela.janela->show();
        // Replacing the window left janelaAtual empty, as it pointed to the one the constructor
        // made.
        janelaAtual = janela.janela.get();
        Novidade servico = nota(u"0.3.88"_s, u"servidor"_s, u"aviso"_s);
        const QList<Novidade> tres{servico, nota(u"0.3.88"_s), nota(u"0.3.87"_s)};
        janela.abrir({nota(u"0.3.88"_s)}, idioma);
        QVERIFY(spinUntil([] { return modalAberto() && achar<QWidget>(u"novidades-ok"_s); }));
        QTest::qWait(30);
        QVERIFY(saveGalleryShot(janela.janela.get(), u"novidades-modal-uma-"_s + sufixo));
        QVERIFY(clicar(u"novidades-x"_s));
        QVERIFY(spinUntil([&] { return janela.fechado; }));
        // Out of the picture: the closed dialog fades on the window's own time.
        achar<QWidget>(u"novidades-modal"_s)->parentWidget()->hide();
        // Both runs share one Desfecho, so without this reset the wait after the last page would
        // pass at once.
        janela.fechado = false;
        janela.abrir(tres, idioma);
        // Pages count from 1 in the file names and from 0 in indice().
        for (int pagina = 1; pagina <= 3; ++pagina) {
            QVERIFY(spinUntil(
                [&] { return modalAberto() && achar<ModalNovidades>(u"novidades-modal"_s)->indice() == pagina - 1; }));
            QTest::qWait(30);
            QVERIFY(saveGalleryShot(janela.janela.get(), u"novidades-modal-pagina-%1-"_s.arg(pagina) + sufixo));
            // The last page stays open, to be taken again in the narrow window.
            if (pagina < 3)
                QVERIFY(clicar(u"novidades-ok"_s));
        }
        janela.janela->resize(420, 760);
        QTest::qWait(30);
        QVERIFY(saveGalleryShot(janela.janela.get(), u"novidades-modal-estreito-"_s + sufixo));
        // On the third page this button closes the dialog.
        QVERIFY(clicar(u"novidades-ok"_s));
        QVERIFY(spinUntil([&] { return janela.fechado; }));
        // Still visible while it fades, so achar finds it; hiding it keeps it out of the page
        // pictures that follow.
        achar<QWidget>(u"novidades-modal"_s)->parentWidget()->hide();
        janela.janela->resize(900, 760);

        QTemporaryDir pasta;
        QFile historia(pasta.filePath(u"h.json"_s));
        QVERIFY(historia.open(QIODevice::WriteOnly));
        historia.write(feedDe(tres).toUtf8());
        historia.close();
        for (const bool vazia : {false, true}) {
            FonteNovidades fonte;
            // For the empty page the path names a file that was never written in this folder.
            fonte.asset = vazia ? pasta.filePath(u"nenhum.json"_s) : historia.fileName();
            fonte.url = u"https://plimor.app/novidades.json"_s;
            auto *tela = new TelaNovidades(*janela.context, fonte, idioma, TemaNovidades::doCliente(*janela.context),
                                           u"linux"_s, std::make_shared<MemoryPreferenceStore>(), janela.janela.get());
            tela->setGeometry(janela.janela->rect());
            tela->show();
            // Waits for the end of loading in whichever state it comes, as this loop covers both
            // the list and the empty page.
            QVERIFY(spinUntil([&] { return tela->estado() != TelaNovidades::Estado::carregando; }));
            QTest::qWait(30);
            QVERIFY(saveGalleryShot(janela.janela.get(),
                                    (vazia ? u"novidades-tela-vazia-"_s : u"novidades-tela-"_s) + sufixo));
            // Removed before the next page is made, so that only one is ever in the window.
            delete tela;
        }
    }
};

PLIMOR_UI_TEST_MAIN(NovidadesViewsTest)

#include "tst_novidades_views.moc"
