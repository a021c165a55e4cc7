// The age check's page: consent, the document and selfie steps over a
// camera the test plays, the live picture of the media plugin's test
// camera, the outcomes and their buttons, and the photographs wiped
// whenever the page is left behind.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "media_test_support.h"
#include "services/webrtc_binding.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/age/age_page_support.h"
#include "ui/age/age_verification_page.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/images/video_texture_view.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/standing/state_window_test.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPromise>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// init() uses this id both for the signed-in session and for the record added to the fake service,
// and the two must name the same user.
const QString adultId = u"100"_s;

// An empty array passes too, because all_of over nothing is true, so a check for wiped bytes also
// needs to know that there were bytes: {0, 0, 0} passes, {0, 7, 0} does not.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte == 0; });
}

} // namespace

// Qt Test runs all the slots on one object, so the members below outlive a single test and init()
// has to put them back. The window, context, session and fake service come from the base class.
class AgePageTest : public StateWindowTest {
    Q_OBJECT

    ScriptedCamera _camera;
    // Pages get a pointer to this object, so a test can suspend or hide the app by setting a state
    // here.
    AppLifecycle _lifecycle;
    // One directory serves the whole run; init() writes the same photo.jpg into it again before
    // each test.
    QTemporaryDir _files;
    QString _photoPath;
    // What the age service was sent, shared with the page's own buffer.
    QByteArray _sentEnvelope;
    // Counts the uploads that reach the default sendImages of openPage(); a test that passes its
    // own would have to count for itself.
    int _sends = 0;

    AgeVerificationPage *openPage() { return openPage(AgeVerificationPage::Options()); }
    // Fills in just the options a test left empty, so a test can replace one part and keep the
    // scripted rest. Textures are not filled in. The result is null when the page is still loading
    // after 30 seconds, which is why callers verify the pointer before using it.
    AgeVerificationPage *openPage(AgeVerificationPage::Options options)
    {
        if (!options.media)
            options.media = _camera.call();
        if (!options.lifecycle)
            options.lifecycle = &_lifecycle;
        if (!options.chooseFile) {
            const QString path = _photoPath;
            options.chooseFile = [path]() -> QCoro::Task<QString> { co_return path; };
        }
        if (!options.sendImages) {
            // The upload is answered here and not by the fake service, so a test looks at _sends
            // for it and not at requestsTo(). Storing the envelope shares its buffer instead of
            // copying the bytes, so a later wipe in place shows in _sentEnvelope.
            options.sendImages = [this](JsonMap, QByteArray envelope) -> QCoro::Task<JsonMap> {
                ++_sends;
                _sentEnvelope = envelope;
                co_return JsonMap{{u"receipt"_s, u"receipt-1"_s}};
            };
        }
        auto *page = new AgeVerificationPage(*_context, std::move(options), _window);
        page->resize(_window->size());
        _window->show();
        page->show();
        // The page has to hear from the service before it can show the consent or a result, so
        // nothing on it is looked up earlier.
        if (!spinUntil([page] { return !page->loading(); }, 30000))
            return nullptr;
        return page;
    }

    // Several children can carry the same name, some of them hidden, so the first one not hidden
    // is taken. isVisibleTo() asks about visibility within the page, so the answer does not depend
    // on the window being on screen.
    static QWidget *shownChild(QWidget *page, const QString &name)
    {
        for (QWidget *child : page->findChildren<QWidget *>(name)) {
            if (child->isVisibleTo(page))
                return child;
        }
        return nullptr;
    }

