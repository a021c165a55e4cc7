// Pictures of the update notices, the app information pages and the linked
// accounts: both themes, three languages, two text sizes, narrow where the
// page has a narrow form.
#include "core/build_constants.h"
#include "core/json/json.h"
#include "core/version/client_version.h"
#include "services/update/package_updater.h"
#include "services/update/update_manifest.h"
#include "state/plimor_state.h"
#include "state/session/client_version_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/demo_service/demo_app_files.h"
#include "support/fake_service/fake_update_routes.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/gallery_settle.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/settings/app_info.h"
#include "ui/settings/client_update.h"
#include "ui/settings/connection_settings.h"
#include "ui/settings/mobile_app_info.h"
#include "ui/settings/update_progress.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Both tests add this id to the double's records before signing in, and the connection scenes seed
// their linked accounts under it. The later lookup in records().users depends on all of these
// using the same id.
const QString updateGalleryUser = u"1001"_s;

// Derives a release one patch above the built-in one, with the same build number, so it stays
// newer whatever release the program is built as. A built-in 1.4.2 gives a label made from 1.4.3.
QString galleryNewerLabel()
{
    const ClientRelease built = builtInRelease();
    return ClientRelease(built.major, built.minor, built.patch + 1, built.build).label();
}

// One picture of the scripted gallery. make runs after the fixture has started and the user is
// signed in, but before the window is shown. It returns a widget without a parent, which scene()
// hands to the window's layout to own.
struct UpdateScene {
    const char *name;
    QSize size;
    // Puts the updater and the double in the scene's state and makes the
    // view.
    std::function<QWidget *(PlimorContext &, StateFixture &, ScriptedUpdater &)> make;
    // Waited for before the picture is taken.
    QString shownName;
};

// Sets the double's answer to the version request and waits for one check to finish, so the
// version state already reflects the reply when this returns.
void galleryAnswerVersion(StateFixture &fixture, JsonMap reply)
{
    // The reply is captured by value because the route stays registered after this function has
    // returned.
    fixture.service->route("GET", u"/client/version"_s,
                           [reply](const FakeRequest &) { return FakeReply::json(reply); });
    await(fixture.state->clientVersion().checkClientVersion());
}

// Builds a scene that differs from its siblings in name and stage. The updater's fields are filled
// before the strip is constructed, so the strip starts out in the wanted state.
UpdateScene updateStripScene(const char *name, UpdateStage stage)
{
    // name is kept as a bare pointer, so callers must pass a string that outlives the scene, such
    // as a literal. stage is copied into the lambda, which runs long after this call.
    return {name,
            {1000, 200},
            [stage](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &updater) -> QWidget * {
                // The minimum equals the running release and the latest is one patch above it: an
                // update is on offer but the running release is still accepted. The gate scenes
                // raise the minimum instead.
                galleryAnswerVersion(
                    fixture, JsonMap{{u"minimum"_s, builtInRelease().label()}, {u"latest"_s, galleryNewerLabel()}});
                // The notes carry the same three languages that scene_data() loops over, so each
                // row has a text in its own language.
                updater.latest = JsonMap{{u"version"_s, u"0.4.0"_s},
                                         {u"build"_s, 120},
                                         {u"notas"_s, JsonMap{{u"en"_s, u"Calls start faster"_s},
                                                              {u"pt"_s, u"Chamadas começam mais rápido"_s},
                                                              {u"ja"_s, u"通話の開始が速くなりました"_s}}}};
                // 38 of 96 MiB is just under 40 percent. With the downloading rate of 2.5 MiB per
                // second, the remaining 58 MiB would take about 23 seconds.
                updater.receivedBytes = 38 * 1048576;
                updater.totalBytes = 96 * 1048576;
                // Only the downloading scene has a moving transfer; the other stages report a rate
                // of zero and a first attempt.
                updater.rate = stage == UpdateStage::downloading ? 2.5 * 1048576 : 0;
                updater.attemptNumber = stage == UpdateStage::downloading ? 2 : 1;
                updater.failure = u"updateFailureHash"_s;
                updater.currentStage = stage;
                return new ClientUpdateStrip(context);
            },
            u"update-title"_s};
}

