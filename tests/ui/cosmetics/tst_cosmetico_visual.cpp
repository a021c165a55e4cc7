// The catalogue item's view: the picture it asks for at a size, the loop it
// moves in and when its clock may run, against the double's feed.

#include "cosmetics/cosmetico_item.h"
#include "support/test_main/test_main.h"

#include "core/json/readers.h"
#include "support/async_test.h"
#include "support/fake_service/fake_cosmetics_feed.h"
#include "support/fake_service/fake_service.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/kit/motion/frame_pulse.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace plimor;
using namespace plimor::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Used both for the media address of the items and for the edition that aServedPictureLoads()
// publishes. The two must match, or the picture would be asked for where nothing is served.
const QString visualEdition = u"2026.02.01.2"_s;

// Compares each axis with an absolute tolerance, since a rotation goes through sine and cosine and
// can leave a tiny remainder where the table says 0 or 50.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

} // namespace

// Every row gets a fresh fixture, context and window through init() and cleanup(). The views take
// the fixture's clock, so animation time moves only when a test calls advance(), and loop
// positions can be compared exactly.
class CosmeticoVisualTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    // Built from the running service's root, so it can be used only after init() has started the
    // fixture.
    QUrl mediaBase() { return QUrl(fakeCosmeticsRoot(*_fixture.service) + visualEdition + u"/midia/"_s); }

    // The default loop of 3600 ms makes the positions easy to read: 900 ms is a quarter and 1800
    // ms a half. An empty movement leaves out the animation entry that sets type and duration.
    CosmeticoItem item(const QString &id, const QString &movimento = u"pulso"_s, qint64 duracao = 3600)
    {
        JsonMap map = fakeCosmeticItem(id, u"efeito"_s, u"rara"_s, movimento);
        if (!movimento.isEmpty())
            map.insert(u"animacao"_s, JsonMap{{u"tipo"_s, movimento}, {u"duracao_ms"_s, duracao}});
        return CosmeticoItem::deJson(map, mediaBase());
    }

    // The view is returned without a parent, so the caller must give it an owner: a layout, as in
    // shown(), or a unique_ptr, as in theBoxFollowsThePicture().
    CosmeticoVisual *visual(CosmeticoItem shown, qreal size, bool animate, PlimorImage::ErrorBuilder reserva = {})
    {
        return new CosmeticoVisual(*_context, std::move(shown), size, animate, nullptr, std::move(reserva), nullptr,
                                   *_fixture.clock);
    }

    // Hands the view to a new window, which then owns it; any earlier window goes, with its
    // widgets. The stretch takes up the spare height so that the view stays at the top.
    CosmeticoVisual *shown(CosmeticoVisual *view)
    {
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        column->addWidget(view);
        column->addStretch();
        _window->resize(400, 400);
        _window->show();
        return view;
    }

    // Asks whether the pulse shared by this clock holds the view's loop. This is not the same as
    // relogioCorre(): a view scrolled out of sight is dropped by the pulse while its loop still
    // counts as running.
    bool ticking(const CosmeticoVisual *view) { return FramePulse::of(*_fixture.clock).holds(&view->relogio()); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        // Motion is switched on explicitly, so each test starts from the same setting and those
        // about reduced motion change it themselves.
        _context->setAnimationsDisabled(false);
    }

    // Runs after each row, also after a failed one. The window goes first because its views use
    // both the context and the fixture's clock.
    void cleanup()
    {
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // The expected value is width times ratio, rounded up and kept between 64 and 1024: 22 at 1.25
    // is 27.5 and rises to 64, 100.2 at 1 becomes 101, and 600 at 2 is 1200 and comes down to
    // 1024.
    void pixelsAsked_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("pixels");
        QTest::newRow("40 at 2") << 40.0 << 2.0 << 80;
        QTest::newRow("100 at 2") << 100.0 << 2.0 << 200;
        QTest::newRow("22 at 1.25, raised") << 22.0 << 1.25 << 64;
        QTest::newRow("100.2 at 1, up") << 100.2 << 1.0 << 101;
        QTest::newRow("600 at 2, clamped") << 600.0 << 2.0 << 1024;
    }

    void pixelsAsked()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, ratio);
        QFETCH(int, pixels);
        QCOMPARE(CosmeticoVisual::pixelsPara(width, ratio), pixels);
    }

    // The height follows the proportions of the chosen picture: a 120 by 60 preview shown 100 wide
    // gives a box of 100 by 50. The expected 100 pixels hold for a device pixel ratio of 1.
    void theBoxFollowsThePicture()
    {
        JsonMap map = fakeCosmeticItem(u"largo"_s, u"fundo"_s, u"comum"_s);
        map.insert(u"previa"_s, fakeCosmeticMedia(u"largo"_s, 120, 60));
        std::unique_ptr<CosmeticoVisual> view(visual(CosmeticoItem::deJson(map, mediaBase()), 100, false));
        QCOMPARE(view->pixelsPedidos(), 100);
        QCOMPARE(view->midia(), view->item().previa());
        QCOMPARE(view->size(), QSize(100, 50));
        QCOMPARE(view->imagem()->options().url, view->item().previa().uri().toString());
        QCOMPARE(view->imagem()->options().fit, BoxFit::contain);

        // A larger size picks another picture, and the view asks for it.
        view->setCampos(view->item(), 300, false);
        // 300 pixels are more than the 120 wide preview has, so the 512 entry is taken and the box
        // becomes square. The lookup is dereferenced directly, so the double's item must keep an
        // entry under 512.
        QCOMPARE(view->midia(), *view->item().tamanhos().find(512));
        QCOMPARE(view->imagem()->options().url, view->item().tamanhos().find(512)->uri().toString());
        QCOMPARE(view->size(), QSize(300, 300));
    }

    // Each row says where the middle of the top edge, (50, 0), lands in a box of 100 by 100. Spin
    // turns clockwise about the centre, so a quarter takes it to (100, 50). Pulse shrinks towards
    // the centre, to 0.97 at a quarter (y = 1.5) and 0.94 at a half (y = 3). Float moves it down
    // 2.5 at a quarter and has it back at a half.
    void movements_data()
    {
        QTest::addColumn<QString>("movement");
        QTest::addColumn<double>("phase");
        QTest::addColumn<QPointF>("topCentre");
        const QRectF box(0, 0, 100, 100);
        QTest::newRow("spin at 0") << u"rotacao"_s << 0.0 << QPointF(50, 0);
        QTest::newRow("spin at a quarter") << u"rotacao"_s << 0.25 << QPointF(100, 50);
        QTest::newRow("spin at a half") << u"rotacao"_s << 0.5 << QPointF(50, 100);
        QTest::newRow("pulse at 0") << u"pulso"_s << 0.0 << QPointF(50, 0);
        QTest::newRow("pulse at a quarter") << u"pulso"_s << 0.25 << QPointF(50, 50 - 50 * 0.97);
        QTest::newRow("pulse at a half") << u"pulso"_s << 0.5 << QPointF(50, 50 - 50 * 0.94);
        QTest::newRow("float at 0") << u"flutuar"_s << 0.0 << QPointF(50, 0);
        QTest::newRow("float at a quarter") << u"flutuar"_s << 0.25 << QPointF(50, 2.5);
        QTest::newRow("float at a half") << u"flutuar"_s << 0.5 << QPointF(50, 0);
        QTest::newRow("still") << QString() << 0.25 << QPointF(50, 0);
    }

    void movements()
    {
        QFETCH(QString, movement);
        QFETCH(double, phase);
        QFETCH(QPointF, topCentre);
        // The transform is computed from movement, phase and box alone, so no view or clock is
        // needed.
        const QTransform transform =
            CosmeticoVisual::transformacao(movimentoCosmeticoDe(movement), phase, QRectF(0, 0, 100, 100));
        QVERIFY2(
            near(transform.map(QPointF(50, 0)), topCentre),
            qPrintable(u"(%1, %2)"_s.arg(transform.map(QPointF(50, 0)).x()).arg(transform.map(QPointF(50, 0)).y())));
    }

    // The loop needs three things at once: being asked to animate, an item with a movement, and
    // motion not reduced. Each of the last three rows takes away exactly one of them.
    void theClockRunsOnlyWhenAllowed_data()
    {
        QTest::addColumn<bool>("animate");
        QTest::addColumn<QString>("movement");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("runs");
        QTest::newRow("asked, moving") << true << u"rotacao"_s << false << true;
        QTest::newRow("not asked") << false << u"rotacao"_s << false << false;
        QTest::newRow("no movement") << true << QString() << false << false;
        QTest::newRow("motion reduced") << true << u"rotacao"_s << true << false;
    }

    void theClockRunsOnlyWhenAllowed()
    {
        QFETCH(bool, animate);
        QFETCH(QString, movement);
        QFETCH(bool, reduced);
        QFETCH(bool, runs);
        // Set before the view is built, so this covers the state a view starts in; a change while
        // it is shown belongs to reducedMotionStopsAndResumesInPlace().
        _context->setAnimationsDisabled(reduced);
        CosmeticoVisual *view = shown(visual(item(u"x"_s, movement), 100, animate));
        QCOMPARE(view->relogioCorre(), runs);
        QCOMPARE(ticking(view), runs);
        _fixture.clock->advance(900ms);
        // 900 ms of a 3600 ms loop is exactly 0.25. A loop that may not run stays at 0 however far
        // the clock moves.
        QCOMPARE(view->relogio().value(), runs ? 0.25 : 0.0);
    }

    void reducedMotionStopsAndResumesInPlace()
    {
        _context->setAnimationsDisabled(true);
        CosmeticoVisual *view = shown(visual(item(u"x"_s, u"pulso"_s), 100, true));
        // Kept to compare by address later: a rebuilt picture would be a different object.
        PlimorImage *picture = view->imagem();
        QVERIFY(!view->relogioCorre());
        QCOMPARE(view->relogio().value(), 0.0);
        _context->setAnimationsDisabled(false);
        QVERIFY(view->relogioCorre());
        // The same picture: nothing was rebuilt.
        QCOMPARE(view->imagem(), picture);
        _fixture.clock->advance(1800ms);
        QCOMPARE(view->relogio().value(), 0.5);
        _context->setAnimationsDisabled(true);
        // Reducing motion does not freeze the loop at 0.5 but takes it back to 0, the resting
        // position, and the pulse lets go of it.
        QCOMPARE(view->relogio().value(), 0.0);
        QVERIFY(!ticking(view));
    }

    void anotherCycleRestartsTheLoop()
    {
        CosmeticoVisual *view = shown(visual(item(u"x"_s, u"rotacao"_s, 3600), 100, true));
        _fixture.clock->advance(900ms);
        view->setCampos(item(u"y"_s, u"rotacao"_s, 2000), 100, true);
        QCOMPARE(view->relogio().duration(), 2000ms);
        QVERIFY(view->relogioCorre());
        // Goes on from where it stood, at the new pace.
        _fixture.clock->advance(500ms);
        // The first 900 of 3600 ms left the loop at 0.25, and 500 of 2000 ms adds another 0.25. A
        // loop sent back to zero by the new duration would read 0.25 here.
        QCOMPARE(view->relogio().value(), 0.5);
    }

    void scrolledOutLeavesThePulse()
    {
        auto *area = new QScrollArea;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        CosmeticoVisual *view = visual(item(u"x"_s, u"rotacao"_s), 100, true);
        column->addWidget(view);
        auto *filler = new QLabel(u"filler"_s);
        // Far taller than the 300 pixel window, so scrolling to the end takes the view completely
        // out of sight.
        filler->setFixedHeight(2000);
        column->addWidget(filler);
        // The body already has its layout and contents here, as QScrollArea expects; the area
        // takes ownership of it.
        area->setWidget(body);
        _window = std::make_unique<QWidget>();
        auto *frame = new QVBoxLayout(_window.get());
        frame->addWidget(area);
        _window->resize(300, 300);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QVERIFY(spinUntil([&] { return ticking(view); }));

        // Whether the view is in sight is followed through real events, so the test spins the
        // event loop and leaves the fixture's clock alone.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QVERIFY(spinUntil([&] { return !ticking(view); }));
        // Still running on its clock: back in view it goes on where the time says.
        QVERIFY(view->relogioCorre());
        area->verticalScrollBar()->setValue(0);
        QVERIFY(spinUntil([&] { return ticking(view); }));
    }

    void aBrokenPictureShowsTheFallback()
    {
        JsonMap map = fakeCosmeticItem(u"quebrado"_s, u"efeito"_s, u"rara"_s, u"pulso"_s);
        // Named by the card but served by no one.
        const CosmeticoItem broken = CosmeticoItem::deJson(map, mediaBase());
        // No route serves this picture, so strict mode is turned off before the view is built and
        // asks for it.
        _fixture.service->setStrict(false);
        // A QPointer turns null when its widget is deleted, so the later check shows that the
        // fallback was both made and is still alive.
        QPointer<QWidget> fallback;
        const PlimorImage::ErrorBuilder reserva = [&fallback](PlimorContext &, const QString &) {
            auto *made = new QLabel(u"fallback"_s);
            fallback = made;
            return made;
        };
        CosmeticoVisual *view = shown(visual(broken, 100, false, reserva));
        QVERIFY(spinUntil([&] { return view->imagem()->phase() == PlimorImage::Phase::failed; }));
        QVERIFY(fallback);
        // The widget made by the builder must itself be the overlay, not merely have been created.
        QCOMPARE(view->imagem()->overlay(), fallback.data());
    }

    void aServedPictureLoads()
    {
        JsonList items{fakeCosmeticItem(u"servido"_s, u"efeito"_s, u"rara"_s, u"pulso"_s)};
        // Published before the view is built, under the same edition that mediaBase() points to,
        // and from the same map the item is then read from.
        addFakeCosmeticsEdition(*_fixture.service, visualEdition, items);
        const CosmeticoItem served = CosmeticoItem::deJson(object(items.at(0)), mediaBase());
        CosmeticoVisual *view = shown(visual(served, 100, false));
        // Waits for any end to the loading rather than for success, so a failed load reaches the
        // next check and prints its error instead of running out the wait.
        QVERIFY(spinUntil([&] { return view->imagem()->phase() != PlimorImage::Phase::loading; }));
        QVERIFY2(view->imagem()->phase() == PlimorImage::Phase::loaded, qPrintable(view->imagem()->error()));
        QVERIFY(!view->imagem()->image().isNull());
        // The image held is no wider than the 100 pixels asked for at a ratio of 1.
        QVERIFY(view->imagem()->image().width() <= 100);
    }
};

// As the class sits in a .cpp file, its moc output is included after it.
PLIMOR_UI_TEST_MAIN(CosmeticoVisualTest)
#include "tst_cosmetico_visual.moc"
