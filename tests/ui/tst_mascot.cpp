// The mascot moves only where a moving mascot can be seen, rests 9 s between
// movements and runs no timer anywhere else; its scenes pick their symbols.
#include "support/ui_test.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/brand/plimor_mascot_scene.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The test speaks for the application: windows shown and hidden offscreen
// would otherwise report their focus as the lifecycle.
struct SpokenLifecycle {
    explicit SpokenLifecycle(Qt::ApplicationState state = Qt::ApplicationActive)
    {
        PlimorMascot::setFollowsApplication(false);
        PlimorMascot::reportApplicationState(state);
    }
    ~SpokenLifecycle()
    {
        PlimorMascot::reportApplicationState(Qt::ApplicationActive);
        PlimorMascot::setFollowsApplication(true);
    }
};

// One mascot in a window of its own, on a manual clock, with the client in
// the foreground.
struct MascotFixture {
    SpokenLifecycle lifecycle;
    ManualClock clock;
    ScopedClock scope{clock};
    PlimorContext context{nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, false)};
    QWidget window;
    PlimorMascot *mascot;

    MascotFixture()
    {
        window.resize(400, 300);
        mascot = new PlimorMascot(context, 120, u"happy"_s, true, &window);
        mascot->move(100, 100);
    }

    bool show()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        settle();
        return true;
    }

    // The queued look at the surroundings runs.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void play(Milliseconds span)
    {
        for (qint64 left = span.count(); left > 0; left -= 16)
            clock.advance(Milliseconds(std::min<qint64>(16, left)));
    }
};

} // namespace

class MascotTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A movement of 3.6 s, a rest of 9 s at the end pose, then the next
    // movement from the start.
    void movesThenRestsNineSeconds()
    {
        MascotFixture f;
        QVERIFY(f.show());
        QVERIFY(f.mascot->moving());
        f.play(Milliseconds(1800));
        QVERIFY(f.mascot->motion() > 0.49 && f.mascot->motion() < 0.51);
        f.play(Milliseconds(1808));
        QCOMPARE(f.mascot->motion(), 1.0);
        QVERIFY(!f.mascot->moving());
        QVERIFY(f.mascot->resting());
        // Only the rest timer waits.
        QCOMPARE(f.clock.pendingTimers(), 1);
        // The movement ended at 3600 ms; the rest runs until 12 600 ms.
        f.play(Milliseconds(8984));
        QVERIFY(f.mascot->resting());
        QCOMPARE(f.mascot->motion(), 1.0);
        f.play(Milliseconds(16));
        QVERIFY(f.mascot->moving());
        QVERIFY(f.mascot->motion() < 0.01);
    }

    // Each condition alone stops the mascot at once in its rest pose and
    // leaves no timer; restoring it starts a new movement from the start.
    void stopsWhenAnyConditionFails_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("background") << u"background"_s;
        QTest::newRow("animations off") << u"animations"_s;
        QTest::newRow("not animated") << u"animate"_s;
        QTest::newRow("hidden") << u"hidden"_s;
        QTest::newRow("window hidden") << u"window"_s;
        QTest::newRow("outside the window") << u"outside"_s;
        QTest::newRow("touching the window's edge") << u"touching"_s;
    }
    void stopsWhenAnyConditionFails()
    {
        QFETCH(QString, condition);
        MascotFixture f;
        QVERIFY(f.show());
        f.play(Milliseconds(1000));
        QVERIFY(f.mascot->moving());
        QVERIFY(f.mascot->motion() > 0);

        const auto set = [&](bool failing) {
            if (condition == u"background")
                PlimorMascot::reportApplicationState(failing ? Qt::ApplicationInactive : Qt::ApplicationActive);
            else if (condition == u"animations")
                f.context.setAnimationsDisabled(failing);
            else if (condition == u"animate")
                f.mascot->setAnimate(!failing);
            else if (condition == u"hidden")
                f.mascot->setVisible(!failing);
            else if (condition == u"window")
                f.window.setVisible(!failing);
            else if (condition == u"outside")
                f.mascot->move(failing ? QPoint(500, 100) : QPoint(100, 100));
            else if (condition == u"touching")
                // Its right edge exactly on the window's left edge.
                f.mascot->move(failing ? QPoint(-f.mascot->width(), 100) : QPoint(100, 100));
            MascotFixture::settle();
        };
        set(true);
        QVERIFY(!f.mascot->moving());
        QVERIFY(!f.mascot->resting());
        QCOMPARE(f.mascot->motion(), 0.0);
        QCOMPARE(f.clock.pendingTimers(), 0);
        f.play(Milliseconds(20000));
        QCOMPARE(f.mascot->motion(), 0.0);

        set(false);
        if (condition == u"window")
            QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        MascotFixture::settle();
        QVERIFY(f.mascot->moving());
        f.play(Milliseconds(160));
        QVERIFY(f.mascot->motion() > 0 && f.mascot->motion() < 0.1);
    }

    // Created while the client is in the background, hidden or with
    // animations off, a mascot never starts a timer.
    void noTimerWhereItCannotBeSeen_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("background") << u"background"_s;
        QTest::newRow("animations off") << u"animations"_s;
        QTest::newRow("never shown") << u"hidden"_s;
    }
    void noTimerWhereItCannotBeSeen()
    {
        QFETCH(QString, condition);
        ManualClock clock;
        ScopedClock scope(clock);
        PlimorContext context(nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, false));
        const SpokenLifecycle lifecycle(condition == u"background" ? Qt::ApplicationHidden : Qt::ApplicationActive);
        context.setAnimationsDisabled(condition == u"animations");
        QWidget window;
        window.resize(400, 300);
        auto *mascot = new PlimorMascot(context, 120, u"happy"_s, true, &window);
        mascot->move(50, 50);
        if (condition != u"hidden") {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        MascotFixture::settle();
        clock.advance(Milliseconds(30000));
        QVERIFY(!mascot->moving());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // Scrolled out of its list's visible part the mascot stops; scrolled
    // back it starts from the beginning.
    void followsItsScrollArea()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        const SpokenLifecycle lifecycle;
        PlimorContext context(nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, false));
        QScrollArea area;
        area.resize(300, 200);
        auto *list = new QWidget;
        list->setFixedSize(280, 1000);
        auto *mascot = new PlimorMascot(context, 100, u"happy"_s, true, list);
        mascot->move(20, 20);
        area.setWidget(list);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        MascotFixture::settle();
        QVERIFY(mascot->moving());
        clock.advance(Milliseconds(500));
        QVERIFY(mascot->motion() > 0);

        // Its bottom edge exactly at the viewport's top: out of view.
        area.verticalScrollBar()->setValue(20 + mascot->height());
        MascotFixture::settle();
        QVERIFY(!mascot->moving());
        QCOMPARE(mascot->motion(), 0.0);
        QCOMPARE(clock.pendingTimers(), 0);

        area.verticalScrollBar()->setValue(20 + mascot->height() - 1);
        MascotFixture::settle();
        QVERIFY(mascot->moving());
        QCOMPARE(mascot->motion(), 0.0);
    }

    // "sleeping" moves about a third as much as "happy", "excited" a
    // quarter more; both ends are the rest pose.
    void moodSetsTheStrength_data()
    {
        QTest::addColumn<QString>("mood");
        QTest::addColumn<qreal>("factor");
        QTest::newRow("sleeping") << u"sleeping"_s << 0.35;
        QTest::newRow("happy") << u"happy"_s << 1.0;
        QTest::newRow("thinking") << u"thinking"_s << 1.0;
        QTest::newRow("excited") << u"excited"_s << 1.25;
        QTest::newRow("unknown") << u"grumpy"_s << 1.0;
    }
    void moodSetsTheStrength()
    {
        QFETCH(QString, mood);
        QFETCH(qreal, factor);
        QCOMPARE(PlimorMascot::moodFactor(mood), factor);
        const PlimorMascot::Pose quarter = PlimorMascot::pose(0.25, factor, 200);
        QCOMPARE(quarter.tilt, 0.035 * factor);
        QCOMPARE(quarter.hop, 200 * 0.035 * factor * 0.5);
        const PlimorMascot::Pose half = PlimorMascot::pose(0.5, factor, 200);
        QCOMPARE(half.hop, 200 * 0.035 * factor);
        QVERIFY(std::abs(half.tilt) < 1e-9);
        for (qreal end : {0.0, 1.0}) {
            const PlimorMascot::Pose rest = PlimorMascot::pose(end, factor, 200);
            QVERIFY(std::abs(rest.tilt) < 1e-9 && std::abs(rest.hop) < 1e-9);
        }
    }

    // Each frame of the movement turns and lifts one copy of the picture
    // drawn at rest; it matches the picture drawn in that pose within what
    // resampling smooths, at rest and mid-movement, at two scales.
    void aFrameMatchesThePictureDrawnInItsPose_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("at rest") << 0 << 1.0;
        QTest::newRow("swaying right") << 900 << 1.0;
        QTest::newRow("at the top of the hop, 2x") << 1800 << 2.0;
        QTest::newRow("swaying left, 2x") << 2700 << 2.0;
    }
    void aFrameMatchesThePictureDrawnInItsPose()
    {
        QFETCH(int, at);
        QFETCH(qreal, scale);
        MascotFixture f;
        QVERIFY(f.show());
        f.play(Milliseconds(at));
        const PlimorMascot::Pose pose = f.mascot->pose();
        const QSize pixels = (QSizeF(f.mascot->size()) * scale).toSize();
        const auto canvas = [&] {
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            return image;
        };
        QImage shown = canvas();
        {
            QPainter painter(&shown);
            f.mascot->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        QImage drawn = canvas();
        {
            QSvgRenderer picture(PlimorMascot::assetPath());
            QSizeF fitted = picture.viewBoxF().size();
            fitted.scale(QSizeF(f.mascot->size()), Qt::KeepAspectRatio);
            const QRectF box(
                QPointF((f.mascot->width() - fitted.width()) / 2, (f.mascot->height() - fitted.height()) / 2), fitted);
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, -pose.hop);
            painter.translate(box.center());
            painter.rotate(qRadiansToDegrees(pose.tilt));
            painter.translate(-box.center());
            picture.render(&painter, box);
        }
        qint64 total = 0;
        int far = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                const int apart = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                total += apart;
                far += apart > 96;
            }
        const int count = pixels.width() * pixels.height();
        if (at == 0)
            QCOMPARE(total, 0);
        QVERIFY2(double(total) / count < 2.0, qPrintable(QString::number(double(total) / count)));
        QVERIFY2(far < count / 200, qPrintable(QString::number(far)));
    }

    // A movement turns the picture once for each step of tilt it reaches,
    // within the budget, and repaints only when the copy shown or its place
    // changes; the copies go when the movement ends and when the mascot
    // stops, and a mascot too large for them still turns.
    void turnedCopiesLastOneMovement()
    {
        MascotFixture f;
        QVERIFY(f.show());
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        f.mascot->installEventFilter(&counter);
        const auto step = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                f.clock.advance(PlimorMascot::frameInterval);
                QCoreApplication::processEvents();
            }
        };
        step(112);
        QVERIFY(f.mascot->moving());
        QVERIFY(f.mascot->turnedFrames() > 2);
        QVERIFY(f.mascot->turnedBytes() <= PlimorMascot::turnedBudget);
        QVERIFY2(counter.paints < 112 / 2, qPrintable(QString::number(counter.paints)));

        step(120);
        QVERIFY(f.mascot->resting());
        QCOMPARE(f.mascot->turnedFrames(), 0);

        f.clock.advance(PlimorMascot::rest);
        QVERIFY(f.mascot->moving());
        step(40);
        QVERIFY(f.mascot->turnedFrames() > 0);
        f.mascot->hide();
        MascotFixture::settle();
        QVERIFY(!f.mascot->moving());
        QCOMPARE(f.mascot->turnedFrames(), 0);

        f.mascot->show();
        f.mascot->setMascotSize(2400);
        MascotFixture::settle();
        QVERIFY(f.mascot->moving());
        step(40);
        QVERIFY(f.mascot->pose().tilt != 0);
        QCOMPARE(f.mascot->turnedFrames(), 0);
    }

    void sceneShowsItsSymbol_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("no-friends") << u"no-friends"_s << 59733u;
        QTest::newRow("empty-inbox") << u"empty-inbox"_s << 59688u;
        QTest::newRow("search-empty") << u"search-empty"_s << 59719u;
        QTest::newRow("family-center") << u"family-center"_s << 59723u;
        QTest::newRow("no-one-in-voice") << u"no-one-in-voice"_s << 59699u;
        QTest::newRow("no-servers") << u"no-servers"_s << 59734u;
        QTest::newRow("unknown") << u"sign-in"_s << 59727u;
    }
    void sceneShowsItsSymbol()
    {
        QFETCH(QString, scene);
        QFETCH(uint, glyph);
        QCOMPARE(uint(PlimorMascotScene::sceneGlyph(scene)), glyph);
    }

    // The scene's box, its mascot and its badge keep their proportions.
    void sceneLaysOutItsParts()
    {
        PlimorContext context(nullptr, {}, &plimorTheme(Brightness::light, u"en"_s, false));
        PlimorMascotScene scene(context, u"empty-inbox"_s, u"sleeping"_s, 100);
        QCOMPARE(scene.size(), QSize(145, 100));
        QCOMPARE(scene.mascot()->mascotSize(), 92.0);
        QCOMPARE(scene.mascot()->mood(), u"sleeping"_s);
        QVERIFY(scene.rect().contains(scene.mascot()->geometry()));
        const QRect badge = scene.badge()->geometry();
        QVERIFY(qAbs(badge.right() + 1 - (145 - 9)) <= 1);
        QVERIFY(qAbs(badge.bottom() + 1 - (100 - 6)) <= 1);
        QVERIFY(qAbs(badge.width() - 26) <= 1);
    }
};

PLIMOR_UI_TEST_MAIN(MascotTest)
#include "tst_mascot.moc"
