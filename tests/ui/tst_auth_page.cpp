// The sign-in page against the service double: each step's request and
// what its reply leads to, the checks made before anything is sent, the
// language switch and the hand-over to the signed-in window.
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/auth_page.h"
#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/language_option.h"
#include "ui/shell/main_shell.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Works the sign-in page with typed keys and clicks, then checks the text it shows, the step held
// by the sign-in state and the requests recorded by the service double. init() builds a fixture, a
// context and a RootHarness before each test row, and cleanup() drops them in reverse order. The
// helpers look widgets up by object name in the current page each time they are called. Tests of
// locks and polling advance fixture.clock instead of waiting. The two constants below are the
// account that init() adds to the double.
const QString email = u"ana@example.com"_s;
const QString password = u"correct horse battery"_s;

// What the root view does with the two screens: the sign-in page while
// nobody is signed in, the shell once someone is.
class RootHarness : public QWidget {
public:
    explicit RootHarness(PlimorContext &context) : _context(context)
    {
        _stack = new QStackedLayout(this);
        // Called once by hand to pick the first screen; after that the watch on signedIn() calls
        // it.
        swap();
        _context.watch(
            this, [this] { return _context.app()->session().signedIn(); }, [this] { swap(); });
    }
    AuthPage *page() const { return _page; }
    MainShell *shell() const { return _shell; }

private:
    void swap()
    {
        // Reads the session itself and takes no argument, so the first call and the watch share
        // one path.
        if (_context.app()->session().signedIn()) {
            _shell = new MainShell(_context);
            _stack->addWidget(_shell);
            _stack->setCurrentWidget(_shell);
            // The shell is already the current widget here, so hiding the page leaves no gap.
            // deleteLater() keeps the page alive until control is back in the event loop, because
            // the sign-in that led here may still be running inside it.
            if (_page) {
                _page->hide();
                _page->deleteLater();
            }
        } else {
            _page = new AuthPage(_context);
            _stack->addWidget(_page);
            _stack->setCurrentWidget(_page);
        }
    }

    PlimorContext &_context;
    QStackedLayout *_stack;
    // A QPointer turns null when its widget is deleted, so page() gives null after the deferred
    // delete instead of a dangling pointer. shell() is null until someone signs in, which
    // signingInLandsInTheShell() waits on.
    QPointer<AuthPage> _page;
    QPointer<MainShell> _shell;
};

} // namespace

class AuthPageTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Members are destroyed from the last to the first, so even without cleanup() the root goes
    // before the context and the context before the fixture.
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<RootHarness> root;
    // Addresses the page asked to have opened, noted by the opener that init() installs.
    QList<QUrl> opened;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    AuthPage *page() { return root->page(); }

    template <typename T = PField>
    T *find(const QString &name)
    {
        // Matches both the type and the object name at any depth, and gives null when either
        // differs; with no type named it looks for a PField.
        return page()->findChild<T *>(name);
    }
    void type(const QString &field, const QString &text)
    {
        // A failed check returns from type() only: the test is marked as failed, but its own next
        // lines still run.
        PField *target = find(field);
        QVERIFY2(target, qPrintable(field));
        // Emptied first, so a second call replaces the text instead of adding to it. The keys then
        // go through the editor as a user's would; an empty text leaves the field blank.
        target->setText(QString());
        QTest::keyClicks(target->editor(), text);
    }
    JsonMap lastRequest(const QByteArray &method, const QString &path)
    {
        const QList<FakeRequest> sent = service().requestsTo(method, path);
        // With no such request the result is an empty map, so the caller's comparison fails with a
        // readable value instead of last() being called on an empty list.
        return sent.isEmpty() ? JsonMap() : sent.last().json().toMap();
    }
    PButton *mainButton() { return find<PButton>(u"auth-submit"_s); }
    void submitAndWait()
    {
        QVERIFY(mainButton());
        mainButton()->click();
        // The click sets the busy flag before it returns, so this cannot end before a request has
        // started. A form stopped by its own checks never becomes busy and passes at once.
        QVERIFY(spinUntil([&] { return !state().signIn().authBusy(); }));
        // Lets the page handle what the reply has queued, so that callers can read its widgets
        // straight away.
        QCoreApplication::processEvents();
    }
    QString message()
    {
        auto *label = find<QLabel>(u"auth-message"_s);
        // Visibility is asked of the label's parent, relative to the page, so text left in a
        // hidden message counts as no message: the result is then an empty string.
        return label && label->parentWidget()->isVisibleTo(page()) ? label->text() : QString();
    }
    void press(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        button->click();
        QCoreApplication::processEvents();
    }

    // The state started as the program starts it (the countries table, the
    // translation packs and their listener), and the page built afresh.
    void startAsTheProgramDoes()
    {
        // Put in place before initialize() is awaited, so that a request for the version finds an
        // answer.
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        await(state().initialize());
        // Replaces the harness from init() and deletes it with its page, so widgets must be looked
        // up after this call, not before.
        root = std::make_unique<RootHarness>(*context);
        root->resize(1100, 820);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test uses one object for all the tests, so entries from the test before would still
        // be here.
        opened.clear();
        QVERIFY(fixture.start());
        // Installed before the page exists. It notes the address and reports success, so no
        // browser starts during the tests.
        state().services().openUrl = answeringOpener([this](QUrl url) {
            opened.append(url);
            return true;
        });
        service().addAccount(email, password);
        PlimorState *app = fixture.state.get();
        context = test::stateContext(app);
        root = std::make_unique<RootHarness>(*context);
        // Wide enough for the layout with the side panel, which is where
        // narrowWindowShowsTheBrandSurfaceHeader() starts.
        root->resize(1100, 820);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    void cleanup()
    {
        // The page uses the context and the context uses the fixture's state, so each goes before
        // what it stands on.
        root.reset();
        context.reset();
        fixture.stop();
    }

    // A narrow window trades the side brand panel for the brand surface above
    // the form; a wide one hides it again.
    void narrowWindowShowsTheBrandSurfaceHeader()
    {
        // The header is there in the wide layout too, only hidden, so one pointer serves for the
        // whole test.
        auto *header = page()->findChild<QWidget *>(u"auth-compact-header"_s);
        QVERIFY(qobject_cast<PBrandSurface *>(header));
        QVERIFY(!header->isVisibleTo(page()));
        // The layout may change only once events have run, so the new visibility is waited for
        // instead of checked at once.
        root->resize(700, 820);
        QVERIFY(spinUntil([&] { return header->isVisibleTo(page()); }));
        QCOMPARE(static_cast<PBrandSurface *>(header)->radius(), 12.0);
        root->resize(1100, 820);
        QVERIFY(spinUntil([&] { return !header->isVisibleTo(page()); }));
    }

    void signingInLandsInTheShell()
    {
        // Two leading spaces are typed, while the request below must hold the bare address: the
        // page trims it.
        type(u"auth-email"_s, u"  "_s + email);
        type(u"auth-password"_s, password);
        // Fetched before the click, because a successful sign-in replaces the page; the QPointer
        // shows whether the field is gone by the end.
        QPointer<PField> passwordField = find(u"auth-password"_s);
        mainButton()->click();
        // The page never waits: the request runs while the page shows it.
        QVERIFY(state().signIn().authBusy());
        QVERIFY(!mainButton()->isEnabled());
        QVERIFY(find<QWidget>(u"auth-busy"_s)->isVisibleTo(page()));
        QVERIFY(spinUntil([&] { return root->shell() != nullptr; }));
        QVERIFY(state().session().signedIn());
        const JsonMap sent = lastRequest("POST", u"/auth/login"_s);
        QCOMPARE(string(sent[u"email"_s]), email);
        QCOMPARE(string(sent[u"password"_s]), password);
        // The page that left kept no password in its widgets.
        QVERIFY(!passwordField || passwordField->text().isEmpty());
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messageKey");
        // Status 0 stands for no prepared reply: the double itself turns the wrong password down.
        QTest::newRow("wrong password") << 0 << QString() << u"authInvalidCredentials"_s;
        QTest::newRow("server error") << 503 << u"unavailable"_s << u"authServerError"_s;
        QTest::newRow("rate limited") << 429 << u"rate_limited"_s << u"actionRateLimited"_s;
        QTest::newRow("bad request") << 400 << u"bad_request"_s << u"authValidationError"_s;
        QTest::newRow("guardian required") << 403 << u"guardian_link_required"_s << u"guardianRequired"_s;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, messageKey);
        // A queued reply answers one request and is then used up; later requests get the double's
        // own answer again.
        if (status)
            service().enqueue("POST", u"/auth/login"_s, FakeReply::error(status, code, u"No"_s));
        type(u"auth-email"_s, email);
        // Rows with a status type the right password, so their failure can come only from the
        // queued reply.
        type(u"auth-password"_s, status ? password : u"wrong one"_s);
        submitAndWait();
        QVERIFY(!state().session().signedIn());
        QCOMPARE(message(), state().t(messageKey));
        // Only the guardian code moves to another step. After the other failures the form stays at
        // "login" and its button must work again for another try.
        QCOMPARE(state().signIn().authStep(), code == u"guardian_link_required" ? u"guardian"_s : u"login"_s);
        QVERIFY(code == u"guardian_link_required" || mainButton()->isEnabled());
    }

    void twoFactorWithItsLock()
    {
        // With this flag on the account, a right password leads to the "mfa" step instead of
        // signing in.
        service().records().accounts[email].mfa = true;
        type(u"auth-email"_s, email);
        type(u"auth-password"_s, password);
        submitAndWait();
        QCOMPARE(state().signIn().authStep(), u"mfa"_s);
        QVERIFY(find(u"auth-code"_s));
        type(u"auth-code"_s, u"000000"_s);
        submitAndWait();
        QCOMPARE(message(), state().t(u"authInvalidCode"_s));

        // Locked without "retry_after": half an hour, counted down each second.
        service().enqueue("POST", u"/auth/mfa"_s,
                          FakeReply::json(JsonMap{{u"error"_s, JsonMap{{u"code"_s, u"mfa_locked"_s}}}}, 429));
        // The code typed before is still in the field, so the form is not blank and this request
        // goes out to meet the queued reply.
        submitAndWait();
        // An exact comparison works because the fixture's clock moves only when the test advances
        // it: 1800 seconds from now is the same instant on both sides.
        QCOMPARE(state().session().mfaLockedUntil(), std::optional(fixture.clock->now().addSecs(1800)));
        QVERIFY(message().contains(u"00:30:00"_s));
        QVERIFY(!mainButton()->isEnabled());
        fixture.clock->advance(Milliseconds(1000));
        QVERIFY(message().contains(u"00:29:59"_s));
        // Nothing is sent while locked.
        const int sent = service().count("POST", u"/auth/mfa"_s);
        // Called directly, since click() does nothing on a disabled button; this shows that
        // submit() itself respects the lock.
        page()->submit();
        QVERIFY(spinUntil([&] { return !state().signIn().authBusy(); }));
        QCOMPARE(service().count("POST", u"/auth/mfa"_s), sent);
        // One second of the lock had already passed, so this ends 1801 seconds after it began, one
        // second beyond its end.
        fixture.clock->advance(Milliseconds(1800 * 1000));
        QVERIFY(mainButton()->isEnabled());

        type(u"auth-code"_s, service().records().mfaCode);
        submitAndWait();
        QVERIFY(spinUntil([&] { return state().session().signedIn(); }));
    }

    void emailCode_data()
    {
        QTest::addColumn<bool>("right");
        QTest::newRow("right code") << true;
        QTest::newRow("wrong code") << false;
    }
    void emailCode()
    {
        QFETCH(bool, right);
        // Makes the double ask for an e-mail code, so registering leads to "verify" and not
        // straight into the shell.
        service().records().verifyNewAccounts = true;
        press(u"auth-create"_s);
        QCOMPARE(state().signIn().authStep(), u"register"_s);
        type(u"auth-email"_s, u"bia@example.com"_s);
        type(u"auth-password"_s, password);
        type(u"auth-username"_s, u"bia_2"_s);
        type(u"auth-display-name"_s, u"Bia"_s);
        // A leap day, which must arrive unchanged as 2000-02-29. The country set two lines below
        // in small letters must arrive as BR.
        page()->setBirthDate(QDate(2000, 2, 29));
        page()->setTermsAccepted(true);
        page()->setCountryCode(u"br"_s);
        submitAndWait();
        const JsonMap sent = lastRequest("POST", u"/auth/register"_s);
        QCOMPARE(string(sent[u"birthdate"_s]), u"2000-02-29"_s);
        QCOMPARE(string(sent[u"country"_s]), u"BR"_s);
        QVERIFY(sent[u"accept_terms"_s].isTrue());
        QCOMPARE(state().signIn().authStep(), u"verify"_s);

        const QString code = right ? service().records().emailCode : u"111111"_s;
        // One character for each box, digit-0 to digit-5; a code shorter than six would leave the
        // last boxes empty.
        for (int i = 0; i < 6; ++i)
            QTest::keyClicks(find<QLineEdit>(u"digit-%1"_s.arg(i)), code.mid(i, 1));
        submitAndWait();
        // The six boxes must come out joined, in order, as a single code.
        QCOMPARE(string(lastRequest("POST", u"/auth/verify-email"_s)[u"code"_s]), code);
        if (right) {
            QVERIFY(spinUntil([&] { return state().session().signedIn(); }));
        } else {
            QCOMPARE(message(), state().t(u"authInvalidCode"_s));
            QCOMPARE(state().signIn().authStep(), u"verify"_s);
        }
    }

    void codeBoxesMoveTheFocus()
    {
        // Goes to the step directly, with no registration and no request before it.
        page()->step(u"verify"_s);
        QCoreApplication::processEvents();
        // hasFocus() is true only in the active window, so without this wait the focus checks
        // could fail for no fault of the page.
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        QLineEdit *first = find<QLineEdit>(u"digit-0"_s);
        first->setFocus();
        QTest::keyClicks(first, u"4"_s);
        QLineEdit *second = find<QLineEdit>(u"digit-1"_s);
        QVERIFY(second->hasFocus());
        QTest::keyClicks(second, u"2"_s);
        // The digit just typed moved the focus on to the third box, so it has to be brought back
        // before Backspace.
        second->setFocus();
        // Emptying a box goes back to the one before.
        QTest::keyClick(second, Qt::Key_Backspace);
        QVERIFY(first->hasFocus());
        // The first box has none before it, so the focus stays; in the same way the last box keeps
        // it after a digit.
        QTest::keyClick(first, Qt::Key_Backspace);
        QVERIFY(first->hasFocus());
        QLineEdit *last = find<QLineEdit>(u"digit-5"_s);
        last->setFocus();
        QTest::keyClicks(last, u"7"_s);
        QVERIFY(last->hasFocus());
        // Only digits go in.
        QTest::keyClicks(find<QLineEdit>(u"digit-2"_s), u"x"_s);
        QVERIFY(find<QLineEdit>(u"digit-2"_s)->text().isEmpty());
    }

    void passwordReset()
    {
        press(u"auth-forgot"_s);
        QCOMPARE(state().signIn().authStep(), u"forgot"_s);
        type(u"auth-email"_s, email);
        submitAndWait();
        QCOMPARE(state().signIn().authStep(), u"reset"_s);
        QCOMPARE(message(), state().t(u"resetSent"_s));
        // The address typed before is kept for the next step.
        QCOMPARE(find(u"auth-email"_s)->text(), email);
        type(u"auth-code"_s, u"999999"_s);
        type(u"auth-password"_s, u"a new password!"_s);
        submitAndWait();
        QCOMPARE(message(), state().t(u"authInvalidCode"_s));
        // type() empties the field of the wrong code first. The new password is not typed again,
        // so the form must have kept it through the failed try.
        type(u"auth-code"_s, service().records().resetCode);
        submitAndWait();
        // A finished reset goes back to "login"; it does not sign the user in.
        QCOMPARE(state().signIn().authStep(), u"login"_s);
        QCOMPARE(service().records().accounts[email].password, u"a new password!"_s);
    }

    // Each row fills one field of one step. An empty messageKey means that this field must show no
    // error.
    void validation_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("e-mail without @") << u"login"_s << u"auth-email"_s << u"ana"_s << u"authEmailRule"_s;
        QTest::newRow("e-mail without @ register")
            << u"register"_s << u"auth-email"_s << u"ana"_s << u"authEmailRule"_s;
        QTest::newRow("empty login password")
            << u"login"_s << u"auth-password"_s << QString() << u"authValidationError"_s;
        // The same nine characters pass here and fail in the next row: the length rule holds for
        // new passwords, not for signing in.
        QTest::newRow("nine characters sign in") << u"login"_s << u"auth-password"_s << u"123456789"_s << QString();
        QTest::newRow("nine characters register")
            << u"register"_s << u"auth-password"_s << u"123456789"_s << u"authPasswordRule"_s;
        QTest::newRow("user name with hyphen")
            << u"register"_s << u"auth-username"_s << u"ana-b"_s << u"authUsernameRule"_s;
        QTest::newRow("user name of three") << u"register"_s << u"auth-username"_s << u"abc"_s << QString();
        // 66 characters are typed, but the spaces at both ends do not count, which leaves 64 and
        // no error. The row after it has 65 that all count and must fail.
        QTest::newRow("display name of 64")
            << u"register"_s << u"auth-display-name"_s << u" "_s + QString(64, u'a') + u" "_s << QString();
        QTest::newRow("display name of 65")
            << u"register"_s << u"auth-display-name"_s << QString(65, u'a') << u"authDisplayNameRule"_s;
        // Two spaces count as an empty code.
        QTest::newRow("blank code") << u"mfa"_s << u"auth-code"_s << u"  "_s << u"authValidationError"_s;
    }
    void validation()
    {
        QFETCH(QString, mode);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, messageKey);
        page()->step(mode);
        QCoreApplication::processEvents();
        type(field, value);
        // Counts requests to every path, so a refused form may not send anything at all.
        const int before = service().requests().size();
        mainButton()->click();
        QCoreApplication::processEvents();
        // The message sits under its own field.
        auto *error = find(field)->findChild<QLabel *>(u"plimor-field-error"_s);
        QCOMPARE(error->isVisibleTo(page()) ? error->text() : QString(),
                 messageKey.isEmpty() ? QString() : state().t(messageKey));
        // Rows without a message check only their own field, since the form's other fields are
        // left unfilled.
        if (!messageKey.isEmpty())
            QCOMPARE(service().requests().size(), before);
    }

    void registrationNeedsTheTermsAndABirthDate()
    {
        page()->step(u"register"_s);
        QCoreApplication::processEvents();
        type(u"auth-email"_s, u"bia@example.com"_s);
        type(u"auth-password"_s, password);
        type(u"auth-username"_s, u"bia"_s);
        type(u"auth-display-name"_s, u"Bia"_s);
        // All but the terms is filled in, so the message can only be the one about them.
        page()->setBirthDate(QDate(2001, 5, 4));
        mainButton()->click();
        QCoreApplication::processEvents();
        QCOMPARE(message(), state().t(u"termsAccept"_s));
        QCOMPARE(service().count("POST", u"/auth/register"_s), 0);
        auto *terms = page()->findChild<QCheckBox *>(u"auth-terms"_s);
        QVERIFY(terms);
        // The check box must use the families of the theme's body text, not the default font of
        // the platform.
        QCOMPARE(terms->font().families(), context->font(context->theme().text.bodyMedium).families());
    }

    void registrationConflictOffersTheWayBack()
    {
        // The queued 409 decides the outcome, whatever the double would have said about this
        // address.
        service().enqueue("POST", u"/auth/register"_s, FakeReply::error(409, u"account_exists"_s, u"Taken"_s));
        page()->step(u"register"_s);
        QCoreApplication::processEvents();
        type(u"auth-email"_s, email);
        type(u"auth-password"_s, password);
        type(u"auth-username"_s, u"ana"_s);
        type(u"auth-display-name"_s, u"Ana"_s);
        page()->setBirthDate(QDate(2001, 5, 4));
        page()->setTermsAccepted(true);
        submitAndWait();
        QCOMPARE(message(), state().t(u"authAccountExists"_s));
        QVERIFY(find<QWidget>(u"auth-conflict"_s)->isVisibleTo(page()));
        press(u"auth-conflict-login"_s);
        QCOMPARE(state().signIn().authStep(), u"login"_s);
        // Going back has to clear the conflict as well as change the step. The address stays, to
        // save typing it again, while the password typed for the new account is dropped.
        QVERIFY(!state().session().registerConflict);
        QVERIFY(find(u"auth-password"_s)->text().isEmpty());
        QCOMPARE(find(u"auth-email"_s)->text(), email);
        QCOMPARE(message(), QString());
    }

    void languageSwitchTranslatesAtOnce()
    {
        auto *language = find<ChoiceRow>(u"login-language"_s);
        QVERIFY(language);
        QStringList offered;
        // Compares the codes stored with the entries, not their visible names, so the list is the
        // same in any language. The order counts too.
        for (int i = 0; i < language->box()->count(); ++i)
            offered << language->box()->itemData(i).toString();
        QCOMPARE(offered, (QStringList{u"auto"_s, u"en"_s, u"pt"_s, u"ja"_s}));
        // The open list draws each language with its flag.
        QVERIFY(qobject_cast<LanguageOptionDelegate *>(language->box()->view()->itemDelegate()));
        // QComboBox emits activated() when a user picks an entry, not when code sets the index, so
        // the test emits it itself. With the list above, "pt" is index 2.
        Q_EMIT language->box()->activated(language->box()->findData(u"pt"_s));
        QVERIFY(spinUntil([&] { return state().texts().language() == u"pt"; }));
        QCoreApplication::processEvents();
        QCOMPARE(find<QLabel>(u"auth-title"_s)->text(), state().t(u"welcomeBack"_s));
        // A literal word, because comparing with state().t() alone would also pass if both sides
        // lacked the translation.
        QCOMPARE(mainButton()->text(), u"Entrar"_s);
        QCOMPARE(find<ChoiceRow>(u"login-language"_s)->shownValue(), u"pt"_s);
    }

    // Enter in a field sends the form as the main button does; in the
    // verification boxes too.
    void enterInAFieldSubmits_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("password") << u"auth-password"_s;
        QTest::newRow("e-mail") << u"auth-email"_s;
    }
    void enterInAFieldSubmits()
    {
        QFETCH(QString, field);
        // Both fields are filled in for both rows, so that only the field that receives Enter
        // differs.
        type(u"auth-email"_s, email);
        type(u"auth-password"_s, u"wrong one"_s);
        QTest::keyClick(find(field)->editor(), Qt::Key_Return);
        QVERIFY(spinUntil([&] { return service().count("POST", u"/auth/login"_s) == 1; }));
        QVERIFY(spinUntil([&] { return !state().signIn().authBusy(); }));
        QCoreApplication::processEvents();
        QCOMPARE(message(), state().t(u"authInvalidCredentials"_s));
    }

    // The main button is disabled while the request runs, which hands the
    // focus on to the next control; after a failure it comes back.
    void focusComesBackAfterAFailedSignIn()
    {
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        type(u"auth-email"_s, email);
        type(u"auth-password"_s, u"wrong one"_s);
        mainButton()->setFocus(Qt::TabFocusReason);
        QVERIFY(mainButton()->hasFocus());
        // Pressed from the keyboard, as someone tabbing through the form would do, so the button
        // holds the focus at the moment it is disabled.
        QTest::keyClick(mainButton(), Qt::Key_Space);
        QVERIFY(state().signIn().authBusy());
        QVERIFY(spinUntil([&] { return !state().signIn().authBusy(); }));
        QCoreApplication::processEvents();
        QCOMPARE(message(), state().t(u"authInvalidCredentials"_s));
        // QCOMPARE needs the same type on both sides, hence the cast to QWidget.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(mainButton()));
    }

    void eachStepHasItsOwnHint_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("hintKey");
        QTest::newRow("sign in") << u"login"_s << u"loginHint"_s;
        QTest::newRow("create account") << u"register"_s << u"registerHint"_s;
        QTest::newRow("forgotten password") << u"forgot"_s << u"forgotHint"_s;
        QTest::newRow("new password") << u"reset"_s << u"resetHint"_s;
        QTest::newRow("browser account details") << u"socialProfile"_s << u"socialProfileHint"_s;
    }
    void eachStepHasItsOwnHint()
    {
        QFETCH(QString, mode);
        QFETCH(QString, hintKey);
        page()->step(mode);
        QCoreApplication::processEvents();
        const QString hint = find<QLabel>(u"auth-hint"_s)->text();
        QCOMPARE(hint, state().t(hintKey));
        // The comparison above would also pass if two keys held the same text, so each other step
        // must differ from the sign-in hint as well.
        if (mode != u"login")
            QVERIFY(hint != state().t(u"loginHint"_s));
    }

    // Turning the wheel over the country picker while scrolling the page
    // leaves the country alone; a focused picker takes the wheel.
    void countryPickerTakesTheWheelOnlyWhenFocused()
    {
        // The country picker is filled from the countries table, which is loaded only by this full
        // start.
        startAsTheProgramDoes();
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        page()->step(u"register"_s);
        QCoreApplication::processEvents();
        QComboBox *box = find<ChoiceRow>(u"auth-country"_s)->box();
        QVERIFY(box->isEnabled() && box->count() > 2);
        const int before = box->currentIndex();
        const QPointF inside(box->width() / 2.0, box->height() / 2.0);
        auto turn = [&] {
            // An angle of -120 is one notch downwards. sendEvent() delivers it to the box before
            // it returns, so no pointer position and no waiting are involved.
            QWheelEvent wheel(inside, box->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        };
        // The first turn proves something only if the box has no focus yet, so this is checked and
        // not assumed.
        QVERIFY(!box->hasFocus());
        turn();
        QCOMPARE(box->currentIndex(), before);
        box->setFocus(Qt::TabFocusReason);
        QVERIFY(box->hasFocus());
        turn();
        QVERIFY(box->currentIndex() != before);
    }

    // Started as the program starts it, the translation packs announce a
    // switch before the choice is stored: the picker must still show the
    // new choice, and keep offering the same languages.
    void languagePickerShowsEachNewChoice()
    {
        startAsTheProgramDoes();
        // Finds the box anew at each call, so the list read is the one on the page now, even if
        // the picker was rebuilt by a switch.
        auto offered = [&] {
            QStringList codes;
            QComboBox *box = find<ChoiceRow>(u"login-language"_s)->box();
            for (int i = 0; i < box->count(); ++i)
                codes << box->itemData(i).toString();
            return codes;
        };
        const QStringList first = offered();
        QCOMPARE(find<ChoiceRow>(u"login-language"_s)->shownValue(), u"auto"_s);
        // The picker starts at "auto", so each step here is a real change, and the last one goes
        // back to where it began.
        for (const QString &code : {u"pt"_s, u"ja"_s, u"en"_s, u"auto"_s}) {
            QComboBox *box = find<ChoiceRow>(u"login-language"_s)->box();
            Q_EMIT box->activated(box->findData(code));
            // Waits for both the stored choice and the picker, since they need not change
            // together. No stored choice counts as "auto".
            QVERIFY(spinUntil([&] {
                return state().texts().chosenLanguage().value_or(u"auto"_s) == code &&
                       find<ChoiceRow>(u"login-language"_s)->shownValue() == code;
            }));
            QCOMPARE(offered(), first);
        }
    }

    void googleSignInPollsUntilBack()
    {
        // The reply gives the page what it needs to go on: the address to open, and the state and
        // key for asking after the result.
        service().enqueue("POST", u"/auth/social/start"_s,
                          FakeReply::json(JsonMap{{u"url"_s, u"https://accounts.example.com/o"_s},
                                                  {u"state"_s, u"s1"_s},
                                                  {u"poll_key"_s, u"k1"_s}}));
        service().seed("POST", u"/auth/social/finish"_s,
                       FakeReply::error(400, u"authorization_pending"_s, u"Waiting"_s));
        press(u"auth-google"_s);
        QVERIFY(spinUntil([&] { return page()->socialPolling(); }));
        QCOMPARE(state().signIn().authStep(), u"social"_s);
        QCOMPARE(opened.size(), 1);
        // The first question goes out one full interval after the start; moving the clock by that
        // much must give exactly one request.
        fixture.clock->advance(AuthPage::socialPollInterval);
        QVERIFY(spinUntil([&] { return service().count("POST", u"/auth/social/finish"_s) == 1; }));
        press(u"auth-back"_s);
        QVERIFY(!page()->socialPolling());
        QCOMPARE(state().signIn().authStep(), u"login"_s);
        // A timer still running would send more requests in three further intervals, so a count
        // that stays at 1 shows that going back stopped it.
        fixture.clock->advance(AuthPage::socialPollInterval * 3);
        QCoreApplication::processEvents();
        QCOMPARE(service().count("POST", u"/auth/social/finish"_s), 1);
    }

    void legalLinksOpenInTheBrowser()
    {
        page()->step(u"register"_s);
        QCoreApplication::processEvents();
        press(u"auth-legal-privacy"_s);
        // The opener answers asynchronously, so the address may arrive only after press() has
        // returned.
        QVERIFY(spinUntil([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened.first().toString(), state().settings().legalUrl(u"privacy"_s));
    }

    void initialCountry_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("country");
        QTest::newRow("plain") << u"BR"_s << u"BR"_s;
        // A device may still report a code that is no longer in use; it must become the code of
        // the country that followed, DD to DE and ZR to CD. No code at all gives US.
        QTest::newRow("retired east germany") << u"DD"_s << u"DE"_s;
        QTest::newRow("retired zaire") << u"ZR"_s << u"CD"_s;
        QTest::newRow("none") << QString() << u"US"_s;
    }
    void initialCountry()
    {
        QFETCH(QString, device);
        QFETCH(QString, country);
        // A static function that depends here only on the code passed in, so the page that init()
        // built plays no part.
        QCOMPARE(AuthPage::initialCountry(device), country);
    }
};

// As the test class is declared in this .cpp file, its moc output has to be included after it.
PLIMOR_UI_TEST_MAIN(AuthPageTest)
#include "tst_auth_page.moc"
