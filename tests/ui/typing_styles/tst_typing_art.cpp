// The typing line's art from the cosmetics catalogue: which cards it draws,
// that it takes no room until one can be drawn, and that lines showing one
// piece share one request.

#include "cosmetics/cosmetico_catalogo.h"
#include "support/test_main/test_main.h"

#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/linha_digitando.h"
#include "ui/typing_styles/typing_art.h"

#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The card's path contains the edition, so the seeded card, the item in the style and the counted
// request must share this value. For "estrela" the path ends in "/2026.01.15.1/id/estrela.json".
const QString artEdition = u"2026.01.15.1"_s;

} // namespace

// Lines are built with the real typingArtBuilder over a catalogue that reads from the fake
// service, and the cases look at the TypingArt inside them and at the requests that reached the
// service. Cards arrive asynchronously, so a case waits for the request first and for the drawing
// after it.
class TypingArtTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    FakeService &service() { return *_fixture.service; }

    // Counts the GETs for one card. The cases use it both as the sign that a line has asked and as
    // the proof of how often it did.
    int cardRequests(const QString &id)
    {
        return service().count("GET", u"/assets/conteudo/cosmeticos/"_s + artEdition + u"/id/"_s + id + u".json"_s);
    }

    // Puts the lines in a new shown window, which owns them. The returned pointers last until
    // cleanup or the next call, since either destroys that window.
    QList<LinhaDigitando *> lines(int count, const QString &id)
    {
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        QList<LinhaDigitando *> made;
        for (int i = 0; i < count; ++i) {
            // The style ids differ (s0, s1, s2) while the item and edition stay the same, so lines
            // can share a request only through the item.
            const EstiloDigitando style(u"s%1"_s.arg(i), u"types"_s, {ItemDigitando(id, artEdition)});
            auto *line = new LinhaDigitando(*_context, u"Bruno"_s, u"en"_s, style, typingArtBuilder(*_context), true);
            column->addWidget(line);
            made.append(line);
        }
        column->addStretch();
        _window->resize(480, 300);
        _window->show();
        return made;
    }

    // The search goes through nested children, because the art sits in a box inside the line. It
    // gives null when the line holds no art.
    static TypingArt *artOf(LinhaDigitando *line) { return line->findChild<TypingArt *>(); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // The catalogue needs the running service and clock, so it comes after start(). It is in
        // place before a line can ask for a card.
        _fixture.state->services().cosmeticsCatalog =
            std::make_shared<CosmeticoCatalogo>(fakeCosmeticsRoot(service()), *_fixture.clock);
        _context = stateContext(_fixture.state.get());
        // The rows of theChecks use the same id and edition and each waits for a request of its
        // own. A card remembered from the row before would leave that wait unmet.
        resetTypingArtLookup();
    }

    void cleanup()
    {
        // The lines hold the context by reference and the context was built from the fixture's
        // state, so they go in that order.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // A row replaces one key of a card that is otherwise drawn; an empty key leaves the card as it
    // is.
    void theChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("a moving effect") << QString() << Json() << true;
        QTest::newRow("a frame") << u"tipo"_s << Json(u"moldura"_s) << false;
        // The key stays in the card with a null value; it is not removed.
        QTest::newRow("no movement") << u"animacao"_s << Json(nullptr) << false;
        QTest::newRow("no licence entry") << u"licenca"_s << Json(JsonMap{{u"autor"_s, u"Lia"_s}}) << false;
        QTest::newRow("an empty licence")
            << u"licenca"_s << Json(JsonMap{{u"autor"_s, u"Lia"_s}, {u"licenca"_s, u""_s}}) << false;
        QTest::newRow("reserved to plimor") << u"exclusivo_de"_s << Json(u"plimor"_s) << true;
        QTest::newRow("reserved to another product") << u"exclusivo_de"_s << Json(u"orvane"_s) << false;
        // An empty product list restricts nothing, while a list that names others has to name
        // plimor too.
        QTest::newRow("offered to every product") << u"produtos"_s << Json(JsonList{}) << true;
        QTest::newRow("offered to others only") << u"produtos"_s << Json(JsonList{u"orvane"_s}) << false;
        QTest::newRow("offered to others and plimor")
            << u"produtos"_s << Json(JsonList{u"orvane"_s, u"plimor"_s}) << true;
        QTest::newRow("a malformed card") << u"tags"_s << Json(u"estrela"_s) << false;
    }

    void theChecks()
    {
        QFETCH(QString, key);
        QFETCH(Json, value);
        QFETCH(bool, drawn);
        JsonMap card = fakeCosmeticItem(u"estrela"_s, u"efeito"_s, u"rara"_s, u"rotacao"_s);
        if (!key.isEmpty())
            card.insert(key, value);
        // The card is served before the line exists, so the request that the line sets off finds
        // its answer.
        addFakeCosmeticsEdition(service(), artEdition, JsonList{card}, false);
        LinhaDigitando *line = lines(1, u"estrela"_s).first();
        TypingArt *art = artOf(line);
        QVERIFY(art);
        // Nothing, not even a gap, while the card is on its way.
        QVERIFY(!art->drawn());
        QCOMPARE(art->size(), QSize(0, 0));
        // Seeing the request first gives a refusal its meaning: the card was asked for and still
        // not drawn.
        QVERIFY(spinUntil([&] { return cardRequests(u"estrela"_s) == 1; }));
        // The answer lands within a few turns; a refused card never draws.
        spinUntil([&] { return art->drawn(); }, drawn ? 5000 : 300);
        QCOMPARE(art->drawn(), drawn);
        QCOMPARE(art->size(), drawn ? QSize(TypingArt::side, TypingArt::side) : QSize(0, 0));
        QWidget *box = art->parentWidget();
        // The box around the art has to hide as well, or the line would keep a gap for a refused
        // card.
        QCOMPARE(box->isVisible(), drawn);
        if (drawn) {
            auto *visual = art->findChild<CosmeticoVisual *>();
            QVERIFY(visual);
            QCOMPARE(visual->tamanho(), qreal(TypingArt::side));
            QVERIFY(visual->animar());
        }
    }

    void aMissingCardDrawsNothing()
    {
        // No card is seeded for this id, so strict mode is turned off before the line sends its
        // request.
        service().setStrict(false);
        LinhaDigitando *line = lines(1, u"sumida"_s).first();
        QVERIFY(spinUntil([&] { return cardRequests(u"sumida"_s) == 1; }));
        // The condition is never true, so this spends the whole 200 turning the event loop and
        // gives the answer time to arrive.
        spinUntil([] { return false; }, 200);
        QVERIFY(!artOf(line)->drawn());
        QVERIFY(!artOf(line)->parentWidget()->isVisible());
    }

    void threeLinesShareOneRequest()
    {
        addFakeCosmeticsEdition(service(), artEdition,
                                JsonList{fakeCosmeticItem(u"coracao"_s, u"efeito"_s, u"rara"_s, u"pulso"_s)}, false);
        const QList<LinhaDigitando *> made = lines(3, u"coracao"_s);
        QVERIFY(spinUntil([&] {
            return std::all_of(made.begin(), made.end(), [](LinhaDigitando *line) { return artOf(line)->drawn(); });
        }));
        // Counted once all three have drawn, when each line already has its card: three arts, one
        // GET.
        QCOMPARE(cardRequests(u"coracao"_s), 1);
    }

    void noCatalogueDrawsNothing()
    {
        // Without a catalogue the art does not even begin to draw, so there is nothing to wait for
        // and no request is counted.
        _fixture.state->services().cosmeticsCatalog.reset();
        LinhaDigitando *line = lines(1, u"estrela"_s).first();
        QVERIFY(!artOf(line)->drawing());
        QCOMPARE(cardRequests(u"estrela"_s), 0);
    }
};

PLIMOR_UI_TEST_MAIN(TypingArtTest)
#include "tst_typing_art.moc"
