#include "core/async/clock.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/decor/decor_art.h"
#include "ui/kit/decor/decor_frames.h"
#include "ui/kit/motion/frame_pulse.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

DecorSpec movingSpec(const QString &id, bool animated = true)
{
    DecorSpec found = *plimorDecor().find(id);
    // Banners rest in the table; moving, they take the same path as frames.
    found.animated = animated;
    return found;
}

// What the art shows, drawn as the screen would draw it at `scale`.
QImage shownAt(QWidget &widget, qreal scale)
{
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

// The same decoration painted straight onto the picture at `phase`, cut to
// rounded corners by a clip path where it has them.
QImage paintedLive(const DecorSpec &decoration, QSize size, qreal scale, double phase, std::optional<qreal> corners)
{
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (corners) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), *corners, *corners);
        painter.setClipPath(clip);
    }
    paintDecor(painter, QSizeF(size), decoration, phase);
    painter.end();
    return image;
}

// Pixels that differ by more than antialiasing explains: a channel apart by
// more than a few steps, away from an edge band of `edge` pixels a clip may
// smooth differently.
int pixelsApart(const QImage &a, const QImage &b, int edge)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (x < edge || y < edge || x >= a.width() - edge || y >= a.height() - edge)
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int apart = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (apart > 3)
                ++count;
        }
    return count;
}

} // namespace

class DecorFramesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DecorArt> place(const DecorSpec &decoration, DecorFrameCache &frames, QWidget *parent = nullptr)
    {
        auto art = std::make_unique<DecorArt>(_context, decoration, DecorMotion::always, parent, _clock, frames);
        art->resize(60, 60);
        connect(&art->animation(), &DecorAnimation::ticked, this, [this] { ++_ticks; });
        return art;
    }

    ManualClock _clock;
    PlimorContext _context;
    int _ticks = 0;

