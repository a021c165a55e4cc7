// The opening in virtual time: its stages from the first frame to the
// content, every way to skip it, and the vignette's rules (marks, language,
// particles, a stalled frame).
#include "support/ui_test.h"
#include "ui/kit/brand/plimor_opening.h"
#include "ui/kit/brand/vinheta_da_casa.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSvgRenderer>

#include <random>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

using Stage = PlimorOpening::Stage;

// An opening over a counted content, in a window of its own, on a manual
// clock.
struct OpeningFixture {
    ManualClock clock;
    ScopedClock scope{clock};
    PlimorContext context{nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, false)};
    int built = 0;
    std::unique_ptr<PlimorOpening> opening;

    explicit OpeningFixture(bool enabled = true, bool animationsOff = false)
    {
        context.setAnimationsDisabled(animationsOff);
        opening = std::make_unique<PlimorOpening>(context, enabled, [this] {
            ++built;
            auto *content = new QLabel(u"content"_s);
            content->setObjectName(u"content"_s);
            return content;
        });
        opening->resize(1000, 800);
    }

    // Shows the window and lets its first frame be drawn.
    bool show()
    {
        opening->show();
        if (!QTest::qWaitForWindowExposed(opening.get()))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    // Virtual time in frames, with the event loop turning between them, as
    // the vignette's first frame and the queued steps need.
    void play(Milliseconds span)
    {
        for (qint64 left = span.count(); left > 0; left -= 16) {
            clock.advance(Milliseconds(std::min<qint64>(16, left)));
            QCoreApplication::processEvents();
        }
    }

    // Plays until the stage is reached; the virtual time it took.
    qint64 playUntil(Stage stage, Milliseconds limit = Milliseconds(10000))
    {
        const qint64 from = clock.elapsed();
        while (opening->stage() != stage && clock.elapsed() - from < limit.count())
            play(Milliseconds(16));
        return clock.elapsed() - from;
    }

    QWidget *content() const { return opening->findChild<QWidget *>(u"content"_s); }
};

// A press delivered at once, before any frame is drawn.
void tap(QWidget *target)
{
    const QPointF at(40, 40);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

} // namespace

class OpeningTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The whole course with the opening's values: blank frame, vignette
    // (card 1, then card 2), the page background for 260 ms, the lockup for
    // 850 ms, then the content, built once.
    void playsTheWholeTimeline()
    {
        OpeningFixture f;
        QCOMPARE(f.opening->stage(), Stage::firstFrame);
        QCOMPARE(f.built, 0);
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        QVERIFY(f.opening->timerRunning());
        VinhetaDaCasa *vignette = f.opening->vignette();
        QVERIFY(vignette);
        QCOMPARE(vignette->total(), Milliseconds(2400));

        // Prepared at once, then 300 ms after its first frame it plays.
        f.play(Milliseconds(290));
        QVERIFY(!vignette->playing());
        QCOMPARE(vignette->progress(), 0.0);
        f.play(Milliseconds(48));
        QVERIFY(vignette->playing());
        QVERIFY(vignette->watchdogRunning());

        f.play(Milliseconds(1100));
        QVERIFY(vignette->progress() > 0.4 && vignette->progress() < 0.5);
        QCOMPARE(vignette->findChild<QWidget *>(u"vinheta-card"_s)->accessibleName(), u"Wendax"_s);
        f.play(Milliseconds(200));
        QVERIFY(vignette->progress() >= 0.5);
        QCOMPARE(vignette->findChild<QWidget *>(u"vinheta-card"_s)->accessibleName(), u"Tarmelio Studio"_s);

        const qint64 toLeave = [&] {
            const qint64 from = f.clock.elapsed();
            while (!vignette->leaving() && f.clock.elapsed() - from < 3000)
                f.play(Milliseconds(16));
            return f.clock.elapsed() - from;
        }();
        QVERIFY2(toLeave < 1200, qPrintable(QString::number(toLeave)));
        QCOMPARE(vignette->progress(), 1.0);
        QVERIFY(!vignette->watchdogRunning());
        QCOMPARE(f.opening->stage(), Stage::house);

        const qint64 blank = f.playUntil(Stage::plimor);
        QVERIFY2(blank >= 256 && blank <= 276, qPrintable(QString::number(blank)));
        QTRY_VERIFY(f.opening->vignette() == nullptr);
        QCOMPARE(f.built, 0);

        const qint64 lockup = f.playUntil(Stage::done);
        QVERIFY2(lockup >= 840 && lockup <= 866, qPrintable(QString::number(lockup)));
        QCOMPARE(f.opening->brandProgress(), 1.0);
        QCOMPARE(f.built, 1);
        QVERIFY(f.content() && f.content()->isVisible());
        QVERIFY(!f.opening->timerRunning());
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    // A tap in any stage shows the content at once, without the lockup.
    void tapSkipsFromEveryStage_data()
    {
        QTest::addColumn<Stage>("at");
        QTest::newRow("first frame") << Stage::firstFrame;
        QTest::newRow("vignette") << Stage::house;
        QTest::newRow("lockup") << Stage::plimor;
    }
    void tapSkipsFromEveryStage()
    {
        QFETCH(Stage, at);
        OpeningFixture f;
        QSignalSpy stages(f.opening.get(), &PlimorOpening::stageChanged);
        if (at == Stage::firstFrame) {
            f.opening->show();
        } else {
            QVERIFY(f.show());
            QTRY_COMPARE(f.opening->stage(), Stage::house);
            if (at == Stage::plimor)
                QVERIFY(f.playUntil(Stage::plimor) < 5000);
        }
        QCOMPARE(f.opening->stage(), at);
        tap(at == Stage::house ? static_cast<QWidget *>(f.opening->vignette()) : f.opening.get());
        QCOMPARE(f.opening->stage(), Stage::done);
        QCOMPARE(f.built, 1);
        QCOMPARE(stages.last().at(0).value<Stage>(), Stage::done);
        if (at != Stage::plimor)
            for (const QList<QVariant> &change : stages)
                QVERIFY(change.at(0).value<Stage>() != Stage::plimor);
        f.play(Milliseconds(6000));
        QCOMPARE(f.built, 1);
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    // The skip hint is one accessible button named with its text; pressing
    // it skips.
    void skipHintIsAButton()
    {
        OpeningFixture f;
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        QAbstractButton *hint = f.opening->vignette()->skipHint();
        QVERIFY(hint);
        QCOMPARE(hint->accessibleName(), hint->text());
        QVERIFY(!hint->text().isEmpty());
        hint->click();
        QCOMPARE(f.opening->stage(), Stage::done);
    }

    // Escape alone skips, auto-repeat included; with a modifier it is left
    // to others.
    void escapeAloneSkips_data()
    {
        QTest::addColumn<Stage>("at");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("skips");
        QTest::newRow("vignette") << Stage::house << Qt::KeyboardModifiers() << false << true;
        QTest::newRow("vignette, repeated") << Stage::house << Qt::KeyboardModifiers() << true << true;
        QTest::newRow("lockup") << Stage::plimor << Qt::KeyboardModifiers() << false << true;
        QTest::newRow("ctrl") << Stage::house << Qt::KeyboardModifiers(Qt::ControlModifier) << false << false;
        QTest::newRow("shift") << Stage::plimor << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << false;
    }
    void escapeAloneSkips()
    {
        QFETCH(Stage, at);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, skips);
        OpeningFixture f;
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        if (at == Stage::plimor)
            QVERIFY(f.playUntil(Stage::plimor) < 5000);
        // Sent where the focus is, as the keyboard would.
        QWidget *focus = f.opening->window()->focusWidget();
        QVERIFY(focus == f.opening.get() || f.opening->isAncestorOf(focus));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(focus, &press);
        QCOMPARE(f.opening->stage(), skips ? Stage::done : at);
        QCOMPARE(f.built, skips ? 1 : 0);
        // Once over, the opening keeps no key for itself.
        QCOMPARE(f.opening->hasFocus(), !skips);
    }

    // Disabled from the start: the content is there at once and no timer
    // runs; disabled mid-way: the opening ends where it stands.
    void disabledShowsTheContent_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("from the start") << -1;
        QTest::newRow("first frame") << int(Stage::firstFrame);
        QTest::newRow("vignette") << int(Stage::house);
        QTest::newRow("lockup") << int(Stage::plimor);
    }
    void disabledShowsTheContent()
    {
        QFETCH(int, at);
        OpeningFixture f(at >= 0);
        if (at < 0) {
            QCOMPARE(f.opening->stage(), Stage::done);
            QCOMPARE(f.built, 1);
            QVERIFY(f.show());
            f.play(Milliseconds(100));
            QCOMPARE(f.clock.pendingTimers(), 0);
            return;
        }
        if (Stage(at) != Stage::firstFrame) {
            QVERIFY(f.show());
            QTRY_COMPARE(f.opening->stage(), Stage::house);
            if (Stage(at) == Stage::plimor)
                QVERIFY(f.playUntil(Stage::plimor) < 5000);
        }
        f.opening->setOpeningEnabled(false);
        QCOMPARE(f.opening->stage(), Stage::done);
        QCOMPARE(f.built, 1);
        QVERIFY(!f.opening->timerRunning());
        QCoreApplication::processEvents();
        f.play(Milliseconds(6000));
        QCOMPARE(f.clock.pendingTimers(), 0);
        QCOMPARE(f.built, 1);
    }

    // A vignette whose frames never come (its timers wait on the first
    // frame) is cut off by the 4-second limit: the lockup follows.
    void houseLimitCutsTheVignetteShort()
    {
        OpeningFixture f;
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        QPointer<VinhetaDaCasa> vignette = f.opening->vignette();
        // Hidden, the vignette cannot leave or conclude by itself.
        vignette->hide();
        f.play(Milliseconds(3984));
        QCOMPARE(f.opening->stage(), Stage::house);
        f.play(Milliseconds(32));
        QCOMPARE(f.opening->stage(), Stage::plimor);
        QTRY_VERIFY(vignette.isNull());
        QCOMPARE(f.playUntil(Stage::done) <= 866, true);
    }

    // The four marks are parsed for the vignette and given back with it:
    // nothing else draws them, and the opening plays once a start.
    void theMarksGoWithTheVignette()
    {
        const auto heldMarks = [] {
            int held = 0;
            for (int index = 0; index < 4; ++index) {
                const QString path = VinhetaDaCasa::markAsset(index / 2, index % 2 == 0);
                held += QCoreApplication::instance()->findChild<QSvgRenderer *>(path, Qt::FindDirectChildrenOnly) !=
                        nullptr;
            }
            return held;
        };
        OpeningFixture f;
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        QPointer<VinhetaDaCasa> vignette = f.opening->vignette();
        f.play(Milliseconds(400));
        QVERIFY(vignette && vignette->playing());
        QCOMPARE(heldMarks(), 4);
        f.playUntil(Stage::done);
        QTRY_VERIFY(vignette.isNull());
        QCOMPARE(heldMarks(), 0);
    }

    // With animations off the lockup shows at once at full size.
    void lockupShowsAtOnceWithoutAnimations()
    {
        OpeningFixture f(true, true);
        QVERIFY(f.show());
        QTRY_COMPARE(f.opening->stage(), Stage::house);
        QVERIFY(f.playUntil(Stage::plimor) < 5000);
        QCOMPARE(f.opening->brandProgress(), 1.0);
    }

    // A 500 ms stall between two frames moves the vignette by 50 ms only.
    void stalledFrameAdvancesFiftyMilliseconds()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        PlimorContext context(nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, false));
        VinhetaDaCasa::Params params;
        params.fundo = Qt::black;
        params.fundoExterno = Qt::black;
        params.destaque = Qt::cyan;
        VinhetaDaCasa smooth(context, params);
        smooth.frame(16);
        QCOMPARE(smooth.progress(), 16.0 / 2400);
        smooth.frame(516);
        QCOMPARE(smooth.progress(), 66.0 / 2400);
        params.suave = false;
        VinhetaDaCasa plain(context, params);
        plain.frame(516);
        QCOMPARE(plain.progress(), 516.0 / 2400);
    }

    void markSizeFollowsTheWindow_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QSizeF>("mark");
        QTest::newRow("1000x800") << QSizeF(1000, 800) << QSizeF(320, 179.2);
        QTest::newRow("height limit") << QSizeF(2000, 600) << QSizeF(216 / 0.56, 216);
        QTest::newRow("narrowest") << QSizeF(300, 800) << QSizeF(110, 61.6);
        QTest::newRow("widest") << QSizeF(4000, 4000) << QSizeF(560, 313.6);
    }
    void markSizeFollowsTheWindow()
    {
        QFETCH(QSizeF, area);
        QFETCH(QSizeF, mark);
        const QSizeF size = VinhetaDaCasa::markSize(area);
        QVERIFY2(qAbs(size.width() - mark.width()) < 0.01 && qAbs(size.height() - mark.height()) < 0.01,
                 qPrintable(QDebug::toString(size)));
    }

    // The system's language wins when the vignette speaks it; otherwise the
    // client's; the texts fall back to English.
    void languageFollowsTheSystemFirst_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("lingua");
        QTest::addColumn<QString>("skip");
        QTest::newRow("french system, portuguese client")
            << u"fr_FR"_s << u"pt_BR"_s << u"pt"_s << u"Toque para pular"_s;
        QTest::newRow("spanish system") << u"es_MX"_s << u"ja_JP"_s << u"es"_s << u"Toca para saltar"_s;
        QTest::newRow("japanese system") << u"ja_JP"_s << u"en_US"_s << u"ja"_s << u"タップでスキップ"_s;
        QTest::newRow("english system") << u"en_GB"_s << u"pt_BR"_s << u"en"_s << u"Tap to skip"_s;
        QTest::newRow("german both") << u"de_DE"_s << u"de_DE"_s << u"de"_s << u"Tap to skip"_s;
        QTest::newRow("no language") << u"C"_s << u"C"_s << u"en"_s << u"Tap to skip"_s;
    }
    void languageFollowsTheSystemFirst()
    {
        QFETCH(QString, system);
        QFETCH(QString, client);
        QFETCH(QString, lingua);
        QFETCH(QString, skip);
        QCOMPARE(VinhetaDaCasa::lingua(QLocale(system), QLocale(client)), lingua);
        QCOMPARE(VinhetaDaCasa::texts(lingua).skip, skip);
    }

    // The ink and the marks follow the page: white and "clara" on dark,
    // 0xFF171531 and "escura" on light; every mark is built in.
    void inkFollowsTheBackground()
    {
        QCOMPARE(VinhetaDaCasa::inkFor(plimorTheme(Brightness::dark, u"en"_s, false).scaffoldBackground), 0xFFFFFFFF);
        QCOMPARE(VinhetaDaCasa::inkFor(plimorTheme(Brightness::light, u"en"_s, false).scaffoldBackground), 0xFF171531);
        QVERIFY(VinhetaDaCasa::markAsset(0, true).endsWith(u"-clara.svg"_s));
        QVERIFY(VinhetaDaCasa::markAsset(1, false).endsWith(u"-escura.svg"_s));
        for (int card : {0, 1})
            for (bool dark : {true, false})
                QVERIFY(QFile::exists(VinhetaDaCasa::markAsset(card, dark)));
    }

    // Every start draws the same field of 19 particles inside their ranges.
    void particlesAreTheSameEveryStart()
    {
        const auto &particles = VinhetaDaCasa::particles();
        QCOMPARE(particles.size(), size_t(19));
        std::mt19937 generator(7);
        QCOMPARE(particles[0].x0, qreal(generator()) / 4294967296.0);
        for (const VinhetaDaCasa::Particle &particle : particles) {
            QVERIFY(particle.x0 >= 0 && particle.x0 < 1);
            QVERIFY(particle.speed >= 0.6 && particle.speed < 1.6);
            QVERIFY(particle.radius >= 1.2 && particle.radius < 3.8);
        }
        QVERIFY(particles[0].x0 != particles[1].x0);
    }
};

PLIMOR_UI_TEST_MAIN(OpeningTest)
#include "tst_opening.moc"
