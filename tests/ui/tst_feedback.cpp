/*
 * Checks what a user is told when an action ends, and how modal dialogs are answered. Actions are
 * coroutine factories handed to perform(), and their outcome is read from the toasts on the
 * window. Dialog calls return a task that stays pending while the test finds the route, clicks or
 * types in it, and then awaits the task for the answer. A dialog has to be answered, closed or
 * destroyed before its task is awaited, as nothing else would end it. init() builds a new window,
 * screen and context for each test.
 */
#include "data/http/api_error.h"
#include "state/error_texts.h"
#include "state/voice/media_transfer_required.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QLineEdit>

using namespace plimor;

namespace {

// Holds a coroutine at a point the test chooses. A signal is not remembered, so the coroutine must
// already be waiting on opened() when release() is called, or it would wait for good.
class Gate : public QObject {
    Q_OBJECT
public:
    void release() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// How the action of performReportsTheOutcome() ends. It travels through the data table as an int
// and is cast back inside the action.
enum class Outcome { succeed, apiError, display, other };

} // namespace

class FeedbackTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Owned by hand: cleanup() deletes it. A test that destroys it earlier must set it to null, so
    // that the later delete does nothing.
    QWidget *_window = nullptr;
    // A child of _window that stands for the page an action was started from. It can be deleted
    // alone, since a QWidget takes itself out of its parent's children.
    QWidget *_screen = nullptr;

