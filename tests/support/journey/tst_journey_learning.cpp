// The tour as a new account lives it: the invitation under the inbox
// button, the Learn page and a profile, the steps shown, done and skipped
// through the banner, the profile's track article, a refused save and its
// retry, the missions page, and the Learn page with the wiki gone.

#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_wiki_routes.h"
#include "support/journey/journey.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Walks a signed-in account through the guided tour in one running window, from the invitation to
// the Learn page with the wiki unavailable. The slots share one Journey and run in the order they
// are declared; those of the tour itself start from the profile and current step the slot before
// them left, so they cannot be reordered or run alone. Controls are found by object name and
// polled for, since the interface changes while progress is saved. Outcomes are read from the
// LearningProgress in the application state as well as from the visible text, and the fake service
// supplies the saves to count and the failures.
class LearningJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    // Polls until a widget of this object name is visible and returns null when the time runs out,
    // so callers must check the result. Hidden widgets with the same name are passed over, which a
    // plain findChild could return instead.
    QWidget *named(const QString &objectName)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *widget : _journey.window().findChildren<QWidget *>(objectName))
                    if (widget->isVisible()) {
                        found = widget;
                        return true;
                    }
                return false;
            },
            Journey::scaled(10000));
        return found;
    }
    // A control rebuilt while the pointer travels is looked for again, as a
    // person aims again at what they see; a save under way is let finish
    // first, since the controls that save wait for it.
    bool clickNamed(const QString &objectName)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            (void)QTest::qWaitFor([&] { return !_journey.state().settings().learningSaving(); },
                                  Journey::scaled(10000));
            // Keeps the event loop running for a moment after the save has ended, so that pending
            // changes to the controls can happen before the lookup.
            QTest::qWait(100);
            QWidget *control = named(objectName);
            // Below the fold of the banner's box: scrolled to, as a person
            // would.
            if (control && control->visibleRegion().boundingRect() != control->rect())
                (void)_journey.scrollTo(control->accessibleName());
            // Looked up again because scrolling takes time, in which the control may have been
            // replaced; the earlier pointer is not reused for the click.
            control = named(objectName);
            if (control && control->isEnabled() && _journey.click(control))
                return true;
        }
        return false;
    }
    LearningProgress progress() { return _journey.state().settings().learning(); }
    bool waitForStep(const QString &id)
    {
        return QTest::qWaitFor([&] { return progress().current().id == id; }, Journey::scaled(10000));
    }
    // Waits for one step to be marked done, whether or not it is the current one. An id that is
    // not among the profile's steps never matches, so the wait ends in false.
    bool waitForDone(const QString &id)
    {
        return QTest::qWaitFor(
            [&] {
                // One copy serves both the loop and isDone, so the step and its answer come from
                // the same moment.
                const LearningProgress now = progress();
                for (const LearningStep &step : now.steps())
                    if (step.id == id)
                        return now.isDone(step);
                return false;
            },
            Journey::scaled(10000));
    }
    int settingsSaves() { return int(_journey.service().requestsTo("PATCH", u"/users/@me/settings"_s).size()); }

