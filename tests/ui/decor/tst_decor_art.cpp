/*
 * Checks when a decoration's animation runs, where it rests and how often it ticks, without
 * waiting for real time. Each test places an art on a shared manual clock, advances that clock by
 * hand and compares the animation's value, a position in the loop that starts from 0.3 and wraps
 * at 1. Ticks are counted through a signal connected when the art is placed. Pointer movement is
 * imitated by events sent straight to the art, and the context switches animations off and on.
 */
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/decor/decor_art.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEnterEvent>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class DecorArtTest : public QObject {
    Q_OBJECT

private:
    // The id must be in the decoration table, as the result of find() is dereferenced unchecked.
    const DecorSpec &spec(const QString &id) { return *plimorDecor().find(id); }

    // The counter is connected after show(), so it sees only ticks from then on. It belongs to the
    // test object and adds up the ticks of every art placed in one test.
    std::unique_ptr<DecorArt> place(const QString &id, DecorMotion motion)
    {
        auto art = std::make_unique<DecorArt>(_context, spec(id), motion, nullptr, _clock);
        art->resize(96, 96);
        art->show();
        connect(&art->animation(), &DecorAnimation::ticked, this, [this] { ++_ticks; });
        return art;
    }

    // sendEvent() delivers before it returns, so the events can live on the stack and the caller
    // can check the animation on its next line.
    void hover(DecorArt &art, bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QCoreApplication::sendEvent(&art, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&art, &leave);
        }
    }

    // Shared by all tests and not reset between them, so a test may begin at any moment of the
    // clock and its expected counts must not depend on where that is.
    ManualClock _clock;
    PlimorContext _context;
    int _ticks = 0;

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so a row that turns
    // animations off does not affect the next.
    void init()
    {
        _ticks = 0;
        _context.setAnimationsDisabled(false);
    }

    void runsFromRestOncePerPeriod()
    {
        auto art = place(u"frame_anim_halo"_s, DecorMotion::always);
        QVERIFY(art->animation().isAnimating());
        // The loop takes 4 s, so 1000 ms adds a quarter: 0.3 + 0.25 = 0.55. Another 3000 ms
        // completes it, and 1.3 wraps back to 0.3.
        QCOMPARE(art->animation().value(), 0.3);
        _clock.advance(1000ms);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.55));
        // One tick at each shared frame instant, none in between.
        QCOMPARE(_ticks, DecorFrameCache::framesPerSecond);
        _clock.advance(3000ms);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.3));
    }

    void restsWhenItMayNotMove_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<DecorMotion>("motion");
        QTest::addColumn<bool>("animationsOff");
        QTest::newRow("still frame") << u"frame_gold"_s << DecorMotion::always << false;
        QTest::newRow("never") << u"frame_anim_halo"_s << DecorMotion::never << false;
        QTest::newRow("hover without pointer") << u"frame_anim_halo"_s << DecorMotion::hover << false;
        QTest::newRow("animations off") << u"effect_hearts"_s << DecorMotion::always << true;
    }

    void restsWhenItMayNotMove()
    {
        QFETCH(QString, id);
        QFETCH(DecorMotion, motion);
        QFETCH(bool, animationsOff);
        // Set before the art is placed, so that the art finds animations already off when it is
        // shown.
        _context.setAnimationsDisabled(animationsOff);
        auto art = place(id, motion);
        _clock.advance(2000ms);
        QVERIFY(!art->animation().isAnimating());
        QCOMPARE(art->animation().value(), 0.3);
        QCOMPARE(_ticks, 0);
        // Resting must also leave nothing scheduled on the clock, not merely keep the value still.
        QCOMPARE(_clock.pendingTimers(), 0);
    }

    void animationsOffStopsAndOnRestartsFromRest()
    {
        auto art = place(u"frame_anim_neon"_s, DecorMotion::always);
        _clock.advance(700ms);
        // Shows that the value has left 0.3; otherwise the comparison after switching off would
        // prove nothing.
        QVERIFY(art->animation().value() != 0.3);
        _context.setAnimationsDisabled(true);
        QCOMPARE(art->animation().value(), 0.3);
        const int ticks = _ticks;
        _clock.advance(1000ms);
        QCOMPARE(_ticks, ticks);
        _context.setAnimationsDisabled(false);
        QCOMPARE(art->animation().value(), 0.3);
        // This loop takes 2.4 s, so 240 ms adds 0.1. Had it resumed where it stopped at 700 ms,
        // the value would be near 0.69 instead of 0.4.
        _clock.advance(240ms);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.4));
    }

    void hoverMovesOnlyUnderThePointer()
    {
        auto art = place(u"frame_anim_blaze"_s, DecorMotion::hover);
        // An art that waits for the pointer has to receive mouse events; one that always moves
        // lets them through, as the last check shows.
        QVERIFY(!art->testAttribute(Qt::WA_TransparentForMouseEvents));
        hover(*art, true);
        QVERIFY(art->animation().isAnimating());
        _clock.advance(500ms);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.55));
        hover(*art, false);
        QVERIFY(!art->animation().isAnimating());
        QCOMPARE(art->animation().value(), 0.3);
        QVERIFY(place(u"frame_anim_blaze"_s, DecorMotion::always)->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void noTicksWhileHidden()
    {
        // A quarter of a second holds three frame instants, wherever it
        // starts.
        auto art = place(u"frame_anim_halo"_s, DecorMotion::always);
        _clock.advance(250ms);
        QCOMPARE(_ticks, 3);
        art->hide();
        _clock.advance(1000ms);
        QCOMPARE(_ticks, 3);
        QCOMPARE(_clock.pendingTimers(), 0);
        art->show();
        _clock.advance(250ms);
        // Three more instants after show(); the second spent hidden is not made up.
        QCOMPARE(_ticks, 6);
    }

    void newPeriodWaitsForTheNextStart()
    {
        auto art = place(u"frame_anim_halo"_s, DecorMotion::hover);
        hover(*art, true);
        _clock.advance(1000ms);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.55));
        art->setDecoration(spec(u"frame_anim_blaze"_s), DecorMotion::hover);
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.55));
        _clock.advance(1000ms);
        // Still the old 4 s loop: 0.55 + 0.25 = 0.8. With the new 2 s loop it would have wrapped
        // to 0.05.
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.8));
        hover(*art, false);
        hover(*art, true);
        _clock.advance(1000ms);
        // Leaving and entering restarts from 0.3 with the new period, so 1000 ms is now half a
        // loop: 0.3 + 0.5 = 0.8.
        QVERIFY(qFuzzyCompare(art->animation().value(), 0.8));
    }

    void stillDefinitionStopsARunningArt()
    {
        auto art = place(u"frame_anim_halo"_s, DecorMotion::always);
        _clock.advance(300ms);
        // Unlike a change between two moving decorations, which lets the running loop go on, a
        // still one ends it at once and returns the value to rest.
        art->setDecoration(spec(u"frame_gold"_s), DecorMotion::always);
        QVERIFY(!art->animation().isAnimating());
        QCOMPARE(art->animation().value(), 0.3);
    }
};

PLIMOR_UI_TEST_MAIN(DecorArtTest)
#include "tst_decor_art.moc"
