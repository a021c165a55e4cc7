// The onboarding wizard in its dialog: a required question with nothing
// chosen, several choices made, and a failed submit on the last step; in
// both brightnesses, three languages and two text sizes. Saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "core/async/async.h"
#include "data/http/api_error.h"
#include "onboarding_test.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/onboarding/welcome_window.h"

#include <QHBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Two layouts are drawn for each gallery row: wizard() sets three dialogs side by side in one wide
// window, phone() opens a single wizard through showWelcome(). Both bring the wizards into the
// wanted state with real presses before the shot is saved.
class WelcomeWizardGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fixture.start()); }
    void cleanupTestCase() { _fixture.stop(); }

    void wizard_data() { addGalleryRows(); }
    void wizard()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the window, so it is destroyed after it and the widgets never outlive
        // their context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(1400, 700), context.surfaces().base));
        auto *row = new QHBoxLayout(window.get());
        row->setContentsMargins(24, 24, 24, 24);
        row->setSpacing(24);
        // The co_return is never reached, but without it the lambda would be no coroutine and the
        // exception would leave the call itself instead of the returned task.
        const OnboardingSubmit failing = [](JsonMap) -> QCoro::Task<> {
            throw ApiError(u"network_error"_s, u"offline"_s, 0);
            co_return;
        };
        // A label longer than a line, with a word that does not fit one.
        const JsonList questions = workshopQuestions();
        // The option is appended through temporaries, so this counts on toMap() and toList()
        // giving views of shared data; with copies `questions` would stay unchanged.
        questions.at(0).toMap()[u"options"].toList().append(
            onboardingOption(u"glass"_s, u"Glassblowing, stained glass and Glasmalereiwerkstattgemeinschaft"_s, u"🔥"_s,
                             u"Kilns, torches and lampworking"_s));
        const GuildOnboarding onboarding = *GuildOnboarding::from(workshopOnboarding({}, questions));
        QList<WelcomeWizard *> wizards;
        // The first wizard stays untouched, the second gets several choices, the third is driven
        // to a failed submit.
        for (int at = 0; at < 3; ++at) {
            auto *wizard = new WelcomeWizard(context, onboarding, failing);
            // Three times 400 is 1200 of the window's 1400 pixels; margins and the two gaps take
            // 96 more, which leaves 104 for what the dialogs add around the wizards.
            wizard->setFixedWidth(400);
            wizards << wizard;
            QWidget *page = alertDialog(context, context.t(u"onboarding"_s), wizard, {});
            row->addWidget(page, 0, Qt::AlignTop);
        }
        // Takes up the width left over, so the dialogs keep their own.
        row->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Several choices on the first question.
        QVERIFY(pressWizard(wizards[1], u"wood"_s));
        QVERIFY(pressWizard(wizards[1], u"metal"_s));
        // The last step after a failed submit.
        QVERIFY(pressWizard(wizards[2], u"print"_s));
        QVERIFY(pressWizard(wizards[2], u"next"_s));
        QVERIFY(pressWizard(wizards[2], u"years"_s));
        QVERIFY(pressWizard(wizards[2], u"next"_s));
        QVERIFY(pressWizard(wizards[2], u"yes"_s));
        QVERIFY(pressWizard(wizards[2], u"next"_s));
        // Without this wait the shot could be taken before the error text is there.
        QVERIFY(spinUntil([&] { return wizards[2]->error().has_value(); }));
        QVERIFY(!wizardButton(wizards[0], u"next"_s)->isEnabled());
        // The error text may have made the third dialog taller, so the window is fitted again
        // before the shot.
        window->adjustSize();
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), u"welcome-wizard-"_s + gallerySuffix(dark, language, large)));
    }

    // The narrow layout: the questions in the sheet over the page, with
    // several choices made.
    void phone_data() { addGalleryRows(); }
    void phone()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The theme is replaced before the window is made, because the next line takes the
        // window's background from it.
        context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        std::unique_ptr<QWidget> window(galleryWindow(QSize(390, 760), context.theme().scaffoldBackground));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Never called here, as the test stays on the first question.
        const OnboardingSubmit submit = [](JsonMap) -> QCoro::Task<> { co_return; };
        // Runs in the background so that the test can go on and work the wizard while it is open.
        runInBackground(showWelcome(window.get(), &context, *GuildOnboarding::from(workshopOnboarding()), submit),
                        u"gallery"_s);
        WelcomeWizard *wizard = nullptr;
        // The dialog may take a few turns to appear. Each turn looks the wizard up again, and it
        // counts only once it is visible.
        QVERIFY(spinUntil([&] {
            const QList<WelcomeWizard *> found = window->findChildren<WelcomeWizard *>();
            wizard = found.isEmpty() ? nullptr : found.first();
            return wizard && wizard->isVisible();
        }));
        // Whatever is timed by the fixture's clock gets a second to finish, once after opening and
        // again after the picks, so the shot shows a settled state.
        _fixture.clock->advance(Milliseconds(1000));
        QVERIFY(pressWizard(wizard, u"wood"_s));
        QVERIFY(pressWizard(wizard, u"print"_s));
        _fixture.clock->advance(Milliseconds(1000));
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), u"welcome-wizard-phone-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(WelcomeWizardGalleryTest)
#include "tst_welcome_wizard_gallery.moc"