    // False means that the button is missing, hidden, disabled or not a PButton, so a verified
    // press also proves that the page offered the action. It does not wait for what the click
    // starts; act() does.
    static bool press(QWidget *page, const QString &name)
    {
        auto *button = qobject_cast<PButton *>(shownChild(page, name));
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Presses `name` and waits for the action it starts to end.
    static bool act(AgeVerificationPage *page, const QString &name)
    {
        if (!press(page, name))
            return false;
        // This relies on the click setting busy() before it returns. An action that became busy
        // later would let the wait end at once, before any work was done.
        return spinUntil([page] { return !page->busy(); }, 30000);
    }

    // The selfie step with a document taken and a selfie chosen.
    bool reachSelfieWithPhoto(AgeVerificationPage *page)
    {
        // The order matters, as each step brings up the button the next one presses, and && stops
        // at the first that fails. The selfie is chosen but not yet used, so one more press of
        // age-use-image sends both photographs.
        return act(page, u"age-accept"_s) && act(page, u"age-choose-image"_s) && act(page, u"age-use-image"_s) &&
               page->selfieStep() && act(page, u"age-choose-image"_s) &&
               !page->cameraControl().currentImage().isEmpty();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _fixture.signIn(adultId);
        service().records().addUser(adultId, u"adult"_s);
        // A fresh camera drops the refusal that a row of failures() sets and the facing recorded
        // by an earlier test.
        _camera = ScriptedCamera();
        // An earlier test may have left the app suspended or hidden, and the next page should
        // start in the foreground.
        _lifecycle.setState(Qt::ApplicationActive);
        _sentEnvelope = QByteArray();
        _sends = 0;
        QVERIFY(_files.isValid());
        _photoPath = _files.filePath(u"photo.jpg"_s);
        // The file is closed, and so flushed to disk, when this local goes out of scope at the end
        // of init(), before a page can read it.
        QFile file(_photoPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(agePhoto());
    }
    void cleanup() { closeWindow(); }

    void decidedConsentShowsOnlyClose()
    {
        // The route has to be set before openPage(), because the page asks for the start while it
        // is opening.
        service().route("POST", u"/age/verify/start"_s, [](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"consent_version"_s, u"2026-01"_s}, {u"outcome"_s, u"verified"_s}});
        });
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QCOMPARE(page->result(), std::optional<QString>(u"verified"_s));
        QVERIFY(shownChild(page, u"age-close"_s));
        QVERIFY(!shownChild(page, u"age-retry"_s));
        QVERIFY(!shownChild(page, u"age-family-center"_s));
        // A verdict that was already there when the page opened changes nothing about the user, so
        // no reload is expected. Compare cameraThroughBothSteps(), where a new verdict causes
        // exactly one.
        QVERIFY(service().requestsTo("GET", u"/users/@me"_s).isEmpty());
    }

    void acceptingLeadsToTheDocumentStep()
    {
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        auto *version = qobject_cast<QLabel *>(shownChild(page, u"age-consent-version"_s));
        QVERIFY(version);
        // Just the end of the label is compared, since the words before the version depend on the
        // language.
        QVERIFY(version->text().endsWith(u": 2026-01"_s));
        QVERIFY(act(page, u"age-accept"_s));
        QVERIFY(page->started());
        QVERIFY(!page->result());
        QVERIFY(shownChild(page, u"age-document-step"_s));
        QVERIFY(shownChild(page, u"age-open-camera"_s));
        QVERIFY(shownChild(page, u"age-choose-image"_s));
    }

    void cameraThroughBothSteps()
    {
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QVERIFY(act(page, u"age-accept"_s));
        QVERIFY(act(page, u"age-open-camera"_s));
        // These are the facing names of the web's media capture: "environment" is the camera that
        // looks away from the user, for the document, and "user" is the one that faces them, for
        // the selfie.
        QCOMPARE(_camera.lastFacing(), u"environment"_s);
        QWidget *live = shownChild(page, u"age-live-camera"_s);
        QVERIFY(live);
        // A property that does not exist would read false as well, so it is the check for true in
        // the selfie step that shows the view really has one.
        QCOMPARE(live->property("mirrored").toBool(), false);
        QVERIFY(act(page, u"age-capture"_s));
        // Capturing closes the camera by itself; what stays is the picture in memory and its
        // preview.
        QVERIFY(!page->cameraControl().cameraOpen());
        QVERIFY(!page->cameraControl().currentImage().isEmpty());
        QVERIFY(shownChild(page, u"age-memory-preview"_s));

        QVERIFY(act(page, u"age-use-image"_s));
        QVERIFY(page->selfieStep());
        QVERIFY(!page->documentImage().isEmpty());
        QVERIFY(act(page, u"age-open-camera"_s));
        QCOMPARE(_camera.lastFacing(), u"user"_s);
        // Looked up again, because the view from the document step may be gone by now.
        live = shownChild(page, u"age-live-camera"_s);
        QVERIFY(live);
        QCOMPARE(live->property("mirrored").toBool(), true);
        QVERIFY(act(page, u"age-capture"_s));
        // Both arrays share their buffers with the page and have to be taken before the upload,
        // since the page holds empty ones afterwards. They read zero later only if the page
        // overwrites the bytes in place; a page that merely dropped its arrays would leave the
        // pictures readable here.
        const QByteArray document = page->documentImage();
        const QByteArray selfie = page->cameraControl().currentImage();

        QVERIFY(act(page, u"age-use-image"_s));
        QCOMPARE(page->result(), std::optional<QString>(u"verified"_s));
        // Document and selfie travel in one envelope, so two photographs make one upload.
        QCOMPARE(_sends, 1);
        // Every copy of the photographs and of what was sent reads zero.
        QVERIFY(!_sentEnvelope.isEmpty() && allZero(_sentEnvelope));
        QVERIFY(allZero(document));
        QVERIFY(allZero(selfie));
        QVERIFY(page->documentImage().isEmpty());
        QCOMPARE(service().requestsTo("POST", u"/age/verify/receipt"_s).size(), 1);
        // The new verdict is followed by one reload of the signed-in user.
        QCOMPARE(service().requestsTo("GET", u"/users/@me"_s).size(), 1);
    }

    // The open camera shows what it films, SMPTE bars from light grey on the
    // left to blue on the right, mirrored in the selfie step; a page out of
    // sight closes the camera, and its frames stop.
    void theLiveCameraShowsItsPicture_data()
    {
        QTest::addColumn<bool>("selfie");
        QTest::newRow("document") << false;
        QTest::newRow("selfie, mirrored") << true;
    }
    void theLiveCameraShowsItsPicture()
    {
        QFETCH(bool, selfie);
        MediaPluginOptions plugin = offlineMediaOptions();
        // The 320 by 240 size given here is the one the sampling below relies on to find the
        // picture inside the view.
        plugin.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                      u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                      u"videotestsrc is-live=true pattern=smpte"_s}};
        // Declared ahead of the scope guard, so it is destroyed after it: locals go in reverse
        // order, and the plugin is still running when the guard stops the camera.
        MediaHost media(plugin);
        AgeVerificationPage::Options options;
        // The closure owns the binding, which therefore lives as long as the closure does; mutable
        // lets the call use it as non-const.
        options.media = [binding = WebRtcBinding(media.engine.libraryMessenger())](QString method,
                                                                                   QVariantMap arguments) mutable {
            return binding.call(std::move(method), std::move(arguments));
        };
        options.textures = &media.engine.textures();
        AgeVerificationPage *page = openPage(std::move(options));
        QVERIFY(page);
        // The page's camera goes before the plugin it calls, whatever fails.
        const auto release = qScopeGuard([page = QPointer<AgeVerificationPage>(page)] {
            if (!page)
                return;
            // Stopping is asynchronous. It is awaited before the delete so that the page's camera
            // control still exists when the plugin answers.
            test::await(page->cameraControl().stopCamera());
            delete page;
        });
        QVERIFY(act(page, u"age-accept"_s));
        if (selfie) {
            // The document comes from the file here, as this row needs the camera for the selfie
            // alone.
            QVERIFY(act(page, u"age-choose-image"_s));
            QVERIFY(act(page, u"age-use-image"_s));
            QVERIFY(page->selfieStep());
        }
        QVERIFY(act(page, u"age-open-camera"_s));
        // Guarded, because the view may be destroyed when the page closes its camera, and the end
        // of the test still asks for it.
        QPointer<VideoTextureView> live = qobject_cast<VideoTextureView *>(shownChild(page, u"age-live-camera"_s));
        QVERIFY(live);
        QCOMPARE(live->mirrored(), selfie);
        // Read while the camera is open, so that the texture can still be looked up by its id
        // after the page has closed it.
        const TextureId texture = page->cameraControl().rendererId().toLongLong();
        // Waiting for more than two frames shows that the picture is moving and not stuck on its
        // first frame.
        QVERIFY(spinUntil([&] { return live && live->framesShown() > 2; }, 30000));

        const QImage shot = live->grab().toImage();
        // The picture keeps its 4:3 shape, centred in the view, so the bands beside it must be
        // left out. In a view of 640 by 300 it is 400 by 300 and starts at x 120; the samples then
        // lie at x 140 and 500, y 90. Five per cent from an edge is inside the outermost of the
        // seven bars, and 30 per cent down is inside the tall upper ones.
        QRectF picture(QPointF(), QSizeF(320, 240).scaled(QSizeF(live->size()), Qt::KeepAspectRatio));
        picture.moveCenter(QRectF(live->rect()).center());
        const int y = int(picture.top() + picture.height() * 0.3);
        const QRgb left = shot.pixel(int(picture.left() + picture.width() * 0.05), y);
        const QRgb right = shot.pixel(int(picture.right() - picture.width() * 0.05), y);
        // The limits are wide because the colours pass through a YUV format and scaling: (190,
        // 190, 190) counts as grey and (10, 10, 190) as blue.
        const auto grey = [](QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) > 150 && qBlue(pixel) > 150; };
        const auto blue = [](QRgb pixel) { return qRed(pixel) < 60 && qGreen(pixel) < 60 && qBlue(pixel) > 150; };
        QVERIFY2(selfie ? blue(left) && grey(right) : grey(left) && blue(right),
                 qPrintable(u"%1 %2"_s.arg(left, 0, 16).arg(right, 0, 16)));

        page->hide();
        // Two sides have to agree: the page reports its camera closed, and the plugin's registry
        // has let go of the texture.
        QVERIFY(spinUntil(
            [&] { return !page->cameraControl().cameraOpen() && !media.engine.textures().contains(texture); }, 30000));
        // If the view went away with the camera, both counts are 0. If it is still there, 200 ms
        // would bring about six more frames at 30 a second, so an unchanged count means that they
        // stopped.
        const quint64 shown = live ? live->framesShown() : 0;
        QTest::qWait(200);
        QCOMPARE(live ? live->framesShown() : 0, shown);
    }

    void retakeDropsTheChosenImage()
    {
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QVERIFY(act(page, u"age-accept"_s));
        QVERIFY(act(page, u"age-choose-image"_s));
        const QByteArray chosen = page->cameraControl().currentImage();
        QVERIFY(!chosen.isEmpty());
        // Pressed without waiting: the bytes have to be wiped by the time the click returns.
        QVERIFY(press(page, u"age-retake"_s));
        QVERIFY(page->cameraControl().currentImage().isEmpty());
        QVERIFY(allZero(chosen));
        QVERIFY(shownChild(page, u"age-placeholder"_s));
        QVERIFY(shownChild(page, u"age-open-camera"_s));
    }

    void leavingTheScreenWipesThePhotos_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("wiped");
        QTest::newRow("suspended") << u"suspended"_s << true;
        QTest::newRow("hidden") << u"hidden"_s << true;
        QTest::newRow("minimised") << u"minimised"_s << true;
        // An inactive app has lost the focus but can still be in view, so this row expects the
        // photographs and the selfie step to stay.
        QTest::newRow("focus lost") << u"inactive"_s << false;
    }
    void leavingTheScreenWipesThePhotos()
    {
        QFETCH(QString, how);
        QFETCH(bool, wiped);
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QVERIFY(reachSelfieWithPhoto(page));
        const QByteArray document = page->documentImage();
        const QByteArray selfie = page->cameraControl().currentImage();
        // Minimising, the last branch, reaches the page through the state's batcher and not
        // through the lifecycle object, so both ways of leaving are covered.
        if (how == u"suspended")
            _lifecycle.setState(Qt::ApplicationSuspended);
        else if (how == u"hidden")
            _lifecycle.setState(Qt::ApplicationHidden);
        else if (how == u"inactive")
            _lifecycle.setState(Qt::ApplicationInactive);
        else
            state().batcher().setAppVisible(false);
        // Nothing is awaited between the change of state and these checks, so the wipe has to
        // happen within the notification itself. A suspended app may not get another turn of its
        // event loop.
        QCOMPARE(page->selfieStep(), !wiped);
        QCOMPARE(page->documentImage().isEmpty(), wiped);
        QCOMPARE(page->cameraControl().currentImage().isEmpty(), wiped);
        // In the row that keeps the photographs this expects bytes other than zero, which also
        // proves that there was something to wipe in the other rows.
        QCOMPARE(allZero(document), wiped);
        QCOMPARE(allZero(selfie), wiped);
        if (wiped)
            QVERIFY(shownChild(page, u"age-document-step"_s));
    }

    void escapeWaitsForTheAction()
    {
        // The choice ends when the gate opens. (Not a timer: its timeout
        // carries a private argument that Qt passes as a null reference,
        // which the undefined-behaviour checker refuses.)
        QPromise<void> gate;
        gate.start();
        AgeVerificationPage::Options options;
        const QString path = _photoPath;
        // A coroutine lambda keeps its captures in the closure object and not in the coroutine's
        // frame, so the closure must still exist when the wait ends and the path is read.
        options.chooseFile = [opened = gate.future(), path]() -> QCoro::Task<QString> {
            co_await opened;
            co_return path;
        };
        AgeVerificationPage *page = openPage(std::move(options));
        QVERIFY(page);
        QVERIFY(act(page, u"age-accept"_s));
        // Escape is observed through this value: it has to stay as it is while the choice is
        // pending and become "safety" once the page is idle.
        state().navigation().setSettingsSection(u"age_verification"_s);
        QVERIFY(press(page, u"age-choose-image"_s));
        QVERIFY(page->busy());
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(state().navigation().settingsSection(), u"age_verification"_s);
        gate.finish();
        QVERIFY(spinUntil([page] { return !page->busy(); }, 30000));
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(state().navigation().settingsSection(), u"safety"_s);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("textKey");
        QTest::addColumn<QStringList>("buttons");
        // The names stand in the order in which outcomes() collects them, retry, family centre,
        // close, because the two lists are compared element by element.
        const QStringList retry{u"age-retry"_s, u"age-close"_s};
        const QStringList close{u"age-close"_s};
        QTest::newRow("verified") << u"verified"_s << u"ageResult_verified"_s << close;
        QTest::newRow("retry") << u"retry"_s << u"ageResult_retry"_s << retry;
        QTest::newRow("not verified") << u"not_verified"_s << u"ageResult_not_verified"_s << retry;
        QTest::newRow("unavailable") << u"unavailable"_s << u"ageResult_unavailable"_s << retry;
        QTest::newRow("consent changed") << u"consent_changed"_s << u"ageResult_consent_changed"_s << retry;
        QTest::newRow("minor") << u"store_minor"_s << u"ageResult_store_minor"_s
                               << QStringList{u"age-family-center"_s, u"age-close"_s};
        QTest::newRow("rate limited") << u"rate_limited"_s << u"ageResult_rate_limited"_s << close;
        // An outcome the page does not know borrows the text of "unavailable" but not its retry
        // button.
        QTest::newRow("unknown") << u"decided_elsewhere"_s << u"ageResult_unavailable"_s << close;
    }
    void outcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, textKey);
        QFETCH(QStringList, buttons);
        service().route("POST", u"/age/verify/start"_s, [outcome](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"consent_version"_s, u"2026-01"_s},
                                           {u"limits"_s, JsonMap{{u"remaining_today"_s, 2}}},
                                           {u"outcome"_s, outcome}});
        });
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        auto *text = qobject_cast<QLabel *>(shownChild(page, u"age-result-text"_s));
        QVERIFY(text);
        QCOMPARE(text->text(), _context->t(textKey));
        QStringList shown;
        for (const QString &name : {u"age-retry"_s, u"age-family-center"_s, u"age-close"_s}) {
            if (shownChild(page, name))
                shown.append(name);
        }
        QCOMPARE(shown, buttons);
        // The reply carries a remaining count of 2 in every row, but the page mentions it for
        // "retry" alone.
        QCOMPARE(shownChild(page, u"age-remaining"_s) != nullptr, outcome == u"retry");
    }

    void familyCenterOpensTheFamilySection()
    {
        service().route("POST", u"/age/verify/start"_s, [](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"consent_version"_s, u"2026-01"_s}, {u"outcome"_s, u"store_minor"_s}});
        });
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QVERIFY(press(page, u"age-family-center"_s));
        QCOMPARE(state().navigation().settingsSection(), u"family"_s);
    }

    void retryAfterAChangedConsentShowsTheNewOne()
    {
        int starts = 0;
        service().route("POST", u"/age/verify/start"_s, [&starts](const FakeRequest &request) {
            ++starts;
            // The page uses the same address for two things, and the purpose tells them apart:
            // just the start for document and selfie gets a ticket.
            const bool document = string(object(request.json()).value(u"purpose")) == u"document_selfie";
            // The consent moves on between the page's consent and the
            // document's start.
            JsonMap reply{{u"consent_version"_s, starts == 1 ? u"2026-01"_s : u"2026-02"_s}};
            if (document)
                reply.insert(u"ticket"_s, u"ticket-1"_s);
            return FakeReply::json(reply);
        });
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        QVERIFY(reachSelfieWithPhoto(page));
        QVERIFY(act(page, u"age-use-image"_s));
        QCOMPARE(page->result(), std::optional<QString>(u"consent_changed"_s));
        // The changed consent stops the page before the upload, even though the start gave it a
        // ticket.
        QCOMPARE(_sends, 0);
        QVERIFY(act(page, u"age-retry"_s));
        // act() waits for busy() alone, while fetching the consent again counts as loading(), so
        // it needs a wait of its own.
        QVERIFY(spinUntil([page] { return !page->loading(); }, 30000));
        QVERIFY(!page->started());
        auto *version = qobject_cast<QLabel *>(shownChild(page, u"age-consent-version"_s));
        QVERIFY(version);
        QVERIFY(version->text().endsWith(u": 2026-02"_s));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no camera") << u"camera"_s << u"camera_unavailable"_s;
        // In the two refresh rows the upload goes through and the reload of the user afterwards
        // fails; the page then reports that failure and not the verdict.
        QTest::newRow("refresh rate limited") << u"refresh429"_s << u"rate_limited"_s;
        QTest::newRow("refresh failing") << u"refresh500"_s << u"unavailable"_s;
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        // Set in every row, so the camera refuses in the first one and works in the others.
        _camera.refuse = fault == u"camera";
        if (fault == u"refresh429") {
            service().route("GET", u"/users/@me"_s, [](const FakeRequest &) {
                return FakeReply::error(429, u"rate_limited"_s, u"Slow down."_s);
            });
        } else if (fault == u"refresh500") {
            service().route("GET", u"/users/@me"_s,
                            [](const FakeRequest &) { return FakeReply::error(500, u"internal"_s, u"Broken."_s); });
        }
        AgeVerificationPage *page = openPage();
        QVERIFY(page);
        if (fault == u"camera") {
            QVERIFY(act(page, u"age-accept"_s));
            QVERIFY(act(page, u"age-open-camera"_s));
        } else {
            QVERIFY(reachSelfieWithPhoto(page));
            QVERIFY(act(page, u"age-use-image"_s));
        }
        QCOMPARE(page->result(), std::optional<QString>(outcome));
        // A failed check may not keep photographs either, nor leave the camera running.
        QVERIFY(page->documentImage().isEmpty());
        QVERIFY(page->cameraControl().currentImage().isEmpty());
        QVERIFY(!page->cameraControl().cameraOpen());
    }
};

PLIMOR_UI_TEST_MAIN(AgePageTest)
#include "tst_age_page.moc"
