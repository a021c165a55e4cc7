// The brands footer: the grid's columns and widths, which logo a card shows
// in each theme, the labels' languages, the data's stages, and its gallery
// pictures.

#include "support/async_test.h"
#include "support/gallery.h"
#include "support/memory_preference_store.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/ecossistema/cartao_marca.h"
#include "ui/ecossistema/ecossistema_rodape.h"
#include "ui/kit/layout/layouting.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// A feed that never answers: the footer keeps what it shows.
EcossistemaFonte semRede()
{
    EcossistemaFonte fonte;
    fonte.url = u"https://wendax.com/marcas.json"_s;
    // The unreachable co_return is what makes this lambda a coroutine. Without it the exception
    // would leave the call itself instead of being kept in the task and raised where the task is
    // awaited.
    fonte.buscar = [](QString, Milliseconds, qint64) -> QCoro::Task<EcossistemaFonte::Resposta> {
        throw std::runtime_error("offline");
        co_return EcossistemaFonte::Resposta{};
    };
    return fonte;
}

// Brands are numbered from 0, and the tests that seed this feed name m0 as the product's own
// brand, so feed(4, …) leaves three cards, m1 to m3.
QString feed(int marcas, bool comRedes)
{
    JsonList lista;
    for (int i = 0; i < marcas; ++i) {
        // The names are long and the descriptions are written for two lines, so the cards' text is
        // tried at its fullest. Colours alternate: m0 gets #D93D7A, m1 gets #1FC8B0.
        JsonMap marca{{u"id"_s, u"m%1"_s.arg(i)},
                      {u"nome"_s, u"Marca número %1 com um nome comprido"_s.arg(i)},
                      {u"url"_s, u"https://m%1.example.com/"_s.arg(i)},
                      {u"cor"_s, i % 2 ? u"#1FC8B0"_s : u"#D93D7A"_s},
                      {u"descricao"_s, JsonMap{{u"pt"_s, u"Uma descrição que ocupa duas linhas no cartão"_s},
                                               {u"en"_s, u"A description that takes two lines on the card"_s},
                                               {u"ja"_s, u"カードで二行になる説明文です。"_s}}}};
        if (comRedes)
            marca.insert(u"redes"_s, JsonMap{{u"instagram"_s, u"https://instagram.com/m%1"_s.arg(i)}});
        lista.append(marca);
    }
    return QString::fromUtf8(
        encodeJson(JsonMap{{u"marcas"_s, lista}, {u"empresa"_s, JsonMap{{u"cnpj"_s, u"00.000.000/0001-00"_s}}}}));
}

} // namespace

