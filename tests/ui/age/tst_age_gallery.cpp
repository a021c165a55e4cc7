// Pictures of the age check: the consent, the document step empty and with
// a photograph, the selfie step with the camera open, the outcomes, and the
// safety page's line verified and not: both themes, three languages, two
// text sizes.
#include "core/json/json.h"
#include "engine/texture_registry.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/age/age_memory_preview.h"
#include "ui/age/age_page_support.h"
#include "ui/age/age_verification_page.h"
#include "ui/age/age_verification_status.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/async_content.h"

#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Brings the age page and its status line into each state worth a picture and saves a shot of it.
// Every row starts its own fixture, signs in, builds a context for the theme, language and text
// size, and puts the widget in a window. The page is then driven by clicks on named buttons, with
// a scripted camera and a prepared file, while outcomes and the status come from scripted service
// replies. Each step waits for the asynchronous work before it, since a click or shot made too
// early would meet the wrong screen.
class AgeGalleryTest : public QObject {
    Q_OBJECT

    static bool shoot(QWidget *window, const QString &name)
    {
        window->show();
        // A window that is never exposed fails the shot, so no picture is saved of it.
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // qWait runs the event loop, which lets pending layout and paint events finish before the
        // picture is taken.
        QTest::qWait(30);
        return saveGalleryShot(window, name);
    }

