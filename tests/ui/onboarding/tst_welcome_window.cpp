// The window that holds the onboarding wizard: the dialog on the desktop,
// the sheet on the narrow layout, titled for answering or for a preview,
// and gone once the wizard finishes.
#include "onboarding_test.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/onboarding/welcome_window.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// One state and one context serve all rows, while each row builds a window of its own and waits
// for the wizard in it to finish before that window is destroyed.
class WelcomeWindowTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;

    // Null until a wizard exists and is visible, which makes it fit for polling with spinUntil.
    WelcomeWizard *openWizard(QWidget *window)
    {
        const QList<WelcomeWizard *> found = window->findChildren<WelcomeWizard *>();
        return found.isEmpty() || !found.first()->isVisible() ? nullptr : found.first();
    }
    // The whole text has to match, and hidden labels do not count.
    bool showsText(QWidget *window, const QString &text)
    {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == text)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
    }
    void cleanupTestCase()
    {
        _context.reset();
        _fixture.stop();
    }

    void holdsTheWizard_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("answering");
        // The widths lie on either side of the 900 pixels at which the layout changes: 1200 gives
        // the dialog, 600 the sheet.
        QTest::newRow("desktop, answering") << 1200 << true;
        QTest::newRow("desktop, preview") << 1200 << false;
        QTest::newRow("narrow, answering") << 600 << true;
        QTest::newRow("narrow, preview") << 600 << false;
    }
    void holdsTheWizard()
    {
        QFETCH(int, width);
        QFETCH(bool, answering);
        QWidget window;
        new QVBoxLayout(&window);
        window.resize(width, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int submitted = 0;
        // Left empty for a preview, which is how showWelcome is told that there is nowhere to send
        // answers.
        std::optional<OnboardingSubmit> submit;
        // The counter is captured by pointer and must outlive the wizard; the wait for `closed`
        // below sees to that.
        if (answering)
            submit = [counter = &submitted](JsonMap) -> QCoro::Task<> {
                ++*counter;
                co_return;
            };
        bool closed = false;
        // Everything comes in as a parameter because a coroutine keeps its parameters in its own
        // frame. Captures would live in the temporary lambda, which is gone once this statement
        // ends while the coroutine is still suspended.
        [](QWidget *anchor, PlimorContext *context, std::optional<OnboardingSubmit> action,
           bool *done) -> QCoro::Task<> {
            co_await showWelcome(anchor, context, *GuildOnboarding::from(workshopOnboarding()), action);
            *done = true;
        }(&window, _context.get(), submit, &closed);
        QVERIFY(spinUntil([&] { return openWizard(&window) != nullptr; }));
        WelcomeWizard *wizard = openWizard(&window);
        // Exactly one of the two holders may be present, so each row checks both the one it
        // expects and the absence of the other.
        QCOMPARE(DialogRoute::current(&window) != nullptr, width >= 900);
        QCOMPARE(MobileSheetRoute::of(wizard) != nullptr, width < 900);
        QVERIFY(showsText(&window, _context->t(answering ? u"onboarding"_s : u"onboardingPreviewTitle"_s)));
        // "print" satisfies the required first question; the two optional ones are skipped, and
        // the last skip finishes the wizard.
        QVERIFY(pressWizard(wizard, u"print"_s));
        QVERIFY(pressWizard(wizard, u"next"_s));
        QVERIFY(pressWizard(wizard, u"skip"_s));
        QVERIFY(pressWizard(wizard, u"skip"_s));
        // Set only after showWelcome returns, so this covers the end of the whole call and not
        // just a hidden wizard.
        QVERIFY(spinUntil([&] { return closed; }));
        // A preview walks through the same steps and closes the same way, but submits nothing.
        QCOMPARE(submitted, answering ? 1 : 0);
    }
};

PLIMOR_UI_TEST_MAIN(WelcomeWindowTest)
#include "tst_welcome_window.moc"