// Rows refer to these scenes by index, and the list is built anew on each call, so its order must
// not vary between calls. Building it is cheap, because no widget exists until a scene's make is
// called.
QList<UpdateScene> updateScenes()
{
    return {
        updateStripScene("update-strip-available", UpdateStage::current),
        updateStripScene("update-strip-downloading", UpdateStage::downloading),
        updateStripScene("update-strip-verifying", UpdateStage::verifying),
        updateStripScene("update-strip-paused", UpdateStage::paused),
        updateStripScene("update-strip-ready", UpdateStage::ready),
        updateStripScene("update-strip-error", UpdateStage::error),
        {"update-gate",
         {1000, 900},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             // Unlike in the strip scenes, the view exists before the version answer arrives, so
             // the overlay has to react to the change while it wraps the label.
             auto *overlay = new ClientVersionOverlay(context, new QLabel(u"behind"_s));
             // A minimum one patch above the running release puts this client below what the
             // service accepts, which is what brings up the gate.
             galleryAnswerVersion(fixture,
                                  JsonMap{{u"minimum"_s, galleryNewerLabel()}, {u"latest"_s, galleryNewerLabel()}});
             return overlay;
         },
         u"client-unsupported-title"_s},
        {"update-gate-narrow",
         {420, 820},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &updater) -> QWidget * {
             // Gives the gate a download in progress at 700 KiB per second. No total is set here,
             // in contrast to the strip scenes.
             updater.currentStage = UpdateStage::downloading;
             updater.receivedBytes = 5 * 1048576;
             updater.rate = 700 * 1024;
             auto *overlay = new ClientVersionOverlay(context, new QLabel(u"behind"_s));
             // The reason is text from the service, so it reads the same in every language row.
             // The reply leaves out the latest release.
             galleryAnswerVersion(fixture, JsonMap{{u"minimum"_s, galleryNewerLabel()},
                                                   {u"reason"_s, u"Esta versão tem uma falha de segurança."_s}});
             return overlay;
         },
         u"client-unsupported-title"_s},
        {"app-info",
         {1100, 1300},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             // The files must be in the double before the page asks for them; the next scene shows
             // what the page becomes without them.
             seedDemoAppFiles(*fixture.service);
             return new AppInfoPage(context);
         },
         u"app-qr-Android"_s},
        {"app-info-failed",
         {1100, 700},
         [](PlimorContext &context, StateFixture &, ScriptedUpdater &) -> QWidget * {
             // Nothing is seeded, so the page's load fails and the retry control that this scene
             // waits for appears.
             return new AppInfoPage(context);
         },
         u"app-retry"_s},
        {"app-info-narrow",
         {420, 1100},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             seedDemoAppFiles(*fixture.service);
             return new MobileAppInfoPage(context);
         },
         u"app-info-site-details"_s},
        {"app-info-narrow-sheet",
         {420, 900},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             seedDemoAppFiles(*fixture.service);
             auto *page = new MobileAppInfoPage(context);
             // The zero timer fires once events are processed, when scene() has already put the
             // page in the window and shown it. Passing page as the context drops the call if the
             // page is destroyed first.
             QTimer::singleShot(0, page, [page] { runInBackground(page->showDownload(u"Windows"_s), u"sheet"_s); });
             return page;
         },
         u"app-download-qr"_s},
        {"connections",
         {1100, 900},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             // The accounts are seeded before signing in again, because the sign-in data copies
             // the connections out of the double's records. In the reverse order the user would be
             // signed in without them.
             FakeSeededAccount account;
             account.userId = updateGalleryUser;
             seedDemoConnections(*fixture.service, account);
             fixture.signIn(updateGalleryUser,
                            JsonMap{{u"username"_s, u"ana"_s},
                                    {u"flags"_s, JsonMap{{u"staff"_s, true}}},
                                    {u"connections"_s,
                                     fixture.service->records().users.value(updateGalleryUser).value(u"connections")}});
             auto *page = new ConnectionSettings(context);
             // Replaced before the timer below can fire, so starting the link opens no real
             // browser and the page is told that the address was opened. That leaves it in the
             // waiting state the picture needs.
             fixture.state->services().openUrl = answeringOpener([](QUrl) { return true; });
             QTimer::singleShot(0, page, [page] { runInBackground(page->change(u"youtube"_s), u"start"_s); });
             return page;
         },
         u"connections-waiting"_s},
        {"connections-narrow",
         {420, 1100},
         [](PlimorContext &context, StateFixture &fixture, ScriptedUpdater &) -> QWidget * {
             // Shows the accounts at rest: the user has no staff flag here and no link is started,
             // so the scene waits for a connection's own row.
             FakeSeededAccount account;
             account.userId = updateGalleryUser;
             seedDemoConnections(*fixture.service, account);
             fixture.signIn(updateGalleryUser,
                            JsonMap{{u"username"_s, u"ana"_s},
                                    {u"connections"_s,
                                     fixture.service->records().users.value(updateGalleryUser).value(u"connections")}});
             return new ConnectionSettings(context);
         },
         u"connection-xbox"_s},
    };
}

