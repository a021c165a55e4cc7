/*
 * Checks the decoration recipes in two ways: by the primitives they issue and by the pixels they
 * produce. record() paints onto a recording device and returns the calls in drawing order, which
 * many tests index directly, so a recipe that changes its order of drawing also changes what these
 * tests look at. render() paints onto a transparent image, for comparing pictures and finding
 * stray pixels. Sweeping gradients are read through gradientAt, which lets Qt rasterise the
 * recorded pen's brush and samples it by angle.
 */
#include "recording_paint_device.h"
#include "support/ui_test.h"
#include "ui/kit/decor/decor_painter.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>

#include <cmath>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const DecorSpec &spec(const QString &id)
{
    const DecorSpec *found = plimorDecor().find(id);
    Q_ASSERT(found);
    return *found;
}

QList<PaintCall> record(const DecorSpec &decoration, QSizeF size, double t, QSize device = {400, 400})
{
    // The inner block ends the painter before the calls are read and before the recorder goes
    // away. The list is returned by value, so it outlives the recorder.
    RecordingPaintDevice recorder(device);
    {
        QPainter painter(&recorder);
        paintDecor(painter, size, decoration, t);
    }
    return recorder.calls();
}

QImage render(const DecorSpec &decoration, QSize size, double t, QSize canvas = {})
{
    // A canvas larger than the box makes paint outside the box visible; without one the image is
    // exactly the box and would crop it.
    QImage image(canvas.isEmpty() ? size : canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so comparing pictures or testing for alpha 0 needs this
    // fill.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintDecor(painter, size, decoration, t);
    // Painting has to end before the image leaves the function, as a painter must not be active on
    // a device that is moved or destroyed.
    painter.end();
    return image;
}

QColor colourOf(QBrush brush)
{
    return brush.color();
}

// The colour Qt's own rasteriser gives a stroke's gradient at a clockwise
// screen angle, sampled well away from anything else.
QColor gradientAt(const PaintCall &call, QPointF centre, double angle)
{
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The brush fills the whole canvas and not just the ring, since a conical gradient's colour
    // depends on the angle alone and can then be read at any radius.
    painter.fillRect(image.rect(), call.pen.brush());
    painter.end();
    // Screen y grows downwards, so a growing angle turns clockwise: with centre (200, 200), an
    // angle of pi / 2 samples (200, 350). The radius of 150 stays inside the canvas of 400.
    const QPointF at = centre + 150 * QPointF(std::cos(angle), std::sin(angle));
    return image.pixelColor(at.toPoint());
}

bool near(const QColor &a, const QColor &b, int tolerance = 14)
{
    // Compares each channel, alpha included; the slack takes up the rounding to whole pixels and
    // the gradient's colour steps.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QList<PaintCall> withConicalPen(const QList<PaintCall> &calls)
{
    // Drawing order is kept, so an index into the result follows the order in which the recipe
    // drew its sweeps. A solid brush has no gradient, hence the null test before the type is read.
    QList<PaintCall> found;
    for (const PaintCall &call : calls)
        if (call.pen.brush().gradient() && call.pen.brush().gradient()->type() == QGradient::ConicalGradient)
            found << call;
    return found;
}

} // namespace

// Holds no state: each test paints onto fresh devices through the helpers above, so tests can run
// alone or in any order.
class DecorPainterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptySizeDrawsNothing_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("no width") << QSizeF(0, 40);
        QTest::newRow("no height") << QSizeF(40, 0);
        QTest::newRow("negative") << QSizeF(-5, 40);
    }

    void emptySizeDrawsNothing()
    {
        QFETCH(QSizeF, size);
        // A frame and a theme are both tried, so that neither kind leaves even a background
        // behind.
        QVERIFY(record(spec(u"frame_anim_halo"_s), size, 0.3).isEmpty());
        QVERIFY(record(spec(u"theme_ocean"_s), size, 0.3).isEmpty());
    }

    // The fallback is one ring R stroked (c0, u), which also shows the
    // shared geometry: S the shorter side, u never under 1.4.
    void unknownStyleDrawsOneRing_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("unit");
        // The expected figures are 0.445 S for the radius and 0.035 S for the unit. S 20 gives
        // 0.7, raised to 1.4; S 40 gives exactly 1.4; S 100 gives 3.5.
        QTest::newRow("S 20, unit floor") << QSizeF(20, 20) << QPointF(10, 10) << 8.9 << 1.4;
        QTest::newRow("S 100") << QSizeF(100, 100) << QPointF(50, 50) << 44.5 << 3.5;
        QTest::newRow("tall box uses its width") << QSizeF(40, 100) << QPointF(20, 50) << 17.8 << 1.4;
    }

    void unknownStyleDrawsOneRing()
    {
        QFETCH(QSizeF, size);
        QFETCH(QPointF, centre);
        QFETCH(double, radius);
        QFETCH(double, unit);
        // Works on a copy, so the shared table stays as it is. The test expects the capitalised
        // style to match no recipe and end in the fallback.
        DecorSpec odd = spec(u"frame_gold"_s);
        odd.style = u"Gold"_s;
        const QList<PaintCall> calls = record(odd, size, 0.3);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].kind, PaintCall::ellipse);
        QVERIFY(!calls[0].filled());
        QCOMPARE(calls[0].pen.color(), QColor::fromRgba(odd.palette[0]));
        QVERIFY(qFuzzyCompare(calls[0].pen.widthF(), unit));
        QCOMPARE(calls[0].pen.capStyle(), Qt::RoundCap);
        const QRectF box = calls[0].bounds();
        QVERIFY(qFuzzyCompare(box.center().x(), centre.x()) && qFuzzyCompare(box.center().y(), centre.y()));
        // The recorded outline leaves out the pen's width, so half the box is the radius to the
        // middle of the stroke.
        QVERIFY(std::abs(box.width() / 2 - radius) < 1e-9);
    }

    // The bright arc turns clockwise on screen; Qt's conical gradient turns
    // the other way, so this checks the mirrored stops against its rasteriser.
    void haloSweepsClockwiseFromItsPhase_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("start");
        QTest::newRow("t 0 starts at 0") << 0.0 << 0.0;
        QTest::newRow("t 0.25 points down") << 0.25 << M_PI / 2;
        QTest::newRow("t 1 starts at 0") << 1.0 << 0.0;
        // The expected start is t of a whole turn, and t = 1 wraps back to 0.
        QTest::newRow("t 0.6") << 0.6 << 2 * M_PI * 0.6;
    }

    void haloSweepsClockwiseFromItsPhase()
    {
        QFETCH(double, t);
        QFETCH(double, start);
        const DecorSpec &halo = spec(u"frame_anim_halo"_s);
        // The box matches the 400 by 400 canvas in gradientAt, so the recorded gradient's centre
        // falls on (200, 200) there.
        const QList<PaintCall> sweeps = withConicalPen(record(halo, {400, 400}, t));
        QCOMPARE(sweeps.size(), 1);
        const QPointF centre(200, 200);
        const auto colour = [&](int index) { return QColor::fromRgba(halo.palette[index]); };
        const double tau = 2 * M_PI;
        QVERIFY2(near(gradientAt(sweeps[0], centre, start + 0.35 * tau), colour(1)), "c1 at 0.35 of a turn");
        QVERIFY2(near(gradientAt(sweeps[0], centre, start + 0.6 * tau), colour(0)), "c0 at 0.6 of a turn");
        QVERIFY2(near(gradientAt(sweeps[0], centre, start + 0.85 * tau), colour(2)), "c2 at 0.85 of a turn");
        // Sampled a little after the start, because at the start itself the last and first stops
        // meet. For t = 0.25 this reads the angle at 0.28 of a turn.
        QVERIFY2(gradientAt(sweeps[0], centre, start + 0.03 * tau).alpha() < 40, "clear just after the start");
    }

    // Each pulse trails a tail that brightens clockwise up to the pulse; the
    // turn outside the tail holds the clamped ends.
    void circuitTailFadesInTowardsThePulse()
    {
        const DecorSpec &circuit = spec(u"frame_anim_circuit"_s);
        const double t = 0.1;
        const QList<PaintCall> tails = withConicalPen(record(circuit, {400, 400}, t));
        QCOMPARE(tails.size(), 2);
        const QColor full = QColor::fromRgba(circuit.palette[1]);
        for (int i = 0; i < 2; ++i) {
            // The fraction wraps at a whole turn, and the two pulses lie half a turn apart. With t
            // = 0.1 the first tail runs from 0.628 to 1.128 radians and the second from 3.770 to
            // 4.270: each is 0.5 long and ends at its pulse.
            const double a = 2 * M_PI * (i / 2.0 + t - std::floor(i / 2.0 + t)) + 0.5;
            const QPointF centre(200, 200);
            const QColor atPulse = gradientAt(tails[i], centre, a - 0.01);
            QVERIFY2(atPulse.alpha() > 0.7 * 255 && near(QColor(atPulse.rgb()), full), "bright at the pulse");
            // Halfway along the tail the alpha should be near half its peak; the wide range still
            // rules out a tail that is flat or cut off.
            const int middle = gradientAt(tails[i], centre, a - 0.25).alpha();
            QVERIFY2(middle > 60 && middle < 150, qPrintable(QString::number(middle)));
            QVERIFY2(gradientAt(tails[i], centre, a - 0.49).alpha() < 20, "clear at the tail's start");
            QVERIFY2(gradientAt(tails[i], centre, a - 1.5).alpha() == 0, "clear before the tail");
            // Beyond the last stop the gradient holds its end colour, so the side past the pulse
            // stays bright while the side before the tail stays clear.
            QVERIFY2(gradientAt(tails[i], centre, a + 0.1).alpha() > 0.7 * 255, "clamped full past the pulse");
            QVERIFY2(gradientAt(tails[i], centre, a + 1.5).alpha() > 0.7 * 255, "clamped full well past the pulse");
        }
    }

    void stormAtRestDrawsRingsAndArcsOnly_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("calls");
        QTest::newRow("no bolt") << 1.0 / 30 << 5;
        // Three calls more than the row without a bolt: that is what one bolt adds.
        QTest::newRow("one bolt") << 0.3 << 8;
    }

    void stormAtRestDrawsRingsAndArcsOnly()
    {
        QFETCH(double, t);
        QFETCH(int, calls);
        QCOMPARE(record(spec(u"frame_anim_storm"_s), {100, 100}, t).size(), calls);
    }

    void glitchBarsAndOffset()
    {
        const DecorSpec &glitch = spec(u"frame_anim_glitch"_s);
        const double u = 3.5;
        for (int m = 0; m < 12; ++m) {
            // The pattern changes twelve times per cycle; sampling in the middle of a step keeps
            // rounding from landing in its neighbour.
            const QList<PaintCall> calls = record(glitch, {100, 100}, (m + 0.5) / 12);
            QVERIFY(calls.size() >= 3 && calls.size() <= 8);
            const double left = calls[0].bounds().center().x(), right = calls[1].bounds().center().x();
            // The first two calls are a pair shifted in opposite directions, so their midpoint
            // stays at the box's centre, 50, in every step.
            QVERIFY(std::abs((left + right) / 2 - 50) < 1e-9);
            // Repeats the recipe's pseudo-random number for step m; the two have to agree digit
            // for digit. Where its fraction is at most 0.55, the pair must be 1.2 * 3.5 = 4.2
            // apart. Other steps are checked only for call count and midpoint.
            const double x = std::sin(m * 12.9898 + 78.233) * 43758.5453;
            if (x - std::floor(x) <= 0.55)
                QVERIFY(std::abs(right - left - 1.2 * u) < 1e-9);
        }
    }

    void stillFramesKeepTheirColours()
    {
        const DecorSpec &gold = spec(u"frame_gold"_s);
        QList<QColor> diamonds;
        for (const PaintCall &call : record(gold, {100, 100}, 0.3))
            if (call.kind == PaintCall::path && call.filled())
                diamonds << colourOf(call.brush);
        // Four filled paths are expected: the first drawn takes the third palette colour and the
        // other three the first.
        QCOMPARE(diamonds.size(), 4);
        QCOMPARE(diamonds[0], QColor::fromRgba(gold.palette[2]));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(diamonds[i], QColor::fromRgba(gold.palette[0]));

        const DecorSpec &arcade = spec(u"frame_arcade"_s);
        QList<QColor> buttons;
        // Buttons are told from other filled circles by their diameter, 2 * 1.5 * 3.5 = 10.5. The
        // fourth one goes back to the first palette colour.
        for (const PaintCall &call : record(arcade, {100, 100}, 0.3))
            if (call.kind == PaintCall::ellipse && call.filled() &&
                std::abs(call.bounds().width() - 2 * 1.5 * 3.5) < 1e-9)
                buttons << colourOf(call.brush);
        QCOMPARE(buttons, (QList<QColor>{QColor::fromRgba(arcade.palette[0]), QColor::fromRgba(arcade.palette[1]),
                                         QColor::fromRgba(arcade.palette[2]), QColor::fromRgba(arcade.palette[0])}));

        const QList<PaintCall> candy = record(spec(u"frame_candy"_s), {100, 100}, 0.3);
        int stripes = 0;
        // Adds one for each flat-capped stroke. A QPen is square-capped by default, so a flat cap
        // shows that the recipe asked for it.
        for (const PaintCall &call : candy)
            stripes += call.stroked() && call.pen.capStyle() == Qt::FlatCap;
        QCOMPARE(stripes, 12);

        const QList<PaintCall> torii = record(spec(u"frame_torii"_s), {100, 100}, 0.3);
        // Relies on the beam being the second primitive drawn; its width is 1.5 * 44.5 = 66.75 for
        // a box of 100.
        const QRectF beam = torii[1].bounds();
        QVERIFY(beam.width() > beam.height());
        QVERIFY(std::abs(beam.width() - 1.5 * 44.5) < 1e-6);
    }

    void pixelSquaresSnapToTheirGrid_data()
    {
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("pixel");
        // The unit for S 40 is 1.4, raised here to 2; at S 100 it is 3.5 and stays.
        QTest::newRow("S 40 raised to 2") << 40.0 << 2.0;
        QTest::newRow("S 100") << 100.0 << 3.5;
    }

    void pixelSquaresSnapToTheirGrid()
    {
        QFETCH(double, side);
        QFETCH(double, pixel);
        const QList<PaintCall> calls = record(spec(u"frame_pixel"_s), {side, side}, 0.3);
        QCOMPARE(calls.size(), 40);
        for (const PaintCall &call : calls) {
            QCOMPARE(call.kind, PaintCall::rect);
            QVERIFY(std::abs(call.bounds().width() - pixel) < 1e-9);
            // Each centre must be a whole number of squares from the box's corner. The grid does
            // not start at the middle: 50 / 3.5 is not whole.
            const double x = call.bounds().center().x() / pixel;
            QVERIFY(std::abs(x - std::round(x)) < 1e-9);
        }
    }

    void effectsKeepOffTheFace_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("most");
        QTest::newRow("confetti") << u"effect_confetti"_s << 20;
        QTest::newRow("snowfall") << u"effect_snowfall"_s << 24;
    }

    void effectsKeepOffTheFace()
    {
        QFETCH(QString, id);
        QFETCH(int, most);
        for (double t : {0.0, 0.2, 0.5, 0.75}) {
            const QList<PaintCall> calls = record(spec(id), {100, 100}, t);
            // An upper limit only, so a phase may draw fewer pieces.
            QVERIFY(calls.size() <= most);
            for (const PaintCall &call : calls) {
                const QPointF centre = call.bounds().center();
                // In a box of 100, the centre of each piece stays at least 40 from the middle; its
                // edge may reach further in.
                QVERIFY(std::hypot(centre.x() - 50, centre.y() - 50) >= 40 - 1e-6);
            }
        }
    }

    void shineGlintAtItsStartIsInvisible()
    {
        // Glint i has its phase at 0 when t = 1 - h(i + 5).
        const double x = std::sin(5 * 12.9898 + 78.233) * 43758.5453;
        // For glint 0 this makes t + h(5) a whole number. The glint is still drawn at that point,
        // with no size and no alpha, so the count stays at 8 and index 0 is still glint 0.
        const double t = 1 - (x - std::floor(x));
        const QList<PaintCall> calls = record(spec(u"effect_shine"_s), {100, 100}, t);
        QCOMPARE(calls.size(), 8);
        QVERIFY(calls[0].brush.color().alpha() == 0 && calls[0].bounds().width() < 1e-6);
    }

    void lightsCycleTheirBulbs()
    {
        const DecorSpec &lights = spec(u"theme_lights"_s);
        const QList<PaintCall> calls = record(lights, {600, 200}, 0.3);
        // The background, then per string a wire and 24 bulbs of two circles.
        QCOMPARE(calls.size(), 1 + 3 * (1 + 48));
        const QList<QColor> cycle{QColor::fromRgba(lights.palette[0]), QColor::fromRgba(lights.palette[1]),
                                  QColor::fromRgba(0xFFF3C969), QColor::fromRgba(0xFF4FA3FF)};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 24; ++j) {
                // Skips the background, i strings of 49 calls, the wire, j pairs and the first
                // circle of the pair. For i = 1, j = 2 that is index 56, with colour 3 of the
                // cycle; the last bulb is index 147, the final call. Each string starts the cycle
                // one colour later than the one above it in the list.
                const PaintCall &bulb = calls[1 + i * 49 + 1 + 2 * j + 1];
                QCOMPARE(bulb.brush.color(), cycle[(i + j) % 4]);
            }
    }

    void themeWithoutSceneShowsItsBackground()
    {
        // An unknown style on a theme leaves the gradient background alone, where on a frame it
        // leaves a ring.
        DecorSpec plain = spec(u"theme_ocean"_s);
        plain.style = u"nothing"_s;
        const QList<PaintCall> calls = record(plain, {300, 100}, 0.3);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].brush.style(), Qt::LinearGradientPattern);
    }

    void themesStayInsideTheirRectangle_data()
    {
        QTest::addColumn<QString>("id");
        // Rows come from the table itself, so a theme added there is covered without a change
        // here.
        for (const DecorSpec &decoration : plimorDecor())
            if (decoration.kind == DecorKind::theme)
                QTest::newRow(qPrintable(decoration.id)) << decoration.id;
    }

    void themesStayInsideTheirRectangle()
    {
        QFETCH(QString, id);
        // The canvas leaves 80 pixels free to the right of the box and below it, and none of them
        // may hold any paint.
        const QImage image = render(spec(id), {100, 60}, 0.3, {180, 140});
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (x >= 100 || y >= 60)
                    QVERIFY2(qAlpha(image.pixel(x, y)) == 0, qPrintable(u"%1,%2"_s.arg(x).arg(y)));
    }

    void equalInputsGiveEqualPictures_data()
    {
        QTest::addColumn<QString>("id");
        for (const DecorSpec &decoration : plimorDecor())
            QTest::newRow(qPrintable(decoration.id)) << decoration.id;
    }

    void equalInputsGiveEqualPictures()
    {
        QFETCH(QString, id);
        const DecorSpec &decoration = spec(id);
        const QSize size = decoration.kind == DecorKind::theme ? QSize(300, 100) : QSize(96, 96);
        // Both pictures are painted from scratch, so a recipe that used real randomness, the time
        // or state kept between calls would differ.
        for (double t : {0.0, 0.3, 0.77})
            QCOMPARE(render(decoration, size, t), render(decoration, size, t));
    }

    void oceanRepeatsEveryWholePhase()
    {
        // A phase beyond 1 is allowed, and its whole part must not change a single pixel.
        QCOMPARE(render(spec(u"theme_ocean"_s), {300, 100}, 0.3), render(spec(u"theme_ocean"_s), {300, 100}, 1.3));
    }

    void painterRepaintsOnlyForNewInputs()
    {
        struct Fixed : DecorPhase {
            double value() const override { return 0.3; }
        } one, two;
        const DecorPainter painter(spec(u"frame_gold"_s), one);
        // Both painters refer to the same table entry and the same phase object, so nothing is
        // new.
        QVERIFY(!DecorPainter(spec(u"frame_gold"_s), one).shouldRepaint(painter));
        // The two phases return the same 0.3 but are different objects, and that alone calls for a
        // repaint. The copied spec below is the same case: equal contents at another address count
        // as new.
        QVERIFY(DecorPainter(spec(u"frame_gold"_s), two).shouldRepaint(painter));
        DecorSpec copy = spec(u"frame_gold"_s);
        QVERIFY(DecorPainter(copy, one).shouldRepaint(painter));
    }
};

PLIMOR_UI_TEST_MAIN(DecorPainterTest)
#include "tst_decor_painter.moc"
