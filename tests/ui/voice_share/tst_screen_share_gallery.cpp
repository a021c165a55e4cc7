// The screen-share picker while it lists, with screens and windows and a
// choice, after a failed listing, going live, and as the phone layout's
// settings sheet, in both brightnesses, three languages and two text sizes;
// saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set, and fails on a child
// outside its parent, an interactive control without a name, or cut text.
#include "core/async/async.h"
#include "services/desktop_previews.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/screen_share_dialog.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLineEdit>
#include <QPainter>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The signed-in user for the whole run. initTestCase() signs in once, so every row sees the same
// account.
const QString galleryUser = u"100"_s;

// A desktop as a thumbnail shows it: a wallpaper and a window or two.
QByteArray picture(QSize size, QColor wallpaper, QColor window)
{
    // A QImage made from a size starts with undefined pixels, so the gradient has to fill all of
    // image.rect() before the smaller shapes go on top.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ground(0, 0, size.width(), size.height());
    ground.setColorAt(0, wallpaper);
    ground.setColorAt(1, wallpaper.darker(160));
    painter.fillRect(image.rect(), ground);
    // All shapes scale with the picture. At 640x360 the first window sits at (80, 60) and is
    // 320x180, its title strip is 25 high (360 / 14 rounded down), and the second window starts at
    // (320, 180), covering the first one's lower right corner.
    painter.fillRect(QRect(size.width() / 8, size.height() / 6, size.width() / 2, size.height() / 2), window);
    painter.fillRect(QRect(size.width() / 8, size.height() / 6, size.width() / 2, size.height() / 14),
                     window.darker(130));
    painter.fillRect(QRect(size.width() / 2, size.height() / 2, size.width() / 3, size.height() / 3),
                     window.lighter(140));
    // Painting is finished before the image is read for saving. Otherwise the painter would stay
    // active on it until the function returns.
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into `bytes` through the pointer, so the JPEG is complete there
    // once save() returns. The thumbnail travels as encoded bytes, which the tiles then have to
    // decode.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// A voice front whose listing waits until the test lets it go.
class WaitingVoice final : public UnavailableVoice {
public:
    // Copies share one state: setDone() on this member wakes the coroutine that is waiting on its
    // own copy.
    Completion<void> gate;
    bool videoAllowed() const override { return true; }
    QCoro::Task<QList<DesktopSource>> sources() override
    {
        // The copy lives in the coroutine frame, so after the wait the coroutine uses nothing of
        // the object itself.
        Completion<void> held = gate;
        co_await held;
        co_return QList<DesktopSource>();
    }
};

} // namespace