// The real updater against the double's download area, in real time: the
// figures are what the transfer measured. The tenth of the package each row
// waits for comes in the first few slices of the pace, so that a row costs
// little more than the updater's first report of its rate.
constexpr qint64 measuredPackageSize = 16 * 1048576;
constexpr qint64 measuredPace = 24 * 1048576;
// Serves as the path the double answers on and as the tail of the manifest's address, so the two
// cannot drift apart.
const QString measuredPackagePath = u"/download/linux/Plimor-0.4.0+120.deb"_s;

// Made and hashed once for all the rows.
const std::pair<QByteArray, QString> &measuredPackage()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for each later row.
    static const std::pair<QByteArray, QString> made = [] {
        QByteArray package(measuredPackageSize, '\0');
        // Writes the block number at the start of each 4096-byte block so that the content is not
        // uniform. Offset 4096 gets 1 and offset 8192 gets 2; the value wraps to 0 at 1048576,
        // after 256 blocks. Data shifted by a block would therefore change the digest.
        for (qint64 i = 0; i < measuredPackageSize; i += 4096)
            package[i] = char(i >> 12);
        QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        return std::pair(package, digest);
    }();
    return made;
}

// Puts the package and its signed manifest on the double, then returns a real updater pointed at
// them. It runs from the fixture's makeUpdater hook, because the addresses need the origin of a
// service that already exists.
std::shared_ptr<PackageUpdater> measuredUpdater(FakeService &service, StateFixture &fixture,
                                                const FakeUpdateSigner &signer, const QString &folder)
{
    const auto &[package, digest] = measuredPackage();
    addFakePackage(service, measuredPackagePath, package);
    paceFakePackage(service, measuredPackagePath, measuredPace);
    // size and sha256 come from the very bytes being served, so the finished download can match
    // its manifest.
    const QByteArray manifest = encodeJson(JsonMap{{u"version"_s, u"0.4.0"_s},
                                                   {u"build"_s, 120},
                                                   {u"size"_s, measuredPackageSize},
                                                   {u"url"_s, service.origin() + measuredPackagePath},
                                                   {u"sha256"_s, digest},
                                                   {u"notas"_s, JsonMap{{u"en"_s, u"Calls start faster"_s},
                                                                        {u"pt"_s, u"Chamadas começam mais rápido"_s},
                                                                        {u"ja"_s, u"通話の開始が速くなりました"_s}}}});
    // The signature covers these exact bytes, so the same array is signed and published. Encoding
    // the map a second time for either use would risk a mismatch.
    publishFakeManifest(service, manifest, signer.sign(manifest));
    PackageUpdaterSettings settings;
    settings.manifestUrl = QUrl(service.origin() + QString::fromLatin1(fakeManifestPath));
    const QUrl origin(service.origin());
    // origin is copied into the check because the updater keeps calling it after this function has
    // returned. Installer addresses are judged against the double's origin, which is known only at
    // run time.
    settings.installerAllowed = [origin](const QUrl &url) { return installerUrlAllowedOn(url, origin); };
    // Must belong to the signer that signed the manifest above, or the updater would reject it.
    settings.publicKey = signer.publicKeyBase64();
    settings.supportFolder = folder;
    settings.preferences = fixture.preferences;
    // Answers false at once without launching anything, so no installer or folder opens during a
    // test run.
    settings.open = [](QString) { return answeredAtOnce(false); };
    settings.openFolderOnly = true;
    settings.runningRelease = builtInRelease().label();
    // Reports four times as often as the program's, so that a row's first
    // measured rate comes a quarter of a second sooner.
    settings.progressInterval = Milliseconds(60);
    return std::make_shared<PackageUpdater>(std::move(settings));
}

