// The painted call glyphs: which icons they stand for, the slash's gap, the
// default colour and proportions, the speaking aura and the emoji font's
// single load.
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/call_fonts.h"
#include "ui/kit/controls/call_glyph.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Both colours are opaque and differ in every channel, so a test can tell ink, backdrop and a
// transparent hole apart by comparing exact pixel values.
const QColor ink = QColor(20, 40, 200);
const QColor backdrop = QColor(250, 0, 0);

// The glyph fills the whole square, so one grid unit of a 24-unit glyph is size / 24 pixels. The
// backdrop goes in first because the gap tests must see it again wherever the slash has erased
// ink.
QImage drawn(CallGlyphMatch match, int size, QColor colour = ink)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    QPainter painter(&image);
    CallGlyph::paint(painter, QRectF(0, 0, size, size), match, colour);
    return image;
}

// Where the glyph's ink lies, in parts of the glyph's edge.
QRectF inkBounds(const QImage &image)
{
    // A null rectangle united with a pixel gives that pixel, so no first-hit case is needed. An
    // image without ink leaves it null and the result is all zeros. Soft edge pixels count as ink,
    // since any difference from the backdrop does.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != backdrop.rgb())
                bounds |= QRect(x, y, 1, 1);
    // The width divides both axes, so the image must be square, as drawn() makes it. Ink from x =
    // 2 and 12 pixels wide in a 16-pixel image gives 0.125 and 0.75.
    const qreal edge = image.width();
    return {bounds.x() / edge, bounds.y() / edge, bounds.width() / edge, bounds.height() / edge};
}

// This relies on the enum running without holes from 0 to party. A kind added after party would be
// left out of every test fed from here until the bound moves.
QList<CallGlyphKind> allKinds()
{
    QList<CallGlyphKind> kinds;
    for (int kind = 0; kind <= int(CallGlyphKind::party); ++kind)
        kinds << CallGlyphKind(kind);
    return kinds;
}

// A loader that the test finishes by hand, counting its starts.
struct ScriptedLoad {
    // A second start is what the sharing tests look for: whatever the number of callers, this must
    // stay at 1.
    int starts = 0;
    // One gate serves one outcome: a test calls either setDone() or setError() on it, and
    // everything waiting on the load then resumes.
    Completion<void> gate;

    CallEmojiFont::Loader loader()
    {
        // The lambda captures this, so the script must outlive any start of the load. The tests
        // declare it before the font for that reason.
        return [this]() -> QCoro::Task<> {
            ++starts;
            // The copy lives in the coroutine's own frame, so nothing after the suspension reaches
            // back through the lambda's capture. It still shares its outcome with gate, which is
            // how the test releases it.
            const Completion<void> waiting = gate;
            co_await waiting;
        };
    }
};

} // namespace

