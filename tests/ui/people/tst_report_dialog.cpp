// The report form: what each kind of report sends, one report per press,
// and the typing-style report that refuses a session signed in anew.
#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/report_dialog.h"

#include <QComboBox>

using namespace plimor;
using namespace Qt::StringLiterals;

// Opens the report dialogs through their real entry points, works the form by its own widgets, and
// compares what the service double recorded. openForm starts a dialog's coroutine in the
// background and polls until the form is there, so a test can go on pressing buttons while the
// coroutine is under way. Every test row gets a fresh fixture, context and window from init.
// Results are read after the dialog has closed or a toast has appeared, since sending is
// asynchronous.
class ReportDialogTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;

    PlimorState &state() { return *_fixture.state; }
    test::FakeService &service() { return *_fixture.service; }

    // Returns null when no form turns up before the wait runs out, so callers check the result
    // before touching it.
    ReportDialog *openForm(std::function<QCoro::Task<>()> open)
    {
        runInBackground(open(), u"report form"_s);
        ReportDialog *form = nullptr;
        test::spinUntil([&] {
            DialogRoute *route = DialogRoute::current(_window);
            form = route ? route->findChild<ReportDialog *>() : nullptr;
            return form != nullptr;
        });
        return form;
    }
    ReportDialog *openReport(const QString &type, const QString &id)
    {
        // The id and type are captured by value, so the stored function does not depend on the
        // caller's strings.
        return openForm([this, type, id] { return reportDialog(_window, _context.get(), type, id); });
    }

    // As a choice in the drop-down list is made.
    static void pick(ReportDialog *form, int index)
    {
        // QComboBox emits activated for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand after the index has changed.
        QComboBox *box = form->reasonRow()->box();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    bool dialogOpen() { return DialogRoute::current(_window) != nullptr; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Taken down in the reverse order of init: the window holds widgets made with the context,
        // and the context was built on the fixture's state.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void eachReportSendsItsBody_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("reasonIndex"); // -1: untouched
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("expected"); // the body as JSON text
        // Null details mean the field is not touched, so this row pins the form's starting values:
        // reason "spam" and empty details.
        QTest::newRow("an untouched person report")
            << u"user"_s << -1 << QString()
            << uR"({"target_type":"user","target_id":"200","reason":"spam","details":""})"_s;
        // Spaces and the line break must arrive untrimmed. In the raw string \n is a JSON escape,
        // while in the details it is a real line break; they become equal once the expected text
        // is decoded.
        QTest::newRow("a message report has no channel")
            << u"message"_s << 4 << u"  see above \n"_s
            << uR"({"target_type":"message","target_id":"m7","reason":"minor_safety","details":"  see above \n"})"_s;
        QTest::newRow("a stream report names the channel")
            << u"stream"_s << 8 << u"loud"_s
            << uR"({"target_type":"stream","target_id":"200","channel_id":"v1","reason":"other","details":"loud"})"_s;
    }
    void eachReportSendsItsBody()
    {
        QFETCH(QString, kind);
        QFETCH(int, reasonIndex);
        QFETCH(QString, details);
        QFETCH(QString, expected);
        ReportDialog *form =
            kind == u"stream"
                ? openForm([this] { return reportStreamDialog(_window, _context.get(), u"200"_s, u"v1"_s); })
                : openReport(kind, kind == u"message" ? u"m7"_s : u"200"_s);
        QVERIFY(form);
        if (reasonIndex >= 0)
            pick(form, reasonIndex);
        // Asks for null rather than empty, so a row could still type an empty text on purpose.
        if (!details.isNull())
            form->detailsField()->setText(details);
        form->sendButton()->click();
        QVERIFY(test::spinUntil([&] { return !dialogOpen(); }));
        QCOMPARE(service().records().reports.size(), 1);
        // Compares whole decoded bodies, so a stray key, such as channel_id in a message report,
        // fails the row.
        QCOMPARE(service().records().reports.first()[u"body"], decodeJson(expected.toUtf8()));
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first()->message, state().t(u"reportSent"));
        QVERIFY(!toasts().first()->error);
    }

    void aSecondPressWhileSendingFilesNothing()
    {
        ReportDialog *form = openReport(u"user"_s, u"200"_s);
        QVERIFY(form);
        // Holding the reply keeps the first report under way for as long as the test needs to
        // press again.
        service().enqueue("POST", u"/reports"_s, test::FakeReply::json(JsonMap{{u"id"_s, u"1"_s}}).held());
        form->sendButton()->click();
        // Checked straight after the click, with no wait between: the button has to be disabled
        // before the request is answered.
        QVERIFY(!form->sendButton()->isEnabled());
        QVERIFY(test::spinUntil([&] { return service().heldCount() == 1; }));
        form->sendButton()->click();
        // Calls the form directly, past the disabled button, so the form itself must refuse a
        // second report too.
        form->submit();
        service().releaseHeld();
        QVERIFY(test::spinUntil([&] { return !dialogOpen(); }));
        // A wrongly sent second report would have no event to wait for, so this gives it time to
        // reach the double before the count.
        QTest::qWait(30);
        QCOMPARE(service().count("POST", u"/reports"_s), 1);
    }

    void aFailedReportKeepsTheForm()
    {
        ReportDialog *form = openReport(u"user"_s, u"200"_s);
        QVERIFY(form);
        pick(form, 1);
        form->detailsField()->setText(u"again and again"_s);
        service().enqueue("POST", u"/reports"_s, test::FakeReply::error(500, u"server_error"_s, u"Down"_s));
        form->sendButton()->click();
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(toasts().first()->error);
        QVERIFY(dialogOpen());
        QCOMPARE(form->reason(), u"harassment"_s);
        QCOMPARE(form->details(), u"again and again"_s);
        // Polled apart from the toast, as the button may come back a little later than the
        // message.
        QVERIFY(test::spinUntil([&] { return form->sendButton()->isEnabled(); }));
    }

    void cancelSendsNothing()
    {
        ReportDialog *form = openReport(u"user"_s, u"200"_s);
        QVERIFY(form);
        form->cancelButton()->click();
        QVERIFY(test::spinUntil([&] { return !dialogOpen(); }));
        // Time for a request that should not exist to show up before the count of 0 is taken.
        QTest::qWait(30);
        QCOMPARE(service().count("POST", u"/reports"_s), 0);
        QVERIFY(toasts().isEmpty());
    }

    void aTypingStyleReport_data()
    {
        QTest::addColumn<bool>("signedInAgain");
        QTest::newRow("the same session") << false;
        QTest::newRow("signed out and in again meanwhile") << true;
    }
    void aTypingStyleReport()
    {
        QFETCH(bool, signedInAgain);
        state().typing().setTypingStylesEnabled(true);
        ReportDialog *form =
            openForm([this] { return reportTypingStyleDialog(_window, _context.get(), u"estilo-9"_s); });
        QVERIFY(form);
        pick(form, 2);
        form->detailsField()->setText(u"mean"_s);
        if (signedInAgain) {
            test::await(state().logout(false));
            // The same user id, 100, signs in again, so comparing ids would find no change; the
            // session is what differs.
            _fixture.signIn(u"100"_s);
            // Turned on again so the setting matches the other row, leaving the new session as the
            // difference under test.
            state().typing().setTypingStylesEnabled(true);
        }
        form->sendButton()->click();
        if (signedInAgain) {
            QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
            QVERIFY(toasts().first()->error);
            QCOMPARE(toasts().first()->message, state().t(u"error"));
            // The refusal keeps the form open with its text, and nothing reaches the double.
            QVERIFY(dialogOpen());
            QCOMPARE(form->details(), u"mean"_s);
            QVERIFY(service().records().typingStyleRequests.isEmpty());
            return;
        }
        QVERIFY(test::spinUntil([&] { return !dialogOpen(); }));
        QCOMPARE(service().records().typingStyleRequests.size(), 1);
        // This report has its own record list and its own key names; the last check makes sure no
        // ordinary report is sent beside it. Index 2 of the reasons arrives as "hate".
        const JsonMap body = object(service().records().typingStyleRequests.first()[u"body"]);
        QCOMPARE(string(body[u"estilo_id"]), u"estilo-9"_s);
        QCOMPARE(string(body[u"motivo"]), u"hate"_s);
        QCOMPARE(string(body[u"detalhes"]), u"mean"_s);
        QCOMPARE(service().count("POST", u"/reports"_s), 0);
    }
};

PLIMOR_UI_TEST_MAIN(ReportDialogTest)
#include "tst_report_dialog.moc"
