// When a server's onboarding questions come up by themselves, how the server
// menu brings them up again, and where the answers go.
#include "core/json/readers.h"
#include "onboarding_test.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/onboarding/guild_onboarding_prompt.h"
#include "ui/onboarding/welcome_window.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The viewer is the member who signs in and answers; the owner holds both servers and doubles as
// the other account in the sign-in tests.
const QString promptViewerId = u"100"_s;
const QString promptOwnerId = u"200"_s;

} // namespace

// Runs the prompt and showGuildOnboarding against a fake service and a clock moved by hand. Most
// tests open a server, load its questions, let a frame pass, and then look for the wizard in the
// window's current dialog. What was sent is read from the service's request log, and what was
// remembered from communityLive().
class GuildOnboardingPromptTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    QString _workshop;
    QString _other;

    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    PlimorState &state() { return *_fixture.state; }

    QString answersPath() const { return u"/guilds/"_s + _workshop + u"/onboarding/answers"_s; }
    QString onboardingPath() const { return u"/guilds/"_s + _workshop + u"/onboarding"_s; }
    QString membersPath() const { return u"/guilds/"_s + _workshop + u"/members"_s; }

    // The guild is looked up in the loaded list, so init() must have loaded the viewer's servers
    // first.
    void openGuild(const QString &guildId)
    {
        state().navigation().setGuild(state().guilds().guild(guildId));
        state().notifyListeners();
        QCoreApplication::processEvents();
    }
    void loadOnboarding()
    {
        await(state().communityLive().loadOnboarding(_workshop, true));
        QCoreApplication::processEvents();
    }
    // The layout gives the prompt to the window, which deletes it. The prompt is built on the
    // context, so the context has to outlive the window.
    GuildOnboardingPrompt *placePrompt()
    {
        auto *prompt = new GuildOnboardingPrompt(*_context, new QLabel(u"page"_s));
        _window->layout()->addWidget(prompt);
        _window->show();
        QCoreApplication::processEvents();
        return prompt;
    }
    // The frame goes by: what the prompt scheduled runs.
    void nextFrame()
    {
        // Moving the clock by zero runs what is already due without letting later timers fire.
        _fixture.clock->advance(Milliseconds(0));
        QCoreApplication::processEvents();
    }
    // Null both when no dialog is open and when the open one holds no wizard.
    WelcomeWizard *shownWizard()
    {
        DialogRoute *route = DialogRoute::current(_window.get());
        return route ? route->findChild<WelcomeWizard *>() : nullptr;
    }
    void dismiss()
    {
        if (DialogRoute *route = DialogRoute::current(_window.get()))
            route->close();
        // A failed QVERIFY returns from this helper only; the calling test carries on, though it
        // is marked as failed.
        QVERIFY(spinUntil([&] { return !shownWizard(); }));
    }
    // Answers the workshop's questions: woodwork, then the two others left out.
    bool answerAll(WelcomeWizard *wizard)
    {
        // The chain stops at the first press that fails. The required question needs a choice
        // before next; the last skip finishes the wizard and hands over the answers.
        return pressWizard(wizard, u"wood"_s) && pressWizard(wizard, u"next"_s) && pressWizard(wizard, u"skip"_s) &&
               pressWizard(wizard, u"skip"_s);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        records().addUser(promptViewerId, u"viewer"_s);
        records().addUser(promptOwnerId, u"bruno"_s);
        _workshop = string(records().addGuild(u"Bruno's Workshop"_s, promptOwnerId)[u"id"]);
        _other = string(records().addGuild(u"Night Owls"_s, promptOwnerId)[u"id"]);
        records().addMember(_workshop, promptViewerId);
        records().addMember(_other, promptViewerId);
        // The stored record holds the questionnaire alone. Whether a member has answered is kept
        // apart, in onboardingAnswers by server and then by user, so both keys are taken out here.
        JsonMap onboarding = workshopOnboarding();
        onboarding.remove(u"answered");
        onboarding.remove(u"answers");
        records().onboarding.insert(_workshop, onboarding);
        // Sign-in comes before the servers are loaded, and both come after the records they read
        // from are in place.
        _fixture.signIn(promptViewerId);
        _fixture.loadGuildsOf(promptViewerId);
        _context = stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        new QVBoxLayout(_window.get());
        // Wide enough for the desktop layout, where the wizard sits in the DialogRoute that
        // shownWizard() looks for.
        _window->resize(1200, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // Taken down in reverse of init(): the window's prompt uses the context, and the context
        // is built on the fixture's state.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // The questions come up by themselves only for an open server whose
    // questionnaire is on, unanswered and asks something, in a full sign-in.
    void promptsOnce_data()
    {
        // The first row changes nothing and is the only one that opens; each other row breaks a
        // single condition, so a failure points at the condition that was missed.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("opens");
        QTest::newRow("unanswered") << u""_s << true;
        QTest::newRow("no questions") << u"no questions"_s << false;
        QTest::newRow("switched off") << u"switched off"_s << false;
        QTest::newRow("answered") << u"answered"_s << false;
        QTest::newRow("guardian lock") << u"guardian"_s << false;
        QTest::newRow("standing only") << u"standing"_s << false;
        QTest::newRow("sanction") << u"sanction"_s << false;
    }
    void promptsOnce()
    {
        QFETCH(QString, setting);
        QFETCH(bool, opens);
        // A reference into the fake's records: changes made through it reach the client only with
        // the loadOnboarding() below, so they have to come first.
        JsonMap &stored = records().onboarding[_workshop];
        if (setting == u"no questions")
            stored.insert(u"questions"_s, JsonList());
        else if (setting == u"switched off")
            stored.insert(u"enabled"_s, false);
        else if (setting == u"answered")
            records().onboardingAnswers[_workshop].insert(promptViewerId, JsonMap{{u"craft"_s, JsonList{u"wood"_s}}});
        else if (setting == u"guardian")
            _fixture.signIn(promptViewerId, JsonMap{{u"guardian_link"_s, u"required"_s}});
        else if (setting == u"standing")
            state().session().setStandingOnly(true);
        else if (setting == u"sanction")
            state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        placePrompt();
        openGuild(_workshop);
        loadOnboarding();
        nextFrame();
        QCOMPARE(shownWizard() != nullptr, opens);
        // The mark goes with the wizard itself: a server that was not asked about stays unmarked,
        // so it can still be asked about later.
        QCOMPARE(state().communityLive().prompted(_workshop), opens);
        if (!opens)
            return;
        // A later change of the state while it is open asks nothing more.
        dismiss();
        // The questions are still unanswered at this point, so only the prompted mark keeps this
        // notification from opening them again.
        state().notifyListeners();
        nextFrame();
        QVERIFY(!shownWizard());
    }

    void aSwitchWithinTheFrameAsksNothing()
    {
        openGuild(_workshop);
        loadOnboarding();
        // Placed with the questions already loaded, so the prompt has something to schedule at
        // once. The clock does not move before the other server is opened, and the scheduled check
        // finds the workshop no longer open.
        placePrompt();
        openGuild(_other);
        nextFrame();
        QVERIFY(!shownWizard());
        QVERIFY(!state().communityLive().prompted(_workshop));
    }

    void closedUnansweredStaysClosedButTheMenuOpensIt()
    {
        placePrompt();
        openGuild(_workshop);
        loadOnboarding();
        nextFrame();
        QVERIFY(shownWizard());
        dismiss();
        // Leaving and coming back is a fresh opening of the server, yet the mark set by the first
        // prompt still holds.
        openGuild(_other);
        nextFrame();
        openGuild(_workshop);
        nextFrame();
        QVERIFY(!shownWizard());
        // The server menu's entry asks again.
        runInBackground(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)),
                        u"menu"_s);
        QVERIFY(spinUntil([&] { return shownWizard() != nullptr; }));
        // The first wizard was closed without a choice, so the second starts with none.
        QVERIFY(shownWizard()->answers().isEmpty());
    }

    void signingOutForgetsWhatWasAsked()
    {
        placePrompt();
        openGuild(_workshop);
        loadOnboarding();
        nextFrame();
        QVERIFY(state().communityLive().prompted(_workshop));
        dismiss();
        await(state().logout(false));
        // Both the mark and the cached questions go, so the next sign-in starts from nothing.
        QVERIFY(!state().communityLive().prompted(_workshop));
        QVERIFY(!state().communityLive().onboarding(_workshop));
    }

    void answersGrantRolesAndComeBackAnswered()
    {
        placePrompt();
        openGuild(_workshop);
        loadOnboarding();
        nextFrame();
        WelcomeWizard *wizard = shownWizard();
        QVERIFY(wizard);
        // Drops the requests made while loading, so the checks below see only what answering
        // causes.
        service().clearRequests();
        QVERIFY(answerAll(wizard));
        QVERIFY(spinUntil([&] { return !shownWizard(); }));
        const QList<FakeRequest> sent = service().requestsTo("PUT", answersPath());
        QCOMPARE(sent.size(), 1);
        const JsonMap body = decodeJson(sent.first().body).toMap();
        QCOMPARE(body[u"answers"_s].toMap()[u"craft"_s].toList(), JsonList{u"wood"_s});
        // A skipped question is left out of the body altogether rather than sent with an empty
        // list.
        QVERIFY(!body[u"answers"_s].toMap().contains(u"news"));
        // Answers can change the viewer's roles, so the open server's members are fetched again.
        // That request follows the PUT, hence the wait.
        QVERIFY(spinUntil([&] { return service().count("GET", membersPath()) > 0; }));
        // Two optionals are nested, and both must hold a value before answered() may be read.
        const std::optional<std::optional<GuildOnboarding>> cached = state().communityLive().onboarding(_workshop);
        QVERIFY(cached && *cached && (*cached)->answered());
        QCOMPARE(records().member(_workshop, promptViewerId)[u"roles"_s].toList(), JsonList{u"role-wood"_s});
    }

    void answersForAServerLeftBehindReloadOnlyItsQuestions()
    {
        openGuild(_workshop);
        loadOnboarding();
        runInBackground(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)),
                        u"menu"_s);
        QVERIFY(spinUntil([&] { return shownWizard() != nullptr; }));
        WelcomeWizard *wizard = shownWizard();
        // The wizard stays open across the switch and must still send to the workshop it was
        // opened for, not to the server now on screen.
        openGuild(_other);
        service().clearRequests();
        QVERIFY(answerAll(wizard));
        QVERIFY(spinUntil([&] { return !shownWizard(); }));
        QCOMPARE(service().count("PUT", answersPath()), 1);
        QCOMPARE(service().count("GET", onboardingPath()), 1);
        // Members are fetched again only for the server on screen; the workshop's own questions
        // are reloaded once.
        QCOMPARE(service().count("GET", membersPath()), 0);
    }

    void closingWhileTheAnswersGoOutKeepsThem()
    {
        openGuild(_workshop);
        loadOnboarding();
        // Armed before the wizard opens, so the PUT is logged but gets no reply yet, which leaves
        // the wizard busy when it is dismissed.
        service().armFault("PUT", u"/guilds/{id}/onboarding/answers"_s, FakeFault::Stall);
        runInBackground(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)),
                        u"menu"_s);
        QVERIFY(spinUntil([&] { return shownWizard() != nullptr; }));
        // QPointer turns null when the widget is deleted, which a plain pointer could not show.
        QPointer<WelcomeWizard> wizard(shownWizard());
        QVERIFY(answerAll(wizard));
        QVERIFY(spinUntil([&] { return service().count("PUT", answersPath()) == 1; }));
        QVERIFY(wizard->busy());
        dismiss();
        // The closing fade plays, then the wizard goes with its window.
        _fixture.clock->advance(Milliseconds(500));
        QVERIFY(spinUntil([&] {
            // A loop that spins by hand hands out no deferred deletions.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return wizard.isNull();
        }));
        // Reached only once the wizard is deleted, so the send and the update of the cache that
        // follows must not depend on it.
        _fixture.clock->advance(Milliseconds(3000));
        QVERIFY(spinUntil([&] {
            const std::optional<std::optional<GuildOnboarding>> cached = state().communityLive().onboarding(_workshop);
            return cached && *cached && (*cached)->answered();
        }));
    }

    // Answers never go out for a sign-in other than the one that opened
    // the questions.
    void answersAfterTheSignInChangedAreNotSent_data()
    {
        // The three rows are no user at all, a different user, and the same user under a new
        // session family. The last shows that comparing user ids alone would not be enough.
        QTest::addColumn<QString>("change");
        QTest::newRow("signed out") << u"out"_s;
        QTest::newRow("another account") << u"account"_s;
        QTest::newRow("signed in again") << u"family"_s;
    }
    void answersAfterTheSignInChangedAreNotSent()
    {
        QFETCH(QString, change);
        openGuild(_workshop);
        loadOnboarding();
        runInBackground(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)),
                        u"menu"_s);
        QVERIFY(spinUntil([&] { return shownWizard() != nullptr; }));
        // The wizard is opened under the first sign-in, before the change; opening it afterwards
        // would tie it to the new one.
        WelcomeWizard *wizard = shownWizard();
        if (change == u"out")
            state().session().setUser(std::nullopt);
        else if (change == u"account")
            _fixture.signIn(promptOwnerId);
        else
            state().session().setSessionFamily(u"family-again"_s);
        service().clearRequests();
        // The wizard still runs to its end and closes; only the sending is held back.
        QVERIFY(answerAll(wizard));
        QVERIFY(spinUntil([&] { return !shownWizard(); }));
        // Gives a late PUT the chance to show up before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(service().count("PUT", answersPath()), 0);
    }

    void nothingOpensWithoutQuestionsInTheCache()
    {
        // Awaited directly, not run in the background as elsewhere: with nothing to ask, the call
        // has to finish without anyone pressing a control.
        openGuild(_workshop);
        // Never loaded, then loaded without questions.
        await(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)));
        QVERIFY(!shownWizard());
        // Changes the fake's record only; the cache follows with the load on the next line.
        records().onboarding[_workshop].insert(u"questions"_s, JsonList());
        loadOnboarding();
        await(showGuildOnboarding(_window.get(), _context.get(), *state().guilds().guild(_workshop)));
        QVERIFY(!shownWizard());
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc output has to be included after it,
// or its meta-object would be missing at link time.
PLIMOR_UI_TEST_MAIN(GuildOnboardingPromptTest)
#include "tst_guild_onboarding_prompt.moc"
