// The family code as it is typed, the guardian's pending verification, and
// the teen's answer to a guardian-link request.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/auth/guardian_confirmation.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/standing/guardian_verification.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QLineEdit>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Checks the family code formatter on bare line edits, the name and e-mail helpers on literal
// JSON, and the confirmation dialog and verification panel on a fresh state. The dialog tests
// share one path: askTeen() places the same request in the fake service and in the session,
// openDialog() starts the dialog's task and waits for its route, and the test then sends keys or
// clicks. The outcome is read from the route, the task, the service's log of requests and the
// session. Each test function and data row gets its own fixture and window through init() and
// cleanup().
const QString teenId = u"100"_s;

JsonMap requestFrom(const QByteArray &text)
{
    return decodeJson(text).toMap();
}

} // namespace

// The base class supplies the fixture and window but declares no slots, so init() and cleanup()
// have to be slots here for Qt Test to run them.
class GuardianTest : public test::StateWindowTest {
    Q_OBJECT

    // A teen asked to confirm `guardian`, with the request the service holds.
    void askTeen()
    {
        _fixture.signIn(teenId, JsonMap{{u"age_group"_s, u"teen"_s}});
        // The id must match the one in the session's copy below, because the answer is posted to
        // /family/requests/r1.
        service().records().familyRequests[teenId].append(
            JsonMap{{u"id"_s, u"r1"_s}, {u"status"_s, u"pending"_s}, {u"kind"_s, u"guardian_link"_s}});
        // The name and e-mail that the dialog can show are only in this copy; the service's record
        // holds the status and kind.
        state().session().setGuardianRequest(
            requestFrom(R"({"id":"r1","payload":{"display_name":"Maria","guardian_email":"maria@example.com"}})"));
    }

