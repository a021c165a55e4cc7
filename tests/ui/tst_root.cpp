#include "state/navigation/deep_links.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/state_texts.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/auth_page.h"
#include "ui/design/plimor_context.h"
#include "ui/learning/learning_startup.h"
#include "ui/root/plimor_app.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/window_bar.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class RootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start(false)); }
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
        QTest::newRow("starting with a session") << false << true << false << false << S::startup;
        QTest::newRow("signed out") << true << false << false << false << S::signIn;
        QTest::newRow("signed in") << true << true << false << false << S::mainShell;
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
        QCOMPARE(PlimorRoot::choose(state), screen);
    }

    // The window follows the state: start-up view, then sign-in, then the
    // shell, and back to sign-in when the user goes.
    void followsTheState()
    {
        PlimorState &state = *_fixture.state;
        PlimorApp app(state);
        app.resize(1000, 700);
        app.show();
        PlimorRoot &root = app.root();
        QCOMPARE(root.screen(), PlimorRoot::Screen::startup);
        auto *startup = qobject_cast<LearningStartup *>(root.current());
        QVERIFY(startup);
        QCOMPARE(startup->text(), state.t(u"learnLoadingPreferences"));

        state.setInitialized(true);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::signIn);
        QVERIFY(root.current()->findChild<AuthPage *>());
        // The window bar sits over the page in a wide window only.
        QTRY_VERIFY(root.current()->findChild<WindowBar *>()->isVisible());
        app.resize(800, 700);
        QTRY_VERIFY(!root.current()->findChild<WindowBar *>()->isVisible());
        app.resize(1000, 700);

        _fixture.signIn(u"1001"_s);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::mainShell);
        QVERIFY(root.current()->findChild<MainShell *>());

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
        PlimorApp app(state);
        app.resize(1000, 700);
        app.show();
        PlimorRoot &root = app.root();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::signIn);
        auto *band = root.current()->findChild<QWidget *>(u"sign-in-invite-waiting"_s);
        QVERIFY(band);
        QVERIFY(!band->isVisible());
        await(state.links().handleLink(u"plimor://invite/abc"_s, LinkSource::desktop));
        state.notifyListeners();
        QTRY_VERIFY(band->isVisible());
        QCOMPARE(band->findChild<QLabel *>()->text(), state.t(u"signInInviteWaiting"_s));
        QVERIFY(root.current()->findChild<AuthPage *>());

        _fixture.signIn(u"1001"_s);
        state.session().setStandingOnly(true);
        state.notifyListeners();
        QTRY_COMPARE(root.screen(), PlimorRoot::Screen::restricted);
        QTRY_VERIFY(root.current()->findChild<WindowBar *>() && root.current()->findChild<WindowBar *>()->isVisible());
    }

    // The app-wide bands stand over every screen while they have something
    // to show.
    void appWideBands()
    {
        PlimorState &state = *_fixture.state;
        state.setInitialized(true);
        PlimorApp app(state);
        app.resize(1000, 700);
        app.show();
        auto *browser = app.findChild<QWidget *>(u"BrowserLoginApproval"_s);
        auto *group = app.findChild<QWidget *>(u"ChatGroupInviteBanner"_s);
        QVERIFY(browser && group);
        QVERIFY(!browser->isVisible() && !group->isVisible());
        state.signIn().setWebLoginCode(QString(43, u'a'));
        state.links().setGroupInvite(u"token"_s);
        state.notifyListeners();
        QTRY_VERIFY(browser->isVisible() && group->isVisible());
    }

    void startupText_data()
    {
        QTest::addColumn<QString>("stage");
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
        QTest::newRow("another language reads English")
            << u"learnLoadingLanguage"_s << u"learnLoadingLanguage"_s << u"es"_s << u"Preparing language and text…"_s;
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
        PlimorContext context(_fixture.state.get(), [](const QString &key) { return key; });
        LearningStartup startup(context);
        QCOMPARE(startup.text(), LearningStartup::stageText(u"learnLoadingPreferences"_s, u"learnLoadingPreferences"_s,
                                                            _fixture.state->texts().language()));
        QVERIFY(startup.text() != u"learnLoadingPreferences"_s);
    }

    void locales_data()
    {
        QTest::addColumn<QStringList>("packs");
        QTest::addColumn<QLocale>("requested");
        QTest::addColumn<QLocale>("resolved");
        QTest::addColumn<int>("supported");
        const QLocale hans(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
        QTest::newRow("built-in language") << QStringList{} << QLocale(u"pt_BR"_s) << QLocale(QLocale::Portuguese) << 3;
        QTest::newRow("unknown resolves to English")
            << QStringList{} << QLocale(QLocale::German) << QLocale(QLocale::English) << 3;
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
        QCOMPARE(locales.mid(0, 3),
                 (QList<QLocale>{QLocale(QLocale::English), QLocale(QLocale::Portuguese), QLocale(QLocale::Japanese)}));
        QCOMPARE(PlimorApp::resolveLocale(requested, locales), resolved);
    }

    void brightness_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("brightness");
        QTest::newRow("light") << u"light"_s << -1 << int(Brightness::light);
        QTest::newRow("dark") << u"dark"_s << int(Brightness::light) << int(Brightness::dark);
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
        if (desktop >= 0)
            wish = static_cast<Brightness>(desktop);
        QCOMPARE(int(PlimorApp::brightnessFor(setting, wish)), brightness);
    }

private:
    StateFixture _fixture;
};

PLIMOR_UI_TEST_MAIN(RootTest)
#include "tst_root.moc"