    // Asks by window and not by screen, so toasts can still be read after a test has deleted
    // _screen.
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }

    DialogRoute *route() { return DialogRoute::current(_window); }

    // Looks once and does not wait. That is enough because a QCoro task runs at once up to its
    // first suspension, so the dialog is up when the opening call returns. Gives null without a
    // dialog or a match.
    template <typename T>
    T *inDialog(const QString &name)
    {
        return route() ? route()->findChild<T *>(name) : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start(false));
        auto *state = _fixture.state.get();
        _context = test::stateContext(state);
        _window = new QWidget;
        _window->resize(1000, 700);
        _screen = new QWidget(_window);
        _screen->setGeometry(0, 0, 1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    // The window goes before the context, because the widgets in it were built with that context.
    void cleanup()
    {
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // A message that begins with '@' is worked out in the test: "@error" becomes the context's
    // text for "error", any other the text the state's errors() gives for the ApiError. "Saved"
    // and "X" are compared as they stand.
    void performReportsTheOutcome_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("ageGroup"); // empty: nobody signed in
        QTest::addColumn<QString>("message");  // empty: no toast
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("ageAction");
        QTest::newRow("quiet success") << int(Outcome::succeed) << false << QString() << QString() << false << false;
        QTest::newRow("saved") << int(Outcome::succeed) << true << QString() << QStringLiteral("Saved") << false
                               << false;
        QTest::newRow("service error uses the state's text")
            << int(Outcome::apiError) << true << QString() << QStringLiteral("@resourceNotFound") << true << false;
        QTest::newRow("own wording") << int(Outcome::display) << true << QString() << QStringLiteral("X") << true
                                     << false;
        QTest::newRow("anything else") << int(Outcome::other) << false << QString() << QStringLiteral("@error") << true
                                       << false;
        // The three age rows throw the same error and differ only in who is signed in. Just the
        // adult is offered the action; a teen and a signed-out user get the same text without it.
        QTest::newRow("adult asked to verify") << int(Outcome::apiError) << false << QStringLiteral("adult")
                                               << QStringLiteral("@adult_verification_required") << true << true;
        QTest::newRow("teen gets no action") << int(Outcome::apiError) << false << QStringLiteral("teen")
                                             << QStringLiteral("@adult_verification_required") << true << false;
        QTest::newRow("signed out gets no action") << int(Outcome::apiError) << false << QString()
                                                   << QStringLiteral("@adult_verification_required") << true << false;
    }
    void performReportsTheOutcome()
    {
        QFETCH(int, outcome);
        QFETCH(bool, success);
        QFETCH(QString, ageGroup);
        QFETCH(QString, message);
        QFETCH(bool, error);
        QFETCH(bool, ageAction);
        // Must be read before message is replaced by its real text below, because the error's code
        // and status are chosen from the '@' form.
        const bool ageRow = message == u"@adult_verification_required";
        if (!ageGroup.isEmpty()) {
            JsonMap extra;
            extra.insert(QStringLiteral("age_group"), ageGroup);
            _fixture.signIn(QStringLiteral("100"), extra);
        }
        const QString code = ageRow ? QStringLiteral("adult_verification_required") : QStringLiteral("not_found");
        // The raw text is unlike any expected message, so the check further down can tell when the
        // service's own words reach the user.
        const ApiError apiError(code, QStringLiteral("raw service text"), ageRow ? 403 : 404);
        if (message.startsWith(u'@'))
            message = message == u"@error" ? _context->t(QStringLiteral("error"))
                                           : _fixture.state->errors().errorMessage(apiError);
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's
        // frame. The local action therefore lives until the await below is over.
        ActionFactory action = [outcome, apiError]() -> QCoro::Task<> {
            switch (Outcome(outcome)) {
            case Outcome::succeed:
                co_return;
            case Outcome::apiError:
                throw apiError;
            case Outcome::display:
                throw ApiErrorDisplay(QStringLiteral("X"));
            case Outcome::other:
                // Neither an ApiError nor an ApiErrorDisplay, so the general error text is
                // expected and "disk full" must not show.
                throw std::runtime_error("disk full");
            }
        };
        test::await(perform(_screen, _context.get(), action, success));
        // A success without the success flag is silent, so there is no first toast to look at
        // below.
        if (message.isEmpty()) {
            QVERIFY(toasts().isEmpty());
            return;
        }
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first()->message, message);
        QVERIFY(!message.contains(u"raw service text"));
        QCOMPARE(toasts().first()->error, error);
        // Compares whether there is an action at all; the callback itself is not run.
        QCOMPARE(bool(toasts().first()->onAction), ageAction);
        if (ageAction)
            QCOMPARE(toasts().first()->actionLabel.value_or(QString()), QStringLiteral("Verify now"));
    }

    // The screen closes while its action runs: neither toast appears.
    void performOnAClosedScreenShowsNothing_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("success") << false;
        QTest::newRow("failure") << true;
    }
    void performOnAClosedScreenShowsNothing()
    {
        QFETCH(bool, fail);
        Gate gate;
        // Runs as far as the gate and stops there, which leaves the action half done when the
        // screen is deleted. Success is passed as true, so the "success" row would say "Saved" if
        // the screen were still there.
        auto task = perform(
            _screen, _context.get(),
            [&gate, fail]() -> QCoro::Task<> {
                co_await qCoro(&gate, &Gate::opened);
                if (fail)
                    throw std::runtime_error("late");
            },
            true);
        delete _screen;
        _screen = nullptr;
        // Comes after the screen is gone. Released earlier, the action could end on a living
        // screen and rightly show its toast.
        gate.release();
        test::await(std::move(task));
        QVERIFY(toasts().isEmpty());
    }

    // Media held by another device: the user is asked; a transfer runs the
    // carried action through the runner again, so its own failure toasts,
    // and a cancelled one shows nothing.
    void performOffersTheMediaTransfer_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("retryFails");
        QTest::newRow("transferred") << true << false;
        QTest::newRow("transfer fails") << true << true;
        QTest::newRow("cancelled") << false << false;
    }
    void performOffersTheMediaTransfer()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, retryFails);
        // Counts runs of the carried action, not of the outer one: 1 after a confirm, 0 after a
        // cancel.
        int retries = 0;
        ActionFactory action = [&retries, retryFails]() -> QCoro::Task<> {
            throw MediaTransferRequired([&retries, retryFails]() -> QCoro::Task<> {
                ++retries;
                if (retryFails)
                    throw std::runtime_error("still held");
                co_return;
            });
            // Never reached, but the keyword makes this lambda a coroutine. Without it the throw
            // would leave the call itself instead of being kept in the task for the awaiting side.
            co_return;
        };
        auto task = perform(_screen, _context.get(), action, true);
        QVERIFY(route());
        QCOMPARE(inDialog<QLabel>(QStringLiteral("plimor-dialog-title"))->text(), QStringLiteral("Transfer call"));
        // While the question is open nothing has failed yet in the user's eyes, so no toast may
        // show.
        QVERIFY(toasts().isEmpty());
        QTest::mouseClick(inDialog<PButton>(confirm ? QStringLiteral("plimor-dialog-confirm")
                                                    : QStringLiteral("plimor-dialog-cancel")),
                          Qt::LeftButton);
        test::await(std::move(task));
        QCOMPARE(retries, confirm ? 1 : 0);
        // A cancel counts neither as a success nor as an error, although success was passed as
        // true.
        if (!confirm) {
            QVERIFY(toasts().isEmpty());
            return;
        }
        QCOMPARE(toasts().size(), 1);
        // One toast in both confirmed rows, and it tells how the second run ended: "Saved" when
        // the transfer worked, the general error text when it threw.
        QCOMPARE(toasts().first()->error, retryFails);
        QCOMPARE(toasts().first()->message,
                 retryFails ? _context->t(QStringLiteral("error")) : QStringLiteral("Saved"));
    }

    void transferDialogIsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("textFactor");
        QTest::newRow("dark") << true << 1.0;
        QTest::newRow("light, large text") << false << 1.3;
    }
    void transferDialogIsReadable()
    {
        QFETCH(bool, dark);
        QFETCH(qreal, textFactor);
        // Theme and text size are set before the dialog is built. init() makes a new context for
        // each row, so nothing has to be put back.
        _context->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, false));
        _context->setTextScaler(PTextScaler(1.0, textFactor));
        ActionFactory action = []() -> QCoro::Task<> {
            throw MediaTransferRequired([]() -> QCoro::Task<> { co_return; });
            // Not reached; it turns the lambda into a coroutine, so the exception travels in the
            // task.
            co_return;
        };
        auto task = perform(_screen, _context.get(), action);
        auto *hint = inDialog<QLabel>(QStringLiteral("plimor-dialog-content"));
        QVERIFY(hint);
        // Plain text keeps QLabel from guessing that the wording is markup and drawing it as rich
        // text.
        QCOMPARE(hint->textFormat(), Qt::PlainText);
        const QColor background = _context->theme().dialog.color;
        const qreal contrast = contrastRatio(hint->palette().color(QPalette::WindowText), background);
        // 4.5 to 1 is the least contrast that WCAG level AA asks for text of normal size. The
        // measured ratio is printed when the check fails.
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
        auto *title = inDialog<QLabel>(QStringLiteral("plimor-dialog-title"));
        QCOMPARE(title->font().families().first(), u"Sora"_qs);
        QCOMPARE(title->font().weight(), QFont::DemiBold);
        // The expected size comes from the same context and its text scaler, so the 1.3 row also
        // shows that the title grows with the text setting.
        QCOMPARE(title->font().pixelSize(), _context->font(_context->theme().dialogTitle).pixelSize());
        QVERIFY(contrastRatio(title->palette().color(QPalette::WindowText), background) >= 4.5);
        route()->close(false);
        test::await(std::move(task));
    }

    void aSecondaryPressOnTheBarrierDoesNothing()
    {
        // Counts how often the region asks for its menu entries, which tells whether a press got
        // through to it.
        int asked = 0;
        auto *region = new ContextRegion(
            *_context, false,
            [&asked] {
                ++asked;
                return QList<MenuAction>{MenuAction{u"copyId"_qs, PGlyph::line(59648), [] {}}};
            },
            nullptr, _screen);
        region->setGeometry(0, 0, 1000, 700);
        region->show();
        // Without a dialog the region answers; this is what the barrier must stop.
        QTest::mouseClick(_screen, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(asked, 1);
        // The menu opened by the trial press has to go before the dialog opens, or it could take
        // the presses meant for the barrier.
        ContextRegion::close();
        auto task = confirmAction(_screen, _context.get(), QStringLiteral("leaveServer"));
        QVERIFY(route());
        QTest::mouseClick(route(), Qt::RightButton, {}, QPoint(5, 5));
        QTest::mouseClick(route(), Qt::MiddleButton, {}, QPoint(5, 5));
        QVERIFY(route());
        QCOMPARE(asked, 1);
        // The same point with the left button does dismiss the dialog. This shows that the earlier
        // presses really fell on the barrier and were ignored there.
        QTest::mouseClick(route(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(test::await(std::move(task)), false);
    }

    void theOpeningScaleEasesOut()
    {
        QCOMPARE(DialogRoute::transitionScale(0), 0.96);
        QCOMPARE(DialogRoute::transitionScale(1), 1.0);
        // A straight line from 0.96 to 1.0 would give exactly 0.98 half way. Being above that
        // means most of the growth comes early, as in an ease-out.
        QVERIFY(DialogRoute::transitionScale(0.5) > 0.98);
    }

    // The second column is what the awaited task must give. Any way of leaving the dialog without
    // pressing confirm counts as false.
    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("click confirm") << QStringLiteral("click confirm") << true;
        QTest::newRow("click cancel") << QStringLiteral("click cancel") << false;
        QTest::newRow("tab to confirm, space") << QStringLiteral("keys confirm") << true;
        QTest::newRow("enter on the focused cancel") << QStringLiteral("keys cancel") << false;
        QTest::newRow("escape") << QStringLiteral("escape") << false;
        QTest::newRow("barrier") << QStringLiteral("barrier") << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        auto task = confirmAction(_screen, _context.get(), QStringLiteral("leaveServer"));
        QVERIFY(route());
        QCOMPARE(inDialog<QLabel>(QStringLiteral("plimor-dialog-title"))->text(),
                 _context->t(QStringLiteral("leaveServer")));
        auto *confirm = inDialog<PButton>(QStringLiteral("plimor-dialog-confirm"));
        auto *cancel = inDialog<PButton>(QStringLiteral("plimor-dialog-cancel"));
        QVERIFY(confirm && cancel);
        QCOMPARE(confirm->accessibleName(), QStringLiteral("Confirm"));
        // The safe answer has the focus when the dialog opens.
        QCOMPARE(QApplication::focusWidget(), cancel);
        if (how == u"click confirm")
            QTest::mouseClick(confirm, Qt::LeftButton);
        else if (how == u"click cancel")
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (how == u"keys confirm") {
            // A single Tab from cancel must land on confirm, which is then pressed with Space
            // through the keyboard alone.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), confirm);
            QTest::keyClick(confirm, Qt::Key_Space);
        } else if (how == u"keys cancel")
            QTest::keyClick(cancel, Qt::Key_Return);
        else if (how == u"escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(route(), Qt::LeftButton, {}, QPoint(5, 5));
        // The task is awaited first, and then the route must be gone as well, so an answer does
        // not leave the dialog behind.
        QCOMPARE(test::await(std::move(task)), expected);
        QVERIFY(!route());
    }

    // Two Tabs go from cancel to confirm and back to cancel, so the focus wraps round within the
    // dialog and does not move to the page behind it.
    void focusStaysInsideTheDialog()
    {
        auto task = confirmAction(_screen, _context.get(), QStringLiteral("leaveServer"));
        auto *confirm = inDialog<PButton>(QStringLiteral("plimor-dialog-confirm"));
        auto *cancel = inDialog<PButton>(QStringLiteral("plimor-dialog-cancel"));
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), confirm);
        QTest::keyClick(confirm, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        route()->close(false);
        QCOMPARE(test::await(std::move(task)), false);
    }

    void aDialogThatMustBeAnsweredIgnoresTheBarrier()
    {
        auto task = plimorDialog(
            _screen, _context.get(),
            [this](DialogRoute &route) {
                // The button's callback holds a QPointer because the reference is good only while
                // the route exists; a QPointer turns null when the route is destroyed.
                QPointer<DialogRoute> target(&route);
                auto *ok = new PButton(*_context, QStringLiteral("confirm"), [target] { target->close(7); });
                ok->setObjectName(QStringLiteral("plimor-dialog-confirm"));
                return alertDialog(*_context, QStringLiteral("Title"), nullptr, {ok});
            },
            false);
        // The final argument above, false, forbids dismissal, so neither the barrier nor Escape
        // may end the dialog. The route is checked after both.
        QTest::mouseClick(route(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(route());
        QTest::mouseClick(inDialog<PButton>(QStringLiteral("plimor-dialog-confirm")), Qt::LeftButton);
        // 7 went in through close() and must come out of the task unchanged. It differs from the 0
        // that an empty result would turn into.
        QCOMPARE(test::await(std::move(task)).toInt(), 7);
    }

    // Spaces at both ends must survive, so the prompt may not trim. The empty row shows that
    // confirming an empty field still gives a value, which is not the same as cancelling.
    void promptGivesTheTextAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("spaces kept, enter") << QStringLiteral("  hi there  ") << true;
        QTest::newRow("empty, button") << QString() << false;
    }
    void promptGivesTheTextAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        auto task = prompt(_screen, _context.get(), QStringLiteral("nickname"), QStringLiteral("old"));
        auto *field = inDialog<PField>(QStringLiteral("plimor-prompt-field"));
        auto *edit = qobject_cast<QLineEdit *>(field->editor());
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("old"));
        QCOMPARE(QApplication::focusWidget(), edit);
        // The field opens with "old" in it, and the typed text would otherwise be added to that.
        edit->clear();
        QTest::keyClicks(edit, typed);
        if (byEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(inDialog<PButton>(QStringLiteral("plimor-dialog-confirm")), Qt::LeftButton);
        const std::optional<QString> result = test::await(std::move(task));
        QVERIFY(result.has_value());
        QCOMPARE(*result, typed);
    }

    void passwordPromptHidesAndCancels()
    {
        // Asks for 4 lines and a password at once. The password wins: the editor must be a
        // QLineEdit, which has the hidden echo mode checked below.
        auto task = prompt(_screen, _context.get(), QStringLiteral("nickname"), {}, nullptr, 4, true);
        auto *field = inDialog<PField>(QStringLiteral("plimor-prompt-field"));
        // The field's label stays the text key, while the accessible name is the translated word a
        // screen reader speaks.
        QCOMPARE(field->label(), QStringLiteral("password"));
        QCOMPARE(field->editor()->accessibleName(), QStringLiteral("Password"));
        auto *edit = qobject_cast<QLineEdit *>(field->editor());
        QVERIFY2(edit, "a password is a single line whatever the line count");
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, QStringLiteral("secret"));
        QTest::mouseClick(inDialog<PButton>(QStringLiteral("plimor-dialog-cancel")), Qt::LeftButton);
        // Cancelling gives no value at all, even though something had been typed.
        QCOMPARE(test::await(std::move(task)), std::nullopt);
    }

    void aDialogEndsWithItsWindow()
    {
        auto task = confirmAction(_screen, _context.get(), QStringLiteral("leaveServer"));
        // Destroying the window takes the open dialog with it. The task must still end, with the
        // same answer as a cancel, or whoever awaits it would hang.
        delete _window;
        // cleanup() deletes _window again, which is harmless on null but not on a dangling
        // pointer.
        _window = nullptr;
        QCOMPARE(test::await(std::move(task)), false);
    }
};

// Gate and FeedbackTest both carry Q_OBJECT in this .cpp, so the moc output is included after
// them.
PLIMOR_UI_TEST_MAIN(FeedbackTest)
#include "tst_feedback.moc"
