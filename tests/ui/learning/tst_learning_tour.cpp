// The tour's controls and the page observer against the double: what each
// saves, when the observer marks a step done, where the banner and the
// rings show, and a refused save shown as such.
#include "core/json/json.h"
#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_controls.h"
#include "ui/learning/learning_observed.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Progress is saved as part of the user's settings, so this single route sees all the saves the
// tests count.
const QString tourSettingsPath = u"/users/@me/settings"_s;

// The step keys' positions in a profile's list.
int stepIndex(const LearningProgress &progress, const QString &id)
{
    // Positions depend on the profile, since each has its own list, so an index found for one must
    // not be used with another.
    const QList<LearningStep> steps = progress.steps();
    for (int index = 0; index < steps.size(); ++index)
        if (steps[index].id == id)
            return index;
    // No step has the id. tourAt() would pass this on as the cursor, so tests may only name steps
    // that the "amigos" list holds.
    return -1;
}

// A tour on the named step with the invitation already answered; active = false gives a paused
// one. It is a plain value, and begin() is what puts it into the state.
LearningProgress tourAt(const QString &id, bool active = true)
{
    LearningProgress progress = LearningProgress().choose(u"amigos"_s);
    LearningProgress::Changes changes;
    changes.cursor = stepIndex(progress, id);
    changes.active = active;
    changes.invited = true;
    return progress.copy(changes);
}

} // namespace

// Most tests put a tour and a page into the state with begin(), build a control or an observer on
// _context, let settle() finish the save and then compare _patches and the state. The widgets know
// of each other only through that state.
class LearningTourTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Holds the body of each request, refused ones too, so its size is the number of attempts and
    // not of successes.
    QList<Json> _patches;
    bool _refuse = false;
    QString _userId;

    PlimorState &state() { return *_fixture.state; }

    // Merges the tour as a server answer, so setting up a test adds nothing to _patches. It does
    // not notify listeners; a widget built earlier needs notifyListeners() as well.
    void begin(const LearningProgress &progress, const QString &page, const QString &section = QString())
    {
        state().settings()._mergeSettingsFromServer(JsonMap{{u"learning"_s, progress.toJson()}});
        // The page is opened before the section is set, because the section only has meaning on
        // the settings page.
        state().navigation().open(page);
        if (!section.isEmpty())
            state().navigation().setSettingsSection(section);
    }

    // Lets the observer's shot after the frame run and its save finish.
    void settle()
    {
        // The first turn lets a new observer set up its shot; the clock must not be advanced
        // before that, or there is nothing to run.
        QCoreApplication::processEvents();
        // The fixture's clock moves only when told to. An advance of zero runs what is already due
        // without letting time pass for anything else.
        _fixture.clock->advance(Milliseconds(0));
        // Passes at once when no save began, which is what the tests that expect zero saves rely
        // on.
        QVERIFY(spinUntil([this] { return !state().settings().learningSaving(); }));
        QCoreApplication::processEvents();
    }

    PButton *button(QWidget *root, const QString &name) { return root->findChild<PButton *>(name); }

