/*
 * Walks a LearningProgress value through its life: read from stored JSON, given a profile,
 * started, moved along with observe, next, skip and back, and written out again. Calls return a
 * new value, so a test can keep each stage under its own name, and isSameAs tells that a call
 * changed nothing. A step counts as done once observe gets its page during an active tour. After
 * that next moves on, and on the last step it ends the tour.
 */
#include "core/models/learning_progress.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <stdexcept>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

Json decoded(const char *text)
{
    return decodeJson(QByteArray(text));
}

// The five steps shared by the profiles; tests add a profile's two remaining keys to reach all
// seven.
QSet<QString> allBasicDone()
{
    return {u"basic:friends"_s, u"basic:appearance"_s, u"basic:privacy"_s, u"basic:notifications"_s, u"basic:help"_s};
}

// Shows the current step's page the way the screens report it.
LearningProgress visitCurrent(const LearningProgress &progress, bool guideOpen = false)
{
    // Page and section come from the step itself, so this completes the current step, except a
    // guide step, which also needs guideOpen.
    const LearningStep step = progress.current();
    return progress.observe(guideOpen, step.page, step.section);
}

} // namespace

class LearningProgressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsStoredForm_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("cursor");
        // The cursor is held to 0 through 6, so 9 becomes 6 and -2 becomes 0.
        QTest::newRow("cursor above range")
            << QByteArray(R"({"profile":"amigos","cursor":9})") << u"amigos"_s << false << 6;
        QTest::newRow("negative cursor") << QByteArray(R"({"cursor":-2})") << QString() << false << 0;
        QTest::newRow("fractional cursor") << QByteArray(R"({"cursor":2.0})") << QString() << false << 0;
        // Larger than a 32-bit int can hold, yet it must end at the upper limit and not wrap
        // around.
        QTest::newRow("huge cursor") << QByteArray(R"({"cursor":99999999999999})") << QString() << false << 6;
        QTest::newRow("text cursor") << QByteArray(R"({"cursor":"3"})") << QString() << false << 0;
        // A stored tour is active only together with a known profile. The unknown "expert" in the
        // next row is itself read as no profile.
        QTest::newRow("active without profile") << QByteArray(R"({"active":true})") << QString() << false << 0;
        QTest::newRow("active with unknown profile")
            << QByteArray(R"({"active":true,"profile":"expert"})") << QString() << false << 0;
        QTest::newRow("active with profile")
            << QByteArray(R"({"active":true,"profile":"criador","cursor":3})") << u"criador"_s << true << 3;
        QTest::newRow("active given as text")
            << QByteArray(R"({"active":"true","profile":"criador"})") << u"criador"_s << false << 0;
        QTest::newRow("not a map") << QByteArray(R"([1,2])") << QString() << false << 0;
    }

    void readsStoredForm()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, profile);
        QFETCH(bool, active);
        QFETCH(int, cursor);
        const LearningProgress progress = LearningProgress::fromJson(decodeJson(stored));
        QCOMPARE(progress.profile(), profile);
        QCOMPARE(progress.active(), active);
        QCOMPARE(progress.cursor(), cursor);
    }

    void storedKeysAreCappedAndWrittenSorted()
    {
        JsonList done;
        // Keys go in from k25 down to k01, padded to two digits so that text order equals number
        // order.
        for (int i = 25; i >= 1; --i)
            done.append(u"basic:k%1"_s.arg(i, 2, 10, QChar(u'0')));
        // A number among the keys is passed over without using up one of the 20 places: k25 to k06
        // are kept, where k07 would be the last if it took one.
        done.insert(3, 42);
        const LearningProgress progress =
            LearningProgress::fromJson(JsonMap{{u"done"_s, done}, {u"skipped"_s, u"basic:help"_s}});
        QCOMPARE(progress.done().size(), 20);
        QVERIFY(progress.done().contains(u"basic:k25"_s));
        QVERIFY(progress.done().contains(u"basic:k06"_s));
        QVERIFY(!progress.done().contains(u"basic:k05"_s));
        QVERIFY(progress.skipped().isEmpty());

        const JsonList written = progress.toJson()[u"done"].toList();
        QCOMPARE(written.size(), 20);
        QCOMPARE(written.at(0).toText(), u"basic:k06"_s);
        QCOMPARE(written.at(19).toText(), u"basic:k25"_s);
        QCOMPARE(LearningProgress::fromJson(progress.toJson()), progress);
    }

    void stepsFollowTheProfile()
    {
        // Without a profile there are just the five shared steps. A cursor of 6 lies past them,
        // and current() answers with the last one, help.
        const LearningProgress none = LearningProgress().copy({.cursor = 6});
        QCOMPARE(none.steps().size(), 5);
        QCOMPARE(none.current().id, u"help"_s);

        const LearningProgress creator = LearningProgress().choose(u"criador"_s);
        const QList<LearningStep> steps = creator.steps();
        QCOMPARE(steps.size(), 7);
        QCOMPARE(steps.at(5).page, u"liveStudio"_s);
        // The studio step has a "basic" key although it comes after the five shared steps, while
        // the guide's key carries the profile. A finished guide therefore counts for one profile.
        QCOMPARE(creator.keyFor(steps.at(5)), u"basic:studio"_s);
        QCOMPARE(creator.keyFor(steps.at(6)), u"criador:guide"_s);
        // A target is page and section joined by a colon, or the page alone when the step has no
        // section.
        QCOMPARE(steps.at(1).target(), u"settings:appearance"_s);
        QCOMPARE(steps.at(6).target(), u"learn"_s);
        QVERIFY(!creator.simple());
        QVERIFY(LearningProgress().choose(u"iniciante"_s).simple());
        // Profile names are matched by exact case. An unknown one throws here, while fromJson
        // quietly leaves the profile empty.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LearningProgress().choose(u"Amigos"_s));
    }

    void nextWaitsForTheCurrentStep()
    {
        const LearningProgress started = LearningProgress().choose(u"amigos"_s).start();
        const LearningProgress unchanged = started.next();
        QVERIFY(unchanged.isSameAs(started));

        const LearningProgress visited = visitCurrent(started);
        QVERIFY(!visited.isSameAs(started));
        QVERIFY(visited.isDone(started.steps().at(0)));
        const LearningProgress moved = visited.next();
        QCOMPARE(moved.cursor(), 1);
        QVERIFY(moved.active());
    }

    void finishingTheLastStepEndsTheTour()
    {
        QSet<QString> done = allBasicDone();
        done << u"basic:inbox"_s << u"amigos:guide"_s;
        // The guide is in both sets, and done wins: the tour is certified with 7 steps completed.
        const LearningProgress last = LearningProgress(u"amigos"_s, true, false, true, 6, done, {u"amigos:guide"_s});
        QVERIFY(last.certified());
        QCOMPARE(last.completed(), 7);
        const LearningProgress ended = last.next();
        QCOMPARE(ended.cursor(), 6);
        QVERIFY(!ended.active());
    }

    void skipMarksAndMovesOn()
    {
        const LearningProgress onLast = LearningProgress().choose(u"comunidade"_s).start().copy({.cursor = 6});
        const LearningProgress skipped = onLast.skip();
        QVERIFY(skipped.skipped().contains(u"comunidade:guide"_s));
        QCOMPARE(skipped.cursor(), 6);
        QVERIFY(!skipped.active());
        QVERIFY(!onLast.skipped().contains(u"comunidade:guide"_s));

        const LearningProgress first = LearningProgress().choose(u"comunidade"_s).start().skip();
        QCOMPARE(first.cursor(), 1);
        QVERIFY(first.active());
        QVERIFY(first.skipped().contains(u"basic:friends"_s));
    }

    // Steps visited in another order than the tour's: only the current step
    // counts, and a step skipped earlier is finished when visited later.
    void stepsDoneOutOfOrder()
    {
        LearningProgress progress = LearningProgress().choose(u"amigos"_s).start();
        const LearningProgress elsewhere = progress.observe(false, u"settings"_s, u"privacy"_s);
        QVERIFY(elsewhere.isSameAs(progress));
        QCOMPARE(progress.observe(false, u"settings"_s, QString()).completed(), 0);

        // The first step is skipped and then visited after going back, which moves its key from
        // skipped to done.
        progress = progress.skip();
        QCOMPARE(progress.current().id, u"appearance"_s);
        progress = progress.back();
        QCOMPARE(progress.cursor(), 0);
        progress = visitCurrent(progress);
        QVERIFY(progress.done().contains(u"basic:friends"_s));
        QVERIFY(!progress.skipped().contains(u"basic:friends"_s));
        QCOMPARE(progress.back().cursor(), 0);

        // A paused tour notices nothing.
        const LearningProgress paused = progress.next().pause();
        QVERIFY(visitCurrent(paused).isSameAs(paused));
    }

    void guideNeedsTheArticleOpen()
    {
        const LearningProgress onGuide = LearningProgress()
                                             .choose(u"amigos"_s)
                                             .start()
                                             .copy({.cursor = 6, .skipped = QSet<QString>{u"amigos:guide"_s}});
        // The learn page without an open article is not enough; the first argument has to be true.
        QVERIFY(onGuide.observe(false, u"learn"_s, QString()).isSameAs(onGuide));
        const LearningProgress read = onGuide.observe(true, u"learn"_s, QString());
        QVERIFY(read.done().contains(u"amigos:guide"_s));
        QVERIFY(read.skipped().isEmpty());
    }

    void newProfileKeepsSharedSteps()
    {
        QSet<QString> done = allBasicDone();
        done << u"basic:studio"_s << u"criador:guide"_s;
        const LearningProgress finished = LearningProgress(u"criador"_s, true, false, false, 6, done, {});
        QVERIFY(finished.certified());

        // A new profile restarts at 0 and stops the tour without clearing what was done. The old
        // guide stays recorded but is not counted: amigos has five of its seven steps, lacking
        // inbox and its own guide.
        const LearningProgress friends = finished.choose(u"amigos"_s);
        QCOMPARE(friends.cursor(), 0);
        QVERIFY(!friends.active());
        QVERIFY(friends.invited());
        QVERIFY(friends.done().contains(u"criador:guide"_s));
        QCOMPARE(friends.completed(), 5);
        QVERIFY(!friends.isDone(friends.steps().at(6)));
        QVERIFY(!friends.certified());
    }

    void dismissAndStartSetInvited()
    {
        const LearningProgress dismissed = LearningProgress().dismiss();
        QVERIFY(dismissed.invited());
        QVERIFY(!dismissed.active());
        const JsonMap stored = LearningProgress().choose(u"iniciante"_s).start().toJson();
        QCOMPARE(stored.keys(), (QList<QString>{u"profile"_s, u"invited"_s, u"simple"_s, u"active"_s, u"cursor"_s,
                                                u"done"_s, u"skipped"_s}));
        // The bytes from encodeJson are a temporary that lives to the end of the full expression,
        // long enough for decoded to copy and read them.
        QCOMPARE(LearningProgress::fromJson(decoded(encodeJson(stored).constData())).active(), true);
    }
};

PLIMOR_TEST_GUILESS_MAIN(LearningProgressTest)
#include "tst_learning_progress.moc"
