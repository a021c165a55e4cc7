// Pictures of the QR sign-in panel (loading, code, expired, failed), the QR
// link page with a sign-in to approve, and the browser approval band: both
// themes, three languages, two text sizes.
#include "state/session/sign_in_steps.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/browser_login_approval.h"
#include "ui/auth/qr_login_panel.h"
#include "ui/auth/qr_scanner_page.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Brings each QR sign-in widget to a chosen look over a fake service and saves a picture of it
// through shoot(). A data row picks theme, language and text size, and for the panel also the
// look. The order inside a test matters: the service or state is prepared first, then the context
// and the widget are made, then spinUntil() waits where the look depends on an answer. shoot()
// takes the widget over, so a test must not touch it after that call.
class QrGalleryTest : public QObject {
    Q_OBJECT

    static bool shoot(QWidget *view, const PlimorContext &context, QSize size, const QString &name)
    {
        std::unique_ptr<QWidget> window(galleryWindow(size, context.colors().surface));
        auto *column = new QVBoxLayout(window.get());
        // The layout makes the view a child of the window, so the view is deleted with the window
        // when this function returns, whether or not a picture was saved.
        column->addWidget(view);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // Being exposed does not mean being settled: a short turn of the event loop lets pending
        // layout and painting run before the grab.
        QTest::qWait(20);
        return saveGalleryShot(window.get(), name);
    }

private Q_SLOTS:
    void panel_data()
    {
        QTest::addColumn<QString>("look");
        const QList<QString> looks{u"loading"_s, u"code"_s, u"expired"_s, u"failed"_s};
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Four looks, two themes, three languages and two text sizes give 4 x 2 x 3 x 2 = 48 rows,
        // each with its own name.
        for (const QString &look : looks) {
            for (const bool dark : {false, true}) {
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s}) {
                    for (const bool large : {false, true}) {
                        QTest::addRow("%s %s", qPrintable(look), qPrintable(gallerySuffix(dark, language, large)))
                            << look << dark << language << large;
                    }
                }
            }
        }
    }
    void panel()
    {
        QFETCH(QString, look);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        // The failing route has to be in place before the panel exists, or its first request could
        // still get a normal answer.
        if (look == u"failed") {
            fixture.service->route("POST", u"/auth/qr/start"_s, [](const FakeRequest &) {
                return FakeReply::error(503, u"unavailable"_s, u"Down"_s);
            });
        }
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        auto *panel = new QrLoginPanel(*context);
        if (look != u"loading") {
            // Either outcome ends the wait: a request for a code that started, a message key for
            // the 503 reply, where waiting for a request alone would time out.
            QVERIFY(spinUntil([panel] { return panel->request() || !panel->messageKey().isEmpty(); }));
            if (look == u"expired") {
                // The fixture's clock jumps ten minutes and poll() is called by hand, so expiry
                // needs no real waiting; the check below keeps a wrong look out of the picture.
                fixture.clock->advance(std::chrono::minutes(10));
                panel->poll();
                QCOMPARE(panel->messageKey(), u"qrExpired"_s);
            }
        }
        QVERIFY(shoot(panel, *context, QSize(340, 440),
                      u"qr-panel-"_s + look + u'-' + gallerySuffix(dark, language, large)));
        // The panel is already gone with shoot()'s window, so the context can go now, ahead of the
        // fixture whose state it points to.
        context.reset();
    }

    void scanner_data() { addGalleryRows(); }
    void scanner()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        FakeQrRequest request;
        request.key = u"key-000000000000000001"_s;
        request.code = u"417"_s;
        request.mfaRequired = true;
        // The record's id and key must equal those in the link read below, or the page would be
        // asking about a request the service does not hold.
        fixture.service->records().qrRequests.insert(u"qr-000000000000000001"_s, request);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        auto *page = new QrScannerPage(*context);
        page->read(u"plimor://login/qr-000000000000000001?key=key-000000000000000001"_s);
        // The picture waits for the request's details, which the page does not have as soon as
        // read() returns.
        QVERIFY(spinUntil([page] { return page->details().has_value(); }));
        QVERIFY(shoot(page, *context, QSize(720, 760), u"qr-scanner-"_s + gallerySuffix(dark, language, large)));
        context.reset();
    }

    void band_data() { addGalleryRows(); }
    void band()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        StateFixture fixture;
        QVERIFY(fixture.start());
        const FakeSeededAccount account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        // Set before the band is built, because its card is fetched right after construction with
        // no wait in between.
        fixture.state->signIn().setWebLoginCode(QString(43, u'b'));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        auto *band = new BrowserLoginApproval(*context);
        auto *card = qobject_cast<detail::BrowserApprovalCard *>(band->card());
        QVERIFY(card);
        QVERIFY(spinUntil([card] { return card->previewLoaded(); }));
        QVERIFY(shoot(band, *context, QSize(720, 170), u"qr-band-"_s + gallerySuffix(dark, language, large)));
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(QrGalleryTest)
#include "tst_qr_gallery.moc"