    // The task is kept in the caller's optional, so it outlives this call and the test can ask
    // whether the dialog has finished. Returns null when no route appears in time, which callers
    // must check before using it.
    QWidget *openDialog(std::optional<QCoro::Task<>> &dialog)
    {
        _window->show();
        dialog.emplace(guardianConfirmationDialog(_window, _context.get()));
        if (!test::spinUntil([&] { return DialogRoute::current(_window) != nullptr; }))
            return nullptr;
        return DialogRoute::current(_window);
    }

private Q_SLOTS:
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    void formatsTheCodeAsTyped_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("lower case shows as capitals") << QString() << 0 << u"a"_s << u"A"_s;
        // The hyphen arrives with the fifth symbol, not behind the fourth: "ABCD" has none until
        // the e is typed.
        QTest::newRow("hyphen after the fourth") << u"ABCD"_s << 4 << u"e"_s << u"ABCD-E"_s;
        QTest::newRow("hyphen after the eighth") << u"ABCD-EFGH"_s << 9 << u"j"_s << u"ABCD-EFGH-J"_s;
        QTest::newRow("look-alikes are dropped") << u"ABC"_s << 3 << u"o"_s << u"ABC"_s;
        // Twelve symbols and two hyphens make 14 characters, so the cursor stands at the end and
        // the p would be symbol thirteen.
        QTest::newRow("thirteenth symbol is dropped") << u"ABCD-EFGH-JKMN"_s << 14 << u"p"_s << u"ABCD-EFGH-JKMN"_s;
        // The z lands between B and C, giving the symbols ABZCDEFGH, which are regrouped from the
        // start: ABZC, DEFG, H.
        QTest::newRow("typed in the middle") << u"ABCD-EFGH"_s << 2 << u"z"_s << u"ABZC-DEFG-H"_s;
    }
    void formatsTheCodeAsTyped()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QLineEdit field;
        new FamilyCodeFormatter(&field);
        field.setText(before);
        // Has to follow setText(), which moves the cursor to the end.
        field.setCursorPosition(cursor);
        QTest::keyClicks(&field, typed);
        QCOMPARE(field.text(), after);
        // The cursor goes to the end even after typing in the middle: that row starts at 2 and
        // finishes at 11.
        QCOMPARE(field.cursorPosition(), int(after.size()));
        // With text left selected, the next key would replace it.
        QVERIFY(!field.hasSelectedText());
    }

    void regroupsPastedAndDeletedText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        // Deleting the hyphen alone gives the same symbols back: the
        // formatter puts it back.
        QTest::newRow("backspace over the hyphen") << u"ABCD-E"_s << 5 << int(Qt::Key_Backspace) << u"ABCD-E"_s;
        // Removing the E leaves "ABCD-", and a hyphen with no symbol after it is dropped.
        QTest::newRow("backspace after the hyphen") << u"ABCD-E"_s << 6 << int(Qt::Key_Backspace) << u"ABCD"_s;
        // Delete at 3 removes the D. The remaining ABCEFGH regroups as ABCE-FGH, so the E moves
        // across the hyphen.
        QTest::newRow("delete before the hyphen") << u"ABCD-EFGH"_s << 3 << int(Qt::Key_Delete) << u"ABCE-FGH"_s;
    }
    void regroupsPastedAndDeletedText()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(int, key);
        QFETCH(QString, after);
        QLineEdit field;
        new FamilyCodeFormatter(&field);
        field.setText(before);
        field.setCursorPosition(cursor);
        QTest::keyClick(&field, Qt::Key(key));
        QCOMPARE(field.text(), after);
        QCOMPARE(field.cursorPosition(), int(after.size()));
    }

    void formatsAPastedCode()
    {
        // Calls the formatter without a widget, as if text had been pasted behind "AB". Spaces and
        // hyphens are dropped and letters raised, giving ABABCDEFGHJKMNPQRS; the first twelve
        // symbols are kept and grouped.
        const FamilyCodeFormatter::EditValue edited =
            FamilyCodeFormatter::formatEditUpdate({u"AB"_s, 2}, {u"ABabcd efgh-jkmn pqrs"_s, 2});
        QCOMPARE(edited.text, u"ABAB-CDEF-GHJK"_s);
        QCOMPARE(edited.cursor, 14);
    }

    // The rows fix which source wins: the payload's own fields come before a top-level guardian.
    // At most two characters before the @ stay visible, followed by three bullets whatever the
    // length, so "maria" becomes "ma" and "r" stays "r", each with three bullets.
    void namesTheGuardian_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("payload names")
            << QByteArray(
                   R"({"payload":{"display_name":"Maria","guardian_email":"maria@example.com"},
                "guardian":{"display_name":"Other","email":"other@example.com"}})")
            << u"Maria"_s << u"ma\u2022\u2022\u2022@example.com"_s;
        QTest::newRow("only a top-level guardian")
            << QByteArray(R"({"guardian":{"display_name":"Rui","email":"r@x.org"}})") << u"Rui"_s
            << u"r\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("guardian inside the payload")
            << QByteArray(R"({"payload":{"guardian":{"display_name":"Rui","email":"rui@x.org"}}})") << u"Rui"_s
            << u"ru\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("top-level e-mail")
            << QByteArray(R"({"guardian_email":"lia@x.org"})") << u"guardian"_s << u"li\u2022\u2022\u2022@x.org"_s;
        QTest::newRow("nothing given") << QByteArray("{}") << u"guardian"_s << QString();
        // An address with two @ signs gives an empty string, not a partly masked one.
        QTest::newRow("malformed e-mail") << QByteArray(R"({"guardian_email":"a@b@c"})") << u"guardian"_s << QString();
    }
    void namesTheGuardian()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, name);
        QFETCH(QString, email);
        const JsonMap pending = requestFrom(request);
        // The second argument is the fallback, which comes back unchanged when the request holds
        // no name.
        QCOMPARE(GuardianConfirmation::guardianName(pending, u"guardian"_s), name);
        QCOMPARE(GuardianConfirmation::guardianEmail(pending), email);
    }

    void escapeDoesNotCloseTheQuestion()
    {
        askTeen();
        std::optional<QCoro::Task<>> dialog;
        QWidget *route = openDialog(dialog);
        QVERIFY(route);
        QCOMPARE(route->findChild<QLabel *>(u"guardian-confirmation-name"_s)->text(), u"Maria"_s);
        QTest::keyClick(route, Qt::Key_Escape);
        // Gives a close the time to take effect; checked at once, the route could still be there
        // although it was about to go.
        QTest::qWait(50);
        // Compares with the first route, so a dialog that closed and opened again would fail too.
        QCOMPARE(DialogRoute::current(_window), route);
        QVERIFY(!dialog->isReady());
    }

    void refusedAnswerKeepsTheQuestionOpen()
    {
        askTeen();
        service().enqueue("POST", u"/family/requests/r1"_s, test::FakeReply::error(500, u"oops"_s, u"Broken"_s));
        std::optional<QCoro::Task<>> dialog;
        QWidget *route = openDialog(dialog);
        QVERIFY(route);
        auto *confirm = route->findChild<PButton *>(u"guardian-confirm"_s);
        auto *notMine = route->findChild<PButton *>(u"guardian-not-mine"_s);
        QTest::mouseClick(confirm, Qt::LeftButton);
        // Checked straight after the click, before the event loop is run for the reply: both
        // buttons have to be off as soon as the request starts.
        QVERIFY(!confirm->isEnabled());
        QVERIFY(!notMine->isEnabled());
        // A second press while the first runs sends nothing more.
        QTest::mouseClick(notMine, Qt::LeftButton);
        // The button coming back on marks the end of the failed request, so the counts and state
        // below are final.
        QVERIFY(test::spinUntil([&] { return confirm->isEnabled(); }));
        QCOMPARE(service().count("POST", u"/family/requests/r1"_s), 1);
        QCOMPARE(DialogRoute::current(_window), route);
        // The request stays in the session after a failure, so the question is still unanswered
        // there.
        QVERIFY(state().session().guardianRequest());
        QVERIFY(notMine->isEnabled());
    }

    void acceptedAnswerClosesTheQuestion()
    {
        askTeen();
        // No reply is queued in this test, so strict mode is turned off to let the post through
        // without one.
        service().setStrict(false);
        std::optional<QCoro::Task<>> dialog;
        QWidget *route = openDialog(dialog);
        QVERIFY(route);
        // "Accepted" means that the service took the answer, not that the teen agreed: this button
        // sends approve as false.
        QTest::mouseClick(route->findChild<PButton *>(u"guardian-not-mine"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return dialog->isReady(); }));
        const QList<test::FakeRequest> sent = service().requestsTo("POST", u"/family/requests/r1"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(object(sent.first().json())[u"approve"], Json(false));
        QVERIFY(!state().session().guardianRequest());
    }

    void verificationPanel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("link only") << u"https://pay.example/v"_s << QString() << QString() << QString() << true;
        QTest::newRow("prepaid card") << u"https://pay.example/v"_s << QString() << u"prepaid_card"_s
                                      << u"guardianPrepaid"_s << true;
        // A message from the service takes precedence over the reason, and its tags must appear as
        // typed.
        QTest::newRow("message wins") << u"https://pay.example/v"_s << u"<i>Try later</i>"_s << u"prepaid_card"_s
                                      << u"<i>Try later</i>"_s << true;
        QTest::newRow("no link") << QString() << QString() << QString() << QString() << false;
    }
    void verificationPanel()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QFETCH(bool, enabled);
        std::unique_ptr<QWidget> panel(guardianVerificationPanel(*_context, url, message, reason));
        auto *shown = panel->findChild<QLabel *>(u"guardian-verification-message"_s);
        if (note.isEmpty()) {
            // With neither message nor reason the label is not created at all, rather than left
            // empty.
            QVERIFY(!shown);
        } else {
            QVERIFY(shown);
            // A note that starts with "guardian" is taken as a translation key and any other as
            // literal text, so a new row's literal message must not start with that word.
            QCOMPARE(shown->text(), note.startsWith(u"guardian") ? state().t(note) : note);
            // Under QLabel's default format, the <i> in the message row would be rendered as
            // italics.
            QCOMPARE(shown->textFormat(), Qt::PlainText);
        }
        // The button depends on the link alone: of the four rows, only the one with an empty url
        // expects it disabled.
        QCOMPARE(panel->findChild<PButton *>(u"guardian-verify"_s)->isEnabled(), enabled);
    }
};

PLIMOR_UI_TEST_MAIN(GuardianTest)
#include "tst_guardian.moc"
