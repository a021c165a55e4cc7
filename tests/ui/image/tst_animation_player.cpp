// Animations play frame by frame with every frame decoded on a worker: the
// event loop runs on while a frame takes its time, and the frames come in
// order, loop as the picture says, and stop at its end.

#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/images/animation_player.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

using namespace plimor;

namespace {

// Frames of one colour each. With `gated`, each frame waits for the test to
// let it through, as a large picture keeps its decoder busy.
class ScriptedFrames : public AnimationFrames {
public:
    ScriptedFrames(QList<QColor> colours, int loops, bool gated)
        : _colours(std::move(colours)),
          _loops(loops),
          _gated(gated)
    {}

    Frame next() override
    {
        reading = QThread::currentThread();
        ++started;
        if (_gated && !gate.tryAcquire(1, 5000))
            return {};
        if (_next >= _colours.size())
            return {};
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(_colours.at(_next++));
        return {image, 30};
    }
    bool rewind() override
    {
        _next = 0;
        return true;
    }
    int loopCount() const override { return _loops; }

    std::atomic<QThread *> reading = nullptr;
    std::atomic<int> started = 0;
    QSemaphore gate;

private:
    QList<QColor> _colours;
    int _loops;
    bool _gated;
    qsizetype _next = 0;
};

QColor colourOf(const AnimationPlayer &player)
{
    return player.currentImage().pixelColor(0, 0);
}

} // namespace

class AnimationPlayerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesDecodeOffTheEventLoop()
    {
        auto owned = std::make_unique<ScriptedFrames>(QList<QColor>{Qt::red, Qt::blue}, -1, true);
        ScriptedFrames &frames = *owned;
        AnimationPlayer player(std::move(owned));
        QSignalSpy changed(&player, &AnimationPlayer::frameChanged);
        player.start();
        // The decoder is busy with the first frame and the event loop still
        // runs: a posted call comes through before the frame does.
        QVERIFY(test::spinUntil([&] { return frames.started == 1; }));
        bool posted = false;
        QMetaObject::invokeMethod(
            &player, [&posted] { posted = true; }, Qt::QueuedConnection);
        QVERIFY(test::spinUntil([&] { return posted; }));
        QCOMPARE(changed.size(), 0);
        QVERIFY(frames.reading != QThread::currentThread());
        frames.gate.release();
        QVERIFY(changed.wait());
        QCOMPARE(colourOf(player), QColor(Qt::red));
        // One frame is read ahead of the one shown, never more.
        QVERIFY(test::spinUntil([&] { return frames.started == 2; }));
        QTest::qWait(100);
        QCOMPARE(frames.started.load(), 2);
        frames.gate.release(2);
        QVERIFY(test::spinUntil([&] { return colourOf(player) == QColor(Qt::blue); }));
        frames.gate.release(10);
    }

    void framesComeInOrderAndLoop_data()
    {
        QTest::addColumn<int>("loops");
        QTest::addColumn<QList<QColor>>("shown");
        QTest::addColumn<bool>("stops");
        QTest::newRow("for ever") << -1 << QList<QColor>{Qt::red, Qt::green, Qt::blue, Qt::red, Qt::green} << false;
        QTest::newRow("once") << 0 << QList<QColor>{Qt::red, Qt::green, Qt::blue} << true;
        QTest::newRow("one loop more") << 1 << QList<QColor>{Qt::red, Qt::green, Qt::blue, Qt::red, Qt::green, Qt::blue}
                                       << true;
    }
    void framesComeInOrderAndLoop()
    {
        QFETCH(int, loops);
        QFETCH(QList<QColor>, shown);
        QFETCH(bool, stops);
        AnimationPlayer player(
            std::make_unique<ScriptedFrames>(QList<QColor>{Qt::red, Qt::green, Qt::blue}, loops, false));
        QList<QColor> seen;
        connect(&player, &AnimationPlayer::frameChanged, this, [&] { seen.append(colourOf(player)); });
        player.start();
        QVERIFY(player.isRunning());
        if (stops)
            QVERIFY(test::spinUntil([&] { return !player.isRunning(); }));
        else
            QVERIFY(test::spinUntil([&] { return seen.size() >= shown.size(); }));
        QCOMPARE(seen.mid(0, shown.size()), shown);
        if (stops) {
            QCOMPARE(seen.size(), shown.size());
            QCOMPARE(colourOf(player), shown.last());
        }
    }
};

PLIMOR_UI_TEST_MAIN(AnimationPlayerTest)
#include "tst_animation_player.moc"