// Most tests compare exact pixels from drawn(). The font tests instead drive a CallEmojiFont
// through ScriptedLoad, so they choose when a load ends and need no font file; only the last one
// touches the installed face.
class CallGlyphsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconsThatAreCallGlyphs_data()
    {
        QTest::addColumn<bool>("fill");
        QTest::addColumn<int>("codePoint");
        // -1: no call glyph.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("slashed");
        using enum CallGlyphKind;
        // The font is part of the key, not just the code point: 59700 is the slashed microphone in
        // the line font and the screen in the fill font.
        const struct {
            bool fill;
            int codePoint;
            CallGlyphKind kind;
            bool slashed;
        } table[] = {
            {false, 59699, microphone, false}, {true, 59695, microphone, false},  {false, 59700, microphone, true},
            {true, 59696, microphone, true},   {false, 59735, camera, false},     {true, 59730, camera, false},
            {false, 59658, camera, false},     {true, 59657, camera, false},      {true, 59741, camera, true},
            {false, 59736, speaker, false},    {true, 59681, speaker, false},     {true, 59761, speaker, false},
            {true, 59762, speaker, true},      {false, 59682, headphones, false}, {true, 59678, headphones, false},
            {false, 59683, headphones, true},  {true, 59680, headphones, true},   {false, 59711, hangUp, false},
            {true, 59706, hangUp, false},      {false, 59733, invite, false},     {true, 59728, invite, false},
            {false, 59698, chat, false},       {true, 59694, chat, false},        {false, 59704, screen, false},
            {true, 59700, screen, false},      {true, 59758, screen, false},
        };
        // Font and code point together make the row name, so a failure such as "fill-59700" points
        // straight at its table entry.
        for (const auto &row : table)
            QTest::addRow("%s-%d", row.fill ? "fill" : "line", row.codePoint)
                << row.fill << row.codePoint << int(row.kind) << row.slashed;
        // Neighbours, and code points that are call glyphs in the other font.
        QTest::newRow("line-59737") << false << 59737 << -1 << false;
        // 59733 is the invite glyph in the line font only, so a lookup that ignored the font would
        // wrongly match here.
        QTest::newRow("fill-59733") << true << 59733 << -1 << false;
        QTest::newRow("fill-59699") << true << 59699 << -1 << false;
        QTest::newRow("line-59695") << false << 59695 << -1 << false;
        QTest::newRow("fill-59711") << true << 59711 << -1 << false;
    }
    void iconsThatAreCallGlyphs()
    {
        QFETCH(bool, fill);
        QFETCH(int, codePoint);
        QFETCH(int, kind);
        QFETCH(bool, slashed);
        // PGlyph::fill and PGlyph::line select the font, which the lookup has to respect as well
        // as the code point.
        const PGlyph icon = fill ? PGlyph::fill(char32_t(codePoint)) : PGlyph::line(char32_t(codePoint));
        const std::optional<CallGlyphMatch> match = CallGlyph::forIcon(icon);
        // The negative rows end here, because the checks below dereference the match.
        if (kind < 0) {
            QVERIFY(!match);
            return;
        }
        QVERIFY(match);
        QCOMPARE(int(match->kind), kind);
        QCOMPARE(match->slashed, slashed);
    }

    void noIconIsNoCallGlyph()
    {
        QVERIFY(!CallGlyph::forIcon(std::nullopt));
        // Another font with the same code point is another icon.
        QVERIFY(!CallGlyph::forIcon(PGlyph{59699, PGlyph::Font::other, u"Noto Color Emoji"_s}));
    }

    // Inside a parent, where the painter's origin is not the device's.
    void adaptiveIconPaintsTheCallGlyph()
    {
        PlimorContext context;
        QWidget parent;
        parent.resize(100, 100);
        auto *icon = new PAdaptiveIcon(context, PGlyph::line(59700), 48, ink, {}, &parent);
        // The offset differs in x and y, so painting from the device's origin, or swapping the
        // axes, would put ink outside the square copied below.
        icon->setGeometry(30, 20, 48, 48);
        QImage shown(100, 100, QImage::Format_ARGB32_Premultiplied);
        shown.fill(backdrop);
        // DrawChildren alone leaves out the parent's own background, so the backdrop stays under
        // the icon just as it does in drawn().
        parent.render(&shown, {}, {}, QWidget::DrawChildren);
        QCOMPARE(shown.copy(30, 20, 48, 48), drawn({CallGlyphKind::microphone, true}, 48));
    }

    void slashCutsAGapOnBothSides_data()
    {
        QTest::addColumn<int>("kind");
        // The party popper's edge runs beside the slash, all inside the
        // eraser: there is nothing to part on its far side.
        for (const CallGlyphKind kind : allKinds())
            if (kind != CallGlyphKind::party)
                QTest::addRow("%d", int(kind)) << int(kind);
    }
    void slashCutsAGapOnBothSides()
    {
        QFETCH(int, kind);
        const int size = 48;
        // At 48 pixels a grid unit is exactly 2 pixels, which leaves several whole pixels inside
        // the gap to sample.
        const qreal unit = size / 24.0;
        const QImage whole = drawn({CallGlyphKind(kind), false}, size);
        const QImage slashed = drawn({CallGlyphKind(kind), true}, size);
        int gapAbove = 0;
        int gapBelow = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // The pixel's centre is measured, not its corner. Pixel (20, 15) lies at (10.25,
                // 7.75) on the grid, which is 1.77 from the slash and so inside the sampled gap.
                const QPointF centre = QPointF(x + 0.5, y + 0.5) / unit;
                // Beyond 3 and 21 the slash has ended, and the distance to its infinite line would
                // no longer be the distance to the slash.
                if (centre.x() < 3 || centre.x() > 21)
                    continue;
                // Signed distance from the slash M3,3 L21,21, in grid units.
                const qreal distance = (centre.x() - centre.y()) / std::sqrt(2.0);
                // Half a unit from the centre line is well inside the slash, so its pixels must be
                // pure ink whatever the glyph has underneath.
                if (std::abs(distance) < 0.5)
                    QCOMPARE(QColor(slashed.pixel(x, y)), ink);
                // Between the slash's edge (1) and the eraser's (2.5), away
                // from the soft edges: where the glyph had ink, the
                // background shows, never a hole through it.
                if (std::abs(distance) > 1.4 && std::abs(distance) < 2.1 && whole.pixel(x, y) == ink.rgb()) {
                    // QColor built from a QRgb drops the alpha, but a fully erased pixel still
                    // reads as black and so fails against the red backdrop.
                    QCOMPARE(QColor(slashed.pixel(x, y)), backdrop);
                    // y grows downwards, so a positive distance means the pixel is above and to
                    // the right of the slash.
                    ++(distance > 0 ? gapAbove : gapBelow);
                }
            }
        // The loop passes without checking anything if no pixel qualifies, so both sides must have
        // contributed at least one.
        QVERIFY2(gapAbove > 0 && gapBelow > 0, qPrintable(u"%1 above, %2 below"_s.arg(gapAbove).arg(gapBelow)));
    }

    void withoutAColourTheGlyphIsGrey()
    {
        // The order is the icon's own colour, then the second argument, then grey when that one is
        // invalid. The three comparisons take these steps from last to first.
        QCOMPARE(CallGlyph::colourOf(std::nullopt, QColor()), QColor::fromRgba(0xFF9E9E9E));
        QCOMPARE(CallGlyph::colourOf(std::nullopt, Qt::white), QColor(Qt::white));
        QCOMPARE(CallGlyph::colourOf(ink, Qt::white), ink);
        // An invalid colour handed to paint() must end in the same grey, not in Qt's black for an
        // invalid QColor.
        const QImage image = drawn({CallGlyphKind::microphone, false}, 48, QColor());
        // The middle of the microphone's left side.
        QCOMPARE(QColor(image.pixel(18, 18)), QColor::fromRgba(0xFF9E9E9E));
    }

    void sameProportionsAtEverySize_data()
    {
        QTest::addColumn<int>("kind");
        // The party kind stays in here, unlike in the gap test, because its outline scales like
        // that of the others.
        for (const CallGlyphKind kind : allKinds())
            QTest::addRow("%d", int(kind)) << int(kind);
    }
    void sameProportionsAtEverySize()
    {
        QFETCH(int, kind);
        // The slashed form is measured, so the bounds cover the slash and its erased gap as well
        // as the glyph.
        const QRectF small = inkBounds(drawn({CallGlyphKind(kind), true}, 16));
        const QRectF large = inkBounds(drawn({CallGlyphKind(kind), true}, 48));
        // One pixel of the small glyph, for its soft edge.
        const qreal pixel = 1.0 / 16;
        // right() and bottom() are true edges here because inkBounds() returns a QRectF; a QRect
        // would report one less. The tolerance of 1/16 equals three pixels of the large glyph.
        QVERIFY2(std::abs(small.left() - large.left()) <= pixel && std::abs(small.top() - large.top()) <= pixel &&
                     std::abs(small.right() - large.right()) <= pixel &&
                     std::abs(small.bottom() - large.bottom()) <= pixel,
                 qPrintable(u"16: %1,%2 %3x%4; 48: %5,%6 %7x%8"_s.arg(small.x())
                                .arg(small.y())
                                .arg(small.width())
                                .arg(small.height())
                                .arg(large.x())
                                .arg(large.y())
                                .arg(large.width())
                                .arg(large.height())));
    }

    void speakingGlowFollowsTheLevel_data()
    {
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("glows");
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("blur");
        QTest::addColumn<double>("spread");
        // Levels that are not finite are fed in on purpose: the glow must treat them as 0, so that
        // no NaN reaches the painter.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("silent") << false << 1.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("silent-nan") << false << nan << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("level-0") << true << 0.0 << true << 0.18 << 4.0 << 1.0;
        // The values run linearly between the rows for 0 and 1: alpha is 0.18 + 0.5 × 0.35 =
        // 0.355, blur 4 + 0.5 × 12 = 10 and spread 1 + 0.5 × 2 = 2.
        QTest::newRow("level-half") << true << 0.5 << true << 0.355 << 10.0 << 2.0;
        QTest::newRow("level-1") << true << 1.0 << true << 0.53 << 16.0 << 3.0;
        QTest::newRow("level-2") << true << 2.0 << true << 0.53 << 16.0 << 3.0;
        QTest::newRow("below-0") << true << -1.0 << true << 0.18 << 4.0 << 1.0;
        QTest::newRow("nan") << true << nan << true << 0.18 << 4.0 << 1.0;
        // Infinity falls back to the quietest glow, while a finite level above 1, such as 2, is
        // held at the loudest.
        QTest::newRow("infinite") << true << infinity << true << 0.18 << 4.0 << 1.0;
    }
    void speakingGlowFollowsTheLevel()
    {
        QFETCH(bool, speaking);
        QFETCH(double, level);
        QFETCH(bool, glows);
        QFETCH(double, alpha);
        QFETCH(double, blur);
        QFETCH(double, spread);
        const std::optional<SpeakingGlow> glow = speakingGlow(speaking, level);
        QCOMPARE(glow.has_value(), glows);
        if (!glow)
            return;
        // QCOMPARE compares doubles with a relative tolerance, so the rounding in 0.355 does no
        // harm.
        QCOMPARE(glow->alpha, alpha);
        QCOMPARE(glow->blur, blur);
        QCOMPARE(glow->spread, spread);
    }

    // The card keeps its whole slot; the glow lies behind it, past its
    // edges, inside the view that holds it.
    void auraGlowsBehindItsChildOnlyWhileSpeaking()
    {
        PlimorContext context;
        // Pixels are read straight after each setSpeaking(), so no transition may still be running
        // then.
        context.setAnimationsDisabled(true);
        QWidget host;
        host.resize(160, 100);
        auto *card = new QLabel;
        card->setAutoFillBackground(true);
        auto *aura = new CallSpeakingAura(context, card, Qt::green, &host);
        aura->setGeometry(30, 20, 100, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Layouts normally settle on a posted event. Activating it here makes the card's geometry
        // valid for the next line.
        aura->layout()->activate();
        QCOMPARE(card->geometry(), aura->rect());
        // Only the children are drawn, over black, so any green outside the card comes from the
        // aura.
        const auto shot = [&] {
            QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            host.render(&image, {}, {}, QWidget::DrawChildren);
            return image;
        };
        // Just outside the card's middle left edge.
        const QPoint beside(aura->geometry().left() - 3, aura->geometry().center().y());
        // A full level without speaking must stay dark: the flag decides whether there is a glow,
        // the level only how strong it is.
        aura->setSpeaking(false, 1);
        QCOMPARE(shot().pixel(beside), QColor(Qt::black).rgb());
        aura->setSpeaking(true, 2);
        // Level 2 was passed, so equality with level 1 shows that the aura clamps as
        // speakingGlow() does.
        QCOMPARE(aura->shownGlow(), *speakingGlow(true, 1));
        // Qt clips a child to its parent, so the halo has to be the aura's sibling in the host to
        // paint past the card's edges.
        QVERIFY(aura->halo() && aura->halo()->parentWidget() == &host);
        const int loud = qGreen(shot().pixel(beside));
        aura->setSpeaking(true, std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(aura->shownGlow(), *speakingGlow(true, 0));
        const int quiet = qGreen(shot().pixel(beside));
        QVERIFY2(loud > quiet && quiet > 0, qPrintable(u"loud %1, quiet %2"_s.arg(loud).arg(quiet)));
        // The farthest corner stays dark: the glow keeps to its reach.
        QCOMPARE(shot().pixel(0, 0), QColor(Qt::black).rgb());
        // It follows the card when the card moves.
        aura->move(50, 30);
        // The halo's rectangle is the card's, grown by glowRoom on each side and then cut to the
        // host, so it never extends past the view that holds it.
        QCOMPARE(aura->halo()->geometry(),
                 aura->geometry().adjusted(-CallSpeakingAura::glowRoom, -CallSpeakingAura::glowRoom,
                                           CallSpeakingAura::glowRoom, CallSpeakingAura::glowRoom) &
                     host.rect());
        aura->setSpeaking(false, 1);
        QCOMPARE(shot().pixel(beside), QColor(Qt::black).rgb());
    }

    void concurrentLoadsShareOneLoad()
    {
        ScriptedLoad script;
        CallEmojiFont font(script.loader());
        QCoro::Task<> first = font.load();
        QCoro::Task<> second = font.load();
        // A QCoro task runs as soon as it is called, so a second start would already have been
        // counted here.
        QCOMPARE(script.starts, 1);
        QVERIFY(!first.isReady() && !second.isReady());
        script.gate.setDone();
        // Both callers are awaited, since each must be resumed by the one gate.
        test::await(std::move(first));
        test::await(std::move(second));
        QVERIFY(font.isLoaded());
        // Loaded: at once, without another start.
        QVERIFY(font.load().isReady());
        QCOMPARE(script.starts, 1);
    }

    void aFailedLoadFailsAgainWithoutAnotherTry()
    {
        ScriptedLoad script;
        CallEmojiFont font(script.loader());
        QCoro::Task<> first = font.load();
        QCoro::Task<> second = font.load();
        script.gate.setError(std::make_exception_ptr(std::runtime_error("no face")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(first)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(second)));
        // This call comes after the failure and must get the stored error. The count below shows
        // that the loader was not run again.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(font.load()));
        QCOMPARE(script.starts, 1);
        QVERIFY(!font.isLoaded());
    }

    // A view asks for the family and goes on at once: a load that hangs or
    // fails never holds it, and a view that went meanwhile is not called.
    void viewsNeverWaitOnTheFont()
    {
        ScriptedLoad script;
        CallEmojiFont font(script.loader());
        int called = 0;
        QObject stays;
        auto *goes = new QObject;
        font.whenLoaded(&stays, [&] { ++called; });
        font.whenLoaded(goes, [&] { ++called; });
        QCOMPARE(called, 0);
        // The receiver dies before the gate opens, so its callback must be dropped. The count of 1
        // below, not 2, proves it.
        delete goes;
        script.gate.setDone();
        // No event loop runs in between: the callback is made from within setDone().
        QCOMPARE(called, 1);
        font.whenLoaded(&stays, [&] { ++called; });
        // Once the font is loaded, whenLoaded() calls back before it returns.
        QCOMPARE(called, 2);

        ScriptedLoad failing;
        CallEmojiFont broken(failing.loader());
        broken.whenLoaded(&stays, [&] { ++called; });
        failing.gate.setError(std::make_exception_ptr(std::runtime_error("no face")));
        // After a failure, neither a callback that was already waiting nor a new one is run, so
        // the count stays at 2.
        broken.whenLoaded(&stays, [&] { ++called; });
        QCOMPARE(called, 2);
        QCOMPARE(failing.starts, 1);
    }

    void theApplicationFamilyIsTheInstalledEmojiFace()
    {
        // The test depends on the machine's fonts, so it is skipped, not failed, where the face or
        // its files are absent.
        if (!installedFace(u"Noto Color Emoji"_s) || installedFace(u"Noto Color Emoji"_s)->files.isEmpty())
            QSKIP("the colour-emoji face is not installed (scripts/setup installs it)");
        test::await(loadCallEmojiFont());
        QVERIFY(CallEmojiFont::application().isLoaded());
        // The face has no Latin letters, so only emoji resolve to it.
        QVERIFY(QFont::substitutes(callEmojiFamily()).contains(u"Noto Color Emoji"_s, Qt::CaseInsensitive));
        QVERIFY(QFontDatabase::families().contains(u"Noto Color Emoji"_s));
        // The application's font is shared, so a second request finds it loaded and has nothing to
        // wait for.
        QVERIFY(loadCallEmojiFont().isReady());
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it, as the
// next line does.
PLIMOR_UI_TEST_MAIN(CallGlyphsTest)
#include "tst_call_glyphs.moc"