private Q_SLOTS:
    void init()
    {
        _ticks = 0;
        _context.setAnimationsDisabled(false);
        _context.setTickersEnabled(true);
    }

    void cachedFrameEqualsLivePainting_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<std::optional<qreal>>("corners");
        const std::optional<qreal> none;
        QTest::newRow("frame, light, 1x") << u"frame_anim_halo"_s << false << 1.0 << none;
        QTest::newRow("frame, dark, 2x") << u"frame_anim_blaze"_s << true << 2.0 << none;
        QTest::newRow("frame, light, 1.5x") << u"frame_anim_neon"_s << false << 1.5 << none;
        QTest::newRow("effect, dark, 1x") << u"effect_confetti"_s << true << 1.0 << none;
        QTest::newRow("effect, light, 2x") << u"effect_snowfall"_s << false << 2.0 << none;
        QTest::newRow("banner with corners, dark, 1x")
            << u"theme_neon_city"_s << true << 1.0 << std::optional<qreal>(8);
        QTest::newRow("banner with corners, light, 2x") << u"theme_winter"_s << false << 2.0 << std::optional<qreal>(8);
    }
    void cachedFrameEqualsLivePainting()
    {
        QFETCH(QString, id);
        QFETCH(bool, dark);
        QFETCH(qreal, scale);
        QFETCH(std::optional<qreal>, corners);
        const auto context = std::make_unique<PlimorContext>(
            nullptr, TranslateFunction(), &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        DecorFrameCache frames;
        const DecorSpec decoration = movingSpec(id);
        DecorArt art(*context, decoration, DecorMotion::always, nullptr, _clock, frames);
        art.resize(72, 56);
        art.setCornerRadius(corners);
        art.show();
        QVERIFY(QTest::qWaitForWindowExposed(&art));
        QVERIFY(art.animation().isAnimating());
        const DecorFrameCache::Strip strip = DecorFrameCache::Strip::of(decoration, art.size(), scale, corners);
        // Two moments: one right on a frame, one between two of them, which
        // shows the frame it falls in.
        for (Milliseconds at : {0ms, 1370ms}) {
            _clock.advance(at);
            const int frame = art.currentFrame();
            const QImage shown = shownAt(art, scale);
            QVERIFY(frames.framesKept(strip) > 0);
            const QImage drawn =
                paintedLive(decoration, art.size(), scale, DecorFrameCache::phaseOf(decoration, frame), corners);
            const int edge = corners ? int(std::ceil(*corners * scale)) : 0;
            QCOMPARE(pixelsApart(shown, drawn, edge), 0);
            // Painted again from the cache, the frame is the same.
            QCOMPARE(shownAt(art, scale), shown);
        }
    }

    void framesStayWithinTheBudget()
    {
        const DecorSpec decoration = movingSpec(u"frame_anim_fireflies"_s);
        const QSize size(40, 40);
        const qsizetype frameBytes = 40 * 40 * 4;
        DecorFrameCache frames(3 * frameBytes);
        for (int frame = 0; frame < 10; ++frame)
            QVERIFY(!frames.frame(decoration, size, 1, frame).image.isNull());
        QCOMPARE(frames.bytes(), 3 * frameBytes);
        // The most recently shown frame is kept; one too large for the whole
        // budget is drawn live by its view instead of kept.
        QCOMPARE(frames.framesKept(DecorFrameCache::Strip::of(decoration, size, 1)), 3);
        QVERIFY(frames.frame(decoration, QSize(80, 80), 1, 0).image.isNull());
        QCOMPARE(frames.bytes(), 3 * frameBytes);
    }

    // Moving from one frame to the next repaints what either draws on, and
    // that is all of what changes; a ring's middle, where the avatar lies,
    // is not repainted.
    void aNewFrameRepaintsWhatChangesAndNoMore_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("ring");
        QTest::newRow("ring, 1x") << u"frame_anim_halo"_s << 1.0 << true;
        QTest::newRow("ring, 2x") << u"frame_anim_neon"_s << 2.0 << true;
        QTest::newRow("effect, 1.5x") << u"effect_hearts"_s << 1.5 << false;
    }
    void aNewFrameRepaintsWhatChangesAndNoMore()
    {
        QFETCH(QString, id);
        QFETCH(qreal, scale);
        QFETCH(bool, ring);
        DecorFrameCache frames;
        const DecorSpec decoration = movingSpec(id);
        const QSize size(80, 80);
        const int count = DecorFrameCache::framesPerLoop(decoration);
        for (int frame = 0; frame < count; ++frame) {
            const DecorFrameCache::Frame from = frames.frame(decoration, size, scale, frame);
            const DecorFrameCache::Frame to = frames.frame(decoration, size, scale, (frame + 1) % count);
            const QRegion repainted = from.inked | to.inked;
            for (int y = 0; y < from.image.height(); ++y)
                for (int x = 0; x < from.image.width(); ++x)
                    if (from.image.pixel(x, y) != to.image.pixel(x, y) &&
                        !repainted.contains(QPoint(int(x / scale), int(y / scale))))
                        QFAIL(qPrintable(u"frame %1, pixel %2,%3 changes unpainted"_s.arg(frame).arg(x).arg(y)));
            if (ring)
                QVERIFY(!repainted.intersects(QRect(30, 30, 20, 20)));
        }
    }

    void oneLoopIsAFewDozenFrames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("frames");
        QTest::newRow("2 s") << u"frame_anim_blaze"_s << 24;
        QTest::newRow("4 s") << u"frame_anim_halo"_s << 48;
        QTest::newRow("6 s") << u"frame_anim_aurora"_s << 72;
    }
    void oneLoopIsAFewDozenFrames()
    {
        QFETCH(QString, id);
        QFETCH(int, frames);
        const DecorSpec decoration = movingSpec(id);
        QCOMPARE(DecorFrameCache::framesPerLoop(decoration), frames);
        QCOMPARE(DecorFrameCache::frameAt(decoration, 0), 0);
        QCOMPARE(DecorFrameCache::frameAt(decoration, 0.999999), frames - 1);
        QCOMPARE(DecorFrameCache::frameAt(decoration, 1.0), 0);
    }

    // Art that cannot be seen runs no timer at all and gives its frames
    // back; seen again, it moves on.
    void unseenArtStopsThePulseAndDropsItsFrames_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hidden") << u"hidden"_s;
        QTest::newRow("window not shown") << u"tickers off"_s;
        QTest::newRow("covered by a full-window layer") << u"covered"_s;
        QTest::newRow("scrolled out of its list") << u"scrolled out"_s;
        QTest::newRow("motion reduced") << u"reduced motion"_s;
    }
    void unseenArtStopsThePulseAndDropsItsFrames()
    {
        QFETCH(QString, how);
        DecorFrameCache frames;
        QWidget window;
        window.resize(200, 200);
        auto *area = new QScrollArea(&window);
        area->setGeometry(window.rect());
        auto *body = new QWidget;
        body->setFixedSize(180, 2000);
        area->setWidget(body);
        const DecorSpec decoration = movingSpec(u"frame_anim_halo"_s);
        std::unique_ptr<DecorArt> art = place(decoration, frames, body);
        art->move(10, 10);
        auto *layer = new QWidget(&window);
        layer->setGeometry(window.rect());
        layer->hide();
        TickerWatch::markOpaqueLayer(layer);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const DecorFrameCache::Strip strip = DecorFrameCache::Strip::of(decoration, art->size(), 1);
        art->repaint();
        QVERIFY(frames.framesKept(strip) > 0);
        // A quarter of a second holds three frame instants, wherever it
        // starts.
        _clock.advance(250ms);
        QCOMPARE(_ticks, 3);

        const auto unsee = [&](bool unseen) {
            if (how == u"hidden")
                art->setVisible(!unseen);
            else if (how == u"tickers off")
                _context.setTickersEnabled(!unseen);
            else if (how == u"covered")
                layer->setVisible(unseen);
            else if (how == u"scrolled out")
                area->verticalScrollBar()->setValue(unseen ? 1500 : 0);
            else
                _context.setAnimationsDisabled(unseen);
        };
        unsee(true);
        QCoreApplication::processEvents();
        _clock.advance(1000ms);
        QCOMPARE(_ticks, 3);
        QCOMPARE(_clock.pendingTimers(), 0);
        QCOMPARE(frames.framesKept(strip), 0);
        QCOMPARE(frames.bytes(), 0);

        unsee(false);
        QCoreApplication::processEvents();
        _clock.advance(250ms);
        QCOMPARE(_ticks, 6);
    }

    // Decorations of other periods, started at other moments, move to their
    // next frames on the same pulses: one repaint of the window for all.
    void artsMoveOnTogether()
    {
        DecorFrameCache frames;
        std::unique_ptr<DecorArt> first = place(movingSpec(u"frame_anim_halo"_s), frames);
        _clock.advance(37ms);
        std::unique_ptr<DecorArt> second = place(movingSpec(u"frame_anim_neon"_s), frames);
        _clock.advance(5ms);
        std::unique_ptr<DecorArt> third = place(movingSpec(u"effect_bubbles"_s), frames);
        QList<qint64> firstMoves, secondMoves, thirdMoves;
        int a = first->currentFrame(), b = second->currentFrame(), c = third->currentFrame();
        for (int pulse = 0; pulse < 300; ++pulse) {
            _clock.advance(16ms);
            const auto moved = [this](const DecorArt &art, int &shown, QList<qint64> &moves) {
                if (art.currentFrame() != shown)
                    moves.append(_clock.elapsed());
                shown = art.currentFrame();
            };
            moved(*first, a, firstMoves);
            moved(*second, b, secondMoves);
            moved(*third, c, thirdMoves);
        }
        QVERIFY(firstMoves.size() > 50);
        QCOMPARE(secondMoves, firstMoves);
        QCOMPARE(thirdMoves, firstMoves);
    }

    // Moving art wakes the shared pulse only at the frame instants it shows
    // a new frame at; a motion that follows the display keeps its rate while
    // it runs, without making the art tick more often.
    void pulseWakesOnlyWhenAMemberHasANewFrame()
    {
        DecorFrameCache frames;
        std::unique_ptr<DecorArt> art = place(movingSpec(u"frame_anim_halo"_s), frames);
        art->show();
        FramePulse &pulse = FramePulse::of(_clock);
        const auto wakesOver = [&](Milliseconds span) {
            QList<qint64> wakes;
            const qint64 end = _clock.elapsed() + span.count();
            while (pulse.nextWake() && *pulse.nextWake() <= end) {
                wakes.append(*pulse.nextWake());
                _clock.advance(Milliseconds(*pulse.nextWake() - _clock.elapsed()));
            }
            _clock.advance(Milliseconds(end - _clock.elapsed()));
            return wakes;
        };
        const QList<qint64> artAlone = wakesOver(1000ms);
        QCOMPARE(artAlone.size(), DecorFrameCache::framesPerSecond);
        for (qint64 wake : artAlone)
            QCOMPARE(DecorFrameCache::frameInstant(wake), wake);
        QCOMPARE(_ticks, DecorFrameCache::framesPerSecond);

        int swayFrames = 0;
        const int sway = 0;
        pulse.join(&sway, [&swayFrames] { ++swayFrames; });
        wakesOver(1000ms);
        QVERIFY2(swayFrames >= 1000 / 17 && swayFrames <= 1000 / 16, qPrintable(QString::number(swayFrames)));
        QCOMPARE(_ticks, 2 * DecorFrameCache::framesPerSecond);
        pulse.leave(&sway);
        QCOMPARE(wakesOver(1000ms).size(), DecorFrameCache::framesPerSecond);

        art->hide();
        QCoreApplication::processEvents();
        QVERIFY(!pulse.nextWake());
        QCOMPARE(_clock.pendingTimers(), 0);
    }

    // Between two frames of its loop the art asks for no paint.
    void repaintsOnlyForANewFrame()
    {
        DecorFrameCache frames;
        const DecorSpec decoration = movingSpec(u"frame_anim_halo"_s);
        std::unique_ptr<DecorArt> art = place(decoration, frames);
        art->show();
        QVERIFY(QTest::qWaitForWindowExposed(art.get()));
        int paints = 0;
        struct PaintCounter : QObject {
            int *count;
            explicit PaintCounter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++*count;
                return false;
            }
        } counter(&paints);
        art->installEventFilter(&counter);
        // Four seconds of loop in 48 frames: one frame every 83 ms, and the
        // pulse wakes the art once for each of them, not at every 16 ms of
        // the display.
        for (int i = 0; i < 250; ++i) {
            _clock.advance(16ms);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCOMPARE(_ticks, 48);
        QVERIFY2(paints >= 44 && paints <= 54, qPrintable(QString::number(paints)));
    }
};

PLIMOR_UI_TEST_MAIN(DecorFramesTest)
#include "tst_decor_frames.moc"