    // Clicks the first usable button with this object name and waits until the page is no longer
    // busy, so steps can be chained. It returns false if there is no such button or the wait
    // fails, and callers wrap it in QVERIFY to stop the row there.
    static bool act(AgeVerificationPage *page, const QString &name)
    {
        for (auto *button : page->findChildren<PButton *>(name)) {
            // findChildren also returns hidden and disabled buttons, which a user could not click.
            if (button->isVisibleTo(page) && button->isEnabled()) {
                QTest::mouseClick(button, Qt::LeftButton);
                return spinUntil([page] { return !page->busy(); }, 30000);
            }
        }
        return false;
    }

private Q_SLOTS:
    // 8 screens x 2 themes x 3 languages x 2 sizes give 96 rows. The screen name also selects the
    // clicks made in the test and becomes part of the picture's name.
    void page_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        for (const QString &screen : {u"consent"_s, u"document"_s, u"document-image"_s, u"selfie-camera"_s,
                                      u"verified"_s, u"retry"_s, u"minor"_s, u"camera-unavailable"_s})
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", qPrintable(screen), qPrintable(gallerySuffix(dark, language, large)))
                            << screen << dark << language << large;
    }
    void page()
    {
        QFETCH(QString, screen);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(u"100"_s);
        // Maps a screen to the outcome word the service sends. They differ for "minor", which is
        // "store_minor" on the wire.
        const QHash<QString, QString> outcomes{
            {u"verified"_s, u"verified"_s}, {u"retry"_s, u"retry"_s}, {u"minor"_s, u"store_minor"_s}};
        if (outcomes.contains(screen)) {
            const QString outcome = outcomes.value(screen);
            // The start reply already carries the outcome, so these screens need no clicks. The
            // handler captures the word by value because it runs after this block has ended.
            fixture.service->route("POST", u"/age/verify/start"_s, [outcome](const FakeRequest &) {
                return FakeReply::json(JsonMap{{u"consent_version"_s, u"2026-01"_s},
                                               {u"limits"_s, JsonMap{{u"remaining_today"_s, 2}}},
                                               {u"outcome"_s, outcome}});
            });
        }
        // The camera outlives the page, whose teardown still speaks to it;
        // its renderer shows a photograph.
        ScriptedCamera camera;
        // Makes the scripted getUserMedia throw, which is how the page is led to the unavailable
        // camera.
        camera.refuse = screen == u"camera-unavailable";
        TextureRegistry textures;
        auto picture = std::make_shared<LatestFrameSource>();
        picture->publish(QImage::fromData(agePhoto(QSize(640, 480))));
        // The scripted createVideoRenderer answers with this id, so it has to be the one under
        // which the photograph is registered in the same registry the page receives.
        camera.textureId = textures.registerTexture(picture);
        AppLifecycle lifecycle;
        lifecycle.setState(Qt::ApplicationActive);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        // Declared after the camera, the textures, the lifecycle and the context, so it is
        // destroyed before them and takes the page with it. Keep this order: the page holds
        // pointers or references to them.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 640), context->surfaces().surface));
        QTemporaryDir files;
        const QString photo = files.filePath(u"photo.jpg"_s);
        {
            // The inner scope closes the file, so its bytes are written out before the page reads
            // it.
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(agePhoto(QSize(800, 500)));
        }
        AgeVerificationPage::Options options;
        options.media = camera.call();
        options.textures = &textures;
        options.lifecycle = &lifecycle;
        // Takes the place of a file dialog and answers at once with the prepared photograph.
        options.chooseFile = [photo]() -> QCoro::Task<QString> { co_return photo; };
        auto *page = new AgeVerificationPage(*context, std::move(options));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The layout belongs to the window, so adding the page makes it the window's child and the
        // window deletes it.
        column->addWidget(page);
        window->show();
        // The page loads asynchronously, and its buttons can only be relied on once loading is
        // over.
        QVERIFY(spinUntil([page] { return !page->loading(); }, 30000));
        // The consent picture is the page before any click. Of the rest, only the screens without
        // a scripted outcome have to accept first.
        if (screen != u"consent" && !outcomes.contains(screen))
            QVERIFY(act(page, u"age-accept"_s));
        if (screen == u"document-image")
            QVERIFY(act(page, u"age-choose-image"_s));
        // The selfie step is reached by choosing an image and then using it. The unavailable
        // camera skips both and is opened right after the consent.
        if (screen == u"selfie-camera") {
            QVERIFY(act(page, u"age-choose-image"_s));
            QVERIFY(act(page, u"age-use-image"_s));
        }
        if (screen == u"selfie-camera" || screen == u"camera-unavailable")
            QVERIFY(act(page, u"age-open-camera"_s));
        // The preview's picture may arrive after the page stops being busy. The preview is looked
        // up again on each try, since it may not exist yet at the first.
        if (screen == u"document-image")
            QVERIFY(spinUntil([page] {
                const auto *preview = page->findChild<AgeMemoryPreview *>(u"age-memory-preview"_s);
                return preview && !preview->picture().isNull();
            }));
        QTest::qWait(50);
        QVERIFY(shoot(window.get(), u"age-"_s + screen + u'-' + gallerySuffix(dark, language, large)));
    }

    // 2 states x 2 themes x 3 languages x 2 sizes give 24 rows.
    void status_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        for (const bool verified : {true, false})
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", verified ? "verified" : "start",
                                      qPrintable(gallerySuffix(dark, language, large)))
                            << verified << dark << language << large;
    }
    void status()
    {
        QFETCH(bool, verified);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        fixture.signIn(u"100"_s);
        const JsonMap reply = verified ? JsonMap{{u"verified"_s, true},
                                                 {u"method"_s, u"document_selfie"_s},
                                                 {u"verified_at"_s, u"2026-11-02T10:00:00Z"_s}}
                                       : JsonMap{{u"verified"_s, false}};
        // The route is set before the widget exists, so its first request already finds it. Each
        // request gets its own copy of the reply.
        fixture.service->route("GET", u"/age/verify/status"_s,
                               [reply](const FakeRequest &) { return FakeReply::json(reply.copy()); });
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(640, 140), context->surfaces().surface));
        auto *status = new AgeVerificationStatus(*context);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(status);
        // Takes up the spare height, so the status line keeps its natural size at the top of the
        // window.
        column->addStretch();
        window->show();
        // The loader may still be null, so it is tested before its phase is read. Only the loaded
        // phase ends the wait, so a failed load cannot pass for a finished picture.
        QVERIFY(spinUntil(
            [status] { return status->loader() && status->loader()->phase() == AsyncContent::Phase::loaded; }));
        QVERIFY(shoot(window.get(), u"age-status-"_s + (verified ? u"verified-"_s : u"start-"_s) +
                                        gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(AgeGalleryTest)
#include "tst_age_gallery.moc"