// No test needs a network: the source fails every fetch, and brands reach the footer through a
// preference store seeded before it is built. With an empty store the footer keeps to its built-in
// snapshot.
class EcossistemaViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows stand on both sides of each step: 840 is the first width with four columns, 560 the
    // first with three and 340 the first with two. 600 is the width that cardsShareTheRow() lays
    // out.
    void theGridFollowsTheWidth_data()
    {
        QTest::addColumn<int>("largura");
        QTest::addColumn<int>("colunas");
        QTest::newRow("839") << 839 << 3;
        QTest::newRow("840") << 840 << 4;
        QTest::newRow("600") << 600 << 3;
        QTest::newRow("560") << 560 << 3;
        QTest::newRow("559") << 559 << 2;
        QTest::newRow("340") << 340 << 2;
        QTest::newRow("339") << 339 << 1;
    }
    void theGridFollowsTheWidth()
    {
        QFETCH(int, largura);
        QFETCH(int, colunas);
        QCOMPARE(EcossistemaRodape::colunas(largura), colunas);
    }

    // At 600 the cards stand three to a row, (600 − 20) / 3 wide, 10 apart,
    // and the product's own brand has none.
    void cardsShareTheRow()
    {
        auto context = galleryContext(false, u"en"_s, false);
        auto preferencias = std::make_shared<MemoryPreferenceStore>();
        // The feed must be stored before the footer is built, as the footer is handed a source
        // that cannot supply one later.
        preferencias->seed(EcossistemaFonte::chaveFeed, feed(4, false));
        auto *rodape = new EcossistemaRodape(*context, u"m0"_s, u"Plimor by Wendax"_s, semRede(), preferencias);
        // Declared after the context, so it is destroyed first and takes the footer with it while
        // the context is still there.
        std::unique_ptr<QWidget> janela(galleryWindow(QSize(636, 700), context->colors().surface));
        layout::Column{rodape}.attachTo(janela.get());
        janela->show();
        // Three cards mean that the stored feed is showing; the next wait is for the layout, which
        // gives the grid 600 of the window's 636.
        QVERIFY(spinUntil([&] { return rodape->cartoes().size() == 3; }));
        QVERIFY(spinUntil([&] { return rodape->cartoes()[0]->parentWidget()->width() == 600; }));
        const QList<detail::CartaoMarca *> cartoes = rodape->cartoes();
        for (const detail::CartaoMarca *cartao : cartoes) {
            // 580 / 3 is 193.33, so whole-pixel widths of 193 and 194 pass, which lets the row
            // share out the remainder.
            QVERIFY(qAbs(cartao->width() - (600 - 20) / 3.0) <= 1);
            QCOMPARE(cartao->y(), 0);
        }
        // QRect::right() is x + width − 1, hence the extra 1: a card at 0 that is 193 wide has its
        // right at 192, and with the next at 203 the gap is 203 − 192 − 1 = 10.
        QCOMPARE(cartoes[1]->x() - cartoes[0]->geometry().right() - 1, 10);
        QCOMPARE(cartoes[0]->objectName(), u"ecossistema-marca-m1"_s);
    }

    // A white logo alone: none in a light theme (the badge), the white one
    // in a dark theme; one that cannot be loaded (here: no client at all)
    // leaves the badge too.
    void whiteLogoOnlyShowsInTheDark_data()
    {
        QTest::addColumn<bool>("escuro");
        QTest::addColumn<std::optional<QString>>("logo");
        QTest::newRow("light") << false << std::optional<QString>();
        QTest::newRow("dark") << true << std::optional<QString>(u"https://wendax.com/logos/b.png"_s);
    }
    void whiteLogoOnlyShowsInTheDark()
    {
        QFETCH(bool, escuro);
        QFETCH(std::optional<QString>, logo);
        auto context = galleryContext(escuro, u"en"_s, false);
        EcossistemaMarca marca{
            u"a"_s,       u"Alpha"_s, u"https://a.com"_s, {}, std::nullopt, u"https://wendax.com/logos/b.png"_s,
            std::nullopt, {}};
        detail::CartaoMarca cartao(
            *context, marca, std::nullopt, [] {}, EcossistemaRodape::pastaLogos(u"https://wendax.com/marcas.json"_s));
        cartao.resize(200, 84);
        cartao.show();
        // This is the logo chosen for the theme, not the outcome of loading it, so it can be
        // compared at once.
        QCOMPARE(cartao.logo(), logo);
        // Both rows end with the badge: the light one has no logo to load, and the dark one falls
        // back when its load fails, which may take a few turns of the event loop.
        QVERIFY(spinUntil([&] { return cartao.mostraSelo(); }));
        QVERIFY(cartao.height() >= 84);
        QCOMPARE(cartao.accessibleName(), u"Alpha"_s);
    }

    void labelsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("idioma");
        QTest::addColumn<QString>("titulo");
        QTest::newRow("ja") << u"ja"_s << u"Wendax エコシステム"_s;
        QTest::newRow("pt") << u"pt"_s << u"Ecossistema Wendax"_s;
    }
    void labelsFollowTheLanguage()
    {
        QFETCH(QString, idioma);
        QFETCH(QString, titulo);
        auto context = galleryContext(false, idioma, false);
        // With nothing stored and the fetch failing, the snapshot stays. The own brand is
        // therefore named by its id there, "plimor", and not by the m0 of the made-up feeds.
        EcossistemaRodape rodape(*context, u"plimor"_s, u"Plimor by Wendax"_s, semRede(),
                                 std::make_shared<MemoryPreferenceStore>());
        auto *label = rodape.findChild<QLabel *>(u"ecossistema-titulo"_s);
        QVERIFY(label);
        QCOMPARE(label->text(), titulo);
        // The snapshot first: every brand but the product's own.
        QCOMPARE(rodape.cartoes().size(), ecossistemaRetrato().marcas.size() - 1);
    }

    // Pictures: the snapshot, a stored feed with links, one to four
    // columns, both themes, three languages and Spanish, two text sizes.
    void gallery_data()
    {
        QTest::addColumn<bool>("escuro");
        QTest::addColumn<QString>("idioma");
        QTest::addColumn<bool>("grande");
        // Two themes, four languages and two text sizes make 16 rows, and gallery() saves five
        // pictures for each. The row's name also ends the picture's file name, which keeps the
        // files apart.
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
        // Spanish has no client table: its row reads English, as a remote
        // pack would leave the module.
        auto context = galleryContext(escuro, idioma == u"es" ? u"en"_s : idioma, grande);
        if (idioma == u"es") {
            static const PlimorTheme &tema = plimorTheme(escuro ? Brightness::dark : Brightness::light, u"es"_s, false);
            context->setTheme(tema);
        }
        // Each feed has one brand more than its columns, as m0 gets no card. Less the 24 of
        // padding and the 36 that cardsShareTheRow() finds beside the grid, 900 leaves 840 for
        // four columns, 640 leaves 580 for three, 420 leaves 360 for two and 320 leaves 260 for
        // one.
        for (const auto &[nome, largura, guardado] :
             std::initializer_list<std::tuple<QString, int, QString>>{{u"snapshot"_s, 640, QString()},
                                                                      {u"feed-4"_s, 900, feed(5, true)},
                                                                      {u"feed-3"_s, 640, feed(4, true)},
                                                                      {u"feed-2"_s, 420, feed(3, false)},
                                                                      {u"feed-1"_s, 320, feed(2, true)}}) {
            auto preferencias = std::make_shared<MemoryPreferenceStore>();
            // The "snapshot" entry has no text to store, so its footer starts from an empty store.
            if (!guardado.isEmpty())
                preferencias->seed(EcossistemaFonte::chaveFeed, guardado);
            std::unique_ptr<QWidget> janela(galleryWindow(QSize(largura, 600), context->colors().surface));
            auto *rodape = new EcossistemaRodape(*context, u"m0"_s, u"Plimor by Wendax"_s, semRede(), preferencias);
            layout::Column{rodape, layout::Stretch{}}.padding(12).attachTo(janela.get());
            janela->show();
            // The first card being m1 shows that the stored feed has replaced the snapshot. The
            // size is tested first because indexing an empty list is not allowed.
            if (!guardado.isEmpty())
                QVERIFY(spinUntil([&] {
                    return rodape->cartoes().size() >= 1 &&
                           rodape->cartoes()[0]->objectName() == u"ecossistema-marca-m1"_s;
                }));
            QTest::qWait(30);
            // The window is fitted to the footer's height at its inner width, the 24 being 12 of
            // padding on each side. A heightForWidth() of zero or less, as Qt gives when height
            // does not depend on width, falls back to the size hint.
            janela->resize(largura, rodape->heightForWidth(largura - 24) > 0 ? rodape->heightForWidth(largura - 24) + 24
                                                                             : rodape->sizeHint().height() + 24);
            // The resize lays the footer out again, so the picture waits for that to finish.
            QTest::qWait(30);
            QVERIFY(
                saveGalleryShot(janela.get(), u"ecossistema-"_s + nome + u'-' + gallerySuffix(escuro, idioma, grande)));
        }
    }
};

PLIMOR_UI_TEST_MAIN(EcossistemaViewsTest)

#include "tst_ecossistema_views.moc"