private Q_SLOTS:
    void init()
    {
        _patches.clear();
        _refuse = false;
        QVERIFY(_fixture.start());
        _userId = _fixture.service->seedAccount().userId;
        _fixture.signIn(_userId);
        _fixture.service->route("PATCH", tourSettingsPath, [this](const FakeRequest &request) {
            _patches.append(request.json());
            // Recorded before the refusal, so a refused attempt is counted like any other.
            if (_refuse)
                return FakeReply::error(500, u"internal"_s, u"Refused"_s);
            return FakeReply::json(request.json());
        });
        _context = stateContext(_fixture.state.get());
    }
    void cleanup()
    {
        // The context refers to the fixture's state, so it goes before the fixture stops.
        _context.reset();
        _fixture.stop();
    }

    // The friends page with the friends step open: one save, and none when
    // the page is shown again.
    void friendsStepSavedOnce()
    {
        begin(tourAt(u"friends"_s), u"friends"_s);
        {
            // The observer is never shown here: being built for the page that is open is enough
            // for it to mark the step.
            LearningObserved observed(*_context, u"friends"_s, QString(), new QWidget);
            settle();
        }
        QCOMPARE(_patches.size(), 1);
        // The state has taken the answer in, and this is what keeps the second observer below from
        // saving again.
        QVERIFY(state().settings().learning().isDone(state().settings().learning().current()));
        LearningObserved again(*_context, u"friends"_s, QString(), new QWidget);
        settle();
        // Still the one request from the first observer, as the list is not cleared in between.
        QCOMPARE(_patches.size(), 1);
    }

    // The settings page at "privacy" completes the step only through the
    // section's own wrapper.
    void sectionWrapperAgainstPageWrapper_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("saves");
        // An empty section stands for the wrapper around the whole settings page.
        QTest::newRow("page wrapper") << QString() << 0;
        QTest::newRow("section wrapper") << u"privacy"_s << 1;
        QTest::newRow("another section's wrapper") << u"appearance"_s << 0;
    }
    void sectionWrapperAgainstPageWrapper()
    {
        QFETCH(QString, section);
        QFETCH(int, saves);
        // The open page and section are the same in all three rows; only the wrapper's section
        // varies, so the difference in saves can come from nothing else.
        begin(tourAt(u"privacy"_s), u"settings"_s, u"privacy"_s);
        LearningObserved observed(*_context, u"settings"_s, section, new QWidget);
        settle();
        QCOMPARE(_patches.size(), saves);
    }

    // Another page opened before the frame ends: nothing is saved.
    void leftBeforeTheFrame()
    {
        begin(tourAt(u"friends"_s), u"friends"_s);
        LearningObserved observed(*_context, u"friends"_s, QString(), new QWidget);
        // No events have run since the observer was built, so its shot is still to come. When it
        // runs it finds another page open and must leave the step alone.
        state().navigation().open(u"help"_s);
        settle();
        QCOMPARE(_patches.size(), 0);
    }

    void bannerConditions_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("wrapperSection");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("shown");
        QTest::newRow("another page") << u"help"_s << QString() << QString() << true << true;
        // Same place as the row above with the tour paused, so only the active flag can hide the
        // banner.
        QTest::newRow("paused") << u"help"_s << QString() << QString() << false << false;
        QTest::newRow("the Learn page") << u"learn"_s << QString() << QString() << true << false;
        QTest::newRow("home") << u"home"_s << QString() << QString() << true << false;
        QTest::newRow("settings, section wrapper") << u"settings"_s << u"privacy"_s << u"privacy"_s << true << true;
        // The page wrapper stays without a banner while a section is open. With the row above,
        // this means the settings page shows one banner and not two.
        QTest::newRow("settings, page wrapper") << u"settings"_s << u"privacy"_s << QString() << true << false;
        QTest::newRow("settings at learn") << u"settings"_s << u"learn"_s << u"learn"_s << true << false;
    }
    void bannerConditions()
    {
        QFETCH(QString, page);
        QFETCH(QString, section);
        QFETCH(QString, wrapperSection);
        QFETCH(bool, active);
        QFETCH(bool, shown);
        // A step that none of these pages completes.
        begin(tourAt(u"notifications"_s, active), page, section);
        LearningObserved observed(*_context, page, wrapperSection, new QWidget);
        // A fixed height gives the limit below a known base.
        observed.resize(900, 700);
        observed.show();
        QCoreApplication::processEvents();
        QCOMPARE(observed.bannerShown(), shown);
        // The banner may take only its share of the 700 pixels, and the 1 allows for rounding. A
        // share of one half, for example, would allow up to 351.
        if (shown)
            QVERIFY(observed.bannerArea()->height() <= int(700 * LearningObserved::bannerShare) + 1);
    }

    void rings_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ringed");
        // The footer's "settings" control leads to all sections, so it is ringed for any step that
        // lives in one, as the next row shows with another section.
        QTest::newRow("footer settings, privacy step") << u"privacy"_s << true << u"settings"_s << true;
        QTest::newRow("footer settings, appearance step") << u"appearance"_s << true << u"settings"_s << true;
        QTest::newRow("footer settings, friends step") << u"friends"_s << true << u"settings"_s << false;
        // A target with a colon names a page and a section, and rings only if the section is the
        // step's own, unlike the plain "settings" target.
        QTest::newRow("own index entry") << u"privacy"_s << true << u"settings:privacy"_s << true;
        QTest::newRow("another index entry") << u"privacy"_s << true << u"settings:appearance"_s << false;
        QTest::newRow("sidebar row of the step") << u"friends"_s << true << u"friends"_s << true;
        QTest::newRow("paused tour") << u"friends"_s << false << u"friends"_s << false;
    }
    void rings()
    {
        QFETCH(QString, step);
        QFETCH(bool, active);
        QFETCH(QString, target);
        QFETCH(bool, ringed);
        // The page is home in all rows, so the ring depends on the step and the target and not on
        // what is open.
        begin(tourAt(step, active), u"home"_s);
        LearningTarget ring(*_context, target, new QWidget);
        QCOMPARE(ring.ringed(), ringed);
        // Compares the widget tree with the answer above, so that ringed() cannot say yes without
        // a ring being there, nor a ring be left behind when it says no.
        QCOMPARE(bool(ring.findChild<QWidget *>(u"learning-ring-"_s + target)), ringed);
    }

    // The step card above the page and the ring on the control stand aside
    // while a dialog or a phone sheet is over the window, and come back
    // when it closes.
    void marksFollowTheRoute_data()
    {
        QTest::addColumn<bool>("sheet");
        QTest::newRow("a dialog") << false;
        QTest::newRow("a phone sheet") << true;
    }
    void marksFollowTheRoute()
    {
        QFETCH(bool, sheet);
        // The help page does not complete the "notifications" step, so the step stays open and
        // both marks have a reason to show throughout.
        begin(tourAt(u"notifications"_s), u"help"_s);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *ring = new LearningTarget(*_context, u"settings"_s, new QWidget);
        auto *observed = new LearningObserved(*_context, u"help"_s, QString(), new QWidget);
        column->addWidget(ring);
        column->addWidget(observed, 1);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // Both marks must be there before the route opens, or their absence afterwards would prove
        // nothing.
        QVERIFY(observed->bannerShown());
        QVERIFY(ring->ringed());
        // Null once the route is gone, even if it removes itself, so the delete below cannot hit a
        // dead widget.
        QPointer<QWidget> route;
        if (sheet)
            route = new MobileSheetRoute(*_context, &window, MobileSheetRoute::defaultSize);
        else
            route = new DialogRoute(*_context, &window, true);
        route->show();
        // Both conditions are in one wait because the banner and the ring hear of the route
        // separately and may answer in different turns.
        QVERIFY(spinUntil([&] { return !observed->bannerShown() && !ring->ringed(); }));
        delete route.data();
        QVERIFY(spinUntil([&] { return observed->bannerShown() && ring->ringed(); }));
    }

    // A step already done rings nothing.
    void doneStepRingsNothing()
    {
        // observe() returns a changed copy, and ringedFor() decides from that value alone, so this
        // test needs neither the state nor a widget.
        LearningProgress progress = tourAt(u"friends"_s).observe(false, u"friends"_s, QString());
        QVERIFY(!LearningTarget::ringedFor(progress, u"friends"_s));
    }

    void chooseProfile_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("simple");
        QTest::newRow("creator") << u"criador"_s << false;
        QTest::newRow("beginner") << u"iniciante"_s << true;
    }
    void chooseProfile()
    {
        QFETCH(QString, profile);
        QFETCH(bool, simple);
        // Starts on a later step of another profile with the tour active, so that the checks below
        // can tell a reset from values that were there before.
        begin(tourAt(u"help"_s), u"learn"_s);
        LearningPreferences preferences(*_context);
        button(&preferences, u"learn-profile-"_s + profile)->click();
        settle();
        QCOMPARE(_patches.size(), 1);
        const LearningProgress saved = state().settings().learning();
        QCOMPARE(saved.profile(), profile);
        QCOMPARE(saved.simple(), simple);
        // Choosing a profile does not start the tour: one that was running is paused by it.
        QVERIFY(!saved.active());
        // The cursor went from "help" back to the first step. An old position kept in the new
        // profile's list could point at an unrelated step.
        QCOMPARE(saved.current().id, u"friends"_s);
    }

    // "learnNext" waits for the step; "back" is off on the first step.
    void cardButtons()
    {
        // "friends" is the first step in the list, which is why "back" is off here and comes on
        // after "next" below.
        begin(tourAt(u"friends"_s), u"home"_s);
        LearningMissionCard card(*_context);
        QVERIFY(!button(&card, u"learning-next"_s)->isEnabled());
        QVERIFY(!button(&card, u"learning-back"_s)->isEnabled());
        QVERIFY(button(&card, u"learning-skip"_s)->isEnabled());
        // The same step again, now done, put into the state while the card already exists.
        begin(tourAt(u"friends"_s).observe(false, u"friends"_s, QString()), u"home"_s);
        // begin() tells nobody, so without this the card would go on showing the open step and
        // "next" would stay off.
        state().notifyListeners();
        QCoreApplication::processEvents();
        QVERIFY(button(&card, u"learning-next"_s)->isEnabled());
        button(&card, u"learning-next"_s)->click();
        settle();
        // The step after "friends" in this profile's list; it comes from the saved progress, so
        // the click was stored and not just drawn.
        QCOMPARE(state().settings().learning().current().id, u"appearance"_s);
        QVERIFY(button(&card, u"learning-back"_s)->isEnabled());
    }

    void showOpensTheStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("section");
        QTest::newRow("friends") << u"friends"_s << u"friends"_s << QString();
        QTest::newRow("privacy") << u"privacy"_s << u"settings"_s << u"privacy"_s;
        QTest::newRow("help") << u"help"_s << u"help"_s << QString();
    }
    void showOpensTheStep()
    {
        QFETCH(QString, step);
        QFETCH(QString, page);
        QFETCH(QString, section);
        begin(tourAt(step), u"home"_s);
        LearningMissionCard card(*_context);
        // No settle() follows: the page has to change within the click itself.
        button(&card, u"learning-show"_s)->click();
        QCOMPARE(state().navigation().page(), page);
        // A step without a section makes no promise about the settings section, so the rows with
        // an empty one leave it unchecked.
        if (!section.isEmpty())
            QCOMPARE(state().navigation().settingsSection(), section);
    }

    // A refused save: the state keeps the progress it had, the card says so
    // and "retry" has the observer try again.
    void refusedSaveShownAndRetried()
    {
        // Set before the observer exists, because its first save starts without any click.
        _refuse = true;
        begin(tourAt(u"friends"_s), u"friends"_s);
        LearningMissionCard card(*_context);
        LearningObserved observed(*_context, u"friends"_s, QString(), new QWidget);
        settle();
        // Exactly one: a refused save is not repeated by itself, it waits for "retry".
        QCOMPARE(_patches.size(), 1);
        QVERIFY(state().settings().learningSaveFailed());
        // The step was done on the way to the server but the answer refused it, so the state must
        // still hold it as open.
        QVERIFY(!state().settings().learning().isDone(state().settings().learning().current()));
        QVERIFY(card.findChild<QWidget *>(u"learning-save-failed"_s));
        _refuse = false;
        // The card only asks for another try. The observer, still standing on the step's page, is
        // what saves, so it has to be alive at this point.
        button(&card, u"learning-retry"_s)->click();
        settle();
        // The refused request and the accepted one. The checks below see the failure cleared in
        // the state as well as on the card.
        QCOMPARE(_patches.size(), 2);
        QVERIFY(!state().settings().learningSaveFailed());
        QVERIFY(state().settings().learning().isDone(state().settings().learning().current()));
        QVERIFY(!card.findChild<QWidget *>(u"learning-save-failed"_s));
    }
};

// As the test class is declared in this .cpp, its moc output has to be included after it.
PLIMOR_UI_TEST_MAIN(LearningTourTest)
#include "tst_learning_tour.moc"
