// Pictures of the restricted account page (standing-only and sanctioned),
// the standing record and its dialog, and the guardian's dialog and panel:
// both themes, three languages, two text sizes.
#include "core/json/json.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/guardian_confirmation.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/standing/account_standing.h"
#include "ui/standing/guardian_verification.h"

#include <QVBoxLayout>
#include <algorithm>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Renders the standing and guardian widgets to image files, one per data row, with sample data in
// a fake session and service. Each test starts its own fixture, derives a themed context from the
// fixture's state, places the widgets in a window and saves the shot once the window is exposed.
// Dialogs are opened on a second, already visible host window and shot only after their fade has
// ended. Widgets depend on the context and the context on the state, so teardown runs in that
// order before the fixture stops.
const QString galleryUserId = u"100"_s;

// One active case and one without the flag, so that both the current cases and the records have
// something to draw. The reasons cover both accepted shapes, a map by language and a plain string;
// Japanese has no entry in the map.
const QByteArray galleryStanding = R"({"level":"muted","cases":[
    {"id":"k1","action":"silenciar","estado":"aplicada","active":true,"appealable":true,
     "reason":{"en":"Repeated spam in public channels","pt":"Spam repetido em canais públicos"},
     "started_at":"2026-11-02T10:00:00Z","until":"2026-12-30T10:00:00Z"},
    {"id":"k0","action":"aviso","estado":"cumprida","reason":"Offensive nickname",
     "started_at":"2026-03-14T08:30:00Z"}]})";

} // namespace

// The checks inside the static helper return only from that helper. A failed shot marks the row as
// failed, but the calling test goes on to its teardown.
class StandingGalleryTest : public QObject {
    Q_OBJECT

    static void shoot(QWidget *window, const QString &name)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Exposure only means that the window is on screen; the short wait lets pending layout and
        // paint events run before the grab.
        QTest::qWait(30);
        QVERIFY(saveGalleryShot(window, name));
    }

    // A dialog whose fade has ended: a slow build would otherwise be shot
    // half drawn over the scrim.
    static bool settled(QWidget *route)
    {
        // A page counts as fading while it has a graphics effect. A route without direct children
        // also counts as settled, so callers first check that the route exists.
        const auto pages = route->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        return std::ranges::none_of(pages, [](QWidget *page) { return page->graphicsEffect() != nullptr; });
    }

private Q_SLOTS:
    // Builds its own rows because it needs a fourth column. Two kinds, two themes, three languages
    // and two sizes give 24 rows, and the kind starts the row name to keep the names distinct.
    void restricted_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("standingOnly");
        for (const bool standingOnly : {true, false})
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", standingOnly ? "standing" : "sanction",
                                      qPrintable(gallerySuffix(dark, language, large)))
                            << dark << language << large << standingOnly;
    }
    void restricted()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(bool, standingOnly);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(galleryUserId);
        fixture.state->session().setStandingOnly(standingOnly);
        // The sanction is set in both kinds of row, so the standing-only flag is the only
        // difference in the session between the two sets of pictures.
        fixture.state->session().setSanction(
            decodeJson(QByteArrayView(
                           R"({"reason":{"en":"Spam sent to many servers","pt":"Spam enviado a vários servidores"},
                "until":"2027-01-15T12:00:00Z","case_id":"c-4821"})"))
                .toMap());
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 600), context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        // Without margins the page reaches the window's edges, as it would when it replaces the
        // application.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new RestrictedAccountPage(*context));
        shoot(window.get(), (standingOnly ? u"restricted-standing-"_s : u"restricted-sanction-"_s) +
                                gallerySuffix(dark, language, large));
        // The widgets refer to the context, and the context was made from the fixture's state, so
        // each goes before what it uses. Leaving this to the end of the scope would stop the
        // fixture while both were still alive. An early return keeps the same order, because
        // locals are destroyed in reverse.
        window.reset();
        context.reset();
        fixture.stop();
    }

    // The shared rows supply the dark, language and large columns, which the test body fetches by
    // those names.
    void standing_data() { addGalleryRows(); }
    void standing()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(galleryUserId);
        // The same record is used twice: the first picture gets it parsed and passed in directly,
        // while the dialog loads it from the service and needs it stored there.
        fixture.service->records().standings.insert(galleryUserId, decodeJson(galleryStanding).toMap());
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(560, 720), context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->addWidget(new StandingDetails(*context, decodeJson(galleryStanding).toMap()));
        // The stretch takes the spare height, so the details keep their own height at the top
        // instead of being pulled over 720 pixels.
        column->addStretch(1);
        shoot(window.get(), u"standing-details-"_s + gallerySuffix(dark, language, large));

        std::unique_ptr<QWidget> host(galleryWindow(QSize(900, 700), context->surfaces().surface));
        // The host is on screen before the dialog opens, so the dialog is laid over a window with
        // its final size.
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // The task is held in a local and not awaited, because the picture is taken while the
        // dialog is open. Progress is read from the window's current route instead.
        QCoro::Task<> dialog = StandingDialog::open(host.get(), context.get());
        QVERIFY(spinUntil([&] {
            QWidget *route = DialogRoute::current(host.get());
            // All three are needed: the route appears first, the details only after the record has
            // loaded, and the fade may outlast both.
            return route && route->findChild<StandingDetails *>() && settled(route);
        }));
        shoot(host.get(), u"standing-dialog-"_s + gallerySuffix(dark, language, large));
        // The host goes first because the open dialog lives in it and still uses the context.
        host.reset();
        window.reset();
        context.reset();
        fixture.stop();
    }

    void guardian_data() { addGalleryRows(); }
    void guardian()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(galleryUserId);
        // The dialog call takes no request argument, so the request has to be in the session
        // before the dialog opens.
        fixture.state->session().setGuardianRequest(
            decodeJson(
                QByteArrayView(
                    R"({"id":"r1","payload":{"display_name":"Maria Oliveira","guardian_email":"maria.oliveira@example.com"}})"))
                .toMap());
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(480, 280), context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        // The panel gets its address and payment kind as arguments, so it is drawn without opening
        // the dialog or contacting the service.
        column->addWidget(guardianVerificationPanel(*context, u"https://pay.example/verify"_s, {}, u"prepaid_card"_s));
        column->addStretch(1);
        shoot(window.get(), u"guardian-panel-"_s + gallerySuffix(dark, language, large));

        std::unique_ptr<QWidget> host(galleryWindow(QSize(800, 600), context->surfaces().surface));
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        QCoro::Task<> dialog = guardianConfirmationDialog(host.get(), context.get());
        QVERIFY(spinUntil([&] {
            QWidget *route = DialogRoute::current(host.get());
            // There is no loaded content to look for here, so an existing route whose fade has
            // ended is enough.
            return route && settled(route);
        }));
        shoot(host.get(), u"guardian-dialog-"_s + gallerySuffix(dark, language, large));
        host.reset();
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(StandingGalleryTest)
#include "tst_standing_gallery.moc"