// Needs no maker function, unlike UpdateScene: measured() builds either the strip or the panel
// from these flags.
struct MeasuredScene {
    const char *name;
    QSize size;
    // The settings row's panel rather than the strip.
    bool panel;
    // The transfer is cancelled once it has been measured, so the picture shows real progress that
    // has stopped.
    bool paused;
};

// Looked up by index from measured_data() and again in measured(), so the order must be the same
// on each call.
QList<MeasuredScene> measuredScenes()
{
    return {
        {"update-measured-strip-downloading", {1000, 200}, false, false},
        {"update-measured-strip-paused", {1000, 200}, false, true},
        {"update-measured-strip-narrow", {420, 300}, false, false},
        {"update-measured-panel-downloading", {640, 260}, true, false},
        {"update-measured-panel-paused", {640, 260}, true, true},
        {"update-measured-panel-narrow", {360, 320}, true, false},
    };
}

} // namespace

// Two data-driven tests. scene() sets a scripted updater's fields directly, so its figures are
// fixed; measured() runs the real updater against the double, so its figures vary between runs.
// Both build a window over a context over the fixture's state, and take them down in that order.
class UpdateGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Crosses each scene with two themes, three languages and two text sizes: 14 scenes give 168
    // rows. The row name is also the picture's name, so scene names must be unique.
    void scene_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const QList<UpdateScene> all = updateScenes();
        for (int i = 0; i < all.size(); ++i)
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", all[i].name, qPrintable(gallerySuffix(dark, language, large)))
                            << i << dark << language << large;
    }
    void scene()
    {
        QFETCH(int, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const UpdateScene shown = updateScenes().at(scene);
        // Shared with the fixture and handed over before start(), which builds the state that uses
        // it. make changes this same object afterwards.
        auto updater = std::make_shared<ScriptedUpdater>();
        StateFixture fixture;
        fixture.scriptedUpdater = updater;
        QVERIFY(fixture.start());
        fixture.service->records().addUser(updateGalleryUser, u"ana"_s);
        fixture.signIn(updateGalleryUser, JsonMap{{u"username"_s, u"ana"_s}});
        // The context points into the fixture's state, so it must be gone before the fixture
        // stops.
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(shown.size, context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        QWidget *made = shown.make(*context, fixture, *updater);
        // The overlay covers the whole window, as around the root's pages;
        // a strip or a panel stands at the top at its own height.
        column->addWidget(made, dynamic_cast<ClientVersionOverlay *>(made) ? 1 : 0);
        // A spacer with factor 0 gets nothing beside the overlay's factor of 1. Below a widget
        // that also has factor 0 and does not expand, it takes the spare height.
        column->addStretch(0);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Several widgets may carry the name and some may be hidden, so the search goes on until a
        // visible one turns up.
        QVERIFY(spinUntil([&] {
            for (QWidget *found : window->window()->findChildren<QWidget *>(shown.shownName))
                if (found->isVisible())
                    return true;
            return false;
        }));
        // Nothing of the pages is still on its way when the double and its
        // clock go.
        QVERIFY(spinUntil([&] {
            // The two pages report in opposite senses: the wide one must have stopped loading,
            // which a failed load also satisfies, while the narrow one must have loaded. Scenes
            // with neither page pass at once.
            for (const AppInfoPage *page : window->findChildren<AppInfoPage *>())
                if (page->loading())
                    return false;
            for (const MobileAppInfoPage *page : window->findChildren<MobileAppInfoPage *>())
                if (!page->loaded())
                    return false;
            return true;
        }));
        QVERIFY(galleryQuiet(window.get(), fixture.service.get()));
        QVERIFY(saveFaultlessShot(window.get(),
                                  QString::fromLatin1(shown.name) + u'-' + gallerySuffix(dark, language, large)));
        // Widgets go first, then the context they use, then the state and service beneath it. An
        // early return from a failed check keeps this order too, since locals are destroyed in
        // reverse order of declaration.
        window.reset();
        context.reset();
        fixture.stop();
    }

    // The strip and the settings row's panel over the real updater while
    // the double sends a package at a steady pace, and after a pause: both
    // themes, three languages and Spanish (which the program shows in
    // English), two text sizes, and narrow.
    void measured_data()
    {
        // Six scenes, two themes, four languages and two text sizes give 96 rows.
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const QList<MeasuredScene> all = measuredScenes();
        for (int i = 0; i < all.size(); ++i)
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s, u"es"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", all[i].name, qPrintable(gallerySuffix(dark, language, large)))
                            << i << dark << language << large;
    }
    void measured()
    {
        QFETCH(int, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const MeasuredScene shown = measuredScenes().at(scene);
        const FakeUpdateSigner signer;
        // Declared before the updater and the fixture so that the folder outlives whatever may
        // still be writing into it.
        QTemporaryDir folder;
        std::shared_ptr<PackageUpdater> updater;
        StateFixture fixture;
        // Keeps the concrete type in the local variable while the fixture receives the base type.
        // The captures are references, which is sound because the hook runs inside start(), while
        // all these locals are alive.
        fixture.makeUpdater = [&](FakeService &service) -> std::shared_ptr<DesktopUpdater> {
            updater = measuredUpdater(service, fixture, signer, folder.path());
            return updater;
        };
        QVERIFY(fixture.start());
        // Proves that start() really called the hook; everything below dereferences this pointer.
        QVERIFY(updater);
        fixture.service->records().addUser(updateGalleryUser, u"ana"_s);
        fixture.signIn(updateGalleryUser, JsonMap{{u"username"_s, u"ana"_s}});
        // Spanish rows are drawn with the English context, but the suffix below still uses es, so
        // their pictures do not overwrite the English ones.
        std::unique_ptr<PlimorContext> context =
            galleryContext(dark, language == u"es" ? u"en"_s : language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(shown.size, context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        if (shown.panel) {
            PlimorContext *plimor = context.get();
            // The host gets a function that makes the panel rather than a finished panel. The
            // plain pointer it captures stays valid because the window is reset before the
            // context.
            auto *host = new UpdatePanelHost(*context, [plimor]() -> QWidget * {
                UpdateProgressPanel::Fields fields;
                fields.updater = plimor->app()->services().updater;
                fields.action = clientUpdateAction(nullptr, plimor);
                return new UpdateProgressPanel(*plimor, fields);
            });
            // With the settings page's margins around it.
            auto *holder = new QWidget;
            auto *frame = new QVBoxLayout(holder);
            // The margins take 48 from the width: a 360 wide window leaves the panel 312, and a
            // 640 wide one leaves 592.
            frame->setContentsMargins(24, 24, 24, 24);
            frame->addWidget(host);
            column->addWidget(holder);
        } else {
            column->addWidget(new ClientUpdateStrip(*context));
        }
        // Spare height goes below the strip or panel, which keeps its own height at the top.
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Starts a check unless the updater is already working or has moved past its first stage.
        // The result is not awaited here; the loop below follows the transfer until 1677721 of the
        // 16777216 bytes have arrived and a rate has been measured, for up to 30 seconds.
        if (!updater->busy() && updater->stage() == UpdateStage::current)
            runInBackground(updater->check(), u"update check"_s);
        // A tenth of the package, so that the rate and the time left have
        // settled.
        QVERIFY(spinUntil(
            [&] { return updater->received() >= measuredPackageSize / 10 && updater->bytesPerSecond() > 0; }, 30000));
        // cancel() may return before the transfer has wound down, so the stage is compared only
        // once busy() is false. Had the package finished first, the comparison would fail instead
        // of saving a wrong picture.
        if (shown.paused) {
            updater->cancel();
            QVERIFY(spinUntil([&] { return !updater->busy(); }));
            QCOMPARE(updater->stage(), UpdateStage::paused);
        }
        // What the last report queued reaches the strip before the picture;
        // the picture itself lays out what is pending.
        QCoreApplication::processEvents();
        QVERIFY(saveFaultlessShot(window.get(),
                                  QString::fromLatin1(shown.name) + u'-' + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
        // The download ends before the double it reads from.
        updater->dispose();
        // The local shared pointer keeps the updater alive after the context is gone, so its
        // shutdown can be waited for here while the service still runs.
        QVERIFY(spinUntil([&] { return !updater->busy(); }));
        fixture.stop();
    }
};

// The class declares Q_OBJECT in a source file, so the .moc include after this line has to stay:
// it supplies the meta-object through which the test slots are found.
PLIMOR_UI_TEST_MAIN(UpdateGalleryTest)
#include "tst_update_gallery.moc"