// One fixture serves all rows of both tests, as it is started in initTestCase() and stopped in
// cleanupTestCase(). A case that changes the voice front therefore has to put it back, or the rows
// after it run against the change.
class ScreenShareGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // Lets the event loop run for 60 ms so that pending layout and paint work is done, then saves
    // under a name such as "share-screens-" plus the row's suffix. The result is returned, not
    // checked here, because QVERIFY returns from the function it stands in and would not end the
    // calling test.
    bool shoot(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        QTest::qWait(60);
        QCoreApplication::processEvents();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

    // Opens the dialog over `window` and returns its view, or null when none appeared, so callers
    // check it. The view is a child of the window and dies with it.
    ScreenShareDialogView *open(QWidget *window, PlimorContext &context, bool broadcast = false)
    {
        // The dialog's coroutine is not awaited, since the test has to go on working while the
        // dialog is open. One round of events then lets the view be built.
        runInBackground(screenShareDialog(QPointer<QWidget>(window), &context, broadcast), u"gallery"_s);
        QCoreApplication::processEvents();
        return window->findChild<ScreenShareDialogView *>();
    }

    // Waits until the listing has arrived and no tile is still decoding its thumbnail, so a
    // picture does not catch half-filled tiles. A null view gives false at once.
    bool listed(ScreenShareDialogView *view)
    {
        return view && test::spinUntil([&] {
                   if (!view->previews().loaded())
                       return false;
                   // The tiles are looked up again on each pass, so ones created while waiting are
                   // counted too. With no tiles at all the condition holds as soon as the listing
                   // is loaded.
                   for (ShareSourceTile *tile : view->findChildren<ShareSourceTile *>())
                       if (tile->decoding())
                           return false;
                   return true;
               });
    }

    // The window is shown but may not be on screen yet when this returns, so callers wait for
    // exposure before opening the dialog.
    static std::unique_ptr<QWidget> desktopWindow(PlimorContext &context)
    {
        std::unique_ptr<QWidget> window(galleryWindow(QSize(1000, 760), context.theme().scaffoldBackground));
        window->show();
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(galleryUser);
        // The mix gives the layout its hard cases: two screen shapes (16:9 and 16:10), entries
        // without a picture, and a title too long for a tile. The tests below select "0", "1" and
        // "71" by id, so these ids have to stay in step with them.
        _fixture.voice->desktopSources = {
            DesktopSource{u"0"_s, u"DP-1"_s, u"screen"_s,
                          picture(QSize(640, 360), QColor(0x2b, 0x5d, 0x8c), Qt::white)},
            DesktopSource{u"1"_s, u"HDMI-1"_s, u"screen"_s,
                          picture(QSize(640, 400), QColor(0x6a, 0x3d, 0x8f), QColor(0x20, 0x22, 0x28))},
            // A screen whose thumbnail has not come yet.
            DesktopSource{u"2"_s, u"DP-2"_s, u"screen"_s, {}},
            DesktopSource{u"71"_s, u"Quarterly report — Spreadsheet with a rather long title"_s, u"window"_s,
                          picture(QSize(480, 300), QColor(0xe8, 0xe8, 0xe8), QColor(0x1f, 0x8a, 0x4c))},
            DesktopSource{u"72"_s, u"Notes"_s, u"window"_s,
                          picture(QSize(480, 300), QColor(0xf5, 0xe6, 0xb8), QColor(0x33, 0x33, 0x33))},
            DesktopSource{u"portal:window"_s, u"sharePortalWindow"_s, u"window"_s, {}},
        };
    }
    void cleanupTestCase() { _fixture.stop(); }

    void desktop_data() { addGalleryRows(); }
    void desktop()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared ahead of every window in this test, so the context is destroyed last and the
        // widgets can use it until they are gone.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        // Listing, with the first screen chosen.
        {
            // Each state has its own block and window. Leaving the block destroys the window with
            // its dialog, so the next state starts afresh.
            std::unique_ptr<QWidget> window = desktopWindow(context);
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ScreenShareDialogView *view = open(window.get(), context);
            QVERIFY(listed(view));
            view->select(u"0"_s, u"screen"_s);
            QVERIFY(shoot(window.get(), u"share-screens"_s, dark, language, large));
            // False switches from screens to windows. The second wait is needed because the window
            // tiles have thumbnails of their own to decode.
            view->showKind(false);
            QVERIFY(listed(view));
            view->select(u"71"_s, u"window"_s);
            QVERIFY(shoot(window.get(), u"share-windows"_s, dark, language, large));
        }
        // Going live, with a title typed.
        {
            std::unique_ptr<QWidget> window = desktopWindow(context);
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ScreenShareDialogView *view = open(window.get(), context, true);
            QVERIFY(listed(view));
            // The text goes into the field's inner editor, and the cast relies on that editor
            // being a single-line QLineEdit.
            qobject_cast<QLineEdit *>(view->findChild<PField *>(u"share-stream-title"_s)->editor())
                ->setText(u"Friday speedrun"_s);
            view->select(u"1"_s, u"screen"_s);
            QVERIFY(shoot(window.get(), u"share-broadcast"_s, dark, language, large));
        }
        // A failed first listing.
        {
            // Set before the dialog opens, because opening it starts the listing that has to fail.
            _fixture.voice->failSources = true;
            std::unique_ptr<QWidget> window = desktopWindow(context);
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ScreenShareDialogView *view = open(window.get(), context);
            QVERIFY(view);
            QVERIFY(test::spinUntil([&] { return view->findChild<TextView *>(u"share-error"_s) != nullptr; }));
            // Cleared before the shot is checked, so a faulty picture here does not leave the
            // listing failing for the next row.
            _fixture.voice->failSources = false;
            QVERIFY(shoot(window.get(), u"share-error"_s, dark, language, large));
        }
        // Before the first listing.
        {
            // Holds the fixture's own front while the waiting one takes its place in the shared
            // services.
            const std::shared_ptr<AdaptiveVoice> kept = _fixture.state->services().voice;
            auto waiting = std::make_shared<WaitingVoice>();
            _fixture.state->services().voice = waiting;
            std::unique_ptr<QWidget> window = desktopWindow(context);
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            ScreenShareDialogView *view = open(window.get(), context);
            QVERIFY(view);
            // Checked without spinning: the loading form has to be there as soon as the dialog is
            // open, and the gate keeps it there.
            QVERIFY(view->findChild<QWidget *>(u"share-loading"_s));
            // The result is only stored for now. A QVERIFY here could return early and skip the
            // release of the gate and the return of the usual front.
            const bool shot = shoot(window.get(), u"share-loading"_s, dark, language, large);
            // The order matters: the held listing is let go first, then the window is destroyed,
            // and the usual front comes back only when the dialog is gone.
            waiting->gate.setDone();
            window.reset();
            // Plain event processing can leave objects given to deleteLater() alive, so their
            // deletion is forced while the waiting front is still installed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            _fixture.state->services().voice = kept;
            QVERIFY(shot);
        }
    }

    void narrow_data() { addGalleryRows(); }
    void narrow()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Replaces the theme with its phone variant before the window is made, since the window
        // takes its background from context.theme().
        context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 860), context.theme().scaffoldBackground));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ScreenShareDialogView *view = open(window.get(), context);
        QVERIFY(view);
        // The picture is worth something only if the phone layout was really taken, so both the
        // view's form and the sheet route are checked first.
        QVERIFY(view->mobileForm());
        QVERIFY(MobileSheetRoute::current(window.get()));
        // Gives the sheet 300 ms on top of the 60 ms in shoot() before the picture is taken.
        QTest::qWait(300);
        QVERIFY(shoot(window.get(), u"share-narrow"_s, dark, language, large));
    }
};

PLIMOR_UI_TEST_MAIN(ScreenShareGalleryTest)

#include "tst_screen_share_gallery.moc"