private Q_SLOTS:
    // Qt Test runs this once before the other slots and runs none of them if it fails, so they can
    // rely on being signed in.
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void invitationUnderTheInboxButton()
    {
        QVERIFY(_journey.waitForText(u"New here? Take a quick tour"_s));
        QWidget *layer = named(u"learning-invitation-layer"_s);
        QVERIFY(layer);
        QWidget *anchor = named(u"learning-inbox-anchor"_s);
        QVERIFY(anchor);
        // Global coordinates let two widgets with different parents be compared. Only the right
        // edges must meet: with an anchor at x 1000 and 40 wide, a layer 300 wide has to start at
        // 740.
        const QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
        QCOMPARE(layer->mapToGlobal(QPoint(layer->width(), 0)).x(), corner.x());
        _journey.picture(u"learning-invitation"_s);
        QVERIFY(_journey.click(u"Start here"_s));
        QVERIFY(_journey.waitForText(u"Who are you here?"_s));
        QCOMPARE(_journey.state().navigation().page(), u"learn"_s);
    }

    void chooseFriendsAndStart()
    {
        QVERIFY(_journey.waitForText(u"Guides"_s));
        QVERIFY(clickNamed(u"learn-profile-amigos"_s));
        QVERIFY(QTest::qWaitFor([&] { return progress().profile() == u"amigos"; }, Journey::scaled(10000)));
        QVERIFY(clickNamed(u"learn-toggle"_s));
        QVERIFY(QTest::qWaitFor([&] { return progress().active(); }, Journey::scaled(10000)));
        QCOMPARE(progress().current().id, u"friends"_s);
        // Counted before the step is shown, so that the check below proves this step caused a
        // save; it asks for more rather than exactly one more.
        const int before = settingsSaves();
        QVERIFY(clickNamed(u"learning-show"_s));
        QVERIFY(QTest::qWaitFor([&] { return _journey.state().navigation().page() == u"friends"; },
                                Journey::scaled(10000)));
        QVERIFY(waitForDone(u"friends"_s));
        QVERIFY(settingsSaves() > before);
        _journey.picture(u"learning-banner-friends-done"_s);
    }

    void skipTheSettingsStepsAndReachHelpAndInbox()
    {
        QVERIFY(clickNamed(u"learning-next"_s));
        QVERIFY(waitForStep(u"appearance"_s));
        // Each name is the step expected after a skip, so three skips lead from appearance to
        // help. Waiting for it before the next click keeps a skip from landing on the step before.
        for (const QString &next : {u"privacy"_s, u"notifications"_s, u"help"_s}) {
            QVERIFY(clickNamed(u"learning-skip"_s));
            QVERIFY(waitForStep(next));
        }
        QVERIFY(clickNamed(u"learning-show"_s));
        QVERIFY(waitForDone(u"help"_s));
        QVERIFY(clickNamed(u"learning-next"_s));
        QVERIFY(waitForStep(u"inbox"_s));
        QVERIFY(clickNamed(u"learning-show"_s));
        QVERIFY(waitForDone(u"inbox"_s));
        QVERIFY(clickNamed(u"learning-next"_s));
        QVERIFY(waitForStep(u"guide"_s));
    }

    // The track article completes the guide step; its first save is
    // refused, and "retry" on the card saves it.
    void trackArticleWithARefusedSave()
    {
        QVERIFY(clickNamed(u"learning-show"_s));
        QVERIFY(
            QTest::qWaitFor([&] { return _journey.state().navigation().page() == u"learn"; }, Journey::scaled(10000)));
        // Armed once the Learn page is open and just before the article is, so that the save set
        // off by opening it is the one that fails.
        _journey.service().armFault("PATCH", u"/users/@me/settings"_s, FakeFault::Status500);
        QVERIFY(clickNamed(u"learn-guide-trilha-amigos"_s));
        QVERIFY(_journey.waitForText(u"Friends track"_s));
        QVERIFY(_journey.waitForText(u"Could not save your progress. Try again."_s));
        // The refused step must still be open here; otherwise the wait after the retry could
        // succeed without the retry having done anything.
        QVERIFY(!progress().isDone(progress().current()));
        _journey.picture(u"learning-save-failed"_s);
        QVERIFY(clickNamed(u"learning-retry"_s));
        QVERIFY(waitForDone(u"guide"_s));
        QVERIFY(_journey.waitUntilGone(u"Could not save your progress. Try again."_s));
    }

    void missionsFromTheSidebar()
    {
        // Opened through the state, so this slot does not depend on the page the tour ended on.
        _journey.state().navigation().open(u"home"_s);
        QVERIFY(clickNamed(u"home-row-missions"_s));
        QVERIFY(_journey.waitForText(u"Five small steps to get the most out of Plimor."_s));
        _journey.picture(u"missions"_s);
        QVERIFY(_journey.scrollTo(u"Send a message"_s));
        QVERIFY(_journey.click(u"Send a message"_s));
        QVERIFY(
            QTest::qWaitFor([&] { return _journey.state().navigation().page() == u"chat"; }, Journey::scaled(10000)));
    }

    void learnOfflineWithTheStoredGuides()
    {
        _journey.state().navigation().open(u"home"_s);
        QVERIFY(clickNamed(u"home-row-learn"_s));
        QVERIFY(
            QTest::qWaitFor([&] { return _journey.state().navigation().page() == u"learn"; }, Journey::scaled(10000)));
        // The guides stand below the profiles and the tour's card.
        QVERIFY(_journey.scrollTo(u"Guides"_s));
        // Made unavailable only after the guides heading has been reached, so the page first loads
        // with the wiki answering; the retry then asks again and meets the failure.
        setFakeWikiCueForAll(_journey.service(), FakeWikiCue::unavailable);
        QVERIFY(clickNamed(u"learn-retry"_s));
        QVERIFY(_journey.scrollTo(u"You're offline: showing the guides saved on this device."_s));
        QVERIFY(_journey.scrollTo(u"First steps"_s));
        _journey.picture(u"learn-offline"_s);
    }
};

PLIMOR_JOURNEY_MAIN(LearningJourneys)
#include "tst_journey_learning.moc"
