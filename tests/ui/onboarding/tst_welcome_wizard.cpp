// The onboarding wizard: one question a step, picking, skipping, going back,
// the earlier answers it starts from, the preview and a failed submit.
#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "onboarding_test.h"
#include "state/error_texts.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

using Answers = QMap<QString, QStringList>;

// Turns the JSON answers into plain Qt containers that QCOMPARE can compare by value. A key with
// an empty list stays in the result, so a question answered with nothing, {level: []}, remains
// different from one with no answer at all, {}. Several tests rest on that difference.
Answers answersOf(const JsonMap &map)
{
    Answers result;
    for (const JsonEntry &entry : map) {
        QStringList ids;
        for (const Json &id : entry.value.toList())
            ids << string(id);
        result.insert(entry.key, ids);
    }
    return result;
}

} // namespace

// The fixture is started once for the whole class, while init() and cleanup() give each test and
// data row its own context, window and counters. Most tests build their wizard through wizard(),
// press its buttons by id and then read `_submitted` and `_closed`.
class WelcomeWizardTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Handed to the wizards by reference, so it must outlive them. It is declared before `_window`
    // for that reason, as members are destroyed in reverse order.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // What the submit action was handed, once for each call.
    QList<Answers> _submitted;
    // Raised by the closer that wizard() installs; a count rather than a flag, so that closing
    // twice would show.
    int _closed = 0;
    // The failures the next submits throw, in order.
    QList<QString> _failures;

    // Parses the raw record, puts the wizard into the window and lets events run once. Returns
    // null when the record does not parse, which a caller can check with QVERIFY.
    WelcomeWizard *wizard(JsonMap record, bool preview = false)
    {
        std::optional<OnboardingSubmit> submit;
        // In a preview `submit` stays nullopt, and that absence is all that tells the wizard there
        // is nothing to send.
        if (!preview)
            submit = [this](JsonMap answers) -> QCoro::Task<> {
                // Recorded before any throw, so a failed attempt counts as well: one failure and
                // one good retry leave two entries.
                _submitted << answersOf(answers);
                if (!_failures.isEmpty())
                    throw ApiError(u"server_error"_s, _failures.takeFirst(), 500);
                // The co_return also makes the lambda a coroutine, so the throw above ends up in
                // the returned task and not in the code that calls submit.
                co_return;
            };
        std::optional<GuildOnboarding> onboarding = GuildOnboarding::from(record);
        if (!onboarding)
            return nullptr;
        auto *made = new WelcomeWizard(*_context, *onboarding, submit);
        made->setCloser([this] { ++_closed; });
        // The layout makes the window the wizard's parent, so the wizard is deleted together with
        // `_window`.
        _window->layout()->addWidget(made);
        _window->show();
        QCoreApplication::processEvents();
        return made;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fixture.start()); }
    void cleanupTestCase() { _fixture.stop(); }
    void init()
    {
        _context = stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        // Given the parent, the layout installs itself on the window; wizard() finds it again
        // through layout().
        new QVBoxLayout(_window.get());
        _window->resize(420, 800);
        _submitted.clear();
        _failures.clear();
        _closed = 0;
    }
    void cleanup()
    {
        // The window goes first because the wizards inside it were built on the context.
        _window.reset();
        _context.reset();
    }

    void noQuestionsShowsOnlyTheEmptyText()
    {
        // The empty list takes the place of the three questions that workshopOnboarding() supplies
        // when no second argument is given.
        WelcomeWizard *shown = wizard(workshopOnboarding({}, JsonList()));
        QVERIFY(shown);
        QCOMPARE(wizardText(shown, u"empty"_s), _context->t(u"onboardingEmpty"_s));
        QVERIFY(shown->findChildren<PButton *>().isEmpty());
        QVERIFY(shown->findChildren<OnboardingOptionButton *>().isEmpty());
        // Nothing to advance over: no submit, no close.
        await(shown->advance());
        QVERIFY(_submitted.isEmpty());
        QCOMPARE(_closed, 0);
    }

    // The buttons of each step: back from the second, skip where a question
    // may be left out, next until the last, which finishes.
    void buttonsOfEachStep_data()
    {
        // `steps` is how often next is pressed before looking, and so also the zero-based step
        // reached: 2 is the last of three.
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QString>("main");
        QTest::newRow("required first") << 0 << false << false << u"onboardingNext"_s;
        QTest::newRow("optional middle") << 1 << true << true << u"onboardingNext"_s;
        QTest::newRow("optional last") << 2 << true << true << u"onboardingFinish"_s;
    }
    void buttonsOfEachStep()
    {
        QFETCH(int, steps);
        QFETCH(bool, back);
        QFETCH(bool, skip);
        QFETCH(QString, main);
        // The first question is required, so it starts out answered with wood; otherwise next
        // would be disabled and the loop below could not leave step 0.
        WelcomeWizard *shown = wizard(workshopOnboarding(JsonMap{{u"craft"_s, JsonList{u"wood"_s}}}));
        for (int step = 0; step < steps; ++step)
            QVERIFY(pressWizard(shown, u"next"_s));
        QCOMPARE(shown->step(), steps);
        // The counter is one-based while step() is zero-based: after one press step() is 1 and the
        // text holds 2 and 3.
        QCOMPARE(wizardText(shown, u"counter"_s), _context->t(u"onboardingStep"_s)
                                                      .replace(u"{n}"_s, QString::number(steps + 1))
                                                      .replace(u"{total}"_s, u"3"_s));
        QCOMPARE(wizardButton(shown, u"back"_s) != nullptr, back);
        QCOMPARE(wizardButton(shown, u"skip"_s) != nullptr, skip);
        // Only the first question is required, so the note must be empty exactly when at least one
        // step was taken.
        QCOMPARE(wizardText(shown, u"required"_s).isEmpty(), steps != 0);
        QVERIFY(wizardButton(shown, u"next"_s));
        QCOMPARE(wizardButton(shown, u"next"_s)->label(), main);
    }

    void requiredQuestionWaitsForAChoice()
    {
        WelcomeWizard *shown = wizard(workshopOnboarding());
        // The same pointer is read again after each pick, so this test also needs the step to keep
        // its next button alive through a pick. Code that rebuilt the button would leave the
        // pointer dangling.
        PButton *next = wizardButton(shown, u"next"_s);
        QVERIFY(!next->isEnabled());
        QVERIFY(pressWizard(shown, u"metal"_s));
        QVERIFY(next->isEnabled());
        // Taking the only choice back closes the way again, and leaves an
        // empty answer rather than none.
        QVERIFY(pressWizard(shown, u"metal"_s));
        QVERIFY(!next->isEnabled());
        QCOMPARE(answersOf(shown->answers()), (Answers{{u"craft"_s, {}}}));
        // A disabled button cannot be pressed, which pressWizard() reports as false.
        QVERIFY(!pressWizard(shown, u"next"_s));
        QCOMPARE(shown->step(), 0);
    }

    // Picks on one question: several stay in the order made; a single
    // choice keeps only the last pick, and a second press clears it.
    void picks_data()
    {
        // Step 0 is the craft question, which takes several options; step 1 is level, which takes
        // a single one.
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QStringList>("chosen");
        QTest::newRow("several in order")
            << 0 << QStringList{u"print"_s, u"wood"_s} << QStringList{u"print"_s, u"wood"_s};
        QTest::newRow("several, one taken back")
            << 0 << QStringList{u"print"_s, u"wood"_s, u"print"_s} << QStringList{u"wood"_s};
        QTest::newRow("single replaced") << 1 << QStringList{u"new"_s, u"years"_s} << QStringList{u"years"_s};
        QTest::newRow("single cleared") << 1 << QStringList{u"new"_s, u"new"_s} << QStringList{};
    }
    void picks()
    {
        QFETCH(int, step);
        QFETCH(QStringList, presses);
        QFETCH(QStringList, chosen);
        WelcomeWizard *shown = wizard(workshopOnboarding(JsonMap{{u"craft"_s, JsonList{u"wood"_s}}}));
        for (int at = 0; at < step; ++at)
            QVERIFY(pressWizard(shown, u"next"_s));
        // The saved wood lets the loop above pass the required question, but would spoil the rows
        // for step 0. Starting from {wood}, pressing print and wood would end as {print}, because
        // the second press takes wood out, instead of {print, wood}.
        if (step == 0)
            QVERIFY(pressWizard(shown, u"wood"_s)); // start from nothing chosen
        for (const QString &option : presses)
            QVERIFY(pressWizard(shown, option));
        const QString question = step == 0 ? u"craft"_s : u"level"_s;
        // value() gives an empty list for a missing key too, so "single cleared" passes whether
        // the answer is empty or gone.
        QCOMPARE(answersOf(shown->answers()).value(question), chosen);
        // The order of picking was checked just above. The screen lists options in the question's
        // own order, so both sides are sorted and only membership is compared.
        QStringList shownChosen = chosenOptions(shown);
        QStringList sorted = chosen;
        shownChosen.sort();
        sorted.sort();
        QCOMPARE(shownChosen, sorted);
    }

    void backKeepsAnswersAndSkipDropsOnlyItsOwn()
    {
        WelcomeWizard *shown = wizard(workshopOnboarding());
        QVERIFY(pressWizard(shown, u"wood"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"years"_s));
        QVERIFY(pressWizard(shown, u"back"_s));
        QCOMPARE(shown->step(), 0);
        QCOMPARE(chosenOptions(shown), QStringList{u"wood"_s});
        QVERIFY(pressWizard(shown, u"next"_s));
        // The pick on the second question survived the way back and forth.
        QCOMPARE(chosenOptions(shown), QStringList{u"years"_s});
        // Skipping the middle question forgets its pick, not the first's.
        QVERIFY(pressWizard(shown, u"skip"_s));
        QCOMPARE(shown->step(), 2);
        // Skipping removes the whole key, unlike taking a pick back, which leaves an empty list
        // behind.
        QCOMPARE(answersOf(shown->answers()), (Answers{{u"craft"_s, {u"wood"_s}}}));
        QVERIFY(_submitted.isEmpty());
    }

    void skippingTheLastSubmitsAtOnceWithoutIt()
    {
        WelcomeWizard *shown = wizard(workshopOnboarding());
        QVERIFY(pressWizard(shown, u"wood"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        // The second question is passed without a pick, so it adds no key to what is submitted.
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"yes"_s));
        QVERIFY(pressWizard(shown, u"skip"_s));
        // The submit coroutine of wizard() does not suspend, so its result is there once the press
        // is handled and no waiting is needed.
        QCOMPARE(_submitted, (QList<Answers>{{{u"craft"_s, {u"wood"_s}}}}));
        QCOMPARE(_closed, 1);
        // After a successful submit the wizard stays busy, so it takes no second one while it is
        // being closed.
        QVERIFY(shown->busy());
    }

    void oneQuestionFinishesFromTheStart()
    {
        // Picks the optional level question. As the only step it is first and last at once: no
        // back button, and next already finishes.
        const JsonList questions{workshopQuestions().at(1)};
        WelcomeWizard *shown = wizard(workshopOnboarding({}, questions));
        QCOMPARE(wizardButton(shown, u"next"_s)->label(), u"onboardingFinish"_s);
        QVERIFY(!wizardButton(shown, u"back"_s));
        QVERIFY(pressWizard(shown, u"new"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QCOMPARE(_submitted, (QList<Answers>{{{u"level"_s, {u"new"_s}}}}));
        QCOMPARE(_closed, 1);
    }

    // Earlier answers keep only options that still exist, for questions
    // that still exist; a value that is not a list reads as no choice.
    void staleAnswersAreDropped_data()
    {
        QTest::addColumn<JsonMap>("earlier");
        QTest::addColumn<Answers>("started");
        QTest::newRow("kept") << JsonMap{{u"craft"_s, JsonList{u"metal"_s, u"wood"_s}}}
                              << Answers{{u"craft"_s, {u"metal"_s, u"wood"_s}}};
        QTest::newRow("removed option") << JsonMap{{u"craft"_s, JsonList{u"glass"_s, u"wood"_s}}}
                                        << Answers{{u"craft"_s, {u"wood"_s}}};
        // A removed question leaves no key at all, while the unreadable value in the next row
        // keeps its key with an empty list.
        QTest::newRow("removed question") << JsonMap{{u"colour"_s, JsonList{u"red"_s}}} << Answers{};
        QTest::newRow("not a list") << JsonMap{{u"level"_s, u"new"_s}} << Answers{{u"level"_s, {}}};
        QTest::newRow("empty ids") << JsonMap{{u"level"_s, JsonList{u""_s, u"years"_s}}}
                                   << Answers{{u"level"_s, {u"years"_s}}};
    }
    void staleAnswersAreDropped()
    {
        QFETCH(JsonMap, earlier);
        QFETCH(Answers, started);
        WelcomeWizard *shown = wizard(workshopOnboarding(earlier));
        QCOMPARE(answersOf(shown->answers()), started);
        // Shown in the question's order of options.
        QStringList shownCraft = started.value(u"craft"_s);
        // Sorts by position in the question: {metal, wood} has positions 1 and 0 and becomes
        // {wood, metal}. Rows without craft compare with an empty list, as the wizard opens on the
        // craft question and nothing is chosen there.
        std::sort(shownCraft.begin(), shownCraft.end(), [](const QString &a, const QString &b) {
            const QStringList order{u"wood"_s, u"metal"_s, u"print"_s};
            return order.indexOf(a) < order.indexOf(b);
        });
        QCOMPARE(chosenOptions(shown), shownCraft);
    }

    void previewOnlyCloses()
    {
        // Walks the same three steps as a real run; the last next closes without anything being
        // recorded as submitted.
        WelcomeWizard *shown = wizard(workshopOnboarding(), true);
        QVERIFY(pressWizard(shown, u"wood"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(_submitted.isEmpty());
        QCOMPARE(_closed, 1);
    }

    void failedSubmitKeepsEverythingAndMayBeRetried()
    {
        // One queued failure: the first submit takes it and throws, the second finds the list
        // empty and succeeds.
        _failures << u"The workshop is closed"_s;
        WelcomeWizard *shown = wizard(workshopOnboarding());
        QVERIFY(pressWizard(shown, u"wood"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"new"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QCOMPARE(_submitted.size(), 1);
        QCOMPARE(_closed, 0);
        QVERIFY(!shown->busy());
        QCOMPARE(shown->step(), 2);
        // The expected text comes from the same error texts, fed with an equal ApiError, so the
        // test does not depend on their wording.
        const QString failure = _fixture.state->errors().failureMessage(
            std::make_exception_ptr(ApiError(u"server_error"_s, u"The workshop is closed"_s, 500)));
        QCOMPARE(shown->error(), std::optional<QString>(failure));
        QCOMPARE(wizardText(shown, u"error"_s), failure);
        // Back and the options still answer, and nothing was forgotten.
        QVERIFY(pressWizard(shown, u"yes"_s));
        QVERIFY(pressWizard(shown, u"back"_s));
        QCOMPARE(chosenOptions(shown), QStringList{u"new"_s});
        QVERIFY(pressWizard(shown, u"next"_s));
        QVERIFY(pressWizard(shown, u"next"_s));
        QCOMPARE(_submitted.size(), 2);
        // The retry sends the answers as they stand now. The first attempt had craft and level
        // only; yes was picked after the failure and is included here.
        QCOMPARE(_submitted.last(),
                 (Answers{{u"craft"_s, {u"wood"_s}}, {u"level"_s, {u"new"_s}}, {u"news"_s, {u"yes"_s}}}));
        QCOMPARE(_closed, 1);
    }

    // The window may close while the answers are on their way; a failure
    // that arrives afterwards finds no wizard to show it in.
    void aFailureAfterTheWizardClosedIsDropped()
    {
        // The reply waits on a clock of the test's own, so the wizard can go
        // before it answers.
        ManualClock clock;
        // Set right before the throw, so it shows that the coroutine resumed after the wizard was
        // gone.
        bool answered = false;
        const OnboardingSubmit submit = [&clock, &answered](JsonMap) -> QCoro::Task<> {
            co_await sleepFor(clock, Milliseconds(1000));
            answered = true;
            throw ApiError(u"server_error"_s, u"late"_s, 500);
        };
        // An optional question on its own, so a single next without a pick starts the submit.
        const JsonList questions{workshopQuestions().at(1)};
        auto *shown = new WelcomeWizard(*_context, *GuildOnboarding::from(workshopOnboarding({}, questions)), submit);
        _window->layout()->addWidget(shown);
        _window->show();
        QVERIFY(pressWizard(shown, u"next"_s));
        // The submit is now suspended on the clock, which moves only when the test advances it.
        QVERIFY(shown->busy());
        // Deleting the wizard also takes it out of the window, so cleanup() does not delete it a
        // second time.
        delete shown;
        clock.advance(std::chrono::seconds(1));
        QVERIFY(spinUntil([&] { return answered; }));
        // Lets anything the late failure queued run while the window still exists. There is
        // nothing left to compare: the test passes by reaching its end.
        QCoreApplication::processEvents();
    }
};

PLIMOR_UI_TEST_MAIN(WelcomeWizardTest)
#include "tst_welcome_wizard.moc"
