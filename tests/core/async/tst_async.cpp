/*
 * Exercises timers and the coroutine helpers built on them: shared runs, a serial queue, waiting
 * for several tasks, timeouts and background work. Most tests use a manual clock, where time moves
 * only through advance(), so hours pass at once and due times are exact; the two that check real
 * waiting use the system clock and the event loop. The usual path is to start tasks, wrap them
 * with share() so they can be inspected more than once, advance the clock and then read results or
 * failures.
 */
#include "core/async/async.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <limits>

using namespace plimor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<int> valueAfter(Clock &clock, Milliseconds delay, int value)
{
    co_await sleepFor(clock, delay);
    co_return value;
}

// The message is held as a pointer, not copied, so it must live until the delay is over; the
// callers pass literals.
QCoro::Task<int> failAfter(Clock &clock, Milliseconds delay, const char *message)
{
    co_await sleepFor(clock, delay);
    throw std::runtime_error(message);
}

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt keeps a timer's interval in an int: every step the system clock arms
    // must fit one, and the steps together must make the whole wait.
    void longWaitsAreArmedInStepsThatFitATimer_data()
    {
        QTest::addColumn<qint64>("wait");
        QTest::newRow("nothing") << qint64(0);
        QTest::newRow("a second") << qint64(1000);
        QTest::newRow("the longest int") << qint64(std::numeric_limits<int>::max());
        // 2147483648 is the first wait an int cannot hold; a plain cast would make it negative.
        QTest::newRow("one past it") << qint64(std::numeric_limits<int>::max()) + 1;
        QTest::newRow("thirty days") << qint64(30) * 24 * 3600 * 1000;
        // Cut to 32 bits, this wait of 4294967496 ms would become 200 ms.
        QTest::newRow("wraps an unsigned int") << (qint64(1) << 32) + 200;
    }

    void longWaitsAreArmedInStepsThatFitATimer()
    {
        QFETCH(qint64, wait);
        qint64 armed = 0;
        int steps = 0;
        // The body runs before the test so that a wait of 0 still takes its one step. The limit of
        // 1000 ends the loop if a step of 0 never moves it on.
        do {
            const Milliseconds step = SystemClock::stepFor(Milliseconds(wait - armed));
            QVERIFY(step.count() >= 0);
            QVERIFY(step.count() <= std::numeric_limits<int>::max());
            armed += step.count();
            ++steps;
        } while (armed < wait && steps < 1000);
        QCOMPARE(armed, wait);
        const qint64 day = SystemClock::defaultLongestStep.count();
        // The division rounds up, so a remainder costs one more step. For a wait of 0 it gives 0,
        // which max raises to the single step the loop took.
        QCOMPARE(steps, std::max<int>(1, int((wait + day - 1) / day)));
    }

    void aChainedWaitFiresOnceAtItsDueTime()
    {
        // Steps of 50 ms make the 200 ms wait a chain of several timers, which the default step
        // would not need.
        SystemClock clock(50ms);
        int fired = 0;
        qint64 firedAt = 0;
        const qint64 started = clock.elapsed();
        TimerHandle handle = clock.schedule(200ms, [&] {
            ++fired;
            firedAt = clock.elapsed();
        });
        // Later than two 50 ms steps but before the due time: the end of a step must not run the
        // callback, and the handle must stay active between steps.
        QTest::qWait(120);
        QCOMPARE(fired, 0);
        QVERIFY(handle.isActive());
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
        QVERIFY2(firedAt - started >= 200, qPrintable(QString::number(firedAt - started)));
        QVERIFY(!handle.isActive());
        // Leaves time for a further step, which would show up as a second call.
        QTest::qWait(120);
        QCOMPARE(fired, 1);
    }

    void aThirtyDayWaitStaysPending()
    {
        SystemClock clock;
        bool fired = false;
        // Thirty days are 2592000000 ms, more than an int holds, so a wait that overflowed could
        // fire during the 200 ms below.
        TimerHandle handle = clock.schedule(std::chrono::hours(24 * 30), [&] { fired = true; });
        QTest::qWait(200);
        QVERIFY(!fired);
        QVERIFY(handle.isActive());
        handle.cancel();
        QVERIFY(!handle.isActive());
    }

    void timersFireInVirtualOrder()
    {
        ManualClock clock;
        QList<int> fired;
        // Scheduled first but due last, so the order checked below comes from the due times and
        // not from the calls.
        TimerHandle late = clock.schedule(45s, [&] { fired.append(45); });
        TimerHandle early = clock.schedule(10s, [&] { fired.append(10); });
        TimerHandle cancelled = clock.schedule(20s, [&] { fired.append(20); });
        cancelled.cancel();
        // Passes the due times at 10 s and 20 s and stops one second short of 45 s; the cancelled
        // timer must leave no trace.
        clock.advance(44s);
        QCOMPARE(fired, QList<int>({10}));
        clock.advance(1s);
        QCOMPARE(fired, QList<int>({10, 45}));
        QCOMPARE(clock.elapsed(), 45000);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void droppedHandleCancels()
    {
        ManualClock clock;
        bool fired = false;
        {
            TimerHandle handle = clock.schedule(1s, [&] { fired = true; });
        }
        // The handle went out of scope above, so the due time passes with nothing left to fire.
        clock.advance(2s);
        QVERIFY(!fired);
    }

    void timerScheduledByATimerFiresInTheSameAdvance()
    {
        ManualClock clock;
        QList<qint64> at;
        // Declared outside the callback because dropping a handle cancels its timer: a local one
        // would end with the callback.
        TimerHandle second;
        TimerHandle first = clock.schedule(1s, [&] {
            at.append(clock.elapsed());
            second = clock.schedule(2s, [&] { at.append(clock.elapsed()); });
        });
        clock.advance(5s);
        // Inside a callback the clock shows that timer's due time, not the 5 s being advanced to;
        // the second is therefore due at 1000 + 2000.
        QCOMPARE(at, QList<qint64>({1000, 3000}));
    }

    void singleFlightIsSharedByAllCallers()
    {
        ManualClock clock;
        SingleFlight<int> flight;
        int starts = 0;
        auto start = [&]() -> QCoro::Task<int> {
            ++starts;
            // The result tells which start it came from: a second run would answer 14 instead of
            // 7.
            return valueAfter(clock, 5s, 7 * starts);
        };
        auto a = share(flight.run(start));
        auto b = share(flight.run(start));
        auto c = share(flight.run(start));
        QVERIFY(flight.isRunning());
        clock.advance(5s);
        QCOMPARE(starts, 1);
        // Every waiter saw the one result.
        QCOMPARE(test::result(a), 7);
        QCOMPARE((test::result(b)), 7);
        QCOMPARE((test::result(c)), 7);
    }

    void singleFlightFailureReachesEveryCallerAndAllowsANewRun()
    {
        ManualClock clock;
        SingleFlight<int> flight;
        auto failing = [&]() { return failAfter(clock, 1s, "refused"); };
        auto a = share(flight.run(failing));
        auto b = share(flight.run(failing));
        clock.advance(1s);
        // The failure has ended the flight, which is what lets the run below start afresh.
        QVERIFY(!flight.isRunning());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::result(a));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::result(b));
        auto next = share(flight.run([&] { return valueAfter(clock, 1s, 3); }));
        clock.advance(1s);
        QCOMPARE((test::result(next)), 3);
    }

    void singleFlightThatFinishesAtOnceAnswersItsCaller()
    {
        // A renewal with nothing to renew answers without ever suspending.
        SingleFlight<bool> flight;
        int starts = 0;
        auto immediate = [&]() -> QCoro::Task<bool> {
            ++starts;
            co_return false;
        };
        QCOMPARE(test::await(flight.run(immediate)), false);
        QVERIFY(!flight.isRunning());
        QCOMPARE(test::await(flight.run(immediate)), false);
        // Nothing was in flight at the second call, so it started its own run instead of reusing
        // the first answer.
        QCOMPARE(starts, 2);
    }

    void serialQueueRunsInOrderAndSurvivesAFailure()
    {
        ManualClock clock;
        SerialQueue queue;
        QList<QString> log;
        auto step = [&](QString name, Milliseconds delay, bool fail) {
            // A coroutine lambda reads its captures from the closure object, not from its own
            // frame, so the queue has to keep the closure until the step ends.
            return [&clock, &log, name, delay, fail]() -> QCoro::Task<int> {
                log.append(name + u" start"_s);
                co_await sleepFor(clock, delay);
                log.append(name + u" end"_s);
                if (fail)
                    throw std::runtime_error("step failed");
                co_return 1;
            };
        };
        auto first = share(queue.run<int>(step(QStringLiteral("a"), 3s, false)));
        auto second = share(queue.run<int>(step(QStringLiteral("b"), 1s, true)));
        auto third = share(queue.run<int>(step(QStringLiteral("c"), 1s, false)));
        clock.advance(10s);
        // Each end comes before the next start, so the steps never overlap, and c still runs after
        // b has thrown.
        QCOMPARE(log, QList<QString>({u"a start"_s, u"a end"_s, u"b start"_s, u"b end"_s, u"c start"_s, u"c end"_s}));
        QVERIFY(first.isDone() && second.isDone() && third.isDone());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::result(second));
        QCOMPARE((test::result(third)), 1);
    }

    void whenAllWaitsForTheLastAndReportsTheFirstFailure()
    {
        ManualClock clock;
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(valueAfter(clock, 10s, 1));
        tasks.push_back(failAfter(clock, 5s, "second"));
        // Last in the list but first to fail, at 2 s against 5 s, so the message shows that time
        // decides and not position.
        tasks.push_back(failAfter(clock, 2s, "third"));
        auto all = share(whenAll<int>(std::move(tasks)));
        clock.advance(9s);
        // Both failures are in by now; the result still waits for the value due at 10 s.
        QVERIFY(!all.isDone());
        clock.advance(1s);
        QVERIFY(all.isDone());
        try {
            test::result(all);
            QFAIL("whenAll succeeded");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("third"));
        }
    }

    void whenAllKeepsOrderOfResults()
    {
        ManualClock clock;
        std::vector<QCoro::Task<int>> tasks;
        // The first task ends last, so results gathered in order of completion would read 2, 1.
        tasks.push_back(valueAfter(clock, 3s, 1));
        tasks.push_back(valueAfter(clock, 1s, 2));
        auto all = share(whenAll<int>(std::move(tasks)));
        clock.advance(3s);
        const auto results = test::result(all);
        QCOMPARE(results, (std::vector<int>{1, 2}));
    }

    void withTimeoutStopsWaitingButDoesNotCancel()
    {
        ManualClock clock;
        bool finished = false;
        // The clock and the flag are parameters, not captures, so the coroutine frame holds them
        // and needs nothing from the lambda.
        auto never = [](Clock &c, bool *done) -> QCoro::Task<int> {
            co_await sleepFor(c, 1h);
            *done = true;
            co_return 1;
        };
        auto waited = share(withTimeout(never(clock, &finished), 45s, clock));
        clock.advance(44s);
        QVERIFY(!waited.isDone());
        clock.advance(1s);
        QVERIFY(waited.isDone());
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::result(waited));
        // The abandoned task was due at 1 h and runs on to its end, though its waiter gave up at
        // 45 s.
        clock.advance(1h);
        QVERIFY(finished);
    }

    void withTimeoutPassesAnEarlyResult()
    {
        ManualClock clock;
        auto waited = share(withTimeout(valueAfter(clock, 1s, 9), 45s, clock));
        clock.advance(1s);
        QCOMPARE((test::result(waited)), 9);
        // The 45 s timer must go once the result is in, not linger until its due time.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void backgroundFailureIsLogged()
    {
        // Set up before the call; the test fails if this exact message does not appear.
        QTest::ignoreMessage(QtDebugMsg, "Plimor voice disconnect failed: gone");
        runInBackground(
            []() -> QCoro::Task<> {
                throw std::runtime_error("gone");
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would leave the call itself, before runInBackground had a task to watch.
                co_return;
            }(),
            QStringLiteral("voice disconnect"));
    }
};

PLIMOR_TEST_GUILESS_MAIN(AsyncTest)
#include "tst_async.moc"
