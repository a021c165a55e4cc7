/*
 * Drives the application window through its state and checks which screen, band or dialog it
 * shows. The usual path is to change the state, call notifyListeners(), then poll with the QTRY
 * macros, because the window may catch up later. Tests that need answers from a server call
 * withService(), which restarts the shared fixture with a service double and signs in the user
 * 1001; the others run on the fixture that init() started. The last tests check start-up texts,
 * locales and brightness through static functions, and the theme through painted pixels.
 */
#include "remote_content/fonte_novidades.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "support/gallery_contrast.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/auth_page.h"
#include "ui/auth/browser_login_approval.h"
#include "ui/kit/brand/plimor_opening.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_startup.h"
#include "ui/root/plimor_app.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/chat_group_invite_banner.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/window_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class RootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row, so rows start from a fresh fixture and don't see
    // what an earlier row changed.
    void init()
    {
        QVERIFY(_fixture.start(false));
        // No service here: a closed local port leaves the built-in notes.
        markNotesSeen(u"http://127.0.0.1:9"_s);
    }
    // Runs after each row and also stops a fixture that withService() started in place of the
    // first one.
    void cleanup() { _fixture.stop(); }

    void choosesTheScreen_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("standingOnly");
        QTest::addColumn<bool>("sanctioned");
        QTest::addColumn<PlimorRoot::Screen>("screen");
        using S = PlimorRoot::Screen;
        QTest::newRow("starting") << false << false << false << false << S::startup;
        // A session alone isn't enough: until the state is initialized the start-up screen wins.
        QTest::newRow("starting with a session") << false << true << false << false << S::startup;
        QTest::newRow("signed out") << true << false << false << false << S::signIn;
        QTest::newRow("signed in") << true << true << false << false << S::mainShell;
        // Standing only and a sanction each lead to the restricted screen by themselves, even
        // though the user is signed in.
        QTest::newRow("standing only") << true << true << true << false << S::restricted;
        QTest::newRow("sanctioned") << true << true << false << true << S::restricted;
    }
    void choosesTheScreen()
    {
        QFETCH(bool, initialized);
        QFETCH(bool, signedIn);
        QFETCH(bool, standingOnly);
        QFETCH(bool, sanctioned);
        QFETCH(PlimorRoot::Screen, screen);
        PlimorState &state = *_fixture.state;
        state.setInitialized(initialized);
        if (signedIn)
            _fixture.signIn(u"1001"_s);
        state.session().setStandingOnly(standingOnly);
        if (sanctioned)
            state.session().setSanction(JsonMap{{u"type"_s, u"ban"_s}});
        // choose() reads the state directly, so this needs neither a window nor a
        // notifyListeners() call.
        QCOMPARE(PlimorRoot::choose(state), screen);
    }

    // The opening stands around the content, which is built only once the
    // opening is over; Escape ends it.
    void openingComesBeforeTheContent()
    {
        // Built with the default arguments, the app plays its opening. The other tests pass
        // nullptr and false and have their root at once.
        PlimorApp app(*_fixture.state);
        app.resize(1000, 700);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QTRY_COMPARE(app.opening().stage(), PlimorOpening::Stage::house);
        QVERIFY(!app.hasRoot());
        QVERIFY(!app.findChild<PlimorRoot *>());
        // The key goes to the widget that has the focus, the way a real key press would, which is
        // why the window must be exposed first.
        QTest::keyClick(app.window()->focusWidget(), Qt::Key_Escape);
        // Checked without polling: the root has to exist as soon as the key was handled. Its
        // becoming visible may take longer, so the next line waits.
        QVERIFY(app.hasRoot());
        QTRY_VERIFY(app.root().isVisible());
        // The fixture's state isn't initialized here, so the content begins with the start-up
        // view.
        QCOMPARE(app.root().screen(), PlimorRoot::Screen::startup);
    }

    // The window follows the state: start-up view, then sign-in, then the
    // shell, and back to sign-in when the user goes.
    void followsTheState()
    {
        PlimorState &state = *_fixture.state;
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        PlimorRoot &root = app.root();
        QCOMPARE(root.screen(), PlimorRoot::Screen::startup);
        // The start-up view is the current widget itself, while the later screens are looked up
        // among the children of the current one.
        auto *startup = qobject_cast<LearningStartup *>(root.current());
        QVERIFY(startup);
        QCOMPARE(startup->text(), state.t(u"learnLoadingPreferences"));

        state.setInitialized(true);
        // The setter is followed by an explicit notice; this is what tells the window to choose
        // its screen again.
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::signIn);
        QVERIFY(root.current()->findChild<AuthPage *>());
        // The window bar sits over the page in a wide window only.
        QTRY_VERIFY(root.current()->findChild<WindowBar *>()->isVisible());
        // The bar shows at a width of 1000 and is hidden at 800, so the limit lies between the
        // two.
        app.resize(800, 700);
        QTRY_VERIFY(!root.current()->findChild<WindowBar *>()->isVisible());
        app.resize(1000, 700);

        _fixture.signIn(u"1001"_s);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::mainShell);
        QVERIFY(root.current()->findChild<MainShell *>());

        // The state stays initialized, so losing the user leads back to the sign-in and not to the
        // start-up view.
        state.session().setUser(std::nullopt);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::signIn);
    }

    // Signed out, an invitation link waits for the sign-in and the page
    // says so; a restricted account's page sits under the window bar too.
    void signInTellsOfAWaitingInvite()
    {
        PlimorState &state = *_fixture.state;
        state.setInitialized(true);
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        PlimorRoot &root = app.root();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::signIn);
        // The band is part of the sign-in page from the start and merely hidden, so the pointer
        // can be kept while the link arrives.
        auto *band = root.current()->findChild<QWidget *>(u"sign-in-invite-waiting"_s);
        QVERIFY(band);
        QVERIFY(!band->isVisible());
        // Awaited so that the link has been handled before the listeners are told.
        await(state.links().handleLink(u"plimor://invite/abc"_s, LinkSource::desktop));
        state.notifyListeners();
        QTRY_VERIFY(band->isVisible());
        QCOMPARE(band->findChild<QLabel *>()->text(), state.t(u"signInInviteWaiting"_s));
        QVERIFY(root.current()->findChild<AuthPage *>());

        _fixture.signIn(u"1001"_s);
        // Set before the notice, so that the window goes from sign-in straight to the restricted
        // screen without a stop at the shell.
        state.session().setStandingOnly(true);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::restricted);
        // The lookup is repeated inside the condition because the page was just replaced. A null
        // result makes the condition false and polling goes on, instead of calling isVisible() on
        // a null pointer.
        QTRY_VERIFY(root.current()->findChild<WindowBar *>() && root.current()->findChild<WindowBar *>()->isVisible());
    }

    // The app-wide bands stand over every screen while they have something
    // to show, and only for a full session.
    void appWideBands_data()
    {
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("shown");
        // Two bands with six accounts give twelve rows, and just the fully signed-in account with
        // something waiting shows its band.
        for (const char *band : {"BrowserLoginApproval", "ChatGroupInviteBanner"}) {
            const QString name = QString::fromLatin1(band);
            // This account is signed in like the full one. The band stays hidden because no code
            // or invite is set, not because of the account.
            QTest::addRow("%s, nothing waits", band) << name << u"nothing"_s << false;
            QTest::addRow("%s, signed in", band) << name << u"full"_s << true;
            QTest::addRow("%s, signed out", band) << name << u"signedOut"_s << false;
            QTest::addRow("%s, guardian-locked", band) << name << u"guardianLocked"_s << false;
            QTest::addRow("%s, standing only", band) << name << u"standingOnly"_s << false;
            QTest::addRow("%s, sanctioned", band) << name << u"sanctioned"_s << false;
        }
    }
    void appWideBands()
    {
        QFETCH(QString, band);
        QFETCH(QString, account);
        QFETCH(bool, shown);
        PlimorState &state = *_fixture.state;
        state.setInitialized(true);
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        // The band is found by its object name, so the names in the table have to match those the
        // widgets carry.
        auto *widget = app.findChild<QWidget *>(band);
        QVERIFY(widget);
        QVERIFY(!widget->isVisible());
        // The guardian-locked row differs from the full one just in these account values: a teen
        // whose guardian link is still pending.
        if (account != u"signedOut")
            _fixture.signIn(u"1001"_s, account == u"guardianLocked"
                                           ? JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending"_s}}
                                           : JsonMap());
        state.session().setStandingOnly(account == u"standingOnly");
        if (account == u"sanctioned")
            state.session().setSanction(JsonMap{{u"type"_s, u"ban"_s}});
        // Both the browser code and the group invite are set whichever band the row is about, so
        // each band is tested while the other has something waiting too.
        if (account != u"nothing") {
            state.signIn().setWebLoginCode(QString(43, u'a'));
            state.links().setGroupInvite(QString(43, u'b'));
        }
        state.notifyListeners();
        QTRY_COMPARE(widget->isVisible(), shown);
    }

    // The browser's band shows the browser and its code once the preview
    // came, approves only then, and forgets the code on approval or cancel.
    void browserSignInBand_data()
    {
        // The last column is the number of approval requests the service should have received at
        // the end: one for approve, none for cancel.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("approvals");
        QTest::newRow("approve") << u"browser-approval-approve"_s << 1;
        QTest::newRow("cancel") << u"browser-approval-cancel"_s << 0;
    }
    void browserSignInBand()
    {
        QFETCH(QString, button);
        QFETCH(int, approvals);
        PlimorState &state = withService();
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        // The code arrives while the app is already running, so the band has to react to the
        // notice and not just to its construction.
        state.signIn().setWebLoginCode(u"code1"_s);
        state.notifyListeners();
        auto *band = app.findChild<BrowserLoginApproval *>();
        QTRY_VERIFY(band->isVisible() && band->card());
        auto *approve = band->findChild<QAbstractButton *>(u"browser-approval-approve"_s);
        auto *browser = band->findChild<QLabel *>(u"browser-approval-browser"_s);
        // The button becomes enabled once the preview came, so this wait also makes the label's
        // text ready for the check below.
        QTRY_VERIFY(approve->isEnabled());
        QCOMPARE(browser->text(), u"Firefox on Linux \u00b7 "_s + state.t(u"webQrCode"_s) + u": 42"_s);
        // The browser's description comes from outside the app, so it must be shown as plain text
        // and not read as markup.
        QCOMPARE(browser->textFormat(), Qt::PlainText);
        band->findChild<QAbstractButton *>(button)->click();
        QTRY_VERIFY(!band->isVisible());
        // Both answers forget the code; otherwise the band would have a reason to come back at the
        // next notice.
        QVERIFY(!state.signIn().webLoginCode());
        QCOMPARE(_fixture.service->requestsTo("POST", u"/auth/web/qr/approve"_s).size(), approvals);
    }

    // A refused approval keeps the band and its code, and says so.
    void browserSignInRefused()
    {
        PlimorState &state = withService();
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        // The failure is queued before the band has a code to approve, so it is ready when the
        // click sends its request.
        _fixture.service->enqueue("POST", u"/auth/web/qr/approve"_s, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        state.signIn().setWebLoginCode(u"code1"_s);
        state.notifyListeners();
        auto *band = app.findChild<BrowserLoginApproval *>();
        QTRY_VERIFY(band->card());
        auto *approve = band->findChild<QAbstractButton *>(u"browser-approval-approve"_s);
        QTRY_VERIFY(approve->isEnabled());
        approve->click();
        // Checked right after the click: the button is blocked while the request is under way, so
        // a second click can't send another.
        QVERIFY(!approve->isEnabled());
        // The button coming back marks the end of the failed request, and the checks below rely on
        // that.
        QTRY_VERIFY(approve->isEnabled());
        QVERIFY(band->isVisible());
        QCOMPARE(state.signIn().webLoginCode(), std::optional<QString>(u"code1"_s));
        const QList<ToastPointer> toasts = PToasts::of(&app, app.context())->toasts();
        QCOMPARE(toasts.size(), 1);
        // The toast shows the app's own translated error text, not the "Broken" that the service
        // sent.
        QCOMPARE(toasts.first()->message, state.t(u"error"_s));
        QVERIFY(toasts.first()->error);
    }

    // Joining opens the group and takes the band away; a refused invite
    // keeps the band for another try; cancel forgets the invite.
    void groupInviteBand_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("refused");
        // The band stays in just one case, a refused join. Joining and cancelling both take it
        // away.
        QTest::addColumn<bool>("stays");
        QTest::newRow("join") << u"group-invite-join"_s << false << false;
        QTest::newRow("join refused") << u"group-invite-join"_s << true << true;
        QTest::newRow("cancel") << u"group-invite-cancel"_s << false << false;
    }
    void groupInviteBand()
    {
        QFETCH(QString, button);
        QFETCH(bool, refused);
        QFETCH(bool, stays);
        PlimorState &state = withService();
        // Taken after withService(), because that call restarts the fixture and with it the
        // service that owns these records.
        FakeRecords &records = _fixture.service->records();
        records.addUser(u"1002"_s);
        records.addUser(u"1003"_s);
        records.addUser(u"1004"_s);
        // The group holds three other people and not 1001, so joining it is a real change for the
        // signed-in user.
        const QString groupId = string(records.addConversation({u"1002"_s, u"1003"_s, u"1004"_s})[u"id"]);
        const QString token(43, u't');
        // A refusal needs no queued error: the token is simply left out of the records, so the
        // service doesn't know it.
        if (!refused)
            records.groupInvites.insert(token, groupId);
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        state.links().setGroupInvite(token);
        state.notifyListeners();
        auto *band = app.findChild<ChatGroupInviteBanner *>();
        QTRY_VERIFY(band->isVisible());
        band->findChild<QAbstractButton *>(button)->click();
        // A refused join sends its request as well, so the count depends on the button and not on
        // the outcome: 1 for join, 0 for cancel.
        const int calls = button == u"group-invite-join" ? 1 : 0;
        QTRY_COMPARE(_fixture.service->requestsTo("POST", u"/dms/group-invites/"_s + token + u"/accept"_s).size(),
                     calls);
        // The service counts a request when it arrives, which can be before the band has its
        // answer. Checking the band earlier could catch it halfway.
        QTRY_VERIFY(!band->busy());
        QCOMPARE(band->isVisible(), stays);
        QCOMPARE(state.links().groupInvite().has_value(), stays);
        // The channel is tested for null first, since none may be open yet while this polls.
        if (button == u"group-invite-join" && !refused)
            QTRY_VERIFY(state.navigation().channel() && state.navigation().channel()->id() == groupId);
    }

    // The guardian confirmation stands over the window only while a link
    // request waits; its answers go to the state, and only an answer the
    // service took closes it.
    void guardianDialog_data()
    {
        QTest::addColumn<QString>("button");
        // This is the value expected in the request's body. Saying "not mine" is an answer too: it
        // sends false and closes the dialog like a confirmation.
        QTest::addColumn<bool>("approve");
        QTest::addColumn<bool>("refused");
        QTest::newRow("confirm") << u"guardian-confirm"_s << true << false;
        QTest::newRow("not my guardian") << u"guardian-not-mine"_s << false << false;
        QTest::newRow("refused") << u"guardian-confirm"_s << true << true;
    }
    void guardianDialog()
    {
        QFETCH(QString, button);
        QFETCH(bool, approve);
        QFETCH(bool, refused);
        PlimorState &state =
            withService(JsonMap{{u"age_group"_s, u"teen"_s}, {u"guardian_link"_s, u"pending_confirmation"_s}});
        FakeRecords &records = _fixture.service->records();
        // One request serves both sides: it is stored in the service's records for 1001 and later
        // given to the state.
        const JsonMap request{
            {u"id"_s, u"r1"_s},
            {u"kind"_s, u"guardian_link"_s},
            {u"status"_s, u"pending"_s},
            {u"payload"_s, JsonMap{{u"display_name"_s, u"Maria"_s}, {u"guardian_email"_s, u"maria@example.com"_s}}}};
        records.familyRequests[u"1001"_s].append(request);
        if (refused)
            _fixture.service->enqueue("POST", u"/family/requests/r1"_s,
                                      FakeReply::error(500, u"internal"_s, u"Broken"_s));
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        QCoreApplication::processEvents();
        // The service already holds the request, but the dialog must not stand there until the
        // state has it as well.
        QVERIFY(!DialogRoute::current(&app));

        state.session().setGuardianRequest(request);
        state.notifyListeners();
        QTRY_VERIFY(DialogRoute::current(&app));
        // The pointer is kept to show later that the same dialog stayed open, and not that a new
        // one took its place.
        DialogRoute *route = DialogRoute::current(&app);
        QCOMPARE(route->findChild<QLabel *>(u"guardian-confirmation-name"_s)->text(), u"Maria"_s);
        QCOMPARE(route->findChild<QLabel *>(u"guardian-confirmation-email"_s)->text(),
                 u"ma\u2022\u2022\u2022@example.com"_s);
        // Neither Escape nor a press beside it answers for the teen.
        QTest::keyClick(route, Qt::Key_Escape);
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(2, 2));
        // Lets pending events run, so that a dialog wrongly closing would be noticed by the next
        // check.
        QCoreApplication::processEvents();
        QCOMPARE(DialogRoute::current(&app), route);

        auto *answer = route->findChild<QAbstractButton *>(button);
        answer->click();
        // Waits until the service has the request; the body is read from it next, and first()
        // needs a list that isn't empty.
        QTRY_COMPARE(_fixture.service->requestsTo("POST", u"/family/requests/r1"_s).size(), 1);
        QCOMPARE(_fixture.service->requestsTo("POST", u"/family/requests/r1"_s).first().json(),
                 Json(JsonMap{{u"approve"_s, approve}}));
        // After a refusal the answer can be given again: the button is enabled, the same dialog
        // and the request remain, and one toast tells of the error.
        if (refused) {
            QTRY_VERIFY(answer->isEnabled());
            QCOMPARE(DialogRoute::current(&app), route);
            QVERIFY(state.session().guardianRequest());
            QCOMPARE(PToasts::of(&app, app.context())->toasts().size(), 1);
        } else {
            QTRY_VERIFY(!DialogRoute::current(&app));
            // The closed dialog must also leave no request in the state, or the next notice could
            // open it again.
            QVERIFY(!state.session().guardianRequest());
        }
    }

    // A request that goes away (a sign-out) takes its dialog with it.
    void guardianDialogLeavesWithTheRequest()
    {
        PlimorState &state = *_fixture.state;
        state.setInitialized(true);
        _fixture.signIn(u"1001"_s);
        PlimorApp app(state, nullptr, false);
        app.resize(1000, 700);
        app.show();
        // A request without a payload: the name falls back to the translated word for a guardian,
        // and the e-mail line is hidden.
        state.session().setGuardianRequest(JsonMap{{u"id"_s, u"r1"_s}});
        state.notifyListeners();
        QTRY_VERIFY(DialogRoute::current(&app));
        QCOMPARE(DialogRoute::current(&app)->findChild<QLabel *>(u"guardian-confirmation-name"_s)->text(),
                 state.t(u"guardian"_s));
        // isVisibleTo() asks whether the label would show within the dialog, so the result doesn't
        // depend on the dialog itself being on screen.
        QVERIFY(!DialogRoute::current(&app)
                     ->findChild<QLabel *>(u"guardian-confirmation-email"_s)
                     ->isVisibleTo(DialogRoute::current(&app)));
        state.session().setGuardianRequest(std::nullopt);
        state.notifyListeners();
        QTRY_VERIFY(!DialogRoute::current(&app));
    }

    void startupText_data()
    {
        QTest::addColumn<QString>("stage");
        // A translation equal to its own key means that the tables aren't loaded, and the built-in
        // texts step in.
        QTest::addColumn<QString>("translated");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("translated") << u"learnLoadingSession"_s << u"Signing you in…"_s << u"en"_s
                                    << u"Signing you in…"_s;
        QTest::newRow("no tables, English") << u"learnLoadingPreferences"_s << u"learnLoadingPreferences"_s << u"en"_s
                                            << u"Reading this device’s preferences…"_s;
        QTest::newRow("no tables, language stage")
            << u"learnLoadingLanguage"_s << u"learnLoadingLanguage"_s << u"en"_s << u"Preparing language and text…"_s;
        QTest::newRow("Portuguese") << u"learnLoadingPreferences"_s << u"learnLoadingPreferences"_s << u"pt"_s
                                    << u"Lendo as preferências deste aparelho…"_s;
        QTest::newRow("Japanese language stage")
            << u"learnLoadingLanguage"_s << u"learnLoadingLanguage"_s << u"ja"_s << u"言語とテキストを準備中…"_s;
        // Without tables there are built-in texts for Portuguese and Japanese besides English, and
        // Spanish gets the English one.
        QTest::newRow("another language reads English")
            << u"learnLoadingLanguage"_s << u"learnLoadingLanguage"_s << u"es"_s << u"Preparing language and text…"_s;
        // The session stage has no built-in text of its own here, so it shows the one for the
        // preferences, still in the user's language.
        QTest::newRow("a later stage without tables") << u"learnLoadingSession"_s << u"learnLoadingSession"_s << u"pt"_s
                                                      << u"Lendo as preferências deste aparelho…"_s;
    }
    void startupText()
    {
        QFETCH(QString, stage);
        QFETCH(QString, translated);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QCOMPARE(LearningStartup::stageText(stage, translated, language), text);
    }

    void startupTextBeforeTheTablesLoad()
    {
        // A state whose tables are not loaded yet: every key reads as itself.
        _fixture.state->texts().setBuiltIn({});
        // This lookup echoes each key, which is how a context behaves while no table is loaded.
        PlimorContext context(_fixture.state.get(), [](const QString &key) { return key; });
        LearningStartup startup(context);
        QCOMPARE(startup.text(), LearningStartup::stageText(u"learnLoadingPreferences"_s, u"learnLoadingPreferences"_s,
                                                            _fixture.state->texts().language()));
        // The check above compares two results that may share the same mistake. This one makes
        // sure that the raw key isn't what both of them show.
        QVERIFY(startup.text() != u"learnLoadingPreferences"_s);
    }

    void locales_data()
    {
        QTest::addColumn<QStringList>("packs");
        QTest::addColumn<QLocale>("requested");
        QTest::addColumn<QLocale>("resolved");
        // The number counts the three built-in locales plus those the packs add.
        QTest::addColumn<int>("supported");
        const QLocale hans(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
        QTest::newRow("built-in language") << QStringList{} << QLocale(u"pt_BR"_s) << QLocale(QLocale::Portuguese) << 3;
        QTest::newRow("unknown resolves to English")
            << QStringList{} << QLocale(QLocale::German) << QLocale(QLocale::English) << 3;
        // English is already built in, so three packs add just two locales: 3 + 2 = 5.
        QTest::newRow("packs add their locales") << QStringList{u"en"_s, u"es"_s, u"zh-Hans"_s} << hans << hans << 5;
        QTest::newRow("tl is Filipino") << QStringList{u"tl"_s} << QLocale(QLocale::Filipino)
                                        << QLocale(QLocale::Filipino) << 4;
    }
    void locales()
    {
        QFETCH(QStringList, packs);
        QFETCH(QLocale, requested);
        QFETCH(QLocale, resolved);
        QFETCH(int, supported);
        const QList<QLocale> locales = PlimorApp::supportedLocales(packs);
        QCOMPARE(locales.size(), supported);
        // The built-in locales come first and in this order, whatever the packs bring.
        QCOMPARE(locales.mid(0, 3),
                 (QList<QLocale>{QLocale(QLocale::English), QLocale(QLocale::Portuguese), QLocale(QLocale::Japanese)}));
        QCOMPARE(PlimorApp::resolveLocale(requested, locales), resolved);
    }

    void brightness_data()
    {
        QTest::addColumn<QString>("setting");
        // The desktop's wish is an int so that -1 can stand for no preference; other values are
        // cast from Brightness.
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("brightness");
        QTest::newRow("light") << u"light"_s << -1 << int(Brightness::light);
        QTest::newRow("dark") << u"dark"_s << int(Brightness::light) << int(Brightness::dark);
        // A setting that isn't known gives the dark theme, just as "system" does when the desktop
        // has no preference.
        QTest::newRow("anything else") << u"sepia"_s << -1 << int(Brightness::dark);
        QTest::newRow("system, light desktop") << u"system"_s << int(Brightness::light) << int(Brightness::light);
        QTest::newRow("system, no preference") << u"system"_s << -1 << int(Brightness::dark);
    }
    void brightness()
    {
        QFETCH(QString, setting);
        QFETCH(int, desktop);
        QFETCH(int, brightness);
        std::optional<Brightness> wish;
        // The optional stays empty for -1, so the value is cast only when the row really names a
        // brightness.
        if (desktop >= 0)
            wish = static_cast<Brightness>(desktop);
        QCOMPARE(int(PlimorApp::brightnessFor(setting, wish)), brightness);
    }

    // Stock widgets (a label inside a button, a slider, a scroll bar) take
    // the theme through the application's palette and style, and follow a
    // switch of the theme.
    void stockWidgetsFollowTheTheme()
    {
        PlimorState &state = *_fixture.state;
        for (const QString &theme : {u"dark"_s, u"light"_s}) {
            // The theme is changed on a copy and handed back through setSettings(), so the other
            // settings stay as they were.
            JsonMap settings = state.settings().settings().copy();
            settings.insert(u"theme"_s, theme);
            state.settings().setSettings(settings);
            state.notifyListeners();
            // The app lives for one turn of the loop, so the light turn also shows that nothing of
            // the dark one is left in the palette.
            PlimorApp app(state, nullptr, false);
            QCoreApplication::processEvents();
            const PlimorTheme &shown =
                plimorTheme(theme == u"dark" ? Brightness::dark : Brightness::light, u"en"_s, false);
            QCOMPARE(QApplication::palette().color(QPalette::Window), shown.colors.surface);
            QCOMPARE(QApplication::palette().color(QPalette::ButtonText), shown.colors.onSurface);

            // The panel is a window of its own and no child of the app, so it can get the theme
            // just through the application's palette and style.
            QWidget panel;
            panel.setAutoFillBackground(true);
            panel.resize(320, 200);
            auto *button = new QPushButton(&panel);
            button->setGeometry(10, 10, 200, 40);
            auto *caption = new QLabel(u"Stock caption"_s, button);
            caption->setGeometry(8, 8, 180, 24);
            auto *bar = new QScrollBar(Qt::Vertical, &panel);
            // The value stays at 0, so the thumb sits at the top. With a range of 100 and a page
            // step of 20 its share is 20 / 120, about 33 of the 200 pixels: y = 10 lies on the
            // thumb and y = 190 well below it.
            bar->setRange(0, 100);
            bar->setPageStep(20);
            bar->setGeometry(300, 0, qRound(shown.scrollbarThickness), 200);
            panel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
            const QStringList faults = contrastFaults(&panel);
            // The faults are joined into the failure message, so that a failed run names them.
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
            // The bar is the theme's thin one: its thumb in the thumb colour,
            // the rest showing what lies behind it.
            const QImage drawn = panel.grab().toImage();
            // Colours may differ by 2 in each channel, which leaves room for rounding when a
            // colour is blended: 100 and 102 match, 100 and 103 don't. Alpha isn't compared.
            const auto near = [](QColor a, QColor b) {
                return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                       std::abs(a.blue() - b.blue()) <= 2;
            };
            // The bar is a direct child of the panel, so its geometry is already in the
            // coordinates of the panel's picture.
            const int x = bar->geometry().center().x();
            // The thumb colour may let the surface shine through, so the expected colour is the
            // blend of both and not the thumb colour itself.
            QVERIFY(near(drawn.pixelColor(x, 10), alphaBlend(shown.scrollbarThumb, shown.colors.surface)));
            QVERIFY(near(drawn.pixelColor(x, 190), shown.colors.surface));
        }
    }

private:
    // The double behind the state for the bands' and the dialog's requests;
    // the shell under them asks for more than these tests serve.
    // A person who saw this build's notes before: the what's-new dialog
    // stays out of the dialogs these tests read.
    void markNotesSeen(const QString &origin)
    {
        const FonteNovidades source = plimorNewsSource(origin);
        // The inner await loads the notes and the outer one waits until they are marked in the
        // same preferences, so the mark is in place before a test builds its window.
        await(ServicoNovidades::marcarVista(await(source.carregar(*_fixture.preferences)), *_fixture.preferences));
    }

    // Gives a state that is signed in and initialized, with a running service behind it. It
    // doesn't notify the listeners: the tests build their app afterwards, and it reads the state
    // as it finds it.
    PlimorState &withService(JsonMap account = JsonMap())
    {
        // init() has already started the fixture without a service, so that one is stopped before
        // a start with the service.
        _fixture.stop();
        // QVERIFY returns without a value when it fails, which can't compile in a function that
        // returns a reference, so a failed start ends the run here.
        if (!_fixture.start())
            qFatal("the service double did not start");
        _fixture.service->setStrict(false);
        // Done again for the new origin, because init() marked the notes for the closed port and
        // on the fixture that was just stopped.
        markNotesSeen(_fixture.service->origin());
        JsonMap user{{u"id"_s, u"1001"_s}, {u"username"_s, u"river"_s}};
        // The extra fields are laid over the basic user. For the guardian test the record ends up
        // with id, username, age_group and guardian_link.
        for (const JsonEntry &entry : account)
            user.insert(entry.key, entry.value);
        // The service's record and the sign-in below get the same account fields, so an answer
        // from the service doesn't contradict the session.
        _fixture.service->records().users.insert(u"1001"_s, user);
        _fixture.signIn(u"1001"_s, account);
        _fixture.state->setInitialized(true);
        return *_fixture.state;
    }

    // Shared by the whole class and restarted for each row. State, service and preferences are
    // reached through it, so references to them must not be kept past stop().
    StateFixture _fixture;
};

PLIMOR_UI_TEST_MAIN(RootTest)
#include "tst_root.moc"
